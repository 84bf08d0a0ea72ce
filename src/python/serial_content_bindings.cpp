// Pcf tensors built from serialised content (make_from_serial_content_*).

#include "python/register.h"

namespace qm_py {

void register_serial_content_functions(py::module_&) {}

}  // namespace qm_py
