// A mustache template rendered straight from a JSON view model. The template library's own
// renderer needs its data as a tree of its own values, built per render: a heap string per value
// and a hash map per row, which on a report of thousands of cards costs more than the walk
// itself. The text is parsed by that library, so the template's meaning is unchanged, and walked
// here with the same rules (see json_template.cpp). Called by PageRenderer (render.h).
// Thread-compatible: a parsed template may be rendered by several threads at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base/errors.h"
#include "core/base/models.h"

namespace reelvane {

// A template that cannot be rendered: a partial that does not parse, a filter used as a value.
class TemplateRenderError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "TemplateRenderError"; }
};

namespace detail {
struct TemplateTree;
}

// A filter: a section whose text is handed to it with a renderer for the current context; it
// returns its output ready to insert (escaped by itself).
using TemplateFilter = std::function<std::string(
    const std::string& text, const std::function<std::string(const std::string&)>& render)>;

struct TemplateNames {
  // Filters and partials shadow the root object's members of the same name.
  std::vector<std::pair<std::string, TemplateFilter>> filters;
  // The text of a partial by name, for {{>name}}; names it does not know render nothing.
  std::vector<std::string> partials;
  std::function<std::string(const std::string& name)> partial_text;
};

class JsonTemplate {
 public:
  explicit JsonTemplate(const std::string& text);
  ~JsonTemplate();
  JsonTemplate(JsonTemplate&&) noexcept;
  JsonTemplate& operator=(JsonTemplate&&) noexcept;

  // "" when the text parsed, else the parser's message ("Unclosed section ...").
  const std::string& error_message() const;

  // Appends the template rendered with `root` as its outermost context to `out`. Values show as
  // the page renderer has always shown them: numbers as their decimal text, null, false and ""
  // as false, every inserted value HTML-escaped unless in triple braces. Throws
  // TemplateRenderError with the reason when a partial does not parse or a filter is used as a
  // plain value; a filter's own failure propagates.
  void render(const Json& root, const TemplateNames& names, std::string& out) const;

 private:
  std::unique_ptr<detail::TemplateTree> tree_;
};

}  // namespace reelvane
