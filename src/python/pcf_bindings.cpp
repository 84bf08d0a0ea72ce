// Python classes of Pcfs, rectangles, backends and Pcf futures.
// The Pcf classes come with the Pcf bindings; the futures are registered last.

#include "python/future.h"
#include "python/register.h"

namespace qm_py {

// Until the Pcf classes exist the futures stand alone; their value type
// becomes qm::Pcf<T, T>.
template <class T>
static void register_pcf_classes(py::module_& m, const std::string& suffix) {
  register_future_class<T>(m, suffix);
}

void register_Pcf_f32_f32_classes(py::module_& m, const std::string& s) { register_pcf_classes<float>(m, s); }
void register_Pcf_f64_f64_classes(py::module_& m, const std::string& s) { register_pcf_classes<double>(m, s); }
void register_Pcf_i32_i32_classes(py::module_& m, const std::string& s) { register_pcf_classes<int>(m, s); }
void register_Pcf_i64_i64_classes(py::module_& m, const std::string& s) { register_pcf_classes<long>(m, s); }

}  // namespace qm_py
