// The reader's XML tree: well-formedness, the element-tree conventions, navigation, the value
// index, reading in pieces of any size, and agreement with an independent parser (pugixml).
#include "core/read/parser_xml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <pugixml.hpp>

#include "core/base/errors.h"
#include "core/read/parser_internal.h"
#include "core/read/parser_xml_text.h"
#include "generator/project_generator.h"

namespace reelvane::detail {
namespace {

// Reduces a parse to one string, "ok" or the exception's message, so that accepting and rejecting
// inputs can be compared alike. Only XmlSyntaxError is caught; an exception of another type
// escapes and fails the calling test.
std::string syntax_error(std::string_view text) {
  try {
    parse_document_text(text);
    return "ok";
  } catch (const XmlSyntaxError& e) {
    return e.what();
  }
}

TEST(ParserXml, RejectsTextThatIsNotWellFormedWithLineAndColumn) {
  // Positions are one-based. An unclosed token is reported where it starts, an unclosed element
  // where the text ends: "<a>" gives column 4. Columns count characters, not bytes: in the last
  // row two two-byte letters follow "<b>", so "</c>" is at column 6 although 7 bytes precede it,
  // and the two "\r\n" pairs count as two line ends.
  struct Case {
    std::string_view text;
    const char* expected;
  } cases[] = {
      {"", "no root element: line 1, column 1"},
      {"  <!-- only a comment -->\n", "no root element: line 2, column 1"},
      {"<a><b></a>", "mismatched tag: </a> closes <b>: line 1, column 7"},
      {"<a>\n  <b>\n</a>", "mismatched tag: </a> closes <b>: line 3, column 1"},
      {"<a>", "unclosed element <a>: line 1, column 4"},
      {"<a><b>text", "unclosed element <b>: line 1, column 11"},
      {"<a x=\"1", "unclosed token: line 1, column 1"},
      {"<a><![CDATA[x</a>", "unclosed token: line 1, column 4"},
      {"</a>", "end tag </a> without its start tag: line 1, column 1"},
      {"<a/><b/>", "a second element after the root element: line 1, column 5"},
      {"<a/>text", "text after the root element: line 1, column 5"},
      {"x<a/>", "text before the root element: line 1, column 1"},
      {"<a>&foo;</a>", "undefined entity &foo;: line 1, column 4"},
      {"<a x=\"&foo;\"/>", "undefined entity &foo;: line 1, column 7"},
      // Declared in the document type, but nothing declared there is expanded.
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "undefined entity &e;: line 1, column 34"},
      {"<a>&#0;</a>", "reference to invalid character number: line 1, column 4"},
      {"<a>&#xD800;</a>", "reference to invalid character number: line 1, column 4"},
      {"<a>&amp</a>", "not well-formed (invalid token): line 1, column 8"},
      {"<a x='1' x='2'/>", "duplicate attribute: line 1, column 10"},
      {"<a x=1/>", "not well-formed (invalid token): line 1, column 6"},
      {"<a x='<'/>", "not well-formed (invalid token): line 1, column 7"},
      {"<a x='1'y='2'/>", "not well-formed (invalid token): line 1, column 9"},
      {"<1a/>", "not well-formed (invalid token): line 1, column 2"},
      {"<a><!-- a -- b --></a>", "'--' inside a comment: line 1, column 11"},
      {"<a/><?xml version=\"1.0\"?>",
       "XML declaration not at the start of the document: line 1, column 5"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
       "unsupported encoding 'ISO-8859-1': line 1, column 31"},
      {"<a/><!DOCTYPE a>", "not well-formed (invalid token): line 1, column 5"},
      {"<![CDATA[x]]><a/>", "not well-formed (invalid token): line 1, column 1"},
      {"<a>\r\n\r\n<b>\xc3\xa9\xc3\xa9</c></a>",
       "mismatched tag: </c> closes <b>: line 3, column 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
    EXPECT_EQ(syntax_error(c.text), c.expected);
  }
}

// Tags of any attribute count, the duplicate anywhere: a million attributes on one element read
// in linear time (a check against every earlier name would take hours), and the names a tag
// shares with an earlier tag are no duplicates.
TEST(ParserXml, FindsDuplicateAttributesInTagsOfAnySize) {
  struct Case {
    const char* name;
    // A row with a duplicate has count + 1 attributes in its tag, so counts 15, 16 and 17 give
    // tags of 16, 17 and 18.
    size_t count;    // attributes a0 .. a{count-1}
    long duplicate;  // then one more named a{duplicate}; -1: none
  } cases[] = {
      {"few, no duplicate", 15, -1},
      {"few, duplicate of the first", 15, 0},
      {"at the switch to the table, duplicate of the last", 16, 15},
      {"just past it, duplicate of the first", 17, 0},
      {"a million, no duplicate", 1'000'000, -1},
      {"a million, duplicate of the first", 1'000'000, 0},
      {"a million, duplicate of one in the middle", 1'000'000, 654'321},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The small "e" tags before and after the long one reuse its neighbours' names b and a0. In
    // the rows without a duplicate the last tag must still be accepted, which fails if names
    // remembered for one tag carry over to the next.
    std::string text = "<r><e b='0'/><e";
    for (size_t i = 0; i < c.count; ++i) text += " a" + std::to_string(i) + "='1'";
    // Must be taken before the duplicate is appended. The space then goes to column size + 1 and
    // the name to size + 2; for "<a x='1'", 8 bytes long, a second x would be at column 10. The
    // text has no line ends, so its length gives the column directly.
    const size_t column = text.size() + 2;
    if (c.duplicate >= 0) text += " a" + std::to_string(c.duplicate) + "='2'";
    text += "/><e b='0' a0='1'/></r>";
    EXPECT_EQ(syntax_error(text),
              c.duplicate < 0 ? std::string("ok")
                              : "duplicate attribute: line 1, column " + std::to_string(column));
  }
}

TEST(ParserXml, AcceptsWhatSurroundsTheRootElement) {
  // Covers a byte order mark, an encoding name in either case, and a document type whose comment
  // and quoted entity value contain ']' and '>'. Those characters must not end the declaration
  // early, or the rest of it would be read as document content.
  for (std::string_view text : {
           "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>",
           "<?xml version='1.0' encoding='utf-8' standalone='yes'?><a/>",
           "<!DOCTYPE a SYSTEM \"http://example.invalid/a.dtd\" [<!-- ] > -->\n"
           "<!ENTITY e '>]'>]>\n<a/>",
           "<!-- before --><?pi data?>\n<a/>\n<!-- after -->\n<?pi after?>\n\n",
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(syntax_error(text), "ok");
  }
}

TEST(ParserXml, ElementTextIsTheCharacterDataBeforeTheFirstChildElement) {
  // Comments and processing instructions do not split a text, and CDATA joins it undecoded, so
  // "one", "two" and "<three> & " become one string while "tail" after <b/> is left out.
  // Whitespace is kept, but "\r\n" and a lone "\r" each become "\n".
  struct Case {
    std::string_view document;
    std::string expected;
  } cases[] = {
      {"<a>x &amp; y &lt; &gt; &quot;&apos; &#65;&#x42;</a>", "x & y < > \"' AB"},
      {"<a> </a>", " "},
      {"<a>\n\t</a>", "\n\t"},
      {"<a>  padded  </a>", "  padded  "},
      {"<a>one<!--c-->two<?pi x?><![CDATA[<three> & ]]><b/>tail</a>", "onetwo<three> & "},
      {"<a>\r\nx\ry\n</a>", "\nx\ny\n"},
      {"<a><![CDATA[1\r\n2]]></a>", "1\n2"},
      {"<a><b/>after</a>", ""},
      {"<a/>", ""},
      {"<a></a>", ""},
      {"<a>caf\xc3\xa9 &#x1F600;</a>", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(parse_document_text(c.document)->root().text(), c.expected);
  }
}

TEST(ParserXml, AttributeValuesAreDecodedAndNormalised) {
  // Literal line ends and tabs in a value become spaces, with "\r\n" giving one space, not two.
  // Characters written as references keep their value: &#10; stays a line feed and &#9; a tab.
  const auto doc =
      parse_document_text("<a v=\"x&quot;y&#10;z&#9;\" w='l1\nl2\tq\r\nr' e=\"\" Tag=\"upper\"/>");
  const XmlNode a = doc->root();
  EXPECT_EQ(a.attribute("v"), "x\"y\nz\t");
  EXPECT_EQ(a.attribute("w"), "l1 l2 q r");
  // An attribute that is present but empty gives an empty string, while an absent one gives
  // nullopt. attribute_or_empty drops that distinction.
  EXPECT_EQ(a.attribute("e"), "");
  EXPECT_EQ(a.attribute("missing"), std::nullopt);
  EXPECT_EQ(a.attribute("tag"), std::nullopt);  // names match exactly
  EXPECT_EQ(a.attribute_or_empty("missing"), "");
}

// Names and values are scanned many bytes at a time; each byte must end a run exactly where the
// XML rules say, in whichever position of a block it falls.
TEST(ParserXml, EveryByteEndsANameOrAValueWhereTheRulesSay) {
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // The offsets put the tested byte at the start of the value, inside it, and on both sides of a
    // 16-byte boundary. In the name it falls one place later, because at least one 'n' precedes
    // it; it is therefore never judged as the first character of a name.
    for (size_t at : {0, 5, 15, 16, 17, 31}) {
      SCOPED_TRACE("byte " + std::to_string(b) + " at " + std::to_string(at));
      const std::string name = std::string(at + 1, 'n') + c + std::string(20, 'm');
      // The expected result comes from is_name_char itself, so this checks that the fast scan
      // agrees with that function for the byte.
      const bool name_char = is_name_char(c);
      if (name_char) {
        EXPECT_EQ(parse_document_text("<r><" + name + " x='1'/></r>")->element(1).tag(), name);
      } else {
        // Whatever ends the name early leaves something malformed behind. After a space the m's
        // are an attribute without a value; after '>' they are text, and "</r>" then fails to
        // match the shortened tag.
        EXPECT_THROW(parse_document_text("<r><" + name + " x='1'/></r>"), XmlSyntaxError);
      }

      const std::string value = std::string(at, 'v') + c + std::string(20, 'w');
      const std::string text = "<r ObjectID='" + value + "'/>";
      // The quote ends the value and leaves the w's stuck to it, '<' is forbidden in a value, and
      // '&' starts a reference that has no ';'.
      if (c == '\'' || c == '<' || c == '&') {
        EXPECT_THROW(parse_document_text(text), XmlSyntaxError);
        continue;
      }
      // Parsing has to succeed here even for control bytes and bytes that are not valid UTF-8,
      // since those are judged when the value is read.
      const auto doc = parse_document_text(text);
      if ((b < 0x20 && !is_xml_space(c)) || b >= 0x7F) continue;  // fails only when decoded
      const std::string decoded =
          is_xml_space(c) ? std::string(at, 'v') + ' ' + std::string(20, 'w') : value;
      EXPECT_EQ(doc->root().attribute("ObjectID"), decoded);
      // The index must find the element under the same decoded value that attribute() returns, so
      // a tab in the source is looked up as a space.
      EXPECT_EQ(ObjectIndex(*doc).by_id(decoded).tag(), "r");
    }
  }
}

// A text's end is looked for a block at a time; a reference before the '<' in the same block is
// still checked, one after it belongs to a later text.
TEST(ParserXml, ReferencesAreCheckedWhereverTheTextEndsInItsBlock) {
  for (size_t at = 0; at < 20; ++at) {
    SCOPED_TRACE("text of " + std::to_string(at) + " bytes before the reference");
    const std::string lead(at, 't');
    const std::string tail = "<b/>" + std::string(20, 'u') + "</a>";
    // The reference follows "<a>" and the lead, so it starts at column at + 4. With 5 bytes of
    // lead that is column 9.
    EXPECT_EQ(syntax_error("<a>" + lead + "&bogus;" + tail),
              "undefined entity &bogus;: line 1, column " + std::to_string(at + 4));
    const auto doc = parse_document_text("<a>" + lead + "&amp;" + tail);
    EXPECT_EQ(doc->root().text(), lead + "&");
    // Here the reference stands after <b/>, so it must be accepted by the parser and yet add
    // nothing to the text of <a>.
    const auto later =
        parse_document_text("<a>" + lead + "<b/>&lt;" + std::string(20, 'u') + "</a>");
    EXPECT_EQ(later->root().text(), lead);
    EXPECT_EQ(later->element_count(), 2u);
  }
}

TEST(ParserXml, InvalidUtf8FailsWhenTheTextIsRead) {
  // Parsing succeeds although the text of <b> and the attribute of <c> both hold broken UTF-8. The
  // error names the start of the text, column 4 after "<b>", not the bad byte at column 6.
  const auto doc = parse_document_text("<a>\n<b>ok\xff</b><c x='\xc3'/></a>");
  const XmlNode b = doc->root().child("b");
  try {
    b.text();
    FAIL() << "no failure";
  } catch (const XmlSyntaxError& e) {
    EXPECT_STREQ(e.what(), "not well-formed (invalid UTF-8): line 2, column 4");
  }
  // Read after the failure above, from the same document: a failed read leaves the other elements
  // readable, and this one fails for its own lone lead byte.
  EXPECT_THROW(doc->root().child("c").attribute("x"), XmlSyntaxError);
}

// Characters XML forbids and a "]]>" outside CDATA are syntax errors too, found when the text
// or attribute holding them is read.
TEST(ParserXml, ForbiddenCharactersFailWhenTheTextIsRead) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view document;
    const char* text_outcome;
    const char* attribute_outcome;
  } cases[] = {
      {"<a x='1\x01'>\n x\x00y</a>"sv, "not well-formed (invalid character): line 1, column 11",
       "not well-formed (invalid character): line 1, column 7"},
      {"<a x='\x1f'><![CDATA[\x0b]]></a>", "not well-formed (invalid character): line 1, column 10",
       "not well-formed (invalid character): line 1, column 7"},
      {"<a x='\xef\xbf\xbf'>\xef\xbf\xbe</a>",
       "not well-formed (invalid character): line 1, column 10",
       "not well-formed (invalid character): line 1, column 7"},
      {"<a x='a]]>b'>\n  a]]>b</a>", "not well-formed (invalid token): line 2, column 4", "ok"},
      // Allowed: tab, line ends, DEL, "]]" not followed by ">", an escaped ">".
      {"<a x='\t\x7f]]'>\t\r\n\x7f]] ]]&gt;<![CDATA[]]]]></a>", "ok", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.document << '"');
    // Parsed outside the outcome helper, so an exception thrown this early fails the test instead
    // of passing for a read error.
    const auto doc = parse_document_text(c.document);
    auto outcome = [](auto read) -> std::string {
      try {
        read();
        return "ok";
      } catch (const XmlSyntaxError& e) {
        return e.what();
      }
    };
    EXPECT_EQ(outcome([&] { doc->root().text(); }), c.text_outcome);
    EXPECT_EQ(outcome([&] { doc->root().attribute("x"); }), c.attribute_outcome);
  }
}

// Long texts are checked a block at a time: a character is judged alike wherever it falls,
// across the edge of a block too.
TEST(ParserXml, ForbiddenCharactersAreFoundAtEveryPositionOfALongText) {
  // The allowed rows include near misses: U+FFFD differs from the forbidden U+FFFE in its last
  // byte alone, so a check that looks at the lead byte only would get one of them wrong.
  struct Case {
    const char* name;
    std::string_view inserted;
    bool allowed;
  } cases[] = {
      {"NUL", std::string_view("\0", 1), false},
      {"U+0001", "\x01", false},
      {"U+001F", "\x1f", false},
      {"U+FFFE", "\xef\xbf\xbe", false},
      {"U+FFFF", "\xef\xbf\xbf", false},
      {"tab", "\t", true},
      {"line end", "\r\n", true},
      {"U+FFFD", "\xef\xbf\xbd", true},
      {"U+00EF", "\xc3\xaf", true},
      {"DEL", "\x7f", true},
  };
  for (const Case& c : cases) {
    // With 48 filler bytes and offsets up to 39, at least 9 fillers follow the inserted character,
    // so it is also tested well away from the end of the text.
    for (size_t at = 0; at < 40; ++at) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
      std::string text(48, 'x');
      text.insert(at, c.inserted);
      EXPECT_EQ(has_only_xml_chars(text), c.allowed);
    }
  }
}

TEST(ParserXml, NavigatesChildrenSiblingsAndDescendants) {
  const auto doc =
      parse_document_text("<r><x id='1'><y><z id='deep'/></y></x><Y/><y id='2'/><x id='3'/></r>");
  const XmlNode r = doc->root();
  // The tree is r, x, y, z, Y, y, x in document order. The first y lies inside x, so child("y")
  // has to pass over it and return the one with id 2.
  EXPECT_EQ(r.child("x").attribute("id"), "1");
  EXPECT_EQ(r.child("y").attribute("id"), "2");  // direct children only; "Y" is another tag
  EXPECT_FALSE(r.child("z"));
  EXPECT_EQ(r.first_descendant("z").attribute("id"), "deep");
  EXPECT_FALSE(r.first_descendant("r"));        // never the element itself
  EXPECT_FALSE(r.child("missing").child("x"));  // chains through none stay none

  std::vector<std::string> tags;
  for (XmlNode c = r.first_child(); c; c = c.next_sibling()) tags.emplace_back(c.tag());
  EXPECT_EQ(tags, (std::vector<std::string>{"x", "Y", "y", "x"}));
  // A node found without its parent still knows its siblings.
  EXPECT_EQ(r.first_descendant("Y").next_sibling().attribute("id"), "2");
  EXPECT_FALSE(r.first_descendant("z").next_sibling());
  EXPECT_FALSE(r.next_sibling());
  EXPECT_EQ(doc->element_count(), 7u);
}

// The tree keeps 24 bits of a tag name's length; a longer name is measured again when read.
TEST(ParserXml, TagNamesLongerThanTheTreeKeepsReadWhole) {
  // One more than 24 bits can hold: the limit is 16,777,215 and this is 16,777,216, whose low 24
  // bits are all zero. A length cut to those bits would make the name empty.
  const std::string name(size_t{1} << 24, 'n');
  // The long name is ended once by a space before an attribute and once by a tab before "/>", so
  // finding attributes and text must also start from the true end of the name.
  const auto doc =
      parse_document_text("<r><" + name + " id='1'>text</" + name + "><" + name + "\t/><s/></r>");
  const XmlNode open = doc->root().first_child();
  const XmlNode empty = open.next_sibling();
  EXPECT_EQ(open.tag(), name);
  EXPECT_EQ(open.attribute("id"), "1");
  EXPECT_EQ(open.text(), "text");
  EXPECT_EQ(empty.tag(), name);
  EXPECT_EQ(empty.attribute("id"), std::nullopt);
  EXPECT_EQ(empty.text(), "");
  EXPECT_EQ(empty.next_sibling().tag(), "s");
}

TEST(ParserXml, ObjectIndexKeepsTheLastElementPerValue) {
  // Keys are compared as decoded strings, not as numbers: "12" and "012" are different entries,
  // and 'a&amp;b' is found under "a&b". Where a value repeats the later element wins, and empty
  // values are not entered.
  const auto doc = parse_document_text(
      "<r ObjectID='9'>"
      "<a ObjectID='12' n='first'/><b ObjectID='12' n='second'/>"
      "<c ObjectID='012' n='padded'/><d ObjectID='a&amp;b' n='decoded'/>"
      "<e ObjectID='' ObjectUID='12' n='uid'/><f ObjectUID='' n='empty'/>"
      "<g ObjectID='99999999' n='large'/></r>");
  const ObjectIndex index(*doc);
  EXPECT_EQ(index.by_id("12").attribute("n"), "second");
  EXPECT_EQ(index.by_id("012").attribute("n"), "padded");
  EXPECT_EQ(index.by_id("a&b").attribute("n"), "decoded");
  EXPECT_EQ(index.by_id("99999999").attribute("n"), "large");
  EXPECT_EQ(index.by_id("9").tag(), "r");
  EXPECT_EQ(index.by_uid("12").attribute("n"), "uid");  // a map of its own
  EXPECT_FALSE(index.by_id(""));
  EXPECT_FALSE(index.by_uid(""));
  EXPECT_FALSE(index.by_id("13"));
  EXPECT_FALSE(index.by_id("a&amp;b"));
}

// Hands the text out one byte at a time, so that every token is cut at every place.
class DripSource : public ByteSource {
 public:
  explicit DripSource(std::string_view text) : text_(text) {}
  // The buffer's size doubles as the position in the text, so this relies on the buffer keeping
  // everything delivered so far. At the end the size is returned unchanged, which tells the reader
  // that nothing more will come.
  size_t more(ByteBuffer& buffer) override {
    if (buffer.size() == text_.size()) return buffer.size();
    size_t room = 0;
    *buffer.room(1, &room) = text_[buffer.size()];
    // The byte counts as part of the buffer only after this call, so it must follow the write into
    // the space that room() returned.
    buffer.fill(1);
    return buffer.size();
  }
  size_t max_document_size() const override { return text_.size(); }

 private:
  // A view, not a copy: the text must outlive the source.
  std::string_view text_;
};

// Writes a line per element in id order, with its tag, ObjectID, text and the id of its next
// sibling, so two trees can be compared as strings. In the test below, the element a gives "a[2| c
// B]->2".
std::string describe_tree(const XmlDocument& doc) {
  std::string out;
  for (ElementId i = 0; i < doc.element_count(); ++i) {
    const XmlNode e = doc.element(i);
    out += std::string(e.tag()) + "[" + e.attribute_or_empty("ObjectID") + "|" + e.text() + "]";
    if (const XmlNode n = e.next_sibling()) out += "->" + std::to_string(n.id());
    out += "\n";
  }
  return out;
}

TEST(ParserXml, ReadsTheSameTreeWhateverSizeThePiecesArrive) {
  const std::string text =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e 'v'>]>\n"
      "<r ObjectID=\"1\">text &amp; more&lt;&#x41;&gt;&amp;x<!-- c - d --><a ObjectID='2' "
      "x=\"&#x41;\">"
      "<![CDATA[ c ]]>&#66;</a >\r\n<b/><c\n ObjectID = \"3\"\t/><?p i?></r>\n<!-- end -->";
  const auto whole = parse_document_text(text);
  DripSource drip(text);
  // The same text as for the whole parse, but with ObjectID named for indexing, so that the lookup
  // by value below also covers an index built from single bytes.
  const auto dripped = parse_xml(drip, XmlParseOptions{{"ObjectID"}});
  EXPECT_EQ(describe_tree(*dripped), describe_tree(*whole));
  EXPECT_EQ(dripped->find_indexed(0, "3").tag(), "c");

  for (std::string_view broken : {"<r><a></b></r>", "<r>&nope;</r>", "<r/><r/>", "<r>"}) {
    SCOPED_TRACE(broken);
    DripSource bad(broken);
    try {
      parse_xml(bad, {});
      // Does not return from the test as FAIL() would, so the remaining broken texts are still
      // tried.
      ADD_FAILURE() << "no failure";
    } catch (const XmlSyntaxError& e) {
      // The message includes line and column, so the position must also be independent of how the
      // text was cut into pieces.
      EXPECT_EQ(e.what(), syntax_error(broken));
    }
  }
}

// pugixml's text of an element by the same convention: its character data before the first
// child element.
std::string pugi_text(pugi::xml_node node) {
  std::string out;
  // A comment inside a text leaves pugixml with separate character nodes on either side of it, so
  // they are joined here until the first element ends the text.
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) break;
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

void compare_with_pugixml(const std::string& text) {
  pugi::xml_document pdoc;
  // Chosen to match the reader's conventions. Whitespace-only text is kept, which pugixml drops by
  // default, and line ends and whitespace in attributes are normalised. Comments and processing
  // instructions are not requested, so they stay out of pugixml's tree.
  const unsigned flags = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                         pugi::parse_wconv_attribute | pugi::parse_ws_pcdata;
  ASSERT_TRUE(pdoc.load_buffer(text.data(), text.size(), flags));
  const auto doc = parse_document_text(text);
  ElementId i = 0;
  // No step expression: the body moves n itself, in the order in which the reader numbers its
  // elements, so that i and n name the same element on each pass.
  for (pugi::xml_node n = pdoc.document_element(); n;) {
    const XmlNode e = doc->element(i++);
    ASSERT_TRUE(e) << "fewer elements than pugixml";
    ASSERT_EQ(e.tag(), n.name());
    EXPECT_EQ(e.text(), pugi_text(n)) << n.name();
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
      // Compares an optional with a string, so an attribute the reader lacks fails even when
      // pugixml's value for it is empty.
      EXPECT_EQ(e.attribute(a.name()), std::string(a.value())) << n.name() << "@" << a.name();
    }
    // Depth first, parent before children.
    if (pugi::xml_node c =
            n.find_child([](pugi::xml_node x) { return x.type() == pugi::node_element; })) {
      n = c;
      continue;
    }
    // No child element is left to enter, so this climbs until an ancestor has a next sibling
    // element. From k in the mixed document below it goes up to m and on to e. Reaching the
    // document node makes n null, which ends both loops.
    while (n) {
      pugi::xml_node s = n.next_sibling();
      while (s && s.type() != pugi::node_element) s = s.next_sibling();
      if (s) {
        n = s;
        break;
      }
      n = n.parent();
      if (n.type() == pugi::node_document) n = pugi::xml_node();
    }
  }
  // Elements the reader has beyond pugixml's are caught here; missing ones already stopped the
  // walk above.
  EXPECT_EQ(i, doc->element_count());
}

TEST(ParserXml, AgreesWithPugixmlOnAGeneratedProjectAndOnMixedContent) {
  gen::GeneratorOptions options;
  options.sequences = 2;
  options.clips_per_track = 4;
  options.filler = 2;
  compare_with_pugixml(gen::render_project_xml(gen::generate_project(options), options));
  // Expected by both parsers: the attribute is "x", line feed, "y z"; the text of n continues
  // across the skipped comment; and the text of m is "raw <b> and & text", without the "later"
  // that follows k.
  compare_with_pugixml(
      "<r a='x&#10;y\r\nz'>\n  <n>&lt;&#x263A;&gt;<!-- skip --> joined </n>\n"
      "  <m><![CDATA[raw <b>]]> and &amp; text<k/>later</m>\r\n  <e/>\n</r>");
}

}  // namespace
}  // namespace reelvane::detail
