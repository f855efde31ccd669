// Reading the document (gzip first, plain text when the file is not gzip), the object index
// and the typed text readers that every later step uses.
#include <algorithm>

#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "core/base/text.h"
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

// Passes another source's bytes on and fails once the document passes max_bytes: the buffer
// holds at most one byte more, so memory stays bounded whatever the file inflates to.
class LimitedSource : public ByteSource {
 public:
  LimitedSource(ByteSource& inner, uint64_t max_bytes) : inner_(inner), max_bytes_(max_bytes) {}

  size_t more(ByteBuffer& buffer) override {
    const size_t size = inner_.more(buffer);
    if (size > max_bytes_) {
      throw ReadLimitExceeded("project file holds more than " + std::to_string(max_bytes_) +
                              " bytes of XML; reading stopped at the size limit");
    }
    return size;
  }
  size_t max_document_size() const override {
    return static_cast<size_t>(std::min<uint64_t>(inner_.max_document_size(), max_bytes_ + 1));
  }
  size_t expected_document_size() const override {
    return static_cast<size_t>(std::min<uint64_t>(inner_.expected_document_size(), max_bytes_ + 1));
  }
  void stop() override { inner_.stop(); }

 private:
  ByteSource& inner_;
  const uint64_t max_bytes_;
};

}  // namespace

std::unique_ptr<XmlDocument> read_document(const std::filesystem::path& path,
                                           uint64_t max_xml_bytes) {
  // The gzip attempt stops at the first fault met while reading, in stream order: an XML
  // fault in text already decompressed ends the read, and a "not gzip" fault met first
  // drops whatever was read and starts again from the file's first byte.
  // Inflating and reading run on a thread of their own while the text is scanned.
  try {
    GzipFileSource gzip(path);
    LimitedSource limited(gzip, max_xml_bytes);
    PipelinedSource pipelined(limited);
    return parse_xml(pipelined, document_options());
  } catch (const NotGzip&) {
  }
  PlainFileSource plain(path);
  LimitedSource limited(plain, max_xml_bytes);
  PipelinedSource pipelined(limited);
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

namespace {

void append_cut_mark(std::string& text, size_t max_bytes) {
  text += "\u2026[cut at ";
  text += std::to_string(max_bytes >> 10);
  text += " KB]";
}

}  // namespace

std::string cut_text(std::string text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t keep = max_bytes;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  text.resize(keep);
  append_cut_mark(text, max_bytes);
  return text;
}

std::string capped_text(XmlNode element, size_t max_bytes) {
  bool cut = false;
  std::string text = element.text_prefix(max_bytes, &cut);
  if (cut) append_cut_mark(text, max_bytes);
  return text;
}

std::optional<std::string> present_text(XmlNode element, size_t max_bytes) {
  if (!element) return std::nullopt;
  std::string text = capped_text(element, max_bytes);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> present_text(XmlNode parent, std::string_view tag, size_t max_bytes) {
  return present_text(parent.child(tag), max_bytes);
}

int64_t int_text_of(XmlNode element) {
  const auto text = present_text(element);
  return text ? parse_int_text(*text).value_or(0) : 0;
}

std::string text_of(XmlNode parent, std::string_view tag, size_t max_bytes) {
  return present_text(parent, tag, max_bytes).value_or(std::string());
}

int64_t int_text_of(XmlNode parent, std::string_view tag) { return int_text_of(parent.child(tag)); }

double float_text_of(XmlNode parent, std::string_view tag) {
  const auto text = present_text(parent, tag);
  return text ? parse_float_text(*text).value_or(1.0) : 1.0;
}

bool bool_text_of(XmlNode parent, std::string_view tag) {
  const auto text = present_text(parent, tag);
  if (!text) return true;
  const std::string flag = ascii_lower(*text);
  return flag != "false" && flag != "0";
}

std::string last_path_component(std::string_view path) {
  std::string_view last;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find_first_of("/\\", start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view piece = path.substr(start, slash - start);
    if (!piece.empty() && piece != ".") last = piece;
    start = slash + 1;
  }
  return std::string(last);
}

}  // namespace reelvane::detail
