/* Native rectangle functions for the Pcf tests, loaded through ctypes:
 * V fn(T left, T right, V f_value, V g_value) for each value type.
 * twice_minus (2f - g) is neither commutative nor associative, so a
 * reduction with it shows its bracketing. */

#include <stdint.h>

#define QM_FLOAT_FUNCTIONS(S, V)                                                     \
  V qm_test_diff_##S(V l, V r, V f, V g) { (void)l; (void)r; return f - g; }        \
  V qm_test_first_##S(V l, V r, V f, V g) { (void)l; (void)r; (void)g; return f; }  \
  V qm_test_width_##S(V l, V r, V f, V g) { (void)f; (void)g; return r - l; }       \
  V qm_test_twice_minus_##S(V l, V r, V f, V g) { (void)l; (void)r; return f + f - g; }

/* Integer forms wrap like the library's own arithmetic (no signed overflow). */
#define QM_INT_FUNCTIONS(S, V, U)                                                              \
  V qm_test_diff_##S(V l, V r, V f, V g) { (void)l; (void)r; return (V)((U)f - (U)g); }       \
  V qm_test_first_##S(V l, V r, V f, V g) { (void)l; (void)r; (void)g; return f; }            \
  V qm_test_width_##S(V l, V r, V f, V g) { (void)f; (void)g; return (V)((U)r - (U)l); }      \
  V qm_test_twice_minus_##S(V l, V r, V f, V g) { (void)l; (void)r; return (V)((U)f + (U)f - (U)g); }

QM_FLOAT_FUNCTIONS(f32, float)
QM_FLOAT_FUNCTIONS(f64, double)
QM_INT_FUNCTIONS(i32, int32_t, uint32_t)
QM_INT_FUNCTIONS(i64, int64_t, uint64_t)
