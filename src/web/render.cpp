// Pages are rendered straight from their JSON view models (json_template.h): numbers show as
// their decimal text, and null and empty text count as false so that sections can test for them.
// The filters are sections that receive their raw text and a renderer for the current context,
// so a filter reads its argument by rendering that text.
#include "web/render.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mustache.hpp>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/errors.h"
#include "core/base/paths.h"
#include "web/filters.h"
#include "web/json_template.h"

namespace reelvane {
namespace {

namespace mst = kainjow::mustache;

using Render = std::function<std::string(const std::string&)>;

std::vector<std::pair<std::string, TemplateFilter>> filters() {
  return {
      {"timecode",
       [](const std::string& text, const Render& render) {
         return mst::html_escape(timecode_filter_text(render(text)));
       }},
      {"json_names",
       [](const std::string& text, const Render& render) {
         return mst::html_escape(json_names(html_unescape(render(text))));
       }},
      {"file_name",
       [](const std::string& text, const Render& render) {
         return mst::html_escape(file_name_of(html_unescape(render(text))));
       }},
  };
}

// What identifies one version of a file: a rewrite changes its time or size, a replacement
// (an editor's save by rename) its inode.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                   info.st_mtim.tv_nsec};
}

// The template files as last read by this thread, and the page templates parsed. Each use
// checks the file's stamp first, so an edited template shows on the next request. Kept per
// thread because a parsed template is not safe to render from two threads at once.
struct CachedTemplate {
  FileStamp stamp;
  std::string text;
  std::unique_ptr<JsonTemplate> parsed;  // page templates only, once rendered
  // The partial files written into `parsed`, with the stamps they had then.
  std::vector<std::pair<std::filesystem::path, FileStamp>> partials;
};

CachedTemplate& cached_template(const std::filesystem::path& path) {
  thread_local std::unordered_map<std::string, CachedTemplate> templates;
  const auto stamp = stamp_of(path);
  if (!stamp) {
    read_file(path);  // fails with the reason
    throw FileSystemError("cannot read " + path.string());
  }
  CachedTemplate& entry = templates[path.string()];
  if (!(entry.stamp == *stamp)) {  // a new entry's stamp is all zero, which no file has
    // Read after taking the stamp: a change in between only makes the next use read again.
    entry = CachedTemplate{*stamp, read_file(path), nullptr};
  }
  return entry;
}

constexpr const char* kPartials[] = {"header",     "footer",        "change", "track",
                                     "clip_rows",  "tape_line",     "ripple", "review",
                                     "review_bar", "history_slider"};

// The page text with each {{>name}} of a known partial replaced by that file's text (and the
// partials inside it, a few levels deep). The mustache library parses a partial afresh every
// time it meets one, which inside a list means once per row; written in, it is parsed once with
// the page. Records the partial files used in `cached`.
std::string with_partials(const std::string& text, const std::filesystem::path& dir,
                          CachedTemplate& cached, int depth = 0) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (true) {
    const size_t open = text.find("{{>", at);
    if (open == std::string::npos) break;
    const size_t close = text.find("}}", open);
    if (close == std::string::npos) break;
    std::string name = text.substr(open + 3, close - open - 3);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    const bool known =
        std::find(std::begin(kPartials), std::end(kPartials), name) != std::end(kPartials);
    out.append(text, at, open - at);
    if (known && depth < 4) {
      const auto path = dir / (name + ".html");
      const CachedTemplate& partial = cached_template(path);
      cached.partials.emplace_back(path, partial.stamp);
      out += with_partials(partial.text, dir, cached, depth + 1);
    } else {
      out.append(text, open, close + 2 - open);
    }
    at = close + 2;
  }
  out.append(text, at, std::string::npos);
  return out;
}

bool partials_unchanged(const CachedTemplate& cached) {
  for (const auto& [path, stamp] : cached.partials) {
    const auto now = stamp_of(path);
    if (!now || !(*now == stamp)) return false;
  }
  return true;
}

}  // namespace

PageRenderer::PageRenderer(std::filesystem::path templates_dir)
    : templates_dir_(std::move(templates_dir)) {}

std::string PageRenderer::render(const std::string& name, const Json& variables) const {
  CachedTemplate* cached = nullptr;
  try {
    cached = &cached_template(templates_dir_ / name);
  } catch (const Error&) {
    std::throw_with_nested(Error("Template " + name + " cannot be read"));
  }
  if (cached->parsed && !partials_unchanged(*cached)) cached->parsed.reset();
  if (!cached->parsed) {
    cached->partials.clear();
    try {
      cached->parsed =
          std::make_unique<JsonTemplate>(with_partials(cached->text, templates_dir_, *cached));
    } catch (const Error&) {
      std::throw_with_nested(Error("Template " + name + " cannot be read"));
    }
  }
  const JsonTemplate& page = *cached->parsed;
  if (!page.error_message().empty()) {
    const std::string problem = page.error_message();
    cached->parsed.reset();
    throw Error("Template " + name + " does not parse: " + problem);
  }
  const TemplateNames names{
      .filters = filters(),
      .partials = {std::begin(kPartials), std::end(kPartials)},
      // Partials nested deeper than with_partials writes in are still found here.
      .partial_text = [dir = templates_dir_](const std::string& partial) {
        return cached_template(dir / (partial + ".html")).text;
      }};
  std::string html;
  html.reserve(cached->text.size() * 4);
  try {
    page.render(variables, names, html);
  } catch (const TemplateRenderError& e) {
    // A partial or a filter's use failed midway; nothing of that render is kept.
    cached->parsed.reset();
    throw Error("Template " + name + " failed to render: " + e.what());
  } catch (...) {
    cached->parsed.reset();  // a filter failed midway
    throw;
  }
  return html;
}

}  // namespace reelvane
