#include "ph/ripser_task.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "module/interrupt_poll.h"
#include "ph/item_persistence.h"
#include "ph/job_output.h"
#include "tensor/compound_element_family.h"
#include "tensor/element_work.h"
#include "tensor/storage_pin.h"
#include "tensor/walk.h"

namespace qm::ph {

namespace {

// Deep copies of the inputs: Python may replace or change the caller's point
// clouds and matrices (numpy views reach their numbers) while the job runs.
// Polls as it goes: a broadcast view holds millions of items.
template <class Input>
Tensor<Input> private_input(const Tensor<Input>& input) {
  Tensor<Input> copy = input.copy();  // row-major from storage position 0
  const std::size_t count = copy.element_count();
  InterruptPoll poll;
  for (std::size_t k = 0; k < count; ++k) {
    Input& item = copy.data[static_cast<std::ptrdiff_t>(k)];
    item = ElementFamily<Input>::deep_copy(item);
    poll.count(1 + qm::detail::entry_units(item));  // a point cloud's copy counts itself
  }
  return copy;
}

template <class Input, class T>
class RipserTaskImpl final : public StoppableTask<void> {
public:
  RipserTaskImpl(const Tensor<Input>& input, Tensor<Barcode<T>>& out_target, std::uint64_t max_dim,
                 bool omit_infinite_bar)
      : input_(private_input(input)), out_target_(out_target), max_dim_(max_dim),
        omit_infinite_bar_(omit_infinite_bar) {}

protected:
  std::future<void> run_async(Executor& executor) override {
    std::vector<std::size_t> shape = input_.shape;
    const std::size_t per_item = static_cast<std::size_t>(max_dim_) + 1;
    shape.push_back(per_item);
    detail::checked_element_count(shape);  // throws before out_target changes
    const std::size_t count = input_.element_count();
    out_ = std::make_unique<JobOutput<Barcode<T>>>(shape, per_item);
    // Checked again right before the swap: the private copy of the inputs
    // lets other threads run, and a computation reading out_target meanwhile
    // holds a pin on it.
    check_writable(out_target_);
    out_target_ = out_->visible();
    begin_step(count, "Computing persistence", "pointcloud");
    return detail::parallel_walk_impl(
        input_,
        [this](const std::vector<std::size_t>& index, std::size_t flat) {
          out_->run_item(flat, [&] { return compute_item(index); });
        },
        executor, [this] { out_->run_ended(); });
  }

private:
  bool compute_item(const std::vector<std::size_t>& index) {
    if (stop_requested()) return false;
    if constexpr (std::is_same_v<Input, Tensor<T>>) {
      barcodes_of_point_cloud<T>(input_, index, out_->staged(), max_dim_, omit_infinite_bar_);
    } else {
      const DistanceMatrix<T>& matrix = input_.element(index);
      if (matrix.size() != 0)
        barcodes_of_distance_matrix<T>(matrix, index, out_->staged(), max_dim_, omit_infinite_bar_);
    }
    add_completed(1);
    return true;
  }

  Tensor<Input> input_;
  Tensor<Barcode<T>>& out_target_;
  std::unique_ptr<JobOutput<Barcode<T>>> out_;
  std::uint64_t max_dim_;
  bool omit_infinite_bar_;
};

template <class Input, class T>
std::unique_ptr<StoppableTask<void>> start_ripser_task(const Tensor<Input>& input,
                                                       Tensor<Barcode<T>>& out,
                                                       std::uint64_t max_dim,
                                                       bool omit_infinite_bar) {
  // The dimension count max_dim + 1 must not wrap, and no index range could
  // serve dimensions this high.
  if (max_dim >> 63)
    throw std::invalid_argument("max_dim " + std::to_string(max_dim) +
                                " is too large (it must be below 2^63)");
  check_writable(out);  // replacing a tensor in use is refused before the inputs are copied
  auto job = std::make_unique<RipserTaskImpl<Input, T>>(input, out, max_dim, omit_infinite_bar);
  job->start(Executor::instance());
  return job;
}

}  // namespace

template <class T>
std::unique_ptr<StoppableTask<void>> make_ripser_pcloud_euclidean_task(
    const Tensor<Tensor<T>>& point_clouds, Tensor<Barcode<T>>& out, std::uint64_t max_dim,
    bool omit_infinite_bar) {
  return start_ripser_task(point_clouds, out, max_dim, omit_infinite_bar);
}

template <class T>
std::unique_ptr<StoppableTask<void>> make_ripser_distmat_task(
    const Tensor<DistanceMatrix<T>>& distance_matrices, Tensor<Barcode<T>>& out,
    std::uint64_t max_dim, bool omit_infinite_bar) {
  return start_ripser_task(distance_matrices, out, max_dim, omit_infinite_bar);
}

#define QM_PH_INSTANTIATE_RIPSER_TASKS(T)                                            \
  template std::unique_ptr<StoppableTask<void>> make_ripser_pcloud_euclidean_task<T>( \
      const Tensor<Tensor<T>>&, Tensor<Barcode<T>>&, std::uint64_t, bool);           \
  template std::unique_ptr<StoppableTask<void>> make_ripser_distmat_task<T>(         \
      const Tensor<DistanceMatrix<T>>&, Tensor<Barcode<T>>&, std::uint64_t, bool);
QM_PH_INSTANTIATE_RIPSER_TASKS(float)
QM_PH_INSTANTIATE_RIPSER_TASKS(double)

}  // namespace qm::ph
