// Page rendering: loads a page template from the templates directory, gives it the route's view
// model (a JSON object, views.h) together with the template filters and the layout partials, and
// renders it with every inserted value HTML-escaped. Called by the page routes.
// Thread-safe: each thread keeps its own parsed templates, checked against the files on every
// render so that an edited template shows at once.
#pragma once

#include <filesystem>
#include <string>

#include "core/base/models.h"

namespace reelvane {

class PageRenderer {
 public:
  explicit PageRenderer(std::filesystem::path templates_dir);

  // The page `name` (e.g. "index.html") rendered with the members of `variables`. Throws
  // Error naming the template when it cannot be read, does not parse or fails to render; a
  // filter's own failure propagates.
  std::string render(const std::string& name, const Json& variables) const;

 private:
  // Constant after construction.
  const std::filesystem::path templates_dir_;
};

}  // namespace reelvane
