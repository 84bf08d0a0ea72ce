// The persistence classes with suffix "64".

#include "python/persistence_classes.h"

namespace qm_py {
QM_PY_PERSISTENCE_CLASSES(, double)
}  // namespace qm_py
