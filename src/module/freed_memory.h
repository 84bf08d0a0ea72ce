#pragma once
// Freeing millions of small blocks leaves them on the allocator's fast
// lists: glibc merges those lists into its free blocks only at the next
// large allocation from the same heap, on whichever thread makes it, which
// then spends tenths of a second there (0.5 s after 3·10^7 freed Pcfs) in
// one stretch, between two of its interrupt polls. Code that frees that
// much merges it: a pool worker as it goes, in small steps; a huge tensor
// storage dropped on the calling thread once, right after
// (module/release_on_pool.h).
//
// A child forked while the fast lists hold millions of blocks would merge
// them at its first large allocation and copy every page the merge writes
// (0.4-2 s of CPU after 10^7 freed Pcfs): before every fork the parent
// merges them, the work its own next large allocation would have done.

namespace qm {

// Merges what was freed into the fast lists of the process's main heap,
// where the blocks the main thread allocates live (glibc; elsewhere it does
// nothing). Takes the heap's lock for as long as the merge lasts.
void merge_freed_memory() noexcept;

}  // namespace qm
