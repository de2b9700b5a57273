// Internals shared by the stand-in's translation units.
#pragma once

#include <zefcu_hostrt/runtime.h>

#include <atomic>
#include <cstddef>
#include <mutex>

namespace zefcu_hostrt::detail {

// Every public entry point counts itself here.
extern std::atomic<size_t> runtime_calls;
inline void count_call() { runtime_calls.fetch_add(1, std::memory_order_relaxed); }

// Records err as the calling thread's last error when it is a failure; returns err.
cudaError_t record(cudaError_t err);

int current_device();
int device_count();

// Counts the call like count_call; then, while the runtime cannot start (no
// device, or a driver older than the runtime), returns that error recorded as
// the thread's last error, and cudaSuccess otherwise.  Every entry point but
// the error texts begins with it.
cudaError_t enter_call();

// One kernel or copy touches device memory at a time.
std::mutex& device_mutex();

// Opens (or closes) every live allocation of a device to this process, for
// the length of a kernel.
void set_device_access(int device, bool accessible);
// Aborts when a kernel wrote past the end of an allocation of the device.
void check_guards(int device);

// Kernel launches that ran (refused and failed ones not included).
size_t launches_run();

// Set on a host thread while it runs kernel code, for fault messages.
extern thread_local bool in_kernel;
extern thread_local int kernel_device;

}  // namespace zefcu_hostrt::detail
