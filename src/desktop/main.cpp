// The application's entry: --help and --version answered before anything starts; then the
// window where a display is, else the headless shell; a failure that ends the program is shown
// in a dialog where a display is. Where a display is, a second start on a data folder in use
// hands its arguments to the running window.
#include <iostream>
#include <memory>
#include <string>

#include "desktop/browser.h"
#include "desktop/command_line.h"
#include "desktop/gtk_window.h"
#include "desktop/headless.h"
#include "desktop/startup.h"

int main(int argc, char** argv) {
  if (const auto status = reelvane::answer_command_line(argc, argv, std::cout)) return *status;
  reelvane::SecondStart second_start;
  second_start.hand_over = reelvane::can_open_window();
  for (int i = 1; i < argc; ++i) second_start.args.emplace_back(argv[i]);
  return reelvane::run_main(
      [](const reelvane::WindowOptions& options,
         reelvane::JsApi& bridge) -> std::unique_ptr<reelvane::Window> {
        if (auto window = reelvane::make_gtk_window(options, bridge)) return window;
        return std::make_unique<reelvane::HeadlessShell>(options.url, [](const std::string& url) {
          return reelvane::open_in_default_browser(url);
        });
      },
      reelvane::show_startup_failure, second_start);
}
