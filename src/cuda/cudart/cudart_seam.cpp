// The runtime calls of the block integration, forwarded to cudart.

#include <cuda_runtime.h>

#include "cuda/cuda_runtime_seam.h"

namespace qm::cudart {

namespace {
// Keeps the numeric value, so callers can compare with kSuccess without seeing the CUDA headers.
Error code(cudaError_t e) { return static_cast<Error>(e); }
}  // namespace

Error get_device_count(int* count) { return code(cudaGetDeviceCount(count)); }
Error set_device(int device) { return code(cudaSetDevice(device)); }
Error get_device(int* device) { return code(cudaGetDevice(device)); }
Error mem_get_info(std::size_t* free_bytes, std::size_t* total_bytes) {
  return code(cudaMemGetInfo(free_bytes, total_bytes));
}
Error device_get_attribute(int* value, int attribute, int device) {
  // The attribute number is passed through as is, so the seam's constants must equal the runtime's
  // enumerators.
  return code(cudaDeviceGetAttribute(value, static_cast<cudaDeviceAttr>(attribute), device));
}
Error malloc_device(void** ptr, std::size_t bytes) { return code(cudaMalloc(ptr, bytes)); }
Error free_device(void* ptr) { return code(cudaFree(ptr)); }
Error host_alloc(void** ptr, std::size_t bytes) {
  // This memory is page-locked and must be released with free_host, not with free or delete.
  return code(cudaHostAlloc(ptr, bytes, cudaHostAllocDefault));
}
Error free_host(void* ptr) { return code(cudaFreeHost(ptr)); }
Error memcpy_to_device(void* dst, const void* src, std::size_t bytes) {
  return code(cudaMemcpy(dst, src, bytes, cudaMemcpyHostToDevice));
}
// May return before the bytes arrive: dst must stay alive and unread until the stream has been
// synchronized.
Error memcpy_to_host_async(void* dst, const void* src, std::size_t bytes, Stream stream) {
  return code(
      cudaMemcpyAsync(dst, src, bytes, cudaMemcpyDeviceToHost, static_cast<cudaStream_t>(stream)));
}
Error memset_device(void* ptr, int value, std::size_t bytes) {
  return code(cudaMemset(ptr, value, bytes));
}
Error stream_create(Stream* stream) {
  // A typed local is needed because Stream is void*; starting at null gives the caller a defined
  // handle even if creation fails.
  cudaStream_t s = nullptr;
  const Error e = code(cudaStreamCreate(&s));
  *stream = s;
  return e;
}
Error stream_synchronize(Stream stream) {
  return code(cudaStreamSynchronize(static_cast<cudaStream_t>(stream)));
}
Error stream_destroy(Stream stream) {
  return code(cudaStreamDestroy(static_cast<cudaStream_t>(stream)));
}
// Waits for all work on the current device, not just one stream.
Error device_synchronize() { return code(cudaDeviceSynchronize()); }
// Returns the last error and resets it to success.
Error get_last_error() { return code(cudaGetLastError()); }
// Returns the last error but leaves it set.
Error peek_at_last_error() { return code(cudaPeekAtLastError()); }
const char* get_error_string(Error error) {
  return cudaGetErrorString(static_cast<cudaError_t>(error));
}

}  // namespace qm::cudart
