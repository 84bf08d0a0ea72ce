#pragma once
// Small helpers shared by the C++ tests.

#include <exception>
#include <string>

#include "module/stoppable_task.h"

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

}  // namespace qm_test
