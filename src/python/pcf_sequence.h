#pragma once
// The Pcfs of a Python sequence, copied for a reduction that then runs
// without the GIL, where nothing else can reach them. The argument accepts
// what a std::vector argument accepts (any sequence but str and bytes; a
// generator, a set and the like is first made a tuple), and the copy polls
// for interrupts by the points it copies, so Ctrl-C ends the copy of a long
// sequence of Pcfs.

#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tensor/interrupt_poll.h"

namespace qm_py {

template <class P>
struct PcfSequence {
  std::vector<P> pcfs;
};

}  // namespace qm_py

namespace pybind11::detail {

template <class P>
struct type_caster<qm_py::PcfSequence<P>> {
  PYBIND11_TYPE_CASTER(qm_py::PcfSequence<P>, make_caster<std::vector<P>>::name);

  bool load(handle src, bool convert) {
    if (!object_is_convertible_to_std_vector(src)) return false;
    if (isinstance<sequence>(src)) return copy_elements(src, convert);
    if (!convert) return false;
    return copy_elements(tuple(reinterpret_borrow<iterable>(src)), convert);
  }

private:
  bool copy_elements(handle seq, bool convert) {
    std::vector<P>& pcfs = value.pcfs;
    pcfs.clear();
    pcfs.reserve(reinterpret_borrow<sequence>(seq).size());
    qm::InterruptPoll poll;
    for (const auto& item : seq) {
      make_caster<P> conv;
      if (!conv.load(item, convert)) return false;
      const P& f = cast_op<const P&>(conv);
      pcfs.push_back(f);
      poll.count(f.points.size() + 1);
    }
    return true;
  }
};

}  // namespace pybind11::detail
