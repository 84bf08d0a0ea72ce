#include "tensor/storage_pin.h"

#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "module/after_fork.h"

namespace qm::detail {

std::atomic<std::size_t> g_guard_count{0};

namespace {

struct PinTable {
  std::mutex mutex;
  std::unordered_map<const void*, std::size_t> pins;  // storage -> number of pins
  std::unordered_set<const void*> job_outputs;
  // Storage a call writes while it may let other threads run: it replaces
  // elements that a reading call, letting go inside one of them, would be
  // reading.
  std::unordered_map<const void*, std::size_t> written;
};

PinTable* g_pin_table = nullptr;

PinTable& pin_table() {
  // Never destroyed: pins may end after statics.
  static PinTable* table = [] {
    g_pin_table = new PinTable;
    // A forked child starts with none: the calls of other threads went with
    // them, and the forking thread's own call, if any, runs Python code and
    // has nothing of its own that reads what it pinned in the child.
    at_fork(nullptr, nullptr, [] {
      start_afresh(*g_pin_table);
      g_guard_count.store(0);
    });
    return g_pin_table;
  }();
  return *table;
}

// Drops one of storage's counts; false when it had none.
bool drop_one(std::unordered_map<const void*, std::size_t>& counts, const void* storage) noexcept {
  auto it = counts.find(storage);
  if (it == counts.end()) return false;
  if (--it->second == 0) counts.erase(it);
  return true;
}

// Throws when storage may not be pinned now. The table's lock is held.
void check_pinnable(const PinTable& t, const void* storage) {
  // Both are empty but while a job or a writing call runs: no lookup then.
  if (!t.job_outputs.empty() && t.job_outputs.count(storage) != 0)
    throw std::runtime_error("tensor is being written by a running job; wait for the job first");
  if (!t.written.empty() && t.written.count(storage) != 0)
    throw std::runtime_error("tensor is in use by a running computation");
}

void unpin_locked(PinTable& t, const void* storage) noexcept {
  if (drop_one(t.pins, storage)) g_guard_count.fetch_sub(1, std::memory_order_release);
}

}  // namespace

void pin_storages(const std::shared_ptr<const void>* holds, std::size_t n) {
  PinTable& t = pin_table();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (std::size_t k = 0; k < n; ++k)
    if (holds[k]) check_pinnable(t, holds[k].get());  // no elements: nothing to protect
  std::size_t k = 0;
  try {
    for (; k < n; ++k) {
      if (!holds[k]) continue;
      ++t.pins[holds[k].get()];
      g_guard_count.fetch_add(1, std::memory_order_release);
    }
  } catch (const std::bad_alloc&) {  // no memory for an entry, the one failure: none stays pinned
    while (k-- > 0)
      if (holds[k]) unpin_locked(t, holds[k].get());
    throw;
  }
}

void unpin_storages(const std::shared_ptr<const void>* holds, std::size_t n) noexcept {
  PinTable& t = pin_table();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (std::size_t k = 0; k < n; ++k)
    if (holds[k]) unpin_locked(t, holds[k].get());
}

void check_storage_writable(const void* storage) {
  if (storage == nullptr) return;  // no elements: nothing to protect
  PinTable& t = pin_table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // A running job moves its finished elements in over whatever was written.
  if (!t.job_outputs.empty() && t.job_outputs.count(storage) != 0)
    throw std::runtime_error("tensor is being written by a running job; wait for the job first");
  if (t.pins.count(storage) != 0) throw std::runtime_error("tensor is in use by a running computation");
}

void mark_written(const void* storage) {
  if (storage == nullptr) return;  // no elements: nothing to protect
  PinTable& t = pin_table();
  std::lock_guard<std::mutex> lock(t.mutex);
  ++t.written[storage];
}

void unmark_written(const void* storage) noexcept {
  if (storage == nullptr) return;  // no elements: nothing to protect
  PinTable& t = pin_table();
  std::lock_guard<std::mutex> lock(t.mutex);
  drop_one(t.written, storage);
}

void mark_job_output(const void* storage) {
  if (storage == nullptr) return;  // no elements: nothing to protect
  PinTable& t = pin_table();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.job_outputs.insert(storage).second) g_guard_count.fetch_add(1, std::memory_order_release);
}

void unmark_job_output(const void* storage) noexcept {
  if (storage == nullptr) return;  // no elements: nothing to protect
  PinTable& t = pin_table();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.job_outputs.erase(storage) != 0) g_guard_count.fetch_sub(1, std::memory_order_release);
}

}  // namespace qm::detail
