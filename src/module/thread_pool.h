#pragma once
// A pool of plain threads, for a process that may not call oneTBB: a child
// forked after oneTBB's workers had started, or from a thread other than
// the main one (module/executor.cpp decides and gives the CPU pool its
// workers). Threads start as work arrives, up to n; they are daemons
// (module/daemon_threads.h). Runs are taken in the order they came. A loop's caller takes pieces of
// it from a cursor, as do the helpers it posts ahead of the queued runs,
// and then waits only for the pieces in progress: a waiting thread runs
// nothing of another loop or run.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qm::detail {

class ThreadPool {
public:
  // on_start(index) runs first on each thread the pool starts.
  ThreadPool(std::size_t n, std::function<void(std::size_t)> on_start);
  ~ThreadPool();  // the threads end once the queue is empty
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void enqueue(std::function<void()> run);

  // Calls body(lo, hi) on disjoint pieces covering [begin, end), on the
  // calling thread and on idle threads of the pool; rethrows the first
  // failure once every piece has ended (no piece starts after it).
  // `from_worker`: the caller is one of the pool's own threads.
  void parallel_for(std::size_t begin, std::size_t end,
                    const std::function<void(std::size_t, std::size_t)>& body, bool from_worker);

private:
  struct Loop;
  static constexpr std::chrono::microseconds kLookAgainFor{50};
  // Queues `copies` of task: at the front (a loop's helpers) or the back.
  void post(const std::function<void()>& task, std::size_t copies, bool first);
  void work(std::size_t index);

  const std::size_t n_;
  const std::function<void(std::size_t)> on_start_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::atomic<std::size_t> queued_{0};  // queue_.size(), for a look without the lock
  std::vector<std::thread> threads_;
  std::size_t running_ = 0;  // threads running a task
  bool stopping_ = false;
};

}  // namespace qm::detail
