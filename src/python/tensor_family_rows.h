#pragma once
// The rows of the numpy-like family in the method table of a tensor class,
// in groups that register_tensor_class<E> calls at their places. Each row
// converts its arguments and calls one operation of qm::Tensor<E> or one free
// operation of the family; masked_fill and axis_fill are walks of their own.
// The fills take a number as the operators do (python/pcf_number.h).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/gil_yield_scope.h"
#include "python/held_operands.h"
#include "python/pcf_number.h"
#include "python/polled_list.h"
#include "python/tensor_traits.h"
#include "tensor/allclose.h"
#include "tensor/element_family.h"
#include "tensor/element_work.h"
#include "tensor/join.h"
#include "tensor/offset_walk.h"
#include "tensor/split.h"
#include "tensor/storage_pin.h"
#include "tensor/tensor.h"

namespace qm_py {

namespace py = pybind11;

// __getitem__ and __setitem__.
template <class E, class Class>
void register_item_rows(Class& cls) {
  using Tensor = qm::Tensor<E>;
  cls.def("__getitem__", [](const Tensor& t, const qm::IndexList& items) { return t.get_item(items); });
  cls.def("__setitem__", [](Tensor& t, const qm::IndexList& items, const Tensor& value) {
    const HeldOperands held(writes_to(t), value);
    Tensor target = t.get_item(items);
    target.assign(value);
  });
}

template <class E, class Class>
void register_array_equal_row(Class& cls) {
  using Tensor = qm::Tensor<E>;
  cls.def("array_equal", [](const Tensor& t, const Tensor& other) {
    const HeldOperands held(t, other);
    return t.array_equal(other);
  });
}

// A split of the tensor passed by value: the call's own handle.
template <class E, class Cuts,
          std::vector<qm::Tensor<E>> (*split)(const qm::Tensor<E>&, Cuts, std::size_t)>
py::typing::List<qm::Tensor<E>> split_own_handle(qm::Tensor<E> tensor, Cuts cuts, std::size_t axis) {
  return polled_list(split(tensor, cuts, axis));
}

// copy, flatten, reshape, the axis views and the static joins and splits.
template <class E, class Class>
void register_shape_rows(Class& cls) {
  using Tensor = qm::Tensor<E>;
  using Sizes = std::vector<std::size_t>;
  for (auto [name, member] : {std::pair{"copy", &Tensor::copy}, std::pair{"flatten", &Tensor::flatten}})
    cls.def(name, [member = member](const Tensor& t) {
      const HeldOperands held(t);
      return (t.*member)();
    });
  cls.def("reshape", [](const Tensor& t, const std::vector<std::int64_t>& s) {
    const HeldOperands held(t);
    return t.reshape(s);
  });
  cls.def("transpose", &Tensor::transpose, py::arg("axes") = Sizes{});
  cls.def("swapaxes", &Tensor::swapaxes, py::arg("axis1"), py::arg("axis2"));
  cls.def("squeeze", [](const Tensor& t) { return t.squeeze(); });
  cls.def("squeeze", &Tensor::squeeze_axis, py::arg("axis"));
  cls.def("expand_dims", &Tensor::expand_dims, py::arg("axis"));
  cls.def_static(
      "concatenate",
      [](const std::vector<Tensor>& tensors, std::size_t axis) {
        const HeldOperands held(tensors);
        return qm::concatenate(tensors, axis);
      },
      py::arg("tensors"), py::arg("axis") = 0);
  cls.def_static(
      "stack",
      [](const std::vector<Tensor>& tensors, std::int64_t axis) {
        const HeldOperands held(tensors);
        return qm::stack(tensors, axis);
      },
      py::arg("tensors"), py::arg("axis") = 0);
  // The splits make views and read no element: they only let other threads
  // run meanwhile, cutting a handle of their own (a job may rebind the
  // caller's tensor as its output meanwhile). Millions of views make as many
  // Python objects.
  using Yield = py::call_guard<GilYieldScope>;
  cls.def_static("split_sections", &split_own_handle<E, std::size_t, &qm::split_sections<E>>,
                 py::arg("tensor"), py::arg("n_sections"), py::arg("axis") = 0, Yield());
  cls.def_static("split_indices", &split_own_handle<E, const Sizes&, &qm::split_indices<E>>,
                 py::arg("tensor"), py::arg("indices"), py::arg("axis") = 0, Yield());
  cls.def_static("array_split", &split_own_handle<E, std::size_t, &qm::array_split<E>>,
                 py::arg("tensor"), py::arg("n_sections"), py::arg("axis") = 0, Yield());
}

// allclose, on the float classes only.
template <class E, class Class>
void register_allclose_row(Class& cls) {
  using Tensor = qm::Tensor<E>;
  if constexpr (std::is_floating_point_v<E>)
    cls.def(
        "allclose",
        [](const Tensor& t, const Tensor& other, double atol, double rtol) {
          const HeldOperands held(t, other);
          return qm::allclose(t, other, atol, rtol);
        },
        py::arg("other"), py::arg("atol") = 1e-08, py::arg("rtol") = 1e-05);
}

template <class E, class Class>
void register_broadcast_row(Class& cls) {
  using Tensor = qm::Tensor<E>;
  cls.def("broadcast_to", [](const Tensor& t, const std::vector<std::size_t>& s) { return t.broadcast_to(s); });
}

// Writes value wherever the mask of the tensor's shape is true, reading the
// mask as the walk goes (a Bool mask may be the tensor itself).
template <class E>
void masked_fill(qm::Tensor<E>& t, const qm::Tensor<bool>& mask, const E& value) {
  if (mask.shape != t.shape)
    throw std::invalid_argument("masked_fill: mask shape does not match tensor shape");
  E* dst = t.data.get();
  const bool* m = mask.data.get();
  const E v = value;
  qm::InterruptPoll poll;
  // Counted as if the mask chose every element.
  qm::fill_copies(v, qm::fill_count(1, t.shape), poll, [&](auto copy) {
    qm::detail::walk_offsets<2>(t.shape,
                                {qm::detail::addressing_strides(t).data(),
                                 qm::detail::addressing_strides(mask).data()},
                                {t.offset, mask.offset}, poll, [&](std::int64_t p, std::int64_t q) {
                                  if (qm::detail::truth(m[q])) copy(dst[p], v);
                                });
  });
}

// <prefix>_select, _assign and _fill of a list of (axis, selector) pairs.
template <class E, class List, class Class, class Select, class Assign, class Fill>
void register_pair_list_rows(Class& cls, const std::string& prefix, Select select, Assign assign,
                             Fill fill) {
  using Tensor = qm::Tensor<E>;
  cls.def((prefix + "_select").c_str(),
          [select](const Tensor& t, const List& pairs) {
            const HeldOperands held(t);
            return (t.*select)(pairs);
          });
  cls.def((prefix + "_assign").c_str(),
          [assign](Tensor& t, const List& pairs, const Tensor& v) {
            const HeldOperands held(writes_to(t), v);
            (t.*assign)(pairs, v);
          });
  cls.def((prefix + "_fill").c_str(),
          [fill](Tensor& t, const List& pairs, element_arg_t<E> v) {
            const HeldOperands held(writes_to(t));
            (t.*fill)(pairs, number_value(v));
          });
}

// The mask, axis, multi-axis, outer and index selections, assignments and
// fills, in this order.
template <class E, class Class>
void register_selection_rows(Class& cls) {
  using Tensor = qm::Tensor<E>;
  using Mask = qm::Tensor<bool>;
  using Indices = qm::Tensor<long>;
  cls.def("masked_select", [](const Tensor& t, const Mask& m) {
    const HeldOperands held(t);
    return t.masked_select(m);
  });
  cls.def("masked_assign", [](Tensor& t, const Mask& m, const Tensor& v) {
    const HeldOperands held(writes_to(t), v);
    t.masked_assign(m, v);
  });
  cls.def("masked_fill", [](Tensor& t, const Mask& m, element_arg_t<E> v) {
    const HeldOperands held(writes_to(t));
    masked_fill(t, m, number_value(v));
  });
  cls.def("axis_select", [](const Tensor& t, std::size_t axis, const Mask& m) {
    const HeldOperands held(t);
    return t.axis_select(axis, m);
  });
  cls.def("axis_assign", [](Tensor& t, std::size_t axis, const Mask& m, const Tensor& v) {
    const HeldOperands held(writes_to(t), v);
    t.axis_assign(axis, m, v);
  });
  // One (axis, mask) pair: the checks and the walk of multi_axis_fill.
  cls.def("axis_fill", [](Tensor& t, std::size_t axis, const Mask& m, element_arg_t<E> v) {
    const HeldOperands held(writes_to(t));
    t.multi_axis_fill(qm::AxisMaskList{{axis, m}}, number_value(v));
  });
  register_pair_list_rows<E, qm::AxisMaskList>(cls, "multi_axis", &Tensor::multi_axis_select,
                                                &Tensor::multi_axis_assign, &Tensor::multi_axis_fill);
  register_pair_list_rows<E, qm::OuterSelectorList>(cls, "outer", &Tensor::outer_select,
                                                    &Tensor::outer_assign, &Tensor::outer_fill);
  cls.def("index_select", [](const Tensor& t, std::size_t axis, const Indices& i) {
    const HeldOperands held(t);
    return t.index_select(axis, i);
  });
  cls.def("index_assign", [](Tensor& t, std::size_t axis, const Indices& i, const Tensor& v) {
    const HeldOperands held(writes_to(t), v);
    t.index_assign(axis, i, v);
  });
  cls.def("index_fill", [](Tensor& t, std::size_t axis, const Indices& i, element_arg_t<E> v) {
    const HeldOperands held(writes_to(t));
    t.index_fill(axis, i, number_value(v));
  });
}

}  // namespace qm_py
