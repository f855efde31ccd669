// A recursive-descent reader for strict JSON whose strings are printable ASCII with escapes.
// It accepts only what nlohmann accepts and builds the same value; at anything it does not
// handle (a byte outside printable ASCII in a string, a number beyond 64 bits, deep nesting, an
// error) it gives up and the text is read again by nlohmann, which then gives the value or the
// error message callers already know.
#include "core/base/json_read.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/text.h"

namespace reelvane {
namespace {

using Value = nlohmann::ordered_json;

// Thrown where the fast reader hands the text over to nlohmann.
struct NotFast {};

constexpr int kMaxDepth = 200;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A string byte that stands for itself: printable ASCII other than the quote and backslash.
bool plain(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
}

class FastReader {
 public:
  explicit FastReader(std::string_view text) : text_(text) {}

  Value document() {
    Value value = read_value(0);
    skip_space();
    if (at_ != text_.size()) throw NotFast{};
    return value;
  }

 private:
  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }

  // The next character after white space, not consumed.
  char peek() {
    skip_space();
    if (at_ >= text_.size()) throw NotFast{};
    return text_[at_];
  }

  void expect(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) throw NotFast{};
    at_ += word.size();
  }

  Value read_value(int depth) {
    if (depth > kMaxDepth) throw NotFast{};
    switch (peek()) {
      case '{':
        return read_object(depth);
      case '[':
        return read_array(depth);
      case '"':
        return Value(read_string());
      case 't':
        expect("true");
        return true;
      case 'f':
        expect("false");
        return false;
      case 'n':
        expect("null");
        return nullptr;
      default:
        return read_number();
    }
  }

  // The members are gathered first and the object built at its final size: its keys are
  // const, so an object that grows copies every member, values and all.
  Value read_object(int depth) {
    ++at_;
    Value out = Value::object();
    if (peek() == '}') {
      ++at_;
      return out;
    }
    std::vector<std::pair<std::string, Value>> gathered;
    while (true) {
      if (peek() != '"') throw NotFast{};
      std::string key = read_string();
      if (peek() != ':') throw NotFast{};
      ++at_;
      Value value = read_value(depth + 1);
      auto same = std::find_if(gathered.begin(), gathered.end(),
                               [&](const auto& member) { return member.first == key; });
      if (same == gathered.end()) {
        gathered.emplace_back(std::move(key), std::move(value));
      } else {
        same->second = std::move(value);
      }
      const char next = peek();
      ++at_;
      if (next == '}') break;
      if (next != ',') throw NotFast{};
    }
    auto& members = out.get_ref<Value::object_t&>();
    members.reserve(gathered.size());
    for (auto& [key, value] : gathered) members.emplace_back(std::move(key), std::move(value));
    return out;
  }

  Value read_array(int depth) {
    ++at_;
    Value out = Value::array();
    auto& items = out.get_ref<Value::array_t&>();
    if (peek() == ']') {
      ++at_;
      return out;
    }
    while (true) {
      items.push_back(read_value(depth + 1));
      const char next = peek();
      ++at_;
      if (next == ']') return out;
      if (next != ',') throw NotFast{};
    }
  }

  uint32_t hex4() {
    if (text_.size() - at_ < 4) throw NotFast{};
    uint32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        unit |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        unit |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        throw NotFast{};
      }
    }
    return unit;
  }

  std::string read_string() {
    ++at_;
    std::string out;
    while (true) {
      const size_t start = at_;
      while (at_ < text_.size() && plain(text_[at_])) ++at_;
      out.append(text_, start, at_ - start);
      if (at_ >= text_.size()) throw NotFast{};
      const char c = text_[at_++];
      if (c == '"') return out;
      // A control character or a byte beyond ASCII: nlohmann checks those.
      if (c != '\\' || at_ >= text_.size()) throw NotFast{};
      switch (text_[at_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) throw NotFast{};
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            expect("\\u");
            const uint32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) throw NotFast{};
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          throw NotFast{};
      }
    }
  }

  // JSON's number grammar; integers as nlohmann keeps them, decimals correctly rounded.
  Value read_number() {
    const size_t start = at_;
    const bool negative = text_[at_] == '-';
    if (negative) ++at_;
    if (at_ >= text_.size() || !is_digit(text_[at_])) throw NotFast{};
    if (text_[at_] == '0') {
      ++at_;
    } else {
      while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    }
    bool decimal = false;
    if (at_ < text_.size() && text_[at_] == '.') {
      decimal = true;
      ++at_;
      if (at_ >= text_.size() || !is_digit(text_[at_])) throw NotFast{};
      while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      decimal = true;
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (at_ >= text_.size() || !is_digit(text_[at_])) throw NotFast{};
      while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    auto parsed = [&](auto number) -> Value {
      const auto [end, error] = std::from_chars(first, last, number);
      if (error != std::errc() || end != last) throw NotFast{};
      return number;
    };
    if (decimal) return parsed(0.0);
    if (negative) return parsed(int64_t{0});
    return parsed(uint64_t{0});
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

nlohmann::ordered_json parse_json_text(std::string_view text) {
  try {
    return FastReader(text).document();
  } catch (const NotFast&) {
  }
  return nlohmann::ordered_json::parse(text);
}

}  // namespace reelvane
