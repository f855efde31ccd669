// Test support for the project reader: gzip members built by hand (so that every header flag,
// trailer and padding can be set), files in a temporary directory, fixtures, and the outcome of
// a read as one comparable text.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/read/parser.h"
#include "core/store/storage_test_support.h"

namespace reelvane::testing {

inline std::string raw_deflate(std::string_view data) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct MemberOptions {
  unsigned char method = 8;
  unsigned char flags = 0;  // FHCRC 2, FEXTRA 4, FNAME 8, FCOMMENT 16
  uint32_t crc_xor = 0;     // spoils the stored CRC-32
  uint32_t size_delta = 0;  // spoils the stored length
};

// One complete gzip member holding data.
inline std::string gzip_member(std::string_view data, const MemberOptions& o = {}) {
  std::string out = "\x1f\x8b";
  out += static_cast<char>(o.method);
  out += static_cast<char>(o.flags);
  out += std::string("\0\0\0\0\0\3", 6);                // mtime, extra flags, OS
  if (o.flags & 4) out += std::string("\4\0ab\0d", 6);  // XLEN 4, then 4 bytes (one zero)
  if (o.flags & 8) out += std::string("name.xml\0", 9);
  if (o.flags & 16) out += std::string("a comment\0", 10);
  if (o.flags & 2) out += "\x12\x34";  // header CRC, deliberately wrong: it is not checked
  out += raw_deflate(data);
  put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                         static_cast<uInt>(data.size()))) ^
                 o.crc_xor);
  put32(out, static_cast<uint32_t>(data.size()) + o.size_delta);
  return out;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(REELVANE_FIXTURES_DIR) / "parser" / name;
}

// "ok" for a read that succeeds, else "Kind: message".
inline std::string read_outcome(const std::filesystem::path& file) {
  try {
    parse_project(file);
    return "ok";
  } catch (const Error& e) {
    return std::string(e.kind()) + ": " + e.what();
  }
}

}  // namespace reelvane::testing
