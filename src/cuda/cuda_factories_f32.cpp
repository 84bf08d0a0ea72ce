/*
 * Instantiates the job factories and the launcher installer for float.
 */
#include "cuda/cuda_factories_impl.h"
#include "matrix/cuda_launchers.h"

namespace qm {
QM_CUDA_FACTORIES(float)
}  // namespace qm
