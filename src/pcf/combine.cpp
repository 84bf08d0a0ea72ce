/*
 * Builds the out-of-line forms of the two-Pcf walk, one that combines values through a
 * std::function and one that lists the rectangles, for the types QM_FOR_EACH_PCF_VALUE_TYPE names.
 */
#include "pcf/combine.h"

#include <vector>

#include "module/interrupt_poll.h"
#include "pcf/interruptible_walk.h"

namespace qm {

template <class T, class V>
Pcf<T, V> combine(const Pcf<T, V>& f, const Pcf<T, V>& g,
                  const std::type_identity_t<RectangleOperation<T, V>>& op) {
  return combine_with(f, g, op);
}

template <class T, class V>
std::vector<Rectangle<T, V>> iterate_rectangles(const Pcf<T, V>& f, const Pcf<T, V>& g, T a, T b) {
  std::vector<Rectangle<T, V>> out;
  // Written as a negation so that a NaN bound, like an empty or reversed range, gives an empty
  // list.
  if (!(a < b)) return out;
  // Counted first, so that the list is allocated once; both walks answer
  // interrupts.
  InterruptPoll poll;
  std::size_t count = 0;
  walk_rectangles_interruptibly(f, g, a, b, poll, [&](T, T, V, V) { ++count; });
  // The second walk repeats the first over the same inputs, so count is exact and no push_back
  // reallocates.
  out.reserve(count);
  walk_rectangles_interruptibly(f, g, a, b, poll,
                                [&](T left, T right, V fv, V gv) { out.push_back({left, right, fv, gv}); });
  return out;
}

// The template bodies are visible only here, so other sources can link only against these
// instantiations, where time and value share one type V.
#define QM_COMBINE_INSTANTIATE(V)                                                              \
  template Pcf<V, V> combine(const Pcf<V, V>&, const Pcf<V, V>&, const RectangleOperation<V, V>&); \
  template std::vector<Rectangle<V, V>> iterate_rectangles(const Pcf<V, V>&, const Pcf<V, V>&, V, V);
QM_FOR_EACH_PCF_VALUE_TYPE(QM_COMBINE_INSTANTIATE)
#undef QM_COMBINE_INSTANTIATE

}  // namespace qm
