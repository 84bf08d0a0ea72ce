#include "ph/edge_collapse.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "ph/bucket_sort.h"
#include "ph/index_map.h"
#include "ph/vertex_scan.h"

namespace qm::ph {

namespace {

using Word = std::uint64_t;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The useless walk is told apart early: from this many edges visited on,
// while fewer than an eighth of the edges are, the walk gives up when more
// than half of those visited stayed in the filtration. Where a collapse
// pays, nearly all of the longest edges go.
constexpr std::size_t kJudgeFrom = 64;

// Rows intersected to narrow the candidate dominators before testing them.
constexpr int kPrunes = 4;

// The longest edges, about a 64th of them, are gathered and sorted first,
// the others only once those are all visited: a walk that stops early
// (most do, where the collapse is useless) reads each value once and sorts
// little. The cut between them comes from the values of a sample of rows.
constexpr std::size_t kFirstPart = 64;
constexpr std::size_t kSampleRows = 16;

// The walk asks whether to go on after this many edges.
constexpr std::size_t kStep = 32;

// An edge sorts by its value, then by its ends, through two integers: the
// value's bits mapped so that integer order is the order of the doubles.
struct Edge {
  std::uint64_t key;
  std::uint64_t ends;  // u << 32 | v, u > v

  static std::uint64_t key_of(double value) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return bits >> 63 ? ~bits : bits | (std::uint64_t(1) << 63);
  }
  double value() const noexcept {
    constexpr std::uint64_t top = std::uint64_t(1) << 63;
    return std::bit_cast<double>(key & top ? key & ~top : ~key);
  }
  std::size_t u() const noexcept { return static_cast<std::size_t>(ends >> 32); }
  std::size_t v() const noexcept { return static_cast<std::size_t>(ends & 0xffffffffu); }
  bool operator<(const Edge& o) const noexcept {
    return key < o.key || (key == o.key && ends < o.ends);
  }
};

// A vertex that joins the common neighbours of an edge at a later level.
struct Join {
  double level;
  std::uint32_t vertex;
};

// Edges gathered in any order, put in order in short steps: a counting sort
// into buckets of values a chunk at a time, then each bucket sorted when
// first read, from the top down.
class LazyOrder {
public:
  std::vector<Edge> edges;  // gathered; in order once ready

  // After gathering: the values lie in [lo, hi] (those below lo go to the
  // first bucket).
  void prepare(double lo, double hi) {
    buckets_ = ValueBuckets(lo, hi, edges.size() / kBucketSize);
    bounds_.assign(buckets_.count() + 1, 0);
    counted_ = placed_ = 0;
  }

  bool ready() const noexcept { return placed_ == edges.size() && counted_ == edges.size(); }

  // One chunk of the counting sort.
  void step() {
    if (counted_ < edges.size()) {
      const std::size_t end = std::min(edges.size(), counted_ + kChunk);
      for (; counted_ < end; ++counted_) ++bounds_[buckets_.of(edges[counted_].value()) + 1];
      if (counted_ < edges.size()) return;
      for (std::size_t b = 0; b < buckets_.count(); ++b) bounds_[b + 1] += bounds_[b];
      fill_.assign(bounds_.begin(), bounds_.end() - 1);
      placed_edges_.resize(edges.size());
      sorted_from_ = edges.size();
      unsorted_ = buckets_.count();
      return;
    }
    const std::size_t end = std::min(edges.size(), placed_ + kChunk);
    for (; placed_ < end; ++placed_)
      placed_edges_[fill_[buckets_.of(edges[placed_].value())]++] = edges[placed_];
    if (placed_ == edges.size()) {
      edges.swap(placed_edges_);
      std::vector<Edge>().swap(placed_edges_);
      std::vector<std::size_t>().swap(fill_);
    }
  }

  // Edge k in order, its bucket sorted first; k only decreases.
  const Edge& at(std::size_t k) {
    while (sorted_from_ > k) {
      const std::size_t b = --unsorted_;
      std::sort(edges.begin() + static_cast<std::ptrdiff_t>(bounds_[b]),
                edges.begin() + static_cast<std::ptrdiff_t>(sorted_from_));
      sorted_from_ = bounds_[b];
    }
    return edges[k];
  }

private:
  static constexpr std::size_t kBucketSize = 64;
  static constexpr std::size_t kChunk = 4096;

  ValueBuckets buckets_{0.0, 0.0, 1};
  std::vector<std::size_t> bounds_, fill_;
  std::vector<Edge> placed_edges_;
  std::size_t counted_ = 0, placed_ = 0;
  std::size_t sorted_from_ = 0, unsorted_ = 0;
};

}  // namespace

class Collapser {
public:
  Collapser(const double* values, std::int64_t n, double threshold, const CollapseLimits& limits)
      : d_(values),
        n_(static_cast<std::size_t>(n)),
        threshold_(threshold),
        words_((n_ + 63) / 64),
        adjacent_(n_ * words_, 0),
        later_bits_(n_ * words_, 0),
        moved_bits_(n_ * words_, 0),
        common_(words_),
        candidates_(words_),
        last_dominator_(n_, static_cast<std::uint32_t>(n_)),
        limits_(limits) {
    cut_ = sampled_cut();
  }

  bool ended() const noexcept { return ended_; }
  const CollapseOutcome& outcome() const noexcept { return out_; }

  bool walk(const std::function<bool()>& more) {
    for (std::size_t step = 0; !ended_; ++step) {
      if (step % kStep == kStep - 1 && more && !more()) return false;
      if (row_ < n_) {
        // First the rows: the graph, and the edges above the cut.
        read_row(row_++);
        if (row_ == n_) {
          top_.prepare(cut_, threshold_);
          if (top_.ready()) next_ = top_.edges.size();
        }
        continue;
      }
      LazyOrder& order = below_cut_ ? rest_ : top_;
      if (!order.ready()) {
        order.step();
        if (order.ready()) next_ = order.edges.size();
        continue;
      }
      if (next_ == 0 && !below_cut_) {
        // The edges above the cut all visited: those below it.
        if (rest_row_ < n_) {
          gather_rest(rest_row_++);
        } else {
          std::vector<Edge>().swap(top_.edges);
          rest_.prepare(0.0, cut_);
          below_cut_ = true;
          if (rest_.ready()) next_ = rest_.edges.size();
        }
        continue;
      }
      if (next_ == 0 || !enter_level(order.at(next_ - 1))) {
        end();
        break;
      }
      visit(order.at(next_ - 1));
      if (out_.work > limits_.work) {
        out_.stop = CollapseOutcome::Stop::budget;
        end();
      }
    }
    return true;
  }

private:
  // ---------------------------------------------------------- the graph

  Word* row(std::size_t v) noexcept { return adjacent_.data() + v * words_; }
  const Word* row(std::size_t v) const noexcept { return adjacent_.data() + v * words_; }
  Word* later_row(std::size_t v) noexcept { return later_bits_.data() + v * words_; }
  const Word* later_row(std::size_t v) const noexcept { return later_bits_.data() + v * words_; }
  const Word* moved_row(std::size_t v) const noexcept { return moved_bits_.data() + v * words_; }
  static void set(Word* bits, std::size_t i) noexcept { bits[i / 64] |= Word(1) << (i % 64); }
  static void unset(Word* bits, std::size_t i) noexcept { bits[i / 64] &= ~(Word(1) << (i % 64)); }
  static bool test(const Word* bits, std::size_t i) noexcept {
    return (bits[i / 64] >> (i % 64)) & 1;
  }

  // A value above which about the longest kFirstPart-th of the edges lie,
  // from the edges in a sample of rows spread evenly.
  double sampled_cut() const {
    std::vector<double> sample;
    const std::size_t rows = std::min(n_, kSampleRows);
    for (std::size_t k = 0; k < rows; ++k) {
      const std::size_t u = k * n_ / rows;
      const double* du = d_ + u * n_;
      for (std::size_t v = 0; v < n_; ++v)
        if (v != u && du[v] <= threshold_) sample.push_back(du[v]);
    }
    if (sample.empty()) return -kInfinity;
    const std::size_t rank = sample.size() - 1 - sample.size() / kFirstPart;
    std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(rank),
                     sample.end());
    return sample[rank];
  }

  // Row u of the values into the graph; its edges to lower vertices are
  // counted, and gathered when among the longest.
  void read_row(std::size_t u) {
    const double* du = d_ + u * n_;
    Word* nu = row(u);
    mask_within(du, n_, threshold_, nu);  // no value is NaN
    // Below the cut: not above the largest double under it.
    Word* below = common_.data();
    mask_within(du, u, std::nextafter(cut_, -kInfinity), below);
    for (std::size_t i = 0; i * 64 < u; ++i) {
      const Word lower = i * 64 + 64 <= u ? ~Word(0) : (Word(1) << (u % 64)) - 1;
      out_.edges += static_cast<std::size_t>(std::popcount(nu[i] & lower));
      for (Word top = nu[i] & lower & ~below[i]; top != 0; top &= top - 1) {
        const std::size_t v = i * 64 + static_cast<std::size_t>(std::countr_zero(top));
        top_.edges.push_back(Edge{Edge::key_of(du[v]), std::uint64_t(u) << 32 | v});
      }
    }
    set(nu, u);  // closed neighbourhoods
  }

  // The edges of row u to lower vertices below the cut.
  void gather_rest(std::size_t u) {
    const double* du = d_ + u * n_;
    for (std::size_t v = 0; v < u; ++v)
      if (du[v] <= threshold_ && du[v] < cut_)
        rest_.edges.push_back(Edge{Edge::key_of(du[v]), std::uint64_t(u) << 32 | v});
  }

  void drop(std::size_t u, std::size_t v) noexcept {
    unset(row(u), v);
    unset(row(v), u);
  }

  // uv leaves the current graph for a later level (its value in t_).
  void to_later(std::size_t u, std::size_t v) noexcept {
    drop(u, v);
    set(later_row(u), v);
    set(later_row(v), u);
  }

  void end() noexcept { ended_ = true; }

public:
  // The values of the collapsed filtration into out (which may be the
  // values the walk read): the edges of the filtration that are neither in
  // the current graph nor later ones were removed, and go to +infinity.
  void write(double* out) const {
    for (std::size_t u = 0; u < n_; ++u) {
      const Word* nu = row(u);
      const Word* lu = later_row(u);
      const Word* mu = moved_row(u);
      const double* du = d_ + u * n_;
      double* ou = out + u * n_;
      for (std::size_t x = 0; x < n_; ++x) {
        double value = du[x];
        if (x != u && value <= threshold_) {
          if (test(mu, x))
            value = moved(u, x);
          else if (!test(nu, x) && !test(lu, x))
            value = kInfinity;
        }
        ou[x] = value;
      }
    }
  }

private:
  // The current value of edge ux, in the graph or a later one.
  double value(std::size_t u, std::size_t x) const noexcept {
    return test(moved_row(u), x) ? moved(u, x) : d_[u * n_ + x];
  }
  double moved(std::size_t u, std::size_t x) const noexcept {
    return *moved_.find(static_cast<std::int64_t>(std::max(u, x) * n_ + std::min(u, x)));
  }

  // ------------------------------------------------- domination tests

  // Whether w, adjacent to u and v, is adjacent to every common neighbour
  // of u and v (rows a and b): one pass over the three rows, which ends at
  // the first word that shows otherwise.
  bool covers(const Word* a, const Word* b, std::size_t w) noexcept {
    const Word* nw = row(w);
    for (std::size_t i = 0; i < words_; ++i)
      if (a[i] & b[i] & ~nw[i]) {
        out_.work += i + 1;
        return false;
      }
    out_.work += words_;
    return true;
  }

  // Whether w, a vertex of c, is adjacent at `level` to every other vertex
  // of c: in the current graph, or (for a level above the current one) by a
  // later edge of value at most the level. A vertex of c never adjacent to
  // w ends the test in the first pass, before any value is read.
  bool dominates(std::size_t w, const Word* c, double level) noexcept {
    const Word* nw = row(w);
    const Word* lw = later_row(w);
    const Word later = level == -kInfinity ? 0 : ~Word(0);
    for (std::size_t i = 0; i < words_; ++i)
      if (c[i] & ~(nw[i] | (lw[i] & later))) {
        out_.work += i + 1;
        return false;
      }
    out_.work += words_;
    if (!later) return true;
    for (std::size_t i = 0; i < words_; ++i)
      for (Word miss = c[i] & ~nw[i]; miss != 0; miss &= miss - 1) {
        ++out_.work;
        if (value(w, i * 64 + static_cast<std::size_t>(std::countr_zero(miss))) > level)
          return false;
      }
    return true;
  }

  // Some vertex of c that dominates at `level`, or n when none does. A
  // dominator is adjacent to every vertex of c, so the rows of a few of them
  // (`first`, when below n, and the first ones of c) rule most candidates
  // out a word at a time, and often all.
  std::size_t dominator(const Word* c, double level, std::size_t first) noexcept {
    Word* cand = candidates_.data();
    std::copy_n(c, words_, cand);
    const Word later = level == -kInfinity ? 0 : ~Word(0);
    const auto prune = [&](std::size_t x) {
      const Word* nx = row(x);
      const Word* lx = later_row(x);
      Word any = 0;
      for (std::size_t i = 0; i < words_; ++i) any |= (cand[i] &= nx[i] | (lx[i] & later));
      out_.work += words_;
      return any != 0;
    };
    if (first < n_ && !prune(first)) return n_;
    int pruned = 0;
    for (std::size_t i = 0; i < words_ && pruned < kPrunes; ++i)
      for (Word bits = c[i]; bits != 0 && pruned < kPrunes; bits &= bits - 1, ++pruned)
        if (!prune(i * 64 + static_cast<std::size_t>(std::countr_zero(bits)))) return n_;
    for (std::size_t i = 0; i < words_; ++i)
      for (Word bits = cand[i]; bits != 0; bits &= bits - 1) {
        const std::size_t w = i * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        if (dominates(w, c, level)) return w;
      }
    return n_;
  }

  // The common neighbours of u and v in the current graph.
  Word* common(std::size_t u, std::size_t v) noexcept {
    const Word* a = row(u);
    const Word* b = row(v);
    Word* c = common_.data();
    for (std::size_t i = 0; i < words_; ++i) c[i] = a[i] & b[i];
    out_.work += words_;
    unset(c, u);
    unset(c, v);
    return c;
  }

  // A vertex that dominates uv in the graph at the current level, or n. An
  // edge is often dominated by the vertex that dominated the last one at
  // one of its ends, or the last one at all: those are tried first, without
  // gathering the common neighbours.
  std::size_t dominator_now(std::size_t u, std::size_t v) noexcept {
    const Word* a = row(u);
    const Word* b = row(v);
    for (const std::uint32_t hint : {last_dominator_[u], last_dominator_[v], last_any_})
      if (hint < n_ && hint != u && hint != v && covers(a, b, hint)) return hint;
    return dominator(common(u, v), -kInfinity, n_);
  }

  // The first later level at which uv, dominated at the current level by
  // w, is no longer dominated; +infinity when it stays dominated. A vertex
  // x joins the common neighbours at j(x), the later of its edges to u and
  // v; a dominator stays one until the first join x it is not adjacent to
  // by j(x). Only there is another dominator looked for.
  double first_free_level(std::size_t u, std::size_t v, std::size_t w) {
    const Word* nu = row(u);
    const Word* nv = row(v);
    const Word* lu = later_row(u);
    const Word* lv = later_row(v);
    // The vertices that join later, by their join levels.
    joins_.clear();
    for (std::size_t i = 0; i < words_; ++i)
      for (Word bits = (nu[i] | lu[i]) & (nv[i] | lv[i]) & ~(nu[i] & nv[i]); bits != 0;
           bits &= bits - 1) {
        const std::size_t x = i * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        joins_.push_back(Join{std::max(value(u, x), value(v, x)), static_cast<std::uint32_t>(x)});
      }
    out_.work += words_ + joins_.size();
    if (joins_.empty()) return kInfinity;
    std::sort(joins_.begin(), joins_.end(),
              [](const Join& a, const Join& b) { return a.level < b.level; });
    Word* c = nullptr;
    for (std::size_t next = 0;;) {
      // The first join after those in c that w does not reach by then.
      const Word* nw = row(w);
      const Word* lw = later_row(w);
      std::size_t k = next;
      for (; k < joins_.size(); ++k) {
        const std::size_t x = joins_[k].vertex;
        if (!test(nw, x) && (!test(lw, x) || value(w, x) > joins_[k].level)) break;
      }
      out_.work += k - next + 1;
      if (k == joins_.size()) return kInfinity;
      const double level = joins_[k].level;
      if (!c) c = common(u, v);
      for (; next < joins_.size() && joins_[next].level <= level; ++next)
        set(c, joins_[next].vertex);
      w = dominator(c, level, joins_[k].vertex);
      if (w == n_) return level;
    }
  }

  // ------------------------------------------------------------ the walk

  // Before edge k: at a new level, the edges kept at the last one go to the
  // later edges. False when the walk gives up there.
  bool enter_level(const Edge& edge) {
    const std::uint64_t key = edge.key;
    if (key == level_key_ && out_.visited > 0) return true;
    if (limits_.give_up_when_useless && out_.visited >= kJudgeFrom &&
        out_.visited * 8 < out_.edges && 2 * out_.removed < out_.visited) {
      out_.stop = CollapseOutcome::Stop::useless;
      return false;
    }
    for (const Edge& e : kept_here_) to_later(e.u(), e.v());
    kept_here_.clear();
    level_key_ = key;
    return true;
  }

  // The next edge: kept at its level, raised, or removed.
  void visit(const Edge& edge) {
    const std::size_t u = edge.u(), v = edge.v();
    --next_;
    ++out_.visited;
    const std::size_t w = dominator_now(u, v);
    if (w == n_) {
      kept_here_.push_back(edge);
    } else {
      last_dominator_[u] = last_dominator_[v] = last_any_ = static_cast<std::uint32_t>(w);
      const double later = first_free_level(u, v, w);
      if (later == kInfinity) {
        drop(u, v);
        ++out_.removed;
      } else {
        moved_.insert(static_cast<std::int64_t>(u * n_ + v), later);  // u > v
        set(moved_bits_.data() + u * words_, v);
        set(moved_bits_.data() + v * words_, u);
        to_later(u, v);
      }
    }
  }

  const double* d_;  // the values before the walk
  std::size_t n_;
  double threshold_;
  std::size_t words_;
  std::vector<Word> adjacent_;    // the graph at the current level, closed neighbourhoods
  std::vector<Word> later_bits_;  // kept edges above the current level
  std::vector<Word> moved_bits_;  // edges whose values the walk raised
  IndexMap<double> moved_;        // their new values, by (larger end) * n + smaller end
  std::vector<Word> common_, candidates_;
  std::vector<Join> joins_;
  std::vector<std::uint32_t> last_dominator_;
  std::uint32_t last_any_ = 0;
  double cut_;             // the edges from this value up are walked first
  std::size_t row_ = 0;    // rows read
  LazyOrder top_;          // the edges above the cut
  std::size_t rest_row_ = 0;  // rows whose edges below the cut are gathered
  LazyOrder rest_;         // the edges below the cut
  bool below_cut_ = false;  // walking them
  std::size_t next_ = 0;  // edges [0, next_) of the current order not visited yet
  std::uint64_t level_key_ = 0;
  std::vector<Edge> kept_here_;  // edges kept at the current level
  bool ended_ = false;
  CollapseLimits limits_;
  CollapseOutcome out_;
};

EdgeCollapse::EdgeCollapse(const double* values, std::int64_t n, double threshold,
                           const CollapseLimits& limits)
    : impl_(std::make_unique<Collapser>(values, n, threshold, limits)) {}

EdgeCollapse::~EdgeCollapse() = default;

bool EdgeCollapse::walk(const std::function<bool()>& more) { return impl_->walk(more); }

bool EdgeCollapse::ended() const noexcept { return impl_->ended(); }

const CollapseOutcome& EdgeCollapse::outcome() const noexcept { return impl_->outcome(); }

void EdgeCollapse::write(double* out) const { impl_->write(out); }

CollapseOutcome collapse_edges(double* square, std::int64_t n, double threshold,
                               const CollapseLimits& limits) {
  EdgeCollapse collapse(square, n, threshold, limits);
  collapse.walk();
  if (collapse.outcome().stop == CollapseOutcome::Stop::none) collapse.write(square);
  return collapse.outcome();
}

}  // namespace qm::ph
