#pragma once
// A map from non-negative 64-bit indices (simplex or edge numbers) to
// values, each key inserted once. Open addressing with linear probing;
// indices are spread by a multiplicative hash.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm::ph {

// The buckets of a power-of-two table of non-negative 64-bit indices:
// where an index starts probing, spread by a multiplicative hash, and the
// next bucket.
class IndexBuckets {
public:
  explicit IndexBuckets(std::size_t capacity = 16) : mask_(capacity - 1) {
    while ((std::size_t(1) << (64 - shift_)) < capacity) --shift_;
  }

  // The smallest power of two, at least 16, holding `keys` keys at most half full.
  static std::size_t capacity_for(std::size_t keys) noexcept {
    std::size_t cap = 16;
    while (cap < 2 * keys) cap *= 2;
    return cap;
  }

  std::size_t size() const noexcept { return mask_ + 1; }
  std::size_t of(std::int64_t key) const noexcept {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >>
                                    shift_);
  }
  std::size_t next(std::size_t b) const noexcept { return (b + 1) & mask_; }

private:
  std::size_t mask_;
  int shift_ = 64;
};

template <class Value>
class IndexMap {
public:
  explicit IndexMap(std::size_t expected = 0) {
    reset(IndexBuckets::capacity_for(std::min<std::size_t>(expected, std::size_t(1) << 22)));
  }

  const Value* find(std::int64_t key) const noexcept {
    for (std::size_t b = buckets_.of(key);; b = buckets_.next(b)) {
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

  void reset(std::size_t cap) {
    slots_.assign(cap, Slot{kEmpty, Value{}});
    buckets_ = IndexBuckets(cap);
  }

  void place(std::int64_t key, Value value) noexcept {
    std::size_t b = buckets_.of(key);
    while (slots_[b].key != kEmpty) b = buckets_.next(b);
    slots_[b] = Slot{key, value};
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    reset(old.size() * 2);
    for (const Slot& s : old)
      if (s.key != kEmpty) place(s.key, s.value);
  }

  std::vector<Slot> slots_;
  IndexBuckets buckets_;
  std::size_t size_ = 0;
};

}  // namespace qm::ph
