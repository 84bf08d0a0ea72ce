// Pcf classes of value type double.
#include "python/pcf_classes.h"
#include "python/register.h"

namespace qm_py {

void register_Pcf_f64_f64_classes(py::module_& m, const std::string& suffix) {
  register_pcf_classes<double>(m, suffix);
}

}  // namespace qm_py
