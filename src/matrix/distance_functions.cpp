/*
 * Computes L1 and Lp distances between Pcfs, as started jobs for whole tensors or directly on the
 * calling thread for one pair. The pairwise functions hand an operation, status lines and a CUDA
 * launcher to detail::start_pairwise, while the cross functions go through start_cross, which
 * allocates the result, copies the operands, picks a device and starts the job. The Lp variants
 * check the exponent first, send p == 1 to the L1 function and otherwise let visit_lp_road settle
 * the operation's type. A StartedJob comes back while its job may still be writing, so its result
 * is complete only once the job has ended.
 */
#include "matrix/distance_functions.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "matrix/cpu_cross_distance_task.h"
#include "matrix/cuda_launchers.h"
#include "matrix/packed_triangle.h"
#include "matrix/pairwise_start.h"
#include "module/release_on_pool.h"
#include "pcf/lp_exponent.h"
#include "pcf/segmented_walk.h"
#include "tensor/shape_text.h"

namespace qm {

template <class E>
std::size_t pairwise_count(const Tensor<E>& pcfs) {
  if (pcfs.shape.empty())
    throw std::invalid_argument("Expected a tensor of Pcfs with at least one dimension");
  const std::size_t n = pcfs.shape[0];
  // With a positive first extent, element (k, 0, ..., 0) must exist, so shape (3, 2, 0) throws.
  // With n == 0 no element is ever read, so shape (0, 0) passes and gives 0.
  if (n > 0)
    for (std::size_t k = 1; k < pcfs.shape.size(); ++k)
      if (pcfs.shape[k] == 0)
        throw std::invalid_argument(
            "Expected a tensor of Pcfs without zero extents after the first, got shape " +
            shape_to_string(pcfs.shape));
  return n;
}

namespace {

constexpr detail::DeviceLines kIntegralLines{"Integral computation on CPU(s)",
                                             "Integral computation on CUDA device(s)"};

// A row-major tensor of zeros on fresh zero pages: the calling thread
// writes none of them.
template <class T>
Tensor<T> zero_tensor(const std::vector<std::size_t>& shape) {
  Tensor<T> t;
  const std::size_t count = detail::checked_element_count(shape);
  t.data = detail::allocate_packed<T>(count);
  t.shape = shape;
  t.strides = detail::row_major_strides(shape);
  return t;
}

// launch_cuda(result, copies_x, copies_y) makes the CUDA job, which keeps the
// copies.
template <class Op, class T, class Launch>
StartedJob<Tensor<T>> start_cross(const Tensor<Pcf<T, T>>& x, const Tensor<Pcf<T, T>>& y,
                                  const Op& op, const Launch& launch_cuda) {
  // Joined shape: x of shape (2, 3) and y of shape (4) give (2, 3, 4), with nx = 6 and ny = 4.
  // Row-major order then puts the pair (r, j) at r * ny + j, which is where the CPU job writes it:
  // x element (1, 2) is r = 5, and with j = 3 lands at 23, the last of 24.
  std::vector<std::size_t> shape = x.shape;
  shape.insert(shape.end(), y.shape.begin(), y.shape.end());
  StartedJob<Tensor<T>> out{nullptr, zero_tensor<T>(shape)};
  const std::size_t nx = x.element_count(), ny = y.element_count();
  // An empty operand leaves the joined shape without elements, so copying and the device choice
  // are skipped.
  if (nx == 0 || ny == 0) {
    out.job = make_empty_task();
    return out;
  }
  // The copies of both operands: when the second is interrupted, the first
  // goes to the pool to be freed.
  std::vector<Pcf<T, T>> xs = x.to_vector();
  // Declared after xs, so it is destroyed first and still finds xs alive when an exception unwinds
  // this scope.
  const ReleasedOnPoolIfUnwinding unwinding(xs);
  std::vector<Pcf<T, T>> ys = y.to_vector();
  // Only the CUDA road is announced.
  if (choose_cross_device(nx, ny) == Device::cuda) {
    announce_device("Cross-distance computation on CUDA device(s)");
    auto job = launch_cuda(out.result, std::move(xs), std::move(ys));
    job->start(Executor::instance());
    out.job = std::move(job);
    return out;
  }
  using Job = CpuCrossDistanceTask<Op, Pcf<T, T>, Tensor<T>>;
  // A bare pointer into the result's storage; the job also takes out.result as its own handle, so
  // dst stays valid even if the caller drops the result early.
  T* dst = out.result.data.get() + out.result.offset;
  auto job = std::make_unique<Job>(std::move(xs), std::move(ys), out.result, dst, op);
  job->start(Executor::instance());
  out.job = std::move(job);
  return out;
}

}  // namespace

template <class T>
StartedJob<DistanceMatrix<T>> pdist_l1(const Tensor<Pcf<T, T>>& pcfs) {
  return detail::start_pairwise<DistanceMatrix<T>, false>(
      pcfs, OperationL1Dist<T, T>{}, kIntegralLines,
      [](DistanceMatrix<T>& result, std::vector<Pcf<T, T>> copies) {
        return cuda_launchers<T>.pdist_l1(result, std::move(copies), T(0), end_time<T>());
      });
}

template <class T>
StartedJob<DistanceMatrix<T>> pdist_lp(const Tensor<Pcf<T, T>>& pcfs, T p) {
  // Comes before the comparison with 1 and before any allocation, so a NaN or non-positive p never
  // reaches the choice of road.
  check_lp_exponent(p);
  if (p == T(1)) return pdist_l1(pcfs);  // the same values, without a power per term
  // The generic lambda is compiled once per road type, which turns the run-time p into a template
  // argument of the operation. Every instantiation returns the same StartedJob type, as the road
  // appears only in the operation.
  return visit_lp_road(p, [&](auto road) {
    return detail::start_pairwise<DistanceMatrix<T>, false>(
        pcfs, OperationLpDist<T, T, decltype(road)>{p}, kIntegralLines,
        [p](DistanceMatrix<T>& result, std::vector<Pcf<T, T>> copies) {
          return cuda_launchers<T>.pdist_lp(result, std::move(copies), p, T(0), end_time<T>());
        });
  });
}

template <class T>
StartedJob<Tensor<T>> cdist_l1(const Tensor<Pcf<T, T>>& x, const Tensor<Pcf<T, T>>& y) {
  return start_cross(x, y, OperationL1Dist<T, T>{},
                     [](Tensor<T>& result, std::vector<Pcf<T, T>> a, std::vector<Pcf<T, T>> b) {
                       // This pointer is null until a CUDA build installs it. start_cross calls
                       // the lambda only after choose_cross_device returned cuda, which requires
                       // cuda_road_installed().
                       return cuda_launchers<T>.cdist_l1(result, std::move(a), std::move(b), T(0),
                                                         end_time<T>());
                     });
}

template <class T>
StartedJob<Tensor<T>> cdist_lp(const Tensor<Pcf<T, T>>& x, const Tensor<Pcf<T, T>>& y, T p) {
  check_lp_exponent(p);
  if (p == T(1)) return cdist_l1(x, y);
  return visit_lp_road(p, [&](auto road) {
    return start_cross(x, y, OperationLpDist<T, T, decltype(road)>{p},
                       [p](Tensor<T>& result, std::vector<Pcf<T, T>> a, std::vector<Pcf<T, T>> b) {
                         return cuda_launchers<T>.cdist_lp(result, std::move(a), std::move(b), p,
                                                           T(0), end_time<T>());
                       });
  });
}

namespace {

// One pair, its walk cut into pieces walked side by side.
template <class Op, class T>
T single_pair_value(const Op& op, const Pcf<T, T>& f, const Pcf<T, T>& g) {
  // All pieces add up in acc before finish runs once on the total. For p = 2, pieces of 9 and 16
  // must give the root of 25, which is 5; a root per piece would give 3 + 4 = 7.
  T acc = 0;
  integrate_segmented(f, g, acc, op);
  return PairValue<Op>::finish(op, acc);
}

}  // namespace

template <class T>
T lp_distance_l1(const Pcf<T, T>& f, const Pcf<T, T>& g) {
  return single_pair_value(OperationL1Dist<T, T>{}, f, g);
}

template <class T>
T lp_distance_lp(const Pcf<T, T>& f, const Pcf<T, T>& g, T p) {
  check_lp_exponent(p);
  if (p == T(1)) return lp_distance_l1(f, g);
  // The road the matrix jobs take for this p: the same terms.
  return visit_lp_road(p, [&](auto road) {
    return single_pair_value(OperationLpDist<T, T, decltype(road)>{p}, f, g);
  });
}

// The template bodies live in this .cpp, so other translation units link only against the
// instantiations made here. The list mirrors the extern declarations in the header; a further
// value type needs a line in both.
#define QM_DISTANCE_FUNCTIONS(T)                                                              \
  template StartedJob<DistanceMatrix<T>> pdist_l1(const Tensor<Pcf<T, T>>&);                  \
  template StartedJob<DistanceMatrix<T>> pdist_lp(const Tensor<Pcf<T, T>>&, T);               \
  template StartedJob<Tensor<T>> cdist_l1(const Tensor<Pcf<T, T>>&, const Tensor<Pcf<T, T>>&); \
  template StartedJob<Tensor<T>> cdist_lp(const Tensor<Pcf<T, T>>&, const Tensor<Pcf<T, T>>&,  \
                                          T);                                                 \
  template T lp_distance_l1(const Pcf<T, T>&, const Pcf<T, T>&);                              \
  template T lp_distance_lp(const Pcf<T, T>&, const Pcf<T, T>&, T);                           \
  template std::size_t pairwise_count(const Tensor<Pcf<T, T>>&);
QM_DISTANCE_FUNCTIONS(float)
QM_DISTANCE_FUNCTIONS(double)
#undef QM_DISTANCE_FUNCTIONS

}  // namespace qm
