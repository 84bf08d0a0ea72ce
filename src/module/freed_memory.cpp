#include "module/freed_memory.h"

#include <cstdlib>  // defines __GLIBC__ with glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "module/after_fork.h"

namespace qm {

namespace {

// A forked child inherits no blocks to merge (freed_memory.h).
[[maybe_unused]] const bool g_merges_before_fork = (at_fork(&merge_freed_memory, nullptr, nullptr), true);

}  // namespace

void merge_freed_memory() noexcept {
#if defined(__GLIBC__)
  // glibc merges the main heap's fast lists whenever an option is set,
  // before it looks at the option; M_KEEP is one it ignores.
  mallopt(M_KEEP, 0);
#endif
}

}  // namespace qm
