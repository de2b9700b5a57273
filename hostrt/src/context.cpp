// Per-device state (the order of the device's work, the launch limits), the
// process's sticky error, and the calls that report the errors.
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

// As the runtime's contract says of errors 700 and 710-719: the process's
// CUDA state is inconsistent, any further CUDA work returns the same error,
// and only a new process can use CUDA again.
std::atomic<int> process_error{cudaSuccess};

// A forked child, as a new CUDA process, starts without the parent's fault
// and without the forking thread's last error.
const bool contexts_made_before_fork = (settle_before_fork([] { context(0); }), true);

const bool child_starts_clean = (at_fork_child([] {
                                     process_error.store(cudaSuccess);
                                     take_last_recorded();
                                 }),
                                 true);

}  // namespace

cudaError_t sticky_error() { return static_cast<cudaError_t>(process_error.load(std::memory_order_acquire)); }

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

// The sticky error reaches every thread (enter_call returns it), and reading
// it does not end it.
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
