#include "ph/edge_collapse.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <vector>

namespace qm::ph {

namespace {

using Word = std::uint64_t;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// An edge sorts by its value, then by its ends, through two integers: the
// value's bits mapped so that integer order is the order of the doubles.
struct Edge {
  std::uint64_t key;
  std::uint64_t ends;  // u << 32 | v, u > v

  static std::uint64_t key_of(double value) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return bits >> 63 ? ~bits : bits | (std::uint64_t(1) << 63);
  }
  std::size_t u() const noexcept { return static_cast<std::size_t>(ends >> 32); }
  std::size_t v() const noexcept { return static_cast<std::size_t>(ends & 0xffffffffu); }
  bool operator<(const Edge& o) const noexcept {
    return key < o.key || (key == o.key && ends < o.ends);
  }
};

class Collapser {
public:
  Collapser(double* t, std::int64_t n, double threshold)
      : t_(t),
        n_(static_cast<std::size_t>(n)),
        threshold_(threshold),
        words_((n_ + 63) / 64),
        adjacent_(n_ * words_, 0),
        common_(words_),
        later_(n_),
        last_dominator_(n_, static_cast<std::uint32_t>(n_)) {
    for (std::size_t u = 0; u < n_; ++u) {
      set(row(u), u);  // closed neighbourhoods
      for (std::size_t v = 0; v < u; ++v) {
        const double value = t_[u * n_ + v];
        if (value <= threshold) {
          edges_.push_back(Edge{Edge::key_of(value), std::uint64_t(u) << 32 | v});
          set(row(u), v);
          set(row(v), u);
        }
      }
    }
    std::sort(edges_.begin(), edges_.end());
  }

  std::size_t run() {
    std::size_t kept = 0;
    std::vector<std::size_t> kept_here;
    // Levels from the highest down. The adjacency holds the graph at the
    // current level: every edge not yet visited plus the visited edges of
    // this level that stay at it.
    for (std::size_t end = edges_.size(); end > 0;) {
      const std::uint64_t level = edges_[end - 1].key;  // of the value
      std::size_t begin = end;
      while (begin > 0 && edges_[begin - 1].key == level) --begin;
      kept_here.clear();
      for (std::size_t k = end; k-- > begin;) {
        const std::size_t u = edges_[k].u(), v = edges_[k].v();
        if (!dominated_now(u, v)) {
          kept_here.push_back(k);
          continue;
        }
        const double later = first_free_level(u, v);
        unset(row(u), v);
        unset(row(v), u);
        t_[u * n_ + v] = later;
        t_[v * n_ + u] = later;
        if (later != kInfinity) {
          later_[u].push_back(static_cast<std::uint32_t>(v));
          later_[v].push_back(static_cast<std::uint32_t>(u));
          ++kept;
        }
      }
      // Below this level the edges kept at it are in the future too.
      for (const std::size_t k : kept_here) {
        const std::size_t u = edges_[k].u(), v = edges_[k].v();
        unset(row(u), v);
        unset(row(v), u);
        later_[u].push_back(static_cast<std::uint32_t>(v));
        later_[v].push_back(static_cast<std::uint32_t>(u));
      }
      kept += kept_here.size();
      end = begin;
    }
    return kept;
  }

private:
  Word* row(std::size_t v) noexcept { return adjacent_.data() + v * words_; }
  static void set(Word* bits, std::size_t i) noexcept { bits[i / 64] |= Word(1) << (i % 64); }
  static void unset(Word* bits, std::size_t i) noexcept { bits[i / 64] &= ~(Word(1) << (i % 64)); }
  static bool test(const Word* bits, std::size_t i) noexcept {
    return (bits[i / 64] >> (i % 64)) & 1;
  }

  // Calls f(i) for every set bit of `bits`, in increasing order, until f
  // returns true; returns whether it did.
  template <class F>
  bool any_bit(const Word* bits, F&& f) const {
    for (std::size_t i = 0; i < words_; ++i)
      for (Word w = bits[i]; w != 0; w &= w - 1)
        if (f(i * 64 + static_cast<std::size_t>(std::countr_zero(w)))) return true;
    return false;
  }

  // Whether w, a vertex of c, is adjacent at `level` to every other vertex
  // of c: in the current graph, or by a later edge of value at most the
  // level.
  bool dominates(std::size_t w, const Word* c, double level) const noexcept {
    const Word* nw = adjacent_.data() + w * words_;
    const double* tw = t_ + w * n_;
    for (std::size_t i = 0; i < words_; ++i)
      for (Word miss = c[i] & ~nw[i]; miss != 0; miss &= miss - 1)
        if (tw[i * 64 + static_cast<std::size_t>(std::countr_zero(miss))] > level) return false;
    return true;
  }

  // Whether some vertex of c dominates at `level`; tries `hint` first and
  // leaves the vertex found there.
  bool dominated_at(const Word* c, double level, std::size_t& hint) const noexcept {
    if (hint < n_ && test(c, hint) && dominates(hint, c, level)) return true;
    return any_bit(c, [&](std::size_t w) {
      if (!dominates(w, c, level)) return false;
      hint = w;
      return true;
    });
  }

  // Whether uv is dominated in the graph at the current level. Leaves the
  // common neighbours of u and v in common_, and the vertex that dominates
  // in hint_. An edge at u is often dominated by the vertex that dominated
  // the last one.
  bool dominated_now(std::size_t u, std::size_t v) {
    const Word* a = row(u);
    const Word* b = row(v);
    Word* c = common_.data();
    for (std::size_t i = 0; i < words_; ++i) c[i] = a[i] & b[i];
    unset(c, u);
    unset(c, v);
    hint_ = last_dominator_[u];
    const bool dominated = dominated_at(c, -kInfinity, hint_);
    if (dominated) last_dominator_[u] = last_dominator_[v] = static_cast<std::uint32_t>(hint_);
    return dominated;
  }

  // The first later level at which uv, dominated at the current level (its
  // common neighbours there in common_), is no longer dominated; +infinity
  // when it stays dominated. Domination only ends when a new common
  // neighbour joins, which takes a later edge at u or at v, so only those
  // levels are tried.
  double first_free_level(std::size_t u, std::size_t v) {
    joins_.clear();
    const double* tu = t_ + u * n_;
    const double* tv = t_ + v * n_;
    for (const std::size_t end : {u, v})
      for (const std::uint32_t x : later_[end]) {
        if (x == u || x == v) continue;
        const double at = std::max(tu[x], tv[x]);
        if (at <= threshold_) joins_.push_back(Join{at, x});
      }
    std::sort(joins_.begin(), joins_.end(),
              [](const Join& a, const Join& b) { return a.level < b.level; });
    Word* c = common_.data();
    for (std::size_t k = 0; k < joins_.size();) {
      const double at = joins_[k].level;
      for (; k < joins_.size() && joins_[k].level == at; ++k) set(c, joins_[k].vertex);
      if (!dominated_at(c, at, hint_)) return at;
    }
    return kInfinity;
  }

  struct Join {
    double level;
    std::uint32_t vertex;
  };

  double* t_;
  std::size_t n_;
  double threshold_;
  std::size_t words_;
  std::vector<Word> adjacent_;
  std::vector<Word> common_;
  std::vector<Edge> edges_;
  std::vector<std::vector<std::uint32_t>> later_;  // kept edges above the current level
  std::vector<std::uint32_t> last_dominator_;
  std::size_t hint_ = 0;
  std::vector<Join> joins_;
};

}  // namespace

std::size_t collapse_edges(double* square, std::int64_t n, double threshold) {
  if (n < 3) {
    std::size_t edges = 0;
    if (n == 2 && square[2] <= threshold) edges = 1;
    return edges;
  }
  return Collapser(square, n, threshold).run();
}

}  // namespace qm::ph
