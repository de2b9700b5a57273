// Kernels of a consumer that use the library on the device: an inline device
// function of a header (dpr32_randf) and a kernel of the library's archive
// (dbuff_rand_dpr32_kf), launched from device code, which needs the archive's
// device code in this program's device link.
#include <zefculib2/zefculib2.hpp>

#include <cstdio>

__global__ void draw_kf(float* out, int* seed) { *out = zefcuda::dpr32_randf(seed); }

__global__ void fill_from_device_kf(float* dbuff, int N, int* dseeds)
{
    zefcuda::dbuff_rand_dpr32_kf<<<1, 1>>>(dbuff, N, dseeds);
}

int main()
{
    float* d = nullptr;
    int* seeds = nullptr;
    if (cudaMalloc(&d, 16 * sizeof(float)) != cudaSuccess || cudaMalloc(&seeds, sizeof(int)) != cudaSuccess) {
        std::printf("no device: %s\n", cudaGetErrorString(cudaGetLastError()));
        return 0;
    }
    const int seed = 42;
    cudaMemcpy(seeds, &seed, sizeof seed, cudaMemcpyHostToDevice);
    draw_kf<<<1, 1>>>(d, seeds);
    fill_from_device_kf<<<1, 1>>>(d, 16, seeds);
    const cudaError_t e = cudaDeviceSynchronize();
    float h[16];
    cudaMemcpy(h, d, sizeof h, cudaMemcpyDeviceToHost);
    cudaFree(seeds);
    cudaFree(d);
    std::printf("%s: first value %g\n", cudaGetErrorString(e), h[0]);
    return e == cudaSuccess ? 0 : 1;
}
