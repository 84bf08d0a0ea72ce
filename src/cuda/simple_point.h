#pragma once
// One point of a flattened Pcf, copied byte for byte to the device.

namespace qm::internal {

template <class T, class V>
struct SimplePoint {
  T time;
  V value;
};

}  // namespace qm::internal
