#pragma once
// Small helpers shared by the C++ tests.

#include <exception>
#include <string>
#include <vector>

#include "module/stoppable_task.h"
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

}  // namespace qm_test
