#pragma once
// PairValue<Op>::compute(op, f, g): the value a matrix job stores for the
// pair (f, g) under the pair operation Op (see matrix/pair_value.h).

namespace qm {

template <class Op>
struct PairValue;

}  // namespace qm
