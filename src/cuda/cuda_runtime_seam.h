#pragma once
// Every CUDA runtime call of the block integration, behind plain functions.
// The host code includes only this header and is compiled once by the C++
// compiler; the real build links the cudart wrappers (cuda/cudart/), the
// tests link a CPU stand-in with the same functions. Results are CUDA error
// codes (0 = success).

#include <cstddef>
#include <cstdint>

namespace qm::cudart {

using Error = int;
using Stream = void*;
constexpr Error kSuccess = 0;

struct Dim3 {
  std::uint32_t x = 1, y = 1, z = 1;
};

// cudaDevAttrMultiProcessorCount
constexpr int kAttrMultiProcessorCount = 16;

Error get_device_count(int* count);
Error set_device(int device);
Error get_device(int* device);
Error mem_get_info(std::size_t* free_bytes, std::size_t* total_bytes);
Error device_get_attribute(int* value, int attribute, int device);
Error malloc_device(void** ptr, std::size_t bytes);
Error free_device(void* ptr);
Error host_alloc(void** ptr, std::size_t bytes);
Error free_host(void* ptr);
Error memcpy_to_device(void* dst, const void* src, std::size_t bytes);
Error memcpy_to_host_async(void* dst, const void* src, std::size_t bytes, Stream stream);
Error memset_device(void* ptr, int value, std::size_t bytes);
Error stream_create(Stream* stream);
Error stream_synchronize(Stream stream);
Error stream_destroy(Stream stream);
Error device_synchronize();
Error get_last_error();
Error peek_at_last_error();
const char* get_error_string(Error error);

}  // namespace qm::cudart
