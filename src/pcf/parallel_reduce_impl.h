#pragma once
// The reduction written once over the operation type, so that the sum of
// average is inlined; included by the .cpp files that instantiate it.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "module/after_fork.h"
#include "module/blocking_wait.h"
#include "module/executor.h"
#include "module/interpreter_gate.h"
#include "module/release_on_pool.h"
#include "module/thread_end.h"
#include "pcf/combine.h"
#include "pcf/parallel_reduce.h"
#include "pcf/point_copy.h"

namespace qm::detail {

template <class T, class V, class Op>
struct ReductionState {
  Op op;  // each task calls only the copy of the state it writes
  typename Pcf<T, V>::point_vector acc;
  typename Pcf<T, V>::point_vector scratch;

  // acc := combine(acc, g). The old accumulator becomes the next scratch,
  // so a state stops allocating once its scratch is large enough.
  void fold(const typename Pcf<T, V>::Point* gp, std::size_t gn) {
    if constexpr (requires { Op::may_enter_interpreter; }) {
      // A native function may be a Python one (ctypes): never entered once
      // the interpreter has begun to exit. The gate is passed per call, so
      // an exit waits only for the calls already running, not for whole
      // folds.
      // A function that forks ends its copy of this thread in the child.
      auto gated = [pass = InterpreterGate::own_pass(), call = op.on_this_thread(),
                    generation = fork_generation()](const Rectangle<T, V>& r) {
        const V v = [&] {
          InterpreterGateScope gate(pass);
          return stop_here_if_python_ends_this_thread([&] { return call(r); });
        }();
        end_here_if_forked_since(generation);
        return v;
      };
      fold_points(gp, gn, gated);
    } else {
      fold_points(gp, gn, op);
    }
  }

  template <class Call>
  void fold_points(const typename Pcf<T, V>::Point* gp, std::size_t gn, Call& call) {
    scratch.resize(acc.size() + gn + 1);  // every point used is written by the walk
    const std::size_t n = combine_points(acc.data(), acc.size(), gp, gn, call, scratch.data());
    scratch.resize(n);
    acc.swap(scratch);
  }
};

template <class T, class V, class It, class Op>
Pcf<T, V> parallel_reduce_with(It first, It last, const Op& op, std::uint64_t chunk_size,
                               Executor& executor) {
  const auto n = static_cast<std::uint64_t>(std::distance(first, last));
  if (n == 0) throw std::invalid_argument(kEmptyReduction);
  const std::uint64_t c = chunk_size == 0 ? n : chunk_size;
  const std::uint64_t chunks = (n - 1) / c + 1;

  // Millions of chunks of short Pcfs make as many states: made with polls,
  // and freed on the pool (after an interrupt each still holds its points).
  ReleasedOnPool<std::vector<ReductionState<T, V, Op>>> held_states;
  auto& states = held_states.value;
  states.reserve(chunks);
  InterruptPoll poll;
  poll.for_each_piece(chunks, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t k = lo; k < hi; ++k) states.push_back({op, {}, {}});
  });
  auto fold_chunk = [&](std::size_t k) {
    auto& s = states[k];
    const std::uint64_t lo = k * c;
    const std::uint64_t hi = lo + c < n ? lo + c : n;  // lo < n, so no overflow past n
    for (std::uint64_t i = lo; i < hi; ++i) {
      const auto& pts = first[static_cast<std::ptrdiff_t>(i)].points;
      if (s.acc.empty())
        copy_points(pts, s.acc);
      else
        s.fold(pts.data(), pts.size());
    }
  };

  std::shared_ptr<CpuPool> pool = executor.cpu();  // keeps the pool alive for the run
  pool->check_not_on_this_pool();
  wait_and_rethrow(pool->submit([&] {
        pool->parallel_for(0, chunks, fold_chunk);
        // On the level with stride s the entries are the states 0, s, 2s, ...;
        // each pair (t, t + s) with t a multiple of 2s merges into t.
        for (std::uint64_t s = 1; s < chunks; s *= 2) {
          const std::uint64_t pairs = (chunks - 1) / (2 * s) + 1;
          pool->parallel_for(0, pairs, [&](std::size_t p) {
            const std::uint64_t target = p * 2 * s;
            const std::uint64_t other = target + s;
            if (other >= chunks) return;  // a lone last entry passes up unchanged
            auto& merged = states[other];
            states[target].fold(merged.acc.data(), merged.acc.size());
            // Freed here, on the pool: the calling thread would free the
            // points of millions of states between two polls.
            merged.acc = {};
            merged.scratch = {};
          });
        }
      }),
      current_blocking_wait());
  return Pcf<T, V>(std::move(states[0].acc));
}

}  // namespace qm::detail
