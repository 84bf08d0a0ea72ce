#pragma once
// The process-wide worker pools. This is the only place that knows about
// oneTBB and threads; everything else submits work and waits on futures.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "module/exit_budget.h"
#include "module/thread_local_scope.h"

namespace qm {

namespace detail {
struct CpuPoolImpl;
struct CallRuns;
}

// Raised inside a run whose submitting thread gave up waiting for it (an
// interrupt): the run's loops hand out no more work and the run ends with it.
struct RunCancelled : std::runtime_error {
  RunCancelled() : std::runtime_error("the computation was interrupted") {}
};

// Stops the loops of every run this thread submitted so far within its
// current submit scope (the synchronous call it is in); a run not begun yet
// is skipped whenever a worker reaches it, so that its body, which may
// refer to the caller's data, never runs. Later submissions are not
// affected. Returns at once.
void cancel_runs_submitted_here();

// Cancels as cancel_runs_submitted_here does, then blocks until those of
// the runs that had begun have ended (their loops end at their next chunk
// or poll): once it returns, nothing of the runs refers to the caller's
// data, and the caller need not wait for the runs still queued.
void abandon_runs_submitted_here();

// True while a run this thread submitted within its current submit scope
// waits in the queue: no worker has begun it yet.
bool runs_submitted_here_queued();

// While alive, runs this thread submits belong to a call of their own:
// cancel_runs_submitted_here stops only them, and the runs submitted before
// the scope opened are stopped only by a cancel made after it has closed.
// For calls made by Python code that runs while an outer call waits (a
// signal handler): an interrupt of the inner call must not stop the outer.
class SubmitScope {
public:
  SubmitScope();
  ~SubmitScope();
  SubmitScope(const SubmitScope&) = delete;
  SubmitScope& operator=(const SubmitScope&) = delete;

private:
  std::shared_ptr<detail::CallRuns> outer_;
};

// Stops the loops of every run submitted so far, on every pool, whoever
// submitted it (jobs' runs too): the exit asks the work it will not wait
// for to end. Later submissions are not affected.
void stop_runs_in_flight();

// The same for the runs of synchronous calls only: jobs' runs go on.
void stop_call_runs_in_flight();

// True inside a run whose loops were stopped: long items check it.
bool run_cancelled();

// While alive, runs submitted by this thread cannot be stopped by
// cancel_runs_submitted_here: jobs are stopped through their own request.
class UncancellableSubmits : ThreadLocalScope<bool> {
public:
  UncancellableSubmits();
};

// A pool of n CPU workers. Work is enqueued (the submitting thread never runs
// it); the returned future carries the first failure of the run with its
// exact type, and becomes ready only after the run's last action. The
// workers are oneTBB's, except in a process forked after oneTBB's workers
// had started: oneTBB's state there refers to threads the fork did not copy
// and is never touched again, so the workers are plain threads, with the
// same contract. So they are in a process that ends with its last thread
// (module/daemon_threads.h), where they are daemons.
class CpuPool {
public:
  explicit CpuPool(std::size_t n_workers);
  ~CpuPool();  // waits until idle
  CpuPool(const CpuPool&) = delete;
  CpuPool& operator=(const CpuPool&) = delete;

  std::size_t num_workers() const { return n_workers_; }

  // Runs fn on one worker. The future is ready after fn returned or threw.
  std::future<void> submit(std::function<void()> fn);

  // Blocks until every submitted run has finished.
  void wait_idle();
  // The same for at most ms milliseconds; true when the pool is idle.
  bool wait_idle_for(std::int64_t ms);

  // True when the calling thread is one of this pool's workers.
  bool on_worker() const;

  // Parallel loop over [begin, end) calling body(i). Must be called from
  // inside this pool's work (a submitted function); runs isolated so that a
  // waiting worker never picks up another job's blocking task. Rethrows the
  // first failure after every iteration has ended.
  // body(lo, hi) is called on disjoint chunks covering [begin, end).
  void parallel_for_ranges(std::size_t begin, std::size_t end,
                           const std::function<void(std::size_t, std::size_t)>& body);
  template <class F>
  void parallel_for(std::size_t begin, std::size_t end, F&& body) {
    parallel_for_ranges(begin, end, [&body](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) body(i);
    });
  }

  // From outside the pool: runs the loop on the pool and blocks until it has
  // ended, rethrowing its first failure. The caller releases the GIL if any.
  template <class F>
  void run_parallel_for(std::size_t begin, std::size_t end, F&& body) {
    check_not_on_this_pool();
    submit([this, begin, end, &body] { parallel_for(begin, end, body); }).get();
  }

  void check_not_on_this_pool() const;

private:
  std::size_t n_workers_;
  std::unique_ptr<detail::CpuPoolImpl> impl_;
  std::mutex idle_mutex_;
  std::condition_variable idle_cv_;
  std::size_t in_flight_ = 0;
};

// One dedicated thread per CUDA device, all sharing one FIFO of runs. The
// worker index of a thread is its device index.
class CudaPool {
public:
  explicit CudaPool(std::size_t n_workers);
  ~CudaPool();  // waits until idle, then joins
  CudaPool(const CudaPool&) = delete;
  CudaPool& operator=(const CudaPool&) = delete;

  std::size_t num_workers() const { return threads_.size(); }
  std::future<void> submit(std::function<void()> fn);
  void wait_idle();
  // The same for at most ms milliseconds; true when the pool is idle.
  bool wait_idle_for(std::int64_t ms);
  bool on_worker() const;

private:
  void loop(std::size_t index);
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t in_flight_ = 0;
  bool stopping_ = false;
};

// Index of the calling thread among the workers of the pool it belongs to,
// -1 when it is not a pool worker.
int worker_index();

// Throws std::logic_error when the caller is a worker of `pool`: waiting on a
// pool's future from its own worker could deadlock.
void check_not_on_pool(const CpuPool& pool);

// True when the calling thread is a worker of any pool (CPU or CUDA).
bool on_pool_worker();

// Throws std::logic_error "<what> cannot be called from a pool worker" when
// the caller is one: a blocking wait there may wait for its own run (native
// functions that call back into Python run on workers).
void check_not_on_pool_worker(const char* what);

// The most workers a pool may have. oneTBB serves at most 65535 threads in
// one arena and fails beyond; far below that, each worker is a thread of
// its own with its own stack. limit_cpus and limit_gpus refuse larger counts
// with std::invalid_argument.
inline constexpr std::size_t kMaxPoolWorkers = 4096;

class Executor {
public:
  static Executor& instance();

  std::shared_ptr<CpuPool> cpu();
  std::shared_ptr<CudaPool> cuda();  // null without a CUDA device

  // How limit_cpus waits for the old pool to become idle; it may throw to
  // give up waiting (the old pool is still released once idle). The wait may
  // let Python code run, and a thread that the exit stops for good may never
  // return from it: no lock of the executor is held meanwhile.
  using IdleWait = void (*)(CpuPool& pool);
  // Installs a pool of n workers, then returns once the work of the pools it
  // replaced, and of those that calls still going on replaced, has ended.
  void limit_cpus(std::size_t n, IdleWait wait = nullptr);
  // The same for the CUDA pool, whose wait is as limit_cpus's.
  using CudaIdleWait = void (*)(CudaPool& pool);
  void limit_gpus(std::size_t n, CudaIdleWait wait = nullptr);

  // Stops every run, waits for the pools to go idle and shuts them down;
  // called once, at exit, after the interpreter has finalized. Later calls
  // that would make a pool are refused. Should the teardown not be done
  // within kExitWait (a native function that never returns holds a
  // worker), one line on stderr says so and the process ends at once with
  // `status`.
  void shutdown(int status);

private:
  Executor();
  // In a forked child: the pools inherited are left as they are, for good
  // (their threads do not exist there), and the next call that needs one
  // makes pools of its own, as a fresh process would.
  static void forget_pools_in_forked_child() noexcept;
  // Called with ptr_mutex_ held by whatever needs a pool.
  void make_pools_if_forked();
  bool pools_forgotten_ = false;  // guarded by ptr_mutex_
  // Serialises replacing the pools; held only for moments, never across a
  // wait, so that the exit never waits for it.
  std::mutex mutex_;
  std::mutex ptr_mutex_;
  bool shut_down_ = false;
  std::shared_ptr<CpuPool> cpu_;
  std::shared_ptr<CudaPool> cuda_;
  // Replaced pools that a run may still hold. The executor drops one only
  // when it holds the last reference, so that no pool is ever destroyed by
  // a run on one of its own workers.
  std::vector<std::shared_ptr<CpuPool>> retired_cpu_;
  // The replaced pools that limit_cpus calls are waiting for, once per call.
  std::vector<std::shared_ptr<CpuPool>> draining_cpu_;
  void check_not_shut_down() const;
  // Ends a limit_cpus call's wait: drops its references to the pools it
  // waited for and to the one it replaced.
  void stop_draining(std::shared_ptr<CpuPool>& old, std::vector<std::shared_ptr<CpuPool>>& waited);
  void release_retired_pools();
};

// How the executor counts CUDA devices. The CUDA builds install a counter at
// import; without one (the CPU build) there is never a CUDA pool.
using DeviceCounter = std::size_t (*)();
void set_device_counter(DeviceCounter counter);
std::size_t device_count();

// Hardware threads as the executor counts them (never 0).
std::size_t hardware_threads();

}  // namespace qm
