/*
 * Formats a Pcf as text and applies compound sums and differences by way of the free operators.
 */
#include "pcf/pcf.h"

#include <iostream>
#include <sstream>
#include <type_traits>

#include "module/interrupt_poll.h"
#include "pcf/pcf_operators.h"

namespace qm {

template <class T, class V>
std::string Pcf<T, V>::to_string() const {
  std::ostringstream out;
  // Stays empty for the first point only, so no comma leads or trails: points (0, 1) and (2, 0)
  // give "f(0) = 1, f(2) = 0".
  const char* sep = "";
  // Millions of points take seconds to write, and a point written costs
  // about as much as walking this many.
  constexpr std::size_t kPointTextWork = 64;
  InterruptPoll poll;
  for (const Point& p : points) {
    poll.count(kPointTextWork);
    out << sep << "f(";
    if constexpr (std::is_floating_point_v<T>)
      out << static_cast<double>(p.time);
    else
      out << p.time;
    out << ") = ";
    if constexpr (std::is_floating_point_v<V>)
      out << static_cast<double>(p.value);
    else
      out << p.value;
    sep = ", ";
  }
  return out.str();
}

template <class T, class V>
void Pcf<T, V>::debug_print() const {
  std::cout << to_string() << '\n';
  std::cout.flush();
}

// g may be this same Pcf: the sum is complete in a temporary before the assignment replaces
// points, so a throw while adding changes nothing.
template <class T, class V>
Pcf<T, V>& Pcf<T, V>::operator+=(const Pcf& g) {
  *this = *this + g;
  return *this;
}

template <class T, class V>
Pcf<T, V>& Pcf<T, V>::operator-=(const Pcf& g) {
  *this = *this - g;
  return *this;
}

#define QM_PCF_INSTANTIATE(V) template class Pcf<V, V>;
QM_FOR_EACH_PCF_VALUE_TYPE(QM_PCF_INSTANTIATE)
#undef QM_PCF_INSTANTIATE

}  // namespace qm
