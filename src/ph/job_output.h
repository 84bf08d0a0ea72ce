#pragma once
// The output tensor of a job whose elements are compound (barcodes, Pcfs),
// handed over to Python whole. Workers write into a private tensor; finished
// items are moved into the caller's tensor in batches while no Python code
// runs (qm::run_locked), at most every kBatchMs and once more as the run's
// last action. Python code reading the output meanwhile sees each element
// either as the default one or as the finished one, never half-written; a
// computation that would read it without the GIL is refused until the run
// has ended (tensor/storage_pin.h).
//
// Item k of the job's input owns the per_item output elements from flat
// position k * per_item on (the output shape is the input shape followed by
// the per-item axis, or the input shape itself when per_item is 1).

#include <chrono>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "module/interpreter_gate.h"
#include "tensor/storage_pin.h"
#include "tensor/tensor.h"

namespace qm::ph {

template <class E>
class JobOutput {
public:
  // Both tensors hold default elements; `visible` is the caller's.
  JobOutput(const std::vector<std::size_t>& shape, std::size_t per_item)
      : visible_(shape, E()), staged_(shape, E()), per_item_(per_item) {
    // A run over no items never ends through an item: nothing to mark then.
    if (visible_.element_count() != 0) detail::mark_job_output(visible_.data.get());
  }
  ~JobOutput() { detail::unmark_job_output(visible_.data.get()); }
  JobOutput(const JobOutput&) = delete;
  JobOutput& operator=(const JobOutput&) = delete;

  const Tensor<E>& visible() const { return visible_; }
  // Where the workers write.
  const Tensor<E>& staged() const { return staged_; }

  // Runs one item's body (true when it wrote its elements) and records its
  // end, also when the body throws.
  template <class Body>
  void run_item(std::size_t item, Body&& body) {
    bool written = false;
    try {
      written = body();
    } catch (...) {
      item_ended(item, false);
      throw;
    }
    item_ended(item, written);
  }

  // Called once per item, when it has ended (written or skipped).
  void item_ended(std::size_t item, bool written) {
    std::vector<std::size_t> batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (written) ready_.push_back(item);
      const auto now = std::chrono::steady_clock::now();
      if (now - last_handover_ < std::chrono::milliseconds(kBatchMs)) return;
      last_handover_ = now;
      batch.swap(ready_);
    }
    if (!batch.empty()) hand_over(batch);
  }

  // The run's last action: hands over what is left; from then on the
  // output may be pinned.
  void run_ended() {
    std::vector<std::size_t> batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch.swap(ready_);
    }
    if (!batch.empty()) hand_over(batch);
    detail::unmark_job_output(visible_.data.get());
  }

private:
  static constexpr int kBatchMs = 50;

  void hand_over(const std::vector<std::size_t>& batch) noexcept {
    auto move_items = [&] {
      for (std::size_t item : batch)
        for (std::size_t j = 0; j < per_item_; ++j) {
          const auto pos = static_cast<std::ptrdiff_t>(item * per_item_ + j);
          visible_.data[pos] = std::move(staged_.data[pos]);
        }
    };
    // Refused only while the interpreter exits: nobody reads the output then.
    run_locked(move_items);
  }

  Tensor<E> visible_;
  Tensor<E> staged_;
  std::size_t per_item_;
  std::mutex mutex_;
  std::vector<std::size_t> ready_;
  std::chrono::steady_clock::time_point last_handover_ = std::chrono::steady_clock::now();
};

}  // namespace qm::ph
