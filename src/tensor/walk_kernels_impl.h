#pragma once
// Definitions of the kernels of walk_kernels.h. Included only by the
// translation units that instantiate them.

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "pcf/pcf_operators.h"
#include "pcf/value_arithmetic.h"
#include "tensor/broadcast.h"
#include "tensor/broadcast_binary_op.h"
#include "tensor/element_arithmetic.h"
#include "tensor/element_kind.h"
#include "tensor/element_work.h"
#include "tensor/fresh_tensor.h"
#include "tensor/offset_walk.h"
#include "tensor/strided_runs.h"
#include "tensor/walk_kernels.h"

namespace qm {

namespace detail {

constexpr bool is_reflected(ScalarOp op) {
  return op == ScalarOp::rmul || op == ScalarOp::rtruediv || op == ScalarOp::radd ||
         op == ScalarOp::rsub;
}

// e combined with s by op, for one number.
template <ScalarOp op, class E>
inline E scalar_element(E e, E s) {
  if constexpr (op == ScalarOp::add || op == ScalarOp::radd) return element_add(e, s);
  else if constexpr (op == ScalarOp::sub) return element_sub(e, s);
  else if constexpr (op == ScalarOp::rsub) return element_sub(s, e);
  else if constexpr (op == ScalarOp::mul || op == ScalarOp::rmul) return element_mul(e, s);
  else if constexpr (op == ScalarOp::truediv) return element_div(e, s);
  else if constexpr (op == ScalarOp::rtruediv) return element_div(s, e);  // bool: s
  else return element_pow(e, s);
}

// The same for one Pcf value: an exponent of exactly 2 squares in the value
// type (wrapping for integers).
template <ScalarOp op, class V>
inline V pcf_scalar_value(V v, V s) {
  if constexpr (op == ScalarOp::pow) {
    if (s == V(2)) return value_mul(v, v);
  }
  return scalar_element<op>(v, s);
}

// out[i] = f(in[i]) over one run; the in-place callers pass out == in with
// the same step, and the loop stays sequential when the step is 0.
template <class E, class F>
inline void unary_run(E* out, std::int64_t so, const E* in, std::int64_t si, std::size_t n, F f) {
  const auto len = static_cast<std::int64_t>(n);
  if (so == 1 && si == 1) {
    for (std::int64_t i = 0; i < len; ++i) out[i] = f(in[i]);
  } else {
    for (std::int64_t i = 0; i < len; ++i) out[i * so] = f(in[i * si]);
  }
}

// Calls f(element) for every element of t in row-major order, counting the
// points of each Pcf as work done.
template <class E, class F>
void for_each_element(const Tensor<E>& t, F&& f) {
  const auto& strides = addressing_strides(t);
  E* data = t.data.get();
  for_each_run<1>(t.shape, {&strides}, {t.offset},
                  [&](RunPositions<1> first, RunPositions<1> step, std::size_t n) {
                    // Carries over through the thread's count from run to
                    // run, as an element's own poll would.
                    InterruptPoll work;
                    for (std::size_t i = 0; i < n; ++i) {
                      E& e = data[first[0] + static_cast<std::int64_t>(i) * step[0]];
                      f(e);
                      count_copied(e, work);
                    }
                  });
}

inline bool has_elements(const std::vector<std::size_t>& shape) {
  return std::none_of(shape.begin(), shape.end(), [](std::size_t e) { return e == 0; });
}

// `x op number` on every element of a new tensor copied from t (one pass).
template <class E, class F>
Tensor<E> mapped_copy(const Tensor<E>& t, F f) {
  Tensor<E> result = fresh_tensor<E>(t.shape);
  const auto& strides = addressing_strides(t);
  const E* in = t.data.get();
  E* out = result.data.get();
  for_each_run<2>(t.shape, {&strides, &result.strides}, {t.offset, 0},
                  [&](RunPositions<2> first, RunPositions<2> step, std::size_t n) {
                    unary_run(out + first[1], step[1], in + first[0], step[0], n, f);
                  });
  return result;
}

// Calls f(inner) once per distinct inner handle of a point-cloud tensor, in
// row-major order of the first position holding it.
template <class T, class F>
void for_each_distinct_cloud(const Tensor<Tensor<T>>& t, F&& f) {
  std::set<std::tuple<const T*, std::int64_t, ViewKind, std::vector<std::size_t>,
                      std::vector<std::int64_t>>>
      seen;
  for_each_element(t, [&](Tensor<T>& cloud) {
    if (seen.emplace(cloud.data.get(), cloud.offset, cloud.view_kind, cloud.shape, cloud.strides)
            .second)
      f(cloud);
  });
}

// A copy of a point-cloud tensor whose inner tensors have storage of their own.
template <class T>
Tensor<Tensor<T>> independent_copy(const Tensor<Tensor<T>>& t) {
  Tensor<Tensor<T>> r = t.copy();
  for_each_element(r, [](Tensor<T>& cloud) { cloud = cloud.copy(); });
  return r;
}

}  // namespace detail

template <class E, ScalarOp op>
void walk_scalar(Tensor<E>& t, const scalar_t<E>& s) {
  using S = scalar_t<E>;
  if constexpr (std::is_integral_v<S> && !is_bool_v<S> && op == ScalarOp::truediv) {
    if (s == S(0) && detail::has_elements(t.shape)) throw IntegerDivisionByZero();
  }
  if constexpr (is_point_cloud_v<E>) {
    if constexpr (detail::is_reflected(op)) {
      detail::for_each_element(t, [&](E& cloud) { cloud = scalar_op_copy<S, op>(cloud, s); });
    } else {
      detail::for_each_distinct_cloud(t, [&](E& cloud) { walk_scalar<S, op>(cloud, s); });
    }
  } else if constexpr (is_pcf_v<E>) {
    const S v = s;  // a copy, which no write through the points can alias
    detail::for_each_element(t, [v](E& f) {
      for (auto& p : f.points) p.value = detail::pcf_scalar_value<op>(p.value, v);
    });
  } else {
    const auto& strides = detail::addressing_strides(t);
    E* data = t.data.get();
    const E v = s;
    for_each_run<1>(t.shape, {&strides}, {t.offset},
                    [&](RunPositions<1> first, RunPositions<1> step, std::size_t n) {
                      E* p = data + first[0];
                      detail::unary_run(p, step[0], p, step[0], n,
                                        [v](E e) { return detail::scalar_element<op>(e, v); });
                    });
  }
}

template <class E, ScalarOp op>
Tensor<E> scalar_op_copy(const Tensor<E>& t, const scalar_t<E>& s) {
  if constexpr (std::is_arithmetic_v<E> && op == ScalarOp::radd) {
    return t.radd(s);
  } else if constexpr (std::is_arithmetic_v<E> && op == ScalarOp::rsub) {
    return t.rsub(s);
  } else if constexpr (std::is_arithmetic_v<E>) {
    const E v = s;
    return detail::mapped_copy(t, [v](E e) { return detail::scalar_element<op>(e, v); });
  } else {
    Tensor<E> r;
    if constexpr (is_point_cloud_v<E>)
      r = detail::is_reflected(op) ? t.copy() : detail::independent_copy(t);
    else
      r = t.copy();
    walk_scalar<E, op>(r, s);
    return r;
  }
}

template <class E, ElementOp op>
void walk_element(Tensor<E>& t, const E& g) {
  if constexpr (is_point_cloud_v<E>) {
    using T = typename E::value_type;
    if constexpr (op == ElementOp::add)
      detail::for_each_distinct_cloud(t, [&](E& cloud) { broadcast_inplace_op<T, BinaryOp::add>(cloud, g); });
    else if constexpr (op == ElementOp::sub)
      detail::for_each_distinct_cloud(t, [&](E& cloud) { broadcast_inplace_op<T, BinaryOp::sub>(cloud, g); });
    else if constexpr (op == ElementOp::radd)
      detail::for_each_element(t, [&](E& cloud) { cloud = broadcast_binary_op<T, BinaryOp::add>(g, cloud); });
    else
      detail::for_each_element(t, [&](E& cloud) { cloud = broadcast_binary_op<T, BinaryOp::sub>(g, cloud); });
  } else {
    detail::for_each_element(t, [&](E& f) {
      if constexpr (op == ElementOp::add) f = f + g;
      else if constexpr (op == ElementOp::sub) f = f - g;
      else if constexpr (op == ElementOp::radd) f = g + f;
      else f = g - f;
    });
  }
}

template <class E, ElementOp op>
Tensor<E> element_op_copy(const Tensor<E>& t, const E& g) {
  Tensor<E> r;
  if constexpr (is_point_cloud_v<E>)
    r = (op == ElementOp::add || op == ElementOp::sub) ? detail::independent_copy(t) : t.copy();
  else
    r = t.copy();
  walk_element<E, op>(r, g);
  return r;
}

template <class E>
bool walk_any_nonfinite(const Tensor<E>& t) {
  bool found = false;
  if constexpr (is_pcf_v<E>) {
    if constexpr (std::is_floating_point_v<typename E::value_type>) {
      detail::for_each_element(t, [&](const E& f) {
        for (std::size_t k = 0; !found && k < f.points.size(); ++k)
          found = element_nonfinite(f.points[k].value);
      });
    }
  } else if constexpr (std::is_floating_point_v<E>) {
    detail::for_each_element(t, [&](const E& e) { found = found || element_nonfinite(e); });
  }
  return found;
}

template <class E>
Tensor<E> neg(const Tensor<E>& t) {
  if constexpr (std::is_arithmetic_v<E>) {
    return t.neg();
  } else {
    Tensor<E> r = t.copy();
    detail::for_each_element(r, [](E& e) {
      if constexpr (is_pcf_v<E>) {
        for (auto& p : e.points) p.value = value_neg(p.value);
      } else {
        e = neg(e);
      }
    });
    return r;
  }
}

}  // namespace qm

#define QM_SCALAR_KERNEL_INSTANTIATE(E, op)                                                 \
  template void qm::walk_scalar<E, op>(::qm::Tensor<E>&, const ::qm::scalar_t<E>&);         \
  template ::qm::Tensor<E> qm::scalar_op_copy<E, op>(const ::qm::Tensor<E>&, const ::qm::scalar_t<E>&);
#define QM_ELEMENT_KERNEL_INSTANTIATE(E, op)                       \
  template void qm::walk_element<E, op>(::qm::Tensor<E>&, const E&); \
  template ::qm::Tensor<E> qm::element_op_copy<E, op>(const ::qm::Tensor<E>&, const E&);
