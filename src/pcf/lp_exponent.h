#pragma once
// The exponent p of every Lp distance and norm: a NaN, infinite or
// non-positive p has no meaningful Lp value (p = inf would need a maximum,
// not a power), so it is refused before any work starts. The message shows p
// as Python's repr shows a float, so users see the number they passed.

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qm {

// p as Python's repr(float) writes it: the shortest digits that read back
// as p (for float, as the float), fixed notation for decimal exponents from
// -4 to 15 with ".0" on whole numbers, otherwise "1.5e-05" / "1e+16".
template <class T>
std::string python_float_repr(T p) {
  if (std::isnan(p)) return "nan";
  if (std::isinf(p)) return p < 0 ? "-inf" : "inf";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof(buf), p, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  const std::size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  if (digits.size() > 1) digits.erase(1, 1);  // the decimal point
  const int exponent = std::atoi(sci.c_str() + e + 1);
  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    const int a = std::abs(exponent);
    out += exponent < 0 ? "e-" : "e+";
    if (a < 10) out += "0";
    out += std::to_string(a);
    return out;
  }
  if (exponent < 0) return out + "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
  const std::size_t whole = std::size_t(exponent) + 1;
  if (digits.size() <= whole)
    return out + digits + std::string(whole - digits.size(), '0') + ".0";
  return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

// Throws std::invalid_argument unless p is a positive finite number.
template <class T>
void check_lp_exponent(T p) {
  if (std::isfinite(p) && p > T(0)) return;
  throw std::invalid_argument("p must be a positive finite number (got " + python_float_repr(p) +
                              ")");
}

}  // namespace qm
