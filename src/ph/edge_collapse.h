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

#include <cstddef>
#include <cstdint>

namespace qm::ph {

// `square` holds the n x n symmetric filtration values of the edges, rows
// contiguous (the diagonal is not read); the edges of the filtration are
// those of value at most `threshold`. Rewrites the values in place: an edge
// is raised to a later value or to +infinity (out of the filtration). Needs
// a finite threshold and no NaN among the values. Returns the number of
// edges left in the filtration.
std::size_t collapse_edges(double* square, std::int64_t n, double threshold);

}  // namespace qm::ph
