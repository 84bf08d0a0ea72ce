#pragma once
// Pins on element storage. A computation that reads compound elements (Pcfs)
// while the GIL is released pins their storage for its duration; a write
// from Python to pinned storage raises std::runtime_error "tensor is in use by
// a running computation" instead of freeing what the workers read. Reads stay
// allowed. Tensors of numbers are never pinned.
//
// A call that writes a tensor's elements while it may let other threads run
// marks its storage written (WriteMark): pins taken meanwhile, by any other
// call or job, raise "tensor is in use by a running computation", since the
// writer replaces elements that their reads may be inside of. Reads that
// take no pin (one element, with the GIL held) stay allowed and see whole
// elements.
//
// The output storage of a running job is marked instead: the job hands
// finished elements over while holding the GIL, which does not keep out a
// computation running without it, so pinning marked storage raises
// std::runtime_error "tensor is being written by a running job; wait for the
// job first"; so does a write from Python (or replacing the tensor by another
// job's output), which the job's hand-over would overwrite or lose. Reads of
// single elements stay allowed.
//
// Every pin holds a reference on its storage, so pinned storage is never
// freed and no later storage at the same address can find itself pinned; and
// the pins of a call's several tensors are taken all together or not at all,
// so a refused one leaves none behind.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "tensor/tensor.h"

namespace qm {

namespace detail {
// Pins plus job output marks: while there are none, a write check takes no
// lock.
extern std::atomic<std::size_t> g_guard_count;
// Pins the storages that holds[0, n) hold (empty ones skipped) under one
// lock: all of them, or, when one is refused, none.
void pin_storages(const std::shared_ptr<const void>* holds, std::size_t n);
void unpin_storages(const std::shared_ptr<const void>* holds, std::size_t n) noexcept;
void check_storage_writable(const void* storage);
void mark_written(const void* storage);
void unmark_written(const void* storage) noexcept;
void mark_job_output(const void* storage);
void unmark_job_output(const void* storage) noexcept;
}  // namespace detail

// Throws when the tensor's storage is pinned or a running job's output
// (compound elements only): the one check of every call that writes or
// replaces a tensor, before anything changes.
template <class E>
void check_writable(const Tensor<E>& t) {
  if constexpr (!std::is_arithmetic_v<E>) {
    if (detail::g_guard_count.load(std::memory_order_acquire) != 0)
      detail::check_storage_writable(t.data.get());
  }
}

// One pin on a tensor's storage, from construction (which throws when the
// storage is a running job's output) until destruction or release().
class StoragePin {
public:
  StoragePin() = default;
  template <class E>
  explicit StoragePin(const Tensor<E>& t) : storage_(t.data, t.data.get()) {
    if (storage_) detail::pin_storages(&storage_, 1);  // no elements: nothing to protect
  }
  ~StoragePin() { release(); }
  StoragePin(StoragePin&& other) noexcept : storage_(std::move(other.storage_)) {}
  StoragePin& operator=(StoragePin&& other) noexcept {
    if (this != &other) {
      release();
      storage_ = std::move(other.storage_);
    }
    return *this;
  }
  StoragePin(const StoragePin&) = delete;
  StoragePin& operator=(const StoragePin&) = delete;

  void release() noexcept {
    if (storage_) detail::unpin_storages(&storage_, 1);
    storage_.reset();
  }

private:
  std::shared_ptr<const void> storage_;
};

// The mark of a tensor written by a call, from construction until
// destruction; take it after the call's own pins.
class WriteMark {
public:
  WriteMark() = default;
  template <class E>
  explicit WriteMark(const Tensor<E>& t) {
    if constexpr (!std::is_arithmetic_v<E>) {
      detail::mark_written(t.data.get());
      storage_ = std::shared_ptr<const void>(t.data, t.data.get());  // cannot throw
    }
  }
  ~WriteMark() {
    if (storage_) detail::unmark_written(storage_.get());
  }
  WriteMark(WriteMark&& other) noexcept : storage_(std::move(other.storage_)) {}
  WriteMark& operator=(WriteMark&& other) noexcept {
    if (this != &other) {
      if (storage_) detail::unmark_written(storage_.get());
      storage_ = std::move(other.storage_);
    }
    return *this;
  }
  WriteMark(const WriteMark&) = delete;
  WriteMark& operator=(const WriteMark&) = delete;

private:
  std::shared_ptr<const void> storage_;
};

// Pins on the storage of up to N tensors, taken together by take() and
// released together when the group goes: a call on a few small tensors
// takes the table's lock once each way, not once per tensor.
template <std::size_t N>
class StoragePinGroup {
public:
  StoragePinGroup() = default;
  StoragePinGroup(const StoragePinGroup&) = delete;
  StoragePinGroup& operator=(const StoragePinGroup&) = delete;
  ~StoragePinGroup() {
    if (taken_) detail::unpin_storages(holds_.data(), added_);
  }

  // Another tensor to pin at take(); at most N, before take().
  template <class E>
  void add(const Tensor<E>& t) {
    holds_[added_++] = std::shared_ptr<const void>(t.data, t.data.get());  // cannot throw
  }

  // Pins every tensor added, or throws with none pinned.
  void take() {
    if (added_ == 0) return;  // tensors of numbers only: nothing to lock for
    detail::pin_storages(holds_.data(), added_);
    taken_ = true;
  }

private:
  std::array<std::shared_ptr<const void>, N> holds_;  // pinned storage is never freed
  std::size_t added_ = 0;
  bool taken_ = false;
};

// Pins the storage of each tensor for the scope's lifetime.
template <std::size_t N>
class StoragePins {
public:
  template <class... E>
  explicit StoragePins(const Tensor<E>&... tensors) {
    (pins_.add(tensors), ...);
    pins_.take();
  }

private:
  StoragePinGroup<N> pins_;
};
template <class... E>
StoragePins(const Tensor<E>&...) -> StoragePins<sizeof...(E)>;

// The pin of a job's input: taken when its run starts, dropped when the run
// ends (on a worker) or, at the latest, when the job is destroyed.
class RunPin {
public:
  template <class E>
  void pin(const Tensor<E>& t) {
    StoragePin taken(t);
    StoragePin previous;
    std::lock_guard<std::mutex> lock(mutex_);
    previous = std::exchange(pin_, std::move(taken));
  }
  void release() noexcept {
    StoragePin previous;
    std::lock_guard<std::mutex> lock(mutex_);
    previous = std::move(pin_);
  }

private:
  std::mutex mutex_;
  StoragePin pin_;
};

}  // namespace qm
