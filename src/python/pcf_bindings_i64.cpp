// Pcf classes of value type long.
#include "python/pcf_classes.h"
#include "python/register.h"

namespace qm_py {

void register_Pcf_i64_i64_classes(py::module_& m, const std::string& suffix) {
  register_pcf_classes<long>(m, suffix);
}

}  // namespace qm_py
