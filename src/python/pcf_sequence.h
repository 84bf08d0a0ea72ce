#pragma once
// The Pcfs of a Python sequence, copied for a reduction that then runs
// without the GIL, where nothing else can reach them. The argument accepts
// what a std::vector argument accepts (any sequence but str and bytes; a
// generator, a set and the like is first made a tuple). The copy polls for
// interrupts by the points it copies, so Ctrl-C ends the copy of long Pcfs,
// and on a thread other than the main one it lets other threads run
// meanwhile: it reads a tuple of the items taken at the start, each Pcf held
// by it, so that changes to a list meanwhile reach nothing it reads.

#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "module/interrupt_poll.h"
#include "module/release_on_pool.h"
#include "pcf/point_copy.h"
#include "python/gil_yield_scope.h"
#include "python/polled_list.h"

namespace qm_py {

template <class P>
struct PcfSequence {
  std::vector<P> pcfs;
  // Millions of copies are freed on the pool, not between two polls of the
  // caller (after the call, or while it answers Ctrl-C).
  PcfSequence() = default;
  PcfSequence(PcfSequence&&) noexcept = default;
  PcfSequence& operator=(PcfSequence&&) noexcept = default;
  ~PcfSequence() { qm::release_on_pool(std::move(pcfs)); }
};

}  // namespace qm_py

namespace pybind11::detail {

template <class P>
struct type_caster<qm_py::PcfSequence<P>> {
  PYBIND11_TYPE_CASTER(qm_py::PcfSequence<P>, make_caster<std::vector<P>>::name);

  bool load(handle src, bool convert) {
    if (!object_is_convertible_to_std_vector(src)) return false;
    if (!isinstance<sequence>(src) && !convert) return false;
    return copy_elements(tuple(reinterpret_borrow<object>(src)), convert);
  }

private:
  bool copy_elements(const tuple& items, bool convert) {
    std::vector<P>& pcfs = value.pcfs;
    pcfs.clear();
    pcfs.reserve(items.size());
    const qm_py::GilYieldScope yield;
    qm::InterruptPoll poll;
    for (const handle item : items) {
      make_caster<P> conv;
      bool loaded = false;
      {
        // An item of another type is looked up on its type, whose
        // metaclass may run Python code.
        const qm::PythonCodeSpan python_code;
        loaded = conv.load(item, convert);
      }
      if (!loaded) return false;
      pcfs.push_back(qm::copy_of(cast_op<const P&>(conv)));  // counts every point, at least one
      poll.count(qm_py::kPythonObjectWork);  // and the Python object it came from
    }
    return true;
  }
};

}  // namespace pybind11::detail
