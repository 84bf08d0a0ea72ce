#include "ph/edge_collapse.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <vector>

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

// The edges are sorted lazily, a bucket of values at a time from the top,
// buckets holding this many edges on average: a walk given up early sorts
// few of them.
constexpr std::size_t kBucketSize = 32;

// The domination tests of this many consecutive edges run at once ahead of
// their turn; more would make more of them stale by the time they are used.
constexpr std::size_t kWindow = 64;

// Dominators a verdict names; with more, any change to the graph before the
// verdict's turn makes it stale.
constexpr std::size_t kDominatorsKept = 6;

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

// What the walk does with one edge, and what that was decided from.
struct Verdict {
  enum class Kind : std::uint8_t { kept, moved, removed };
  Kind kind = Kind::kept;
  std::uint8_t count = 0;  // dominators met; above kDominatorsKept only the first are named
  std::array<std::uint32_t, kDominatorsKept> dominators{};
  double later = 0;  // the new value of a moved edge
  std::size_t work = 0;

  void add(std::size_t w) noexcept {
    if (count < kDominatorsKept) dominators[count] = static_cast<std::uint32_t>(w);
    if (count <= kDominatorsKept) ++count;
  }
};

// A vertex that joins the common neighbours of an edge at a later level.
struct Join {
  double level;
  std::uint32_t vertex;
};

// The scratch of one domination test, so that tests can run at once.
struct Probe {
  explicit Probe(std::size_t words) : common(words), candidates(words) {}
  std::vector<Word> common, candidates;
  std::vector<Join> joins;
  std::size_t work = 0;
};

template <class F>
void for_each_bit(const Word* bits, std::size_t words, F&& f) {
  for (std::size_t i = 0; i < words; ++i)
    for (Word w = bits[i]; w != 0; w &= w - 1)
      f(i, i * 64 + static_cast<std::size_t>(std::countr_zero(w)));
}

class Collapser {
public:
  Collapser(double* t, std::int64_t n, double threshold)
      : t_(t),
        n_(static_cast<std::size_t>(n)),
        threshold_(threshold),
        words_((n_ + 63) / 64),
        adjacent_(n_ * words_, 0),
        later_bits_(n_ * words_, 0),
        last_dominator_(n_, static_cast<std::uint32_t>(n_)),
        touched_(n_, 0) {
    bucket_edges();
    next_ = sorted_from_ = edges_.size();
    unsorted_ = buckets_.size() - 1;
  }

  CollapseOutcome run(const CollapseLimits& limits, const ParallelLoop* loop) {
    out_.edges = edges_.size();
    limits_ = limits;
    Probe probe(words_);
    if (loop) {
      std::vector<Verdict> verdicts(kWindow);
      while (next_ > 0 && out_.stop == CollapseOutcome::Stop::none)
        window(probe, *loop, verdicts);
    } else {
      while (next_ > 0 && out_.stop == CollapseOutcome::Stop::none) {
        if (!enter_level(next_ - 1)) break;
        const Edge& e = edges_[next_ - 1];
        commit(next_ - 1, judge(probe, e.u(), e.v()));
      }
    }
    if (out_.stop == CollapseOutcome::Stop::useless) {
      restore();
    } else {
      remove_dropped();
    }
    return out_;
  }

private:
  // ---------------------------------------------------------- the graph

  Word* row(std::size_t v) noexcept { return adjacent_.data() + v * words_; }
  const Word* row(std::size_t v) const noexcept { return adjacent_.data() + v * words_; }
  Word* later_row(std::size_t v) noexcept { return later_bits_.data() + v * words_; }
  const Word* later_row(std::size_t v) const noexcept { return later_bits_.data() + v * words_; }
  static void set(Word* bits, std::size_t i) noexcept { bits[i / 64] |= Word(1) << (i % 64); }
  static void unset(Word* bits, std::size_t i) noexcept { bits[i / 64] &= ~(Word(1) << (i % 64)); }
  static bool test(const Word* bits, std::size_t i) noexcept {
    return (bits[i / 64] >> (i % 64)) & 1;
  }

  // The edges of the filtration into buckets of values (a counting sort
  // over the upper triangle), and the graph with all of them.
  void bucket_edges() {
    std::size_t count = 0;
    double lowest = kInfinity;
    for (std::size_t u = 0; u < n_; ++u) {
      set(row(u), u);  // closed neighbourhoods
      const double* tu = t_ + u * n_;
      for (std::size_t v = 0; v < u; ++v)
        if (tu[v] <= threshold_) {
          ++count;
          lowest = std::min(lowest, tu[v]);
        }
    }
    const std::size_t buckets = std::max<std::size_t>(1, count / kBucketSize);
    double scale = threshold_ > lowest ? static_cast<double>(buckets) / (threshold_ - lowest) : 0.0;
    if (!(scale < kInfinity)) scale = 0.0;
    const auto bucket = [&](double value) {
      const double x = (value - lowest) * scale;
      return x < static_cast<double>(buckets) ? static_cast<std::size_t>(x) : buckets - 1;
    };
    buckets_.assign(buckets + 1, 0);
    for (std::size_t u = 0; u < n_; ++u) {
      const double* tu = t_ + u * n_;
      for (std::size_t v = 0; v < u; ++v)
        if (tu[v] <= threshold_) ++buckets_[bucket(tu[v]) + 1];
    }
    for (std::size_t b = 0; b < buckets; ++b) buckets_[b + 1] += buckets_[b];
    edges_.resize(count);
    std::vector<std::size_t> fill(buckets_.begin(), buckets_.end() - 1);
    for (std::size_t u = 0; u < n_; ++u) {
      const double* tu = t_ + u * n_;
      for (std::size_t v = 0; v < u; ++v)
        if (tu[v] <= threshold_) {
          edges_[fill[bucket(tu[v])]++] = Edge{Edge::key_of(tu[v]), std::uint64_t(u) << 32 | v};
          set(row(u), v);
          set(row(v), u);
        }
    }
  }

  // Sorts the buckets down to the one holding edge k.
  void sort_down_to(std::size_t k) {
    while (sorted_from_ > k) {
      const std::size_t b = --unsorted_;
      std::sort(edges_.begin() + static_cast<std::ptrdiff_t>(buckets_[b]),
                edges_.begin() + static_cast<std::ptrdiff_t>(sorted_from_));
      sorted_from_ = buckets_[b];
    }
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

  // The edges of the filtration that are neither in the current graph nor
  // later ones were removed: their values become +infinity in one pass in
  // memory order (written as they went, they would cost two cache misses
  // each, and no test reads them).
  void remove_dropped() noexcept {
    for (std::size_t u = 0; u < n_; ++u) {
      const Word* nu = row(u);
      const Word* lu = later_row(u);
      double* tu = t_ + u * n_;
      for (std::size_t x = 0; x < n_; ++x)
        if (x != u && tu[x] <= threshold_ && !test(nu, x) && !test(lu, x)) tu[x] = kInfinity;
    }
  }

  // The values of the edges visited as they were.
  void restore() noexcept {
    for (std::size_t k = next_; k < edges_.size(); ++k) {
      const std::size_t u = edges_[k].u(), v = edges_[k].v();
      t_[u * n_ + v] = t_[v * n_ + u] = edges_[k].value();
    }
  }

  // ------------------------------------------------- domination tests
  // They read the graph and change nothing but their probe.

  // Whether w, adjacent to u and v, is adjacent to every common neighbour
  // of u and v (rows a and b): one pass over the three rows, which ends at
  // the first word that shows otherwise.
  bool covers(Probe& p, const Word* a, const Word* b, std::size_t w) const noexcept {
    const Word* nw = row(w);
    for (std::size_t i = 0; i < words_; ++i)
      if (a[i] & b[i] & ~nw[i]) {
        p.work += i + 1;
        return false;
      }
    p.work += words_;
    return true;
  }

  // Whether w, a vertex of c, is adjacent at `level` to every other vertex
  // of c: in the current graph, or (for a level above the current one) by a
  // later edge of value at most the level. A vertex of c never adjacent to
  // w ends the test in the first pass, before any value is read.
  bool dominates(Probe& p, std::size_t w, const Word* c, double level) const noexcept {
    const Word* nw = row(w);
    const Word* lw = later_row(w);
    const Word later = level == -kInfinity ? 0 : ~Word(0);
    for (std::size_t i = 0; i < words_; ++i)
      if (c[i] & ~(nw[i] | (lw[i] & later))) {
        p.work += i + 1;
        return false;
      }
    p.work += words_;
    if (!later) return true;
    const double* tw = t_ + w * n_;
    for (std::size_t i = 0; i < words_; ++i)
      for (Word miss = c[i] & ~nw[i]; miss != 0; miss &= miss - 1) {
        ++p.work;
        if (tw[i * 64 + static_cast<std::size_t>(std::countr_zero(miss))] > level) return false;
      }
    return true;
  }

  // Some vertex of c that dominates at `level`, or n when none does. A
  // dominator is adjacent to every vertex of c, so the rows of a few of them
  // (`first`, when below n, and the first ones of c) rule most candidates
  // out a word at a time, and often all.
  std::size_t dominator(Probe& p, const Word* c, double level, std::size_t first) const noexcept {
    Word* cand = p.candidates.data();
    std::copy_n(c, words_, cand);
    const Word later = level == -kInfinity ? 0 : ~Word(0);
    const auto prune = [&](std::size_t x) {
      const Word* nx = row(x);
      const Word* lx = later_row(x);
      Word any = 0;
      for (std::size_t i = 0; i < words_; ++i) any |= (cand[i] &= nx[i] | (lx[i] & later));
      p.work += words_;
      return any != 0;
    };
    if (first < n_ && !prune(first)) return n_;
    int pruned = 0;
    for (std::size_t i = 0; i < words_ && pruned < kPrunes; ++i)
      for (Word bits = c[i]; bits != 0 && pruned < kPrunes; bits &= bits - 1, ++pruned)
        if (!prune(i * 64 + static_cast<std::size_t>(std::countr_zero(bits)))) return n_;
    std::size_t found = n_;
    for (std::size_t i = 0; i < words_ && found == n_; ++i)
      for (Word bits = cand[i]; bits != 0; bits &= bits - 1) {
        const std::size_t w = i * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        if (dominates(p, w, c, level)) {
          found = w;
          break;
        }
      }
    return found;
  }

  // The common neighbours of u and v in the current graph, into the probe.
  Word* common(Probe& p, std::size_t u, std::size_t v) const noexcept {
    const Word* a = row(u);
    const Word* b = row(v);
    Word* c = p.common.data();
    for (std::size_t i = 0; i < words_; ++i) c[i] = a[i] & b[i];
    p.work += words_;
    unset(c, u);
    unset(c, v);
    return c;
  }

  // A vertex that dominates uv in the graph at the current level, or n. An
  // edge is often dominated by the vertex that dominated the last one at
  // one of its ends, or the last one at all: those are tried first, without
  // gathering the common neighbours.
  std::size_t dominator_now(Probe& p, std::size_t u, std::size_t v) const noexcept {
    const Word* a = row(u);
    const Word* b = row(v);
    for (const std::uint32_t hint : {last_dominator_[u], last_dominator_[v], last_any_})
      if (hint < n_ && hint != u && hint != v && covers(p, a, b, hint)) return hint;
    return dominator(p, common(p, u, v), -kInfinity, n_);
  }

  // The first later level at which uv, dominated at the current level by
  // w, is no longer dominated; +infinity when it stays dominated. A vertex
  // x joins the common neighbours at j(x), the later of its edges to u and
  // v; a dominator stays one until the first join x it is not adjacent to
  // by j(x). Only there is another dominator looked for.
  double first_free_level(Probe& p, std::size_t u, std::size_t v, std::size_t w,
                          Verdict& verdict) const noexcept {
    const Word* nu = row(u);
    const Word* nv = row(v);
    const Word* lu = later_row(u);
    const Word* lv = later_row(v);
    // The vertices that join later, by their join levels.
    auto& joins = p.joins;
    joins.clear();
    const double* tu = t_ + u * n_;
    const double* tv = t_ + v * n_;
    for (std::size_t i = 0; i < words_; ++i)
      for (Word bits = (nu[i] | lu[i]) & (nv[i] | lv[i]) & ~(nu[i] & nv[i]); bits != 0;
           bits &= bits - 1) {
        const std::size_t x = i * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        joins.push_back(Join{std::max(tu[x], tv[x]), static_cast<std::uint32_t>(x)});
      }
    p.work += words_ + joins.size();
    if (joins.empty()) return kInfinity;
    std::sort(joins.begin(), joins.end(),
              [](const Join& a, const Join& b) { return a.level < b.level; });
    Word* c = nullptr;
    for (std::size_t next = 0;;) {
      // The first join after those in c that w does not reach by then.
      const Word* nw = row(w);
      const Word* lw = later_row(w);
      const double* tw = t_ + w * n_;
      std::size_t k = next;
      for (; k < joins.size(); ++k) {
        const std::size_t x = joins[k].vertex;
        if (!test(nw, x) && (!test(lw, x) || tw[x] > joins[k].level)) break;
      }
      p.work += k - next + 1;
      if (k == joins.size()) return kInfinity;
      const double level = joins[k].level;
      if (!c) c = common(p, u, v);
      for (; next < joins.size() && joins[next].level <= level; ++next) set(c, joins[next].vertex);
      w = dominator(p, c, level, joins[k].vertex);
      if (w == n_) return level;
      verdict.add(w);
    }
  }

  Verdict judge(Probe& p, std::size_t u, std::size_t v) const noexcept {
    const std::size_t start = p.work;
    Verdict verdict;
    const std::size_t w = dominator_now(p, u, v);
    if (w < n_) {
      verdict.add(w);
      verdict.later = first_free_level(p, u, v, w, verdict);
      verdict.kind = verdict.later == kInfinity ? Verdict::Kind::removed : Verdict::Kind::moved;
    }
    verdict.work = p.work - start;
    return verdict;
  }

  // ------------------------------------------------------------ the walk

  // Before edge k: at a new level, the edges kept at the last one go to the
  // later edges. False when the walk gives up there.
  bool enter_level(std::size_t k) {
    sort_down_to(k);
    const std::uint64_t key = edges_[k].key;
    if (key == level_key_ && out_.visited > 0) return true;
    if (limits_.give_up_when_useless && out_.visited >= kJudgeFrom &&
        out_.visited * 8 < out_.edges && 2 * out_.removed < out_.visited) {
      out_.stop = CollapseOutcome::Stop::useless;
      return false;
    }
    for (const std::size_t e : kept_here_) {
      const std::size_t u = edges_[e].u(), v = edges_[e].v();
      to_later(u, v);
      touch(u);
      touch(v);
    }
    kept_here_.clear();
    level_key_ = key;
    return true;
  }

  // Applies the verdict on edge k, the next one.
  void commit(std::size_t k, const Verdict& verdict) {
    const std::size_t u = edges_[k].u(), v = edges_[k].v();
    --next_;
    ++out_.visited;
    out_.work += verdict.work;
    if (verdict.kind == Verdict::Kind::kept) {
      kept_here_.push_back(k);
    } else {
      if (verdict.kind == Verdict::Kind::removed) {
        drop(u, v);  // its value is written at the end
        ++out_.removed;
      } else {
        t_[u * n_ + v] = t_[v * n_ + u] = verdict.later;
        to_later(u, v);
      }
      touch(u);
      touch(v);
      last_dominator_[u] = last_dominator_[v] = last_any_ = verdict.dominators[0];
    }
    if (out_.work > limits_.work) out_.stop = CollapseOutcome::Stop::budget;
  }

  // Changes to the graph since the window's tests ran are marked on the
  // ends of the edges changed.
  void touch(std::size_t x) noexcept { touched_[x] = epoch_; }
  bool touched(std::size_t x) const noexcept { return touched_[x] == epoch_; }

  // Whether a verdict reached on the graph as it was at the start of the
  // window may differ on the graph now. Since then edges have only left
  // levels (dropped, moved later, or kept at a level above), so a dominator
  // none of whose edges changed still dominates, and a vertex that did not
  // dominate still does not as long as the common neighbours of u and v are
  // the same, which they are when no edge at u or v changed.
  bool stale(const Verdict& verdict, std::size_t u, std::size_t v) const noexcept {
    if (verdict.kind != Verdict::Kind::removed && (touched(u) || touched(v))) return true;
    if (verdict.kind == Verdict::Kind::kept) return false;
    if (verdict.count > kDominatorsKept) return any_touched_;
    for (std::size_t i = 0; i < verdict.count; ++i)
      if (touched(verdict.dominators[i])) return true;
    return false;
  }

  // The next edges, up to a window of them: their tests at once on the
  // loop, then the verdicts applied in turn, each made again first when
  // stale.
  void window(Probe& probe, const ParallelLoop& loop, std::vector<Verdict>& verdicts) {
    if (!enter_level(next_ - 1)) return;
    const std::size_t count = std::min(kWindow, next_);
    sort_down_to(next_ - count);
    const std::size_t top = next_ - 1;
    loop(0, count, [&](std::size_t lo, std::size_t hi) {
      Probe p(words_);
      for (std::size_t j = lo; j < hi; ++j)
        verdicts[j] = judge(p, edges_[top - j].u(), edges_[top - j].v());
    });
    ++epoch_;
    any_touched_ = false;
    for (std::size_t j = 0; j < count && out_.stop == CollapseOutcome::Stop::none; ++j) {
      const std::size_t k = top - j;
      if (!enter_level(k)) return;
      const std::size_t u = edges_[k].u(), v = edges_[k].v();
      if (stale(verdicts[j], u, v)) verdicts[j] = judge(probe, u, v);
      commit(k, verdicts[j]);
      any_touched_ = any_touched_ || verdicts[j].kind != Verdict::Kind::kept;
    }
  }

  double* t_;
  std::size_t n_;
  double threshold_;
  std::size_t words_;
  std::vector<Word> adjacent_;    // the graph at the current level, closed neighbourhoods
  std::vector<Word> later_bits_;  // kept edges above the current level
  std::vector<Edge> edges_;  // by buckets of values, sorted from sorted_from_ on
  std::vector<std::size_t> buckets_;
  std::size_t unsorted_ = 0;  // buckets not sorted yet, the first ones
  std::size_t sorted_from_ = 0;
  std::size_t next_ = 0;  // edges [0, next_) not visited yet
  std::uint64_t level_key_ = 0;
  std::vector<std::size_t> kept_here_;  // edges kept at the current level
  std::vector<std::uint32_t> last_dominator_;
  std::uint32_t last_any_ = 0;
  std::vector<std::uint32_t> touched_;
  std::uint32_t epoch_ = 0;
  bool any_touched_ = false;
  CollapseLimits limits_;
  CollapseOutcome out_;
};

}  // namespace

CollapseOutcome collapse_edges(double* square, std::int64_t n, double threshold,
                               const CollapseLimits& limits, const ParallelLoop* loop) {
  if (n < 3) {
    CollapseOutcome out;
    if (n == 2 && square[2] <= threshold) out.edges = out.visited = 1;
    return out;
  }
  return Collapser(square, n, threshold).run(limits, loop);
}

}  // namespace qm::ph
