// A kernel and its launch in a plain C++ file of the CUDA backend, which the
// host compiler cannot build: the build must fail with the header's messages.
#include "zefculib2.hpp"

__global__ void fill_kf(float* d, int n)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) d[i] = 1;
}

void fill(float* d, int n) { zefcuda::launch(fill_kf, dim3(1), dim3(n), d, n); }
