// Templates rendered from JSON render to the bytes the template library gives for the same view
// model turned into its own data the way pages always turned it (numbers as text, null and ""
// as false): the library is the oracle for every rule the walk repeats.
#include "web/json_template.h"

#include <gtest/gtest.h>

#include <mustache.hpp>

#include "core/base/number_text.h"

namespace reelvane {
namespace {

namespace mst = kainjow::mustache;

// Recurses from the root, so members and items are already library data when they go into their
// parent. List order is kept, since a section renders its items in it.
mst::data library_data(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      mst::data out{mst::data::type::object};
      for (const auto& [key, member] : value.items()) out[key] = library_data(member);
      return out;
    }
    case Json::value_t::array: {
      mst::data out{mst::data::type::list};
      for (const auto& item : value) out.push_back(library_data(item));
      return out;
    }
    case Json::value_t::string:
      // Empty text becomes false, so {{^name}} renders its ? for the row whose name is "".
      return value.get<std::string>().empty() ? mst::data(false)
                                              : mst::data(value.get<std::string>());
    case Json::value_t::number_integer:
      return mst::data(std::to_string(value.get<int64_t>()));
    // The JSON parser gives integers without a minus sign this type, so both 0 and
    // 18446744073709551615 come here; read as int64_t the second would turn into -1. As the text
    // "0", zero counts as true in a section.
    case Json::value_t::number_unsigned:
      return mst::data(std::to_string(value.get<uint64_t>()));
    case Json::value_t::number_float:
      return mst::data(float_text(value.get<double>()));
    case Json::value_t::boolean:
      return mst::data(value.get<bool>());
    // Null ends up here. An absent key never reaches this function and is left to the library's
    // own lookup.
    default:
      return mst::data(false);
  }
}

std::string upper(std::string text) {
  // std::toupper is undefined for negative values other than EOF, and a byte of a UTF-8 sequence
  // can be a negative char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string render_library(const std::string& text, const Json& view) {
  mst::mustache page{text};
  EXPECT_TRUE(page.is_valid()) << page.error_message();
  mst::data root = library_data(view);
  // The lambda gets the section's raw text, renders it in the current context, then upper-cases
  // and escapes the result. test_names() has to take the same steps in the same order, or the
  // outputs differ for reasons outside the template walk.
  root.set("upper", mst::lambda2{[](const std::string& t, const mst::renderer& render) {
             return mst::html_escape(upper(render(t)));
           }});
  root.set("card", mst::partial{[] { return std::string("<b>{{name}}</b>\n"); }});
  std::string out;
  page.render(root, [&out](const std::string& piece) { out += piece; });
  // Asked a second time because partials are parsed while rendering, so an error can appear that
  // the page's own text did not have.
  EXPECT_TRUE(page.is_valid()) << page.error_message();
  return out;
}

TemplateNames test_names() {
  // Only card is a partial by name, with the text the library side sets; partial_text has to come
  // from the view's member of that name, and x from nowhere.
  return TemplateNames{
      .filters = {{"upper",
                   [](const std::string& t,
                      const std::function<std::string(const std::string&)>& render) {
                     return mst::html_escape(upper(render(t)));
                   }}},
      .partials = {"card"},
      .partial_text = [](const std::string&) { return std::string("<b>{{name}}</b>\n"); }};
}

std::string render_json(const std::string& text, const Json& view) {
  const JsonTemplate page(text);
  EXPECT_EQ(page.error_message(), "");
  std::string out;
  page.render(view, test_names(), out);
  return out;
}

TEST(JsonTemplateTest, RendersAsTheTemplateLibraryDoes) {
  // The third row has no name, so {{name}} inside it falls back to the root's, while the second
  // row has one that counts as false.
  const Json view = Json::parse(R"({
    "name": "A<b> & \"c\" 'd'", "empty": "", "none": null, "yes": true, "no": false,
    "zero": 0, "big": 18446744073709551615, "rate": 23.976, "object": {}, "list": [],
    "shot": {"id": "GZ_010", "frames": {"cut": 96}},
    "rows": [{"name": "one", "tags": ["x", "y"]}, {"name": "", "tags": []}, {"tags": [""]}],
    "partial_text": "<i>{{name}}</i>"})");
  struct Case {
    const char* name;
    const char* text;
  } const kCases[] = {
      {"values escaped, triple and ampersand raw",
       "{{name}}|{{{name}}}|{{& name}}|{{missing}}|{{ none }}|{{yes}}|{{object}}"},
      {"numbers as text", "{{zero}} {{big}} {{rate}} {{#zero}}zero is true{{/zero}}"},
      {"false values",
       "{{^empty}}e{{/empty}}{{^none}}n{{/none}}{{^no}}f{{/no}}{{^list}}l{{/list}}"
       "{{^missing}}m{{/missing}}{{#object}}o{{/object}}{{^zero}}never{{/zero}}"},
      {"lists and the outer context",
       "{{#rows}}[{{name}}{{^name}}?{{/name}}:{{#tags}}{{.}}{{shot.id}},{{/tags}}]{{/rows}}"},
      {"dotted names", "{{shot.frames.cut}} {{#shot}}{{id}} {{frames.cut}}{{/shot}} {{shot.nope}}"},
      {"standalone section and comment lines",
       "<ul>\n  {{#rows}}\n  <li>{{name}}</li>\n  {{/rows}}\n  {{! note }}\n</ul>\r\n  "
       "{{^no}}\r\n{{/no}}\r\n"
       "tail\n{{#list}}\n{{/list}}"},
      {"a line with a section and text keeps its blanks", "  {{#yes}} x {{/yes}}  \n\t\n"},
      {"filters see their context", "{{#rows}}{{#upper}}{{name}}-{{shot.id}}{{/upper}};{{/rows}}"},
      {"partials by name, by text, unknown", "{{#rows}}{{>card}}{{/rows}}{{>partial_text}}{{>x}}"},
      {"set delimiters", "{{=<% %>=}}<% name %><%#upper%><%yes%>x<%/upper%><%={{ }}=%>{{zero}}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_json(c.text, view), render_library(c.text, view));
  }
}

TEST(JsonTemplateTest, ReportsWhatTheLibraryReports) {
  EXPECT_EQ(JsonTemplate("{{#a}}x").error_message(), mst::mustache("{{#a}}x").error_message());
  // Pinned as text as well, since two empty messages would also compare equal.
  EXPECT_EQ(JsonTemplate("{{#a}}x").error_message(), "Unclosed section \"a\" at 0");
  std::string out;
  try {
    // If render does not throw, FAIL leaves the test; it raises no TemplateRenderError, so the
    // catch cannot hide it.
    JsonTemplate("{{upper}}").render(Json::object(), test_names(), out);
    FAIL() << "a filter rendered as a value";
  } catch (const TemplateRenderError& e) {
    EXPECT_STREQ(e.what(), "Lambda with render argument is not allowed for regular variables");
  }
  try {
    // The view's text under bad serves as the partial and is parsed during render, so the error
    // comes from there and not from the constructor.
    JsonTemplate("{{>bad}}").render(Json{{"bad", "{{#x}}"}}, test_names(), out);
    FAIL() << "a partial that does not parse rendered";
  } catch (const TemplateRenderError& e) {
    EXPECT_STREQ(e.what(), "Unclosed section \"x\" at 0");
  }
}

}  // namespace
}  // namespace reelvane
