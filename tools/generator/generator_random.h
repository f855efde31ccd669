// The generator's deterministic randomness: splitmix64 and the texts drawn from it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace reelvane::gen::detail {

// Each draw advances the one state word, so a seed and the order of calls fix the whole sequence;
// uuid spends two draws, range and chance one each.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  int64_t range(int64_t lo, int64_t hi) {
    // lo must not exceed hi, since a span of zero would divide by zero. range(12, 240) takes the
    // draw modulo 229 and adds 12.
    return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
  }
  bool chance(int one_in) { return next() % static_cast<uint64_t>(one_in) == 0; }

  // A UUID-shaped text (version 4 layout).
  std::string uuid() {
    const uint64_t a = next();
    const uint64_t b = next();
    char text[37];
    // The literal 4 sets the version and 0x8000 the variant bits; 36 characters and the terminator
    // fill text exactly.
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                  static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return text;
  }

 private:
  uint64_t state_;
};

inline uint64_t mix(uint64_t a, uint64_t b) { return Random(a * 0x9E3779B97F4A7C15ull ^ b).next(); }

}  // namespace reelvane::gen::detail
