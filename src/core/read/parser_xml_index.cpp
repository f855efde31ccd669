// The value index of the XML tree (see ValueIndex in parser_xml.h).
#include <algorithm>
#include <cstring>

#include "core/read/parser_xml.h"

namespace reelvane::detail {

namespace {

uint32_t hash_text(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size();
  // Mixing in the length keeps apart keys that differ only in trailing NUL bytes, which the
  // zero-padded tail below would make equal.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    h = (h ^ v) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  }
  uint64_t v = 0;
  std::memcpy(&v, p, n);
  h = (h ^ v) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

uint32_t ValueIndex::direct_position(std::string_view key) {
  // "007" must not share a position with "7", so leading zeros go to the table, while "0" itself
  // is allowed. Seven digits cannot overflow the 32-bit value.
  if (key.empty() || key.size() > 7 || (key[0] == '0' && key.size() > 1)) return kDirectLimit;
  uint32_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return kDirectLimit;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  // 4194303 is the last direct position; 4194304 goes to the table.
  return value < kDirectLimit ? value : kDirectLimit;
}

void ValueIndex::assign(std::string_view key, ElementId id) {
  if (const uint32_t at = direct_position(key); at != kDirectLimit) {
    if (at >= direct_.size())
      direct_.resize(std::max<size_t>(at + 1, direct_.size() * 2), kNoElement);
    // Overwriting is intended: elements arrive in document order, so the last one wins.
    direct_[at] = id;
    return;
  }
  // Growing above 70% keeps an empty slot, without which the probe loops would not end. 1024 slots
  // take 716 keys; the next one doubles them.
  if ((used_ + 1) * 10 > slots_.size() * 7) grow();
  const uint32_t hash = hash_text(key);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.key == nullptr) {
      // Only the pointer is stored, so the key's bytes must outlive the index.
      slot = Slot{key.data(), static_cast<uint32_t>(key.size()), hash, id};
      ++used_;
      return;
    }
    if (slot.hash == hash && std::string_view(slot.key, slot.size) == key) {
      slot.id = id;
      return;
    }
  }
}

void ValueIndex::shrink_to_fit() {
  size_t used = direct_.size();
  while (used > 0 && direct_[used - 1] == kNoElement) --used;
  direct_.resize(used);
  direct_.shrink_to_fit();
}

ElementId ValueIndex::find(std::string_view key) const {
  if (const uint32_t at = direct_position(key); at != kDirectLimit) {
    return at < direct_.size() ? direct_[at] : kNoElement;
  }
  // Without slots the mask would wrap around and the probe would read outside the vector.
  if (slots_.empty()) return kNoElement;
  const uint32_t hash = hash_text(key);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.key == nullptr) return kNoElement;
    if (slot.hash == hash && std::string_view(slot.key, slot.size) == key) return slot.id;
  }
}

void ValueIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  // The size stays a power of two, as masking the hash requires.
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.key == nullptr) continue;
    // Stored hashes are reused, and since the old keys are all distinct, a free slot is enough and
    // no key is compared.
    size_t i = slot.hash & mask;
    while (slots_[i].key != nullptr) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace reelvane::detail
