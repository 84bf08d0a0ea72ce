#pragma once
// A piecewise constant function of time, stored as its breakpoints, and the
// rectangle record in which a walk over two of them hands out one cell.

#include <cstddef>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qm {

// The last instant of the time axis of T: every walk, norm and integral ends
// there, so the last piece of a Pcf counts up to it.
template <class T>
constexpr T end_time() noexcept {
  return std::numeric_limits<T>::max();
}

// One cell [left, right) of the common refinement of two Pcfs f and g, on
// which f equals f_value and g equals g_value.
template <class T, class V>
struct Rectangle {
  T left{};
  T right{};
  V f_value{};
  V g_value{};

  // Field by field in declaration order; IEEE equality for floating fields.
  bool operator==(const Rectangle& o) const {
    return left == o.left && right == o.right && f_value == o.f_value && g_value == o.g_value;
  }
};

template <class T, class V>
class Pcf {
public:
  using time_type = T;
  using value_type = V;
  using rectangle_type = Rectangle<T, V>;

  struct Point {
    T time;
    V value;
  };
  using point_vector = std::vector<Point>;

  // Invariants (established by the checked constructors, kept by every
  // operation): at least one point, the first at time 0, times non-decreasing.
  // The value of point k holds on [time_k, time_k+1), the last one up to
  // end_time<T>().
  point_vector points;

  // The zero function: one point (0, 0).
  Pcf() : points{Point{T(0), V(0)}} {}
  // Takes the vector over unchanged, without any check.
  explicit Pcf(point_vector pts) noexcept : points(std::move(pts)) {}

  Pcf(const Pcf&) = default;
  Pcf(Pcf&&) noexcept = default;
  Pcf& operator=(const Pcf&) = default;
  Pcf& operator=(Pcf&&) noexcept = default;

  std::size_t size() const noexcept { return points.size(); }

  // "f(t0) = v0, f(t1) = v1, ..." with default stream formatting.
  std::string to_string() const;
  // Writes to_string() and a newline to std::cout and flushes it.
  void debug_print() const;

  // Replace this Pcf by the pointwise sum/difference with g; on failure
  // the Pcf is left unchanged.
  Pcf& operator+=(const Pcf& g);
  Pcf& operator-=(const Pcf& g);
};

// Position of the last point whose time is at most t, or 0 when there is
// none. A NaN t never compares, so it lands on the last point. Needs at
// least one point.
template <class Point, class T>
inline std::size_t find_start_piece(const Point* points, std::size_t n, T t) noexcept {
  std::size_t lo = 0, hi = n;  // the first point with time > t lies in [lo, hi]
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (t < points[mid].time)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo == 0 ? 0 : lo - 1;
}

template <class Point, class T>
inline std::size_t find_start_piece(const std::vector<Point>& points, T t) noexcept {
  return find_start_piece(points.data(), points.size(), t);
}

// Applies X to each value type of the library's four Pcf instantiations
// (time and value type are the same).
#define QM_FOR_EACH_PCF_VALUE_TYPE(X) X(float) X(double) X(int) X(long)

// The four instantiations of the library.
using Pcf32 = Pcf<float, float>;
using Pcf64 = Pcf<double, double>;
using Pcf32i = Pcf<int, int>;
using Pcf64i = Pcf<long, long>;

#define QM_PCF_EXTERN(V) extern template class Pcf<V, V>;
QM_FOR_EACH_PCF_VALUE_TYPE(QM_PCF_EXTERN)
#undef QM_PCF_EXTERN

}  // namespace qm
