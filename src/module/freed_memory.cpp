#include "module/freed_memory.h"

#include <cstdlib>  // defines __GLIBC__ with glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qm {

void merge_freed_memory() noexcept {
#if defined(__GLIBC__)
  // glibc merges the main heap's fast lists whenever an option is set,
  // before it looks at the option; M_KEEP is one it ignores.
  mallopt(M_KEEP, 0);
#endif
}

}  // namespace qm
