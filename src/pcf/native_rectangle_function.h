#pragma once
// Combination and reduction with a native rectangle function given by its
// address: V fn(T left, T right, V f_value, V g_value). The address is
// trusted apart from 0, which is refused with std::invalid_argument. In the
// reduction the function runs on pool workers, possibly several at once, so
// it must be thread-safe and must not need the Python interpreter.

#include <cstdint>
#include <vector>

#include "module/executor.h"
#include "module/python_code_span.h"
#include "pcf/pcf.h"

namespace qm {

template <class T, class V>
struct NativeRectangleOp {
  using Fn = V (*)(T, T, V, V);
  // The function may be a Python one (ctypes): pool workers call it only
  // through the interpreter gate, and while it runs the walk that called it
  // lets no other thread run on its behalf (module/python_code_span.h).
  static constexpr bool may_enter_interpreter = true;
  Fn fn;

  explicit NativeRectangleOp(std::uint64_t address);

  // The function as the thread that makes this calls it, all through one
  // walk.
  class OnThisThread {
  public:
    explicit OnThisThread(Fn fn) : fn_(fn) {}
    V operator()(const Rectangle<T, V>& r) const {
      const PythonCodeSpan python_code(permission_);
      return fn_(r.left, r.right, r.f_value, r.g_value);
    }

  private:
    Fn fn_;
    detail::LetGoPermission& permission_ = this_thread_let_go();
  };
  OnThisThread on_this_thread() const { return OnThisThread(fn); }
};

template <class T, class V>
Pcf<T, V> combine_native(const Pcf<T, V>& f, const Pcf<T, V>& g, std::uint64_t address);

// parallel_reduce over all of fs with the native function, chunk size 8.
template <class T, class V>
Pcf<T, V> parallel_reduce_native(const std::vector<Pcf<T, V>>& fs, std::uint64_t address,
                                 Executor& executor);

inline constexpr std::uint64_t kNativeReduceChunkSize = 8;

#define QM_NATIVE_RECTANGLE_EXTERN(V)                                                             \
  extern template struct NativeRectangleOp<V, V>;                                                 \
  extern template Pcf<V, V> combine_native(const Pcf<V, V>&, const Pcf<V, V>&, std::uint64_t);     \
  extern template Pcf<V, V> parallel_reduce_native(const std::vector<Pcf<V, V>>&, std::uint64_t, \
                                                   Executor&);
QM_FOR_EACH_PCF_VALUE_TYPE(QM_NATIVE_RECTANGLE_EXTERN)
#undef QM_NATIVE_RECTANGLE_EXTERN

}  // namespace qm
