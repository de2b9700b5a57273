// Emulated devices: how many there are and which one each host thread uses.
#include "state.hpp"

namespace zefcu_hostrt::detail {

namespace {
std::atomic<int> emulated_devices{1};
thread_local int current = 0;
}  // namespace

int current_device() { return current; }
int device_count() { return emulated_devices.load(); }

}  // namespace zefcu_hostrt::detail

namespace zefcu_hostrt {

void set_device_count(int count)
{
    detail::emulated_devices = count < 1 ? 1 : count > detail::max_devices ? detail::max_devices : count;
}

}  // namespace zefcu_hostrt

using namespace zefcu_hostrt::detail;

cudaError_t cudaGetDeviceCount(int* count)
{
    count_call();
    if (!count) return record(cudaErrorInvalidValue);
    *count = device_count();
    return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device)
{
    count_call();
    if (!device) return record(cudaErrorInvalidValue);
    *device = current;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device)
{
    count_call();
    if (device < 0 || device >= device_count()) return record(cudaErrorInvalidDevice);
    current = device;
    return cudaSuccess;
}
