// Pcf classes of value type float.
#include "python/pcf_classes.h"
#include "python/register.h"

namespace qm_py {

void register_Pcf_f32_f32_classes(py::module_& m, const std::string& suffix) {
  register_pcf_classes<float>(m, suffix);
}

}  // namespace qm_py
