#pragma once
// Vietoris-Rips persistence of one finite metric space, coefficients mod 2.
//
// Persistent cohomology by column reduction over the coboundary matrix.
// Simplices are never stored as vertex lists: a simplex v0 < v1 < ... < vk
// is the number C(v0, 1) + C(v1, 2) + ... + C(vk, k + 1). Three shortcuts
// skip most of the work: apparent pairs never become columns, a column whose
// first equal-diameter coface is free ends at once (emergent pair), and a
// pivot in an apparent pair is cancelled by its facet's coboundary instead
// of a stored column. Larger spaces first collapse their edges (see
// edge_collapse.h), which leaves far fewer simplices with the same barcodes,
// and may spread the building of columns over a parallel loop.
//
// One object serves one metric space: construct, run_filtration once, read
// the barcodes. Everything it touches is its own, so computations on
// different threads need no lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ph/parallel_loop.h"
#include "ph/persistence_pair.h"

namespace qm::ph {

// The distances of n points: the strict lower triangle packed by rows, the
// distance of i > j at i(i-1)/2 + j, and the n row starts i(i-1)/2.
struct PackedDistances {
  std::vector<double> distances;
  std::vector<std::size_t> rows;

  std::size_t size() const noexcept { return rows.size(); }
  // Row starts for n points.
  static std::vector<std::size_t> row_starts(std::size_t n);
};

// A simplex of the filtration: its diameter and its index.
struct SimplexEntry {
  double diameter;
  std::int64_t index;
};

class RipserComputation {
public:
  using Pairs = std::vector<PersistencePair<double>>;

  // Needs at least two points and max_dim below 2^63. Throws
  // std::overflow_error when simplex indices of the dimensions needed do not
  // fit in 63 bits.
  RipserComputation(PackedDistances table, std::uint64_t max_dim, double threshold);

  // How the distances are read: from a square copy (rows contiguous; the
  // default up to 4096 points) or from the packed table itself.
  enum class Layout { automatic, square, packed };

  // Whether the edges are collapsed (see edge_collapse.h) and the collapsed
  // filtration reduced instead (square layout only, dimensions 1 and up, no
  // NaN distance, finite threshold). The barcodes are the same either way,
  // in the same order: where pairs of equal birth and different deaths
  // leave the order open, it is taken from the filtration without collapse
  // cut at their largest death.
  //
  // By default only spaces of 32 points and more are collapsed, and never
  // at much cost: from dimension 2 on the collapse goes first, gives up
  // when the first edges mostly stay, and stops at about the work the plain
  // computation spends on candidate triangles alone; in dimension 1 the
  // plain computation lends the collapse a share of its time (a 32nd), and
  // whichever ends first gives the barcodes. `on` collapses first, whatever
  // it costs.
  enum class Collapse { automatic, off, on };

  // The share of its time the plain computation of dimension 1 lends to the
  // collapse (by default a 32nd, which leaves room for the caches it
  // disturbs): the most it may cost.
  void collapse_share(double share) { collapse_share_ = share; }

  using ChunkBody = qm::ph::ChunkBody;
  using ParallelLoop = qm::ph::ParallelLoop;

  // Lets the computation split its column building over `loop`. The
  // barcodes do not depend on it.
  void split_work(ParallelLoop loop) { loop_ = std::move(loop); }

  // Computes every barcode. Called once.
  void run_filtration(Layout layout = Layout::automatic, Collapse collapse = Collapse::automatic);

  // Highest dimension reduced: min(max_dim, n - 2).
  std::int64_t dim_max() const noexcept { return dim_max_; }

  // The pairs of dimension d (0 <= d <= max_dim) in the order the reduction
  // produced them; empty above dim_max. Dimension 0 has no infinite pair.
  const Pairs& barcode(std::uint64_t d) const;

private:
  bool collapsible(Collapse collapse) const;
  // The barcodes of the filtration of `dist` cut at `threshold` into out;
  // *checkpoint is called now and then (see Reduction).
  template <class Dist>
  void reduce(const Dist& dist, double threshold, std::vector<Pairs>& out,
              const std::function<void()>* checkpoint = nullptr) const;
  // The barcodes from the collapsed filtration, in the order of the plain
  // one.
  template <class Square>
  void reduce_collapsed(const Square& collapsed, const Square& plain);

  PackedDistances table_;
  std::int64_t n_;
  std::int64_t dim_max_;
  double threshold_;
  float ratio_ = 1.0f;
  double collapse_share_ = 1.0 / 32;
  ParallelLoop loop_;
  // C(m, k) at [k * (n + 1) + m], for k = 0 .. dim_max + 2 and m = 0 .. n.
  std::vector<std::int64_t> binomials_;
  std::vector<Pairs> barcodes_;  // dimensions 0 .. dim_max
};

}  // namespace qm::ph
