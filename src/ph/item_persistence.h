#pragma once
// The persistence of one item of a job's input: a point cloud (m points
// with c coordinates, Euclidean distances) or a distance matrix. The
// barcodes of dimensions 0 .. max_dim go to out at (item index..., d).
// Everything is computed in double; float inputs are widened and float
// barcodes receive the pairs rounded to nearest.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "matrix/distance_matrix.h"
#include "ph/barcode.h"
#include "ph/ripser_computation.h"
#include "tensor/tensor.h"

namespace qm::ph {

// Two points whose distance is NaN, i > j: infinite with the same sign in
// one coordinate (inf - inf). i = 0: no such pair.
struct NanDistance {
  std::size_t i = 0, j = 0;
};

// The distances of m points of c coordinates (point j at points[j * c]):
// squares summed in coordinate order, then the square root. With `nan`
// given, the first NaN distance in table order ends the computation, its
// pair stored there and the table left incomplete; without it, NaN
// distances are stored as they come.
PackedDistances euclidean_distances(const double* points, std::size_t m, std::size_t c,
                                    NanDistance* nan = nullptr);

// The smallest, over the points, of the largest distance to any point: from
// there on the Rips complex is a cone, so no class born later survives.
// NaN distances are passed over.
double minimax_radius(const PackedDistances& table);

// The point cloud at `index` of `clouds`. A 0-d cloud or one with an extent
// 0 writes nothing; a cloud of rank other than 2 throws std::runtime_error.
template <class T>
void barcodes_of_point_cloud(const Tensor<Tensor<T>>& clouds, const std::vector<std::size_t>& index,
                             const Tensor<Barcode<T>>& out, std::uint64_t max_dim,
                             bool omit_infinite_bar);

// A distance matrix of size at least 1, stored for the item at `index`.
template <class T>
void barcodes_of_distance_matrix(const DistanceMatrix<T>& matrix,
                                 const std::vector<std::size_t>& index,
                                 const Tensor<Barcode<T>>& out, std::uint64_t max_dim,
                                 bool omit_infinite_bar);

#define QM_PH_DECLARE_ITEM_PERSISTENCE(T)                                                   \
  extern template void barcodes_of_point_cloud<T>(const Tensor<Tensor<T>>&,                 \
                                                  const std::vector<std::size_t>&,          \
                                                  const Tensor<Barcode<T>>&, std::uint64_t, \
                                                  bool);                                    \
  extern template void barcodes_of_distance_matrix<T>(                                      \
      const DistanceMatrix<T>&, const std::vector<std::size_t>&, const Tensor<Barcode<T>>&, \
      std::uint64_t, bool);
QM_PH_DECLARE_ITEM_PERSISTENCE(float)
QM_PH_DECLARE_ITEM_PERSISTENCE(double)
#undef QM_PH_DECLARE_ITEM_PERSISTENCE

}  // namespace qm::ph
