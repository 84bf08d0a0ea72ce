#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "module/interpreter_gate.h"
#include "test_support.h"

namespace {

// Exits 0 when every check holds. Closing the gate is final for the
// process, so this runs in a child of its own.
[[noreturn]] void gate_life() {
  int calls = 0;
  auto bump = [&] { ++calls; };
  bool ok = qm::run_locked(bump) && calls == 1;  // no runner: at once
  {
    qm::InterpreterGateScope inside;
    ok = ok && qm::InterpreterGate::try_enter();
    qm::InterpreterGate::leave();
  }
  ok = ok && qm::InterpreterGate::close(std::chrono::steady_clock::now()) &&
       !qm::InterpreterGate::stranded();
  ok = ok && !qm::InterpreterGate::try_enter();
  try {
    qm::InterpreterGateScope refused;
    ok = false;
  } catch (const std::runtime_error&) {
  }
  std::exit(ok ? 0 : 1);
}

}  // namespace

TEST(InterpreterGate, RunsWithoutRunnerThenRefusesOnceClosed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(gate_life(), testing::ExitedWithCode(0), "");
}

namespace {

// A thread that stays inside (a native callback waiting for something the
// exiting thread holds): close() gives up at its deadline, not before, and
// the gate is left stranded; entries are refused meanwhile and after.
[[noreturn]] void close_with_a_thread_inside() {
  std::atomic<bool> inside{false}, release{false};
  std::thread stuck([&] {
    qm::InterpreterGateScope gate;
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto start = std::chrono::steady_clock::now();
  bool ok = !qm::InterpreterGate::close(start + std::chrono::milliseconds(200));
  ok = ok && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(200);
  ok = ok && qm::InterpreterGate::stranded() && !qm::InterpreterGate::try_enter();
  release = true;
  stuck.join();
  std::exit(ok ? 0 : 1);
}

// Entries nest, and a thread that entered and left leaves the gate free.
[[noreturn]] void nested_entries_from_many_threads() {
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k)
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) {
        qm::InterpreterGateScope outer;
        qm::InterpreterGateScope inner;
      }
    });
  for (auto& t : threads) t.join();
  const bool ok = qm::InterpreterGate::close(std::chrono::steady_clock::now()) &&
                  !qm::InterpreterGate::stranded();
  std::exit(ok ? 0 : 1);
}

}  // namespace

TEST(InterpreterGate, CloseGivesUpOnAThreadThatStaysInside) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(close_with_a_thread_inside(), testing::ExitedWithCode(0), "");
}

TEST(InterpreterGate, ThreadsThatLeftDoNotHoldTheGate) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(nested_entries_from_many_threads(), testing::ExitedWithCode(0), "");
}

// The entries of threads that a fork did not copy are gone in the child:
// its exit waits only for the forking thread's own. The parent's stay.
TEST(InterpreterGate, AForkedChildKeepsOnlyTheForkingThreadsEntries) {
  std::atomic<bool> inside{false}, release{false};
  std::thread other([&] {
    qm::InterpreterGateScope scope;
    inside.store(true);
    while (!release.load()) std::this_thread::yield();
  });
  while (!inside.load()) std::this_thread::yield();
  qm::InterpreterGate::try_enter();
  const bool passed = qm_test::passes_in_forked_child([] {
    EXPECT_TRUE(qm::InterpreterGate::inside());
    qm::InterpreterGate::leave();
    EXPECT_TRUE(qm::InterpreterGate::close(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
    EXPECT_FALSE(qm::InterpreterGate::stranded());
  });
  EXPECT_TRUE(passed);
  qm::InterpreterGate::leave();
  release.store(true);
  other.join();
}
