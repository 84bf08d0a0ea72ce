#pragma once
/* Where this thread's interpreter stands: the frame it runs and how deep it
 * is in calls. A let-go permission notes it (python/gil_yield_scope.h) and a
 * poll compares. Read in C (gil_drop_request.c), where the interpreter's
 * internal headers can be included; one call for both, as a scope opens on
 * every call of many small operations. */

#ifdef __cplusplus
extern "C" {
#endif

struct qm_python_place {
  const void* frame;
  int depth;
};

/* Needs the GIL. */
struct qm_python_place qm_current_python_place(void);

#ifdef __cplusplus
}
#endif
