// SHA-256 as 64 lower-case hexadecimal digits (OpenSSL EVP). Thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace reelvane {

// Hash of a file's bytes as stored, read in 8192-byte chunks. Throws FileUnreadable.
std::string sha256_file(const std::filesystem::path& path);

std::string sha256_hex(std::string_view bytes);

}  // namespace reelvane
