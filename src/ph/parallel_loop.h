#pragma once
// A parallel loop handed to the persistence computation by its caller, so
// that the computation needs no thread pool of its own.

#include <cstddef>
#include <functional>

namespace qm::ph {

// Calls body(lo, hi) on chunks covering [begin, end), possibly at once on
// several threads, and returns when all have ended.
using ChunkBody = std::function<void(std::size_t, std::size_t)>;
using ParallelLoop = std::function<void(std::size_t begin, std::size_t end, const ChunkBody& body)>;

}  // namespace qm::ph
