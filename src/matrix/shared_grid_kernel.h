#pragma once
// The inner loop of the matrix jobs on Pcfs that share one time grid: the
// integrals of one Pcf against a panel of kSharedGridLanes<T> others at once,
// each lane summed in grid order exactly as the rectangle walk sums one pair
// (sum += op(f, g) * width from 0, no fused multiply-add), so each lane is
// bit-identical to the walk.
//
// A panel holds the values of its Pcfs point by point: the lanes' values at
// grid point v lie at panel[v * lanes, (v + 1) * lanes).

#include <cstddef>

namespace qm::detail {

// 256 bytes per grid point: eight 32-byte vectors.
template <class T>
inline constexpr std::size_t kSharedGridLanes = 256 / sizeof(T);

// Each function goes on with the sums it is given: for v in [0, count) in
// order, sums[l] += op(a[v], panel[v * lanes + l]) * w[v], where op is the
// one in its name.

// op = |f - g|
void shared_grid_sums_l1(const float* a, const float* panel, const float* w, std::size_t count,
                         float* sums);
void shared_grid_sums_l1(const double* a, const double* panel, const double* w,
                         std::size_t count, double* sums);

// op = f * g
void shared_grid_sums_product(const float* a, const float* panel, const float* w,
                              std::size_t count, float* sums);
void shared_grid_sums_product(const double* a, const double* panel, const double* w,
                              std::size_t count, double* sums);

// Rows read together by the block sums: each value of a panel loaded from
// memory then serves this many pairs, which keeps the panels' stream from
// memory within what the cores can take.
inline constexpr std::size_t kSharedGridRows = 32;
// Rows summed together in registers; the block's rows go in groups of this
// many.
inline constexpr std::size_t kSharedGridTileRows = 8;

// The same for kSharedGridRows Pcfs at once: for each row r,
// sums[r * lanes + l] goes on as above with a = rows[r]. A group of
// kSharedGridTileRows rows whose first row is nullptr is skipped (a block
// that is not full); the other rows must all be given. Each pair is still
// summed alone, in grid order.
void shared_grid_block_sums_l1(const float* const* rows, const float* panel, const float* w,
                               std::size_t count, float* sums);
void shared_grid_block_sums_l1(const double* const* rows, const double* panel, const double* w,
                               std::size_t count, double* sums);
void shared_grid_block_sums_product(const float* const* rows, const float* panel,
                                    const float* w, std::size_t count, float* sums);
void shared_grid_block_sums_product(const double* const* rows, const double* panel,
                                    const double* w, std::size_t count, double* sums);

}  // namespace qm::detail
