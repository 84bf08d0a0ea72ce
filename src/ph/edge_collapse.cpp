#include "ph/edge_collapse.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <vector>

namespace qm::ph {

namespace {

using Word = std::uint64_t;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Edge {
  double value;
  std::uint32_t u, v;  // u > v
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
        later_(n_) {
    for (std::size_t u = 0; u < n_; ++u) {
      set(row(u), u);  // closed neighbourhoods
      for (std::size_t v = 0; v < u; ++v) {
        const double value = t_[u * n_ + v];
        if (value <= threshold) {
          edges_.push_back(Edge{value, static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(v)});
          set(row(u), v);
          set(row(v), u);
        }
      }
    }
    std::sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) {
      return a.value < b.value || (a.value == b.value && (a.u < b.u || (a.u == b.u && a.v < b.v)));
    });
  }

  std::size_t run() {
    std::size_t kept = 0;
    std::vector<std::size_t> kept_here;
    // Levels from the highest down. The adjacency holds the graph at the
    // current level: every edge not yet visited plus the visited edges of
    // this level that stay at it.
    for (std::size_t end = edges_.size(); end > 0;) {
      const double level = edges_[end - 1].value;
      std::size_t begin = end;
      while (begin > 0 && edges_[begin - 1].value == level) --begin;
      kept_here.clear();
      for (std::size_t k = end; k-- > begin;) {
        const Edge& e = edges_[k];
        if (!dominated_now(e.u, e.v)) {
          kept_here.push_back(k);
          continue;
        }
        const double later = first_free_level(e.u, e.v);
        unset(row(e.u), e.v);
        unset(row(e.v), e.u);
        t_[e.u * n_ + e.v] = later;
        t_[e.v * n_ + e.u] = later;
        if (later != kInfinity) {
          later_[e.u].push_back(e.v);
          later_[e.v].push_back(e.u);
          ++kept;
        }
      }
      // Below this level the edges kept at it are in the future too.
      for (const std::size_t k : kept_here) {
        const Edge& e = edges_[k];
        unset(row(e.u), e.v);
        unset(row(e.v), e.u);
        later_[e.u].push_back(e.v);
        later_[e.v].push_back(e.u);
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

  // Whether uv is dominated in the graph at the current level. Leaves the
  // common neighbours of u and v in common_.
  bool dominated_now(std::size_t u, std::size_t v) {
    const Word* a = row(u);
    const Word* b = row(v);
    Word* c = common_.data();
    for (std::size_t i = 0; i < words_; ++i) c[i] = a[i] & b[i];
    unset(c, u);
    unset(c, v);
    return any_bit(c, [&](std::size_t w) {
      const Word* nw = row(w);
      for (std::size_t i = 0; i < words_; ++i)
        if (c[i] & ~nw[i]) return false;
      return true;
    });
  }

  // Whether some vertex of `c` is adjacent, at `level`, to every other one.
  // Adjacency at a later level: the current graph or a later edge whose
  // value is at most the level.
  bool dominated_at(const Word* c, double level) {
    return any_bit(c, [&](std::size_t w) {
      const Word* nw = row(w);
      const double* tw = t_ + w * n_;
      for (std::size_t i = 0; i < words_; ++i)
        for (Word miss = c[i] & ~nw[i]; miss != 0; miss &= miss - 1)
          if (tw[i * 64 + static_cast<std::size_t>(std::countr_zero(miss))] > level) return false;
      return true;
    });
  }

  // uv is dominated at the current level (common_ holds its common
  // neighbours there).
  // Domination can only end when a new common neighbour joins, which needs
  // an edge of a later level at u or at v. The first such level at which
  // uv is not dominated, or +infinity.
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
      if (!dominated_at(c, at)) return at;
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
