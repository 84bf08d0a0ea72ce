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
// bit for bit: an edge only ever takes the value of another edge. The walk
// may stop after any edge: the edges not visited keep their values, and the
// filtration has the same barcodes still.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "ph/parallel_loop.h"

namespace qm::ph {

// When a collapse stops early.
struct CollapseLimits {
  // The walk stops once its work passes this (checked before each edge);
  // the edges not visited keep their values.
  std::size_t work = std::numeric_limits<std::size_t>::max();
  // The walk gives up, leaving every value as it was, when most of the
  // first edges visited stay in the filtration: then the rest would cost
  // much and save little (points on a sphere, a regular polygon).
  bool give_up_when_useless = false;
};

// How far a collapse went.
struct CollapseOutcome {
  enum class Stop {
    none,     // every edge visited
    useless,  // given up; the values are as they were
    budget,   // the work limit was passed
  };
  std::size_t edges = 0;    // in the filtration before
  std::size_t visited = 0;  // edges visited, from the longest
  std::size_t removed = 0;  // of those, taken out of the filtration
  // Words of adjacency rows and candidate vertices examined by the
  // domination tests kept: about proportional to the time they take.
  std::size_t work = 0;
  Stop stop = Stop::none;
};

// `square` holds the n x n symmetric filtration values of the edges, rows
// contiguous (the diagonal is not read); the edges of the filtration are
// those of value at most `threshold`. Rewrites the values in place: an edge
// is raised to a later value or to +infinity (out of the filtration). Needs
// a finite threshold and no NaN among the values. With a loop, the
// domination tests of consecutive edges run on it ahead of their turn, and
// are made again in turn when an edge before them changed the graph around
// them: the values come out the same.
CollapseOutcome collapse_edges(double* square, std::int64_t n, double threshold,
                               const CollapseLimits& limits = {},
                               const ParallelLoop* loop = nullptr);

}  // namespace qm::ph
