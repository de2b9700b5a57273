// Calls on the whole device (synchronize, reset, properties) and the test
// controls that span the stand-in's parts.
#include "launch.hpp"
#include "memory.hpp"

#include <cstdio>
#include <cstring>

using namespace zefcu_hostrt::detail;

cudaError_t cudaDeviceSynchronize()
{
    // Launches complete before they return: there is never work to wait for,
    // only a fault to report.
    if (cudaError_t err = enter_call()) return err;
    return device_error(current_device());
}

cudaError_t cudaDeviceReset()
{
    if (cudaError_t err = enter_call()) return err;
    reset_device(current_device());
    return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device)
{
    if (cudaError_t err = enter_call()) return err;
    if (!prop) return record(cudaErrorInvalidValue);
    if (device < 0 || device >= device_count()) return record(cudaErrorInvalidDevice);
    std::memset(prop, 0, sizeof *prop);
    std::snprintf(prop->name, sizeof prop->name, "zefcu_hostrt CPU stand-in");
    prop->totalGlobalMem = zefcu_hostrt::memory_cap();
    prop->sharedMemPerBlock = limits::max_shared_bytes;
    prop->warpSize = 32;
    prop->maxThreadsPerBlock = limits::max_threads_per_block;
    for (int i = 0; i < 3; ++i) {
        prop->maxThreadsDim[i] = limits::max_block_dims[i];
        prop->maxGridSize[i] = limits::max_grid_dims[i];
    }
    // The architecture the library's device code targets.
    prop->major = 5;
    prop->minor = 2;
    prop->multiProcessorCount = kernel_worker_count();
    return cudaSuccess;
}

namespace zefcu_hostrt {

void reset_faults()
{
    fail_nth_malloc(0, cudaErrorMemoryAllocation);
    fail_nth_memcpy(0, cudaErrorInvalidValue);
    set_memory_cap(default_memory_cap);
    fail_next_launch(cudaSuccess);
    for (int d = 0; d < max_devices; ++d)
        if (device_error(d) != cudaSuccess) reset_device(d);
}

stats get_stats()
{
    stats s{};
    add_memory_stats(s);
    s.runtime_calls = runtime_calls.total();
    s.launches = launches_run();
    return s;
}

}  // namespace zefcu_hostrt
