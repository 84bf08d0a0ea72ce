// Pcf classes of value type int.
#include "python/pcf_classes.h"
#include "python/register.h"

namespace qm_py {

void register_Pcf_i32_i32_classes(py::module_& m, const std::string& suffix) {
  register_pcf_classes<int>(m, suffix);
}

}  // namespace qm_py
