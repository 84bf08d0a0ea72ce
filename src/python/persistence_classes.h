/*
 * Binds barcodes, their summaries and the ripser jobs to Python for an element type T. A barcode
 * copies its numbers out of a numpy array when it is built, and from then on exposes its own
 * storage through the buffer protocol, so that Python views share the C++ numbers. Calls that work
 * on one barcode run under the OnBarcode guard. The spawn functions instead go through
 * start_pinned, which holds the input tensor while the task is made and turns the result into a
 * Python job.
 */
#pragma once
// The classes of the persistence submodule, written once for both element
// types. Included only by persistence_f32.cpp and persistence_f64.cpp.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "module/interrupt_poll.h"
#include "ph/barcode.h"
#include "ph/barcode_summaries.h"
#include "ph/barcode_summary_task.h"
#include "ph/ripser_task.h"
#include "python/gil_yield_scope.h"
#include "python/held_operands.h"
#include "python/init_once.h"
#include "python/job_holder.h"
#include "python/persistence_bindings.h"
#include "python/unaligned_load.h"
#include "tensor/shape_text.h"

namespace qm_py {

namespace py = pybind11;

// Static functions only; never instantiated.
template <class T>
struct PyBarcodeSummaryBindings {};
// A separate empty type for each T, because pybind11 refuses to register one C++ type twice.
template <class T>
struct PyRipserBindings {};

// Rows (birth, death) of an (n, 2) array, read through its byte strides.
template <class T>
qm::ph::Barcode<T> barcode_from_array(const py::array_t<T, py::array::forcecast>& a) {
  // The number of dimensions is checked first, since asking for shape(1) of a one-dimensional
  // array is itself an error. An array of shape (0, 2) passes both checks and gives an empty
  // barcode.
  if (a.ndim() != 2)
    throw std::invalid_argument("Input should have 2 dimensions (supplied input has " +
                                std::to_string(a.ndim()) + " dimension(s)).");
  if (a.shape(1) != 2)
    throw std::invalid_argument(
        "Input should have shape (n, 2). Supplied input has shape " +
        qm::array_shape_to_string({static_cast<std::int64_t>(a.shape(0)),
                                   static_cast<std::int64_t>(a.shape(1))}) +
        ".");
  const auto n = static_cast<std::size_t>(a.shape(0));
  // A byte pointer, because the array type asks for neither contiguous nor aligned data: a stride
  // need not be a multiple of sizeof(T).
  const char* base = static_cast<const char*>(a.py::array::data());
  const py::ssize_t s0 = a.strides(0), s1 = a.strides(1);
  qm::ph::Barcode<T> barcode;
  // Room for all n pairs is made once, so no push_back in the loop below has to move the pairs
  // already read.
  barcode.pairs.reserve(n);
  // The barcode is not Python's yet; the array is held by `a`.
  const GilYieldScope yield;
  qm::InterruptPoll poll;
  poll.for_each_piece(n, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      // For a contiguous double array s0 is 16 and s1 is 8, so row 3 has its birth at byte 48 and
      // its death at byte 56. The index is made signed because a reversed view has a negative s0
      // and walks backwards from base.
      const char* row = base + static_cast<py::ssize_t>(i) * s0;
      barcode.pairs.push_back({load_unaligned<T>(row), load_unaligned<T>(row + s1)});
    }
  });
  return barcode;
}

// Long calls on one barcode may let other threads run at their polls: Python
// can change the barcode's numbers meanwhile (through its buffer) but never
// its pairs' storage, and each such call reads each pair once.
using OnBarcode = py::call_guard<GilYieldScope>;

// The jobs read their inputs while other threads may run: from a handle of
// their own on storage pinned until the job holds its own pin or copy.
template <class E, class Start>
auto start_pinned(const qm::Tensor<E>& input, Start start) {
  // Both locals outlive the return expression, so the pin covers making the task and handing it to
  // the job. They go in reverse order: the pin ends before the handle it was taken on.
  const qm::Tensor<E> held = input;
  const HeldOperands operands(held);
  return to_python_job(start(held));
}

// Describes the pairs as a writable (n, 2) array without copying them. This relies on a pair being
// exactly two adjacent T, birth then death: for float the strides are 8 and 4, so the death of
// pair k lies at byte 8k + 4. Another field in the pair would break the strides.
template <class T>
py::buffer_info barcode_buffer(qm::ph::Barcode<T>& barcode) {
  // An empty barcode still hands out a valid address.
  static T no_pairs[2] = {};
  // Calling front() on an empty vector is undefined, hence the static stand-by address; with a
  // shape of (0, 2) no element of it is ever addressed.
  T* first = barcode.pairs.empty() ? no_pairs : &barcode.pairs.front().birth;
  return py::buffer_info(first, static_cast<py::ssize_t>(sizeof(T)),
                         py::format_descriptor<T>::format(), 2,
                         {static_cast<py::ssize_t>(barcode.pairs.size()), py::ssize_t(2)},
                         {static_cast<py::ssize_t>(2 * sizeof(T)),
                          static_cast<py::ssize_t>(sizeof(T))},
                         /*readonly=*/false);
}

template <class T>
void register_barcode_class(py::module_& m, const std::string& suffix) {
  using Barcode = qm::ph::Barcode<T>;
  // The buffer_protocol tag must stay as long as def_buffer is used below: pybind11 rejects a
  // buffer function on a class registered without it.
  py::class_<Barcode> cls(m, ("Barcode" + suffix).c_str(), py::buffer_protocol());
  def_init_once(cls, [](const py::array_t<T, py::array::forcecast>& a) { return barcode_from_array<T>(a); });
  cls.def_buffer(&barcode_buffer<T>)
      .def("__len__", [](const Barcode& b) { return b.pairs.size(); })
      .def("__str__", [](const Barcode& b) { return "Barcode(" + b.to_string() + ")"; }, OnBarcode())
      .def("__repr__", &Barcode::to_string, OnBarcode())
      .def("is_isomorphic_to", &Barcode::is_isomorphic_to, py::arg("other"), py::arg("atol") = 1e-08,
           py::arg("rtol") = 1e-05, OnBarcode());
}

template <class T>
void register_barcode_summary_class(py::module_& m, const std::string& suffix) {
  using Barcode = qm::ph::Barcode<T>;
  using Barcodes = qm::Tensor<Barcode>;
  using Pcfs = qm::Tensor<qm::Pcf<T, T>>;
  // A double for both element types: it converts to float infinity without loss when T is float.
  const double inf = std::numeric_limits<double>::infinity();
  py::class_<PyBarcodeSummaryBindings<T>>(m, ("PersistenceBarcodeSummary" + suffix).c_str())
      .def_static("barcode_to_stable_rank", [](const Barcode& b) { return qm::ph::stable_rank(b); },
                  OnBarcode())
      .def_static("spawn_barcode_to_stable_rank_task",
                  [](const Barcodes& barcodes, Pcfs& out) {
                    // Capturing out by reference is enough for this lambda, because start_pinned
                    // calls it before returning. The task must be made from held, the pinned
                    // handle, and not from barcodes.
                    return start_pinned(barcodes, [&out](const Barcodes& held) {
                      return qm::ph::make_stable_rank_task<T>(held, out);
                    });
                  })
      .def_static("barcode_to_betti_curve", [](const Barcode& b) { return qm::ph::betti_curve(b); },
                  OnBarcode())
      .def_static("spawn_barcode_to_betti_curve_task",
                  [](const Barcodes& barcodes, Pcfs& out) {
                    return start_pinned(barcodes, [&out](const Barcodes& held) {
                      return qm::ph::make_betti_curve_task<T>(held, out);
                    });
                  })
      .def_static(
          "barcode_to_accumulated_persistence",
          [](const Barcode& b, T max_death) { return qm::ph::accumulated_persistence(b, max_death); },
          py::arg("barcode"), py::arg("max_death") = inf, OnBarcode())
      .def_static(
          "spawn_barcode_to_accumulated_persistence_task",
          [](const Barcodes& barcodes, Pcfs& out, T max_death) {
            return start_pinned(barcodes, [&out, max_death](const Barcodes& held) {
              return qm::ph::make_accumulated_persistence_task<T>(held, out, max_death);
            });
          },
          py::arg("barcodes"), py::arg("out"), py::arg("max_death") = inf);
}

template <class T>
void register_persistence_pair_class(py::module_& m, const std::string& suffix) {
  // With no init defined, calling this class from Python raises a TypeError.
  py::class_<qm::ph::PersistencePair<T>>(m, ("PersistencePair" + suffix).c_str());
}

template <class T>
void register_persistence_ripser_class(py::module_& m, const std::string& suffix) {
  using Barcodes = qm::Tensor<qm::ph::Barcode<T>>;
  // The arguments of both functions have no names or defaults, so Python must pass all four by
  // position. A negative max_dim is refused when pybind11 converts it to the unsigned type.
  py::class_<PyRipserBindings<T>>(m, ("PersistenceRipser" + suffix).c_str())
      .def_static("spawn_ripser_pcloud_euclidean_task",
                  [](const qm::Tensor<qm::Tensor<T>>& clouds, Barcodes& out, std::uint64_t max_dim,
                     bool omit_infinite_bar) {
                    return start_pinned(clouds, [&](const qm::Tensor<qm::Tensor<T>>& held) {
                      return qm::ph::make_ripser_pcloud_euclidean_task<T>(held, out, max_dim,
                                                                          omit_infinite_bar);
                    });
                  })
      .def_static("spawn_ripser_distmat_task",
                  [](const qm::Tensor<qm::DistanceMatrix<T>>& matrices, Barcodes& out,
                     std::uint64_t max_dim, bool omit_infinite_bar) {
                    return start_pinned(matrices, [&](const qm::Tensor<qm::DistanceMatrix<T>>& held) {
                      return qm::ph::make_ripser_distmat_task<T>(held, out, max_dim,
                                                                 omit_infinite_bar);
                    });
                  });
}

}  // namespace qm_py
