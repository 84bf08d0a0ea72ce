#pragma once
// The working coboundary of a column in the persistence reduction, as a
// merge of lazy coface streams.
//
// Adding the coboundary of a simplex to a column adds one stream, which
// makes the simplex's cofaces in the order the reduction takes them (the
// smallest diameter first, equal diameters by decreasing index) only as
// they are asked for. A column is finished long before most of its cofaces
// come up, so building them all (thousands per simplex) and keeping them in
// a heap costs far more than the few ever taken.
//
// A simplex s of diameter d with vertices v0 < ... < vp gets the coface
// s + w of diameter max(d, m(w)), m(w) being the largest distance from w to
// a vertex of s. First come the cofaces of diameter d (m(w) <= d), by
// decreasing w, which is decreasing index: found by scanning the rows of the
// vertices downwards. Then the others, by increasing m(w) and decreasing w:
// walked off the vertices' neighbours sorted by distance, merged; w comes up
// in the list of each vertex, and is made from the one whose distance is
// m(w) (the first such vertex on a tie). A NaN distance counts as -infinity,
// as it never raises a diameter.
//
// Distances are read from a square matrix (rows contiguous); vertex numbers
// fit in 16 bits there.
//
// A column of very many streams (a long-lived class, reduced through
// thousands of apparent pairs) may spread its work over a parallel loop: it
// then takes its cofaces window by window of diameter. The streams of a
// window are advanced over the loop, each part sorting what its streams
// made and cancelling equal pairs, and the parts are merged; streams added
// during the window are merged in through the heap. The pivots are the same
// as with the heap alone.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "ph/bucket_sort.h"
#include "ph/parallel_loop.h"
#include "ph/ripser_computation.h"
#include "ph/vertex_scan.h"

namespace qm::ph {

// The neighbours of each vertex within the threshold by increasing
// distance, equal distances by decreasing vertex; sorted when first asked
// for, and shared by the columns of a reduction.
class NeighbourOrders {
public:
  using Order = std::vector<std::uint16_t>;

  NeighbourOrders(const double* square, std::int64_t n, double threshold)
      : square_(square), n_(n), threshold_(threshold), orders_(static_cast<std::size_t>(n)) {}

  static double key(double d) noexcept {
    return std::isnan(d) ? -std::numeric_limits<double>::infinity() : d;
  }
  const double* row(std::int64_t v) const noexcept { return square_ + v * n_; }
  std::int64_t size() const noexcept { return n_; }

  const Order& of(std::int64_t v) {
    auto& order = orders_[static_cast<std::size_t>(v)];
    if (!order) order = std::make_unique<Order>(sorted(v));
    return *order;
  }

  // Sorts the neighbours of the vertices [first, last) now: parts of the
  // vertices may be sorted at once on several threads.
  void sort(std::int64_t first, std::int64_t last) {
    for (std::int64_t v = first; v < last; ++v) of(v);
  }

private:
  Order sorted(std::int64_t v) const {
    const double* r = row(v);
    struct Near {
      double d;
      std::uint16_t w;
    };
    std::vector<Near> near, scratch;
    near.reserve(static_cast<std::size_t>(n_));
    for (std::int64_t w = 0; w < n_; ++w)
      if (w != v && !(r[w] > threshold_))
        near.push_back({key(r[w]), static_cast<std::uint16_t>(w)});
    bucket_sort(
        near, scratch, [](const Near& a) { return a.d; },
        [](const Near& a, const Near& b) { return a.d < b.d || (a.d == b.d && a.w > b.w); }, 8);
    Order order(near.size());
    for (std::size_t k = 0; k < near.size(); ++k) order[k] = near[k].w;
    return order;
  }

  const double* square_;
  std::int64_t n_;
  double threshold_;
  std::vector<std::unique_ptr<Order>> orders_;
};

// Drops the equal pairs of entries sorted so that equal ones are adjacent:
// mod 2 they cancel.
inline void drop_equal_pairs(std::vector<SimplexEntry>& sorted) {
  std::size_t o = 0;
  for (const SimplexEntry& e : sorted) {
    if (o > 0 && sorted[o - 1].index == e.index)
      --o;
    else
      sorted[o++] = e;
  }
  sorted.resize(o);
}

class CofaceStreams {
public:
  // C(m, k) is binomials[k * (n + 1) + m].
  CofaceStreams(NeighbourOrders& neighbours, const std::int64_t* binomials)
      : neighbours_(neighbours),
        n_(neighbours.size()),
        binomials_(binomials),
        stride_(n_ + 1) {}

  // Empties the column; the streams of the next ones have dimension p.
  void clear(std::int64_t p) {
    heap_.clear();
    count_ = 0;
    p_ = p;
    windowed_ = false;
    width_ = 0;
    bulk_.clear();
    window_.clear();
    next_ = 0;
  }

  // Once the column holds `from` streams, its cofaces are taken window by
  // window, the streams advanced over `loop`; the neighbour orders must be
  // sorted already, as threads read them at once.
  void spread_over(const ParallelLoop* loop, std::size_t from) {
    loop_ = loop;
    spread_from_ = from;
  }

  // Adds the coboundary of simplex s (dimension p, vertices v[0..p]
  // ascending). Returns the stream, whose first coface first_coface reads.
  std::uint32_t add(const SimplexEntry& s, const std::int64_t* v) {
    const std::uint32_t id = new_stream(s, v);
    if (advance(id)) push(id);
    return id;
  }

  // The stream's first coface and the vertex it adds, when it has one of
  // the simplex's own diameter (kept for the emergent-pair test); false
  // otherwise.
  bool first_equal(std::uint32_t id, SimplexEntry& coface, std::int64_t& added) const {
    const Stream& s = streams_[id];
    if (s.done || s.phase2) return false;
    coface = s.head;
    added = s.added;
    return true;
  }

  // The coface that comes first in the column after equal pairs cancel;
  // false when the column is zero. Long runs of cancelling pairs call
  // *checkpoint, when given, every few thousand pairs.
  bool take_pivot(SimplexEntry& pivot, const std::function<void()>* checkpoint = nullptr) {
    if (!windowed_ && loop_ && heap_.size() >= spread_from_) windowed_ = true;
    if (windowed_) return take_windowed_pivot(pivot, checkpoint);
    for (std::size_t pairs = 1; !heap_.empty(); ++pairs) {
      if (checkpoint && pairs % kCheckEvery == 0) (*checkpoint)();
      if (cancel_top_pair()) continue;
      pivot = heap_[0].head;
      return true;
    }
    return false;
  }

private:
  // Whether the two first heads of the heap are the same coface: then both
  // streams move on.
  bool cancel_top_pair() {
    std::size_t second = 0;
    if (heap_.size() > 1) second = 1;
    if (heap_.size() > 2 && before(heap_[1], heap_[2])) second = 2;
    if (second == 0 || heap_[second].head.index != heap_[0].head.index) return false;
    advance_top();
    advance_top();  // the other stream now on top holds the same coface
    return true;
  }

  // x comes before y in the column.
  static bool earlier(const SimplexEntry& x, const SimplexEntry& y) noexcept {
    return x.diameter < y.diameter || (x.diameter == y.diameter && x.index > y.index);
  }

  // take_pivot once the column goes by windows: the window's survivors
  // merged with the heads, within the window, of the streams added since it
  // was made.
  bool take_windowed_pivot(SimplexEntry& pivot, const std::function<void()>* checkpoint) {
    for (std::size_t pairs = 1;; ++pairs) {
      if (checkpoint && pairs % kCheckEvery == 0) (*checkpoint)();
      const bool fresh = !heap_.empty() && heap_[0].head.diameter <= bound_;
      const bool kept = next_ < window_.size();
      if (!fresh && !kept) {
        if (!next_window()) return false;
        continue;
      }
      if (fresh) {
        if (cancel_top_pair()) continue;
        const SimplexEntry top = heap_[0].head;
        if (kept && window_[next_].index == top.index) {
          advance_top();
          ++next_;
          continue;
        }
        if (!kept || earlier(top, window_[next_])) {
          pivot = top;
          return true;
        }
      }
      pivot = window_[next_];
      return true;
    }
  }

  // Makes the next window: the streams added meanwhile join the others,
  // which all make their cofaces up to the new bound. False when no stream
  // has any left.
  bool next_window() {
    for (const Slot& slot : heap_) bulk_.push_back(slot.id);
    heap_.clear();
    window_.clear();
    next_ = 0;
    if (bulk_.empty()) return false;
    double lowest = streams_[bulk_[0]].head.diameter, highest = lowest;
    for (const std::uint32_t id : bulk_) {
      lowest = std::min(lowest, streams_[id].head.diameter);
      highest = std::max(highest, streams_[id].head.diameter);
    }
    if (!(width_ > 0)) width_ = (highest - lowest) / 16;
    if (!(width_ > 0)) width_ = std::max(std::abs(lowest), 1.0) * 1e-9;
    bound_ = lowest + width_;
    // Parts of at least a few hundred streams, each sorted and cancelled
    // on its own thread.
    const std::size_t parts = std::min<std::size_t>(kMaxParts, (bulk_.size() + 255) / 256);
    made_.resize(parts);
    left_.resize(parts);
    (*loop_)(0, parts, [&](std::size_t first, std::size_t last) {
      for (std::size_t part = first; part < last; ++part) {
        auto& out = made_[part];
        auto& left = left_[part];
        out.clear();
        left.clear();
        const std::size_t lo = bulk_.size() * part / parts, hi = bulk_.size() * (part + 1) / parts;
        for (std::size_t k = lo; k < hi; ++k) {
          const std::uint32_t id = bulk_[k];
          bool more = true;
          while (streams_[id].head.diameter <= bound_) {
            out.push_back(streams_[id].head);
            if (!(more = advance(id))) break;
          }
          if (more) left.push_back(id);
        }
        std::sort(out.begin(), out.end(), earlier);
        drop_equal_pairs(out);
      }
    });
    std::size_t made = 0;
    bulk_.clear();
    for (std::size_t part = 0; part < parts; ++part) {
      made += made_[part].size();
      bulk_.insert(bulk_.end(), left_[part].begin(), left_[part].end());
    }
    merge_parts(parts);
    // About kPerStream cofaces per stream in the next window.
    const double want = static_cast<double>(kPerStream * (bulk_.size() + 1));
    width_ *= made == 0 ? 4.0 : std::clamp(want / static_cast<double>(made), 0.25, 4.0);
    return true;
  }

  // window_ = the parts' survivors merged, equal pairs across parts
  // dropped.
  void merge_parts(std::size_t parts) {
    std::vector<std::size_t> at(parts, 0);
    for (;;) {
      std::size_t from = parts;
      for (std::size_t part = 0; part < parts; ++part)
        if (at[part] < made_[part].size() &&
            (from == parts || earlier(made_[part][at[part]], made_[from][at[from]])))
          from = part;
      if (from == parts) return;
      const SimplexEntry e = made_[from][at[from]++];
      if (!window_.empty() && window_.back().index == e.index)
        window_.pop_back();
      else
        window_.push_back(e);
    }
  }

  struct Stream {
    SimplexEntry head;     // the next coface
    SimplexEntry simplex;
    std::int64_t added;    // the vertex the head adds
    std::int64_t top;      // first stage: the next vertex to try
    std::int64_t gap;      // first stage: the vertex of the simplex below top, -1 below all
    bool phase2;
    bool done;
  };

  using Order = NeighbourOrders::Order;

  static double key(double d) noexcept { return NeighbourOrders::key(d); }
  const double* row(std::int64_t v) const noexcept { return neighbours_.row(v); }
  std::int64_t binom(std::int64_t m, std::int64_t k) const noexcept {
    return binomials_[k * stride_ + m];
  }
  std::int64_t* vertices(std::uint32_t id) noexcept {
    return vertices_.data() + static_cast<std::size_t>(id) * static_cast<std::size_t>(p_ + 1);
  }
  struct Cursor;
  Cursor* cursors(std::uint32_t id) noexcept {
    return cursors_.data() + static_cast<std::size_t>(id) * static_cast<std::size_t>(p_ + 1);
  }

  std::uint32_t new_stream(const SimplexEntry& s, const std::int64_t* v) {
    const std::uint32_t id = count_++;
    const auto width = static_cast<std::size_t>(p_ + 1);
    if (streams_.size() < count_) streams_.resize(count_);
    if (vertices_.size() < count_ * width) {
      vertices_.resize(count_ * width);
      cursors_.resize(count_ * width);
    }
    std::copy_n(v, width, vertices(id));
    streams_[id] = Stream{SimplexEntry{}, s, 0, n_ - 1, p_, false, false};
    return id;
  }

  // The index of simplex x plus vertex w, which lands above vertex gap.
  std::int64_t coface_index(const std::int64_t* v, std::int64_t x, std::int64_t w,
                            std::int64_t gap) const noexcept {
    std::int64_t index = x + binom(w, gap + 2);
    for (std::int64_t i = gap + 1; i <= p_; ++i) index += binom(v[i], i + 2) - binom(v[i], i + 1);
    return index;
  }

  // Moves the stream to its next coface; false when it has none left.
  bool advance(std::uint32_t id) {
    Stream& s = streams_[id];
    std::int64_t* v = vertices(id);
    if (!s.phase2) {
      const double* rows[kMaxRows];
      const double** rp = rows;
      std::vector<const double*> many;
      if (p_ + 1 > kMaxRows) {
        many.resize(static_cast<std::size_t>(p_ + 1));
        rp = many.data();
      }
      for (std::int64_t i = 0; i <= p_; ++i) rp[i] = row(v[i]);
      for (;;) {
        const std::int64_t stop = s.gap >= 0 ? v[s.gap] : -1;
        const std::int64_t w =
            s.top > stop ? last_vertex_within(rp, p_ + 1, s.top, stop, s.simplex.diameter) : stop;
        if (w > stop) {
          s.head = SimplexEntry{s.simplex.diameter, coface_index(v, s.simplex.index, w, s.gap)};
          s.added = w;
          s.top = w - 1;
          return true;
        }
        if (s.gap < 0) break;
        s.top = stop - 1;
        --s.gap;
      }
      // Second stage: each vertex's neighbours beyond the diameter.
      s.phase2 = true;
      Cursor* cur = cursors(id);
      for (std::int64_t i = 0; i <= p_; ++i) {
        const Order& order = neighbours_.of(v[i]);
        const double* r = row(v[i]);
        const double d = s.simplex.diameter;
        cur[i].order = &order;
        cur[i].pos = static_cast<std::uint32_t>(
            std::upper_bound(order.begin(), order.end(), d,
                             [r](double bound, std::uint16_t w) { return bound < key(r[w]); }) -
            order.begin());
        load(cur[i], r);
      }
    }
    Cursor* cur = cursors(id);
    for (;;) {
      // The smallest next neighbour over the vertices.
      std::int64_t from = -1;
      for (std::int64_t i = 0; i <= p_; ++i) {
        if (cur[i].w < 0) continue;
        if (from < 0 || cur[i].d < cur[from].d ||
            (cur[i].d == cur[from].d && cur[i].w > cur[from].w))
          from = i;
      }
      if (from < 0) {
        s.done = true;
        return false;
      }
      const std::int64_t w = cur[from].w;
      const double m = cur[from].d;
      ++cur[from].pos;
      load(cur[from], row(v[from]));
      // Its next vertex will be measured against the other vertices.
      if (cur[from].w >= 0)
        for (std::int64_t i = 0; i <= p_; ++i)
          if (i != from) __builtin_prefetch(row(v[i]) + cur[from].w);
      // Made here when no other vertex is farther from w, nor as far and
      // listed first; never when w is a vertex of the simplex.
      bool made = true;
      std::int64_t gap = -1;
      for (std::int64_t i = 0; i <= p_ && made; ++i) {
        if (v[i] == w) made = false;
        if (v[i] < w) gap = i;
        if (i == from) continue;
        const double d = key(row(v[i])[w]);
        if (d > m || (d == m && i < from)) made = false;
      }
      if (!made) continue;
      s.head = SimplexEntry{m, coface_index(v, s.simplex.index, w, gap)};
      s.added = w;
      return true;
    }
  }

  // Where a stream stands in the sorted neighbours of one of its vertices:
  // the neighbour there and its distance (w = -1 past the end).
  struct Cursor {
    const Order* order;
    double d;
    std::int64_t w;
    std::uint32_t pos;
  };

  static void load(Cursor& c, const double* r) noexcept {
    if (c.pos >= c.order->size()) {
      c.w = -1;
      return;
    }
    c.w = (*c.order)[c.pos];
    c.d = key(r[c.w]);
    if (c.pos + 1 < c.order->size()) __builtin_prefetch(r + (*c.order)[c.pos + 1]);
  }

  // Heap of streams by their heads, held in the heap so that comparisons
  // read no stream: on top the head that comes last in column order.
  struct Slot {
    SimplexEntry head;
    std::uint32_t id;
  };
  static bool before(const Slot& a, const Slot& b) noexcept { return earlier(b.head, a.head); }

  void push(std::uint32_t id) {
    heap_.push_back(Slot{streams_[id].head, id});
    std::size_t k = heap_.size() - 1;
    const Slot moving = heap_[k];
    while (k > 0) {
      const std::size_t parent = (k - 1) / 2;
      if (!before(heap_[parent], moving)) break;
      heap_[k] = heap_[parent];
      k = parent;
    }
    heap_[k] = moving;
  }

  // Puts slot `moving` at the top and sifts it down.
  void replace_top(const Slot moving) {
    const std::size_t size = heap_.size();
    std::size_t k = 0;
    for (;;) {
      std::size_t child = 2 * k + 1;
      if (child >= size) break;
      if (child + 1 < size && before(heap_[child], heap_[child + 1])) ++child;
      if (!before(moving, heap_[child])) break;
      heap_[k] = heap_[child];
      k = child;
    }
    heap_[k] = moving;
  }

  void advance_top() {
    const std::uint32_t id = heap_[0].id;
    if (advance(id)) {
      replace_top(Slot{streams_[id].head, id});
      return;
    }
    const Slot last = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) replace_top(last);
  }

  static constexpr std::int64_t kMaxRows = 8;
  static constexpr std::size_t kCheckEvery = 4096;
  static constexpr std::size_t kMaxParts = 16;
  static constexpr std::size_t kPerStream = 8;

  NeighbourOrders& neighbours_;
  std::int64_t n_;
  const std::int64_t* binomials_;
  std::int64_t stride_;
  std::int64_t p_ = 1;
  std::vector<Stream> streams_;  // [0, count_) in use
  std::vector<std::int64_t> vertices_;
  std::vector<Cursor> cursors_;
  std::uint32_t count_ = 0;
  std::vector<Slot> heap_;  // by windows: the streams added since the window was made

  const ParallelLoop* loop_ = nullptr;
  std::size_t spread_from_ = 0;
  bool windowed_ = false;
  double bound_ = 0;   // the window holds every coface of diameter <= bound_ of bulk_
  double width_ = 0;
  std::vector<std::uint32_t> bulk_;   // streams whose heads lie beyond the window
  std::vector<SimplexEntry> window_;  // its survivors in column order
  std::size_t next_ = 0;              // the first not taken
  std::vector<std::vector<SimplexEntry>> made_;
  std::vector<std::vector<std::uint32_t>> left_;
};

}  // namespace qm::ph
