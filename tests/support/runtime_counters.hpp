// Counts of the real runtime's calls made by a test binary, kept by wrappers
// that the linker puts in front of the runtime's entry points (--wrap, see
// zefcu_count_runtime_calls in tests/cuda/CMakeLists.txt).
#pragma once

#include <cstddef>

namespace zefcu_runtime_counters {

size_t calls();             // wrapped runtime calls so far; a kernel launch is one
size_t live_allocations();  // successful cudaMalloc not yet released by cudaFree
size_t live_bytes();        // their sizes

}  // namespace zefcu_runtime_counters
