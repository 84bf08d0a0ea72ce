#include "ph/ripser_computation.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "ph/bucket_sort.h"
#include "ph/coface_streams.h"
#include "ph/edge_collapse.h"
#include "ph/index_map.h"
#include "ph/pivot_claims.h"
#include "ph/vertex_scan.h"

namespace qm::ph {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kNone = -1;

// The order of columns: larger diameters first, equal diameters by
// increasing index. As a heap comparison it puts the smallest diameter, and
// among equal diameters the largest index, on top.
struct ColumnBefore {
  bool operator()(const SimplexEntry& a, const SimplexEntry& b) const noexcept {
    return a.diameter > b.diameter || (a.diameter == b.diameter && a.index < b.index);
  }
};

// Up to this many points the distances are expanded into a full square
// matrix, so that the distances from one vertex to all others lie in one
// contiguous row (128 MiB at the limit).
constexpr std::int64_t kDenseLimit = 4096;

// Edges and columns are sorted in buckets of about this many by diameter.
constexpr std::size_t kBucketSize = 16;

// The plain computation's checkpoints come at least every this many edges.
constexpr std::size_t kCheckEvery = std::size_t(1) << 16;

// The collapse takes its share of time in slices of at least this much.
constexpr std::chrono::steady_clock::duration kSlice = std::chrono::milliseconds(2);

class DenseDistances {
public:
  using Row = const double*;

  // Row by row, the rows split over the loop when there is one.
  DenseDistances(const PackedDistances& t, const ParallelLoop& loop)
      : DenseDistances(static_cast<std::int64_t>(t.size())) {
    const auto rows = [&](std::size_t first, std::size_t last) {
      for (auto i = static_cast<std::int64_t>(first); i < static_cast<std::int64_t>(last); ++i) {
        double* out = d_.get() + i * n_;
        const double* own = t.distances.data() + t.rows[static_cast<std::size_t>(i)];
        std::copy_n(own, i, out);
        out[i] = 0.0;
        for (std::int64_t j = i + 1; j < n_; ++j)
          out[j] = t.distances[t.rows[static_cast<std::size_t>(j)] + static_cast<std::size_t>(i)];
      }
    };
    const auto n = static_cast<std::size_t>(n_);
    if (loop && n > kRowsPerPart) {
      loop(0, (n + kRowsPerPart - 1) / kRowsPerPart, [&](std::size_t first, std::size_t last) {
        rows(first * kRowsPerPart, std::min(n, last * kRowsPerPart));
      });
    } else {
      rows(0, n);
    }
  }

  // n x n values not written yet.
  explicit DenseDistances(std::int64_t n)
      : n_(n), d_(new double[static_cast<std::size_t>(n * n)]) {}

  Row row(std::int64_t v) const noexcept { return d_.get() + v * n_; }
  double* data() noexcept { return d_.get(); }
  const double* data() const noexcept { return d_.get(); }

private:
  static constexpr std::size_t kRowsPerPart = 64;

  std::int64_t n_;
  std::unique_ptr<double[]> d_;
};

// The packed table read as rows: entry w of row v is d(v, w).
class PackedDistancesView {
public:
  struct Row {
    const double* p;
    const std::size_t* rows;
    std::int64_t v;
    double operator[](std::int64_t w) const noexcept {
      if (w < v) return p[rows[v] + static_cast<std::size_t>(w)];
      if (w == v) return 0.0;
      return p[rows[w] + static_cast<std::size_t>(v)];
    }
  };

  explicit PackedDistancesView(const PackedDistances& t)
      : p_(t.distances.data()), rows_(t.rows.data()) {}

  Row row(std::int64_t v) const noexcept { return Row{p_, rows_, v}; }

private:
  const double* p_;
  const std::size_t* rows_;
};

// Column position of each pivot, by simplex index.
using PivotMap = IndexMap<std::int64_t>;

// Union-find over the vertices for dimension 0.
class DisjointSets {
public:
  explicit DisjointSets(std::int64_t n)
      : parent_(static_cast<std::size_t>(n)), rank_(static_cast<std::size_t>(n), 0) {
    for (std::int64_t i = 0; i < n; ++i) parent_[static_cast<std::size_t>(i)] = i;
  }

  std::int64_t find(std::int64_t x) noexcept {
    std::int64_t root = x;
    while (parent_[static_cast<std::size_t>(root)] != root)
      root = parent_[static_cast<std::size_t>(root)];
    while (parent_[static_cast<std::size_t>(x)] != root) {
      const std::int64_t next = parent_[static_cast<std::size_t>(x)];
      parent_[static_cast<std::size_t>(x)] = root;
      x = next;
    }
    return root;
  }

  // x and y are roots.
  void link(std::int64_t x, std::int64_t y) noexcept {
    auto& rx = rank_[static_cast<std::size_t>(x)];
    auto& ry = rank_[static_cast<std::size_t>(y)];
    if (rx > ry) {
      parent_[static_cast<std::size_t>(y)] = x;
    } else {
      parent_[static_cast<std::size_t>(x)] = y;
      if (rx == ry) ++ry;
    }
  }

private:
  std::vector<std::int64_t> parent_;
  std::vector<std::uint8_t> rank_;
};

// The reduction of one metric space, written once for both distance layouts.
template <class Dist>
class Reduction {
public:
  using Row = typename Dist::Row;
  using Pairs = RipserComputation::Pairs;

  Reduction(const Dist& dist, const std::int64_t* binomials, std::int64_t n, std::int64_t dim_max,
            double threshold, float ratio, const RipserComputation::ParallelLoop& loop,
            std::vector<Pairs>& barcodes)
      : dist_(dist),
        binomials_(binomials),
        stride_(n + 1),
        n_(n),
        dim_max_(dim_max),
        threshold_(threshold),
        ratio_(ratio),
        loop_(loop),
        barcodes_(barcodes) {
    const auto slots = static_cast<std::size_t>(std::max<std::int64_t>(dim_max, 0) + 3);
    for (auto* v : {&main_vertices_, &coboundary_vertices_, &coface_vertices_, &facet_vertices_,
                    &apparent_vertices_})
      v->resize(slots);
    main_rows_.resize(slots);
    touching_.resize(slots);
    equal_rows_.resize(slots);
  }

  // Calls *checkpoint now and then from the thread that runs the
  // reduction, between parallel loops; it may throw to end the reduction.
  void checkpoints(const std::function<void()>* checkpoint) { checkpoint_ = checkpoint; }

  void run() {
    std::vector<SimplexEntry> columns;
    std::vector<SimplexEntry> simplices;
    dimension_zero(columns, simplices);
    for (std::int64_t p = 1; p <= dim_max_; ++p) {
      PivotMap pivots(columns.size());
      reduce(columns, pivots, p);
      if (p < dim_max_) collect_columns(simplices, columns, pivots, p);
    }
  }

private:
  void checkpoint() const {
    if (checkpoint_) (*checkpoint_)();
  }

  std::int64_t binom(std::int64_t m, std::int64_t k) const noexcept {
    return binomials_[k * stride_ + m];
  }
  const std::int64_t* binom_row(std::int64_t k) const noexcept {
    return binomials_ + k * stride_;
  }
  double distance(std::int64_t i, std::int64_t j) const noexcept { return dist_.row(i)[j]; }

  // Largest v in [j - 1, top] with C(v, j) <= x.
  std::int64_t max_vertex(std::int64_t x, std::int64_t j, std::int64_t top) const noexcept {
    const std::int64_t* row = binom_row(j);
    if (row[top] <= x) return top;
    std::int64_t lo = j - 1, hi = top;  // row[lo] <= x < row[hi]
    while (hi - lo > 1) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      if (row[mid] <= x)
        lo = mid;
      else
        hi = mid;
    }
    return lo;
  }

  // The dim + 1 vertices of simplex x, ascending.
  void decode(std::int64_t x, std::int64_t dim, std::int64_t* out) const noexcept {
    std::int64_t top = n_ - 1;
    for (std::int64_t j = dim + 1; j >= 2; --j) {
      const std::int64_t v = max_vertex(x, j, top);
      out[j - 1] = v;
      x -= binom(v, j);
      top = v;
    }
    out[0] = x;
  }

  // The first facet of the simplex u[0..q] of diameter diam (the one
  // without the largest vertex first) whose diameter equals diam: its index,
  // and the position of the vertex it leaves out; kNone when there is none.
  // The facet without u[r] keeps the diameter exactly when some pair of
  // vertices at distance diam avoids u[r].
  std::int64_t first_equal_facet(const std::int64_t* u, std::int64_t q, double diam,
                                 std::int64_t* left_out) {
    std::int64_t* touching = touching_.data();
    std::fill_n(touching, q + 1, 0);
    std::int64_t longest = 0;
    for (std::int64_t a = 0; a < q; ++a) {
      const Row ra = dist_.row(u[a]);
      for (std::int64_t b = a + 1; b <= q; ++b)
        if (ra[u[b]] == diam) {
          ++longest;
          ++touching[a];
          ++touching[b];
        }
    }
    for (std::int64_t r = q; r >= 0; --r) {
      if (longest == touching[r]) continue;
      std::int64_t index = 0;
      for (std::int64_t i = 0; i < r; ++i) index += binom(u[i], i + 1);
      for (std::int64_t i = r + 1; i <= q; ++i) index += binom(u[i], i);
      *left_out = r;
      return index;
    }
    return kNone;
  }

  // Walks the cofaces of simplex x (vertices v[0..p]) in decreasing index,
  // that is by decreasing added vertex w: calls visit(w, index) where
  // index() is the coface's index, until visit returns false.
  template <class Visit>
  void walk_cofaces(const std::int64_t* v, std::int64_t p, std::int64_t x, Visit&& visit) const {
    std::int64_t low = x, high = 0, k = p + 1, vi = p;
    const std::int64_t* next_row = binom_row(k + 1);
    for (std::int64_t w = n_ - 1; w >= k; --w) {
      if (vi >= 0 && w == v[vi]) {  // a vertex of the simplex: shift it up one place
        low -= binom(w, k);
        high += next_row[w];
        --k;
        --vi;
        next_row = binom_row(k + 1);
        continue;
      }
      if (!visit(w, [&] { return high + next_row[w] + low; })) return;
    }
  }

  // Raises d to the largest distance from w to the vertices with rows
  // rows[0..p]; false as soon as one exceeds the threshold. NaN distances
  // are passed over.
  bool within_threshold(const Row* rows, std::int64_t p, std::int64_t w, double& d) const noexcept {
    for (std::int64_t i = 0; i <= p; ++i) {
      const double e = rows[i][w];
      if (e > threshold_) return false;
      if (e > d) d = e;
    }
    return true;
  }

  // The largest w in (stop, top] within diam of every vertex with rows
  // rows[0..count), or stop; NaN distances are passed over. Rows of a
  // square matrix are scanned several vertices at a time.
  std::int64_t last_within(const Row* rows, std::int64_t count, std::int64_t top,
                           std::int64_t stop, double diam) const noexcept {
    if constexpr (std::is_same_v<Row, const double*>) {
      return last_vertex_within(rows, count, top, stop, diam);
    } else {
      switch (count) {
        case 2: return last_vertex_within_each<2>(rows, count, top, stop, diam);
        case 3: return last_vertex_within_each<3>(rows, count, top, stop, diam);
        case 4: return last_vertex_within_each<4>(rows, count, top, stop, diam);
        default: return last_vertex_within_each<0>(rows, count, top, stop, diam);
      }
    }
  }

  // The first coface of simplex x (vertices v[0..p], diameter diam), in
  // decreasing index, whose diameter equals diam; kNone when there is none.
  // That is the coface adding the largest vertex w within diam of every
  // vertex of the simplex.
  std::int64_t first_equal_coface(const std::int64_t* v, std::int64_t p, std::int64_t x,
                                  double diam, std::int64_t* added) {
    Row* rows = equal_rows_.data();
    for (std::int64_t i = 0; i <= p; ++i) rows[i] = dist_.row(v[i]);
    std::int64_t top = n_ - 1;
    for (std::int64_t vi = p;; --vi) {  // the gaps between the simplex's vertices
      const std::int64_t stop = vi >= 0 ? v[vi] : -1;
      const std::int64_t w = last_within(rows, p + 1, top, stop, diam);
      if (w > stop) {
        // w is vertex number vi + 1 of the coface; the vertices above it
        // move up one place.
        std::int64_t index = x + binom(w, vi + 2);
        for (std::int64_t i = vi + 1; i <= p; ++i)
          index += binom(v[i], i + 2) - binom(v[i], i + 1);
        *added = w;
        return index;
      }
      if (vi < 0) return kNone;
      top = stop - 1;
    }
  }

  // out = v[0..p] with w inserted in order.
  static void insert_vertex(const std::int64_t* v, std::int64_t p, std::int64_t w,
                            std::int64_t* out) noexcept {
    std::int64_t i = 0, o = 0;
    while (i <= p && v[i] < w) out[o++] = v[i++];
    out[o++] = w;
    while (i <= p) out[o++] = v[i++];
  }

  // Whether simplex (diam, x) with vertices u[0..q] has an apparent facet;
  // returns that facet's index or kNone. top_diameter is the diameter of the
  // facet without the largest vertex when the caller knows it (NaN when
  // not): that facet comes first, so when it keeps the diameter no pair of
  // vertices needs measuring.
  std::int64_t apparent_facet(const std::int64_t* u, std::int64_t q, double diam, std::int64_t x,
                              double top_diameter) {
    std::int64_t r = q;
    const std::int64_t f = top_diameter == diam ? x - binom(u[q], q + 1)
                                                : first_equal_facet(u, q, diam, &r);
    if (f == kNone) return kNone;
    std::int64_t* fv = facet_vertices_.data();
    for (std::int64_t i = 0, o = 0; i <= q; ++i)
      if (i != r) fv[o++] = u[i];
    std::int64_t w = 0;
    return first_equal_coface(fv, q - 1, f, diam, &w) == x ? f : kNone;
  }

  // Whether simplex (diam, x) with vertices v[0..p] has an apparent coface.
  bool has_apparent_coface(const std::int64_t* v, std::int64_t p, double diam, std::int64_t x) {
    std::int64_t w = 0;
    if (first_equal_coface(v, p, x, diam, &w) == kNone) return false;
    // Added above every vertex, the simplex is the coface's first facet.
    if (w > v[p]) return true;
    std::int64_t* cv = coface_vertices_.data();
    insert_vertex(v, p, w, cv);
    std::int64_t r = 0;
    return first_equal_facet(cv, p + 1, diam, &r) == x;
  }

  // Calls emit(coface, added vertex) for every coface of simplex x (vertices
  // v[0..p], diameter diam) within the threshold, in decreasing index, until
  // emit returns false.
  template <class Emit>
  void for_each_coface(const std::int64_t* v, std::int64_t p, std::int64_t x, double diam,
                       Emit&& emit) {
    Row* rows = main_rows_.data();
    for (std::int64_t i = 0; i <= p; ++i) rows[i] = dist_.row(v[i]);
    walk_cofaces(v, p, x, [&](std::int64_t w, auto index) {
      double d = diam;
      if (!within_threshold(rows, p, w, d)) return true;
      return emit(SimplexEntry{d, index()}, w);
    });
  }

  void dimension_zero(std::vector<SimplexEntry>& columns, std::vector<SimplexEntry>& simplices) {
    // The edges within the threshold, gathered by parts of the rows.
    std::vector<SimplexEntry> edges;
    {
      constexpr std::size_t kRows = 64;
      const auto rows = static_cast<std::size_t>(n_);
      std::vector<std::vector<SimplexEntry>> parts(part_count(rows, kRows));
      in_parts(rows, kRows, [&](Reduction&, std::size_t part, std::size_t lo, std::size_t hi) {
        for (auto v = static_cast<std::int64_t>(lo); v < static_cast<std::int64_t>(hi); ++v) {
          const Row rv = dist_.row(v);
          const std::int64_t base = v * (v - 1) / 2;
          for (std::int64_t u = 0; u < v; ++u)
            if (rv[u] <= threshold_) parts[part].push_back(SimplexEntry{rv[u], base + u});
        }
      });
      join(parts, edges);
    }
    checkpoint();
    // Increasing length, equal lengths by decreasing index: the reverse of
    // the column order.
    {
      std::vector<SimplexEntry> scratch;
      bucket_sort(
          edges, scratch, [](const SimplexEntry& e) { return e.diameter; },
          [](const SimplexEntry& a, const SimplexEntry& b) { return ColumnBefore{}(b, a); },
          kBucketSize, loop_ ? &loop_ : nullptr);
    }
    checkpoint();

    DisjointSets sets(n_);
    Pairs& bars = barcodes_[0];
    std::int64_t uv[2];
    std::vector<SimplexEntry> cycles;  // edges that close a cycle
    std::int64_t components = n_;
    std::size_t k = 0;
    for (; k < edges.size() && components > 1; ++k) {
      const SimplexEntry& e = edges[k];
      decode(e.index, 1, uv);
      const std::int64_t ru = sets.find(uv[0]), rv = sets.find(uv[1]);
      if (ru != rv) {
        if (e.diameter != 0.0) bars.push_back({0.0, e.diameter});
        sets.link(ru, rv);
        --components;
      } else if (dim_max_ > 0) {
        cycles.push_back(e);
      }
      if (k % kCheckEvery == kCheckEvery - 1) checkpoint();
    }
    // Once all is connected every edge closes a cycle.
    if (dim_max_ > 0) cycles.insert(cycles.end(), edges.begin() + static_cast<std::ptrdiff_t>(k),
                                    edges.end());
    if (dim_max_ > 0) {
      // Those in an apparent pair are no columns.
      std::vector<std::uint8_t> apparent(cycles.size());
      for (std::size_t first = 0; first < cycles.size(); first += kCheckEvery) {
        const std::size_t count = std::min(kCheckEvery, cycles.size() - first);
        in_parts(count, 512, [&](Reduction& r, std::size_t, std::size_t lo, std::size_t hi) {
          std::int64_t ends[2];
          for (std::size_t k = first + lo; k < first + hi; ++k) {
            r.decode(cycles[k].index, 1, ends);
            apparent[k] = r.has_apparent_coface(ends, 1, cycles[k].diameter, cycles[k].index);
          }
        });
        checkpoint();
      }
      for (std::size_t k = cycles.size(); k-- > 0;)
        if (!apparent[k]) columns.push_back(cycles[k]);
    }
    if (dim_max_ > 1) simplices = std::move(edges);
  }

  // The number of parts in_parts cuts [0, count) into.
  std::size_t part_count(std::size_t count, std::size_t size) const noexcept {
    const std::size_t parts = (count + size - 1) / size;
    return loop_ && parts > 1 ? parts : 1;
  }

  // Calls body(r, part, lo, hi) on the parts [lo, hi) of [0, count), `size`
  // long, with a reduction r whose scratch is its own: on the pool when the
  // computation may split its work, else as one part on this thread with r
  // this reduction. Part bounds do not depend on the workers, so results
  // gathered by part and joined in order come out the same however the
  // parts ran.
  template <class Body>
  void in_parts(std::size_t count, std::size_t size, Body&& body) {
    const std::size_t parts = part_count(count, size);
    if (parts == 1) {
      body(*this, 0, 0, count);
      return;
    }
    loop_(0, parts, [&](std::size_t first, std::size_t last) {
      Reduction r(dist_, binomials_, n_, dim_max_, threshold_, ratio_, loop_, barcodes_);
      for (std::size_t c = first; c < last; ++c)
        body(r, c, c * size, std::min(count, (c + 1) * size));
    });
  }

  // Cofaces of dimension p + 1 of every simplex of dimension p, each made
  // once (from its facet without its largest vertex), become the next
  // columns unless they are in an apparent pair or already a pivot.
  void collect_columns(std::vector<SimplexEntry>& simplices, std::vector<SimplexEntry>& columns,
                       const PivotMap& pivots, std::int64_t p) {
    const bool keep_next = p + 1 < dim_max_;
    columns.clear();
    std::vector<SimplexEntry> next;
    // Each part of the simplices gathers its own lists, joined in order.
    constexpr std::size_t kPart = 2048;
    const std::size_t parts = part_count(simplices.size(), kPart);
    std::vector<std::vector<SimplexEntry>> part_columns(parts), part_next(parts);
    in_parts(simplices.size(), kPart,
             [&](Reduction& r, std::size_t part, std::size_t lo, std::size_t hi) {
               r.collect_range(simplices.data() + lo, simplices.data() + hi, part_columns[part],
                               keep_next ? &part_next[part] : nullptr, pivots, p);
             });
    join(part_columns, columns);
    if (keep_next) {
      join(part_next, next);
      simplices.swap(next);
    }
    std::vector<SimplexEntry> scratch;
    bucket_sort(
        columns, scratch, [](const SimplexEntry& e) { return -e.diameter; }, ColumnBefore{},
        kBucketSize, loop_ ? &loop_ : nullptr);
  }

  static void join(std::vector<std::vector<SimplexEntry>>& parts, std::vector<SimplexEntry>& out) {
    if (parts.size() == 1 && out.empty()) {
      out.swap(parts[0]);
      return;
    }
    std::size_t total = 0;
    for (const auto& part : parts) total += part.size();
    out.reserve(out.size() + total);
    for (auto& part : parts) {
      out.insert(out.end(), part.begin(), part.end());
      std::vector<SimplexEntry>().swap(part);
    }
  }

  // The columns and, when next is not null, the next simplices made from
  // the simplices [first, last) of dimension p.
  void collect_range(const SimplexEntry* first, const SimplexEntry* last,
                     std::vector<SimplexEntry>& columns, std::vector<SimplexEntry>* next,
                     const PivotMap& pivots, std::int64_t p) {
    const std::int64_t q = p + 1;
    std::int64_t* v = main_vertices_.data();
    std::int64_t* cv = apparent_vertices_.data();
    Row* rows = main_rows_.data();
    const std::int64_t* added_binom = binom_row(p + 2);
    for (const SimplexEntry* sp = first; sp != last; ++sp) {
      const SimplexEntry& s = *sp;
      decode(s.index, p, v);
      for (std::int64_t i = 0; i <= p; ++i) {
        rows[i] = dist_.row(v[i]);
        cv[i] = v[i];
      }
      for (std::int64_t w = n_ - 1; w > v[p]; --w) {
        double d = s.diameter;
        if (!within_threshold(rows, p, w, d)) continue;
        const SimplexEntry c{d, s.index + added_binom[w]};
        if (next) next->push_back(c);
        cv[q] = w;
        if (has_apparent_coface(cv, q, c.diameter, c.index)) continue;
        if (apparent_facet(cv, q, c.diameter, c.index, s.diameter) != kNone) continue;
        if (pivots.find(c.index) != nullptr) continue;
        columns.push_back(c);
      }
    }
  }

  void push(std::vector<SimplexEntry>& heap, const SimplexEntry& e) {
    heap.push_back(e);
    std::push_heap(heap.begin(), heap.end(), ColumnBefore{});
  }

  SimplexEntry pop(std::vector<SimplexEntry>& heap) {
    std::pop_heap(heap.begin(), heap.end(), ColumnBefore{});
    const SimplexEntry top = heap.back();
    heap.pop_back();
    return top;
  }

  // The top of the heap after cancelling equal pairs on top; false when the
  // heap runs empty.
  bool take_pivot(std::vector<SimplexEntry>& heap, SimplexEntry& pivot) {
    while (!heap.empty()) {
      const SimplexEntry top = pop(heap);
      if (!heap.empty() && heap.front().index == top.index) {
        pop(heap);
        continue;
      }
      push(heap, top);
      pivot = top;
      return true;
    }
    return false;
  }

  // Whether the working coboundary is a merge of lazy coface streams
  // (square distances) or a heap of all cofaces (packed distances, where
  // the sorted neighbours of every vertex would take too much memory).
  static constexpr bool kStreams = std::is_same_v<Dist, DenseDistances>;

  // One column while it is reduced: its working coboundary, its working
  // reduction column (a heap whose equal pairs cancel) and its pivot.
  struct Column {
    std::vector<SimplexEntry> reduction;
    std::vector<SimplexEntry> coboundary;  // packed distances
    std::unique_ptr<CofaceStreams> streams;  // square distances
    SimplexEntry pivot{};
    bool have_pivot = false;
    bool emergent = false;  // the pivot came from the emergent-pair test
    bool checked = false;   // the pivot has no apparent facet
  };

  // The stored reduction columns of the dimension: column i's run is
  // record[bounds[i] .. bounds[i + 1]).
  struct Record {
    std::vector<SimplexEntry> record;
    std::vector<std::size_t> bounds{0};
  };

  // Adds the coboundary of s to the working column, and s to the working
  // reduction column.
  void add_coboundary(Column& col, const SimplexEntry& s, std::int64_t p) {
    push(col.reduction, s);
    add_cofaces(col, s, p);
  }

  // Adds the coboundary of s to the working column only.
  void add_cofaces(Column& col, const SimplexEntry& s, std::int64_t p) {
    std::int64_t* v = coboundary_vertices_.data();
    decode(s.index, p, v);
    if constexpr (kStreams) {
      col.streams->add(s, v);
    } else {
      for_each_coface(v, p, s.index, s.diameter, [&](const SimplexEntry& c, std::int64_t) {
        push(col.coboundary, c);
        return true;
      });
    }
  }

  // Adds column sigma, reduced by the simplices [first, last), to the
  // working column.
  void add_column(Column& col, const SimplexEntry& sigma, const SimplexEntry* first,
                  const SimplexEntry* last, std::int64_t p) {
    add_coboundary(col, sigma, p);
    for (; first != last; ++first) add_coboundary(col, *first, p);
  }

  void take_working_pivot(Column& col) {
    col.checked = false;
    if constexpr (kStreams) {
      col.have_pivot = col.streams->take_pivot(col.pivot, checkpoint_);
    } else {
      col.have_pivot = take_pivot(col.coboundary, col.pivot);
    }
  }

  // Starts column sigma: its coboundary becomes the working column, unless
  // its first coface of equal diameter is free (emergent pair): then that
  // is the pivot at once.
  template <class Taken>
  void start_column(Column& col, const SimplexEntry& sigma, std::int64_t p, const Taken& taken) {
    std::int64_t* v = main_vertices_.data();
    std::int64_t* cv = apparent_vertices_.data();
    decode(sigma.index, p, v);
    const double birth = sigma.diameter;
    col.reduction.clear();
    col.emergent = col.checked = false;
    const auto emergent = [&](const SimplexEntry& c, std::int64_t w) {
      insert_vertex(v, p, w, cv);
      if (taken(c.index) ||
          apparent_facet(cv, p + 1, c.diameter, c.index, w > v[p] ? birth : kNaN) != kNone)
        return false;
      col.pivot = c;
      col.have_pivot = col.emergent = col.checked = true;
      return true;
    };
    if constexpr (kStreams) {
      if (!col.streams) {
        col.streams = std::make_unique<CofaceStreams>(*neighbours_, binomials_);
        if (loop_) col.streams->spread_over(&loop_, kSpreadFrom);
      }
      col.streams->clear(p);
      const std::uint32_t id = col.streams->add(sigma, v);
      SimplexEntry c{};
      std::int64_t w = 0;
      if (col.streams->first_equal(id, c, w) && emergent(c, w)) return;
    } else {
      col.coboundary.clear();
      bool test = true;
      for_each_coface(v, p, sigma.index, birth, [&](const SimplexEntry& c, std::int64_t w) {
        col.coboundary.push_back(c);
        if (test && c.diameter == birth) {
          if (emergent(c, w)) return false;
          test = false;
        }
        return true;
      });
      if (col.emergent) return;
      std::make_heap(col.coboundary.begin(), col.coboundary.end(), ColumnBefore{});
    }
    take_working_pivot(col);
  }

  // Reduces the column by the columns before it and by apparent facets,
  // until its pivot is none or free.
  void advance(Column& col, const std::vector<SimplexEntry>& columns, const PivotMap& pivots,
               const Record& rec, std::int64_t p) {
    while (col.have_pivot) {
      if (const std::int64_t* j = pivots.find(col.pivot.index)) {
        checkpoint();
        const auto k = static_cast<std::size_t>(*j);
        add_column(col, columns[k], rec.record.data() + rec.bounds[k],
                   rec.record.data() + rec.bounds[k + 1], p);
        take_working_pivot(col);
        continue;
      }
      if (!cancel_apparent(col, p)) return;
    }
  }

  // Unless the pivot is known to have none, cancels it by the coboundary of
  // its apparent facet when it has one: false when it has none.
  bool cancel_apparent(Column& col, std::int64_t p) {
    if (col.checked) return false;
    std::int64_t* cv = apparent_vertices_.data();
    decode(col.pivot.index, p + 1, cv);
    const std::int64_t f = apparent_facet(cv, p + 1, col.pivot.diameter, col.pivot.index, kNaN);
    if (f == kNone) {
      col.checked = true;
      return false;
    }
    checkpoint();
    add_coboundary(col, SimplexEntry{col.pivot.diameter, f}, p);
    take_working_pivot(col);
    return true;
  }

  // Column i, reduced to a free pivot or none, gives its pair and stores
  // its reduction column.
  void finish(Column& col, std::size_t i, const SimplexEntry& sigma, PivotMap& pivots,
              Record& rec, Pairs& bars) {
    end_column(i, sigma.diameter, col.have_pivot ? &col.pivot : nullptr, pivots, bars);
    if (col.have_pivot) {
      auto& heap = col.reduction;
      while (!heap.empty()) {
        const SimplexEntry t = pop(heap);
        if (!heap.empty() && heap.front().index == t.index) {
          pop(heap);
          continue;
        }
        rec.record.push_back(t);
      }
    }
    rec.bounds.push_back(rec.record.size());
  }

  // Column i of birth `birth`, whose pivot at the end is *pivot (null: it
  // is zero), gives its pair; its pivot is taken.
  void end_column(std::size_t i, double birth, const SimplexEntry* pivot, PivotMap& pivots,
                  Pairs& bars) const {
    if (!pivot) {
      bars.push_back({birth, kInfinity});
      return;
    }
    if (pivot->diameter > static_cast<double>(ratio_) * birth)
      bars.push_back({birth, pivot->diameter});
    pivots.insert(pivot->index, static_cast<std::int64_t>(i));
  }

  // The columns in order, each reduced by the columns before it.
  void reduce(const std::vector<SimplexEntry>& columns, PivotMap& pivots, std::int64_t p) {
    Pairs& bars = barcodes_[static_cast<std::size_t>(p)];
    if constexpr (kStreams) {
      if (!neighbours_) {
        own_neighbours_ = std::make_unique<NeighbourOrders>(dist_.data(), n_, threshold_);
        neighbours_ = own_neighbours_.get();
        // With other threads to help, sorted at once rather than as needed
        // (and then only read, by any thread).
        if (loop_)
          in_parts(static_cast<std::size_t>(n_), 16,
                   [&](Reduction&, std::size_t, std::size_t lo, std::size_t hi) {
                     neighbours_->sort(static_cast<std::int64_t>(lo),
                                       static_cast<std::int64_t>(hi));
                   });
      }
    }
    if (loop_ && columns.size() >= kConcurrentFrom && columns.size() <= kConcurrentUpTo) {
      reduce_concurrently(columns, pivots, p, bars);
      return;
    }
    Record rec;
    rec.bounds.reserve(columns.size() + 1);
    Column col;
    const auto taken = [&](std::int64_t x) { return pivots.find(x) != nullptr; };
    for (std::size_t i = 0; i < columns.size(); ++i) {
      checkpoint();
      start_column(col, columns[i], p, taken);
      advance(col, columns, pivots, rec, p);
      finish(col, i, columns[i], pivots, rec, bars);
    }
  }

  // With other threads to help, a column of this many coface streams
  // spreads their advancing over them.
  static constexpr std::size_t kSpreadFrom = 1024;

  // With other threads to help, the columns are reduced several at once
  // (lock-free, after Morozov and Nigmetov): a column reduces by whatever
  // state an earlier column has published for its pivot, takes a free pivot
  // by compare-and-swap, and takes a pivot held by a later column over from
  // it, which then goes on from the state it had published. Each state is a
  // sum of its column and columns before it, so the pivots at the end are
  // those of the reduction in order, and so are the pairs, put in column
  // order.
  static constexpr std::size_t kConcurrentFrom = 128;
  // Past this the fixed table of pivots would take more memory than the
  // growing one of the reduction in order.
  static constexpr std::size_t kConcurrentUpTo = std::size_t(1) << 22;

  // A column's published state: its reduction column, without the column's
  // own simplex, whose coboundary has pivot `pivot`. Never changed once
  // published, so any thread may read it while the column goes on.
  struct Claim {
    std::size_t column;
    SimplexEntry pivot;
    std::vector<SimplexEntry> reduction;
  };
  using Claims = PivotClaims<Claim>;

  void reduce_concurrently(const std::vector<SimplexEntry>& columns, PivotMap& pivots,
                           std::int64_t p, Pairs& bars) {
    Claims claims(columns.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    // Published states stay until every thread is done with the dimension.
    constexpr std::size_t kParticipants = 64;
    std::vector<std::deque<Claim>> published(kParticipants);
    const std::thread::id caller = std::this_thread::get_id();
    loop_(0, kParticipants, [&](std::size_t first, std::size_t last) {
      for (std::size_t part = first; part < last; ++part) {
        if (next.load(std::memory_order_relaxed) >= columns.size()) return;
        Reduction r(dist_, binomials_, n_, dim_max_, threshold_, ratio_, loop_, barcodes_);
        r.neighbours_ = neighbours_;
        // Checkpoints belong to the thread that runs the reduction.
        if (std::this_thread::get_id() == caller) r.checkpoint_ = checkpoint_;
        Column col;
        try {
          for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= columns.size() || stop.load(std::memory_order_relaxed)) break;
            r.checkpoint();
            r.reduce_claiming(col, i, columns, claims, published[part], p, stop);
          }
        } catch (...) {
          stop.store(true);
          throw;
        }
      }
    });
    std::vector<const SimplexEntry*> held(columns.size(), nullptr);
    claims.for_each([&](std::int64_t, const Claim& c) { held[c.column] = &c.pivot; });
    for (std::size_t i = 0; i < columns.size(); ++i)
      end_column(i, columns[i].diameter, held[i], pivots, bars);
  }

  // Reduces column i until it holds a pivot or is zero; when it takes its
  // pivot over from a later column, that column is reduced next, and so on.
  void reduce_claiming(Column& col, std::size_t i, const std::vector<SimplexEntry>& columns,
                       Claims& claims, std::deque<Claim>& published,
                       std::int64_t p, const std::atomic<bool>& stop) {
    start_column(col, columns[i], p, [&](std::int64_t x) { return claims.find(x) != nullptr; });
    for (;;) {
      while (col.have_pivot) {
        if (stop.load(std::memory_order_relaxed)) return;
        const Claim* owner = claims.find(col.pivot.index);
        if (owner && owner->column < i) {
          checkpoint();
          add_column(col, columns[owner->column], owner->reduction.data(),
                     owner->reduction.data() + owner->reduction.size(), p);
          take_working_pivot(col);
          continue;
        }
        if (owner || !cancel_apparent(col, p)) break;
      }
      if (!col.have_pivot) return;
      const Claim* mine = &published.emplace_back(Claim{i, col.pivot, reduced(col.reduction)});
      std::atomic<const Claim*>& slot = claims.slot(col.pivot.index);
      const Claim* held = slot.load(std::memory_order_acquire);
      bool won = false;
      while (!(held && held->column < i) && !won)
        won = slot.compare_exchange_weak(held, mine, std::memory_order_acq_rel,
                                         std::memory_order_acquire);
      if (!won) continue;  // an earlier column took the pivot meanwhile
      if (!held) return;
      // The later column that held it goes on from its published state.
      i = held->column;
      restart_column(col, columns[i], held->reduction, p);
    }
  }

  // The simplices left in a reduction heap once equal pairs cancel.
  static std::vector<SimplexEntry> reduced(std::vector<SimplexEntry> heap) {
    std::sort(heap.begin(), heap.end(),
              [](const SimplexEntry& a, const SimplexEntry& b) { return a.index < b.index; });
    drop_equal_pairs(heap);
    return heap;
  }

  // Column sigma as a published state left it: reduced by `reduction`.
  void restart_column(Column& col, const SimplexEntry& sigma,
                      const std::vector<SimplexEntry>& reduction, std::int64_t p) {
    col.emergent = col.checked = false;
    if constexpr (kStreams) {
      col.streams->clear(p);
    } else {
      col.coboundary.clear();
    }
    // The column's own simplex is no entry of its reduction column.
    col.reduction.clear();
    add_cofaces(col, sigma, p);
    for (const SimplexEntry& s : reduction) add_coboundary(col, s, p);
    take_working_pivot(col);
  }

  const Dist& dist_;
  const std::int64_t* binomials_;
  std::int64_t stride_;
  std::int64_t n_;
  std::int64_t dim_max_;
  double threshold_;
  float ratio_;
  const RipserComputation::ParallelLoop& loop_;
  std::vector<Pairs>& barcodes_;

  // Scratch, reset for every use. Each buffer has one role so that nested
  // uses (an apparent-pair test while cofaces are enumerated) never share.
  std::vector<std::int64_t> main_vertices_, coboundary_vertices_, coface_vertices_,
      facet_vertices_, apparent_vertices_;
  std::vector<Row> main_rows_, equal_rows_;
  std::vector<std::int64_t> touching_;
  // Of the coface streams: this reduction's own, or those of the reduction
  // it helps.
  std::unique_ptr<NeighbourOrders> own_neighbours_;
  NeighbourOrders* neighbours_ = nullptr;
  const std::function<void()>* checkpoint_ = nullptr;
};

// From this many points on the edges are collapsed by default; below it
// the collapse costs about what it saves.
constexpr std::int64_t kCollapseFrom = 32;

// Column order sorts pairs by birth, so two filtrations with the same
// barcodes list the same pairs in the same order except within runs of
// equal births, which follow the simplices of the columns. Calls f(lo, hi)
// for each run [lo, hi) of equal births in `pairs` whose deaths differ.
template <class F>
void for_each_open_run(const RipserComputation::Pairs& pairs, F&& f) {
  for (std::size_t lo = 0; lo < pairs.size();) {
    std::size_t hi = lo + 1;
    bool open = false;
    for (; hi < pairs.size() && pairs[hi].birth == pairs[lo].birth; ++hi)
      if (!(pairs[hi].death == pairs[lo].death)) open = true;
    if (open) f(lo, hi);
    lo = hi;
  }
}

// The largest death in an open run of dimension 1 or more; -infinity when
// there is no open run.
double open_runs_reach(const std::vector<RipserComputation::Pairs>& barcodes) {
  double reach = -kInfinity;
  for (std::size_t d = 1; d < barcodes.size(); ++d)
    for_each_open_run(barcodes[d], [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) reach = std::max(reach, barcodes[d][i].death);
    });
  return reach;
}

// Puts each open run of `fast` in the order of the run of the same birth in
// `ordered`. False, leaving `fast` partly reordered, when such a run does not
// hold the same pairs.
bool order_open_runs(std::vector<RipserComputation::Pairs>& fast,
                     const std::vector<RipserComputation::Pairs>& ordered) {
  bool same = true;
  for (std::size_t d = 1; d < fast.size() && same; ++d) {
    const auto& from = ordered[d];
    std::size_t k = 0;
    for_each_open_run(fast[d], [&](std::size_t lo, std::size_t hi) {
      const double birth = fast[d][lo].birth;
      while (k < from.size() && from[k].birth > birth) ++k;
      std::vector<double> want, got;
      for (std::size_t i = lo; i < hi; ++i) want.push_back(fast[d][i].death);
      for (; k < from.size() && from[k].birth == birth; ++k) got.push_back(from[k].death);
      const std::vector<double> in_order = got;
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      if (want != got) {
        same = false;
        return;
      }
      for (std::size_t i = lo; i < hi; ++i) fast[d][i].death = in_order[i - lo];
    });
  }
  return same;
}

[[noreturn]] void throw_index_overflow(std::uint64_t entry) {
  throw std::overflow_error("simplex index " + std::to_string(entry) +
                            " in filtration is larger than maximum index 36028797018963967");
}

}  // namespace

std::vector<std::size_t> PackedDistances::row_starts(std::size_t n) {
  std::vector<std::size_t> rows(n);
  for (std::size_t i = 1; i < n; ++i) rows[i] = i * (i - 1) / 2;
  return rows;
}

RipserComputation::RipserComputation(PackedDistances table, std::uint64_t max_dim,
                                     double threshold)
    : table_(std::move(table)),
      n_(static_cast<std::int64_t>(table_.size())),
      dim_max_(std::min(static_cast<std::int64_t>(max_dim), n_ - 2)),
      threshold_(threshold) {
  // C(m, k) for k = 0 .. K, m = 0 .. n, each column from the one before in
  // wrapping arithmetic. Both summands fit, so the first overflow shows as a
  // negative value in its column, whose largest entry is tested. A first
  // pass checks with two column buffers only: no table is allocated for
  // dimensions that cannot be indexed.
  const std::int64_t K = dim_max_ + 2;
  const std::int64_t n = n_;
  {
    const auto height = static_cast<std::size_t>(std::min(K, n) + 1);
    std::vector<std::uint64_t> prev(height, 0), cur(height, 0);
    for (std::int64_t m = 0; m <= n; ++m) {
      cur[0] = 1;
      const std::int64_t top = std::min(m, K + 1) - 1;
      for (std::int64_t j = 1; j <= top; ++j)
        cur[static_cast<std::size_t>(j)] =
            prev[static_cast<std::size_t>(j - 1)] + prev[static_cast<std::size_t>(j)];
      if (m <= K) cur[static_cast<std::size_t>(m)] = 1;
      const std::uint64_t largest = cur[static_cast<std::size_t>(std::min(m / 2, K))];
      if (largest >> 63) throw_index_overflow(largest);
      prev.swap(cur);
    }
  }
  const std::int64_t stride = n + 1;
  binomials_.assign(static_cast<std::size_t>((K + 1) * stride), 0);
  for (std::int64_t m = 0; m <= n; ++m) {
    binomials_[static_cast<std::size_t>(m)] = 1;
    const std::int64_t top = std::min(m, K + 1) - 1;
    for (std::int64_t j = 1; j <= top; ++j)
      binomials_[static_cast<std::size_t>(j * stride + m)] =
          binomials_[static_cast<std::size_t>((j - 1) * stride + m - 1)] +
          binomials_[static_cast<std::size_t>(j * stride + m - 1)];
    if (m <= K) binomials_[static_cast<std::size_t>(m * stride + m)] = 1;
  }
  barcodes_.resize(static_cast<std::size_t>(std::max<std::int64_t>(dim_max_, 0) + 1));
}

const RipserComputation::Pairs& RipserComputation::barcode(std::uint64_t d) const {
  static const Pairs empty;
  return d < barcodes_.size() ? barcodes_[static_cast<std::size_t>(d)] : empty;
}

bool RipserComputation::collapsible(Collapse collapse) const {
  if (collapse == Collapse::off || dim_max_ < 1 || !std::isfinite(threshold_)) return false;
  if (collapse == Collapse::automatic && n_ < kCollapseFrom) return false;
  for (const double d : table_.distances)
    if (std::isnan(d)) return false;  // an edge of NaN length still spans simplices
  return true;
}

template <class Dist>
void RipserComputation::reduce(const Dist& dist, double threshold, std::vector<Pairs>& out,
                               const std::function<void()>* checkpoint) const {
  out.assign(barcodes_.size(), Pairs());
  Reduction<Dist> reduction(dist, binomials_.data(), n_, dim_max_, threshold, ratio_, loop_, out);
  reduction.checkpoints(checkpoint);
  reduction.run();
}

template <class Square>
void RipserComputation::reduce_collapsed(const Square& collapsed, const Square& plain) {
  reduce(collapsed, threshold_, barcodes_);
  const double reach = open_runs_reach(barcodes_);
  if (reach == -kInfinity) return;
  // Every pair of an open run dies by `reach`. Up to there the filtration
  // cut at `reach` pairs its simplices as the whole one does, and its
  // columns are far fewer: its runs give the order.
  std::vector<Pairs> ordered;
  reduce(plain, std::min(reach, threshold_), ordered);
  if (!order_open_runs(barcodes_, ordered)) reduce(plain, threshold_, barcodes_);
}

namespace {

// Thrown through the plain computation when the collapsed one has finished.
struct Superseded {};

// The number of candidate cofaces a plain computation of dimension 2 and up
// tries: every edge with every vertex above its ends. It does that work and
// more, so a collapse of about as much work costs it a small part.
std::size_t coface_candidates(const PackedDistances& table, double threshold) {
  const std::size_t n = table.size();
  std::size_t total = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const double* row = table.distances.data() + table.rows[i];
    std::size_t edges = 0;
    for (std::size_t j = 0; j < i; ++j) edges += row[j] <= threshold;
    total += edges * (n - 1 - i);
  }
  return total;
}

}  // namespace

void RipserComputation::run_filtration(Layout layout, Collapse collapse) {
  if (layout == Layout::automatic) layout = n_ <= kDenseLimit ? Layout::square : Layout::packed;
  if (layout == Layout::packed) {
    reduce(PackedDistancesView(table_), threshold_, barcodes_);
    return;
  }
  DenseDistances plain(table_, loop_);
  if (!collapsible(collapse)) {
    table_.distances = {};  // the square copy replaces it
    reduce(plain, threshold_, barcodes_);
    return;
  }
  if (collapse == Collapse::on || dim_max_ >= 2) {
    // From dimension 2 on the plain computation tries every triangle, which
    // a collapse spares: collapse first.
    CollapseLimits limits;
    if (collapse == Collapse::automatic) {
      limits.give_up_when_useless = true;
      limits.work = coface_candidates(table_, threshold_);
    }
    table_.distances = {};
    EdgeCollapse walk(plain.data(), n_, threshold_, limits);
    walk.walk();
    if (walk.outcome().stop != CollapseOutcome::Stop::none) {
      reduce(plain, threshold_, barcodes_);
      return;
    }
    DenseDistances collapsed(n_);
    walk.write(collapsed.data());
    reduce_collapsed(collapsed, plain);
    return;
  }
  // Dimension 1: the plain computation runs, and lends a share of its time
  // to the collapse, a slice at each of its checkpoints. Whichever ends
  // first gives the barcodes, so the plain computation takes at most that
  // share more than alone.
  table_.distances = {};
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::duration lent{};
  std::unique_ptr<EdgeCollapse> walk;
  bool collapse_over = false;
  const std::function<void()> checkpoint = [&] {
    if (collapse_over) return;
    const Clock::time_point now = Clock::now();
    using Seconds = std::chrono::duration<double>;
    const double debt = collapse_share_ * Seconds(now - start - lent).count() -
                        Seconds(lent).count();
    // Slices long enough that the two working sets do not keep displacing
    // each other from the caches.
    if (debt < Seconds(kSlice).count()) return;
    const Clock::time_point until =
        now + std::chrono::duration_cast<Clock::duration>(Seconds(std::min(debt, 1e6)));
    if (!walk) {
      CollapseLimits limits;
      limits.give_up_when_useless = true;
      walk = std::make_unique<EdgeCollapse>(plain.data(), n_, threshold_, limits);
    }
    const bool ended = walk->walk([&] { return Clock::now() < until; });
    if (ended && walk->outcome().stop == CollapseOutcome::Stop::none) {
      DenseDistances collapsed(n_);
      walk->write(collapsed.data());
      walk.reset();
      reduce_collapsed(collapsed, plain);
      throw Superseded{};
    }
    collapse_over = ended;
    if (collapse_over) walk.reset();
    lent += Clock::now() - now;
  };
  try {
    reduce(plain, threshold_, barcodes_, &checkpoint);
  } catch (const Superseded&) {
  }
}

}  // namespace qm::ph
