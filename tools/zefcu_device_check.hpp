// The first step of a program that needs a GPU: ask the runtime whether a
// device is usable, so that without one it can stop before it does (or writes)
// anything, with the runtime's own words for the reason.
#pragma once

#include <zefculib2.hpp>

#include <cstdio>

// Null when a device is usable, otherwise the runtime's text for the reason
// (no device, a driver older than the runtime, devices busy, ...).
inline const char* zefcu_device_unusable()
{
    int count = 0;
    cudaError_t err = cudaGetDeviceCount(&count);
    if (err == cudaSuccess && count == 0) err = cudaErrorNoDevice;
    if (err == cudaSuccess) err = cudaFree(nullptr);  // starts the runtime on the current device
    cudaGetLastError();
    return err == cudaSuccess ? nullptr : cudaGetErrorString(err);
}

// True when a device is usable; otherwise prints
// "<program>: no usable CUDA device: <runtime's text>" to standard error.
inline bool zefcu_require_device(const char* program)
{
    const char* reason = zefcu_device_unusable();
    if (reason) std::fprintf(stderr, "%s: no usable CUDA device: %s\n", program, reason);
    return reason == nullptr;
}
