/*
 * Builds the CUDA integration jobs by pairing an integrand with a result writer and a skip mode.
 * The public factories choose the operation and matrix type and forward to one of two helpers, one
 * for a list against itself and one for two lists. The Pcfs are moved all the way into the job,
 * while the writer is built from the caller's result. A closing macro generates the code for one
 * scalar type.
 */
#pragma once
// Definitions of the factories; cuda_factories_f32.cpp and _f64.cpp
// instantiate them.

#include "cuda/cuda_factories.h"
#include "cuda/cuda_integration_task.h"
#include "matrix/cuda_launchers.h"
#include "pcf/lp_exponent.h"
#include "pcf/pair_integrals.h"

namespace qm {

namespace detail {

// The second list stays empty because a pairwise job reads its rows and columns from the same
// data. Mode is passed twice, in the writer's type and as the run-time value that reaches the
// kernel; both come from one template parameter so that they cannot differ.
template <class T, class Op, class Matrix, TriangleSkipMode Mode>
CudaJob<T> make_pairwise_job(Matrix& result, std::vector<Pcf<T, T>> pcfs, Op op, T a,
                             T b) {
  using Job = CudaPairwiseIntegrationTask<T, Op, Matrix, Mode>;
  return std::make_unique<Job>(BlockResultWriter<Matrix, Mode>{result}, std::move(pcfs),
                               std::vector<Pcf<T, T>>{}, op, a, b, Mode);
}

template <class T, class Op>
CudaJob<T> make_cross_job(Tensor<T>& result, std::vector<Pcf<T, T>> pcfs_a,
                          std::vector<Pcf<T, T>> pcfs_b, Op op, T a, T b) {
  using Job = CudaCrossIntegrationTask<T, Op>;
  using Writer = BlockResultWriter<DenseMatrixView<T>, TriangleSkipMode::None>;
  // Read before the job's constructor moves pcfs_b away.
  const std::size_t columns = pcfs_b.size();
  return std::make_unique<Job>(Writer{DenseMatrixView<T>{result, columns}}, std::move(pcfs_a),
                               std::move(pcfs_b), op, a, b, TriangleSkipMode::None);
}

}  // namespace detail

// Cells with column >= row are skipped, so three Pcfs give the three cells (1,0), (2,0) and (2,1).
template <class T>
CudaJob<T> create_cuda_block_integrate_l1_task(DistanceMatrix<T>& result,
                                               std::vector<Pcf<T, T>> pcfs, T a, T b) {
  return detail::make_pairwise_job<T, OperationL1Dist<T, T>, DistanceMatrix<T>,
                                   TriangleSkipMode::UpperAndDiagonal>(result, std::move(pcfs), {},
                                                                       a, b);
}

template <class T>
CudaJob<T> create_cuda_block_integrate_lp_task(DistanceMatrix<T>& result,
                                               std::vector<Pcf<T, T>> pcfs, T p, T a, T b) {
  // Runs first, so a throw here comes before a job exists; the kernel raises to p and then to 1 /
  // p.
  check_lp_exponent(p);
  return detail::make_pairwise_job<T, OperationLpDist<T, T>, DistanceMatrix<T>,
                                   TriangleSkipMode::UpperAndDiagonal>(result, std::move(pcfs), {p},
                                                                       a, b);
}

// Only cells with column > row are skipped, because the diagonal holds the integral of f * f and
// has to be computed: three Pcfs give six cells.
template <class T>
CudaJob<T> create_cuda_block_integrate_l2_kernel_task(SymmetricMatrix<T>& result,
                                                      std::vector<Pcf<T, T>> pcfs, T a, T b) {
  return detail::make_pairwise_job<T, OperationL2InnerProduct<T, T>, SymmetricMatrix<T>,
                                   TriangleSkipMode::StrictUpper>(result, std::move(pcfs), {}, a,
                                                                  b);
}

// Rows and columns index different lists, so no cell mirrors another and none is skipped: two by
// three Pcfs give six cells.
template <class T>
CudaJob<T> create_cuda_block_cdist_l1_task(Tensor<T>& result, std::vector<Pcf<T, T>> pcfs_a,
                                           std::vector<Pcf<T, T>> pcfs_b, T a, T b) {
  return detail::make_cross_job<T>(result, std::move(pcfs_a), std::move(pcfs_b),
                                   OperationL1Dist<T, T>{}, a, b);
}

template <class T>
CudaJob<T> create_cuda_block_cdist_lp_task(Tensor<T>& result, std::vector<Pcf<T, T>> pcfs_a,
                                           std::vector<Pcf<T, T>> pcfs_b, T p, T a, T b) {
  check_lp_exponent(p);
  return detail::make_cross_job<T>(result, std::move(pcfs_a), std::move(pcfs_b),
                                   OperationLpDist<T, T>{p}, a, b);
}

template <class T>
CudaJob<T> create_cuda_block_cdist_l2_kernel_task(Tensor<T>& result,
                                                  std::vector<Pcf<T, T>> pcfs_a,
                                                  std::vector<Pcf<T, T>> pcfs_b, T a, T b) {
  return detail::make_cross_job<T>(result, std::move(pcfs_a), std::move(pcfs_b),
                                   OperationL2InnerProduct<T, T>{}, a, b);
}

// Stores plain function pointers in the per-type launcher table, so running it again writes the
// same values.
template <class T>
void install_cuda_launchers() {
  CudaLaunchers<T>& l = cuda_launchers<T>;
  l.pdist_l1 = &create_cuda_block_integrate_l1_task<T>;
  l.pdist_lp = &create_cuda_block_integrate_lp_task<T>;
  l.l2_kernel = &create_cuda_block_integrate_l2_kernel_task<T>;
  l.cdist_l1 = &create_cuda_block_cdist_l1_task<T>;
  l.cdist_lp = &create_cuda_block_cdist_lp_task<T>;
}

// Expand once per scalar type, inside namespace qm since the names are unqualified. Callers that
// see only the declarations need these instantiations, so a factory dropped from the list fails at
// link time.
#define QM_CUDA_FACTORIES(T)                                                                \
  template CudaJob<T> create_cuda_block_integrate_l1_task(DistanceMatrix<T>&,               \
                                                          std::vector<Pcf<T, T>>, T, T);    \
  template CudaJob<T> create_cuda_block_integrate_lp_task(DistanceMatrix<T>&,               \
                                                          std::vector<Pcf<T, T>>, T, T, T); \
  template CudaJob<T> create_cuda_block_integrate_l2_kernel_task(                           \
      SymmetricMatrix<T>&, std::vector<Pcf<T, T>>, T, T);                                   \
  template CudaJob<T> create_cuda_block_cdist_l1_task(                                      \
      Tensor<T>&, std::vector<Pcf<T, T>>, std::vector<Pcf<T, T>>, T, T);                    \
  template CudaJob<T> create_cuda_block_cdist_lp_task(                                      \
      Tensor<T>&, std::vector<Pcf<T, T>>, std::vector<Pcf<T, T>>, T, T, T);                 \
  template CudaJob<T> create_cuda_block_cdist_l2_kernel_task(                               \
      Tensor<T>&, std::vector<Pcf<T, T>>, std::vector<Pcf<T, T>>, T, T);                    \
  template void install_cuda_launchers<T>();

}  // namespace qm
