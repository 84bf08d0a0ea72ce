#pragma once
// What every matrix, cross-distance and kernel function returns: the started
// job and the result it fills (a handle sharing the job's storage).
//
// The job may still be running: its owner must stop and join it (or wait for
// it) before destroying it.

#include <memory>

#include "module/stoppable_task.h"

namespace qm {

template <class R>
struct StartedJob {
  std::unique_ptr<StoppableTask<void>> job;
  R result;
};

}  // namespace qm
