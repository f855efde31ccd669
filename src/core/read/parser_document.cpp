// Reading the document (gzip first, plain text when the file is not gzip), the object index
// and the typed text readers that every later step uses.
#include <algorithm>
#include <cctype>

#include "core/base/number_text.h"
#include "core/read/gzip_reader.h"
#include "core/read/parser_internal.h"

namespace reelvane::detail {

namespace {

constexpr size_t kObjectId = 0;
constexpr size_t kObjectUid = 1;

const XmlParseOptions& document_options() {
  static const XmlParseOptions options{{"ObjectID", "ObjectUID"}};
  return options;
}

}  // namespace

std::unique_ptr<XmlDocument> read_document(const std::filesystem::path& path) {
  // The gzip attempt stops at the first fault met while reading, in stream order: an XML
  // fault in text already decompressed ends the read, and a "not gzip" fault met first
  // drops whatever was read and starts again from the file's first byte.
  // Inflating and reading run on a thread of their own while the text is scanned.
  try {
    GzipFileSource gzip(path);
    PipelinedSource pipelined(gzip);
    return parse_xml(pipelined, document_options());
  } catch (const NotGzip&) {
  }
  PlainFileSource plain(path);
  PipelinedSource pipelined(plain);
  return parse_xml(pipelined, document_options());
}

std::unique_ptr<XmlDocument> parse_document_text(std::string_view text) {
  MemorySource source(text);
  return parse_xml(source, document_options());
}

XmlNode ObjectIndex::by_id(std::string_view value) const {
  return value.empty() ? XmlNode() : doc_.find_indexed(kObjectId, value);
}

XmlNode ObjectIndex::by_uid(std::string_view value) const {
  return value.empty() ? XmlNode() : doc_.find_indexed(kObjectUid, value);
}

XmlNode ObjectIndex::follow_ref(XmlNode element) const {
  if (!element) return {};
  const auto ref = element.attribute("ObjectRef");
  return ref ? by_id(*ref) : XmlNode();
}

XmlNode ObjectIndex::follow_uref(XmlNode element) const {
  if (!element) return {};
  const auto ref = element.attribute("ObjectURef");
  return ref ? by_uid(*ref) : XmlNode();
}

XmlNode ObjectIndex::resolve(XmlNode element) const {
  if (XmlNode by_ref = follow_ref(element)) return by_ref;
  return follow_uref(element);
}

std::optional<std::string> present_text(XmlNode parent, std::string_view tag) {
  XmlNode child = parent.child(tag);
  if (!child) return std::nullopt;
  std::string text = child.text();
  if (text.empty()) return std::nullopt;
  return text;
}

std::string text_of(XmlNode parent, std::string_view tag) {
  return present_text(parent, tag).value_or(std::string());
}

int64_t int_text_of(XmlNode parent, std::string_view tag) {
  const auto text = present_text(parent, tag);
  return text ? parse_int_text(*text).value_or(0) : 0;
}

double float_text_of(XmlNode parent, std::string_view tag) {
  const auto text = present_text(parent, tag);
  return text ? parse_float_text(*text).value_or(1.0) : 1.0;
}

bool bool_text_of(XmlNode parent, std::string_view tag) {
  auto text = present_text(parent, tag);
  if (!text) return true;
  std::transform(text->begin(), text->end(), text->begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return *text != "false" && *text != "0";
}

std::string last_path_component(std::string_view path) {
  std::string_view last;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view piece = path.substr(start, slash - start);
    if (!piece.empty() && piece != ".") last = piece;
    start = slash + 1;
  }
  return std::string(last);
}

}  // namespace reelvane::detail
