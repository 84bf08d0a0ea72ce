#pragma once
// A map from non-negative 64-bit indices (simplex or edge numbers) to
// values, each key inserted once. Open addressing with linear probing;
// indices are spread by a multiplicative hash.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm::ph {

template <class Value>
class IndexMap {
public:
  explicit IndexMap(std::size_t expected = 0) {
    std::size_t cap = 16;
    const std::size_t want = std::min<std::size_t>(expected, std::size_t(1) << 22) * 2;
    while (cap < want) cap *= 2;
    reset(cap);
  }

  const Value* find(std::int64_t key) const noexcept {
    for (std::size_t b = bucket(key);; b = (b + 1) & mask_) {
      const Slot& s = slots_[b];
      if (s.key == key) return &s.value;
      if (s.key == kEmpty) return nullptr;
    }
  }

  // Keys are inserted once.
  void insert(std::int64_t key, Value value) {
    if ((size_ + 1) * 10 > slots_.size() * 7) grow();
    place(key, value);
    ++size_;
  }

private:
  static constexpr std::int64_t kEmpty = -1;

  struct Slot {
    std::int64_t key;
    Value value;
  };

  std::size_t bucket(std::int64_t key) const noexcept {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >>
                                    shift_);
  }

  void reset(std::size_t cap) {
    slots_.assign(cap, Slot{kEmpty, Value{}});
    mask_ = cap - 1;
    int bits = 0;
    while ((std::size_t(1) << bits) < cap) ++bits;
    shift_ = 64 - bits;
  }

  void place(std::int64_t key, Value value) noexcept {
    std::size_t b = bucket(key);
    while (slots_[b].key != kEmpty) b = (b + 1) & mask_;
    slots_[b] = Slot{key, value};
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    reset(old.size() * 2);
    for (const Slot& s : old)
      if (s.key != kEmpty) place(s.key, s.value);
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
  int shift_ = 64;
};

}  // namespace qm::ph
