#pragma once
// Folding a sequence of Pcfs into one with a rectangle operation, on the CPU
// pool. The sequence is cut into chunks of chunk_size Pcfs (0: one chunk);
// each chunk is folded left to right by one task, and the chunk results are
// merged pairwise level by level, so the bracketing is fixed by position:
// ((C0 + C1) + (C2 + C3)) + ((C4 + C5) + ...), a lone last entry of a level
// passing up unchanged. The earlier part of the sequence is always on the
// f_value side.
//
// The call blocks until every task has ended and then rethrows the first
// failure with its exact type. An empty sequence raises
// std::invalid_argument. The Pcfs are only read; the caller keeps them alive
// and unchanged during the call.

#include <concepts>
#include <cstdint>
#include <functional>
#include <iterator>
#include <vector>

#include "module/executor.h"
#include "pcf/combine.h"
#include "pcf/pcf.h"

namespace qm {

inline constexpr const char* kEmptyReduction = "cannot reduce an empty sequence of Pcfs";

// Const iterators of std::vector<Pcf<V, V>>, V one of the four value types:
// the instantiations of parallel_reduce.
template <class It>
concept PcfVectorConstIterator = std::same_as<It, typename std::vector<std::iter_value_t<It>>::const_iterator>;

// The rectangle operation of the Pcfs that It points at.
template <class It>
using ReductionOperation = std::function<typename std::iter_value_t<It>::value_type(
    const typename std::iter_value_t<It>::rectangle_type&)>;

template <PcfVectorConstIterator It>
std::iter_value_t<It> parallel_reduce(It first, It last, ReductionOperation<It> op, std::uint64_t chunk_size,
                                      Executor& executor);

// The reduction with the sum of the values, every value of the result then
// divided by the number of Pcfs (integer types: truncating; the count is
// taken modulo 2^32 for int).
template <class T, class V>
Pcf<T, V> average(const std::vector<Pcf<T, V>>& fs, std::uint64_t chunk_size);

#define QM_PARALLEL_REDUCE_EXTERN(V)                                                        \
  extern template Pcf<V, V> parallel_reduce(std::vector<Pcf<V, V>>::const_iterator,        \
                                            std::vector<Pcf<V, V>>::const_iterator,        \
                                            RectangleOperation<V, V>, std::uint64_t, Executor&); \
  extern template Pcf<V, V> average(const std::vector<Pcf<V, V>>&, std::uint64_t);
QM_FOR_EACH_PCF_VALUE_TYPE(QM_PARALLEL_REDUCE_EXTERN)
#undef QM_PARALLEL_REDUCE_EXTERN

}  // namespace qm
