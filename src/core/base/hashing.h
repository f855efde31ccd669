// SHA-256 as 64 lower-case hexadecimal digits (OpenSSL EVP). Thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace reelvane {

// Hash of a regular file's bytes as stored, read piece by piece (a FIFO or a device is refused,
// never waited on). Throws FileUnreadable.
std::string sha256_file(const std::filesystem::path& path);

std::string sha256_hex(std::string_view bytes);

}  // namespace reelvane
