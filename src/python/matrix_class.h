#pragma once
// One registration template serves the four packed-matrix classes
// (SymmetricMatrix/DistanceMatrix x float/double); each instantiation lives in
// its own translation unit.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "matrix/distance_matrix.h"
#include "matrix/symmetric_matrix.h"
#include "module/interrupt_poll.h"
#include "python/gil_yield_scope.h"
#include "python/init_once.h"
#include "python/unaligned_load.h"

namespace qm_py {

namespace py = pybind11;

template <class M>
struct MatrixTraits;

template <class T>
struct MatrixTraits<qm::SymmetricMatrix<T>> {
  static constexpr const char* stem = "SymmetricMatrix";
  static constexpr bool symmetric = true;
};

template <class T>
struct MatrixTraits<qm::DistanceMatrix<T>> {
  static constexpr const char* stem = "DistanceMatrix";
  static constexpr bool symmetric = false;
};

using MatrixIndex = std::pair<std::size_t, std::size_t>;

// Reads element (i, j) through byte strides, at any alignment.
template <class T>
class DenseReader {
public:
  explicit DenseReader(const py::array_t<T, py::array::forcecast>& a)
      : base_(static_cast<const char*>(a.py::array::data())), s0_(a.strides(0)), s1_(a.strides(1)) {}
  T operator()(std::size_t i, std::size_t j) const {
    return load_unaligned<T>(base_ + static_cast<py::ssize_t>(i) * s0_ +
                             static_cast<py::ssize_t>(j) * s1_);
  }

private:
  const char* base_;
  py::ssize_t s0_, s1_;
};

// Checks shared by both kinds; returns the order.
template <class T>
std::size_t dense_order(const py::array_t<T, py::array::forcecast>& a) {
  if (a.ndim() != 2) throw std::invalid_argument("Expected a 2-D array");
  if (a.shape(1) != a.shape(0)) throw std::invalid_argument("Expected a square array");
  return static_cast<std::size_t>(a.shape(0));
}

// Whether mirrored entries agree: NaN on both sides counts as agreement, since
// Pcfs with NaN values give such matrices.
template <class T>
bool mirrored_equal(T a, T b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

// The conversions and comparisons below walk n^2 entries or so: they poll
// for interrupts row by row, and let other threads run there. Python may
// change an array's numbers meanwhile, but never free them (`a` holds the
// array), and the entries of a pair are read together; the matrices are read
// through handles of their own.

template <class T>
qm::SymmetricMatrix<T> symmetric_from_dense(const py::array_t<T, py::array::forcecast>& a) {
  const std::size_t n = dense_order(a);
  const DenseReader<T> at(a);
  qm::SymmetricMatrix<T> m(n);
  T* out = m.storage();
  const GilYieldScope yield;
  qm::InterruptPoll poll;
  for (std::size_t i = 0; i < n; ++i) {
    poll.count(n);
    out[m.packed_position(i, i)] = at(i, i);
    for (std::size_t j = i + 1; j < n; ++j) {
      const T v = at(i, j);
      if (!mirrored_equal(v, at(j, i))) throw std::invalid_argument("Matrix must be symmetric");
      out[m.packed_position(i, j)] = v;
    }
  }
  return m;
}

template <class T>
qm::DistanceMatrix<T> distance_from_dense(const py::array_t<T, py::array::forcecast>& a) {
  const std::size_t n = dense_order(a);
  const DenseReader<T> at(a);
  const GilYieldScope yield;
  qm::InterruptPoll poll;
  poll.for_each_piece(n, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i)
      if (!(at(i, i) == T(0))) throw std::invalid_argument("Diagonal entries must be zero");
  });
  qm::DistanceMatrix<T> m(n);
  T* out = m.storage();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    poll.count(n);
    for (std::size_t j = i + 1; j < n; ++j) {
      const T v = at(i, j);
      if (v < T(0)) throw std::invalid_argument("Entries must be nonnegative");
      if (!mirrored_equal(v, at(j, i))) throw std::invalid_argument("Matrix must be symmetric");
      out[m.packed_position(i, j)] = v;
    }
  }
  return m;
}

// Entry by entry in packed order: equal values are close (infinities
// included), NaN is never close, an infinity is close only to itself;
// otherwise |a - b| <= atol + rtol * |b|, the bound one fused multiply-add.
template <class T>
bool packed_allclose(const T* a, const T* b, std::size_t count, T atol, T rtol) {
  bool close = true;
  qm::InterruptPoll poll;
  poll.for_each_piece(count, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t k = lo; k < hi && close; ++k) {
      if (a[k] == b[k]) continue;
      close = std::isfinite(a[k]) && std::isfinite(b[k]) &&
              !(std::abs(a[k] - b[k]) > std::fma(rtol, std::abs(b[k]), atol));
    }
  });
  return close;
}

template <class M>
void register_matrix_class(py::module_& m, const std::string& suffix) {
  using T = typename M::value_type;
  using Traits = MatrixTraits<M>;
  using Array = py::array_t<T, py::array::forcecast>;

  const std::string name = std::string(Traits::stem) + suffix;
  py::class_<M> cls = [&] {
    if constexpr (Traits::symmetric)
      return py::class_<M>(m, name.c_str(), py::buffer_protocol());
    else
      return py::class_<M>(m, name.c_str());
  }();

  def_init_once(cls, [](std::size_t n) { return M(n); }, py::arg("n"));
  if constexpr (Traits::symmetric)
    def_init_once(
        cls,
        [](std::size_t n, T init) {
          M m(n);
          // Not Python's yet: nothing else reads it.
          const GilYieldScope yield;
          qm::InterruptPoll poll;
          poll.for_each_piece(m.storage_count(), [&](std::size_t lo, std::size_t hi) {
            std::fill(m.storage() + lo, m.storage() + hi, init);
          });
          return m;
        },
        py::arg("n"), py::arg("init"));

  cls.def_property_readonly("size", &M::size)
      .def_property_readonly("storage_count", &M::storage_count)
      .def("__getitem__", [](const M& self, MatrixIndex ij) { return self.get(ij.first, ij.second); })
      .def("__setitem__",
           [](M& self, MatrixIndex ij, T value) { self.set(ij.first, ij.second, value); });

  if constexpr (Traits::symmetric) {
    cls.def_buffer([](M& self) {
      return py::buffer_info(self.storage(), static_cast<py::ssize_t>(sizeof(T)),
                             py::format_descriptor<T>::format(), 1,
                             {static_cast<py::ssize_t>(self.storage_count())},
                             {static_cast<py::ssize_t>(sizeof(T))}, /*readonly=*/true);
    });
  }

  cls.def("to_dense", [](const M& self) {
    const M held = self;
    const std::size_t n = held.size();
    py::array_t<T> out({n, n});
    T* dst = out.mutable_data();
    // `out` is not Python's yet.
    const GilYieldScope yield;
    qm::InterruptPoll poll;
    for (std::size_t i = 0; i < n; ++i) {
      poll.count(n);
      for (std::size_t j = 0; j < n; ++j) dst[i * n + j] = held.get(i, j);
    }
    return out;
  });

  cls.def_static("from_dense", [](const Array& a) -> M {
    if constexpr (Traits::symmetric)
      return symmetric_from_dense<T>(a);
    else
      return distance_from_dense<T>(a);
  });

  cls.def(
      "allclose",
      [](const M& self, const M& other, double atol, double rtol) {
        const M a = self, b = other;
        if (a.storage_count() != b.storage_count()) return false;
        const GilYieldScope yield;
        return packed_allclose<T>(a.storage(), b.storage(), a.storage_count(),
                                  static_cast<T>(atol), static_cast<T>(rtol));
      },
      py::arg("other"), py::arg("atol") = 1e-08, py::arg("rtol") = 1e-05);

  cls.def("__repr__", [name](const M& self) {
    return name + "(size=" + std::to_string(self.size()) + ")";
  });
}

}  // namespace qm_py
