// Random generators, noisy test functions and the Poisson classes.

#include "python/register.h"

namespace qm_py {

template <class T>
struct PyPoissonBindings {};

void register_random(py::module_&) {}

// A class without constructor: it serves as a namespace for sample_poisson.
template <class T>
static void register_poisson_class(py::module_& pp, const std::string& suffix) {
  py::class_<PyPoissonBindings<T>>(pp, ("Poisson" + suffix).c_str());
}

void register_Poisson32_class(py::module_& pp, const std::string& s) { register_poisson_class<float>(pp, s); }
void register_Poisson64_class(py::module_& pp, const std::string& s) { register_poisson_class<double>(pp, s); }

}  // namespace qm_py
