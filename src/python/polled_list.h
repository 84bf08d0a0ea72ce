#pragma once
// A long vector handed to Python as a list, made with polls: millions of
// Python objects take seconds to make, and Ctrl-C must not wait for them.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <typeinfo>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include "module/interrupt_poll.h"
#include "module/python_code_span.h"
#include "module/release_on_pool.h"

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

namespace detail {

// Dropping a bound object costs about a third of making it: a list of
// millions that a call gives up on as it unwinds would hold the
// KeyboardInterrupt back for tenths of a second. Such a list is dropped
// later instead, from its end, a slice at a time between the bytecodes the
// main thread runs next (the interpreter's pending calls, which Ctrl-C and
// the other signal handlers interleave with).
inline constexpr Py_ssize_t kDroppedPerSlice = 4096;

inline void drop_later(PyObject* list) noexcept;

inline int drop_slice(void* arg) noexcept {
  PyObject* list = static_cast<PyObject*>(arg);
  const Py_ssize_t stop = std::max<Py_ssize_t>(0, PyList_GET_SIZE(list) - kDroppedPerSlice);
  for (Py_ssize_t k = PyList_GET_SIZE(list); k-- > stop;) {
    PyObject* item = PyList_GET_ITEM(list, k);
    PyList_SET_ITEM(list, k, nullptr);
    Py_SET_SIZE(list, k);  // what an item's destructor might reach is whole
    Py_XDECREF(item);
  }
  drop_later(list);
  return 0;
}

inline void drop_later(PyObject* list) noexcept {
  // A full queue of pending calls: the rest goes now.
  if (PyList_GET_SIZE(list) == 0 || Py_AddPendingCall(drop_slice, list) != 0) Py_DECREF(list);
}

// Out of the filling loop's way; `made` comes by value, so that the loop
// keeps its count where it likes.
[[gnu::cold, gnu::noinline]] inline void drop_unwound(pybind11::object& list, std::size_t made) noexcept {
  if (made < qm::kReleasedOnPoolFrom) {
    // Within the call, which may let other threads run: a drop there runs
    // with its permission off, as Python code does.
    const qm::PythonCodeSpan python_code;
    list = pybind11::object();
    return;
  }
  PyObject* kept = list.release().ptr();
  Py_SET_SIZE(kept, static_cast<Py_ssize_t>(made));
  drop_later(kept);
}

// Watches a list being filled: a call that unwinds with many items made
// leaves the list, cut to those items, to be dropped later.
class ListDroppedLaterIfUnwinding {
public:
  explicit ListDroppedLaterIfUnwinding(pybind11::object& list) noexcept : list_(list) {}
  ListDroppedLaterIfUnwinding(const ListDroppedLaterIfUnwinding&) = delete;
  ListDroppedLaterIfUnwinding& operator=(const ListDroppedLaterIfUnwinding&) = delete;
  ~ListDroppedLaterIfUnwinding() {
    if (std::uncaught_exceptions() > uncaught_) drop_unwound(list_, made);
  }

  std::size_t made = 0;

private:
  pybind11::object& list_;
  int uncaught_ = std::uncaught_exceptions();
};

}  // namespace detail

template <class Item>
pybind11::typing::List<Item> polled_list(std::vector<Item>&& items) {
  // What is not yet made into Python objects when an interrupt comes goes
  // to the pool to be freed.
  const qm::ReleasedOnPoolIfUnwinding unwinding(items);
  if (items.size() >= kRegistryRoomFrom && pybind11::detail::get_type_info(typeid(Item)))
    pybind11::detail::with_instance_map(items.data(), [&](pybind11::detail::instance_map& registry) {
      const std::size_t wanted = registry.size() + items.size();
      const double room = registry.max_load_factor() * static_cast<double>(registry.bucket_count());
      if (static_cast<double>(wanted) > room) registry.reserve(wanted);
    });
  // Making the list may run the garbage collector, and with it finalizers.
  pybind11::typing::List<Item> out = [&] {
    const qm::PythonCodeSpan python_code;
    return pybind11::typing::List<Item>(items.size());
  }();
  PyObject_GC_UnTrack(out.ptr());
  detail::ListDroppedLaterIfUnwinding watch(out);
  qm::InterruptPoll poll;
  for (std::size_t k = 0; k < items.size(); ++k) {
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(k),
                    pybind11::cast(std::move(items[k]), pybind11::return_value_policy::move).release().ptr());
    watch.made = k + 1;
    poll.count(kPythonObjectWork);
  }
  PyObject_GC_Track(out.ptr());
  return out;
}

}  // namespace qm_py
