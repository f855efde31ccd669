// The walk follows the template library's renderer rule for rule, so that a page renders to the
// same bytes as it did when its view model was first turned into that library's data:
// - A name is looked up from the innermost context outwards, a dotted name member by member in
//   each context in turn; in the root, filters and partials come before the view model's members.
// - A section renders once per item of a non-empty list, with the item as the innermost context;
//   once with the value itself for any other value that is not false; an inverted section when
//   the name is missing, false or an empty list. Null and "" count as false, objects (even empty)
//   and numbers (even 0) as true.
// - Output is gathered a line at a time. A line that held a section tag and nothing but blanks
//   besides is dropped with its line end, as the library drops it.
// - A filter section's text is parsed with the current delimiters and rendered in a line of its
//   own; a partial not written into the page is parsed when met and shares the current line.
#include "web/json_template.h"

#include <cmath>
#include <mustache.hpp>
#include <string_view>

#include "core/base/number_text.h"

namespace reelvane {
namespace detail {

namespace mst = kainjow::mustache;

struct TemplateTree {
  mst::component<std::string> root;
  std::string error;
};

}  // namespace detail

namespace {

namespace mst = kainjow::mustache;
using Component = mst::component<std::string>;

std::unique_ptr<detail::TemplateTree> parse(const std::string& text,
                                            const mst::delimiter_set<std::string>& delimiters) {
  auto tree = std::make_unique<detail::TemplateTree>();
  mst::context<std::string> none;
  mst::context_internal<std::string> context{none};
  context.delim_set = delimiters;
  mst::parser<std::string> parser{text, context, tree->root, tree->error};
  return tree;
}

// What a name stands for: a view-model value, a filter, or a partial (true, with no members).
struct Found {
  const Json* json = nullptr;
  const TemplateFilter* filter = nullptr;
  bool partial = false;
  bool any() const { return json != nullptr || filter != nullptr || partial; }
};

bool is_false(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
    case Json::value_t::array:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return false;
    case Json::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case Json::value_t::boolean:
      return !value.get<bool>();
    default:
      return true;
  }
}

bool is_empty_list(const Json& value) { return value.is_array() && value.empty(); }

void append_escaped(std::string& out, std::string_view text) {
  for (const char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += ch;
    }
  }
}

class Walk {
 public:
  Walk(const TemplateNames& names, std::vector<const Json*> stack, std::string& out)
      : names_(names), stack_(std::move(stack)), out_(out) {}

  void children(const Component& parent) {
    for (const Component& child : parent.children) component(child);
  }

  // The last line, once the whole template is walked.
  void finish() { end_line(nullptr); }

 private:
  void end_line(const Component* line_end) {
    bool blank = true;
    for (size_t i = line_start_; i < out_.size(); ++i) {
      if (out_[i] != ' ' && out_[i] != '\t') {
        blank = false;
        break;
      }
    }
    if (held_section_ && blank) {
      out_.resize(line_start_);
    } else if (line_end != nullptr) {
      out_ += line_end->text;
    }
    line_start_ = out_.size();
    held_section_ = false;
  }

  // Members of a context: in the root, the filters and partials first.
  Found member(size_t level, const std::string& name) const {
    if (level == 0) {
      for (const auto& [filter_name, filter] : names_.filters) {
        if (filter_name == name) return Found{.filter = &filter};
      }
      for (const std::string& partial : names_.partials) {
        if (partial == name) return Found{.partial = true};
      }
    }
    const Json* item = stack_[level];
    if (item == nullptr || !item->is_object()) return {};
    const auto it = item->find(name);
    return it == item->end() ? Found{} : Found{.json = &*it};
  }

  Found lookup(const std::string& name) const {
    if (name == ".") return Found{.json = stack_.back()};
    const size_t dot = name.find('.');
    for (size_t level = stack_.size(); level-- > 0;) {
      if (dot == std::string::npos) {
        if (Found found = member(level, name); found.any()) return found;
        continue;
      }
      Found found = member(level, name.substr(0, dot));
      for (size_t at = dot; found.any() && at != std::string::npos;) {
        const size_t next = name.find('.', at + 1);
        const std::string part =
            name.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        const Json* inner = found.json;
        found = {};
        if (inner != nullptr && inner->is_object()) {
          const auto it = inner->find(part);
          if (it != inner->end()) found.json = &*it;
        }
        at = next;
      }
      if (found.any()) return found;
    }
    return {};
  }

  void variable(const Found& found, bool escaped) {
    if (found.filter != nullptr) {
      throw TemplateRenderError("Lambda with render argument is not allowed for regular variables");
    }
    if (found.json == nullptr) return;
    const Json& value = *found.json;
    std::string number;
    std::string_view text;
    switch (value.type()) {
      case Json::value_t::string:
        text = value.get_ref<const std::string&>();
        break;
      case Json::value_t::number_integer:
        number = std::to_string(value.get<int64_t>());
        text = number;
        break;
      case Json::value_t::number_unsigned:
        number = std::to_string(value.get<uint64_t>());
        text = number;
        break;
      case Json::value_t::number_float: {
        const double d = value.get<double>();
        number = std::isfinite(d) ? float_text(d) : value.dump();
        text = number;
        break;
      }
      default:
        return;
    }
    if (escaped) {
      append_escaped(out_, text);
    } else {
      out_ += text;
    }
  }

  // The section's children with `context` innermost (nullptr: one with no members); none pushed
  // when `push` is false.
  void section(const Component& c, const Json* context, bool push) {
    held_section_ = true;
    if (push) stack_.push_back(context);
    children(c);
    if (push) stack_.pop_back();
    held_section_ = true;
  }

  void filter(const TemplateFilter& f, const Component& c) {
    const auto render = [this](const std::string& text) {
      const auto tree = parse(text, delimiters_);
      if (!tree->error.empty()) throw TemplateRenderError(tree->error);
      std::string out;
      Walk inner(names_, stack_, out);
      inner.children(tree->root);
      inner.finish();
      return out;
    };
    out_ += f(*c.tag.section_text, render);
  }

  void partial(const std::string& name) {
    std::string text;
    bool known = false;
    for (size_t level = stack_.size(); level-- > 0 && !known;) {
      const Found found = member(level, name);
      if (found.partial) {
        text = names_.partial_text(name);
        known = true;
      } else if (found.json != nullptr && found.json->is_string() &&
                 !found.json->get_ref<const std::string&>().empty()) {
        text = found.json->get<std::string>();
        known = true;
      } else if (found.any()) {
        return;
      }
    }
    if (!known) return;
    const auto tree = parse(text, mst::delimiter_set<std::string>{});
    if (!tree->error.empty()) throw TemplateRenderError(tree->error);
    children(tree->root);
  }

  void component(const Component& c) {
    const auto& tag = c.tag;
    switch (tag.type) {
      case mst::tag_type::text:
        if (c.is_newline()) {
          end_line(&c);
        } else {
          out_ += c.text;
        }
        break;
      case mst::tag_type::variable:
      case mst::tag_type::unescaped_variable:
        variable(lookup(tag.name), tag.type == mst::tag_type::variable);
        break;
      case mst::tag_type::section_begin: {
        const Found found = lookup(tag.name);
        if (found.filter != nullptr) {
          filter(*found.filter, c);
        } else if (found.partial) {
          section(c, nullptr, true);
        } else if (found.json != nullptr && !is_false(*found.json) && !is_empty_list(*found.json)) {
          if (found.json->is_array()) {
            for (const Json& item : *found.json) section(c, &item, true);
          } else {
            section(c, found.json, true);
          }
        }
        return;
      }
      case mst::tag_type::section_begin_inverted: {
        const Found found = lookup(tag.name);
        if (!found.any()) {
          section(c, nullptr, false);
        } else if (found.json != nullptr && (is_false(*found.json) || is_empty_list(*found.json))) {
          section(c, found.json, true);
        }
        return;
      }
      case mst::tag_type::partial:
        partial(tag.name);
        break;
      case mst::tag_type::set_delimiter:
        delimiters_ = *tag.delim_set;
        break;
      default:
        break;
    }
    children(c);
  }

  const TemplateNames& names_;
  std::vector<const Json*> stack_;  // outermost first; nullptr: a context with no members
  // The text so far, the current line from line_start_ on: kept or dropped when it ends.
  std::string& out_;
  size_t line_start_ = out_.size();
  bool held_section_ = false;
  mst::delimiter_set<std::string> delimiters_;
};

}  // namespace

JsonTemplate::JsonTemplate(const std::string& text)
    : tree_(parse(text, mst::delimiter_set<std::string>{})) {}

JsonTemplate::~JsonTemplate() = default;
JsonTemplate::JsonTemplate(JsonTemplate&&) noexcept = default;
JsonTemplate& JsonTemplate::operator=(JsonTemplate&&) noexcept = default;

const std::string& JsonTemplate::error_message() const { return tree_->error; }

void JsonTemplate::render(const Json& root, const TemplateNames& names, std::string& out) const {
  static const Json kNoMembers = Json::object();
  Walk walk(names, {root.is_object() ? &root : &kNoMembers}, out);
  walk.children(tree_->root);
  walk.finish();
}

}  // namespace reelvane
