#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "module/after_fork.h"
#include "module/executor.h"
#include "module/gated_task.h"
#include "module/release_on_pool.h"
#include "module/stoppable_task.h"
#include "module/thread_end.h"
#include "test_support.h"

namespace {

// Runs `tasks` submissions on `pool`. Each counts itself in while it runs and
// waits until `hold` of them have arrived, so that `hold` of them run at
// once whenever the pool has that many workers; the later ones pass at once.
// Returns the most that ran at once. The wait's limit only ends a hang (a
// pool of fewer than `hold` workers) with a failure.
std::size_t most_running_at_once(qm::CpuPool& pool, std::size_t tasks, std::size_t hold) {
  struct Crowd {
    std::mutex mutex;
    std::condition_variable arrival;
    std::size_t arrived = 0, running = 0, most = 0;
    bool hung = false;
  };
  auto crowd = std::make_shared<Crowd>();
  std::vector<std::future<void>> futures;
  for (std::size_t i = 0; i < tasks; ++i)
    futures.push_back(pool.submit([crowd, hold] {
      std::unique_lock<std::mutex> lock(crowd->mutex);
      ++crowd->arrived;
      crowd->most = std::max(crowd->most, ++crowd->running);
      crowd->arrival.notify_all();
      if (!crowd->arrival.wait_for(lock, std::chrono::seconds(120),
                                   [&] { return crowd->arrived >= hold; }))
        crowd->hung = true;
      --crowd->running;
    }));
  for (auto& f : futures) f.get();
  EXPECT_FALSE(crowd->hung) << "fewer than " << hold << " tasks ran at once";
  return crowd->most;
}

TEST(Executor, PoolSizeIsExact) {
  for (std::size_t n : {std::size_t{1}, std::size_t{2}, qm::hardware_threads() + 2}) {
    qm::Executor::instance().limit_cpus(n);
    auto pool = qm::Executor::instance().cpu();
    EXPECT_EQ(pool->num_workers(), n);
    // n at once, and never more: a task past the n-th starts only once one
    // of the first n has left.
    EXPECT_EQ(most_running_at_once(*pool, n, n), n);
    EXPECT_EQ(most_running_at_once(*pool, 3 * n + 1, n), n);
    // The scheduler's own bound on the threads working for the pool.
    int concurrency = 0;
    pool->submit([&] { concurrency = tbb::this_task_arena::max_concurrency(); }).get();
    EXPECT_EQ(concurrency, static_cast<int>(n));
  }
  qm::Executor::instance().limit_cpus(qm::hardware_threads());
}

TEST(Executor, ZeroWorkersRefusedAndOldPoolKept) {
  auto before = qm::Executor::instance().cpu();
  try {
    qm::Executor::instance().limit_cpus(0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).ends_with("executor must define at least one worker"));
  }
  EXPECT_EQ(qm::Executor::instance().cpu(), before);
  int x = 0;
  before->submit([&] { x = 7; }).get();
  EXPECT_EQ(x, 7);
}

TEST(Executor, LimitCpusWaitsForRunningWork) {
  auto pool = qm::Executor::instance().cpu();
  std::atomic<bool> done{false};
  auto f = pool->submit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
  });
  qm::Executor::instance().limit_cpus(2);
  EXPECT_TRUE(done.load());
  f.get();
  qm::Executor::instance().limit_cpus(qm::hardware_threads());
}

TEST(Executor, ParallelForCoversRangeAndRethrows) {
  auto pool = qm::Executor::instance().cpu();
  std::vector<std::atomic<int>> hits(10000);
  pool->run_parallel_for(0, hits.size(), [&](std::size_t i) { hits[i]++; });
  for (auto& h : hits) ASSERT_EQ(h.load(), 1);
  EXPECT_THROW(pool->run_parallel_for(0, 1000,
                                      [](std::size_t i) {
                                        if (i == 500) throw std::out_of_range("boom");
                                      }),
               std::out_of_range);
}

TEST(Executor, WorkerIndexOnAndOffPool) {
  auto pool = qm::Executor::instance().cpu();
  EXPECT_EQ(qm::worker_index(), -1);
  int seen = -5;
  bool on_worker = false;
  pool->submit([&] {
        seen = qm::worker_index();
        on_worker = pool->on_worker();
      }).get();
  EXPECT_GE(seen, 0);
  EXPECT_LT(seen, static_cast<int>(pool->num_workers()));
  EXPECT_TRUE(on_worker);
  // Waiting on the pool from its own worker is refused.
  auto f = pool->submit([&] { pool->run_parallel_for(0, 1, [](std::size_t) {}); });
  EXPECT_THROW(f.get(), std::logic_error);
}

TEST(Executor, CudaPoolRunsFifo) {
  qm::CudaPool pool(2);
  std::atomic<int> sum{0};
  std::vector<std::future<void>> fs;
  for (int i = 0; i < 20; ++i) fs.push_back(pool.submit([&, i] { sum += i; }));
  for (auto& f : fs) f.get();
  EXPECT_EQ(sum.load(), 190);
  auto bad = pool.submit([] { throw std::invalid_argument("x"); });
  EXPECT_THROW(bad.get(), std::invalid_argument);
  int index = -1;
  pool.submit([&] { index = qm::worker_index(); }).get();
  EXPECT_TRUE(index == 0 || index == 1);
}

// A job whose run fails: the failure is raised exactly once.
class FailingTask : public qm::StoppableTask<void> {
protected:
  std::future<void> run_async(qm::Executor& ex) override {
    begin_step(4, "Failing", "thing");
    return ex.cpu()->submit([this] {
      add_completed(1);
      throw std::domain_error("bad data");
    });
  }
};

TEST(StoppableTask, FailureRaisedOnce) {
  FailingTask job;
  job.start(qm::Executor::instance());
  bool threw = false;
  while (!threw) {
    try {
      if (job.wait_for(50)) break;
    } catch (const std::domain_error& e) {
      threw = true;
      EXPECT_STREQ(e.what(), "bad data");
    }
  }
  EXPECT_TRUE(threw);
  EXPECT_TRUE(job.wait_for(0));
  EXPECT_EQ(job.work_total(), 4u);
  EXPECT_EQ(job.work_completed(), 1u);
  EXPECT_EQ(job.work_step_desc(), "Failing");
}

TEST(StoppableTask, TwoWaitersOneFailure) {
  for (int round = 0; round < 20; ++round) {
    FailingTask job;
    job.start(qm::Executor::instance());
    std::atomic<int> failures{0};
    auto waiter = [&] {
      try {
        while (!job.wait_for(5)) {
        }
      } catch (const std::domain_error&) {
        failures++;
      }
    };
    std::thread a(waiter), b(waiter);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 1);
  }
}

// From a worker these waits could wait for the worker's own run: refused.
TEST(Executor, BlockingCallsRefusedOnAWorker) {
  qm::Executor::instance().limit_cpus(1);
  auto pool = qm::Executor::instance().cpu();
  auto job = qm::make_empty_task();
  std::vector<std::string> messages;
  pool->submit([&] {
        EXPECT_TRUE(qm::on_pool_worker());
        for (auto call : {std::function<void()>([] { qm::Executor::instance().limit_cpus(2); }),
                          std::function<void()>([&] { job->wait_for(1000); })}) {
          try {
            call();
          } catch (const std::logic_error& e) {
            messages.push_back(e.what());
          }
        }
      })
      .get();
  EXPECT_FALSE(qm::on_pool_worker());
  EXPECT_EQ(messages, (std::vector<std::string>{"limit_cpus cannot be called from a pool worker",
                                                "wait_for cannot be called from a pool worker"}));
  EXPECT_EQ(qm::Executor::instance().cpu(), pool);
  EXPECT_TRUE(job->wait_for(0));
  qm::Executor::instance().limit_cpus(qm::hardware_threads());
}

TEST(StoppableTask, EmptyTaskIsDoneAtOnce) {
  auto job = qm::make_empty_task();
  EXPECT_TRUE(job->wait_for(0));
  EXPECT_EQ(job->work_step(), 0u);
  EXPECT_EQ(job->work_total(), 0u);
  EXPECT_EQ(job->work_step_desc(), "");
}

}  // namespace

namespace {

// Submits a loop of `n` items and counts them; the first item counts down
// `started`, and each waits at `go` (open it to let the loop run), so the
// loop cannot end before the test lets it.
std::future<void> counted_gated_loop(qm::CpuPool& pool, std::size_t n, std::atomic<std::size_t>& ran,
                                     std::latch& started, std::latch& go) {
  return pool.submit([&pool, n, &ran, &started, &go] {
    pool.parallel_for(0, n, [&](std::size_t) {
      if (ran.fetch_add(1) == 0) started.count_down();
      go.wait();
    });
  });
}

}  // namespace

TEST(Executor, CancelledRunHandsOutNoMoreWorkAndEndsWithRunCancelled) {
  qm::Executor::instance().limit_cpus(2);
  auto pool = qm::Executor::instance().cpu();
  std::atomic<std::size_t> ran{0};
  std::latch started(1), go(1);
  auto run = counted_gated_loop(*pool, 100000, ran, started, go);
  started.wait();
  qm::cancel_runs_submitted_here();
  go.count_down();
  EXPECT_THROW(run.get(), qm::RunCancelled);
  const std::size_t at_end = ran.load();
  EXPECT_LT(at_end, 100000u);
  // Later submissions of this thread are not affected.
  std::atomic<std::size_t> again{0};
  std::latch started_again(1);
  counted_gated_loop(*pool, 50, again, started_again, go).get();
  EXPECT_EQ(again.load(), 50u);
  EXPECT_EQ(ran.load(), at_end);
  qm::Executor::instance().limit_cpus(qm::hardware_threads());
}

TEST(Executor, UncancellableSubmitsIgnoreTheThreadsCancel) {
  auto pool = qm::Executor::instance().cpu();
  std::atomic<std::size_t> ran{0};
  std::latch started(1), go(1);
  std::future<void> run;
  {
    qm::UncancellableSubmits scope;
    run = counted_gated_loop(*pool, 200, ran, started, go);
  }
  started.wait();
  qm::cancel_runs_submitted_here();
  go.count_down();
  run.get();
  EXPECT_EQ(ran.load(), 200u);
}

// A call made while another waits (by a signal handler) submits in a scope
// of its own: cancelling it leaves the outer call's runs going, and a cancel
// after the scope has closed reaches them again.
TEST(Executor, SubmitScopeKeepsAnInnerCancelFromTheOuterRuns) {
  qm::Executor::instance().limit_cpus(2);
  auto pool = qm::Executor::instance().cpu();
  std::atomic<std::size_t> outer_ran{0}, inner_ran{0};
  std::latch outer_started(1), inner_started(1), go(1);
  // One item, so that it holds one worker only: the inner run gets the other.
  auto outer = counted_gated_loop(*pool, 1, outer_ran, outer_started, go);
  outer_started.wait();
  {
    qm::SubmitScope scope;
    auto inner = counted_gated_loop(*pool, 100000, inner_ran, inner_started, go);
    inner_started.wait();
    qm::cancel_runs_submitted_here();
    go.count_down();
    EXPECT_THROW(inner.get(), qm::RunCancelled);
  }
  outer.get();  // RunCancelled had the inner cancel reached it
  EXPECT_EQ(outer_ran.load(), 1u);
  EXPECT_LT(inner_ran.load(), 100000u);
  std::atomic<std::size_t> after{0};
  std::latch after_started(1), after_go(1);
  auto later = counted_gated_loop(*pool, 100000, after, after_started, after_go);
  after_started.wait();
  qm::cancel_runs_submitted_here();
  after_go.count_down();
  EXPECT_THROW(later.get(), qm::RunCancelled);
  qm::Executor::instance().limit_cpus(qm::hardware_threads());
}

namespace {

// A call that gives up on its runs while one of them still waits in the
// queue (another's run holds the one worker) does not wait for the worker:
// the queued run never begins, and its body, which may refer to the
// caller's data, never runs; the run still counts until a worker has taken
// it, and its future holds RunCancelled.
void check_an_abandoned_run_that_had_not_begun_never_runs() {
  qm::Executor::instance().limit_cpus(1);
  auto pool = qm::Executor::instance().cpu();
  std::latch holding(1), release(1);
  std::future<void> holder;
  {
    qm::UncancellableSubmits other;
    holder = pool->submit([&] {
      holding.count_down();
      release.wait();
    });
  }
  holding.wait();
  std::atomic<bool> ran{false};
  auto queued = pool->submit([&ran] { ran = true; });
  EXPECT_TRUE(qm::runs_submitted_here_queued());
  qm::abandon_runs_submitted_here();  // returns with the worker still held
  EXPECT_FALSE(pool->wait_idle_for(0));
  release.count_down();
  holder.get();
  pool->wait_idle();
  EXPECT_FALSE(ran.load());
  EXPECT_THROW(queued.get(), qm::RunCancelled);
  qm::Executor::instance().limit_cpus(qm::hardware_threads());
}

// Giving up on a call's runs waits for those that had begun: the loop that
// runs ends (at its next chunk) before abandon returns. Later submissions
// of the thread belong to a new call and run.
void check_abandoning_waits_for_the_runs_that_had_begun() {
  qm::Executor::instance().limit_cpus(2);
  auto pool = qm::Executor::instance().cpu();
  std::atomic<std::size_t> ran{0};
  std::atomic<bool> left{false};
  std::latch started(1), go(1);
  auto run = pool->submit([&] {
    struct Leaving {
      std::atomic<bool>& flag;
      ~Leaving() { flag = true; }
    } leaving{left};
    pool->parallel_for(0, 100000, [&](std::size_t) {
      if (ran.fetch_add(1) == 0) started.count_down();
      go.wait();
    });
  });
  started.wait();
  EXPECT_FALSE(qm::runs_submitted_here_queued());
  std::thread opener([&] { go.count_down(); });
  qm::abandon_runs_submitted_here();
  EXPECT_TRUE(left.load());
  EXPECT_LT(ran.load(), 100000u);
  EXPECT_THROW(run.get(), qm::RunCancelled);
  opener.join();
  EXPECT_FALSE(qm::runs_submitted_here_queued());
  std::atomic<std::size_t> again{0};
  std::latch started_again(1);
  counted_gated_loop(*pool, 50, again, started_again, go).get();
  EXPECT_EQ(again.load(), 50u);
  qm::Executor::instance().limit_cpus(qm::hardware_threads());
}

}  // namespace

TEST(Executor, AnAbandonedRunThatHadNotBegunNeverRuns) { check_an_abandoned_run_that_had_not_begun_never_runs(); }

TEST(Executor, AbandoningWaitsForTheRunsThatHadBegun) { check_abandoning_waits_for_the_runs_that_had_begun(); }

// The exit's request stops every run going, a job's too, and no later one.
TEST(Executor, RunsInFlightAreStoppedWhoeverSubmittedThem) {
  auto pool = qm::Executor::instance().cpu();
  std::atomic<std::size_t> ran{0}, later_ran{0};
  std::latch started(1), go(1), later_started(1);
  std::future<void> run;
  {
    qm::UncancellableSubmits job_like;
    run = counted_gated_loop(*pool, 100000, ran, started, go);
  }
  started.wait();
  qm::stop_runs_in_flight();
  go.count_down();
  EXPECT_THROW(run.get(), qm::RunCancelled);
  EXPECT_LT(ran.load(), 100000u);
  counted_gated_loop(*pool, 50, later_ran, later_started, go).get();
  EXPECT_EQ(later_ran.load(), 50u);
}

namespace {
// The pools a limit_cpus call waited for, and the latch that a wait counts
// down (a wait is a plain function).
std::vector<const qm::CpuPool*> g_waited_for;
std::latch* g_inside_wait = nullptr;
}  // namespace

// At exit, a thread waiting in limit_cpus (which lets Python code run) is
// stopped there for good. It holds no lock of the executor meanwhile: a
// later call, as the exit's shutdown, still goes through; and that call
// waits for the pool the first one was waiting for, as if the calls had
// run one after the other.
TEST(Executor, LimitCpusStoppedForGoodInItsWaitBlocksNoOtherCall) {
  auto& executor = qm::Executor::instance();
  const auto first_old = executor.cpu();
  std::promise<void> release;
  auto busy = first_old->submit([held = release.get_future().share()] { held.wait(); });
  std::latch inside(1);
  g_inside_wait = &inside;
  std::thread([&executor] {
    executor.limit_cpus(2, [](qm::CpuPool&) {
      g_inside_wait->count_down();
      qm::park_thread_for_good();
    });
  }).detach();
  inside.wait();
  const auto second_old = executor.cpu();
  auto second = std::async(std::launch::async, [&executor] {
    executor.limit_cpus(3, [](qm::CpuPool& pool) {
      g_waited_for.push_back(&pool);
      pool.wait_idle();
    });
  });
  release.set_value();
  // The limit only ends a hang with a failure.
  ASSERT_EQ(second.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  second.get();
  busy.get();
  EXPECT_EQ(g_waited_for, (std::vector<const qm::CpuPool*>{first_old.get(), second_old.get()}));
  EXPECT_EQ(executor.cpu()->num_workers(), 3u);
  executor.limit_cpus(qm::hardware_threads());
}

TEST(Executor, LimitCpusMayGiveUpWaitingForTheOldPool) {
  auto pool = qm::Executor::instance().cpu();
  std::atomic<bool> release{false};
  auto busy = pool->submit([&] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  pool.reset();
  auto give_up = [](qm::CpuPool& old) {
    if (!old.wait_idle_for(10)) throw std::runtime_error("gave up");
  };
  EXPECT_THROW(qm::Executor::instance().limit_cpus(2, give_up), std::runtime_error);
  EXPECT_EQ(qm::Executor::instance().cpu()->num_workers(), 2u);
  release = true;
  busy.get();
  qm::Executor::instance().limit_cpus(qm::hardware_threads());
}

// An element that notes on which kind of thread it was destroyed.
struct NotesItsEnd {
  std::shared_ptr<std::atomic<int>> on_worker, here;
  ~NotesItsEnd() {
    if (!on_worker) return;  // moved from
    (qm::on_pool_worker() ? *on_worker : *here) += 1;
  }
  NotesItsEnd(std::shared_ptr<std::atomic<int>> w, std::shared_ptr<std::atomic<int>> h)
      : on_worker(std::move(w)), here(std::move(h)) {}
  NotesItsEnd(NotesItsEnd&&) noexcept = default;
};

TEST(Executor, LargeContainersAreFreedOnThePool) {
  for (const std::size_t n : {qm::kReleasedOnPoolFrom - 1, qm::kReleasedOnPoolFrom}) {
    auto on_worker = std::make_shared<std::atomic<int>>(0);
    auto here = std::make_shared<std::atomic<int>>(0);
    {
      qm::ReleasedOnPool<std::vector<NotesItsEnd>> held;
      held.value.reserve(n);
      for (std::size_t i = 0; i < n; ++i) held.value.emplace_back(on_worker, here);
    }
    qm::Executor::instance().cpu()->wait_idle();
    const bool large = n >= qm::kReleasedOnPoolFrom;
    EXPECT_EQ(on_worker->load(), large ? static_cast<int>(n) : 0) << n;
    EXPECT_EQ(here->load(), large ? 0 : static_cast<int>(n)) << n;
  }
}

// ---------------------------------------------------------------- fork

// A process forked after its pool has started: the child makes a pool of its
// own, as a fresh process would, and never waits for the runs it inherited.

namespace {

// What a pool must do, checked on the executor's current pool of n workers.
void check_pool_contract(std::size_t n) {
  auto pool = qm::Executor::instance().cpu();
  ASSERT_EQ(pool->num_workers(), n);
  EXPECT_EQ(most_running_at_once(*pool, 3 * n + 1, n), n);

  // Every index once, also through a loop nested in another; the first
  // failure comes back with its type.
  std::vector<std::atomic<int>> hits(20000);
  pool->run_parallel_for(0, 100, [&](std::size_t i) {
    pool->parallel_for(i * 200, i * 200 + 200, [&](std::size_t k) { hits[k]++; });
  });
  EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](auto& h) { return h.load() == 1; }));
  EXPECT_THROW(pool->run_parallel_for(0, 1000,
                                      [](std::size_t i) {
                                        if (i == 500) throw std::out_of_range("boom");
                                      }),
               std::out_of_range);

  // Worker indices lie in [0, n) on the pool, -1 off it.
  std::mutex mutex;
  std::set<int> seen;
  pool->run_parallel_for(0, 5000, [&](std::size_t) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.insert(qm::worker_index());
  });
  EXPECT_EQ(qm::worker_index(), -1);
  EXPECT_GE(*seen.begin(), 0);
  EXPECT_LT(*seen.rbegin(), static_cast<int>(n));

  // A cancelled run hands out no more work and ends with RunCancelled.
  std::atomic<std::size_t> ran{0};
  std::latch started(1), go(1);
  auto run = pool->submit([&] {
    pool->parallel_for(0, 100000, [&](std::size_t) {
      if (ran.fetch_add(1) == 0) started.count_down();
      go.wait();
    });
  });
  started.wait();
  qm::cancel_runs_submitted_here();
  go.count_down();
  EXPECT_THROW(run.get(), qm::RunCancelled);
  EXPECT_LT(ran.load(), 100000u);
}

std::size_t fresh_process_workers() { return std::min(qm::hardware_threads(), qm::kMaxPoolWorkers); }

}  // namespace

TEST(ExecutorFork, ChildRunsOnAPoolOfItsOwnWhileTheParentsRunGoesOn) {
  auto& executor = qm::Executor::instance();
  executor.limit_cpus(2);
  // A run holds one of the parent's workers across the fork.
  std::latch held(1), release(1);
  auto parent_run = executor.cpu()->submit([&] {
    held.count_down();
    release.wait();
  });
  held.wait();
  EXPECT_TRUE(qm_test::passes_in_forked_child([] {
    check_pool_contract(fresh_process_workers());
    qm::Executor::instance().limit_cpus(3);
    check_pool_contract(3);
    // And so on down the generations.
    EXPECT_TRUE(qm_test::passes_in_forked_child([] { check_pool_contract(fresh_process_workers()); }));
  }));
  release.count_down();
  parent_run.get();
  check_pool_contract(2);
  executor.limit_cpus(qm::hardware_threads());
}

// The forking thread's call has a run going in the parent: in the child,
// which has no such run, giving up on the thread's runs waits for nothing,
// and the thread's next call runs on the child's pool.
TEST(ExecutorFork, TheForkingThreadsRunsStayBehind) {
  auto& executor = qm::Executor::instance();
  executor.limit_cpus(2);
  std::atomic<std::size_t> ran{0};
  std::latch started(1), go(1);
  auto run = counted_gated_loop(*executor.cpu(), 1, ran, started, go);
  started.wait();
  EXPECT_TRUE(qm_test::passes_in_forked_child([] {
    qm::abandon_runs_submitted_here();  // the alarm ends a child that waits here
    std::atomic<bool> ran_here{false};
    qm::Executor::instance().cpu()->submit([&] { ran_here = true; }).get();
    EXPECT_TRUE(ran_here.load());
  }));
  go.count_down();
  run.get();
  EXPECT_EQ(ran.load(), 1u);
  executor.limit_cpus(qm::hardware_threads());
}

// A child forked once oneTBB ran has a pool of plain threads: a call
// that gives up there skips its queued runs and waits only for those that
// had begun, as in the parent.
TEST(ExecutorFork, AChildsPoolSkipsAndWaitsForAbandonedRunsAsTheParentsDoes) {
  qm::Executor::instance().cpu()->run_parallel_for(0, 1000, [](std::size_t) {});
  EXPECT_TRUE(qm_test::passes_in_forked_child([] {
    check_an_abandoned_run_that_had_not_begun_never_runs();
    check_abandoning_waits_for_the_runs_that_had_begun();
  }));
}

TEST(ExecutorFork, ARunningJobIsLostInTheChildAndAFinishedOneIsNot) {
  auto& executor = qm::Executor::instance();
  qm::GatedTask running(1), finished(0);
  running.start(executor);
  finished.start(executor);
  while (!running.at_gate()) std::this_thread::yield();
  while (finished.is_running()) std::this_thread::yield();
  const std::uint64_t generation = qm::fork_generation();
  EXPECT_TRUE(qm_test::passes_in_forked_child([&] {
    EXPECT_EQ(qm::fork_generation(), generation + 1);
    EXPECT_TRUE(running.run_lost_in_fork());
    EXPECT_THROW(running.wait_for(10), qm::ForkedWhileRunning);
    EXPECT_TRUE(running.join_for(60'000));  // nothing here to wait for
    running.stop_and_join();
    EXPECT_FALSE(finished.run_lost_in_fork());
    EXPECT_TRUE(finished.wait_for(0));
    // A job started here runs on the child's pool.
    qm::GatedTask fresh(1);
    fresh.start(qm::Executor::instance());
    EXPECT_FALSE(fresh.run_lost_in_fork());
    fresh.advance();
    EXPECT_TRUE(fresh.wait_for(60'000));
  }));
  EXPECT_FALSE(running.run_lost_in_fork());
  running.advance();
  EXPECT_TRUE(running.wait_for(60'000));
  EXPECT_TRUE(finished.wait_for(0));
}
