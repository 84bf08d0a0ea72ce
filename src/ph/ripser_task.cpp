#include "ph/ripser_task.h"

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ph/item_persistence.h"
#include "tensor/walk.h"

namespace qm::ph {

namespace {

template <class Input, class T>
class RipserTaskImpl final : public StoppableTask<void> {
public:
  RipserTaskImpl(const Tensor<Input>& input, Tensor<Barcode<T>>& out_target, std::uint64_t max_dim,
                 bool omit_infinite_bar)
      : input_(input), out_target_(out_target), max_dim_(max_dim),
        omit_infinite_bar_(omit_infinite_bar) {}

protected:
  std::future<void> run_async(Executor& executor) override {
    std::vector<std::size_t> shape = input_.shape;
    shape.push_back(static_cast<std::size_t>(max_dim_) + 1);
    Tensor<Barcode<T>> result(shape, Barcode<T>());  // throws before out_target changes
    out_ = result;
    out_target_ = std::move(result);
    begin_step(input_.element_count(), "Computing persistence", "pointcloud");
    return parallel_walk_async(
        input_, [this](const std::vector<std::size_t>& index) { compute_item(index); }, executor);
  }

private:
  void compute_item(const std::vector<std::size_t>& index) {
    if (stop_requested()) return;
    if constexpr (std::is_same_v<Input, Tensor<T>>) {
      barcodes_of_point_cloud<T>(input_, index, out_, max_dim_, omit_infinite_bar_);
    } else {
      const DistanceMatrix<T>& matrix = input_.element(index);
      if (matrix.size() != 0)
        barcodes_of_distance_matrix<T>(matrix, index, out_, max_dim_, omit_infinite_bar_);
    }
    add_completed(1);
  }

  Tensor<Input> input_;
  Tensor<Barcode<T>>& out_target_;
  Tensor<Barcode<T>> out_;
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
