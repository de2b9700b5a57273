// Test controls on the host backend: the CPU stand-in's own.
#include "support/zefcu_test.hpp"

namespace zefcu_test {

bool standin() { return true; }

void reset_standin()
{
    zefcu_hostrt::reset_faults();
    zefcu_hostrt::set_device_count(1);
    cudaSetDevice(0);
    cudaGetLastError();
}

void set_device_count(int n) { zefcu_hostrt::set_device_count(n); }
void fail_nth_malloc(int k) { zefcu_hostrt::fail_nth_malloc(k); }
void fail_nth_memcpy(int k) { zefcu_hostrt::fail_nth_memcpy(k); }
void fail_next_launch(cudaError_t error) { zefcu_hostrt::fail_next_launch(error); }
size_t runtime_calls() { return zefcu_hostrt::get_stats().runtime_calls; }
size_t live_allocations() { return zefcu_hostrt::get_stats().live_allocations; }
size_t live_bytes() { return zefcu_hostrt::get_stats().live_bytes; }
// Kernels of the stand-in allocate from the host's heap, with its throwing new.
size_t device_heap_size() { return 0; }

}  // namespace zefcu_test
