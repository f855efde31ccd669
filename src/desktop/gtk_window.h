// The native window: GTK 3 with a WebKitGTK web view on the dashboard, the application menu
// "Reelvane" (About, Report Issue, Quit) and the script bridge, published to the dashboard's pages
// as window.reelvane.pick_file() / pick_directory(), each a Promise of a path text or null.
// Made by start-up on the main thread; main thread only.
#pragma once

#include <memory>
#include <string>

#include "desktop/js_api.h"
#include "desktop/window.h"

namespace reelvane {

// The window on options.url, or nullptr when no display can be opened. The pages' bridge calls
// go to `bridge`, which must outlive the window.
std::unique_ptr<Window> make_gtk_window(const WindowOptions& options, JsApi& bridge);

// True when a display can be opened, so that make_gtk_window would make a window.
bool can_open_window();

// A modal error dialog saying that Reelvane could not start, with the failure's trace; returns
// when the user has closed it. Does nothing when no display can be opened.
void show_startup_failure(const std::string& trace);

}  // namespace reelvane
