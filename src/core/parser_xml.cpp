// Element accessors of the compact XML tree: tags, attributes and texts are decoded from the
// document text on demand, walking only the start tag or the element's own character data.
#include "core/parser_xml.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "core/parser_xml_text.h"

namespace reelvane::detail {

namespace {

// Writes one to four bytes depending on the size of the code point: U+20AC becomes E2 82 AC. The
// value is not range-checked here; a surrogate comes out as three bytes that is_valid_utf8 rejects
// afterwards.
void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The scanner has checked the text, so every search below finds what it looks for before the
// end; the end is passed all the same, as the text may hold NUL bytes.
const char* find_char(const char* p, const char* end, char c) {
  return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

// Jumps to each occurrence of the first character and compares there. There is no result for "not
// found", so callers may only ask for text that must occur before the end.
const char* find_text(const char* p, const char* end, std::string_view what) {
  for (;;) {
    p = find_char(p, end, what[0]);
    if (static_cast<size_t>(end - p) >= what.size() &&
        std::memcmp(p, what.data(), what.size()) == 0) {
      return p;
    }
    // Advances one byte only, as matches can overlap a failed start: in "]]]>" the search for
    // "]]>" fails at the first bracket and succeeds at the second.
    ++p;
  }
}

bool starts(const char* p, const char* end, std::string_view what) {
  return static_cast<size_t>(end - p) >= what.size() &&
         std::memcmp(p, what.data(), what.size()) == 0;
}

// Skips a quoted attribute value starting at its opening quote.
const char* skip_quoted(const char* p, const char* end) { return find_char(p + 1, end, *p) + 1; }

const char* skip_space(const char* p) {
  while (is_xml_space(*p)) ++p;
  return p;
}

}  // namespace

// Expects *p at the '&' and leaves it just past the ';'. Numeric references are accumulated digit
// by digit, so "&#x41;" goes 4, then 65, and appends "A". Nothing guards against overflow or a
// missing ';', so the text must have been checked before.
void append_reference(const char** p, std::string& out) {
  const char* s = *p + 1;
  if (*s == '#') {
    ++s;
    const bool hex = *s == 'x';
    if (hex) ++s;
    uint32_t value = 0;
    for (int d = digit_value(*s, hex); d >= 0; d = digit_value(*++s, hex)) {
      value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    }
    append_utf8(out, value);
  } else {
    const char* name = s;
    while (*s != ';') ++s;
    out += predefined_entity(std::string_view(name, static_cast<size_t>(s - name)));
  }
  *p = s + 1;
}

// Literal tabs and line ends turn into spaces, with CR LF giving a single one. References take the
// other branch, so a newline written as "&#10;" survives as a newline.
std::string decode_attribute_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  const char* p = raw.data();
  const char* end = p + raw.size();
  while (p < end) {
    const char c = *p;
    if (c == '&') {
      append_reference(&p, out);
    } else if (c == '\r') {
      out += ' ';
      p += (p + 1 < end && p[1] == '\n') ? 2 : 1;
    } else {
      out += (c == '\n' || c == '\t') ? ' ' : c;
      ++p;
    }
  }
  return out;
}

// The lead byte fixes the sequence length, then the decoded value is checked for forms that have
// the right shape but are still illegal.
bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    uint32_t cp;
    // C0 and C1 are left out because they could only encode values below 0x80; two-byte sequences
    // therefore need no overlong check further down.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The remaining length includes the lead byte, so it must exceed the number of continuation
    // bytes: E2 82 at the end has 2 left, needs 3 and fails.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i] & 0x3F);
    }
    // Rejects overlong forms (E0 80 80), surrogates (ED A0 80 is U+D800) and values past the
    // Unicode range (F4 90 80 80 is 0x110000).
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    p += extra + 1;
  }
  return true;
}

namespace {

// The smallest element, "<a/>", takes four bytes of text.
size_t max_elements(size_t max_text) {
  return std::min<size_t>(max_text / 4 + 1, kNoElement);
}

uint32_t hash_text(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size();
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    h = (h ^ v) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  }
  // The last zero to seven bytes are padded with zeros. The length mixed into the seed keeps keys
  // that differ only in trailing NUL bytes from hashing the same input.
  uint64_t v = 0;
  std::memcpy(&v, p, n);
  h = (h ^ v) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

// Maps a plain decimal key to an array position, "42" to 42, and returns kDirectLimit for keys
// that belong in the hash table. Leading zeros are refused because "042" and "42" are different
// keys; seven digits cannot overflow 32 bits.
uint32_t ValueIndex::direct_position(std::string_view key) {
  if (key.empty() || key.size() > 7 || (key[0] == '0' && key.size() > 1)) return kDirectLimit;
  uint32_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return kDirectLimit;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value < kDirectLimit ? value : kDirectLimit;
}

// A key assigned twice keeps the later id. Hashed keys are stored as pointers into the caller's
// text, which must outlive the index.
void ValueIndex::assign(std::string_view key, ElementId id) {
  if (const uint32_t at = direct_position(key); at != kDirectLimit) {
    // At least doubles, so rising numbers do not resize each time; gaps hold kNoElement, which
    // find returns as missing.
    if (at >= direct_.size()) direct_.resize(std::max<size_t>(at + 1, direct_.size() * 2), kNoElement);
    direct_[at] = id;
    return;
  }
  // Grows before the table is more than 70% full: with 1024 slots, when 717 keys would be reached.
  // This also makes the first allocation, and it guarantees the free slot that ends every probe
  // loop.
  if ((used_ + 1) * 10 > slots_.size() * 7) grow();
  const uint32_t hash = hash_text(key);
  // The mask replaces a modulo and requires a power-of-two slot count, which grow maintains.
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.key == nullptr) {
      slot = Slot{key.data(), static_cast<uint32_t>(key.size()), hash, id};
      ++used_;
      return;
    }
    if (slot.hash == hash && std::string_view(slot.key, slot.size) == key) {
      slot.id = id;
      return;
    }
  }
}

ElementId ValueIndex::find(std::string_view key) const {
  if (const uint32_t at = direct_position(key); at != kDirectLimit) {
    return at < direct_.size() ? direct_[at] : kNoElement;
  }
  // Without this check the mask would wrap around and the probe would read a slot that does not
  // exist.
  if (slots_.empty()) return kNoElement;
  const uint32_t hash = hash_text(key);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.key == nullptr) return kNoElement;
    if (slot.hash == hash && std::string_view(slot.key, slot.size) == key) return slot.id;
  }
}

// Reinserts entries by their stored hash without comparing keys, since the old table holds each
// key once. The number used stays the same.
void ValueIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.key == nullptr) continue;
    size_t i = slot.hash & mask;
    while (slots_[i].key != nullptr) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

// The element array lives inside element_space_ and its address is taken once, so that member must
// be initialised first and its memory must stay in place as it grows.
XmlDocument::XmlDocument(size_t max_size)
    : text_(max_size),
      element_space_(max_elements(max_size) * sizeof(Element)),
      elements_(reinterpret_cast<Element*>(const_cast<char*>(element_space_.data()))) {}

// Ids are handed out in order of calls. The end is stored as 0 and must be filled in before
// navigation, which reads it as the id just past the element's subtree.
ElementId XmlDocument::add(uint64_t start, uint32_t tag_size) {
  if (count_ == element_room_) {
    size_t room = 0;
    element_space_.room((count_ + (size_t{1} << 20)) * sizeof(Element), &room);
    element_room_ = room / sizeof(Element);
    if (count_ == element_room_) fail_at(start, "too many elements");
  }
  const auto id = static_cast<ElementId>(count_++);
  elements_[id] = Element{start, 0, tag_size};
  return id;
}

// Always throws. Line and column are counted from the start of the text, a cost paid only on
// failure.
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
    // Continuation bytes are skipped, so a column is a code point, not a byte.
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
  const Element& e = at(id);
  const char* p = text_.data() + e.start + 1 + e.tag_size;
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
    // Values are skipped whole because they may contain '>' or '/': in <a b="x>y"> the first '>'
    // must not end the tag.
    p = skip_quoted(skip_space(p + 1), text_.data() + text_.size());
  }
}

std::string_view XmlNode::tag() const {
  if (!*this) return {};
  const auto& e = doc_->at(id_);
  return std::string_view(doc_->text_.data() + e.start + 1, e.tag_size);
}

// Nullopt means the attribute is absent; one that is present but empty gives an empty string.
std::optional<std::string> XmlNode::attribute(std::string_view name) const {
  if (!*this) return std::nullopt;
  const auto& e = doc_->at(id_);
  const char* p = doc_->text_.data() + e.start + 1 + e.tag_size;
  for (;;) {
    p = skip_space(p);
    if (*p == '>' || *p == '/') return std::nullopt;
    const char* attr = p;
    while (*p != '=' && !is_xml_space(*p)) ++p;
    const std::string_view attr_name(attr, static_cast<size_t>(p - attr));
    const char* quote = skip_space(skip_space(p) + 1);
    p = skip_quoted(quote, doc_->text_.data() + doc_->text_.size());
    if (attr_name != name) continue;
    std::string value = decode_attribute_value(
        std::string_view(quote + 1, static_cast<size_t>(p - 1 - (quote + 1))));
    // Only the requested value is checked, after decoding, so bad bytes in another attribute go
    // unreported here. The error points at the start of the value.
    if (!is_valid_utf8(value)) {
      doc_->fail_at(static_cast<size_t>(quote + 1 - doc_->text_.data()),
                    "not well-formed (invalid UTF-8)");
    }
    return value;
  }
}

std::string XmlNode::attribute_or_empty(std::string_view name) const {
  return attribute(name).value_or(std::string());
}

// Collects character data up to the first child element; text after a child is not included.
// Comments and processing instructions drop out without splitting it, so "ab<!--x-->cd" reads
// "abcd".
std::string XmlNode::text() const {
  std::string out;
  if (!*this) return out;
  bool self_closing = false;
  const size_t from = doc_->start_tag_end(id_, &self_closing);
  if (self_closing) return out;
  const char* p = doc_->text_.data() + from;
  const char* end = doc_->text_.data() + doc_->text_.size();
  for (;;) {
    const char c = *p;
    if (c == '<') {
      if (starts(p, end, "<!--")) {
        // Well-formed XML allows "--" inside a comment only as part of its closing "-->", hence
        // the step of three.
        p = find_text(p + 4, end, "--") + 3;
      } else if (p[1] == '?') {
        p = find_text(p + 2, end, "?>") + 2;
      } else if (starts(p, end, "<![CDATA[")) {
        const char* close = find_text(p + 9, end, "]]>");
        // Ampersands stay literal inside CDATA; only line ends are normalised.
        for (const char* s = p + 9; s < close; ++s) {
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
    } else {
      out += c;
      ++p;
    }
  }
  if (!is_valid_utf8(out)) doc_->fail_at(from, "not well-formed (invalid UTF-8)");
  return out;
}

// Each element's end is the id of its next sibling, so whole subtrees are hopped over. If 1 has
// the child 2 and its sibling is 3, the walk goes from 1 to 3. The parent's end is handed on as
// the limit, which spares next_sibling its search.
XmlNode XmlNode::child(std::string_view tag) const {
  if (!*this) return {};
  const uint32_t end = doc_->at(id_).end;
  for (ElementId c = id_ + 1; c < end; c = doc_->at(c).end) {
    if (XmlNode(doc_, c).tag() == tag) return XmlNode(doc_, c, end);
  }
  return {};
}

XmlNode XmlNode::first_child() const {
  if (!*this) return {};
  const uint32_t end = doc_->at(id_).end;
  return id_ + 1 < end ? XmlNode(doc_, id_ + 1, end) : XmlNode();
}

XmlNode XmlNode::next_sibling() const {
  if (!*this) return {};
  uint32_t limit = limit_;
  if (limit == kNoElement) {
    // The parent is the nearest earlier element whose subtree reaches past this one; the root
    // has none and no siblings.
    limit = id_ + 1;
    // Subtrees of earlier siblings end at or before this id, so they are passed over. The scan can
    // be long for a late sibling, and the limit found goes into the result so that it runs once
    // per chain.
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

// Ids follow document order, so a plain scan is depth-first. The match gets no limit because its
// parent may be any element in between.
XmlNode XmlNode::first_descendant(std::string_view tag) const {
  if (!*this) return {};
  const uint32_t end = doc_->at(id_).end;
  for (ElementId d = id_ + 1; d < end; ++d) {
    if (XmlNode(doc_, d).tag() == tag) return XmlNode(doc_, d);
  }
  return {};
}

}  // namespace reelvane::detail
