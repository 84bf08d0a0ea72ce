#include "module/executor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <unistd.h>

#include "module/after_fork.h"
#include "module/daemon_threads.h"
#include "module/interpreter_gate.h"
#include "module/thread_end.h"
#include "module/thread_pool.h"

#define TBB_PREVIEW_GLOBAL_CONTROL 1
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

namespace qm {

namespace detail {

// What the runs of one synchronous call share (those a thread submits
// until it cancels them; a call waits for its runs, so earlier calls' runs
// have all ended): whether the call gave up on them, how many are queued,
// and how many have begun and not yet ended. A run that begins counts
// itself first and then looks at the flag; the call sets the flag first and
// then looks at the count, so that each sees the other: a run either finds
// the call cancelled and is skipped, or the call waits for it.
struct CallRuns {
  std::atomic<bool> cancelled{false};
  std::atomic<std::uint32_t> queued{0};
  std::atomic<std::uint32_t> going{0};
};

}  // namespace detail

namespace {

using detail::CallRuns;

thread_local const void* tls_pool = nullptr;  // pool whose worker this thread is
thread_local int tls_cuda_index = -1;
thread_local int tls_thread_index = -1;  // a plain-thread worker's index

// The runs of the call this thread is in (made on first use), and whether
// submissions are currently exempt from its cancel.
thread_local std::shared_ptr<CallRuns> tls_call_runs;
thread_local bool tls_uncancellable = false;

std::shared_ptr<CallRuns> call_runs_or_none() {
  if (tls_uncancellable) return nullptr;
  if (!tls_call_runs) tls_call_runs = std::make_shared<CallRuns>();
  return tls_call_runs;
}

// A run of a call from the moment it begins until its body and what it
// captured are gone; skipped() when the call was cancelled before it began.
class GoingRun {
public:
  explicit GoingRun(CallRuns* call) noexcept : call_(call) {
    if (call_ == nullptr) return;
    call_->going.fetch_add(1);
    call_->queued.fetch_sub(1, std::memory_order_relaxed);
    if (call_->cancelled.load()) {
      end();
      skipped_ = true;
    }
  }
  ~GoingRun() { end(); }
  GoingRun(const GoingRun&) = delete;
  GoingRun& operator=(const GoingRun&) = delete;
  bool skipped() const noexcept { return skipped_; }

private:
  void end() noexcept {
    if (call_ == nullptr) return;
    if (call_->going.fetch_sub(1) == 1 && call_->cancelled.load()) call_->going.notify_all();
    call_ = nullptr;
  }
  CallRuns* call_;
  bool skipped_ = false;
};

// Each run belongs to the era in which it was submitted; the exit stops the
// runs of every era before its request. A counter read at submission costs
// the submit path nothing more than a load, where a list of the runs going
// would cost a lock.
std::atomic<std::uint64_t> g_era{0};
std::atomic<std::uint64_t> g_stopped_eras{0};       // eras below this are stopped
std::atomic<std::uint64_t> g_stopped_call_eras{0};  // the same, for calls' runs only

// What stops a run: the cancel of the call that submitted it (none for a
// job's run, which stops on its own request), or the exit. The exit lets a
// native callback that is running Python code finish (it waits for it a
// bounded time), so its stop does not reach the calls that code makes.
struct RunStop {
  std::shared_ptr<CallRuns> call;
  std::uint64_t era;
  bool requested() const {
    if (call != nullptr && call->cancelled.load(std::memory_order_relaxed)) return true;
    const std::uint64_t stopped = call != nullptr ? g_stopped_call_eras.load(std::memory_order_relaxed)
                                                  : g_stopped_eras.load(std::memory_order_relaxed);
    return era < stopped && !InterpreterGate::inside();
  }
};

RunStop call_stop() { return RunStop{call_runs_or_none(), g_era.load(std::memory_order_relaxed)}; }

// The stop of the run this worker is executing.
thread_local const RunStop* tls_run_stop = nullptr;

// Sets the run stop of the calling worker for a scope.
class RunStopScope : ThreadLocalScope<const RunStop*> {
public:
  explicit RunStopScope(const RunStop* stop) : ThreadLocalScope(tls_run_stop, stop) {}
};

// In a forked child, the forking thread's runs stayed behind: its next
// calls count runs of their own. So did the pool it worked for, if it was a
// worker (a native function that forked): there it is no pool's worker,
// and its calls run on the child's pool as any thread's do.
void forget_runs_in_forked_child() {
  start_afresh(tls_call_runs);
  tls_pool = nullptr;
  tls_cuda_index = -1;
  tls_thread_index = -1;
  tls_run_stop = nullptr;
}
[[maybe_unused]] const bool g_forgets_runs = (at_fork(nullptr, nullptr, &forget_runs_in_forked_child), true);

std::atomic<DeviceCounter> g_device_counter{nullptr};

// Whether this process called oneTBB, and whether it descends by fork from
// one that did: oneTBB is then never called again (its workers, and any
// lock they held, were left behind). Nor is it in a process that ends with
// its last thread, whose pool's threads must be daemons: oneTBB makes its
// workers where it does not say.
std::atomic<bool> g_tbb_used{false};
std::atomic<bool> g_tbb_left_behind{false};

bool tbb_usable() {
  if (g_tbb_left_behind.load(std::memory_order_relaxed) || ends_with_its_last_thread()) return false;
  g_tbb_used.store(true, std::memory_order_relaxed);
  return true;
}

// One limit at a time: with several alive oneTBB uses the smallest.
std::unique_ptr<tbb::global_control> g_control;

// In every child forked once the library is loaded.
void leave_tbb_behind() {
  if (g_tbb_used.load(std::memory_order_relaxed)) g_tbb_left_behind.store(true);
  (void)g_control.release();  // its destructor, at exit, would call oneTBB
}
[[maybe_unused]] const bool g_leaves_tbb_behind = (at_fork(nullptr, nullptr, &leave_tbb_behind), true);

void apply_parallelism_limit(std::size_t n_workers) {
  if (!tbb_usable()) return;
  g_control.reset();
  const std::size_t wanted = n_workers + 1;  // n workers plus the (idle) submitting thread
  if (wanted > static_cast<std::size_t>(tbb::info::default_concurrency()))
    g_control = std::make_unique<tbb::global_control>(
        tbb::global_control::max_allowed_parallelism, wanted);
}

const char* const kZeroWorkers = "executor must define at least one worker";

void check_pool_size(const char* what, std::size_t n) {
  if (n > kMaxPoolWorkers)
    throw std::invalid_argument(std::string(what) + ": the worker count " + std::to_string(n) +
                                " is too large (at most " + std::to_string(kMaxPoolWorkers) +
                                ")");
}

}  // namespace

namespace detail {

// Marks the threads that join the arena as workers of the owning pool.
struct PoolObserver : tbb::task_scheduler_observer {
  const CpuPool* owner;
  PoolObserver(tbb::task_arena& arena, const CpuPool* pool)
      : tbb::task_scheduler_observer(arena), owner(pool) {
    observe(true);
  }
  ~PoolObserver() override { observe(false); }
  void on_scheduler_entry(bool) override { tls_pool = owner; }
  void on_scheduler_exit(bool) override {
    if (tls_pool == owner) tls_pool = nullptr;
  }
};

struct CpuPoolImpl {
  std::optional<tbb::task_arena> arena;
  std::optional<PoolObserver> observer;
  std::unique_ptr<ThreadPool> threads;  // instead of both, where oneTBB is left behind
  CpuPoolImpl(std::size_t n, const CpuPool* pool) {
    if (tbb_usable()) {
      arena.emplace(static_cast<int>(n), 0);
      observer.emplace(*arena, pool);
    } else {
      threads = std::make_unique<ThreadPool>(n, [pool](std::size_t index) {
        tls_pool = pool;
        tls_thread_index = static_cast<int>(index);
      });
    }
  }
  template <class F>
  void enqueue(F&& run) {
    if (threads)
      threads->enqueue(std::forward<F>(run));
    else
      arena->enqueue(std::forward<F>(run));
  }
};

}  // namespace detail

namespace {

// The runs of the current call, cancelled; later submissions start a call
// of their own.
std::shared_ptr<CallRuns> cancel_call_runs() {
  std::shared_ptr<CallRuns> call = std::move(tls_call_runs);
  tls_call_runs = nullptr;
  if (call) call->cancelled.store(true);
  return call;
}

void raise_to(std::atomic<std::uint64_t>& stopped_eras, std::uint64_t era) {
  std::uint64_t stopped = stopped_eras.load();
  while (stopped < era && !stopped_eras.compare_exchange_weak(stopped, era)) {
  }
}

}  // namespace

void cancel_runs_submitted_here() { cancel_call_runs(); }

void abandon_runs_submitted_here() {
  const std::shared_ptr<CallRuns> call = cancel_call_runs();
  if (!call) return;
  for (std::uint32_t n = call->going.load(); n != 0; n = call->going.load()) call->going.wait(n);
}

bool runs_submitted_here_queued() {
  return tls_call_runs != nullptr && tls_call_runs->queued.load(std::memory_order_relaxed) != 0;
}

SubmitScope::SubmitScope() : outer_(std::move(tls_call_runs)) { tls_call_runs = nullptr; }

SubmitScope::~SubmitScope() { tls_call_runs = std::move(outer_); }

void stop_runs_in_flight() {
  const std::uint64_t era = g_era.fetch_add(1) + 1;  // later submissions are of a newer era
  raise_to(g_stopped_call_eras, era);
  raise_to(g_stopped_eras, era);
}

void stop_call_runs_in_flight() { raise_to(g_stopped_call_eras, g_era.fetch_add(1) + 1); }

bool run_cancelled() { return tls_run_stop != nullptr && tls_run_stop->requested(); }

UncancellableSubmits::UncancellableSubmits() : ThreadLocalScope(tls_uncancellable, true) {}

std::size_t hardware_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

CpuPool::CpuPool(std::size_t n_workers) : n_workers_(n_workers) {
  if (n_workers == 0) throw std::runtime_error(kZeroWorkers);
  if (n_workers > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw std::runtime_error("too many workers requested: " + std::to_string(n_workers));
  impl_ = std::make_unique<detail::CpuPoolImpl>(n_workers, this);
}

CpuPool::~CpuPool() {
  wait_idle();
  impl_.reset();
}

std::future<void> CpuPool::submit(std::function<void()> fn) {
  struct Run {
    std::function<void()> fn;
    std::promise<void> promise;
    RunStop stop;
  };
  auto run = std::make_shared<Run>(Run{std::move(fn), {}, call_stop()});
  std::future<void> future = run->promise.get_future();
  if (run->stop.call) run->stop.call->queued.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(idle_mutex_);
    ++in_flight_;
  }
  impl_->enqueue([this, run] {
    std::exception_ptr failure;
    {
      const GoingRun going(run->stop.call.get());
      if (going.skipped()) {
        failure = std::make_exception_ptr(RunCancelled());
      } else {
        try {
          // A worker that Python ends inside the run stops there for good.
          stop_here_if_python_ends_this_thread([&] {
            RunStopScope stop(&run->stop);
            run->fn();
          });
        } catch (...) {
          failure = std::current_exception();
        }
      }
      run->fn = nullptr;  // release captured state before the run counts as ended
    }
    if (failure)
      run->promise.set_exception(failure);
    else
      run->promise.set_value();
    std::lock_guard<std::mutex> lock(idle_mutex_);
    if (--in_flight_ == 0) idle_cv_.notify_all();
  });
  return future;
}

void CpuPool::wait_idle() {
  std::unique_lock<std::mutex> lock(idle_mutex_);
  idle_cv_.wait(lock, [this] { return in_flight_ == 0; });
}

bool CpuPool::wait_idle_for(std::int64_t ms) {
  std::unique_lock<std::mutex> lock(idle_mutex_);
  return idle_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return in_flight_ == 0; });
}

bool CpuPool::on_worker() const { return tls_pool == this; }

void CpuPool::check_not_on_this_pool() const { check_not_on_pool(*this); }

void CpuPool::parallel_for_ranges(std::size_t begin, std::size_t end,
                                  const std::function<void(std::size_t, std::size_t)>& body) {
  if (begin >= end) return;
  // A stopped run hands out no more chunks; the chunks running finish.
  const RunStop* stop = tls_run_stop;
  auto chunk = [&](std::size_t lo, std::size_t hi) {
    if (stop != nullptr && stop->requested()) return;
    RunStopScope scope(stop);
    body(lo, hi);
  };
  auto loop = [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end),
                      [&](const tbb::blocked_range<std::size_t>& r) { chunk(r.begin(), r.end()); },
                      tbb::auto_partitioner());
  };
  if (impl_->threads) {
    impl_->threads->parallel_for(begin, end, chunk, on_worker());
  } else if (on_worker()) {
    tbb::this_task_arena::isolate(loop);
  } else {
    // Called off the pool: run the loop inside this pool's arena so that it
    // uses its workers; blocking callers should use run_parallel_for.
    impl_->arena->execute([&] { tbb::this_task_arena::isolate(loop); });
  }
  if (stop != nullptr && stop->requested()) throw RunCancelled();
}

void check_not_on_pool(const CpuPool& pool) {
  if (pool.on_worker())
    throw std::logic_error("a pool's future must not be waited on from one of its own workers");
}

bool on_pool_worker() { return tls_pool != nullptr || tls_cuda_index >= 0; }

void check_not_on_pool_worker(const char* what) {
  if (on_pool_worker())
    throw std::logic_error(std::string(what) + " cannot be called from a pool worker");
}

int worker_index() {
  if (tls_cuda_index >= 0) return tls_cuda_index;
  if (tls_pool == nullptr) return -1;
  if (tls_thread_index >= 0) return tls_thread_index;
  const int i = tbb::this_task_arena::current_thread_index();
  return i < 0 ? -1 : i;
}

// ---------------------------------------------------------------- CudaPool

CudaPool::CudaPool(std::size_t n_workers) {
  if (n_workers == 0) throw std::runtime_error(kZeroWorkers);
  threads_.reserve(n_workers);
  try {
    for (std::size_t i = 0; i < n_workers; ++i) threads_.emplace_back([this, i] { loop(i); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    throw;
  }
}

CudaPool::~CudaPool() {
  wait_idle();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

std::future<void> CudaPool::submit(std::function<void()> fn) {
  auto promise = std::make_shared<std::promise<void>>();
  std::future<void> future = promise->get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++in_flight_;
    // Interrupts leave CUDA runs alone; the exit stops them.
    queue_.emplace_back([promise, fn = std::move(fn),
                         stop = RunStop{nullptr, g_era.load(std::memory_order_relaxed)}]() mutable {
      try {
        RunStopScope scope(&stop);
        fn();
        fn = nullptr;
        promise->set_value();
      } catch (...) {
        fn = nullptr;
        promise->set_exception(std::current_exception());
      }
    });
  }
  cv_.notify_one();
  return future;
}

void CudaPool::wait_idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_cv_.wait(lock, [this] { return in_flight_ == 0; });
}

bool CudaPool::wait_idle_for(std::int64_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return in_flight_ == 0; });
}

bool CudaPool::on_worker() const {
  if (tls_cuda_index < 0) return false;
  for (const auto& t : threads_)
    if (t.get_id() == std::this_thread::get_id()) return true;
  return false;
}

void CudaPool::loop(std::size_t index) {
  const DaemonThread daemon;
  tls_cuda_index = static_cast<int>(index);
  for (;;) {
    std::function<void()> run;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      run = std::move(queue_.front());
      queue_.pop_front();
    }
    run();
    run = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (--in_flight_ == 0) idle_cv_.notify_all();
  }
}

// ---------------------------------------------------------------- Executor

void set_device_counter(DeviceCounter counter) { g_device_counter.store(counter); }

std::size_t device_count() {
  DeviceCounter counter = g_device_counter.load();
  return counter ? counter() : 0;
}

namespace {

// Never destroyed: in a forked child its destructor would call oneTBB.
tbb::task_scheduler_handle& scheduler_handle() {
  static auto* const handle = new tbb::task_scheduler_handle;
  return *handle;
}

std::size_t default_cpu_workers() { return std::min(hardware_threads(), kMaxPoolWorkers); }

std::atomic<Executor*> g_executor{nullptr};

}  // namespace

Executor::Executor() {
  const std::size_t gpus = device_count();
  const std::size_t n = default_cpu_workers();
  apply_parallelism_limit(n);
  cpu_ = std::make_shared<CpuPool>(n);
  if (gpus > 0) cuda_ = std::make_shared<CudaPool>(gpus);
  if (tbb_usable()) scheduler_handle() = tbb::task_scheduler_handle{tbb::attach{}};
}

void Executor::forget_pools_in_forked_child() noexcept {
  Executor* e = g_executor.load();
  start_afresh(e->mutex_);
  start_afresh(e->ptr_mutex_);
  start_afresh(e->cpu_);
  start_afresh(e->cuda_);
  start_afresh(e->retired_cpu_);
  start_afresh(e->draining_cpu_);
  e->pools_forgotten_ = !e->shut_down_;
}

void Executor::make_pools_if_forked() {
  if (!pools_forgotten_) return;
  const std::size_t gpus = device_count();  // the runtime may refuse a forked child
  cpu_ = std::make_shared<CpuPool>(default_cpu_workers());
  if (gpus > 0) cuda_ = std::make_shared<CudaPool>(gpus);
  pools_forgotten_ = false;
}

namespace {

// Ends the process with the exit status should the teardown outlast its
// bound: a run that never reaches a stop (a native function that does not
// return) holds its pool, and everything after waits for it, oneTBB's
// finalize included.
class TeardownBound {
public:
  explicit TeardownBound(int status) : state_(std::make_shared<State>()) {
    // The runs were asked to stop just before: each gets the time to reach
    // its check, whatever the exit's earlier waits left of its bound.
    const auto deadline = wait_.deadline();
    try {
      std::thread([state = state_, deadline, status] {
        std::unique_lock<std::mutex> lock(state->mutex);
        if (state->done.wait_until(lock, deadline, [&] { return state->ended; })) return;
        std::fprintf(stderr, kPoolWorkStillRunningLine, static_cast<long long>(kExitWait.count()));
        std::fflush(nullptr);
        _exit(status);
      }).detach();
    } catch (const std::exception&) {
      // No thread could be made (std::system_error, std::bad_alloc): the
      // teardown goes on without its bound.
    }
  }
  ~TeardownBound() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->ended = true;
    state_->done.notify_all();
  }
  TeardownBound(const TeardownBound&) = delete;
  TeardownBound& operator=(const TeardownBound&) = delete;

private:
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
  };
  const ExitWait wait_{kJustAskedToStop};
  std::shared_ptr<State> state_;
};

}  // namespace

void Executor::shutdown(int status) {
  // Nothing that still runs here has a caller left to take its result.
  g_stopped_call_eras.store(std::numeric_limits<std::uint64_t>::max());
  g_stopped_eras.store(std::numeric_limits<std::uint64_t>::max());
  const TeardownBound bound(status);
  std::lock_guard<std::mutex> guard(mutex_);
  shut_down_ = true;
  std::shared_ptr<CudaPool> cuda;
  std::shared_ptr<CpuPool> cpu;
  {
    std::lock_guard<std::mutex> lock(ptr_mutex_);
    cuda = cuda_;
    cpu = cpu_;
  }
  if (cuda) cuda->wait_idle();
  if (cpu) cpu->wait_idle();
  for (auto& pool : retired_cpu_) pool->wait_idle();
  // Where oneTBB is left behind, the plain threads end with the process.
  if (!g_tbb_left_behind.load() && scheduler_handle()) {
    {
      std::lock_guard<std::mutex> lock(ptr_mutex_);
      cuda_.reset();
      cpu_.reset();
    }
    retired_cpu_.clear();
    draining_cpu_.clear();
    cuda.reset();
    cpu.reset();
    // The parallelism limit stays in force until the workers are gone: with
    // fewer hardware threads available than workers made, dropping it first
    // leaves finalize waiting on workers that are no longer woken.
    tbb::finalize(scheduler_handle(), std::nothrow);
    g_control.reset();
  }
}

Executor& Executor::instance() {
  // Never destroyed: a thread that the exit stopped for good in limit_cpus
  // may still refer to it. Its pools are shut down at exit all the same,
  // where statics are destroyed, by a handler that knows the exit status.
  static Executor* const executor = [] {
    auto* made = new Executor;
    g_executor.store(made);
    at_fork(nullptr, nullptr, &Executor::forget_pools_in_forked_child);
    on_exit([](int status, void* e) { static_cast<Executor*>(e)->shutdown(status); }, made);
    return made;
  }();
  return *executor;
}

void Executor::check_not_shut_down() const {
  if (shut_down_) throw std::runtime_error("the executor has been shut down");
}

std::shared_ptr<CpuPool> Executor::cpu() {
  std::lock_guard<std::mutex> lock(ptr_mutex_);
  make_pools_if_forked();
  if (!cpu_) throw std::runtime_error("the executor has been shut down");
  return cpu_;
}

std::shared_ptr<CudaPool> Executor::cuda() {
  std::lock_guard<std::mutex> lock(ptr_mutex_);
  make_pools_if_forked();
  return cuda_;
}

void Executor::limit_cpus(std::size_t n, IdleWait wait) {
  check_not_on_pool_worker("limit_cpus");
  if (n == 0) throw std::runtime_error(kZeroWorkers);
  check_pool_size("limit_cpus", n);
  std::shared_ptr<CpuPool> old;
  std::vector<std::shared_ptr<CpuPool>> draining;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    check_not_shut_down();
    {
      std::lock_guard<std::mutex> lock(ptr_mutex_);
      make_pools_if_forked();
      old = cpu_;
    }
    const std::size_t old_n = old ? old->num_workers() : 0;
    apply_parallelism_limit(n);
    std::shared_ptr<CpuPool> fresh;
    try {
      fresh = std::make_shared<CpuPool>(n);
    } catch (...) {
      apply_parallelism_limit(old_n);
      throw;
    }
    {
      std::lock_guard<std::mutex> lock(ptr_mutex_);
      cpu_ = fresh;
    }
    // Retired first, so that a wait given up still releases it later.
    if (old) {
      retired_cpu_.push_back(old);
      draining_cpu_.push_back(old);
    }
    // As if the calls ran one after the other: work on a pool that an
    // earlier call still waits for ends before this one returns too.
    draining = draining_cpu_;
  }
  // The wait, outside the lock: work already on the old pools finishes
  // there before this returns.
  try {
    for (const auto& pool : draining) {
      if (wait != nullptr)
        wait(*pool);
      else
        pool->wait_idle();
    }
  } catch (...) {
    stop_draining(old, draining);
    throw;
  }
  stop_draining(old, draining);
}

void Executor::stop_draining(std::shared_ptr<CpuPool>& old,
                             std::vector<std::shared_ptr<CpuPool>>& waited) {
  waited.clear();
  std::lock_guard<std::mutex> guard(mutex_);
  if (auto it = std::find(draining_cpu_.begin(), draining_cpu_.end(), old); it != draining_cpu_.end())
    draining_cpu_.erase(it);
  old.reset();
  release_retired_pools();
}

void Executor::release_retired_pools() {
  // A pool only the executor holds cannot be reached any more. Only an idle
  // one is destroyed here (off its workers), so that this never waits for a
  // run; a busy one is left for a later call.
  std::erase_if(retired_cpu_, [](const std::shared_ptr<CpuPool>& pool) {
    return pool.use_count() == 1 && pool->wait_idle_for(0);
  });
}

void Executor::limit_gpus(std::size_t n, CudaIdleWait wait) {
  check_not_on_pool_worker("limit_gpus");
  check_pool_size("limit_gpus", n);
  std::shared_ptr<CudaPool> old;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    check_not_shut_down();
    const std::size_t m = device_count();
    if (m < n)
      throw std::runtime_error("Requested more CUDA workers than there are GPUs. (requested " +
                               std::to_string(n) + " workers but there are only " +
                               std::to_string(device_count()) + " available");
    if (n == 0) throw std::runtime_error(kZeroWorkers);
    auto fresh = std::make_shared<CudaPool>(n);
    std::lock_guard<std::mutex> lock(ptr_mutex_);
    make_pools_if_forked();
    old = std::exchange(cuda_, fresh);
  }
  // Outside the lock, as in limit_cpus; the old pool's threads end with it.
  if (!old) return;
  if (wait != nullptr)
    wait(*old);
  else
    old->wait_idle();
}

}  // namespace qm
