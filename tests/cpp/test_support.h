#pragma once
// Small helpers shared by the C++ tests.

#include <exception>
#include <string>

namespace qm_test {

// The message of the exception f throws.
template <class F>
std::string message_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

}  // namespace qm_test
