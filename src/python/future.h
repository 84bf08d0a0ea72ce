#pragma once
// Python-visible wrapper of a standard future. Nothing in the library returns
// one with a shared state; Python can only construct empty ones.

#include <chrono>
#include <cstdint>
#include <future>
#include <string>

#include <pybind11/pybind11.h>

#include "python/gil_release.h"
#include "python/init_once.h"

namespace qm_py {

template <class T>
struct Future {
  std::future<T> future_;

  template <class Ms>
  std::future_status wait_for(Ms ms) {
    if (!future_.valid()) throw std::future_error(std::future_errc::no_state);
    if (future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      return std::future_status::ready;
    if (ms < 1) return std::future_status::timeout;
    // A century stands for longer waits, which the clock cannot add.
    constexpr std::int64_t kCentury = 100LL * 365 * 24 * 3600 * 1000;
    const std::int64_t wait = std::int64_t(ms) < kCentury ? std::int64_t(ms) : kCentury;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
    return future_.wait_until(deadline);
  }
};

// Registers the class "Future" + suffix with __init__ and wait_for, whose
// millisecond count has the integer type Ms.
template <class T, class Ms>
void register_future_class(pybind11::module_& m, const std::string& suffix) {
  namespace py = pybind11;
  py::class_<Future<T>> cls(m, ("Future" + suffix).c_str());
  def_init_once(cls, [] { return Future<T>(); });
  cls.def("wait_for", &Future<T>::template wait_for<Ms>, py::call_guard<GilRelease>());
}

}  // namespace qm_py
