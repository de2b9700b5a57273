// Calls on the whole device (synchronize, reset, properties) and the test
// controls that span the stand-in's parts.
#include "launch.hpp"
#include "memory.hpp"
#include "streams.hpp"

#include <cstdio>
#include <cstring>

using namespace zefcu_hostrt::detail;

cudaError_t cudaDeviceSynchronize()
{
    // Launches complete before they return: only queued copies and memsets
    // are left to do.
    if (cudaError_t err = enter_call()) return err;
    return record(finish_device_work(current_device()));
}

// After a kernel fault enter_call refuses the reset too: no reset makes the
// process's CUDA state consistent again.
cudaError_t cudaDeviceReset()
{
    if (cudaError_t err = enter_call()) return err;
    const int device = current_device();
    end_device_streams(device);
    reset_device(device);
    return cudaSuccess;
}

namespace {

void fill_properties(cudaDeviceProp* prop)
{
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
}

}  // namespace

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device)
{
    if (cudaError_t err = enter_call()) return err;
    if (!prop) return record(cudaErrorInvalidValue);
    if (device < 0 || device >= device_count()) return record(cudaErrorInvalidDevice);
    fill_properties(prop);
    return cudaSuccess;
}

// The figures of cudaGetDeviceProperties, one by one.
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device)
{
    if (cudaError_t err = enter_call()) return err;
    if (!value) return record(cudaErrorInvalidValue);
    if (device < 0 || device >= device_count()) return record(cudaErrorInvalidDevice);
    cudaDeviceProp p;
    fill_properties(&p);
    switch (attr) {
    case cudaDevAttrMaxThreadsPerBlock: *value = p.maxThreadsPerBlock; break;
    case cudaDevAttrMaxBlockDimX: *value = p.maxThreadsDim[0]; break;
    case cudaDevAttrMaxBlockDimY: *value = p.maxThreadsDim[1]; break;
    case cudaDevAttrMaxBlockDimZ: *value = p.maxThreadsDim[2]; break;
    case cudaDevAttrMaxGridDimX: *value = p.maxGridSize[0]; break;
    case cudaDevAttrMaxGridDimY: *value = p.maxGridSize[1]; break;
    case cudaDevAttrMaxGridDimZ: *value = p.maxGridSize[2]; break;
    case cudaDevAttrMaxSharedMemoryPerBlock: *value = static_cast<int>(p.sharedMemPerBlock); break;
    case cudaDevAttrWarpSize: *value = p.warpSize; break;
    case cudaDevAttrMultiProcessorCount: *value = p.multiProcessorCount; break;
    case cudaDevAttrComputeCapabilityMajor: *value = p.major; break;
    case cudaDevAttrComputeCapabilityMinor: *value = p.minor; break;
    default: return record(cudaErrorInvalidValue);
    }
    return cudaSuccess;
}

namespace zefcu_hostrt {

void reset_faults()
{
    fail_nth_malloc(0, cudaErrorMemoryAllocation);
    fail_nth_memcpy(0, cudaErrorInvalidValue);
    set_memory_cap(default_memory_cap());
    fail_next_launch(cudaSuccess);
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
