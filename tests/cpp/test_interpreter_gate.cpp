#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "module/interpreter_gate.h"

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
  qm::InterpreterGate::close();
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
