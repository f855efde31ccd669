// The native window: GTK 3 with a WebKitGTK web view on the dashboard, the application menu
// "Reelvane" (About, Report Issue, Quit) and the script bridge, published to the dashboard's pages
// as window.reelvane.pick_file() / pick_directory(), each a Promise of a path text or null.
// Made by start-up on the main thread; main thread only.
#pragma once

#include <memory>

#include "desktop/js_api.h"
#include "desktop/window.h"

namespace reelvane {

// The window on options.url, or nullptr when no display can be opened. The pages' bridge calls
// go to `bridge`, which must outlive the window.
std::unique_ptr<Window> make_gtk_window(const WindowOptions& options, JsApi& bridge);

}  // namespace reelvane
