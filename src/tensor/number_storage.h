#pragma once
// Element storage for large results that are written right after: left
// unset, and for many megabytes placed on huge pages where the kernel allows
// it, so that the first writes do not fault page by page.

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace qm::detail {

template <class E>
std::shared_ptr<E[]> uninitialized_storage(std::size_t count) {
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  const std::size_t bytes = count * sizeof(E);  // the caller has checked the size
  if (bytes < 2 * huge_page) return std::make_shared_for_overwrite<E[]>(count);
  const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
  std::unique_ptr<void, decltype(&std::free)> block(std::aligned_alloc(huge_page, rounded), &std::free);
  if (!block) throw std::bad_alloc();
  ::madvise(block.get(), rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
  std::shared_ptr<E[]> storage(static_cast<E*>(block.get()), [](E* p) { std::free(p); });
  block.release();
  return storage;
}

}  // namespace qm::detail
