#pragma once
// Edge collapse of a flag filtration: most edges of a Vietoris-Rips
// filtration can be dropped, or entered later, without changing its
// persistence in any dimension.
//
// An edge uv is dominated in a graph when another vertex w is adjacent to u,
// to v and to every common neighbour of u and v. Removing a dominated edge
// from a flag complex is a collapse, so the inclusion of what remains is a
// homotopy equivalence. Walking the edges from the longest to the shortest,
// each edge is moved to the first later filtration value at which it is not
// dominated in the filtration as it stands then, or out of the filtration
// when it stays dominated to the end. Each move changes the complexes only
// at levels where the edge is dominated, so every level keeps its homology
// through the inclusions and the barcodes of every dimension stay the same,
// bit for bit: an edge only ever takes the value of another edge.
//
// The walk reads the values and keeps its changes aside; they are written
// out, all at once, only by a walk that reached the shortest edge. It can
// be taken in steps, and stopped early (a partial collapse would save the
// reduction little: the edges that matter most to it are the shorter ones).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

namespace qm::ph {

// When a collapse stops early.
struct CollapseLimits {
  // The walk stops once its work passes this (checked after each edge).
  std::size_t work = std::numeric_limits<std::size_t>::max();
  // The walk stops when most of the first edges visited stay in the
  // filtration: then the rest would cost much and save little (points on a
  // sphere, a regular polygon).
  bool give_up_when_useless = false;
};

// How far a collapse went.
struct CollapseOutcome {
  enum class Stop {
    none,     // every edge visited
    useless,  // stopped: most of the first edges stayed
    budget,   // stopped: the work limit was passed
  };
  std::size_t edges = 0;    // in the filtration before
  std::size_t visited = 0;  // edges visited, from the longest
  std::size_t removed = 0;  // of those, taken out of the filtration
  // Words of adjacency rows and vertices examined by the domination tests:
  // about proportional to the time they take.
  std::size_t work = 0;
  Stop stop = Stop::none;
};

class Collapser;

// A collapse of the filtration whose values `values` holds: the n x n
// symmetric filtration values of the edges, rows contiguous (the diagonal
// is not read); the edges of the filtration are those of value at most
// `threshold`. Needs a finite threshold and no NaN among the values, which
// must stay as they are while the collapse lives.
class EdgeCollapse {
public:
  EdgeCollapse(const double* values, std::int64_t n, double threshold,
               const CollapseLimits& limits);
  ~EdgeCollapse();
  EdgeCollapse(const EdgeCollapse&) = delete;
  EdgeCollapse& operator=(const EdgeCollapse&) = delete;

  // Walks on until the walk ends, or until `more` (asked every few edges)
  // returns false. Returns whether the walk has ended.
  bool walk(const std::function<bool()>& more = {});

  bool ended() const noexcept;
  // What the walk did so far.
  const CollapseOutcome& outcome() const noexcept;

  // After a walk that reached the shortest edge (stop none): the collapsed
  // values into `out` (n x n; may be `values` itself). An edge is raised to
  // a later value or to +infinity (out of the filtration).
  void write(double* out) const;

private:
  std::unique_ptr<Collapser> impl_;
};

// The whole walk at once, on the values in `square`, which are rewritten
// when the walk reaches the shortest edge and left as they were otherwise.
CollapseOutcome collapse_edges(double* square, std::int64_t n, double threshold,
                               const CollapseLimits& limits = {});

}  // namespace qm::ph
