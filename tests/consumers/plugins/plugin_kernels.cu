// A plugin with kernels of its own that embeds the relocatable archive: its
// device link holds its kernels and the library's, and it exports neither the
// archive's symbols nor its device link's registration functions.
#include "plugin_errors.hpp"

__global__ void scale_kf(float* d, int n, float s)
{
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
        d[i] = zefcuda::dabs(d[i]) * s;
}

ZEFCU_PLUGIN_EXPORT float zefcu_plugin_sum()
{
    float* d = nullptr;
    if (cudaMalloc(&d, 10 * sizeof(float)) != cudaSuccess) return -1;
    zefcuda::dbuff_setall(d, 10, -1.0f, 1, 10);
    scale_kf<<<1, 10>>>(d, 10, 3.0f);
    const float sum = zefcuda::dbuff_sum(d, 10);
    cudaFree(d);
    return sum;
}
