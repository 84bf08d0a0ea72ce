#include "matrix/shared_grid_kernel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// The helpers below pass 32-byte vectors by value; they are always inlined,
// so no call crosses an ABI boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace qm::detail {

namespace {

// 32-byte vectors that may sit at any element-aligned address and alias
// their elements.
typedef double F64x4 __attribute__((vector_size(32), aligned(8), may_alias));
typedef std::int64_t I64x4 __attribute__((vector_size(32), aligned(8), may_alias));
typedef float F32x8 __attribute__((vector_size(32), aligned(4), may_alias));
typedef std::int32_t I32x8 __attribute__((vector_size(32), aligned(4), may_alias));

template <class T>
struct Lanes;
template <>
struct Lanes<double> {
  using V = F64x4;
  using I = I64x4;
  static constexpr std::int64_t kMagnitude = 0x7fffffffffffffffLL;
  static V splat(double x) {
    const V v = {x};
    return __builtin_shufflevector(v, v, 0, 0, 0, 0);
  }
};
template <>
struct Lanes<float> {
  using V = F32x8;
  using I = I32x8;
  static constexpr std::int32_t kMagnitude = 0x7fffffff;
  static V splat(float x) {
    const V v = {x};
    return __builtin_shufflevector(v, v, 0, 0, 0, 0, 0, 0, 0, 0);
  }
};

constexpr int kVectors = 8;

// std::abs(a - b) lane by lane: the difference with its sign bit cleared.
template <class T>
struct AbsDiff {
  using V = typename Lanes<T>::V;
  using I = typename Lanes<T>::I;
  static V apply(V a, V b) { return (V)((I)(a - b) & Lanes<T>::kMagnitude); }
};

template <class T>
struct Product {
  using V = typename Lanes<T>::V;
  static V apply(V a, V b) { return a * b; }
};

template <template <class> class Op, class T>
[[gnu::always_inline]] inline void lane_sums(const T* a, const T* panel, const T* w,
                                             std::size_t count, T* sums) {
  using V = typename Lanes<T>::V;
  V s[kVectors];
  std::memcpy(s, sums, sizeof(s));
  for (std::size_t v = 0; v < count; ++v) {
    const V av = Lanes<T>::splat(a[v]);
    const V wv = Lanes<T>::splat(w[v]);
    const V* col = reinterpret_cast<const V*>(panel + v * kSharedGridLanes<T>);
    for (int r = 0; r < kVectors; ++r) s[r] += Op<T>::apply(av, col[r]) * wv;
  }
  std::memcpy(sums, s, sizeof(s));
}

// Register tile: kTileRows rows by one vector of lanes. The panel's lanes
// are covered in kVectors passes over each stretch of the grid, and the
// block's rows in kSharedGridRows / kTileRows groups per pass: a stretch of
// the panel comes from memory once for all the block's rows and then serves
// every pass from the first-level cache.
constexpr int kTileRows = static_cast<int>(kSharedGridTileRows);
constexpr std::size_t kGridStretch = 32;  // 8 KB of a double panel

template <template <class> class Op, class T>
[[gnu::always_inline]] inline void block_sums(const T* const* rows, const T* panel, const T* w,
                                              std::size_t count, T* sums) {
  using V = typename Lanes<T>::V;
  constexpr int R = static_cast<int>(kSharedGridRows);
  static_assert(R % kTileRows == 0);
  constexpr std::size_t lanes = kSharedGridLanes<T>;
  constexpr std::size_t per_vector = sizeof(V) / sizeof(T);
  // The sums wait in memory between stretches, passes and row groups.
  for (std::size_t v0 = 0; v0 < count; v0 += kGridStretch) {
    const std::size_t v1 = std::min(count, v0 + kGridStretch);
    for (int q = 0; q < kVectors; ++q) {
      for (int r0 = 0; r0 < R && rows[r0] != nullptr; r0 += kTileRows) {
        const T* a[kTileRows];
        V s[kTileRows];
#pragma GCC unroll 16
        for (int r = 0; r < kTileRows; ++r) {
          a[r] = rows[r0 + r];
          s[r] = *reinterpret_cast<const V*>(sums + (r0 + r) * lanes + q * per_vector);
        }
        const T* col = panel + v0 * lanes + q * per_vector;
        for (std::size_t v = v0; v < v1; ++v, col += lanes) {
          const V wv = Lanes<T>::splat(w[v]);
          const V c = *reinterpret_cast<const V*>(col);
#pragma GCC unroll 16
          for (int r = 0; r < kTileRows; ++r)
            s[r] += Op<T>::apply(Lanes<T>::splat(a[r][v]), c) * wv;
        }
#pragma GCC unroll 16
        for (int r = 0; r < kTileRows; ++r)
          *reinterpret_cast<V*>(sums + (r0 + r) * lanes + q * per_vector) = s[r];
      }
    }
  }
}

}  // namespace

// An AVX2 and a generic version of each entry point, chosen at load time.
// Sanitizer builds have one version only: the choosing resolvers run before
// the ThreadSanitizer runtime is set up and crash the process at start.
#ifdef QM_NO_TARGET_CLONES
#define QM_AVX2_CLONES
#else
#define QM_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// One row and kSharedGridRows rows for each operation and element type.
#define QM_SHARED_GRID_SUMS(NAME, OP, T)                                                  \
  QM_AVX2_CLONES void shared_grid_sums_##NAME(                                            \
      const T* a, const T* panel, const T* w, std::size_t count, T* sums) {               \
    lane_sums<OP>(a, panel, w, count, sums);                                              \
  }                                                                                       \
  QM_AVX2_CLONES void shared_grid_block_sums_##NAME(                                      \
      const T* const* rows, const T* panel, const T* w, std::size_t count, T* sums) {     \
    block_sums<OP>(rows, panel, w, count, sums);                                          \
  }
QM_SHARED_GRID_SUMS(l1, AbsDiff, float)
QM_SHARED_GRID_SUMS(l1, AbsDiff, double)
QM_SHARED_GRID_SUMS(product, Product, float)
QM_SHARED_GRID_SUMS(product, Product, double)
#undef QM_SHARED_GRID_SUMS

static_assert(sizeof(F64x4) * kVectors == kSharedGridLanes<double> * sizeof(double));
static_assert(sizeof(F32x8) * kVectors == kSharedGridLanes<float> * sizeof(float));

}  // namespace qm::detail
