/*
 * Installs a pybind11 exception translator behind a once_flag, so repeated calls add no
 * duplicates.
 */
#include "python/pcf_errors.h"

#include <exception>
#include <mutex>

#include <pybind11/pybind11.h>

#include "pcf/integer_division_by_zero.h"

namespace qm_py {

void register_integer_division_translator() {
  static std::once_flag once;
  std::call_once(once, [] {
    pybind11::register_exception_translator([](std::exception_ptr p) {
      try {
        // Any other exception type escapes this handler, and pybind11 passes it to the next
        // translator.
        if (p) std::rethrow_exception(p);
      } catch (const qm::IntegerDivisionByZero& e) {
        PyErr_SetString(PyExc_ZeroDivisionError, e.what());
      }
    });
  });
}

}  // namespace qm_py
