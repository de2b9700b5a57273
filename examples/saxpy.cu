// y = a x + y with a kernel of one's own, launched the same way on a GPU and on
// the host backend.
#include <zefculib2.hpp>

#include <cstdio>
#include <vector>

__global__ void saxpy_kf(int n, float a, const float* x, float* y)
{
    zefcuda::grid_stride_loop(n, [&](int i) { y[i] = a * x[i] + y[i]; });
}

int main()
{
    const int n = 1 << 20;
    std::vector<float> x(n, 1.0f), y(n, 2.0f);
    float *dx = nullptr, *dy = nullptr;
    cudaMalloc(&dx, n * sizeof(float));
    cudaMalloc(&dy, n * sizeof(float));
    cudaMemcpy(dx, x.data(), n * sizeof(float), cudaMemcpyHostToDevice);
    cudaMemcpy(dy, y.data(), n * sizeof(float), cudaMemcpyHostToDevice);

    cudaError_t err = zefcuda::launch_sync(saxpy_kf, zefcuda::zefcu_defnblocks,
                                           zefcuda::zefcu_defnthreads, n, 3.0f, dx, dy);
    cudaMemcpy(y.data(), dy, n * sizeof(float), cudaMemcpyDeviceToHost);
    cudaFree(dx);
    cudaFree(dy);
    if (err != cudaSuccess) {
        std::printf("saxpy failed: %s\n", cudaGetErrorString(err));
        return 1;
    }

    int wrong = 0;
    for (float v : y) wrong += v != 5.0f;
    std::printf("saxpy of %d elements: %d wrong\n", n, wrong);
    return wrong == 0 ? 0 : 1;
}
