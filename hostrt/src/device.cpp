// Emulated devices: how many there are, which one each host thread uses, and
// whether the runtime can start at all.
#include "environment.hpp"
#include "state.hpp"

#include <cstdlib>
#include <cstring>

namespace zefcu_hostrt::detail {

namespace {

// Every device index below the count has its own heap, context and key: a
// count is kept within 0 .. max_devices, wherever it comes from.
int clamp_device_count(long n) { return n < 0 ? 0 : n > max_devices ? max_devices : static_cast<int>(n); }

// ZEFCU_HOSTRT_DEVICE_COUNT=n (0 <= n <= max_devices) and
// ZEFCU_HOSTRT_DRIVER=insufficient set the start-up state, so that whole
// programs can be run without a device.
int device_count_from_environment()
{
    return static_cast<int>(environment_integer("ZEFCU_HOSTRT_DEVICE_COUNT", 0, max_devices, 1, "one device"));
}

bool insufficient_driver_from_environment()
{
    return environment_choice("ZEFCU_HOSTRT_DRIVER", {"current", "insufficient"}, 0, "a current driver") == 1;
}

struct device_state {
    std::atomic<int> count{device_count_from_environment()};
    std::atomic<bool> insufficient_driver{insufficient_driver_from_environment()};
};

device_state& devices()
{
    static device_state s;
    return s;
}

const bool devices_read_before_fork = (settle_before_fork([] { devices(); }), true);

thread_local int current = 0;

// As on the real runtime, a runtime that cannot start fails every call with
// the same error, and cudaGetLastError cannot clear it.
cudaError_t startup_error()
{
    if (devices().insufficient_driver.load()) return cudaErrorInsufficientDriver;
    return devices().count.load() == 0 ? cudaErrorNoDevice : cudaSuccess;
}

}  // namespace

int current_device() { return current; }
int device_count() { return devices().count.load(); }

cudaError_t enter_call()
{
    count_call();
    if (cudaError_t err = startup_error()) return record(err);
    if (cudaError_t err = sticky_error()) return err;
    // On a GPU device code cannot call the host's runtime at all; here such a
    // call would wait for the lock its own kernel holds.  Not the host
    // thread's last error: the kernel may be running on it.
    if (in_kernel()) return cudaErrorNotSupported;
    return cudaSuccess;
}

}  // namespace zefcu_hostrt::detail

namespace zefcu_hostrt {

void set_device_count(int count)
{
    detail::devices().count = detail::clamp_device_count(count);
}

void set_insufficient_driver(bool on) { detail::devices().insufficient_driver = on; }

}  // namespace zefcu_hostrt

using namespace zefcu_hostrt::detail;

cudaError_t cudaGetDeviceCount(int* count)
{
    const cudaError_t err = enter_call();
    // Without a device the count is 0; a driver too old to ask leaves it alone.
    if (err == cudaErrorNoDevice && count) *count = 0;
    if (err != cudaSuccess) return err;
    if (!count) return record(cudaErrorInvalidValue);
    *count = device_count();
    return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device)
{
    if (cudaError_t err = enter_call()) return err;
    if (!device) return record(cudaErrorInvalidValue);
    *device = current;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device)
{
    if (cudaError_t err = enter_call()) return err;
    if (device < 0 || device >= device_count()) return record(cudaErrorInvalidDevice);
    current = device;
    return cudaSuccess;
}
