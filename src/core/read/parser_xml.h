// The project reader's XML document: a compact element tree over the document text.
//
// Project files reach hundreds of megabytes of XML, so the tree does not copy the text. One
// pass (parse_xml) checks that the text is well-formed and records, per element, where its
// start tag begins and where its subtree ends (8 bytes per element); tags,
// attributes and texts are decoded from the text only when asked for. Elements are numbered in
// document order (depth first, parent before children), so the elements below element i are
// exactly i+1 .. end(i)-1. The same pass fills one map per indexed attribute name, value to the
// last element carrying it, which is how the reader's object index is built without a second
// walk over the document.
//
// Element-tree conventions: an element's text is its character data before its first child
// element (or its end tag), with entity and character references decoded, CDATA sections
// included, comments and processing instructions skipped, line ends normalised, nothing
// trimmed. Only the five predefined entities exist; a document type declaration is skipped
// and nothing it declares is expanded, so any other entity reference is an error. What only
// decoding can see (invalid UTF-8, characters XML forbids, a stray "]]>" in a text) fails with
// XmlSyntaxError when that text or attribute is read.
//
// Used only by the project reader. A document is immutable once parsed; thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/read/parser_source.h"

namespace reelvane::detail {

using ElementId = uint32_t;
inline constexpr ElementId kNoElement = UINT32_MAX;

class XmlDocument;

// Map from an attribute value (a view of the document text, or of a decoded copy the document
// keeps) to the last element that carried it. The editor numbers its objects 1, 2, 3...: such
// values (decimal digits without a leading zero, below 2^22) go to a plain array, everything
// else to an open-addressing table. Either way no node is allocated per value; the index of a
// large project holds a million values.
class ValueIndex {
 public:
  void assign(std::string_view key, ElementId id);
  // kNoElement when the value is not a key.
  ElementId find(std::string_view key) const;
  // Gives back the room the array of plain numbers grew into beyond its last value.
  void shrink_to_fit();

 private:
  struct Slot {
    const char* key = nullptr;  // nullptr: empty slot
    uint32_t size = 0;
    uint32_t hash = 0;
    ElementId id = kNoElement;
  };
  static constexpr uint32_t kDirectLimit = uint32_t{1} << 22;
  // The value as an array position, or kDirectLimit when it is not a small plain number.
  static uint32_t direct_position(std::string_view key);
  void grow();
  std::vector<ElementId> direct_;
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// A borrowed handle to one element (or to none); the document must outlive it.
class XmlNode {
 public:
  XmlNode() = default;
  XmlNode(const XmlDocument* doc, ElementId id, uint32_t limit = kNoElement)
      : doc_(doc), id_(id), limit_(limit) {}

  explicit operator bool() const { return doc_ != nullptr && id_ != kNoElement; }
  ElementId id() const { return id_; }

  std::string_view tag() const;
  // Whether tag() is `tag`; cheaper, as a tag that differs in its first bytes is not measured.
  bool has_tag(std::string_view tag) const;
  // The attribute's decoded value; nullopt when the element does not carry it.
  std::optional<std::string> attribute(std::string_view name) const;
  // The decoded value, "" when missing (identity and reference attributes treat both alike).
  std::string attribute_or_empty(std::string_view name) const;
  // The element's text as described at the top of this file.
  std::string text() const { return text_prefix(SIZE_MAX, nullptr); }
  // The text, or when it is longer than max_bytes its start, cut at a character boundary within
  // max_bytes, with *cut set (when given). The rest of a longer text is neither decoded nor
  // checked, so that keeping a bounded part of a huge text costs only that part.
  std::string text_prefix(size_t max_bytes, bool* cut) const;

  // First direct child with this tag, or none.
  XmlNode child(std::string_view tag) const;
  XmlNode first_child() const;
  // Next element with the same parent, or none.
  XmlNode next_sibling() const;
  // First element below this one (never itself) with this tag, in document order, or none.
  XmlNode first_descendant(std::string_view tag) const;

 private:
  const XmlDocument* doc_ = nullptr;
  ElementId id_ = kNoElement;
  // End of the parent's subtree when known (kNoElement: not yet known), so that walking the
  // children of one element never searches for their parent.
  uint32_t limit_ = kNoElement;
};

struct XmlParseOptions {
  // Attribute names whose non-empty values are indexed (value → last element carrying it).
  std::vector<std::string> indexed_attributes;
};

class XmlDocument {
 public:
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  XmlNode root() const { return XmlNode(this, 0); }
  size_t element_count() const { return count_; }
  XmlNode element(ElementId id) const { return XmlNode(this, id < count_ ? id : kNoElement); }

  // The last element whose attribute options.indexed_attributes[which] has this value, or none.
  XmlNode find_indexed(size_t which, std::string_view value) const;

  // XmlSyntaxError "{what}: line L, column C" for a byte offset of the text (1-based line and
  // column, the column counted in characters).
  [[noreturn]] void fail_at(size_t offset, std::string_view what) const;

 private:
  friend class XmlNode;
  friend class XmlScanner;
  // 8 bytes: a project's elements take about a sixth as much memory as its text. The offset of
  // the start tag's '<' keeps its low 32 bits here; as offsets grow with the element number, its
  // higher bits are found from the few numbers where they change (start_steps_). The tag name's
  // length is measured again when asked for: it is only the run of name characters.
  struct Element {
    uint32_t start_low;
    uint32_t end;  // one past the last element of the subtree
  };
  static constexpr uint64_t kMaxStart = (uint64_t{1} << 40) - 1;

  XmlDocument(size_t max_size, size_t expected_size);
  const Element& at(ElementId id) const { return elements_[id]; }
  Element& at(ElementId id) { return elements_[id]; }
  ElementId add(uint64_t start);
  uint64_t start_of(ElementId id) const {
    uint64_t high = 0;
    while (high < start_steps_.size() && start_steps_[high] <= id) ++high;
    return high << 32 | elements_[id].start_low;
  }
  // The start tag's name.
  std::string_view tag_of(ElementId id) const {
    const char* name = text_.data() + start_of(id) + 1;
    return std::string_view(name, static_cast<size_t>(name_end(name) - name));
  }
  // The end of the name at `name` (a well-formed one: it ends before the text does).
  const char* name_end(const char* name) const;
  // Whether the element's tag is `tag`, without measuring tags that differ in their first bytes.
  bool tag_is(ElementId id, std::string_view tag) const;

  // Offset just past the start tag's '>' (or of its "/>" when self_closing is set).
  size_t start_tag_end(ElementId id, bool* self_closing) const;

  ByteBuffer text_;
  // The bytes of text_ the scanner has been handed (all of them once the scan is done). While
  // the scan runs another thread appends to text_, so its own size is not to be read here.
  size_t known_size_ = 0;
  // The elements, in address space reserved up front: growing never moves or copies them.
  ByteBuffer element_space_;
  Element* elements_;
  size_t count_ = 0;
  size_t element_room_ = 0;  // elements that fit in the memory committed so far
  // start_steps_[k]: the first element whose start offset is at least (k + 1) << 32.
  std::vector<ElementId> start_steps_;
  std::vector<ValueIndex> indexes_;
  // Decoded index keys whose text differs from the raw attribute value.
  std::deque<std::string> decoded_keys_;

  friend std::unique_ptr<XmlDocument> parse_xml(ByteSource&, const XmlParseOptions&);
};

// Reads the whole document the source yields and checks it is well-formed: one root element,
// matching tags, unique attributes, defined entities, nothing but comments, processing
// instructions and white space around the root. Throws XmlSyntaxError; passes on what the
// source throws.
std::unique_ptr<XmlDocument> parse_xml(ByteSource& source, const XmlParseOptions& options);

}  // namespace reelvane::detail
