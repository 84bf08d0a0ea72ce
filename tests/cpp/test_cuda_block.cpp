// Host code of the CUDA block integration over the CPU stand-in runtime:
// the planner's worked numbers, the writer's skip modes, the rebased upload
// and the device arrays.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "cuda/block_result_writer.h"
#include "cuda/cuda_block_executor.h"
#include "cuda/cuda_block_scheduler.h"
#include "cuda/cuda_offset_data_manager.h"
#include "cuda/pcf_block_op.h"
#include "cuda/pinned_host_buffer.h"
#include "cudasim/cuda_sim.h"
#include "test_support.h"

namespace {

using qm::BlockInfo;
using qm::CudaBlockScheduler;
using Mode = CudaBlockScheduler::Mode;

CudaBlockScheduler plan(std::size_t rows, std::size_t cols, Mode mode, std::size_t side) {
  CudaBlockScheduler s;
  s.mode = mode;
  // A budget of side^2 elements with divisor 1 gives exactly that side.
  s.compute_blocks({rows, cols, side * side, 1, mode, 0});
  return s;
}

TEST(CudaPlanner, PairwiseTenBySide4) {
  const auto s = plan(10, 10, Mode::Pairwise, 4);
  // Side 4 cuts 10 into 4, 4 and 2 on both axes. Of the 3 x 3 blocks, pairwise mode keeps those on
  // or below the diagonal: 3 * 4 / 2 = 6.
  ASSERT_EQ(s.blocks.size(), 6u);
  std::vector<std::size_t> works;
  for (std::size_t k = 0; k < s.blocks.size(); ++k) {
    EXPECT_EQ(s.blocks[k].index, k);
    works.push_back(s.blocks[k].row_count * s.blocks[k].col_count);
    // The last row of a block must reach its first column. A block that fails this has only cells
    // above the diagonal, which pairwise mode has no use for.
    EXPECT_GE(s.blocks[k].row_start + s.blocks[k].row_count - 1, s.blocks[k].col_start);
  }
  // Three blocks of 4 x 4, two of 2 x 4 in the last block row, and the 2 x 2 corner.
  EXPECT_EQ(works, (std::vector<std::size_t>{16, 16, 16, 8, 8, 4}));
  EXPECT_EQ(s.max_block_rows, 4u);
  EXPECT_EQ(s.max_block_cols, 4u);
}

TEST(CudaPlanner, CrossThreeByFiveSide2) {
  const auto s = plan(3, 5, Mode::Cross, 2);
  std::vector<std::size_t> works;
  for (const BlockInfo& b : s.blocks) works.push_back(b.row_count * b.col_count);
  // Rows split into 2 and 1, columns into 2, 2 and 1. The first block row gives 4, 4, 2 cells and
  // the second 2, 2, 1, with nothing skipped in cross mode.
  EXPECT_EQ(works, (std::vector<std::size_t>{4, 4, 2, 2, 2, 1}));
  EXPECT_EQ(s.max_block_rows, 2u);
}

TEST(CudaPlanner, EdgeSizes) {
  EXPECT_TRUE(plan(0, 5, Mode::Cross, 2).blocks.empty());
  // A side larger than the matrix is cut to what is there: one 1 x 1 block, not a 3 x 3 one.
  const auto one = plan(1, 1, Mode::Pairwise, 3);
  ASSERT_EQ(one.blocks.size(), 1u);
  EXPECT_EQ(one.blocks[0].row_count, 1u);
  // Two pieces per axis make four blocks, and the one above the diagonal is dropped.
  EXPECT_EQ(plan(10000, 10000, Mode::Pairwise, 5000).blocks.size(), 3u);
  CudaBlockScheduler s;  // budget 0 and divisor 0: side max(1, min side)
  s.compute_blocks({4, 4, 0, 0, Mode::Cross, 0});
  // Side 1 gives every one of the 4 x 4 cells its own block.
  EXPECT_EQ(s.blocks.size(), 16u);
}

TEST(CudaPlanner, DeviceQueries) {
  // With no device there is nothing to bound the output, so the limit is the largest size_t.
  EXPECT_EQ(qm::internal::get_max_output_elements(0, 4), std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(qm::internal::get_min_block_side(0), 1482910u);
  qm::cudasim::configure({{3000000000ull, 16}, {4000000000ull, 132}});
  EXPECT_EQ(qm::internal::get_max_output_elements(2, 4), 299999232u);
  EXPECT_EQ(qm::internal::get_min_block_side(2), 128u);
  // Replacing the simulated devices changes the smallest side from 128 to 332, so it is worked out
  // from the devices present.
  qm::cudasim::configure({{1, 108}});
  EXPECT_EQ(qm::internal::get_min_block_side(1), 332u);
  // Error code 2 is CUDA's memory allocation error, which supplies the text after the colon in the
  // expected message.
  qm::cudasim::fail("cudaMemGetInfo", 1, 2);
  EXPECT_EQ(qm_test::message_of([] { qm::internal::get_max_output_elements(1, 8); }),
            "cudaMemGetInfo failed: out of memory");
}

TEST(CudaPipeline, ProgressCellsAndGrid) {
  using qm::block_progress_cells;
  const auto pairwise = Mode::Pairwise;
  // Pairwise progress counts cells strictly below the diagonal. Rows 0 to 2 of this diagonal block
  // have 0, 1 and 2 of them, so 3 of 9.
  EXPECT_EQ(block_progress_cells(BlockInfo{0, 3, 0, 3, 0}, pairwise), 3u);
  // Row 2 has columns 0 and 1 below the diagonal and row 3 has all three columns, giving 2 + 3 =
  // 5.
  EXPECT_EQ(block_progress_cells(BlockInfo{2, 2, 0, 3, 0}, pairwise), 5u);
  // Rows 5 and 6 lie wholly below the diagonal, so all 2 x 3 cells count.
  EXPECT_EQ(block_progress_cells(BlockInfo{5, 2, 0, 3, 0}, pairwise), 6u);
  EXPECT_EQ(block_progress_cells(BlockInfo{0, 3, 0, 3, 0}, Mode::Cross), 9u);
  // 5 x 70 cells with (1, 32) threads per block: a (5, 3) grid.
  EXPECT_EQ(qm::internal::grid_extent(5, 1), 5u);
  // The extent rounds up: two groups of 32 cover 64 cells and a third takes the remaining 6.
  EXPECT_EQ(qm::internal::grid_extent(70, 32), 3u);
  EXPECT_EQ(qm::internal::grid_extent(20, 16), 2u);
}

// ------------------------------------------------------------------ writer

BlockInfo block(std::size_t r0, std::size_t rc, std::size_t c0, std::size_t cc) {
  // The fields go in as first row, row count, first column, column count; the block index stays 0.
  return BlockInfo{r0, rc, c0, cc, 0};
}

using DistanceWriter =
    qm::BlockResultWriter<qm::DistanceMatrix<double>, qm::TriangleSkipMode::UpperAndDiagonal>;
using KernelWriter =
    qm::BlockResultWriter<qm::SymmetricMatrix<double>, qm::TriangleSkipMode::StrictUpper>;

TEST(CudaWriter, DistanceDiagonalBlock) {
  DistanceWriter w{qm::DistanceMatrix<double>(3)};
  const double nan = std::nan("");
  // Row by row this is (0, -0, 0), (1, 0, 0), (2, 3, -0). The skipped cells on and above the
  // diagonal must compare equal to zero, which -0.0 does; only 1, 2 and 3 are stored.
  const std::vector<double> values{0, -0.0, 0, 1, 0, 0, 2, 3, -0.0};
  w.scatter(values.data(), block(0, 3, 0, 3));
  EXPECT_EQ(w.matrix.get(1, 0), 1);
  EXPECT_EQ(w.matrix.get(2, 0), 2);
  EXPECT_EQ(w.matrix.get(2, 1), 3);
  // NaN at a skipped cell throws; at a stored cell it is stored.
  std::vector<double> bad = values;
  // Index 5 in a block three columns wide is row 1, column 2, above the diagonal. NaN is unequal
  // to zero, so it counts as a non-zero value there.
  bad[5] = nan;
  EXPECT_EQ(qm_test::message_of([&] { w.scatter(bad.data(), block(0, 3, 0, 3)); }),
            "Non-zero value at skipped position (1, 2) in distance matrix scatter");
  bad = values;
  // Index 3 is row 1, column 0, a cell that is stored.
  bad[3] = nan;
  w.scatter(bad.data(), block(0, 3, 0, 3));
  EXPECT_TRUE(std::isnan(w.matrix.get(1, 0)));
}

TEST(CudaWriter, NegativeDistanceThrowsAfterEarlierCells) {
  DistanceWriter w{qm::DistanceMatrix<double>(6)};
  // The block covers rows 4 and 5, so 5, 6, 7 fill row 4 and the -1 meets cell (5, 0). Scatter
  // writes as it goes: row 4 stays written after the throw, and row 5 keeps its initial zeros.
  const std::vector<double> values{5, 6, 7, -1, 9, 9};
  EXPECT_THROW(w.scatter(values.data(), block(4, 2, 0, 3)), std::invalid_argument);
  EXPECT_EQ(w.matrix.get(4, 0), 5);
  EXPECT_EQ(w.matrix.get(4, 2), 7);
  EXPECT_EQ(w.matrix.get(5, 0), 0);
  // A stored cell beyond the order reports its index before its value.
  const std::vector<double> neg{-1};
  // For a matrix of order 6, row 6 is out of range. Since -1 inside the matrix raises
  // invalid_argument, getting out_of_range shows which check comes first.
  EXPECT_THROW(w.scatter(neg.data(), block(6, 1, 0, 1)), std::out_of_range);
}

TEST(CudaWriter, KernelStoresDiagonalAndNegatives) {
  KernelWriter w{qm::SymmetricMatrix<double>(2)};
  // Only the cell above the diagonal, the 0 at (0, 1), is skipped. The diagonal is stored here,
  // and a negative value is accepted, unlike in the distance matrix.
  std::vector<double> values{-4, 0, 2, 3};
  w.scatter(values.data(), block(0, 2, 0, 2));
  EXPECT_EQ(w.matrix.get(0, 0), -4);
  EXPECT_EQ(w.matrix.get(1, 0), 2);
  EXPECT_EQ(w.matrix.get(1, 1), 3);
  values[1] = 1;
  EXPECT_EQ(qm_test::message_of([&] { w.scatter(values.data(), block(0, 2, 0, 2)); }),
            "Non-zero value at skipped position (0, 1) in symmetric matrix scatter");
}

TEST(CudaWriter, DenseView) {
  qm::Tensor<double> t({4, 10}, 0.0);
  // The second member of the view, 10, is the step from one row to the next in the flat storage.
  qm::BlockResultWriter<qm::DenseMatrixView<double>, qm::TriangleSkipMode::None> w{{t, 10}};
  const std::vector<double> values{1, 2, 3, 4};
  w.scatter(values.data(), block(2, 2, 3, 2));
  // Local cell (0, 0) is cell (2, 3) of the matrix, at 2 * 10 + 3 = 23. The block is two columns
  // wide, so its third value starts the next row, at 33.
  EXPECT_EQ(t.data[23], 1);
  EXPECT_EQ(t.data[24], 2);
  EXPECT_EQ(t.data[33], 3);
  w.scatter(values.data(), block(0, 0, 0, 3));  // empty: nothing written
  EXPECT_EQ(t.data[0], 0);
}

// ------------------------------------------------------- upload and arrays

using Point = qm::internal::SimplePoint<double, double>;

TEST(CudaUpload, RebasesOffsets) {
  qm::cudasim::configure({{1 << 20, 1}});
  ASSERT_EQ(qm::cudart::set_device(0), 0);
  // The lists have 1, 3 and 2 points; laid end to end they start at 0, 1 and 4, and the last
  // offset, 6, is the total.
  std::vector<std::vector<Point>> pcfs{{{0, 1}}, {{0, 2}, {1, 3}, {2, 4}}, {{0, 5}, {3, 6}}};
  qm::CudaOffsetDataManager<Point> m;
  m.init(pcfs.begin(), pcfs.end(), [](const auto& f) { return f.size(); },
         [](const auto& f, std::size_t i) { return f[i]; });
  EXPECT_EQ(m.offsets, (std::vector<std::size_t>{0, 1, 4, 6}));
  {
    qm::CudaDeviceArray<unsigned long> offsets;
    qm::CudaDeviceArray<Point> points;
    // Two lists need three offsets, their starts plus the end, and 3 + 2 = 5 points.
    offsets.allocate(3);
    points.allocate(5);
    // Lists 1 and 2 have offsets 1, 4, 6 in the whole set. Subtracting the first gives 0, 3, 5,
    // which index the uploaded points, since those begin at list 1 and not at list 0.
    m.upload_subset(0, 1, 2, offsets, points);
    EXPECT_EQ(std::vector<unsigned long>(offsets.data, offsets.data + 3),
              (std::vector<unsigned long>{0, 3, 5}));
    EXPECT_EQ(points.data[0].value, 2);
    EXPECT_EQ(points.data[4].value, 6);
    qm::CudaDeviceArray<unsigned long> small;
    // One entry short of the three offsets, so the copy must be refused by its size.
    small.allocate(2);
    EXPECT_EQ(qm_test::message_of([&] { m.upload_subset(0, 1, 2, small, points); }),
              "Tried copying 3 element(s) to/from array of size 2");
  }
  // An empty range must replace what the earlier init left, leaving no points and a single offset
  // 0.
  m.init(pcfs.begin(), pcfs.begin(), [](const auto& f) { return f.size(); },
         [](const auto& f, std::size_t i) { return f[i]; });
  EXPECT_EQ(m.offsets, (std::vector<std::size_t>{0}));
  EXPECT_TRUE(m.points.empty());
  // The device arrays above live in an inner scope, so they have been released before this count
  // is taken.
  EXPECT_EQ(qm::cudasim::leaks().device_allocations, 0u);
}

TEST(CudaArrays, ReleaseWarnings) {
  qm::cudasim::configure({{1 << 20, 1}});
  ASSERT_EQ(qm::cudart::set_device(0), 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    qm::CudaDeviceArray<double> a;
    // 512 doubles are the 4096 bytes named in the warning below.
    a.allocate(512);
    qm::cudasim::fail("cudaFree", 1, 1);
    qm::PinnedHostBuffer<float> p(4);
    qm::cudasim::fail("cudaFreeHost", 1, 1);
    // Locals are destroyed in reverse order, so this buffer goes first. It holds no memory and
    // must not use up the failure set for cudaFreeHost, which is meant for p and its 4 * 4 = 16
    // bytes.
    qm::PinnedHostBuffer<float> none(0);
    EXPECT_EQ(none.data, nullptr);
  }
  // The output is read after the scope closes, because the warnings come from the destructors. The
  // device array warns on standard output without a line end, the host buffer on standard error
  // with one.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning! Could not deallocate 4096 byte array stored on GPU");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: cudaFreeHost failed for 16 bytes\n");
  // Move assignment warns on standard error, with a line end.
  qm::cudasim::configure({{1 << 20, 1}});
  ASSERT_EQ(qm::cudart::set_device(0), 0);
  testing::internal::CaptureStderr();
  {
    qm::CudaDeviceArray<double> a;
    a.allocate(2);
    qm::PinnedHostBuffer<double> p(1);
    qm::cudasim::fail("cudaFree", 1, 1);
    qm::cudasim::fail("cudaFreeHost", 1, 1);
    // Assigning an empty array makes a give up its old memory, 2 * 8 = 16 bytes, and here that
    // release fails. The assignment still goes on and only warns.
    a = qm::CudaDeviceArray<double>();
    p = qm::PinnedHostBuffer<double>(0);
    a = std::move(a);  // itself: nothing released
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning! Could not deallocate 16 byte array stored on GPU\n"
            "Warning: cudaFreeHost failed\n");
  qm::cudasim::configure({{1 << 20, 1}});
  ASSERT_EQ(qm::cudart::set_device(0), 0);
  qm::cudasim::fail("cudaMalloc", 1, 2);
  qm::CudaDeviceArray<float> b;
  EXPECT_EQ(qm_test::message_of([&] { b.allocate(4); }),
            "/project/include/qmoth/cuda/cuda_device_array:140: out of memory");
  // A failed allocation must leave the pointer null, so that the destructor does not find an
  // address that was never allocated.
  EXPECT_EQ(b.data, nullptr);
}

}  // namespace
