#include "module/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include <cxxabi.h>

#include "module/daemon_threads.h"

namespace qm::detail {

// The range is split into one share per thread taking part, so that each
// works on a stretch of its own (neighbouring items share pages, which
// fresh output faults in one by one). A thread takes short pieces from the
// front of its share; once that is empty it moves the back half of the
// fullest share into its own, so that unequal items still balance.
struct ThreadPool::Loop {
  struct alignas(64) Share {
    std::mutex mutex;
    std::size_t lo = 0, hi = 0;
  };

  Loop(std::size_t begin, std::size_t end, std::size_t threads,
       const std::function<void(std::size_t, std::size_t)>& body)
      : count(std::min(threads, end - begin)), shares(new Share[count]), body(&body) {
    const std::size_t n = end - begin;
    for (std::size_t k = 0; k < count; ++k) {
      shares[k].lo = begin + n * k / count;
      shares[k].hi = begin + n * (k + 1) / count;
    }
  }

  const std::size_t count;
  const std::unique_ptr<Share[]> shares;
  std::atomic<std::size_t> joined{0};  // the k-th thread to take part owns share k
  std::atomic<unsigned> busy{0};       // threads taking part now
  std::atomic<bool> failed{false};
  // Used only while the caller waits: a thread that comes once every share
  // is empty finds nothing to call it on.
  const std::function<void(std::size_t, std::size_t)>* body;
  std::mutex error_mutex;
  std::exception_ptr error;

  void work() {
    busy.fetch_add(1);
    const std::size_t own = joined.fetch_add(1);
    std::size_t lo, hi;
    while (take(own, lo, hi)) {
      try {
        (*body)(lo, hi);
      } catch (abi::__forced_unwind&) {
        throw;
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (!error) error = std::current_exception();
        failed.store(true);  // no more pieces
      }
    }
    if (busy.fetch_sub(1) == 1) busy.notify_all();
  }

  // The next piece for the owner of share `own` (none when own >= count);
  // false once every share is empty or a piece failed.
  bool take(std::size_t own, std::size_t& lo, std::size_t& hi) {
    for (;;) {
      if (failed.load()) return false;
      if (own < count) {
        Share& mine = shares[own];
        std::lock_guard<std::mutex> lock(mine.mutex);
        if (mine.lo < mine.hi) {
          lo = mine.lo;
          hi = lo + std::max<std::size_t>(1, (mine.hi - lo) / 8);
          mine.lo = hi;
          return true;
        }
      }
      // The fullest share gives up its back half.
      std::size_t fullest = count, most = 0;
      for (std::size_t k = 0; k < count; ++k) {
        std::lock_guard<std::mutex> lock(shares[k].mutex);
        if (shares[k].hi - shares[k].lo > most) {
          most = shares[k].hi - shares[k].lo;
          fullest = k;
        }
      }
      if (fullest == count) return false;
      std::size_t from, to;
      {
        Share& victim = shares[fullest];
        std::lock_guard<std::mutex> lock(victim.mutex);
        if (victim.lo >= victim.hi) continue;  // emptied meanwhile: look again
        to = victim.hi;
        from = to - (to - victim.lo + 1) / 2;
        victim.hi = from;
      }
      if (own >= count || to - from == 1) {
        lo = from;
        hi = to;
        return true;
      }
      std::lock_guard<std::mutex> lock(shares[own].mutex);
      shares[own].lo = from;
      shares[own].hi = to;
    }
  }
};

ThreadPool::ThreadPool(std::size_t n, std::function<void(std::size_t)> on_start)
    : n_(n), on_start_(std::move(on_start)) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::enqueue(std::function<void()> run) { post(std::move(run), 1, false); }

void ThreadPool::parallel_for(std::size_t begin, std::size_t end,
                              const std::function<void(std::size_t, std::size_t)>& body,
                              bool from_worker) {
  if (begin >= end) return;
  const std::size_t helpers = std::min(n_ - (from_worker ? 1 : 0), end - begin - 1);
  auto loop = std::make_shared<Loop>(begin, end, helpers + 1, body);
  try {
    if (helpers > 0) post([loop] { loop->work(); }, helpers, true);
  } catch (const std::exception&) {
    // No thread or no memory for a helper: the caller does the rest.
  }
  loop->work();
  for (unsigned busy = loop->busy.load(); busy != 0; busy = loop->busy.load()) loop->busy.wait(busy);
  if (loop->error) std::rethrow_exception(loop->error);
}

// Threads are started while more tasks wait than threads are free.
void ThreadPool::post(const std::function<void()>& task, std::size_t copies, bool first) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t k = 0; k < copies; ++k) {
      if (first)
        queue_.push_front(task);
      else
        queue_.push_back(task);
    }
    queued_.store(queue_.size(), std::memory_order_relaxed);
    try {
      while (queue_.size() > threads_.size() - running_ && threads_.size() < n_)
        threads_.emplace_back([this, index = threads_.size()] { work(index); });
    } catch (const std::system_error&) {
      if (threads_.empty()) {  // nothing would ever run them
        for (std::size_t k = 0; k < copies; ++k) first ? queue_.pop_front() : queue_.pop_back();
        queued_.store(queue_.size(), std::memory_order_relaxed);
        throw;
      }
    }
  }
  if (copies == 1)
    cv_.notify_one();
  else
    cv_.notify_all();
}

void ThreadPool::work(std::size_t index) {
  const DaemonThread daemon;
  on_start_(index);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (queue_.empty() && !stopping_) {
      // Out of work, a thread looks again for a moment before it sleeps:
      // the loops of a run follow one another closely, and waking a
      // sleeping thread takes longer.
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + kLookAgainFor;
      while (queued_.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      lock.lock();
      while (queue_.empty() && !stopping_) cv_.wait(lock);
    }
    if (queue_.empty()) return;  // stopping and drained
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_relaxed);
    ++running_;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    --running_;
  }
}

}  // namespace qm::detail
