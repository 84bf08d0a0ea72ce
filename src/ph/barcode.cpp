/*
 * Compares barcodes regardless of pair order and renders them as text. The comparison sorts a copy
 * of each side by birth, then death, and matches the copies position by position, leaving both
 * barcodes unchanged. Sorting, comparing and printing all go through interruptible helpers, since
 * barcodes can be very long.
 */
#include "ph/barcode.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

#include "module/interrupt_poll.h"
#include "module/interruptible_sort.h"
#include "pcf/point_copy.h"
#include "ph/nan_last.h"

namespace qm::ph {

namespace {

template <class T>
std::vector<PersistencePair<T>> sorted_pairs(const std::vector<PersistencePair<T>>& pairs) {
  std::vector<PersistencePair<T>> out;
  copy_points(pairs, out);  // hundreds of megabytes for tens of millions of pairs
  interruptible_sort(out.begin(), out.end(), [](const PersistencePair<T>& a, const PersistencePair<T>& b) {
    if (nan_last_less(a.birth, b.birth)) return true;
    if (nan_last_less(b.birth, a.birth)) return false;
    return nan_last_less(a.death, b.death);
  });
  return out;
}

// b is the value of the barcode compared against.
template <class T>
bool close(T a, T b, double atol, double rtol) {
  const bool inf_a = is_infinite(a), inf_b = is_infinite(b);
  // Settled before subtracting: infinity minus infinity is NaN, which would fail the test below.
  if (inf_a || inf_b) return inf_a && inf_b;
  const double da = a, db = b;
  // With a = 10.5, b = 10, atol = 0.1 and rtol = 0.05 the test is 0.5 <= 0.6, so they match. A NaN
  // makes it false.
  return std::abs(da - db) <= std::fma(std::abs(db), rtol, atol);
}

}  // namespace

template <class T>
bool Barcode<T>::is_isomorphic_to(const Barcode& other, double atol, double rtol) const {
  if (pairs.size() != other.pairs.size()) return false;
  const auto a = sorted_pairs(pairs);
  const auto b = sorted_pairs(other.pairs);
  // Zero tolerances use the pairs' own ==, because close() would also match infinity with the
  // largest finite value.
  const bool exact = atol == 0 && rtol == 0;
  bool same = true;
  InterruptPoll poll;
  poll.for_each_piece(a.size(), [&](std::size_t lo, std::size_t hi) {
    // `same` is part of the condition so that pieces after a mismatch do no work.
    for (std::size_t k = lo; k < hi && same; ++k) {
      if (exact)
        same = a[k] == b[k];
      else
        same = close(a[k].birth, b[k].birth, atol, rtol) && close(a[k].death, b[k].death, atol, rtol);
    }
  });
  return same;
}

template <class T>
std::string Barcode<T>::to_string() const {
  constexpr T largest = std::numeric_limits<T>::max();
  std::ostringstream os;
  // The classic locale keeps the decimal point and adds no digit grouping, whatever the global
  // locale.
  os.imbue(std::locale::classic());
  os << "{";
  InterruptPoll poll;
  // A pair's text takes about as long as a thousand pairs of a walk.
  constexpr std::size_t kPairWork = 1024;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    poll.count(kPairWork);
    if (k != 0) os << (k % 10 == 0 ? ",\n  " : ", ");
    const PersistencePair<T> p = pairs[k];
    os << "[";
    // A NaN fails this comparison and is printed as a number.
    if (p.birth <= -largest)
      os << "-oo";
    else
      os << static_cast<double>(p.birth);
    os << ", ";
    if (p.death >= largest)
      os << "oo";
    else
      os << static_cast<double>(p.death);
    os << ")";
  }
  os << "}";
  return os.str();
}

template struct Barcode<float>;
template struct Barcode<double>;

}  // namespace qm::ph
