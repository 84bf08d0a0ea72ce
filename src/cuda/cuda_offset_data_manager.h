#pragma once
// Pcfs flattened for the device: all points in one array, element after
// element, and a table of where each element's points begin. Any range of
// consecutive elements uploads as one piece, its offsets rebased to 0.

#include <cstddef>
#include <iterator>
#include <vector>

#include "cuda/cuda_device_array.h"
#include "cuda/simple_point.h"
#include "module/interrupt_poll.h"

namespace qm {

template <class P>
struct OffsetDataManager {
  std::vector<std::size_t> offsets{0};
  std::vector<P> points;
  std::size_t element_count = 0;

  // Lays out the elements of [first, last); polls for interrupts as it goes
  // (a job does this before it starts, on its caller's thread).
  template <class It, class SizeFn, class PointFn>
  void init(It first, It last, SizeFn point_count_of, PointFn point_of) {
    element_count = static_cast<std::size_t>(std::distance(first, last));
    offsets.assign(element_count + 1, 0);
    InterruptPoll poll;
    std::size_t t = 0, k = 0;
    for (It it = first; it != last; ++it, ++k) {
      offsets[k] = t;
      t += point_count_of(*it);
      poll.count(1);
    }
    offsets[element_count] = t;
    points.clear();
    points.reserve(t);
    k = 0;
    for (It it = first; it != last; ++it, ++k) {
      poll.for_each_piece(offsets[k + 1] - offsets[k], [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) points.push_back(point_of(*it, i));
      });
      poll.count(1);
    }
  }

  // Points of the elements [start, start + count).
  std::size_t range_points(std::size_t start, std::size_t count) const {
    return offsets[start + count] - offsets[start];
  }
};

template <class P>
struct CudaOffsetDataManager : OffsetDataManager<P> {
  // Uploads elements [start, start + count) to `device`: count + 1 offsets
  // rebased to the range's first point, then the range's points. Safe to call
  // from several device workers at once (reads only; its own buffer).
  void upload_subset(int device, std::size_t start, std::size_t count,
                     CudaDeviceArray<unsigned long>& dev_offsets,
                     CudaDeviceArray<P>& dev_points) const {
    cuda_check(cudart::set_device(device), cuda_site::kUploadSetDevice);
    const std::size_t first = this->offsets[start];
    const std::size_t last = this->offsets[start + count];
    std::vector<unsigned long> rebased(count + 1);
    for (std::size_t r = 0; r <= count; ++r) rebased[r] = this->offsets[start + r] - first;
    dev_offsets.toDevice(rebased.data(), count + 1);
    dev_points.toDevice(this->points.data() + first, last - first);
  }
};

template <class T, class V, class It>
void init_pcf_data(CudaOffsetDataManager<internal::SimplePoint<T, V>>& manager, It first,
                   It last) {
  manager.init(
      first, last, [](const auto& f) { return f.points.size(); },
      [](const auto& f, std::size_t i) {
        return internal::SimplePoint<T, V>{f.points[i].time, f.points[i].value};
      });
}

}  // namespace qm
