// Route registration of the dashboard, split by kind: the pages with the thumbnail route, and
// the JSON API with the settings actions. Internal to the web module; called once by App's
// constructor before the server starts. Handlers run on the server's pool threads.
#pragma once

#include <httplib.h>

#include <string>

#include "web/app.h"
#include "web/render.h"

namespace reelvane::detail {

// *app and *renderer must outlive the server.
void register_page_routes(httplib::Server& server, App& app, const PageRenderer& renderer);
void register_api_routes(httplib::Server& server, App& app);

// Answers 405 (with an Allow header naming `allowed`) to every other method on `pattern`.
void refuse_other_methods(httplib::Server& server, const std::string& pattern,
                          const std::string& allowed);

// A JSON answer with the content type "application/json".
void send_json(httplib::Response& res, int status, const Json& body);

}  // namespace reelvane::detail
