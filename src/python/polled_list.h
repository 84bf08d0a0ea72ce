#pragma once
// A long vector handed to Python as a list, made with polls: millions of
// Python objects take seconds to make, and Ctrl-C must not wait for them.

#include <cstddef>
#include <typeinfo>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include "module/interrupt_poll.h"

namespace qm_py {

// A Python object costs about as much as walking this many points.
inline constexpr std::size_t kPythonObjectWork = 64;

// The list is made at its full size and filled in place, as a list
// conversion does. While it has empty slots the garbage collector does not
// track it: Python code that other threads run at the polls can then never
// reach it half-filled.
//
// Each object of a bound class is entered in pybind11's registry of
// instances, a hash table that moves all its entries whenever it doubles:
// past a million objects one such move takes tenths of a second between two
// polls. For a long list room for all of them is made first, while the
// table is small; only ever to grow it, since reserve() also shrinks a table
// left large, which would move every live entry on a short list's call.
inline constexpr std::size_t kRegistryRoomFrom = std::size_t(1) << 16;

template <class Item>
pybind11::typing::List<Item> polled_list(std::vector<Item>&& items) {
  if (items.size() >= kRegistryRoomFrom && pybind11::detail::get_type_info(typeid(Item)))
    pybind11::detail::with_instance_map(items.data(), [&](pybind11::detail::instance_map& registry) {
      const std::size_t wanted = registry.size() + items.size();
      const double room = registry.max_load_factor() * static_cast<double>(registry.bucket_count());
      if (static_cast<double>(wanted) > room) registry.reserve(wanted);
    });
  pybind11::typing::List<Item> out(items.size());
  PyObject_GC_UnTrack(out.ptr());
  qm::InterruptPoll poll;
  for (std::size_t k = 0; k < items.size(); ++k) {
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(k),
                    pybind11::cast(std::move(items[k]), pybind11::return_value_policy::move).release().ptr());
    poll.count(kPythonObjectWork);
  }
  PyObject_GC_Track(out.ptr());
  return out;
}

}  // namespace qm_py
