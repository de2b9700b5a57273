// Fills, sums and scans a device buffer and sends an array, from host code
// compiled by the host compiler; exits 0 when every result is right.
#include <zefculib2.hpp>

#include <cstdio>

int main()
{
    const int n = 1000;
    float* d = nullptr;
    if (cudaMalloc(&d, n * sizeof(float)) != cudaSuccess) {
        std::printf("zefcu_cpp_consumer: cudaMalloc: %s\n", cudaGetErrorString(cudaGetLastError()));
        return 1;
    }
    zefcuda::dbuff_setall(d, n, 1.0f, zefcuda::zefcu_defnblocks, zefcuda::zefcu_defnthreads);
    const float sum = zefcuda::dbuff_sum(d, n);
    float lo = 0, hi = 0;
    zefcuda::dbuff_minmax(d, n, &lo, &hi);
    cudaFree(d);

    zefcuda::cuarray<float> a;
    a.resize(3);
    zefcuda::cuarray<float>* da = nullptr;
    const int sent = a._device_send(&da);
    a._device_free(&da);

    const bool ok = sum == 1000.0f && lo == 1.0f && hi == 1.0f && sent == 1;
    std::printf("sum %g, min %g, max %g, send %d: %s\n", sum, lo, hi, sent, ok ? "ok" : "wrong");
    return ok ? 0 : 1;
}
