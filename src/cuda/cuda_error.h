#pragma once
// How a failing runtime call is reported: "<header>:<line>: <error text>",
// the header and line naming the call's site in a fixed table, so that a
// report points at the same place in every build.

#include <stdexcept>
#include <string>

#include "cuda/cuda_runtime_seam.h"

namespace qm::cuda_site {

struct Site {
  const char* header;
  int line;
};

inline constexpr const char* kDeviceArray = "/project/include/qmoth/cuda/cuda_device_array";
inline constexpr const char* kOffsetData = "/project/include/qmoth/cuda/cuda_offset_data_manager";
inline constexpr const char* kBlockOp = "/project/include/qmoth/cuda/pcf_block_op";
inline constexpr const char* kBlockExecutor = "/project/include/qmoth/cuda/cuda_block_executor";
inline constexpr const char* kPcfKernel = "/project/include/qmoth/cuda/cuda_pcf_kernel";

inline constexpr Site kMalloc{kDeviceArray, 140};
inline constexpr Site kMemcpy{kDeviceArray, 81};
inline constexpr Site kMemcpyAsync{kDeviceArray, 110};
inline constexpr Site kMemset{kDeviceArray, 121};
inline constexpr Site kUploadSetDevice{kOffsetData, 30};
inline constexpr Site kOpStorageSetDevice{kBlockOp, 74};
inline constexpr Site kOpGetDevice{kBlockOp, 88};
inline constexpr Site kOpPeekError{kBlockOp, 113};
inline constexpr Site kLaunchError{kPcfKernel, 143};
inline constexpr Site kHostAlloc{kBlockExecutor, 57};
inline constexpr Site kInitSetDevice{kBlockExecutor, 230};
inline constexpr Site kStreamCreate{kBlockExecutor, 240};
inline constexpr Site kStreamSync{kBlockExecutor, 253};
inline constexpr Site kBlockSetDevice{kBlockExecutor, 267};
inline constexpr Site kDeviceSync{kBlockExecutor, 281};

}  // namespace qm::cuda_site

namespace qm {

[[noreturn]] inline void throw_cuda_error(cuda_site::Site site, cudart::Error error) {
  throw std::runtime_error(std::string(site.header) + ":" + std::to_string(site.line) + ": " +
                           cudart::get_error_string(error));
}

inline void cuda_check(cudart::Error error, cuda_site::Site site) {
  if (error != cudart::kSuccess) throw_cuda_error(site, error);
}

}  // namespace qm
