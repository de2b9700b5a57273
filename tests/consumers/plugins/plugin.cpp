// A plugin that uses the library; built twice (plugin_a, plugin_b) and loaded
// into one process by plugin_loader.  ZEFCU_PLUGIN_VALUE tells them apart.
#include "plugin_errors.hpp"

// dbuff_setall and dbuff_sum over 10 floats of ZEFCU_PLUGIN_VALUE.
ZEFCU_PLUGIN_EXPORT float zefcu_plugin_sum()
{
    float* d = nullptr;
    if (cudaMalloc(&d, 10 * sizeof(float)) != cudaSuccess) return -1;
    zefcuda::dbuff_setall(d, 10, float(ZEFCU_PLUGIN_VALUE), 1, 10);
    const float sum = zefcuda::dbuff_sum(d, 10);
    cudaFree(d);
    return sum;
}
