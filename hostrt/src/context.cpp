// Per-device state: the sticky error, the order of the device's work, reset
// and the device's description.
#include "protection.hpp"
#include "state.hpp"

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
    std::atomic<int> error{cudaSuccess};
};

device_context& context(int device)
{
    static device_context* const contexts = new device_context[max_devices];
    return contexts[device];
}

}  // namespace

cudaError_t device_error(int device)
{
    return static_cast<cudaError_t>(context(device).error.load(std::memory_order_acquire));
}

void fail_device(int device, cudaError_t err)
{
    int none = cudaSuccess;
    context(device).error.compare_exchange_strong(none, err, std::memory_order_acq_rel);
}

void stop_device(int device, cudaError_t err, const std::string& what)
{
    const std::string msg = what + "; device " + std::to_string(device) + " stops with " + error_name(err) +
                            " until cudaDeviceReset\n";
    write_stderr(msg.c_str());
    fail_device(device, err);
}

device_mutex& device_activity(int device) { return context(device).activity; }

void reset_device(int device)
{
    std::lock_guard<device_mutex> activity(device_activity(device));
    release_device_memory(device);
    context(device).error.store(cudaSuccess, std::memory_order_release);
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
