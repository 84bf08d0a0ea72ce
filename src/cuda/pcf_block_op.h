/*
 * Connects the block plan, the flattened Pcfs and the kernel launch. A GpuStorage is built once
 * for a device from the whole plan, then exec_block overwrites its contents for each block it is
 * given. The operation's type selects the kernel at compile time, and only its exponent travels as
 * a value. The managers are borrowed and must outlive the operation.
 */
#pragma once
// Computes one block of the pair matrix on the current device: uploads the
// block's row and column Pcfs into per-device arrays sized for the largest
// block of the plan, and launches one thread per pair. Returns without
// waiting for the kernel.

#include <algorithm>
#include <cstddef>

#include "cuda/cuda_block_scheduler.h"
#include "cuda/cuda_device_array.h"
#include "cuda/cuda_offset_data_manager.h"
#include "cuda/cuda_pcf_kernel.h"
#include "cuda/triangle_skip_mode.h"
#include "pcf/pair_integrals.h"

namespace qm {

namespace internal {

// Maps an operation to the kernel's kind and exponent. The primary template has no definition, so
// an unsupported operation fails to compile.
template <class Op>
struct PairKindOf;
template <class T>
struct PairKindOf<OperationL1Dist<T, T>> {
  static constexpr PairKind kind = PairKind::L1;
  // A placeholder: the integrand and the final step ignore p for this kind.
  static T p(const OperationL1Dist<T, T>&) { return T(0); }
};
template <class T>
struct PairKindOf<OperationLpDist<T, T>> {
  static constexpr PairKind kind = PairKind::Lp;
  static T p(const OperationLpDist<T, T>& op) { return op.p; }
};
template <class T>
struct PairKindOf<OperationL2InnerProduct<T, T>> {
  static constexpr PairKind kind = PairKind::L2;
  static T p(const OperationL2InnerProduct<T, T>&) { return T(0); }
};

// ceil(n / d) stored in a 32-bit grid field.
inline std::uint32_t grid_extent(std::uint64_t n, std::uint32_t d) {
  // Rounds up so a partial block still gets its threads: n = 10, d = 4 gives 13 / 4 = 3, and the
  // two surplus threads return at the kernel's bounds check. d must not be zero.
  return static_cast<std::uint32_t>((n + d - 1) / d);
}

}  // namespace internal

template <class T, class V, class Op>
struct PcfBlockOp {
  using Point = internal::SimplePoint<T, V>;
  using Manager = CudaOffsetDataManager<Point>;

  // For pairwise jobs rows and cols point to the same manager.
  const Manager* rows = nullptr;
  const Manager* cols = nullptr;
  Op op{};
  T a = 0;
  T b = 0;
  TriangleSkipMode skip_mode = TriangleSkipMode::None;

  struct GpuStorage {
    CudaDeviceArray<unsigned long> row_offsets;
    CudaDeviceArray<Point> row_points;
    CudaDeviceArray<unsigned long> col_offsets;
    CudaDeviceArray<Point> col_points;

    GpuStorage() = default;
    GpuStorage(const Manager& row_data, const Manager& col_data, int device,
               const CudaBlockScheduler& plan) {
      // The two maxima are independent and may come from different blocks: point counts (10, 3)
      // and (4, 8) reserve 10 and 8.
      std::size_t max_r = 0, max_c = 0;
      for (const BlockInfo& block : plan.blocks) {
        max_r = std::max(max_r, row_data.range_points(block.row_start, block.row_count));
        max_c = std::max(max_c, col_data.range_points(block.col_start, block.col_count));
      }
      // Must precede the allocations, which land on the current device.
      cuda_check(cudart::set_device(device), cuda_site::kOpStorageSetDevice);
      // One entry more than the rows, because the kernel reads offsets[r + 1] to find where the
      // last row ends.
      fill(row_offsets, plan.max_block_rows + 1);
      fill(row_points, max_r);
      fill(col_offsets, plan.max_block_cols + 1);
      fill(col_points, max_c);
    }
    GpuStorage(GpuStorage&&) noexcept = default;
    GpuStorage& operator=(GpuStorage&&) noexcept = default;
    // Members release in reverse order: col_points first.

  private:
    template <class E>
    static void fill(CudaDeviceArray<E>& field, std::size_t n) {
      // The field is replaced only after the new allocation has finished.
      CudaDeviceArray<E> fresh;
      fresh.allocate(n);
      field = std::move(fresh);
    }
  };

  // The block must come from the plan that sized the storage, and the storage's device must be
  // current on this thread.
  void exec_block(GpuStorage& storage, const BlockInfo& block, CudaDeviceArray<T>& out,
                  cudart::Dim3 block_dim) const {
    int device = 0;
    cuda_check(cudart::get_device(&device), cuda_site::kOpGetDevice);
    rows->upload_subset(device, block.row_start, block.row_count, storage.row_offsets,
                        storage.row_points);
    cols->upload_subset(device, block.col_start, block.col_count, storage.col_offsets,
                        storage.col_points);
    // The offsets are indexed within the block, while row_start and col_start restore matrix
    // positions for the skip test: r = 1 in a block starting at row 4 reads offsets[1] but is
    // compared as row 5.
    const internal::PcfBlockKernelParams<T, V> params{
        out.data,         storage.row_offsets.data, storage.col_offsets.data,
        storage.row_points.data, storage.col_points.data, block.row_count,
        block.col_count,  block.row_start,          block.col_start,
        skip_mode};
    // Rows run along x and columns along y.
    const cudart::Dim3 grid{internal::grid_extent(block.row_count, block_dim.x),
                            internal::grid_extent(block.col_count, block_dim.y), 1};
    using Kind = internal::PairKindOf<Op>;
    // An earlier failed call on this thread must not be reported as this launch's.
    (void)cudart::get_last_error();
    internal::launch_pcf_block_integrate<T, Kind::kind>(grid, block_dim, params, a, b,
                                                        Kind::p(op));
    cuda_check(cudart::peek_at_last_error(), cuda_site::kOpPeekError);
  }
};

}  // namespace qm
