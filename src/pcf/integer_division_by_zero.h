#pragma once
// The one error raised by integer division by zero anywhere in the library.
// The binding layer translates it into Python's ZeroDivisionError.

#include <stdexcept>

namespace qm {

class IntegerDivisionByZero : public std::domain_error {
public:
  IntegerDivisionByZero() : std::domain_error("integer division by zero") {}
};

}  // namespace qm
