#pragma once
// Small helpers shared by the C++ tests.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "module/stoppable_task.h"
#include "pcf/pcf.h"
#include "tensor/tensor.h"

namespace qm_test {

// The message of the exception f throws.
template <class F>
std::string message_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

// Runs `checks` in a child forked from this process; true when the child
// passed them all. The child's failures print as the test's own would; it
// ends with _exit, so that nothing of the test harness runs twice. An alarm
// ends a child that hangs.
//
// gcc's sanitizer runtimes do not take their allocator's locks around a fork
// as glibc's malloc does: a child forked while another thread allocates
// inherits a lock held for good and blocks at its first allocation there.
// Under them the checks are skipped (the test is reported skipped).
inline bool passes_in_forked_child(const std::function<void()>& checks) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  (void)checks;
  [] { GTEST_SKIP() << "the sanitizer runtime's allocator is not safe to fork"; }();
  return true;
#endif
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(120);
    checks();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Polls until the job's run has finished (rethrowing its failure).
inline void wait_done(qm::StoppableTask<void>& job) {
  while (!job.wait_for(20)) {
  }
}

// A 1-d mask tensor holding bits.
inline qm::Tensor<bool> mask(std::vector<bool> bits) {
  qm::Tensor<bool> m({bits.size()}, false);
  for (std::size_t i = 0; i < bits.size(); ++i) m.data[i] = bits[i];
  return m;
}

// A 1-d Int64 tensor of positions.
inline qm::Tensor<long> positions(std::vector<long> ix) {
  qm::Tensor<long> t({ix.size()}, 0);
  for (std::size_t i = 0; i < ix.size(); ++i) t.data[i] = ix[i];
  return t;
}

// A 1-d tensor holding copies of the Pcfs.
template <class T>
qm::Tensor<qm::Pcf<T, T>> as_tensor(const std::vector<qm::Pcf<T, T>>& pcfs) {
  qm::Tensor<qm::Pcf<T, T>> t({pcfs.size()}, qm::Pcf<T, T>());
  for (std::size_t k = 0; k < pcfs.size(); ++k) t.data[k] = pcfs[k];
  return t;
}

// Bit-equal, or both NaN (a NaN's payload depends on operand order, which
// the compiler may choose).
template <class T>
::testing::AssertionResult same_value(T got, T walk, std::size_t i, std::size_t j) {
  using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  if ((std::isnan(got) && std::isnan(walk)) || std::bit_cast<Bits>(got) == std::bit_cast<Bits>(walk))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pair (" << i << ", " << j << "): computed " << got
                                       << ", walk " << walk;
}

// p as the library sees it, a run-time value: with p known at compile time
// the compiler may turn pow(x, 2) into x * x for the reference only.
template <class T>
T runtime(T x) {
  volatile T v = x;
  return v;
}

}  // namespace qm_test
