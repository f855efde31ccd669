// The one pass over the XML text: checks well-formedness, records the elements and fills the
// attribute indexes. The text arrives piece by piece from a ByteSource into a buffer that never
// moves, so every scanning step that reaches the end of what has arrived asks for more and
// carries on where it stopped; pointers taken earlier stay valid.
//
// Duplicate attributes: a start tag's names are compared with each earlier one while the tag has
// few (every real tag), and go into an open-addressing table once it has more, so that a tag of
// n attributes costs O(n) whatever its names. The table's hash is keyed by a random seed per
// process: names chosen to collide for one key do not collide for another.
//
// Names (name_run_end in parser_xml_text.h) and attribute values are scanned 16 bytes at a time
// where SSE2 is at hand (every x86-64): a byte's class is found by a few compares over the whole
// block, and the first byte that ends the run by the lowest bit of a mask. Both loops end exactly
// where the byte tables would, which serve the last bytes of what has arrived.
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/base/errors.h"
#include "core/read/parser_xml.h"
#include "core/read/parser_xml_text.h"

namespace reelvane::detail {

namespace {

// Bytes that end a plain run inside an attribute value.
constexpr auto kValueStop = [] {
  std::array<bool, 256> stop{};
  // Tabs and line ends stop a run because decoding changes them; both quotes are here because one
  // table serves either quoting style.
  for (unsigned char c : {'"', '\'', '<', '&', '\t', '\n', '\r'}) stop[c] = true;
  return stop;
}();

// The first byte in [p, end) that may end a plain run of an attribute value, or end.
inline const char* value_run_end(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i apostrophe = _mm_set1_epi8('\'');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i control_high = _mm_set1_epi8('\r' + 1);
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Every byte below '\r' + 1 is a candidate (the table then passes the ones it does not stop
    // at); negative bytes are not.
    const __m128i control =
        _mm_andnot_si128(_mm_cmplt_epi8(c, zero), _mm_cmplt_epi8(c, control_high));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(c, quote), _mm_cmpeq_epi8(c, apostrophe)),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, lt), _mm_cmpeq_epi8(c, amp)), control));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) {
      p += __builtin_ctz(static_cast<unsigned>(mask));
      if (kValueStop[static_cast<unsigned char>(*p)]) return p;
      ++p;
      continue;
    }
    p += 16;
  }
#endif
  while (p < end && !kValueStop[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// The '<' that ends a text starting at p when it lies in the next 16 bytes with no '&' before
// it, else nullptr. Most texts are the indentation between two tags.
inline const char* short_text_end(const char* p, const char* end) {
#if defined(__SSE2__)
  if (end - p >= 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto lt = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8('<'))));
    const auto amp =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8('&'))));
    if (lt != 0 && (amp & ((lt & (0u - lt)) - 1)) == 0) return p + __builtin_ctz(lt);
  }
#else
  (void)p;
  (void)end;
#endif
  return nullptr;
}

}  // namespace

// The attribute names of one start tag, views of the document text. Outside the unnamed
// namespace because the scanner (named by the document as a friend) holds one.
class AttributeNames {
 public:
  void clear() { names_.clear(); }
  // False when the tag already has this name.
  bool insert(std::string_view name) {
    if (names_.size() >= kLinearLimit - 1) return insert_many(name);
    for (std::string_view seen : names_) {
      if (seen == name) return false;
    }
    names_.push_back(name);
    return true;
  }

 private:
  static constexpr size_t kLinearLimit = 16;

  // The last name compared one by one, then the table. Kept out of the scanner's inner loop:
  // no real tag gets here.
  [[gnu::noinline]] bool insert_many(std::string_view name) {
    if (names_.size() < kLinearLimit) {
      for (std::string_view seen : names_) {
        if (seen == name) return false;
      }
      names_.push_back(name);
      slots_.clear();  // an earlier tag's: the names are hashed anew
      rebuild(kLinearLimit * 4);
      return true;
    }
    const uint64_t tag = hash(name) >> 32;
    const size_t mask = slots_.size() - 1;
    for (size_t i = tag & mask;; i = (i + 1) & mask) {
      const uint64_t slot = slots_[i];
      if (slot == 0) {
        names_.push_back(name);
        slots_[i] = tag << 32 | names_.size();
        break;
      }
      // The tag spares most probes a look at the name in the text.
      if (slot >> 32 == tag && names_[(slot & kIndexMask) - 1] == name) return false;
    }
    if (names_.size() * 2 > slots_.size()) rebuild(slots_.size() * 2);
    return true;
  }

  // Sized for this tag alone, never by an earlier tag's count: a tag that passes the limit after
  // a huge one costs its own size.
  [[gnu::noinline]] void rebuild(size_t size) {
    std::vector<uint64_t> old = std::exchange(slots_, std::vector<uint64_t>(size, 0));
    const size_t mask = size - 1;
    auto place = [&](uint64_t slot) {
      size_t i = (slot >> 32) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    };
    if (old.empty()) {
      for (size_t k = 0; k < names_.size(); ++k) place(hash(names_[k]) >> 32 << 32 | (k + 1));
    } else {
      for (uint64_t slot : old) {
        if (slot != 0) place(slot);
      }
    }
  }

  __extension__ using Wide = unsigned __int128;
  static uint64_t mix(uint64_t a, uint64_t b) {
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
  }
  uint64_t hash(std::string_view name) const {
    uint64_t h = seed_ ^ name.size();
    size_t at = 0;
    for (; at + 8 <= name.size(); at += 8) {
      uint64_t word;
      std::memcpy(&word, name.data() + at, 8);
      h = mix(h ^ word, 0x9E3779B97F4A7C15ull);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, name.data() + at, name.size() - at);
    return mix(h ^ tail, 0xD6E8FEB86659FD93ull);
  }

  static uint64_t process_seed() {
    static const uint64_t seed = [] {
      std::random_device device;
      return (uint64_t{device()} << 32) | device() | 1;
    }();
    return seed;
  }

  const uint64_t seed_ = process_seed();
  std::vector<std::string_view> names_;
  // The name's hash tag (high 32 bits of its hash; its low bits are the home slot) and its
  // position in names_ plus one (low 32 bits); 0: empty.
  static constexpr uint64_t kIndexMask = 0xFFFFFFFF;
  std::vector<uint64_t> slots_;
};

class XmlScanner {
 public:
  XmlScanner(XmlDocument& doc, ByteSource& source, const XmlParseOptions& options)
      : doc_(doc), source_(source), options_(options) {}

  void run();

 private:
  bool more() {
    const size_t known = source_.more(doc_.text_);
    const char* end = base_ + known;
    if (end == end_) return false;
    end_ = end;
    doc_.known_size_ = known;
    return true;
  }
  // True when at least n bytes are available at p_.
  bool avail(size_t n) {
    while (static_cast<size_t>(end_ - p_) < n) {
      if (!more()) return false;
    }
    return true;
  }
  bool looking_at(std::string_view literal) {
    return avail(literal.size()) && std::memcmp(p_, literal.data(), literal.size()) == 0;
  }
  [[noreturn]] void fail(const char* at, std::string_view what) {
    doc_.fail_at(static_cast<size_t>(at - base_), what);
  }
  [[noreturn]] void invalid_token(const char* at) { fail(at, "not well-formed (invalid token)"); }
  [[noreturn]] void unclosed_token(const char* at) { fail(at, "unclosed token"); }

  // The common cases in line (no space or one, a name within what has arrived); the rest, which
  // may ask the source for more, out of line.
  bool skip_space() {
    if (p_ < end_ && !is_xml_space(*p_)) return false;
    if (end_ - p_ >= 2 && !is_xml_space(p_[1])) {
      ++p_;
      return true;
    }
    return skip_spaces();
  }
  void scan_name() {
    if (p_ < end_ && is_name_start(*p_)) {
      p_ = name_run_end(p_ + 1, end_);
      if (p_ < end_) return;
    } else {
      begin_name();
    }
    finish_name();
  }
  bool skip_spaces();
  // Past the name's first character, which may have to arrive first; fails when it is none.
  void begin_name();
  // Past the rest of a name, asking for more while it runs to the end of what has arrived.
  void finish_name();
  // Advances p_ past the first occurrence of `terminator`; fails at `opened` if the text ends.
  void skip_past(std::string_view terminator, const char* opened);
  void reference();
  void text();
  void start_tag();
  void attribute(ElementId id, const char* tag_start);
  void end_tag();
  void comment();
  void processing_instruction();
  void doctype();
  void check_encoding(const char* declaration, const char* declaration_end);

  XmlDocument& doc_;
  ByteSource& source_;
  const XmlParseOptions& options_;
  const char* base_ = nullptr;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  const char* document_start_ = nullptr;
  // The open elements form a stack through their own `end` fields, which hold the element open
  // around them until they close: deep nesting costs no memory beyond the elements themselves.
  ElementId innermost_ = kNoElement;
  bool nothing_open() const { return innermost_ == kNoElement; }
  std::string_view innermost_tag() const { return doc_.tag_of(innermost_); }
  AttributeNames attribute_names_;
  bool root_seen_ = false;
  bool doctype_seen_ = false;
};

bool XmlScanner::skip_spaces() {
  const char* from = p_;
  for (;;) {
    while (p_ < end_ && is_xml_space(*p_)) ++p_;
    if (p_ < end_ || !more()) return p_ != from;
  }
}

void XmlScanner::begin_name() {
  if (!avail(1) || !is_name_start(*p_)) invalid_token(p_);
  ++p_;
}

void XmlScanner::finish_name() {
  for (;;) {
    p_ = name_run_end(p_, end_);
    if (p_ < end_ || !more()) return;
  }
}

void XmlScanner::skip_past(std::string_view terminator, const char* opened) {
  for (;;) {
    const void* hit = std::memchr(p_, terminator[0], static_cast<size_t>(end_ - p_));
    if (hit == nullptr) {
      // None of these bytes can begin the terminator, so they are not searched again.
      p_ = end_;
      if (!more()) unclosed_token(opened);
      continue;
    }
    p_ = static_cast<const char*>(hit);
    // The terminator may be split between two pieces, so its remaining bytes are fetched before
    // comparing.
    if (!avail(terminator.size())) unclosed_token(opened);
    if (std::memcmp(p_, terminator.data(), terminator.size()) == 0) {
      p_ += terminator.size();
      return;
    }
    // Advancing by one byte finds overlapping matches: in "]]]>" the first ']' fails and the
    // second begins "]]>".
    ++p_;
  }
}

// Only checks the reference and moves past it; decoding is left to the accessors and to the index
// keys.
void XmlScanner::reference() {
  const char* amp = p_++;
  if (!avail(1)) unclosed_token(amp);
  if (*p_ == '#') {
    ++p_;
    const bool hex = avail(1) && *p_ == 'x';
    if (hex) ++p_;
    uint32_t value = 0;
    int digits = 0;
    for (;;) {
      if (!avail(1)) unclosed_token(amp);
      const int d = digit_value(*p_, hex);
      if (d < 0) break;
      // Once past 0x10FFFF the value stops growing, so a long row of digits cannot overflow and
      // wrap round to a valid character.
      value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      ++digits;
      ++p_;
    }
    // Refuses "&#;", which has no digits, and a number not followed by ';'.
    if (digits == 0 || *p_ != ';') invalid_token(p_);
    ++p_;
    if (!is_xml_char(value)) fail(amp, "reference to invalid character number");
    return;
  }
  const char* name = p_;
  scan_name();
  if (!avail(1) || *p_ != ';') invalid_token(p_);
  const std::string_view entity(name, static_cast<size_t>(p_ - name));
  ++p_;
  if (predefined_entity(entity) == 0) {
    fail(amp, "undefined entity &" + std::string(entity) + ";");
  }
}

void XmlScanner::text() {
  if (const char* lt = short_text_end(p_, end_)) {
    p_ = lt;
    return;
  }
  // The '<' that ends the text is looked for once over each stretch of arrived bytes, not again
  // after every reference: a text of n bytes holding m references costs n, not n * m.
  const char* searched = p_;  // no '<' in [p_, searched)
  const char* lt = nullptr;
  for (;;) {
    if (lt == nullptr && searched < end_) {
      lt = static_cast<const char*>(
          std::memchr(searched, '<', static_cast<size_t>(end_ - searched)));
      searched = end_;
    }
    const char* stop = lt != nullptr ? lt : end_;
    const void* amp = std::memchr(p_, '&', static_cast<size_t>(stop - p_));
    if (amp != nullptr) {
      p_ = static_cast<const char*>(amp);
      reference();  // may read more, which the next round searches
      continue;
    }
    if (lt != nullptr) {
      p_ = lt;
      return;
    }
    p_ = end_;
    if (!more()) {
      fail(p_, "unclosed element <" + std::string(innermost_tag()) + ">");
    }
  }
}

void XmlScanner::start_tag() {
  const char* lt = p_++;
  scan_name();
  const ElementId id = doc_.add(static_cast<uint64_t>(lt - base_));
  attribute_names_.clear();
  for (;;) {
    const bool spaced = skip_space();
    if (!avail(1)) unclosed_token(lt);
    if (*p_ == '>') {
      ++p_;
      doc_.at(id).end = innermost_;
      innermost_ = id;
      break;
    }
    if (*p_ == '/') {
      if (!avail(2) || p_[1] != '>') invalid_token(p_);
      p_ += 2;
      doc_.at(id).end = id + 1;
      break;
    }
    if (!spaced) invalid_token(p_);
    attribute(id, lt);
  }
  root_seen_ = true;
}

void XmlScanner::attribute(ElementId id, const char* tag_start) {
  const char* name = p_;
  scan_name();
  const std::string_view attribute_name(name, static_cast<size_t>(p_ - name));
  if (!attribute_names_.insert(attribute_name)) fail(name, "duplicate attribute");
  skip_space();
  if (!avail(1) || *p_ != '=') invalid_token(p_);
  ++p_;
  skip_space();
  if (!avail(1) || (*p_ != '"' && *p_ != '\'')) invalid_token(p_);
  const char quote = *p_++;
  const char* value = p_;
  bool plain = true;  // no reference or line end to decode
  const char* s = p_;
  for (;;) {
    s = value_run_end(s, end_);
    if (s == end_) {
      p_ = s;
      if (!more()) unclosed_token(tag_start);
      continue;
    }
    const char c = *s;
    if (c == quote) break;
    if (c == '<') invalid_token(s);
    if (c == '&') {
      p_ = s;
      reference();
      s = p_;
      plain = false;
      continue;
    }
    if (c != '"' && c != '\'') plain = false;
    ++s;
  }
  p_ = s + 1;
  for (size_t k = 0; k < options_.indexed_attributes.size(); ++k) {
    if (attribute_name != options_.indexed_attributes[k]) continue;
    const std::string_view raw(value, static_cast<size_t>(p_ - 1 - value));
    if (raw.empty()) continue;
    std::string_view key = raw;
    if (!plain) {
      doc_.decoded_keys_.push_back(decode_attribute_value(raw));
      key = doc_.decoded_keys_.back();
      if (key.empty()) continue;
    }
    doc_.indexes_[k].assign(key, id);
  }
}

void XmlScanner::end_tag() {
  const char* lt = p_;
  p_ += 2;
  const char* name = p_;
  scan_name();
  const std::string_view closing(name, static_cast<size_t>(p_ - name));
  skip_space();
  if (!avail(1) || *p_ != '>') invalid_token(p_);
  ++p_;
  if (nothing_open()) fail(lt, "end tag </" + std::string(closing) + "> without its start tag");
  // Both names are well-formed and the start tag's lies before this one, so they are the same
  // when the start tag's begins with this one and ends there.
  const char* open = base_ + doc_.start_of(innermost_) + 1;
  if (std::memcmp(open, closing.data(), closing.size()) != 0 ||
      kNameChar[static_cast<unsigned char>(open[closing.size()])]) {
    fail(lt, "mismatched tag: </" + std::string(closing) + "> closes <" +
                 std::string(innermost_tag()) + ">");
  }
  XmlDocument::Element& element = doc_.at(innermost_);
  innermost_ = element.end;
  element.end = static_cast<uint32_t>(doc_.count_);
}

void XmlScanner::comment() {
  const char* opened = p_;
  // Steps over the whole "<!--" first, so that its own dashes cannot serve as the closing ones in
  // "<!-->".
  p_ += 4;
  skip_past("--", opened);
  // The first "--" must be the closing one: <!-- a -- b --> fails at the second pair of dashes,
  // where p_ - 2 points.
  if (!avail(1) || *p_ != '>') fail(p_ - 2, "'--' inside a comment");
  ++p_;
}

void XmlScanner::processing_instruction() {
  const char* opened = p_;
  p_ += 2;
  const char* target = p_;
  scan_name();
  const std::string_view name(target, static_cast<size_t>(p_ - target));
  // Setting bit 0x20 turns ASCII capitals into small letters, so "XML" and "Xml" are treated as
  // the declaration too.
  const bool declaration = name.size() == 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' &&
                           (name[2] | 0x20) == 'l';
  if (declaration && opened != document_start_) {
    fail(opened, "XML declaration not at the start of the document");
  }
  const char* body = p_;
  skip_past("?>", opened);
  // The range passed on leaves out the target name and the closing "?>".
  if (declaration) check_encoding(body, p_ - 2);
}

// A declaration that names no encoding is accepted. ASCII names pass as well, because ASCII text
// is also valid UTF-8.
void XmlScanner::check_encoding(const char* declaration, const char* declaration_end) {
  const std::string_view text(declaration, static_cast<size_t>(declaration_end - declaration));
  const size_t at = text.find("encoding");
  if (at == std::string_view::npos) return;
  const size_t open = text.find_first_of("\"'", at);
  if (open == std::string_view::npos) return;
  const size_t close = text.find(text[open], open + 1);
  if (close == std::string_view::npos) return;
  std::string name(text.substr(open + 1, close - open - 1));
  // Digits and '-' already have bit 0x20 set and do not change. The error message quotes the name
  // as it was written.
  for (char& c : name) c = static_cast<char>(c | 0x20);
  if (name != "utf-8" && name != "utf8" && name != "us-ascii" && name != "ascii") {
    fail(declaration + open + 1,
         "unsupported encoding '" + std::string(text.substr(open + 1, close - open - 1)) + "'");
  }
}

void XmlScanner::doctype() {
  const char* opened = p_;
  p_ += 9;
  bool in_subset = false;
  for (;;) {
    if (!avail(1)) unclosed_token(opened);
    const char c = *p_;
    // Quoted literals are skipped whole, so in <!DOCTYPE a [<!ENTITY b "]>">]> the first "]>" ends
    // nothing.
    if (c == '"' || c == '\'') {
      ++p_;
      skip_past(std::string_view(&c, 1), opened);
    } else if (in_subset && looking_at("<!--")) {
      // Comments and processing instructions in the subset need their own steps, as an apostrophe
      // in one would otherwise open a literal.
      comment();
    } else if (in_subset && looking_at("<?")) {
      const char* pi = p_;
      skip_past("?>", pi);
    } else if (c == '[' && !in_subset) {
      in_subset = true;
      ++p_;
    } else if (c == ']' && in_subset) {
      in_subset = false;
      ++p_;
    } else if (c == '>' && !in_subset) {
      ++p_;
      return;
    } else {
      // A '>' inside the subset lands here, because it ends an inner declaration and not the
      // DOCTYPE.
      ++p_;
    }
  }
}

void XmlScanner::run() {
  doc_.indexes_.resize(options_.indexed_attributes.size());
  base_ = p_ = end_ = doc_.text_.data();
  if (looking_at("\xEF\xBB\xBF")) p_ += 3;
  document_start_ = p_;
  for (;;) {
    if (nothing_open()) {
      skip_space();
      if (!avail(1)) {
        if (!root_seen_) fail(p_, "no root element");
        return;
      }
      if (*p_ != '<') {
        fail(p_, root_seen_ ? "text after the root element" : "text before the root element");
      }
    } else {
      text();
    }
    if (!avail(2)) unclosed_token(p_);
    const char next = p_[1];
    if (next == '/') {
      end_tag();
    } else if (next == '?') {
      processing_instruction();
    } else if (next == '!') {
      if (looking_at("<!--")) {
        comment();
      } else if (!nothing_open() && looking_at("<![CDATA[")) {
        skip_past("]]>", p_);
      } else if (nothing_open() && !root_seen_ && !doctype_seen_ && looking_at("<!DOCTYPE")) {
        doctype_seen_ = true;
        doctype();
      } else {
        invalid_token(p_);
      }
    } else {
      if (nothing_open() && root_seen_) fail(p_, "a second element after the root element");
      start_tag();
    }
  }
}

std::unique_ptr<XmlDocument> parse_xml(ByteSource& source, const XmlParseOptions& options) {
  std::unique_ptr<XmlDocument> doc(
      new XmlDocument(source.max_document_size(), source.expected_document_size()));
  // Declared after the document, so that the source stops writing into the document's buffer
  // before a failure destroys it.
  struct StopSource {
    ByteSource& source;
    ~StopSource() { source.stop(); }
  } stop_source{source};
  XmlScanner(*doc, source, options).run();
  // The indexes grew by doubling; the read that follows is the peak of memory.
  for (ValueIndex& index : doc->indexes_) index.shrink_to_fit();
  return doc;
}

}  // namespace reelvane::detail
