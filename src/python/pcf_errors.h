#pragma once
// Translation of the library's integer division by zero into Python's
// ZeroDivisionError. Installed once, by the first Pcf class registration.

namespace qm_py {

void register_integer_division_translator();

}  // namespace qm_py
