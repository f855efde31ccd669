/*
 * Feeds bytes to an OpenSSL digest context and spells the result in hexadecimal. sha256_file
 * passes a file on piece by piece and sha256_hex a text in one go, each through a Sha256 made for
 * that call.
 */
#include "core/base/hashing.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/base/errors.h"
#include "core/base/files.h"

namespace reelvane {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Call update() as often as needed, then hex() once: it finalises the context, which takes no more
// data after that.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
      throw Error("cannot initialise SHA-256");
    }
  }
  void update(const void* data, size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &len);
    static const char* kHex = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
      // The high four bits come first: byte 0xA7 becomes "a7".
      out += kHex[digest[i] >> 4];
      out += kHex[digest[i] & 0xF];
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
};

}  // namespace

std::string sha256_file(const std::filesystem::path& path) {
  std::string problem;
  const FileDescriptor fd = FileDescriptor::open_regular(path, &problem);
  if (!fd.valid()) throw FileUnreadable(problem);
  Sha256 sha;
  // Pieces of 65536 bytes, so memory use does not grow with the file.
  char chunk[1 << 16];
  while (true) {
    const long n = fd.read_some(chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) throw FileUnreadable("cannot read " + path.string() + ": " + std::strerror(errno));
    sha.update(chunk, static_cast<size_t>(n));
  }
  return sha.hex();
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return sha.hex();
}

}  // namespace reelvane
