/*
 * Computes SHA-256 by feeding bytes into one OpenSSL context owned by a Sha256 object, from a file
 * piece by piece or from memory at once. Both entry points create the object, call update() and
 * finish with hex(), so the same bytes give the same text either way.
 */
#include "core/base/hashing.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/base/errors.h"

namespace reelvane {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
      throw Error("cannot initialise SHA-256");
    }
  }
  void update(const void* data, size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
  // Finalises the context, so it is called once per object and no update() may follow it.
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &len);
    static const char* kHex = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
      // The high half of the byte comes first: 0x3A gives "3a".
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
  std::unique_ptr<std::FILE, FileClose> f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    throw FileUnreadable("cannot open " + path.string() + ": " + std::strerror(errno));
  }
  Sha256 sha;
  char chunk[8192];
  while (true) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
    if (n > 0) sha.update(chunk, n);
    // A short read means either end of file or an error. Only ferror() tells them apart, and an
    // error must not yield the hash of a partial file.
    if (n < sizeof chunk) {
      if (std::ferror(f.get())) {
        throw FileUnreadable("cannot read " + path.string() + ": " + std::strerror(errno));
      }
      break;
    }
  }
  return sha.hex();
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return sha.hex();
}

}  // namespace reelvane
