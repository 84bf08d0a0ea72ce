// Long walks on the calling thread run the installed interrupt check about
// every kInterruptPollElements elements, and the check's exception ends them.

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>

#include "counting_interrupt_check.h"
#include "module/interrupt_poll.h"
#include "tensor/allclose.h"
#include "tensor/tensor.h"
#include "tensor/walk_kernels.h"

namespace {

using qm_test::CheckGuard;
using qm_test::g_checks;
using qm_test::Interrupt;
using qm_test::kPoll;


// One element broadcast along a long last axis: a single run of the walk.
qm::Tensor<double> broadcast_one(std::size_t n) {
  return qm::Tensor<double>({1}, 1.0).broadcast_to({n});
}

TEST(InterruptPoll, LongRunsAreCheckedAboutEveryPollInterval) {
  const CheckGuard guard(0);
  qm::Tensor<double> t = broadcast_one(5 * kPoll + 3);
  qm::walk_scalar<double, qm::ScalarOp::add>(t, 1.0);
  EXPECT_EQ(g_checks, 5u);
  EXPECT_EQ(t.data[0], 1.0 + 5 * kPoll + 3);
  EXPECT_TRUE(t.array_equal(t));
  EXPECT_EQ(g_checks, 10u);
}

TEST(InterruptPoll, TheCheckEndsTheWalkAndKeepsWhatWasWritten) {
  qm::Tensor<double> t = broadcast_one(10 * kPoll);  // made first: its fill counts work too
  const CheckGuard guard(2);
  EXPECT_THROW((qm::walk_scalar<double, qm::ScalarOp::add>(t, 1.0)), Interrupt);
  EXPECT_EQ(t.data[0], 1.0 + 2 * kPoll);
  EXPECT_THROW(qm::allclose(t, t, 0.0, 0.0), Interrupt) << "every later check throws";
}

TEST(InterruptPoll, ManyShortWalksShareOneCount) {
  const CheckGuard guard(0);
  qm::Tensor<double> t({1000}, 0.0);
  for (std::size_t k = 0; k < 3 * kPoll / 1000 + 1; ++k) qm::walk_scalar<double, qm::ScalarOp::add>(t, 1.0);
  EXPECT_EQ(g_checks, 3u);
}

TEST(InterruptPoll, HeldChecksAreNotRun) {
  const CheckGuard guard(1);
  qm::Tensor<double> t = broadcast_one(3 * kPoll);
  {
    const qm::InterruptChecksHeld held;
    EXPECT_NO_THROW((qm::walk_scalar<double, qm::ScalarOp::add>(t, 1.0)));
  }
  EXPECT_THROW((qm::walk_scalar<double, qm::ScalarOp::add>(t, 1.0)), Interrupt);
}

TEST(InterruptPoll, NothingIsCalledWithoutAnInstalledCheck) {
  qm::install_interrupt_check(nullptr);
  qm::Tensor<double> t = broadcast_one(3 * kPoll);
  EXPECT_NO_THROW((qm::walk_scalar<double, qm::ScalarOp::add>(t, 1.0)));
}

}  // namespace
