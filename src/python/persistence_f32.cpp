// The persistence classes with suffix "32".

#include "python/persistence_classes.h"

namespace qm_py {
QM_PY_PERSISTENCE_CLASSES(, float)
}  // namespace qm_py
