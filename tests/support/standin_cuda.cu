// Test controls on the CUDA backend.  The real runtime takes no injected
// faults, so the tests that need them skip; its calls and allocations are
// counted by the linker-wrapped entry points of runtime_counters.cpp.
#include "support/runtime_counters.hpp"
#include "support/zefcu_test.hpp"

namespace zefcu_test {

bool standin() { return false; }
void reset_standin() {}
void set_device_count(int) {}
void fail_nth_malloc(int) {}
void fail_nth_memcpy(int) {}
void fail_next_launch(cudaError_t) {}
size_t runtime_calls() { return zefcu_runtime_counters::calls(); }
size_t live_allocations() { return zefcu_runtime_counters::live_allocations(); }
size_t live_bytes() { return zefcu_runtime_counters::live_bytes(); }

size_t device_heap_size()
{
    size_t bytes = 0;
    if (cudaDeviceGetLimit(&bytes, cudaLimitMallocHeapSize) != cudaSuccess) return 0;
    return bytes;
}

}  // namespace zefcu_test
