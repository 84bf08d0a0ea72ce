/*
 * Compiles the float and double versions that the header declares extern.
 */
#include "matrix/symmetric_matrix.h"

namespace qm {

template class SymmetricMatrix<float>;
template class SymmetricMatrix<double>;

}  // namespace qm
