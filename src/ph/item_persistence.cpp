/*
 * Turns one input item into barcodes. A point cloud or a distance matrix becomes a packed
 * lower-triangular table of doubles, the table's minimax radius becomes the filtration threshold,
 * and the pairs a RipserComputation finds are converted to T and stored along the last axis of the
 * output. Both entry points reject NaN first and then meet in write_persistence, which consumes
 * the table. An item of one point has no distances and goes straight to write_barcodes.
 */
#include "ph/item_persistence.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "module/executor.h"
#include "tensor/shape_text.h"

namespace qm::ph {

namespace {

// Writes the barcodes of dimensions 0 .. max_dim of one item; `computation`
// is null for a single point.
template <class T>
void write_barcodes(const RipserComputation* computation, const std::vector<std::size_t>& index,
                    const Tensor<Barcode<T>>& out, std::uint64_t max_dim, bool omit_infinite_bar) {
  // Kept per thread so that its capacity is reused from item to item; assign discards the previous
  // index.
  thread_local std::vector<std::size_t> out_index;
  out_index.assign(index.begin(), index.end());
  out_index.push_back(0);
  const std::int64_t first = out.view_element_offset(out_index);
  const std::int64_t step = out.strides.back();
  static const RipserComputation::Pairs no_pairs;
  for (std::uint64_t d = 0; d <= max_dim; ++d) {
    // Dimensions past the computed ones give an empty list, so every element up to max_dim is
    // still written. With 3 points and max_dim 5 the computation stops at dimension 1, and d = 2
    // .. 5 receive empty barcodes.
    const auto& pairs = computation ? computation->barcode(d) : no_pairs;
    const bool infinite_bar = d == 0 && !omit_infinite_bar;
    Barcode<T> barcode;
    barcode.pairs.reserve(pairs.size() + (infinite_bar ? 1 : 0));
    // The computation lists only the merges of components in dimension 0; the component that never
    // dies is added here, ahead of them.
    if (infinite_bar) barcode.pairs.push_back({T(0), std::numeric_limits<T>::infinity()});
    for (const auto& p : pairs)
      barcode.pairs.push_back({static_cast<T>(p.birth), static_cast<T>(p.death)});
    // Unsigned arithmetic lets a negative stride wrap instead of overflowing: first 6, step -2 and
    // d 3 give 6 - 6 = 0 after the cast back.
    out.data[static_cast<std::int64_t>(static_cast<std::uint64_t>(first) +
                                       d * static_cast<std::uint64_t>(step))] = std::move(barcode);
  }
}

template <class T>
void write_persistence(PackedDistances table, const std::vector<std::size_t>& index,
                       const Tensor<Barcode<T>>& out, std::uint64_t max_dim,
                       bool omit_infinite_bar) {
  // Has to be read before the next line moves the table away.
  const double threshold = minimax_radius(table);
  RipserComputation computation(std::move(table), max_dim, threshold);
  // On a pool worker the column building may spread over the pool's idle
  // workers: an item of a large batch mostly keeps to its own.
  std::shared_ptr<CpuPool> pool = Executor::instance().cpu();
  // The lambda holds its own shared_ptr, so the pool outlives the computation that calls it. Off
  // the pool, or with a single worker, the loop stays unset and everything runs on this thread.
  if (pool->on_worker() && pool->num_workers() > 1)
    computation.split_work([pool](std::size_t begin, std::size_t end,
                                  const std::function<void(std::size_t, std::size_t)>& body) {
      pool->parallel_for_ranges(begin, end, body);
    });
  computation.run_filtration();
  write_barcodes<T>(&computation, index, out, max_dim, omit_infinite_bar);
}

// A NaN distance would be passed over by minimax_radius and the threshold
// drop to 0, leaving only the infinite bar: such input is refused instead.
[[noreturn]] void throw_nan_entry(const char* item_kind, const std::vector<std::size_t>& index,
                                  const char* entry_kind, std::size_t i, std::size_t j) {
  throw std::invalid_argument(std::string(item_kind) + " at index " + index_to_string(index) +
                              " has a NaN " + entry_kind + " at (" + std::to_string(i) + ", " +
                              std::to_string(j) + ")");
}

// A NaN distance of a point cloud, from two points infinite with the same
// sign in one coordinate, would be passed over in the same way. The message
// names the pair as the distance matrix of the same points would, and the
// coordinate.
[[noreturn]] void throw_nan_distance(const std::vector<std::size_t>& index, const double* points,
                                     std::size_t c, const NanDistance& nan) {
  const double* a = points + nan.i * c;
  const double* b = points + nan.j * c;
  // The last coordinate is not tested: the inputs hold no NaN and squares cannot cancel, so if no
  // earlier difference is NaN, the last one must be.
  std::size_t k = 0;
  while (k + 1 < c && !std::isnan(a[k] - b[k])) ++k;
  throw std::invalid_argument("Point cloud at index " + index_to_string(index) +
                              " has a NaN distance at (" + std::to_string(nan.i) + ", " +
                              std::to_string(nan.j) + "): points " + std::to_string(nan.i) +
                              " and " + std::to_string(nan.j) + " are both " +
                              (a[k] > 0 ? "inf" : "-inf") + " in coordinate " +
                              std::to_string(k));
}

}  // namespace

PackedDistances euclidean_distances(const double* points, std::size_t m, std::size_t c,
                                    NanDistance* nan) {
  PackedDistances table;
  // Distance (i, j) with j < i lies at i * (i - 1) / 2 + j, so (3, 1) is entry 4. The loops below
  // visit pairs in just this order, which is why dst only has to advance.
  table.rows = PackedDistances::row_starts(m);
  table.distances.resize(m * (m - 1) / 2);
  double* dst = table.distances.data();
  for (std::size_t i = 1; i < m; ++i) {
    const double* a = points + i * c;
    for (std::size_t j = 0; j < i; ++j) {
      const double* b = points + j * c;
      double sum = 0.0;
      for (std::size_t k = 0; k < c; ++k) {
        const double diff = a[k] - b[k];
        sum += diff * diff;
      }
      // One test per pair is enough, since a NaN term stays in the sum. The stored i is at least
      // 1, which keeps it distinct from the default 0 that means no such pair.
      if (std::isnan(sum) && nan) [[unlikely]] {
        *nan = {i, j};
        return table;
      }
      *dst++ = std::sqrt(sum);
    }
  }
  return table;
}

double minimax_radius(const PackedDistances& table) {
  const std::size_t n = table.size();
  // Each stored distance counts for both its points. Points 0, 1 and 3 on a line have largest
  // distances 3, 2 and 3, so the radius is 2. An empty table gives infinity.
  std::vector<double> largest(n, 0.0);
  for (std::size_t i = 1; i < n; ++i) {
    const double* row = table.distances.data() + table.rows[i];
    for (std::size_t j = 0; j < i; ++j) {
      const double d = row[j];
      if (d > largest[i]) largest[i] = d;
      if (d > largest[j]) largest[j] = d;
    }
  }
  double radius = std::numeric_limits<double>::infinity();
  for (const double r : largest)
    if (r < radius) radius = r;
  return radius;
}

template <class T>
void barcodes_of_point_cloud(const Tensor<Tensor<T>>& clouds, const std::vector<std::size_t>& index,
                             const Tensor<Barcode<T>>& out, std::uint64_t max_dim,
                             bool omit_infinite_bar) {
  const Tensor<T>& cloud = clouds.element(index);
  if (cloud.shape.empty()) return;
  // Tested before the rank, so a cloud of shape (0, 3, 2) is skipped rather than refused.
  for (const std::size_t extent : cloud.shape)
    if (extent == 0) return;
  if (cloud.shape.size() != 2)
    throw std::runtime_error("Point cloud at index " + index_to_string(index) +
                             " has unexpected shape " + shape_to_string(cloud.shape) +
                             " (should be (m, n))");
  const std::size_t m = cloud.shape[0], c = cloud.shape[1];
  // The points once into contiguous rows of doubles.
  std::vector<double> points(m * c);
  std::vector<std::size_t> at(2);
  for (std::size_t j = 0; j < m; ++j)
    for (std::size_t k = 0; k < c; ++k) {
      at[0] = j;
      at[1] = k;
      const double x = static_cast<double>(cloud.element(at));
      // Infinite coordinates pass here; they matter only when two points share one, which the
      // distance step detects.
      if (std::isnan(x)) throw_nan_entry("Point cloud", index, "coordinate", j, k);
      points[j * c + k] = x;
    }
  // Comes after the coordinate check, so a lone point with a NaN is still refused.
  if (m == 1) {
    write_barcodes<T>(nullptr, index, out, max_dim, omit_infinite_bar);
    return;
  }
  NanDistance nan;
  PackedDistances table = euclidean_distances(points.data(), m, c, &nan);
  if (nan.i != 0) throw_nan_distance(index, points.data(), c, nan);
  write_persistence<T>(std::move(table), index, out, max_dim, omit_infinite_bar);
}

template <class T>
void barcodes_of_distance_matrix(const DistanceMatrix<T>& matrix,
                                 const std::vector<std::size_t>& index,
                                 const Tensor<Barcode<T>>& out, std::uint64_t max_dim,
                                 bool omit_infinite_bar) {
  const std::size_t n = matrix.size();
  if (n == 1) {
    write_barcodes<T>(nullptr, index, out, max_dim, omit_infinite_bar);
    return;
  }
  PackedDistances table;
  table.rows = PackedDistances::row_starts(n);
  const T* src = matrix.storage();
  // Copied as is, widening float to double: the matrix storage must already have the table's
  // row-by-row order below the diagonal.
  table.distances.assign(src, src + matrix.storage_count());
  for (std::size_t i = 1; i < n; ++i) {
    const double* row = table.distances.data() + table.rows[i];
    for (std::size_t j = 0; j < i; ++j)
      if (std::isnan(row[j])) throw_nan_entry("Distance matrix", index, "distance", i, j);
  }
  write_persistence<T>(std::move(table), index, out, max_dim, omit_infinite_bar);
}

// The templates are defined only in this source, so a type declared extern in the header needs its
// instantiation here to link.
#define QM_PH_INSTANTIATE_ITEM_PERSISTENCE(T)                                                     \
  template void barcodes_of_point_cloud<T>(const Tensor<Tensor<T>>&,                              \
                                           const std::vector<std::size_t>&,                       \
                                           const Tensor<Barcode<T>>&, std::uint64_t, bool);       \
  template void barcodes_of_distance_matrix<T>(const DistanceMatrix<T>&,                          \
                                               const std::vector<std::size_t>&,                   \
                                               const Tensor<Barcode<T>>&, std::uint64_t, bool);
QM_PH_INSTANTIATE_ITEM_PERSISTENCE(float)
QM_PH_INSTANTIATE_ITEM_PERSISTENCE(double)

}  // namespace qm::ph
