#pragma once
// Pins on element storage. A computation that reads compound elements (Pcfs)
// while the GIL is released pins their storage for its duration; a write
// from Python to pinned storage raises std::runtime_error "tensor is in use by
// a running computation" instead of freeing what the workers read. Reads stay
// allowed. Tensors of numbers are never pinned.
//
// The output storage of a running job is marked instead: the job hands
// finished elements over while holding the GIL, which does not keep out a
// computation running without it, so pinning marked storage raises
// std::runtime_error "tensor is being written by a running job; wait for the
// job first".

#include <atomic>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "tensor/tensor.h"

namespace qm {

namespace detail {
extern std::atomic<std::size_t> g_pin_count;
void pin_storage(const void* storage);
void unpin_storage(const void* storage) noexcept;
void check_storage_not_pinned(const void* storage);
void mark_job_output(const void* storage);
void unmark_job_output(const void* storage) noexcept;
}  // namespace detail

// Throws when the tensor's storage is pinned (compound elements only).
template <class E>
void check_writable(const Tensor<E>& t) {
  if constexpr (!std::is_arithmetic_v<E>) {
    if (detail::g_pin_count.load(std::memory_order_acquire) != 0)
      detail::check_storage_not_pinned(t.data.get());
  }
}

// Pins the storage of each tensor for the scope's lifetime.
class StoragePins {
public:
  template <class... E>
  explicit StoragePins(const Tensor<E>&... tensors) {
    storages_.reserve(sizeof...(E));
    (pin(tensors.data.get()), ...);
  }
  ~StoragePins() {
    for (const void* s : storages_) detail::unpin_storage(s);
  }
  StoragePins(const StoragePins&) = delete;
  StoragePins& operator=(const StoragePins&) = delete;

private:
  void pin(const void* storage) {
    detail::pin_storage(storage);
    storages_.push_back(storage);
  }
  std::vector<const void*> storages_;
};

// The pin of a job's input: taken when its run starts, dropped when the run
// ends or, at the latest, when the job is destroyed.
class RunPin {
public:
  RunPin() = default;
  ~RunPin() { release(); }
  RunPin(const RunPin&) = delete;
  RunPin& operator=(const RunPin&) = delete;

  template <class E>
  void pin(const Tensor<E>& t) {
    release();
    detail::pin_storage(t.data.get());
    storage_.store(t.data.get());
  }
  void release() noexcept {
    if (const void* s = storage_.exchange(nullptr)) detail::unpin_storage(s);
  }

private:
  std::atomic<const void*> storage_{nullptr};
};

}  // namespace qm
