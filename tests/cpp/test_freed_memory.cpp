// Millions of blocks a tensor frees when its storage is dropped on this
// thread are not left on glibc's fast lists for later: the next large
// allocation, inside whatever call makes it, would merge them all in one
// stretch between two of its polls, and in a forked child copy every page
// that merge writes.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "io/loaders.h"
#include "io/tensor_writer.h"
#include "module/release_on_pool.h"
#include "pcf/pcf.h"
#include "tensor/tensor.h"
#include "test_support.h"

namespace {

using qm::Pcf64;

qm::Tensor<Pcf64> two_point_pcfs(std::size_t n) {
  return qm::Tensor<Pcf64>({n}, Pcf64({{0.0, 1.0}, {1.0, 0.0}}));
}

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Bytes on the fast lists against those the Pcfs' points took: each Pcf's
// points are a block of their own.
bool fast_lists_hold_most_of(std::size_t pcfs) {
  return mallinfo2().fsmblks >= pcfs * 2 * sizeof(Pcf64::Point);
}
#define QM_SKIP_WITHOUT_GLIBC_MALLOC()
#else
bool fast_lists_hold_most_of(std::size_t) { return false; }
#define QM_SKIP_WITHOUT_GLIBC_MALLOC() GTEST_SKIP() << "reads glibc's allocator"
#endif

TEST(FreedMemory, AHugeDroppedTensorStorageLeavesNoBlocksToMerge) {
  QM_SKIP_WITHOUT_GLIBC_MALLOC();
  const std::size_t n = qm::kMergedWhenDroppedFrom;
  std::ostringstream saved;
  qm::save_tensor(saved, two_point_pcfs(n));
  const std::string file = saved.str();
  const std::vector<std::pair<const char*, std::function<qm::Tensor<Pcf64>()>>> tensors = {
      {"built", [&] { return two_point_pcfs(n); }},
      {"loaded",
       [&] {
         std::istringstream is(file);
         return std::get<qm::Tensor<Pcf64>>(qm::load_tensor_from_file(is));
       }},
  };
  for (const auto& [name, make] : tensors) {
    { const qm::Tensor<Pcf64> dropped = make(); }
    EXPECT_FALSE(fast_lists_hold_most_of(n / 4)) << name;
  }
}

// Fewer are left to the next large allocation, which merges them in a few
// hundredths of a second; but not to a forked child, for whatever freed
// them.
TEST(FreedMemory, AForkedChildInheritsNoBlocksToMerge) {
  QM_SKIP_WITHOUT_GLIBC_MALLOC();
  const std::size_t n = std::size_t(1) << 20;
  std::vector<void*> blocks(n);  // kept: freeing it would merge the blocks
  for (void*& b : blocks) b = std::malloc(sizeof(Pcf64::Point) * 2);
  for (std::size_t i = n; i-- > 0;) std::free(blocks[i]);
  ASSERT_TRUE(fast_lists_hold_most_of(n));
  EXPECT_TRUE(qm_test::passes_in_forked_child([&] { EXPECT_FALSE(fast_lists_hold_most_of(n / 4)); }));
}

}  // namespace
