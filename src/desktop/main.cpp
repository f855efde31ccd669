// The application's entry: the window where a display is, else the headless shell; a failure
// that ends the program is shown in a dialog where a display is.
#include <memory>

#include "desktop/browser.h"
#include "desktop/gtk_window.h"
#include "desktop/headless.h"
#include "desktop/startup.h"

int main() {
  return reelvane::run_main(
      [](const reelvane::WindowOptions& options,
         reelvane::JsApi& bridge) -> std::unique_ptr<reelvane::Window> {
        if (auto window = reelvane::make_gtk_window(options, bridge)) return window;
        return std::make_unique<reelvane::HeadlessShell>(options.url, [](const std::string& url) {
          return reelvane::open_in_default_browser(url);
        });
      },
      reelvane::show_startup_failure);
}
