#pragma once
// Shared road of the pairwise distance and kernel functions: allocate the
// result, start the empty job when there are no Pcfs, otherwise choose the
// device, announce it and start the job on the Pcfs of the first axis.

#include <memory>
#include <utility>
#include <vector>

#include "matrix/cpu_pairwise_integration_task.h"
#include "matrix/device_choice.h"
#include "matrix/distance_functions.h"
#include "matrix/job_pcf_copies.h"
#include "matrix/pair_value.h"
#include "matrix/started_job.h"
#include "matrix/tensor_1d_value_iterator.h"
#include "module/executor.h"

namespace qm::detail {

struct DeviceLines {
  const char* cpu;
  const char* cuda;
};

// launch_cuda(result, copies) is the CUDA road of one function: it makes the
// (unstarted) job that keeps the private copies of the Pcfs it is handed.
template <class Matrix, bool IncludeDiagonal, class Op, class T, class Launch>
StartedJob<Matrix> start_pairwise(const Tensor<Pcf<T, T>>& pcfs, const Op& op,
                                  DeviceLines lines, const Launch& launch_cuda) {
  const std::size_t n = pairwise_count(pcfs);
  StartedJob<Matrix> out{nullptr, Matrix(n)};
  if (n == 0) {
    out.job = make_empty_task();
    return out;
  }
  const Device device = choose_pairwise_device(n);
  announce_device(device == Device::cpu ? lines.cpu : lines.cuda);
  using It = Tensor1dValueIterator<Pcf<T, T>>;
  if (device == Device::cuda) {
    auto job = launch_cuda(out.result, job_pcf_copies(It::begin(pcfs), It::end(pcfs)));
    job->start(Executor::instance());
    out.job = std::move(job);
    return out;
  }
  using Job = CpuPairwiseIntegrationTask<Op, It, Matrix, IncludeDiagonal>;
  auto job = std::make_unique<Job>(It::begin(pcfs), It::end(pcfs), out.result, op);
  job->start(Executor::instance());
  out.job = std::move(job);
  return out;
}

}  // namespace qm::detail
