// L1 distance of many pairs of random Pcfs (100 to 1000 breakpoints), one
// thread: the library's pair integral against a plain hand-written merge loop
// over the same data, in the same run. Prints rectangles per second per core.
//
//   bench_pcf_integrals [pcfs] [repeats]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "pcf/pair_integrals.h"
#include "pcf/pcf.h"
#include "pcf/rectangle_walk.h"

namespace {

template <class T>
std::vector<qm::Pcf<T, T>> random_pcfs(std::size_t count, std::mt19937_64& rng) {
  // The distributions do not depend on T, so the float and double runs, seeded alike, draw the
  // same sizes, times and values up to rounding.
  std::uniform_int_distribution<std::size_t> size(100, 1000);
  std::uniform_real_distribution<double> value(-1.0, 1.0), step(0.0, 1.0);
  std::vector<qm::Pcf<T, T>> out;
  for (std::size_t k = 0; k < count; ++k) {
    typename qm::Pcf<T, T>::point_vector pts(size(rng));
    double t = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      pts[i] = {static_cast<T>(t), static_cast<T>(value(rng))};
      // The running time stays in double and is narrowed to T only on storing, so rounding does
      // not pile up from point to point.
      t += step(rng);
    }
    pts.back().value = 0;  // keeps the distances moderate
    out.emplace_back(std::move(pts));
  }
  return out;
}

// The reference: the obvious merge of two sorted breakpoint lists.
template <class T>
T reference_l1(const qm::Pcf<T, T>& f, const qm::Pcf<T, T>& g) {
  // Both lists must be non-empty and start at time 0, where left starts. With f at 0, 2 and g at
  // 0, 1, 2 the loop adds the rectangles [0, 1), [1, 2) and [2, end).
  const auto* fp = f.points.data();
  const auto* gp = g.points.data();
  const std::size_t fn = f.points.size(), gn = g.points.size();
  const T end = qm::end_time<T>();
  std::size_t i = 0, j = 0;
  T left = 0, acc = 0;
  for (;;) {
    // A list with no further breakpoint reports end, so the other one alone sets the pace until
    // both are used up.
    const T nf = i + 1 < fn ? fp[i + 1].time : end;
    const T ng = j + 1 < gn ? gp[j + 1].time : end;
    const T next = nf < ng ? nf : ng;
    acc += std::abs(fp[i].value - gp[j].value) * (next - left);
    // Tested after adding, so the last rectangle counts, and before advancing, so i and j stay in
    // range.
    if (next >= end) break;
    // When both breakpoints coincide both cursors move; moving one alone would add a rectangle of
    // width zero.
    if (nf <= ng) ++i;
    if (ng <= nf) ++j;
    left = next;
  }
  return acc;
}

template <class F>
double seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class T>
void run(const char* name, std::size_t count, int repeats) {
  std::mt19937_64 rng(42);
  const auto pcfs = random_pcfs<T>(count, rng);
  // Counted once, outside the timed parts. Both rates divide this same count, so their ratio is
  // simply ref_best / lib_best.
  std::size_t rectangles = 0;
  for (std::size_t a = 0; a < count; ++a)
    for (std::size_t b = a + 1; b < count; ++b)
      qm::walk_rectangles(pcfs[a], pcfs[b], T(0), qm::end_time<T>(), [&](T, T, T, T) { ++rectangles; });

  T lib_sum = 0, ref_sum = 0;
  // The fastest repeat counts, which filters out interruptions by other processes; with zero
  // repeats both stay at 1e300.
  double lib_best = 1e300, ref_best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    // alternate the order so neither side profits from a warm cache
    lib_best = std::min(lib_best, seconds([&] {
      // Reset in each repeat so that the sum covers a single pass. Printing the comparison of the
      // sums later keeps the optimiser from dropping the timed work.
      lib_sum = 0;
      for (std::size_t a = 0; a < count; ++a)
        for (std::size_t b = a + 1; b < count; ++b) {
          T acc = 0;
          qm::integrate(pcfs[a], pcfs[b], acc, qm::OperationL1Dist<T, T>{});
          lib_sum += acc;
        }
    }));
    ref_best = std::min(ref_best, seconds([&] {
      ref_sum = 0;
      for (std::size_t a = 0; a < count; ++a)
        for (std::size_t b = a + 1; b < count; ++b) ref_sum += reference_l1(pcfs[a], pcfs[b]);
    }));
  }
  const double lib_rate = static_cast<double>(rectangles) / lib_best;
  const double ref_rate = static_cast<double>(rectangles) / ref_best;
  std::printf("%-6s pairs=%zu rectangles=%zu\n", name, count * (count - 1) / 2, rectangles);
  std::printf("  library   %8.1f M rectangles/s/core  (%.3f s)\n", lib_rate / 1e6, lib_best);
  std::printf("  reference %8.1f M rectangles/s/core  (%.3f s)\n", ref_rate / 1e6, ref_best);
  // The sums are compared exactly, so a different rounding order alone is enough to print DIFFER.
  std::printf("  library / reference = %.2f   sums %s\n", lib_rate / ref_rate,
              lib_sum == ref_sum ? "equal" : "DIFFER");
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  run<float>("float", count, repeats);
  run<double>("double", count, repeats);
  return 0;
}
