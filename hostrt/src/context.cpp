// The process's sticky error, the order of each device's work, reset and the
// device's description.
#include "protection.hpp"
#include "state.hpp"
#include "streams.hpp"

#include <cstdio>
#include <cstring>

namespace zefcu_hostrt::detail {

namespace {

constexpr int max_threads_per_block = 1024;
constexpr int max_block_dims[3] = {1024, 1024, 64};
constexpr int max_grid_dims[3] = {2147483647, 65535, 65535};
constexpr size_t max_shared_bytes = 48 * 1024;

struct alignas(64) device_context {
    device_mutex activity;
};

device_context& context(int device)
{
    static device_context* const contexts = new device_context[max_devices];
    return contexts[device];
}

// A fault leaves the process's CUDA state inconsistent: no reset ends it, only
// the end of the process.
std::atomic<int> process_error{cudaSuccess};

}  // namespace

cudaError_t sticky_error()
{
    return static_cast<cudaError_t>(process_error.load(std::memory_order_acquire));
}

cudaError_t device_error(int) { return sticky_error(); }

void fail_device(int, cudaError_t err)
{
    int none = cudaSuccess;
    process_error.compare_exchange_strong(none, err, std::memory_order_acq_rel);
}

void stop_device(int device, cudaError_t err, const std::string& what)
{
    const std::string msg = what + "; device " + std::to_string(device) + " stops with " + error_name(err) +
                            " for the rest of the process\n";
    write_stderr(msg.c_str());
    fail_device(device, err);
}

void forget_sticky_error() { process_error.store(cudaSuccess, std::memory_order_release); }

device_mutex& device_activity(int device) { return context(device).activity; }

void reset_device(int device)
{
    end_device_streams(device);
    std::lock_guard<device_mutex> activity(device_activity(device));
    release_device_memory(device);
}

size_t max_dynamic_shared_bytes() { return max_shared_bytes; }

bool launch_fits(dim3 grid, dim3 block)
{
    const auto within = [](dim3 d, const int (&limit)[3]) {
        return d.x && d.y && d.z && d.x <= static_cast<unsigned>(limit[0]) &&
               d.y <= static_cast<unsigned>(limit[1]) && d.z <= static_cast<unsigned>(limit[2]);
    };
    return within(grid, max_grid_dims) && within(block, max_block_dims) &&
           1ull * block.x * block.y * block.z <= static_cast<unsigned long long>(max_threads_per_block);
}

}  // namespace zefcu_hostrt::detail

using namespace zefcu_hostrt::detail;

cudaError_t cudaDeviceSynchronize()
{
    // Launches complete before they return: only queued copies and memsets
    // are left to do.
    if (cudaError_t err = enter_call()) return err;
    return record(finish_device_work(current_device()));
}

// After a fault enter_call refuses the reset too: a reset cannot make the
// process's state consistent again.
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
    prop->sharedMemPerBlock = max_shared_bytes;
    prop->warpSize = 32;
    prop->maxThreadsPerBlock = max_threads_per_block;
    for (int i = 0; i < 3; ++i) {
        prop->maxThreadsDim[i] = max_block_dims[i];
        prop->maxGridSize[i] = max_grid_dims[i];
    }
    // The architecture the library's device code targets.
    prop->major = 5;
    prop->minor = 2;
    prop->multiProcessorCount = kernel_worker_count();
    return cudaSuccess;
}
