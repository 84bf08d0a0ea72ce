// Random generators, noisy test functions and the Poisson classes.

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "module/executor.h"
#include "python/gil_free_wait.h"
#include "python/gil_yield_scope.h"
#include "python/held_operands.h"
#include "python/init_once.h"
#include "python/register.h"
#include "random/noisy_functions.h"
#include "random/random_generator.h"
#include "random/sample_poisson.h"
#include "tensor/storage_pin.h"

namespace qm_py {

using Generator = qm::RandomGenerator<qm::Xoroshiro128pp>;

// Classes without constructor: they carry static functions only.
template <class T>
struct PyRandomBindings {};
template <class T>
struct PyPoissonBindings {};

// Samples into `out` on the CPU pool, waiting without the GIL: the run holds
// its own handle on `out` and owns lo and hi, and the generator was advanced
// before the wait. The results are moved into `out` with the GIL held again,
// all of them: a long store lets other threads run now and then, with `out`
// pinned meanwhile (Python writes to it are refused; reads see whole
// elements).
template <class T>
void sample_poisson_entry(qm::Tensor<qm::Tensor<T>>& out, std::uint64_t dim, T rate,
                          std::vector<T> lo, std::vector<T> hi, Generator* generator) {
  qm::check_not_on_pool_worker("sample_poisson");
  qm::check_writable(out);
  qm::Executor& executor = qm::Executor::instance();
  if (generator == nullptr) generator = &qm::global_random_generator();
  const qm::Tensor<qm::Tensor<T>> target = out;
  qm::pp::PoissonRun<T> run = [&] {
    const GilYieldScope yield;  // the run reads nothing of Python's but its own handle
    return qm::pp::PoissonRun<T>(target, dim, rate, std::move(lo), std::move(hi), *generator,
                                 executor);
  }();
  {
    const qm::ScopedBlockingWait wait(gil_free_wait);
    run.wait();
  }
  // Checked again: a computation may have taken `out` up meanwhile.
  const HeldOperands held(writes_to(target));
  run.store(&yield_gil_if_requested);
}

// The noisy functions write Pcfs into `out`, which a computation running
// without the GIL may be reading. A long fill lets other threads run at its
// polls: it writes through a handle of its own into storage pinned meanwhile
// (Python writes to it are refused; reads see each element as it was or
// finished), and builds each element in scratch of its own.
template <class T, void (*noisy)(qm::Tensor<qm::Pcf<T, T>>&, std::uint64_t, Generator*)>
void noisy_entry(qm::Tensor<qm::Pcf<T, T>>& out, std::uint64_t n_points, Generator* generator) {
  qm::Tensor<qm::Pcf<T, T>> target = out;
  const HeldOperands held(writes_to(target));
  noisy(target, n_points, generator);
}

template <class T>
void register_random_class(py::module_& m, const std::string& suffix) {
  py::class_<PyRandomBindings<T>>(m, ("Random" + suffix).c_str())
      .def_static("noisy_sin", &noisy_entry<T, &qm::noisy_sin<T>>, py::arg("out"), py::arg("n_points"),
                  py::arg("generator") = py::none())
      .def_static("noisy_cos", &noisy_entry<T, &qm::noisy_cos<T>>, py::arg("out"), py::arg("n_points"),
                  py::arg("generator") = py::none());
}

void register_random(py::module_& m) {
  // The integers are positional only and unsigned 64-bit.
  py::class_<Generator> generator_class(m, "RandomGenerator");
  def_init_once(generator_class, [] { return Generator(); });
  def_init_once(generator_class, [](std::uint64_t seed) { return Generator(seed); });
  generator_class.def("seed", &Generator::seed);
  m.def("seed", &qm::seed_global_generator);
  register_random_class<float>(m, "_f32_f32");
  register_random_class<double>(m, "_f64_f64");
}

template <class T>
static void register_poisson_class(py::module_& pp, const std::string& suffix) {
  py::class_<PyPoissonBindings<T>>(pp, ("Poisson" + suffix).c_str())
      .def_static("sample_poisson", &sample_poisson_entry<T>, py::arg("out"), py::arg("dim"),
                  py::arg("rate"), py::arg("lo"), py::arg("hi"), py::arg("generator") = py::none());
}

void register_Poisson32_class(py::module_& pp, const std::string& s) { register_poisson_class<float>(pp, s); }
void register_Poisson64_class(py::module_& pp, const std::string& s) { register_poisson_class<double>(pp, s); }

}  // namespace qm_py
