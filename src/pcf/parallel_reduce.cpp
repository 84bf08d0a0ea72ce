/*
 * Reduces a sequence of Pcfs with a caller's std::function or, for the average, with a sum whose
 * result is then divided in place. Both block in parallel_reduce_with, which throws on an empty
 * sequence, so the average reaches its division with at least one Pcf.
 */
#include "pcf/parallel_reduce.h"

#include <cstdint>

#include "module/interrupt_poll.h"
#include "pcf/parallel_reduce_impl.h"
#include "pcf/value_arithmetic.h"

namespace qm {

template <PcfVectorConstIterator It>
std::iter_value_t<It> parallel_reduce(It first, It last, ReductionOperation<It> op, std::uint64_t chunk_size,
                                      Executor& executor) {
  using P = std::iter_value_t<It>;
  return detail::parallel_reduce_with<typename P::time_type, typename P::value_type>(first, last, op,
                                                                                     chunk_size, executor);
}

template <class T, class V>
Pcf<T, V> average(const std::vector<Pcf<T, V>>& fs, std::uint64_t chunk_size) {
  auto sum = [](const Rectangle<T, V>& r) { return value_add(r.f_value, r.g_value); };
  Pcf<T, V> out =
      detail::parallel_reduce_with<T, V>(fs.begin(), fs.end(), sum, chunk_size, Executor::instance());
  const std::uint64_t n = fs.size();
  V divisor;
  // A 4-byte integer takes the count through uint32_t, which keeps its low 32 bits: 2^32 + 5 Pcfs
  // divide by 5.
  if constexpr (sizeof(V) == 4 && std::is_integral_v<V>)
    divisor = static_cast<V>(static_cast<std::uint32_t>(n));
  else
    divisor = static_cast<V>(n);
  // On the calling thread, after the pool's work: long results answer
  // interrupts here too.
  auto* pts = out.points.data();
  InterruptPoll poll;
  // Only values are rewritten, so the times keep their order; out is local, and an exception on
  // the way leaves no half-divided result behind.
  poll.for_each_piece(out.points.size(), [&](std::size_t lo, std::size_t hi) {
    for (std::size_t k = lo; k < hi; ++k) pts[k].value = value_div(pts[k].value, divisor);
  });
  return out;
}

// RectangleOperation<V, V> must be the same type as ReductionOperation of the iterator, or the
// instantiation matches no template.
#define QM_PARALLEL_REDUCE_INSTANTIATE(V)                                                      \
  template Pcf<V, V> parallel_reduce(std::vector<Pcf<V, V>>::const_iterator,                    \
                                     std::vector<Pcf<V, V>>::const_iterator,                    \
                                     RectangleOperation<V, V>, std::uint64_t, Executor&);        \
  template Pcf<V, V> average(const std::vector<Pcf<V, V>>&, std::uint64_t);
QM_FOR_EACH_PCF_VALUE_TYPE(QM_PARALLEL_REDUCE_INSTANTIATE)
#undef QM_PARALLEL_REDUCE_INSTANTIATE

}  // namespace qm
