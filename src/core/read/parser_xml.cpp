// Element accessors of the compact XML tree: tags, attributes and texts are decoded from the
// document text on demand, walking only the start tag or the element's own character data.
#include "core/read/parser_xml.h"

#include <algorithm>
#include <cstring>

#include "core/base/errors.h"
#include "core/read/parser_xml_text.h"

namespace reelvane::detail {

namespace {

// The scanner has checked the text, so every search below finds what it looks for before the
// end; the end is passed all the same, as the text may hold NUL bytes.
const char* find_char(const char* p, const char* end, char c) {
  return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

// Jumps to each occurrence of the first character and compares the whole text there, moving one
// byte on after a mismatch.
const char* find_text(const char* p, const char* end, std::string_view what) {
  for (;;) {
    p = find_char(p, end, what[0]);
    if (static_cast<size_t>(end - p) >= what.size() &&
        std::memcmp(p, what.data(), what.size()) == 0) {
      return p;
    }
    ++p;
  }
}

bool starts(const char* p, const char* end, std::string_view what) {
  return static_cast<size_t>(end - p) >= what.size() &&
         std::memcmp(p, what.data(), what.size()) == 0;
}

// Skips a quoted attribute value starting at its opening quote.
const char* skip_quoted(const char* p, const char* end) { return find_char(p + 1, end, *p) + 1; }

// Needs no end pointer: it runs only inside a checked start tag, whose '/' or '>' stops it.
const char* skip_space(const char* p) {
  while (is_xml_space(*p)) ++p;
  return p;
}

}  // namespace

namespace {

// The smallest element, "<a/>", takes four bytes of text.
size_t max_elements(size_t max_text) { return std::min<size_t>(max_text / 4 + 1, kNoElement); }

}  // namespace

// The elements of a project file take about a seventh of its text's bytes: large pages for as
// many bytes as the text is expected to hold keep all of theirs in large pages (fewer of them
// slowed a 53 MB read by 2-3 %), and leave the end of a document of tiny or deeply nested
// elements (2 and 1.1 times the text) in small pages.
XmlDocument::XmlDocument(size_t max_size, size_t expected_size)
    : text_(max_size, expected_size),
      element_space_(max_elements(max_size) * sizeof(Element), expected_size),
      elements_(reinterpret_cast<Element*>(const_cast<char*>(element_space_.data()))) {}

ElementId XmlDocument::add(uint64_t start) {
  if (count_ == element_room_) {
    size_t room = 0;
    element_space_.room((count_ + (size_t{1} << 20)) * sizeof(Element), &room);
    element_room_ = room / sizeof(Element);
    if (count_ == element_room_) fail_at(start, "too many elements");
  }
  if (start > kMaxStart) fail_at(start, "document too large");
  const auto id = static_cast<ElementId>(count_++);
  while ((start >> 32) > start_steps_.size()) start_steps_.push_back(id);
  elements_[id] = Element{static_cast<uint32_t>(start), 0};
  return id;
}

const char* XmlDocument::name_end(const char* name) const {
  return name_run_end(name, text_.data() + known_size_);
}

bool XmlDocument::tag_is(ElementId id, std::string_view tag) const {
  const uint64_t name = start_of(id) + 1;
  if (tag.empty() || tag.size() > known_size_ - name) return false;
  // Most tags that differ, differ in their first byte: no call for those.
  if (text_.data()[name] != tag[0]) return false;
  if (std::memcmp(text_.data() + name, tag.data(), tag.size()) != 0) return false;
  return tag_of(id).size() == tag.size();
}

// Counts lines from the start of the text, a cost paid only on failure.
void XmlDocument::fail_at(size_t offset, std::string_view what) const {
  const char* text = text_.data();
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= offset || text[i + 1] != '\n'))) {
      ++line;
      line_start = i + 1;
    }
  }
  size_t column = 1;
  for (size_t i = line_start; i < offset; ++i) {
    // UTF-8 continuation bytes (binary 10xxxxxx) are not counted, so a two-byte character moves
    // the column by one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  throw XmlSyntaxError(std::string(what) + ": line " + std::to_string(line) + ", column " +
                       std::to_string(column));
}

XmlNode XmlDocument::find_indexed(size_t which, std::string_view value) const {
  if (which >= indexes_.size()) return {};
  const ElementId id = indexes_[which].find(value);
  return id == kNoElement ? XmlNode() : XmlNode(this, id);
}

size_t XmlDocument::start_tag_end(ElementId id, bool* self_closing) const {
  const std::string_view tag = tag_of(id);
  const char* p = tag.data() + tag.size();
  for (;;) {
    p = skip_space(p);
    if (*p == '>') {
      *self_closing = false;
      return static_cast<size_t>(p + 1 - text_.data());
    }
    if (*p == '/') {
      *self_closing = true;
      return static_cast<size_t>(p + 2 - text_.data());
    }
    while (*p != '=') ++p;
    p = skip_quoted(skip_space(p + 1), text_.data() + known_size_);
  }
}

std::string_view XmlNode::tag() const {
  if (!*this) return {};
  return doc_->tag_of(id_);
}

bool XmlNode::has_tag(std::string_view tag) const { return *this && doc_->tag_is(id_, tag); }

std::optional<std::string> XmlNode::attribute(std::string_view name) const {
  if (!*this) return std::nullopt;
  const std::string_view tag = doc_->tag_of(id_);
  const char* p = tag.data() + tag.size();
  for (;;) {
    p = skip_space(p);
    if (*p == '>' || *p == '/') return std::nullopt;
    const char* attr = p;
    while (*p != '=' && !is_xml_space(*p)) ++p;
    const std::string_view attr_name(attr, static_cast<size_t>(p - attr));
    const char* quote = skip_space(skip_space(p) + 1);
    p = skip_quoted(quote, doc_->text_.data() + doc_->known_size_);
    if (attr_name != name) continue;
    std::string value = decode_attribute_value(
        std::string_view(quote + 1, static_cast<size_t>(p - 1 - (quote + 1))));
    const size_t at = static_cast<size_t>(quote + 1 - doc_->text_.data());
    if (!is_valid_utf8(value)) doc_->fail_at(at, "not well-formed (invalid UTF-8)");
    if (!has_only_xml_chars(value)) doc_->fail_at(at, "not well-formed (invalid character)");
    return value;
  }
}

std::string XmlNode::attribute_or_empty(std::string_view name) const {
  return attribute(name).value_or(std::string());
}

std::string XmlNode::text_prefix(size_t max_bytes, bool* cut) const {
  if (cut != nullptr) *cut = false;
  std::string out;
  if (!*this) return out;
  bool self_closing = false;
  const size_t from = doc_->start_tag_end(id_, &self_closing);
  if (self_closing) return out;
  const char* p = doc_->text_.data() + from;
  const char* end = doc_->text_.data() + doc_->known_size_;
  while (out.size() <= max_bytes) {
    const char c = *p;
    if (c == '<') {
      if (starts(p, end, "<!--")) {
        p = find_text(p + 4, end, "--") + 3;
      } else if (p[1] == '?') {
        p = find_text(p + 2, end, "?>") + 2;
      } else if (starts(p, end, "<![CDATA[")) {
        const char* close = find_text(p + 9, end, "]]>");
        for (const char* s = p + 9; s < close && out.size() <= max_bytes; ++s) {
          if (*s == '\r') {
            out += '\n';
            if (s[1] == '\n') ++s;
          } else {
            out += *s;
          }
        }
        p = close + 3;
      } else {
        break;  // a child element or the end tag
      }
    } else if (c == '&') {
      append_reference(&p, out);
    } else if (c == '\r') {
      out += '\n';
      p += p[1] == '\n' ? 2 : 1;
    } else if (c == ']') {
      // "]]>" may only close a CDATA section.
      if (starts(p, end, "]]>")) {
        doc_->fail_at(static_cast<size_t>(p - doc_->text_.data()),
                      "not well-formed (invalid token)");
      }
      out += c;
      ++p;
    } else {
      // A run of plain characters, appended at once. The scan checked the document: its text
      // ends at a '<' before the buffer does.
      const char* run = p + 1;
      while (*run != '<' && *run != '&' && *run != '\r' && *run != ']') ++run;
      // One byte past the bound is enough to tell that the text goes on.
      const size_t room = max_bytes - out.size();
      if (static_cast<size_t>(run - p) > room) run = p + room + 1;
      out.append(p, static_cast<size_t>(run - p));
      p = run;
    }
  }
  if (out.size() > max_bytes) {
    // Back to the start of the character the bound falls in.
    size_t keep = max_bytes;
    while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
    out.resize(keep);
    if (cut != nullptr) *cut = true;
  }
  if (!is_valid_utf8(out)) doc_->fail_at(from, "not well-formed (invalid UTF-8)");
  if (!has_only_xml_chars(out)) doc_->fail_at(from, "not well-formed (invalid character)");
  return out;
}

XmlNode XmlNode::child(std::string_view tag) const {
  if (!*this) return {};
  const uint32_t end = doc_->at(id_).end;
  for (ElementId c = id_ + 1; c < end; c = doc_->at(c).end) {
    if (doc_->tag_is(c, tag)) return XmlNode(doc_, c, end);
  }
  return {};
}

XmlNode XmlNode::first_child() const {
  if (!*this) return {};
  const uint32_t end = doc_->at(id_).end;
  // Children directly follow their parent in document order, so id_ + 1 is the first child unless
  // the subtree is already over.
  return id_ + 1 < end ? XmlNode(doc_, id_ + 1, end) : XmlNode();
}

XmlNode XmlNode::next_sibling() const {
  if (!*this) return {};
  uint32_t limit = limit_;
  if (limit == kNoElement) {
    // The parent is the nearest earlier element whose subtree reaches past this one; the root
    // has none and no siblings.
    limit = id_ + 1;
    // Earlier siblings and everything below them end at or before id_, so going backwards the
    // first subtree that reaches past it is the parent's.
    for (ElementId p = id_; p-- > 0;) {
      if (doc_->at(p).end > id_) {
        limit = doc_->at(p).end;
        break;
      }
    }
  }
  const uint32_t next = doc_->at(id_).end;
  return next < limit ? XmlNode(doc_, next, limit) : XmlNode();
}

XmlNode XmlNode::first_descendant(std::string_view tag) const {
  if (!*this) return {};
  const uint32_t end = doc_->at(id_).end;
  for (ElementId d = id_ + 1; d < end; ++d) {
    if (doc_->tag_is(d, tag)) return XmlNode(doc_, d);
  }
  return {};
}

}  // namespace reelvane::detail
