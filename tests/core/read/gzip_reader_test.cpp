// Reading the document: gzip members, the plain-text fallback and the failures that allow none.
// Each case is a file built byte by byte and read by parse_project.
#include "core/read/gzip_reader.h"

#include <gtest/gtest.h>

#include "core/base/hashing.h"
#include "core/read/parser_test_support.h"
#include "generator/project_generator.h"

namespace reelvane {
namespace {

using testing::gzip_member;
using testing::MemberOptions;
using testing::TempDir;

constexpr std::string_view kXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">\n"
    "\t<Project ObjectID=\"1\"><Node><Name>Gzip Test</Name></Node></Project>\n"
    "</PremiereData>\n";

// A binary gzip header read as XML fails at its first byte.
constexpr const char* kFallbackFailure =
    "XmlSyntaxError: text before the root element: line 1, column 1";
constexpr const char* kTruncated =
    "GzipError: compressed file ended before the end of the gzip stream";

// Reads the file a second time for the name when the first read succeeds; otherwise the failure
// text is returned, so one string covers both results.
std::string project_name_or_outcome(const std::filesystem::path& file) {
  const std::string outcome = testing::read_outcome(file);
  return outcome == "ok" ? parse_project(file).project_name : outcome;
}

TEST(GzipReader, ReadsMembersAndFallsBackOrFailsExactlyAsTheStreamSays) {
  const std::string whole = gzip_member(kXml);
  // The first 40 bytes are the XML declaration with its newline, so the second half starts at the
  // root element. A reader that stopped after the first member would find no root.
  const std::string half1 = gzip_member(kXml.substr(0, 40));
  const std::string half2 = gzip_member(kXml.substr(40));
  // Without optional fields a gzip header is ten bytes long, so the deflate data starts right
  // behind it.
  std::string bad_deflate = whole.substr(0, 10);
  bad_deflate += "\x07\x00\x00\x00\x00\x00\x00\x00\x00\x00";  // final block of reserved type 3
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"plain XML", std::string(kXml), "Gzip Test"},
      {"plain XML with a byte order mark", "\xEF\xBB\xBF" + std::string(kXml), "Gzip Test"},
      {"one member", whole, "Gzip Test"},
      {"two members read as one stream", half1 + half2, "Gzip Test"},
      {"zero padding after the last member", whole + std::string(5, '\0'), "Gzip Test"},
      {"zero padding between members", half1 + std::string(3, '\0') + half2, "Gzip Test"},
      {"optional header fields skipped, header CRC not checked",
       gzip_member(kXml, MemberOptions{.flags = 2 | 4 | 8 | 16}), "Gzip Test"},
      {"reserved flag bits ignored", gzip_member(kXml, MemberOptions{.flags = 0xE0}), "Gzip Test"},
      {"an empty member before the text", gzip_member("") + whole, "Gzip Test"},
      // Not gzip after all: read again from the first byte as plain text.
      {"method byte not deflate", gzip_member(kXml, MemberOptions{.method = 7}), kFallbackFailure},
      {"wrong CRC-32", gzip_member(kXml, MemberOptions{.crc_xor = 1}), kFallbackFailure},
      {"wrong length", gzip_member(kXml, MemberOptions{.size_delta = 1}), kFallbackFailure},
      {"garbage after a member", whole + "xyz", kFallbackFailure},
      {"zeros then garbage after a member", whole + std::string("\0\0!", 3), kFallbackFailure},
      {"a lone magic byte after a member", whole + "\x1f", kFallbackFailure},
      {"one byte only", "\x1f", kFallbackFailure},
      // Damaged gzip: no fallback.
      {"ends inside the first header", whole.substr(0, 6), kTruncated},
      {"ends inside the deflate data", whole.substr(0, whole.size() / 2), kTruncated},
      {"ends inside the trailer", whole.substr(0, whole.size() - 3), kTruncated},
      {"a second member's magic and nothing more", whole + "\x1f\x8b", kTruncated},
      {"deflate data that cannot be decompressed", bad_deflate,
       detail::has_fast_inflate() ? "GzipError: invalid deflate data: invalid block"
                                  : "GzipError: invalid deflate data: invalid block type"},
      // Empty streams have no root element.
      {"empty file", "", "XmlSyntaxError: no root element: line 1, column 1"},
      {"gzip of an empty text", gzip_member(""),
       "XmlSyntaxError: no root element: line 1, column 1"},
      // An XML fault in decompressed text ends the read; positions are those of that text.
      {"broken XML inside gzip", gzip_member("<A>\n  <B></A>"),
       "XmlSyntaxError: mismatched tag: </A> closes <B>: line 2, column 6"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is overwritten for each case.
    const auto file = dir.path() / "case.prproj";
    testing::write_text(file, c.bytes);
    EXPECT_EQ(project_name_or_outcome(file), c.expected);
  }
}

TEST(GzipReader, FileNameFieldCutShortIsATruncation) {
  TempDir dir;
  std::string bytes = gzip_member(kXml, MemberOptions{.flags = 8});
  // Ten header bytes and "name" are left, so the zero byte that ends the field is never reached.
  bytes.resize(14);  // inside "name.xml"
  testing::write_text(dir.path() / "cut.prproj", bytes);
  EXPECT_EQ(testing::read_outcome(dir.path() / "cut.prproj"), kTruncated);
}

TEST(GzipReader, GzipAndPlainCopiesReadAlikeAndEachHashesItsStoredBytes) {
  TempDir dir;
  const auto plain = dir.path() / "plain.prproj";
  const auto packed = dir.path() / "packed.prproj";
  testing::write_text(plain, std::string(kXml));
  testing::write_text(packed, gzip_member(kXml));

  ProjectSnapshot a = parse_project(plain);
  ProjectSnapshot b = parse_project(packed);
  // The hash is taken over the bytes on disk: for the packed copy that is the compressed data, not
  // the XML inside it.
  EXPECT_EQ(a.file_hash, sha256_hex(kXml));
  EXPECT_EQ(b.file_hash, sha256_hex(testing::read_bytes(packed)));
  EXPECT_EQ(a.file_path, plain.string());
  // Path, hash, id and timestamp belong to the single read or file, so they are made equal before
  // the comparison covers all the rest. A new field of that sort would have to be copied here too.
  b.file_path = a.file_path;
  b.file_hash = a.file_hash;
  b.snapshot_id = a.snapshot_id;
  b.timestamp = a.timestamp;
  EXPECT_EQ(a, b);

  const ProjectSnapshot again = parse_project(packed);
  EXPECT_EQ(again.file_hash, parse_project(packed).file_hash);
  // The id is new for each read, even of an unchanged file, while the hash stays the same.
  EXPECT_NE(again.snapshot_id, parse_project(packed).snapshot_id);
}

TEST(GzipReader, AnEarlyXmlFaultEndsTheReadWhileTheStreamIsStillFlowing) {
  // Megabytes follow the fault, and a bad CRC after them: the fault in the text comes first.
  const std::string text = "<A>\n<B></A>" + std::string(8 << 20, ' ');
  TempDir dir;
  testing::write_text(dir.path() / "gzip.prproj", gzip_member(text, MemberOptions{.crc_xor = 1}));
  testing::write_text(dir.path() / "plain.prproj", text);
  for (const char* name : {"gzip.prproj", "plain.prproj"}) {
    EXPECT_EQ(testing::read_outcome(dir.path() / name),
              "XmlSyntaxError: mismatched tag: </A> closes <B>: line 2, column 4");
  }
}

// The size a source expects, by which the document's buffer takes its large pages: the last
// member's stated size for gzip (a hint: a file too short for a trailer states none), the file's
// size for plain text.
TEST(GzipReader, SourcesExpectTheSizeTheirFileStates) {
  TempDir dir;
  const std::string text(3 << 20, 'x');
  testing::write_text(dir.path() / "one.prproj", gzip_member(text));
  testing::write_text(dir.path() / "two.prproj", gzip_member(text) + gzip_member("<A/>"));
  testing::write_text(dir.path() / "short.prproj", gzip_member("").substr(0, 12));
  testing::write_text(dir.path() / "plain.prproj", text);
  EXPECT_EQ(detail::GzipFileSource(dir.path() / "one.prproj").expected_document_size(),
            text.size());
  EXPECT_EQ(detail::GzipFileSource(dir.path() / "two.prproj").expected_document_size(), 4u);
  EXPECT_EQ(detail::GzipFileSource(dir.path() / "short.prproj").expected_document_size(), 0u);
  EXPECT_EQ(detail::PlainFileSource(dir.path() / "plain.prproj").expected_document_size(),
            text.size());
}

// Everything the source hands out, or the failure that ended it.
std::string inflate_all(const std::filesystem::path& file, detail::InflateEngine engine) {
  try {
    detail::GzipFileSource source(file, engine);
    // The buffer gets its size limit from the source and holds the whole document, not just the
    // latest piece.
    detail::ByteBuffer buffer(source.max_document_size());
    // more() returns a running total, so the loop ends at the first call that adds nothing.
    for (size_t had = 0, now; (now = source.more(buffer)) != had;) had = now;
    return std::string(buffer.data(), buffer.size());
  } catch (const std::exception& e) {
    // Failures become strings as well, so the two engines can be compared on bad input in the same
    // way as on good.
    return std::string("failed: ") + e.what();
  }
}

// The fast inflate gives zlib's bytes: across members, pieces of every size, and faults found
// in the stream framing (the deflate data's own faults are worded by each library).
TEST(GzipReader, FastInflateGivesWhatZlibGives) {
  if (!detail::has_fast_inflate()) GTEST_SKIP() << "built without a fast inflate";
  gen::GeneratorOptions options;
  options.clips_per_track = 300;
  // Rendered as plain text, because the test packs it itself in several ways.
  options.gzip = false;
  const std::string xml = gen::render_project_xml(gen::generate_project(options), options);
  ASSERT_GT(xml.size(), size_t{3} << 20);  // several pieces
  const std::string whole = gzip_member(xml);
  // The first member is small, the second is empty and the third holds the rest, so the engine has
  // to start afresh within the file.
  const std::string members =
      gzip_member(xml.substr(0, 1000)) + gzip_member("") + gzip_member(xml.substr(1000));
  // Three readable streams, then a wrong CRC, a cut inside the trailer and a lone magic byte. The
  // last one has to stay last, as the check after the loop reads its file again.
  const std::string kCases[] = {
      whole,
      members,
      members + std::string(7, '\0'),
      gzip_member(xml, MemberOptions{.crc_xor = 4}),
      whole.substr(0, whole.size() - 5),
      whole + "\x1f",
  };
  TempDir dir;
  for (const std::string& bytes : kCases) {
    testing::write_text(dir.path() / "case.gz", bytes);
    const std::string fast = inflate_all(dir.path() / "case.gz", detail::InflateEngine::kFastest);
    const std::string zlib = inflate_all(dir.path() / "case.gz", detail::InflateEngine::kZlib);
    EXPECT_EQ(fast.size(), zlib.size());
    // Compared as a truth value so that a failure prints 200 bytes of each, not megabytes.
    EXPECT_TRUE(fast == zlib) << fast.substr(0, 200) << "\n" << zlib.substr(0, 200);
  }
  // Two engines failing alike would pass the loop, so this pins down what the failure is.
  EXPECT_EQ(inflate_all(dir.path() / "case.gz", detail::InflateEngine::kFastest),
            "failed: Not a gzipped file");
}

TEST(GzipReader, MissingFileAndDirectoryAreUnreadable) {
  TempDir dir;
  const auto missing = dir.path() / "missing.prproj";
  EXPECT_EQ(testing::read_outcome(missing),
            "FileUnreadable: cannot open " + missing.string() + ": No such file or directory");
  // A directory can be opened for reading and fails only at the first read, hence "cannot read"
  // here and "cannot open" above.
  EXPECT_EQ(testing::read_outcome(dir.path()),
            "FileUnreadable: cannot read " + dir.path().string() + ": Is a directory");
}

}  // namespace
}  // namespace reelvane
