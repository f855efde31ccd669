// An enum's texts as a table of (value, text) rows: the one place its stored or shown names
// live, read both ways. Header only; thread-safe (pure).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace reelvane {

template <typename E, size_t N>
using TextTable = std::array<std::pair<E, std::string_view>, N>;

// The text of `value`, or `fallback` for a value the table lacks.
template <typename E, size_t N>
constexpr std::string_view text_of(const TextTable<E, N>& table, E value,
                                   std::string_view fallback) {
  for (const auto& [v, text] : table) {
    if (v == value) return text;
  }
  return fallback;
}

// The value whose text is `text`; nullopt for a text no row has.
template <typename E, size_t N>
constexpr std::optional<E> value_of(const TextTable<E, N>& table, std::string_view text) {
  for (const auto& [v, t] : table) {
    if (t == text) return v;
  }
  return std::nullopt;
}

}  // namespace reelvane
