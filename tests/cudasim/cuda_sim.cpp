/*
 * Simulates the CUDA runtime calls and the kernel launch on the CPU, with all devices kept in one
 * State behind one mutex. A launch only queues a closure on its device; the closure runs later, on
 * whichever thread synchronises that device, frees its memory, or copies to or sets it. Copies to
 * the host wait in their stream until stream_synchronize, which runs the queued kernels first. The
 * current device and the last error belong to each thread. configure() sets up the devices and
 * resets the shared state, after which tests can inject failures, hold back launches, and read
 * events and leaks.
 */
#include "cudasim/cuda_sim.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "cuda/cuda_error.h"
#include "cuda/cuda_pcf_kernel.h"
#include "cuda/cuda_runtime_seam.h"

namespace qm::cudasim {

namespace {

constexpr int kInvalidValue = 1;
constexpr int kOutOfMemory = 2;
constexpr int kInvalidConfiguration = 9;
constexpr int kInvalidDevice = 101;
constexpr int kIllegalAddress = 700;
constexpr unsigned char kPoison = 0xFF;  // all-ones bytes read as NaN

// Owns the memory behind one pointer handed out; the pointer is the key in State::allocations.
// bytes is the requested size, which may be 0 although at least one byte is allocated.
struct Allocation {
  int device;  // -1: page-locked host memory
  std::size_t bytes;
  std::unique_ptr<unsigned char[]> memory;
  std::int64_t block_row = -1, block_col = -1;  // last block a kernel wrote here
};

// A copy to the host that has been requested but not carried out. row and col are taken at request
// time, so the later "sync" event names the same block as its "copy" event.
struct PendingCopy {
  void* dst;
  const void* src;
  std::size_t bytes;
  std::int64_t row, col;
};

// The address of this object is the Stream handle given to callers. The device is the one current
// at creation and does not follow later set_device calls.
struct StreamState {
  int device;
  std::vector<PendingCopy> copies;
};

struct Rule {
  std::size_t remaining;
  int code;
};

// Shared by all threads; the fields are read and written only with the mutex held.
struct State {
  std::mutex mutex;
  std::vector<DeviceSpec> devices;
  std::vector<std::size_t> used;
  int count_error = 0;
  // Ordered by address, which find() needs to locate the block around an inner pointer.
  std::map<const void*, Allocation> allocations;
  std::map<void*, std::unique_ptr<StreamState>> streams;
  std::vector<std::deque<std::function<void()>>> kernels;  // per device, run at sync
  std::map<std::string, std::vector<Rule>> rules;
  bool ignore_skip = false;
  std::size_t launches = 0;
  // Launches wait while the gate is closed and the launch count has reached this number.
  std::size_t gate_at = SIZE_MAX;
  bool gate_open = true;
  std::condition_variable gate_cv;
  std::vector<Event> events;
  std::vector<std::thread::id> threads;  // numbering of the threads in events
};

State& state() {
  static State* s = new State;  // never destroyed: workers may outlive statics
  return *s;
}

// A new thread starts on device 0 without an error, and configure() does not reset these two
// values.
thread_local int tls_device = 0;
thread_local int tls_last_error = 0;

// Whether an injected failure hits this call; caller holds the mutex.
int injected(State& s, const char* call) {
  auto it = s.rules.find(call);
  if (it == s.rules.end()) return 0;
  for (auto r = it->second.begin(); r != it->second.end(); ++r) {
    // The count drops before the test, so a rule with 1 hits the next call. A hit returns at once,
    // leaving the rules behind it uncounted: with rules 1 and 2 on one call name, the first and
    // third calls fail.
    if (--r->remaining == 0) {
      // The code is copied first because erase invalidates r.
      const int code = r->code;
      it->second.erase(r);
      return code;
    }
  }
  return 0;
}

int result(int code) {
  // Success does not overwrite an earlier error, which stays until get_last_error takes it.
  if (code != 0) tls_last_error = code;
  return code;
}

bool valid_device(const State& s, int d) { return d >= 0 && std::size_t(d) < s.devices.size(); }

// Threads are numbered from 0 in the order of their first event, which keeps the numbers small and
// independent of system thread ids. The caller holds the mutex.
void log(State& s, const char* op, int device, std::int64_t row, std::int64_t col) {
  const auto id = std::this_thread::get_id();
  auto it = std::find(s.threads.begin(), s.threads.end(), id);
  if (it == s.threads.end()) it = s.threads.insert(it, id);
  s.events.push_back(Event{int(it - s.threads.begin()), device, op, row, col});
}

// Runs the kernels queued on a device; caller holds the mutex.
void drain_kernels(State& s, int device) {
  // The current device may be invalid, since a thread starts on device 0 even when no devices are
  // configured.
  if (!valid_device(s, device)) return;
  auto& queue = s.kernels[std::size_t(device)];
  while (!queue.empty()) {
    // Kernels run in launch order, on the calling thread and under the mutex, so a kernel must not
    // call a function here that locks it again.
    auto kernel = std::move(queue.front());
    queue.pop_front();
    kernel();
  }
}

// The allocation holding [p, p + bytes), or null.
Allocation* find(State& s, const void* p, std::size_t bytes) {
  // upper_bound yields the first block starting after p, so only the block before it can contain
  // p. For a block at 1000 of 16 bytes, p = 1008 with 8 bytes ends at 1016 and fits; 9 bytes do
  // not.
  auto it = s.allocations.upper_bound(p);
  if (it == s.allocations.begin()) return nullptr;
  --it;
  auto* base = static_cast<const unsigned char*>(it->first);
  auto* q = static_cast<const unsigned char*>(p);
  if (q < base || q + bytes > base + it->second.bytes) return nullptr;
  return &it->second;
}

}  // namespace

void configure(const std::vector<DeviceSpec>& devices, int count_error) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.devices = devices;
  s.used.assign(devices.size(), 0);
  // Kernels still queued are dropped without running, before the allocations they would write to
  // are released below.
  s.kernels.assign(devices.size(), {});
  s.count_error = count_error;
  s.allocations.clear();
  s.streams.clear();
  s.rules.clear();
  s.events.clear();
  s.threads.clear();
  s.ignore_skip = false;
  s.launches = 0;
  s.gate_at = SIZE_MAX;
  s.gate_open = true;
}

void fail(const std::string& call, std::size_t nth, int code) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Rules for one call add up. The call name must equal the string the simulated function passes
  // to injected(), such as "cudaMalloc", or "launch" for the kernel launch.
  s.rules[call].push_back(Rule{nth, code});
}

void clear_failures() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.rules.clear();
}

void set_kernel_ignores_skip(bool on) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.ignore_skip = on;
}

void gate_after_launches(std::size_t k) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Counted from the launches made so far: after 3 launches, k = 2 sets the gate at 5, so the
  // fourth and fifth pass and the sixth waits.
  s.gate_at = s.launches + k;
  s.gate_open = false;
}

void release() {
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.gate_open = true;
    s.gate_at = SIZE_MAX;
  }
  // Several threads may be waiting at the gate, so all are woken, and only after the mutex is free
  // for them to take.
  s.gate_cv.notify_all();
}

std::size_t launches() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.launches;
}

std::vector<Event> events() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.events;
}

// Counts whatever has been allocated or created since configure() and not yet freed.
Leaks leaks() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  Leaks l;
  for (const auto& [p, a] : s.allocations) (a.device < 0 ? l.host_allocations : l.device_allocations)++;
  l.streams = s.streams.size();
  return l;
}

}  // namespace qm::cudasim

namespace qm::cudart {

using cudasim::state;

// Declares s and lock in the calling function, so the rest of its body runs under the mutex. An
// injected failure returns before the call has had any effect, and is recorded as the thread's
// last error.
#define QM_SIM_CALL(name)                            \
  cudasim::State& s = state();                       \
  std::unique_lock<std::mutex> lock(s.mutex);        \
  if (const int injected_code = cudasim::injected(s, name)) return cudasim::result(injected_code)

Error get_device_count(int* count) {
  QM_SIM_CALL("cudaGetDeviceCount");
  // Unlike an injected rule, which fires once, this error repeats until the next configure().
  if (s.count_error != 0) return cudasim::result(s.count_error);
  *count = static_cast<int>(s.devices.size());
  return kSuccess;
}

Error set_device(int device) {
  QM_SIM_CALL("cudaSetDevice");
  if (!cudasim::valid_device(s, device)) return cudasim::result(cudasim::kInvalidDevice);
  cudasim::tls_device = device;
  return kSuccess;
}

Error get_device(int* device) {
  QM_SIM_CALL("cudaGetDevice");
  *device = cudasim::tls_device;
  return kSuccess;
}

// The configured free_bytes serves as the total: with 1000 configured and 300 allocated, the total
// is 1000 and the free part 700.
Error mem_get_info(std::size_t* free_bytes, std::size_t* total_bytes) {
  QM_SIM_CALL("cudaMemGetInfo");
  const int d = cudasim::tls_device;
  if (!cudasim::valid_device(s, d)) return cudasim::result(cudasim::kInvalidDevice);
  *total_bytes = s.devices[std::size_t(d)].free_bytes;
  *free_bytes = *total_bytes - s.used[std::size_t(d)];
  return kSuccess;
}

Error device_get_attribute(int* value, int attribute, int device) {
  QM_SIM_CALL("cudaDeviceGetAttribute");
  if (!cudasim::valid_device(s, device)) return cudasim::result(cudasim::kInvalidDevice);
  if (attribute != kAttrMultiProcessorCount) return cudasim::result(cudasim::kInvalidValue);
  *value = s.devices[std::size_t(device)].sm_count;
  return kSuccess;
}

Error malloc_device(void** ptr, std::size_t bytes) {
  QM_SIM_CALL("cudaMalloc");
  const int d = cudasim::tls_device;
  if (!cudasim::valid_device(s, d)) return cudasim::result(cudasim::kInvalidDevice);
  // The check below keeps used at or below free_bytes, so this unsigned subtraction cannot wrap.
  const std::size_t avail = s.devices[std::size_t(d)].free_bytes - s.used[std::size_t(d)];
  if (bytes > avail) return cudasim::result(cudasim::kOutOfMemory);
  // Fresh device memory is not initialised: poison it.
  auto memory = std::make_unique<unsigned char[]>(std::max<std::size_t>(bytes, 1));
  std::memset(memory.get(), cudasim::kPoison, std::max<std::size_t>(bytes, 1));
  *ptr = memory.get();
  s.used[std::size_t(d)] += bytes;
  // Moving the unique_ptr does not change the address, so the pointer already stored in *ptr stays
  // the right key. The minimum of one byte gives even empty requests an address of their own.
  s.allocations.emplace(*ptr, cudasim::Allocation{d, bytes, std::move(memory)});
  return kSuccess;
}

Error free_device(void* ptr) {
  QM_SIM_CALL("cudaFree");
  auto it = s.allocations.find(ptr);
  if (it == s.allocations.end() || it->second.device < 0)
    return cudasim::result(cudasim::kInvalidValue);
  // cudaFree synchronises: kernels still queued on the device (a run that
  // failed between a launch and its synchronisation) end before the memory
  // they may write goes.
  cudasim::drain_kernels(s, it->second.device);
  // The memory goes back to the device that owns the allocation, which need not be the current
  // one.
  s.used[std::size_t(it->second.device)] -= it->second.bytes;
  s.allocations.erase(it);
  return kSuccess;
}

Error host_alloc(void** ptr, std::size_t bytes) {
  QM_SIM_CALL("cudaHostAlloc");
  auto memory = std::make_unique<unsigned char[]>(std::max<std::size_t>(bytes, 1));
  std::memset(memory.get(), cudasim::kPoison, std::max<std::size_t>(bytes, 1));
  *ptr = memory.get();
  // Device -1 marks host memory. It is not counted in used, and free_device refuses it.
  s.allocations.emplace(*ptr, cudasim::Allocation{-1, bytes, std::move(memory)});
  return kSuccess;
}

Error free_host(void* ptr) {
  QM_SIM_CALL("cudaFreeHost");
  auto it = s.allocations.find(ptr);
  if (it == s.allocations.end() || it->second.device >= 0)
    return cudasim::result(cudasim::kInvalidValue);
  s.allocations.erase(it);
  return kSuccess;
}

Error memcpy_to_device(void* dst, const void* src, std::size_t bytes) {
  QM_SIM_CALL("cudaMemcpy");
  // Kernels launched earlier must finish on the old contents before the buffer is overwritten.
  cudasim::drain_kernels(s, cudasim::tls_device);
  if (bytes == 0) return kSuccess;
  cudasim::Allocation* a = cudasim::find(s, dst, bytes);
  // The whole destination range must lie in one allocation of the current device.
  if (a == nullptr || a->device != cudasim::tls_device)
    return cudasim::result(cudasim::kInvalidValue);
  std::memcpy(dst, src, bytes);
  return kSuccess;
}

Error memcpy_to_host_async(void* dst, const void* src, std::size_t bytes, Stream stream) {
  QM_SIM_CALL("cudaMemcpyAsync");
  auto it = s.streams.find(stream);
  cudasim::Allocation* from = cudasim::find(s, src, bytes);
  cudasim::Allocation* to = cudasim::find(s, dst, bytes);
  // The source must be device memory and the target page-locked host memory, each range inside one
  // tracked allocation. The source may be on any device.
  if (it == s.streams.end() || from == nullptr || from->device < 0 || to == nullptr ||
      to->device >= 0)
    return cudasim::result(cudasim::kInvalidValue);
  std::memset(dst, cudasim::kPoison, bytes);  // unreadable until the stream is synchronised
  it->second->copies.push_back({dst, src, bytes, from->block_row, from->block_col});
  cudasim::log(s, "copy", it->second->device, from->block_row, from->block_col);
  return kSuccess;
}

Error memset_device(void* ptr, int value, std::size_t bytes) {
  QM_SIM_CALL("cudaMemset");
  cudasim::drain_kernels(s, cudasim::tls_device);
  if (bytes == 0) return kSuccess;
  cudasim::Allocation* a = cudasim::find(s, ptr, bytes);
  if (a == nullptr || a->device != cudasim::tls_device)
    return cudasim::result(cudasim::kInvalidValue);
  std::memset(ptr, value, bytes);
  return kSuccess;
}

Error stream_create(Stream* stream) {
  QM_SIM_CALL("cudaStreamCreate");
  auto state_ptr = std::make_unique<cudasim::StreamState>();
  state_ptr->device = cudasim::tls_device;
  *stream = state_ptr.get();
  s.streams.emplace(*stream, std::move(state_ptr));
  return kSuccess;
}

Error stream_synchronize(Stream stream) {
  QM_SIM_CALL("cudaStreamSynchronize");
  auto it = s.streams.find(stream);
  if (it == s.streams.end()) return cudasim::result(cudasim::kInvalidValue);
  // Kernels run before the copies because they fill the buffers the copies read. The device's
  // whole queue is run, since kernels are not tied to a stream.
  cudasim::drain_kernels(s, it->second->device);
  for (const auto& c : it->second->copies) {
    std::memcpy(c.dst, c.src, c.bytes);
    cudasim::log(s, "sync", it->second->device, c.row, c.col);
  }
  // Without this, a second synchronisation would repeat the copies into buffers that may have been
  // freed or reused.
  it->second->copies.clear();
  return kSuccess;
}

Error stream_destroy(Stream stream) {
  QM_SIM_CALL("cudaStreamDestroy");
  // Copies still pending vanish with the stream, and their targets keep the poison bytes.
  if (s.streams.erase(stream) == 0) return cudasim::result(cudasim::kInvalidValue);
  return kSuccess;
}

Error device_synchronize() {
  QM_SIM_CALL("cudaDeviceSynchronize");
  // Runs kernels only; copies pending in streams still wait for stream_synchronize.
  cudasim::drain_kernels(s, cudasim::tls_device);
  return kSuccess;
}

Error get_last_error() {
  QM_SIM_CALL("cudaGetLastError");
  // Returns the error and resets it to 0, while peek_at_last_error leaves it in place.
  return std::exchange(cudasim::tls_last_error, 0);
}

Error peek_at_last_error() {
  QM_SIM_CALL("cudaPeekAtLastError");
  return cudasim::tls_last_error;
}

const char* get_error_string(Error error) {
  switch (error) {
    case 0: return "no error";
    case 1: return "invalid argument";
    case 2: return "out of memory";
    case 9: return "invalid configuration argument";
    case 35: return "CUDA driver version is insufficient for CUDA runtime version";
    case 100: return "no CUDA-capable device is detected";
    case 101: return "invalid device ordinal";
    case 700: return "an illegal memory access was encountered";
    default: return "unrecognized error code";
  }
}

#undef QM_SIM_CALL

}  // namespace qm::cudart

namespace qm::internal {

namespace {

bool config_ok(cudart::Dim3 grid, cudart::Dim3 block) {
  // Limits on the single extents are not enough: a block of 1024 x 1024 x 1 passes them but has
  // 1048576 threads, above the limit of 1024 in total.
  const std::uint64_t threads = std::uint64_t(block.x) * block.y * block.z;
  return block.x >= 1 && block.y >= 1 && block.z >= 1 && block.x <= 1024 && block.y <= 1024 &&
         block.z <= 64 && threads <= 1024 && grid.x >= 1 && grid.y >= 1 && grid.z >= 1 &&
         grid.x <= 0x7fffffffu && grid.y <= 65535 && grid.z <= 65535;
}

}  // namespace

// The stand-in launch: checks the configuration and the buffers, then queues
// every thread of the grid to run at the device's next synchronisation.
template <class T, PairKind K>
void launch_pcf_block_integrate(cudart::Dim3 grid, cudart::Dim3 block_dim,
                                const PcfBlockKernelParams<T, T>& params, T a, T b, T p) {
  cudasim::State& s = cudasim::state();
  std::unique_lock<std::mutex> lock(s.mutex);
  // Waiting releases the mutex, so other threads can go on making calls and release() can open the
  // gate.
  s.gate_cv.wait(lock, [&s] { return s.gate_open || s.launches < s.gate_at; });
  const int device = cudasim::tls_device;
  int error = cudasim::injected(s, "launch");
  if (error == 0 && !config_ok(grid, block_dim)) error = cudasim::kInvalidConfiguration;
  cudasim::Allocation* out = nullptr;
  if (error == 0) {
    const std::size_t cells = params.row_count * params.col_count;
    out = cudasim::find(s, params.out, cells * sizeof(T));
    // The output must belong to the current device. Both offset arrays need one entry more than
    // there are rows or columns, and are only required to lie in tracked memory.
    const bool ok =
        out != nullptr && out->device == device &&
        cudasim::find(s, params.row_offsets, (params.row_count + 1) * sizeof(std::size_t)) &&
        cudasim::find(s, params.col_offsets, (params.col_count + 1) * sizeof(std::size_t));
    if (!ok) error = cudasim::kIllegalAddress;
  }
  if (error != 0) {
    // The launch returns nothing, so a failure is left as the thread's last error, which the end
    // of this function collects.
    cudasim::tls_last_error = error;
  } else {
    // Only accepted launches count, so a failed one does not move the gate closer.
    ++s.launches;
    out->block_row = std::int64_t(params.row_start);
    out->block_col = std::int64_t(params.col_start);
    cudasim::log(s, "launch", device, out->block_row, out->block_col);
    // The closure runs after this function has returned, so it captures copies. Changing the skip
    // mode in this copy leaves the caller's params alone.
    PcfBlockKernelParams<T, T> run = params;
    if (s.ignore_skip) run.skip_mode = TriangleSkipMode::None;
    s.kernels[std::size_t(device)].push_back([run, grid, block_dim, a, b, p] {
      // Visits every thread of the grid in x and y. With blocks of 256, block 2 and thread 5 give
      // index 2 * 256 + 5 = 517, computed in 64 bits because bx is 64 bits wide.
      for (std::uint64_t bx = 0; bx < grid.x; ++bx)
        for (std::uint64_t by = 0; by < grid.y; ++by)
          for (std::uint32_t tx = 0; tx < block_dim.x; ++tx)
            for (std::uint32_t ty = 0; ty < block_dim.y; ++ty)
              pcf_block_cell<K, T>(run, bx * block_dim.x + tx, by * block_dim.y + ty, a, b, p);
    });
  }
  // get_last_error locks the same non-recursive mutex, so holding it here would deadlock.
  lock.unlock();
  // Reading the error also clears it. An error left by an earlier call on this thread and not yet
  // collected surfaces here too.
  cuda_check(cudart::get_last_error(), cuda_site::kLaunchError);
}

QM_PCF_BLOCK_LAUNCHES

}  // namespace qm::internal
