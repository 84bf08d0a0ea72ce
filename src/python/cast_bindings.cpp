// The cast_* functions: a tensor of one element type to a new contiguous
// tensor of another.

#include <pybind11/pybind11.h>

#include "python/held_operands.h"
#include "python/tensor_registration.h"
#include "tensor/cast.h"

namespace qm_py {

// In registration order.
#define QM_PY_CASTS(X)                                                                         \
  X(f32_f64) X(f64_f32) X(i32_i64) X(i64_i32) X(u32_u64) X(u64_u32) X(f64_i32) X(f64_i64)      \
  X(f32_i32) X(f32_i64) X(i32_f32) X(i32_f64) X(i64_f32) X(i64_f64) X(i32_u32) X(i32_u64)      \
  X(i64_u32) X(i64_u64) X(u32_i32) X(u32_i64) X(u64_i32) X(u64_i64) X(pcf32_pcf64)             \
  X(pcf64_pcf32) X(pcf32i_pcf64i) X(pcf64i_pcf32i) X(pcloud32_pcloud64) X(pcloud64_pcloud32)

namespace {

// A cast that holds its source while it walks.
template <auto Cast>
struct HeldCast;
template <class To, class From, qm::Tensor<To> (*Cast)(const qm::Tensor<From>&)>
struct HeldCast<Cast> {
  static qm::Tensor<To> run(const qm::Tensor<From>& src) {
    const HeldOperands held(src);
    return Cast(src);
  }
};

}  // namespace

void register_cast_functions(pybind11::module_& m) {
#define QM_PY_DEF_CAST(pair) m.def("cast_" #pair, &HeldCast<&qm::cast_##pair>::run);
  QM_PY_CASTS(QM_PY_DEF_CAST)
#undef QM_PY_DEF_CAST
}

}  // namespace qm_py
