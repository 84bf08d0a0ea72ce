#pragma once
// Which column holds each pivot while several threads reduce the columns of
// one dimension at once: a map from simplex index to the published state of
// the column holding it. Keys are inserted, never removed; the state at a
// key is replaced by compare-and-swap, so a column may take a pivot over
// from a later one. Open addressing with linear probing (the buckets of
// IndexMap) over a table sized once: it never grows, so readers need no
// lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ph/index_map.h"

namespace qm::ph {

template <class State>
class PivotClaims {
public:
  // Room for `keys` keys at most.
  explicit PivotClaims(std::size_t keys)
      : buckets_(IndexBuckets::capacity_for(keys)),
        slots_(std::make_unique<Slot[]>(buckets_.size())) {}

  // The state holding `key`, or null.
  const State* find(std::int64_t key) const noexcept {
    for (std::size_t b = buckets_.of(key);; b = buckets_.next(b)) {
      const std::int64_t k = slots_[b].key.load(std::memory_order_acquire);
      if (k == key) return slots_[b].state.load(std::memory_order_acquire);
      if (k == kEmpty) return nullptr;
    }
  }

  // The slot of `key`, inserted empty when absent.
  std::atomic<const State*>& slot(std::int64_t key) noexcept {
    for (std::size_t b = buckets_.of(key);; b = buckets_.next(b)) {
      std::int64_t k = slots_[b].key.load(std::memory_order_acquire);
      if (k == kEmpty &&
          slots_[b].key.compare_exchange_strong(k, key, std::memory_order_acq_rel))
        return slots_[b].state;
      if (k == key) return slots_[b].state;
    }
  }

  // Calls f(key, state) for every key that has a state.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t b = 0; b < buckets_.size(); ++b) {
      const std::int64_t k = slots_[b].key.load(std::memory_order_acquire);
      if (k == kEmpty) continue;
      if (const State* s = slots_[b].state.load(std::memory_order_acquire)) f(k, *s);
    }
  }

private:
  static constexpr std::int64_t kEmpty = -1;

  struct Slot {
    std::atomic<std::int64_t> key{kEmpty};
    std::atomic<const State*> state{nullptr};
  };

  IndexBuckets buckets_;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace qm::ph
