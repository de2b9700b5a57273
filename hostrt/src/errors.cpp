// Last error per host thread and the runtime's error texts.
#include "state.hpp"

#include <unistd.h>

#include <cstring>

namespace zefcu_hostrt::detail {

spread_counter runtime_calls;

namespace {
thread_local cudaError_t last_error = cudaSuccess;
}

// Stores a failure for the calling thread and hands err back unchanged, so a caller can return the
// result directly. Success is not stored: after cudaErrorInvalidValue, a later record(cudaSuccess)
// leaves cudaErrorInvalidValue in place, while another failure replaces it.
cudaError_t record(cudaError_t err)
{
    if (err != cudaSuccess) last_error = err;
    return err;
}

// Leaves the stored error as it is, unlike take_last_recorded.
cudaError_t last_recorded() { return last_error; }

// Reads and resets in one step: a second call with no failure recorded in between returns
// cudaSuccess.
cudaError_t take_last_recorded()
{
    const cudaError_t err = last_error;
    last_error = cudaSuccess;
    return err;
}

// The range takes in both ends, 714 and 719. Neighbours outside the listed values do not count:
// 701, too many resources requested for launch, is not sticky although 700 and 702 are.
bool is_sticky(cudaError_t err)
{
    // Illegal address, launch timeout, device-side assert, hardware stack
    // error, illegal instruction, misaligned address, invalid address space,
    // invalid PC and launch failure.
    return err == 700 || err == 702 || err == 710 || (err >= 714 && err <= 719);
}

// The fault handler calls this from inside a signal, so it keeps to strlen and write: stdio could
// wait for a lock or a buffer that the interrupted code holds.
void write_stderr(const char* text)
{
    size_t n = std::strlen(text);
    while (n > 0) {
        ssize_t w = write(STDERR_FILENO, text, n);
        // An error or a write of nothing drops the rest of the text, so the loop cannot spin on a
        // closed descriptor.
        if (w <= 0) return;
        // A short write moves the start forward: if 30 of 100 bytes went out, the next pass offers
        // the other 70.
        text += w;
        n -= static_cast<size_t>(w);
    }
}

}  // namespace zefcu_hostrt::detail

using zefcu_hostrt::detail::count_call;

namespace {

// Both strings are literals, so pointers handed to callers stay valid for the life of the process
// and are not to be freed.
struct error_text {
    cudaError_t code;
    const char* name;
    const char* text;
};

// Row order does not matter to the lookup, but a code without a row gets the "unrecognized error
// code" answer for both its name and its text.
constexpr error_text error_texts[] = {
    {cudaSuccess, "cudaSuccess", "no error"},
    {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument"},
    {cudaErrorMemoryAllocation, "cudaErrorMemoryAllocation", "out of memory"},
    {cudaErrorInitializationError, "cudaErrorInitializationError", "initialization error"},
    {cudaErrorInvalidConfiguration, "cudaErrorInvalidConfiguration",
     "invalid configuration argument"},
    {cudaErrorInvalidDevicePointer, "cudaErrorInvalidDevicePointer", "invalid device pointer"},
    {cudaErrorInvalidMemcpyDirection, "cudaErrorInvalidMemcpyDirection",
     "invalid copy direction for memcpy"},
    {cudaErrorInsufficientDriver, "cudaErrorInsufficientDriver",
     "CUDA driver version is insufficient for CUDA runtime version"},
    {cudaErrorDevicesUnavailable, "cudaErrorDevicesUnavailable",
     "CUDA-capable device(s) is/are busy or unavailable"},
    {cudaErrorInvalidDeviceFunction, "cudaErrorInvalidDeviceFunction", "invalid device function"},
    {cudaErrorNoDevice, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
    {cudaErrorInvalidDevice, "cudaErrorInvalidDevice", "invalid device ordinal"},
    {cudaErrorNoKernelImageForDevice, "cudaErrorNoKernelImageForDevice",
     "no kernel image is available for execution on the device"},
    {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle",
     "invalid resource handle"},
    {cudaErrorNotReady, "cudaErrorNotReady", "device not ready"},
    {cudaErrorIllegalAddress, "cudaErrorIllegalAddress",
     "an illegal memory access was encountered"},
    {cudaErrorLaunchOutOfResources, "cudaErrorLaunchOutOfResources",
     "too many resources requested for launch"},
    {cudaErrorLaunchTimeout, "cudaErrorLaunchTimeout", "the launch timed out and was terminated"},
    {cudaErrorAssert, "cudaErrorAssert", "device-side assert triggered"},
    {cudaErrorHardwareStackError, "cudaErrorHardwareStackError", "hardware stack error"},
    {cudaErrorIllegalInstruction, "cudaErrorIllegalInstruction", "an illegal instruction was encountered"},
    {cudaErrorMisalignedAddress, "cudaErrorMisalignedAddress", "misaligned address"},
    {cudaErrorInvalidAddressSpace, "cudaErrorInvalidAddressSpace",
     "operation not supported on global/shared address space"},
    {cudaErrorInvalidPc, "cudaErrorInvalidPc", "invalid program counter"},
    {cudaErrorLaunchFailure, "cudaErrorLaunchFailure", "unspecified launch failure"},
    {cudaErrorNotPermitted, "cudaErrorNotPermitted", "operation not permitted"},
    {cudaErrorNotSupported, "cudaErrorNotSupported", "operation not supported"},
    {cudaErrorUnknown, "cudaErrorUnknown", "unknown error"},
};

// A linear scan that returns a pointer into the static table, or null for a code it lacks; both
// callers test for null.
const error_text* find_error(cudaError_t error)
{
    for (const error_text& e : error_texts)
        if (e.code == error) return &e;
    return nullptr;
}

}  // namespace

// Does the lookup without count_call, which cudaGetErrorName adds around it, so the runtime's own
// use of a name is not counted here.
const char* zefcu_hostrt::detail::error_name(cudaError_t error)
{
    const error_text* e = find_error(error);
    return e ? e->name : "unrecognized error code";
}

// Depends on its argument alone: the thread's last error is neither read nor cleared.
const char* cudaGetErrorString(cudaError_t error)
{
    count_call();
    const error_text* e = find_error(error);
    return e ? e->text : "unrecognized error code";
}

const char* cudaGetErrorName(cudaError_t error)
{
    count_call();
    return zefcu_hostrt::detail::error_name(error);
}
