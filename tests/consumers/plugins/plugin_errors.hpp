// The runtime's last error as every plugin reaches it: the loader checks with
// these that its plugins share one runtime.
#pragma once

#include <zefculib2/zefculib2.hpp>

#include <cstddef>

#define ZEFCU_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// Leaves the runtime's last error set (an allocation no device can hold).
ZEFCU_PLUGIN_EXPORT void zefcu_plugin_leave_error()
{
    void* p = nullptr;
    (void)cudaMalloc(&p, ~std::size_t(0));
}

// Reads and clears the runtime's last error.
ZEFCU_PLUGIN_EXPORT int zefcu_plugin_take_error() { return cudaGetLastError(); }
