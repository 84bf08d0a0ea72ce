/*
 * Keeps the throwing paths of DistanceMatrix out of line and holds its float and double
 * instantiations, which the header declares extern.
 */
#include "matrix/distance_matrix.h"

namespace qm {

namespace detail {

void throw_negative_distance() {
  throw std::invalid_argument("Distance matrix entries must be nonnegative");
}

void throw_nonzero_diagonal() {
  throw std::invalid_argument("Diagonal entries of a distance matrix must be zero");
}

}  // namespace detail

template class DistanceMatrix<float>;
template class DistanceMatrix<double>;

}  // namespace qm
