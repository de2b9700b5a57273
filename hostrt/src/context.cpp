// Per-device state: the sticky error, the order of the device's work and the
// launch limits; the calls that report the errors.
#include "state.hpp"

#include <new>

namespace zefcu_hostrt::detail {

namespace {

struct alignas(64) device_context {
    explicit device_context(int device)
        : activity(static_cast<lock_rank>(static_cast<unsigned>(lock_rank::device_activity) + device))
    {
    }
    device_mutex activity;
    std::atomic<int> error{cudaSuccess};
};

// Never destroyed: kernels may still run while static destructors do.
device_context& context(int device)
{
    static device_context* const contexts = [] {
        auto* c = static_cast<device_context*>(
            ::operator new(sizeof(device_context) * max_devices, std::align_val_t(alignof(device_context))));
        for (int d = 0; d < max_devices; ++d) new (&c[d]) device_context(d);
        return c;
    }();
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

void clear_device_error(int device) { context(device).error.store(cudaSuccess, std::memory_order_release); }

void stop_device(int device, cudaError_t err, const std::string& what)
{
    const std::string msg = what + "; device " + std::to_string(device) + " stops with " + error_name(err) +
                            " until cudaDeviceReset\n";
    write_stderr(msg.c_str());
    fail_device(device, err);
}

device_mutex& device_activity(int device) { return context(device).activity; }

bool launch_fits(dim3 grid, dim3 block)
{
    const auto within = [](dim3 d, const int (&limit)[3]) {
        return d.x && d.y && d.z && d.x <= static_cast<unsigned>(limit[0]) &&
               d.y <= static_cast<unsigned>(limit[1]) && d.z <= static_cast<unsigned>(limit[2]);
    };
    return within(grid, limits::max_grid_dims) && within(block, limits::max_block_dims) &&
           1ull * block.x * block.y * block.z <= static_cast<unsigned long long>(limits::max_threads_per_block);
}

}  // namespace zefcu_hostrt::detail

using namespace zefcu_hostrt::detail;

// A device in a sticky error state reports it to every thread, and reading it
// does not end it.
cudaError_t cudaGetLastError()
{
    if (cudaError_t err = enter_call()) return err;
    const cudaError_t err = take_last_recorded();
    const cudaError_t sticky = device_error(current_device());
    return sticky != cudaSuccess ? sticky : err;
}

cudaError_t cudaPeekAtLastError()
{
    if (cudaError_t err = enter_call()) return err;
    const cudaError_t sticky = device_error(current_device());
    return sticky != cudaSuccess ? sticky : last_recorded();
}
