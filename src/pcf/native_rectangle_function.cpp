/*
 * Turns an integer address into a callable rectangle operation and hands it to the generic walk
 * over two Pcfs or to the pool reduction over a vector. Both build the operation first, so address
 * 0 throws before any walk starts.
 */
#include "pcf/native_rectangle_function.h"

#include <stdexcept>

#include "pcf/combine.h"
#include "pcf/parallel_reduce_impl.h"

namespace qm {

template <class T, class V>
NativeRectangleOp<T, V>::NativeRectangleOp(std::uint64_t address) {
  if (address == 0) throw std::invalid_argument("native rectangle function address must not be 0");
  fn = reinterpret_cast<Fn>(static_cast<std::uintptr_t>(address));
}

template <class T, class V>
Pcf<T, V> combine_native(const Pcf<T, V>& f, const Pcf<T, V>& g, std::uint64_t address) {
  // The bound call holds this thread's permission object, so it belongs to this thread; the
  // reduction passes the unbound op instead, and each fold binds it on its own worker.
  const auto op = NativeRectangleOp<T, V>(address).on_this_thread();
  return combine_with(f, g, op);
}

template <class T, class V>
Pcf<T, V> parallel_reduce_native(const std::vector<Pcf<T, V>>& fs, std::uint64_t address,
                                 Executor& executor) {
  const NativeRectangleOp<T, V> op(address);
  return detail::parallel_reduce_with<T, V>(fs.begin(), fs.end(), op, kNativeReduceChunkSize,
                                            executor);
}

// Time and value share one type here, and any other pairing would fail to link.
#define QM_NATIVE_RECTANGLE_INSTANTIATE(V)                                                   \
  template struct NativeRectangleOp<V, V>;                                                   \
  template Pcf<V, V> combine_native(const Pcf<V, V>&, const Pcf<V, V>&, std::uint64_t);     \
  template Pcf<V, V> parallel_reduce_native(const std::vector<Pcf<V, V>>&, std::uint64_t, \
                                            Executor&);
QM_FOR_EACH_PCF_VALUE_TYPE(QM_NATIVE_RECTANGLE_INSTANTIATE)
#undef QM_NATIVE_RECTANGLE_INSTANTIATE

}  // namespace qm
