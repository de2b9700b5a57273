// y = a x + y with a kernel of one's own, launched the same way on a GPU and on
// the host backend.
#include <zefculib2.hpp>

#include <cstdio>
#include <vector>

__global__ void saxpy_kf(int n, float a, const float* x, float* y)
{
    zefcuda::grid_stride_loop(n, [&](int i) { y[i] = a * x[i] + y[i]; });
}

// Every runtime call is checked: without a device, or short of memory, the
// program says which call failed and why, and stops.
bool ok(cudaError_t err, const char* what)
{
    if (err != cudaSuccess) std::fprintf(stderr, "saxpy: %s failed: %s\n", what, cudaGetErrorString(err));
    return err == cudaSuccess;
}

int main()
{
    const int n = 1 << 20;
    const size_t bytes = n * sizeof(float);
    std::vector<float> x(n, 1.0f), y(n, 2.0f);
    float *dx = nullptr, *dy = nullptr;
    bool good = ok(cudaMalloc(&dx, bytes), "cudaMalloc") && ok(cudaMalloc(&dy, bytes), "cudaMalloc") &&
                ok(cudaMemcpy(dx, x.data(), bytes, cudaMemcpyHostToDevice), "cudaMemcpy") &&
                ok(cudaMemcpy(dy, y.data(), bytes, cudaMemcpyHostToDevice), "cudaMemcpy") &&
                ok(zefcuda::launch_sync(saxpy_kf, zefcuda::zefcu_defnblocks, zefcuda::zefcu_defnthreads, n, 3.0f,
                                        dx, dy),
                   "saxpy_kf") &&
                ok(cudaMemcpy(y.data(), dy, bytes, cudaMemcpyDeviceToHost), "cudaMemcpy");
    for (float* p : {dx, dy})
        if (p) good = ok(cudaFree(p), "cudaFree") && good;
    if (!good) return 1;

    int wrong = 0;
    for (float v : y) wrong += v != 5.0f;
    std::printf("saxpy of %d elements: %d wrong\n", n, wrong);
    return wrong == 0 ? 0 : 1;
}
