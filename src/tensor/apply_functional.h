#pragma once
// A job that maps every element of a tensor through a functional into the
// element at the same index of an output tensor. The whole map runs in
// run_async, on the thread that starts the job, so the job is finished when
// start returns; a failure leaves start (the job stores nothing). The job
// holds handles on both tensors; the output must have the input's shape.
// The walk counts one per element: a functional that goes through an
// element's points polls by itself as it does (the Pcf norms fold under
// their own poll).

#include <future>
#include <utility>
#include <vector>

#include "module/stoppable_task.h"
#include "tensor/tensor.h"
#include "tensor/walk.h"

namespace qm {

template <class In, class Out, class F>
class ApplyFunctional final : public StoppableTask<void> {
public:
  ApplyFunctional(In input, Out output, F functional)
      : input_(std::move(input)), output_(std::move(output)), functional_(std::move(functional)) {}

protected:
  std::future<void> run_async(Executor&) override {
    walk(input_, [this](const std::vector<std::size_t>& index) {
      output_.element(index) = functional_(input_.element(index));
    });
    std::promise<void> done;
    done.set_value();
    return done.get_future();
  }

private:
  In input_;
  Out output_;
  F functional_;
};

}  // namespace qm
