// Runs queued on the CPU pool while another thread keeps replacing the pool:
// a run may end, and the replaced pool be freed, before the submitting thread
// has left the enqueue. Best run under the sanitizers, which see a pool freed
// under a submit; without them this catches only a crash.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "matrix/row_loop.h"
#include "module/executor.h"
#include "tensor/walk.h"

namespace {

// Calls submit_one() until `duration` has passed (at least once, however
// slow the machine), while a second thread replaces the CPU pool in a loop;
// returns the number of submissions. A fixed count of rounds would take
// far longer on a slow or loaded machine.
template <class Submit>
std::size_t submit_while_replacing(std::chrono::milliseconds duration, Submit submit_one) {
  auto& executor = qm::Executor::instance();
  std::atomic<bool> done{false};
  std::thread replacer([&] {
    for (std::size_t k = 0; !done.load(); ++k) executor.limit_cpus(1 + k % 2);
  });
  std::size_t rounds = 0;
  const auto until = std::chrono::steady_clock::now() + duration;
  do {
    submit_one(executor);
    ++rounds;
  } while (std::chrono::steady_clock::now() < until);
  done.store(true);
  replacer.join();
  executor.limit_cpus(qm::hardware_threads());
  return rounds;
}

TEST(PoolReplacement, RowLoopSubmittedWhilePoolsAreReplaced) {
  const std::size_t rounds = submit_while_replacing(std::chrono::milliseconds(400), [](auto& ex) {
    std::vector<std::atomic<int>> seen(5);
    std::atomic<int> ended{0};
    qm::detail::submit_row_loop(ex, seen.size(), [&](std::size_t i) { seen[i].fetch_add(1); },
                                [&] { ended.fetch_add(1); })
        .get();
    for (auto& s : seen) ASSERT_EQ(s.load(), 1);
    ASSERT_EQ(ended.load(), 1);
  });
  EXPECT_GT(rounds, 0u);
}

TEST(PoolReplacement, ParallelWalkSubmittedWhilePoolsAreReplaced) {
  const std::size_t rounds = submit_while_replacing(std::chrono::milliseconds(400), [](auto& ex) {
    std::vector<std::atomic<int>> seen(6);
    qm::detail::parallel_walk_shape(
        {2, 3}, [&](const std::vector<std::size_t>& index, std::size_t flat) {
          if (index[0] * 3 + index[1] == flat) seen[flat].fetch_add(1);
        }, ex)
        .get();
    for (auto& s : seen) ASSERT_EQ(s.load(), 1);
  });
  EXPECT_GT(rounds, 0u);
}

}  // namespace
