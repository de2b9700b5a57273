// Reductions that report their status: a Monte Carlo price from one fill and
// one transform_reduce, and a reduction of one's own in the grid-stride form.
// Builds against either backend; under nvcc with --extended-lambda.
#include <zefculib2.hpp>

#include <cmath>
#include <cstdio>

using namespace zefcuda;

// E[max(S_T - K, 0)] under a lognormal S_T, discounted, from n normal deviates.
cudaError_t price_call(const float* z, std::size_t n, double* price)
{
    const float s0 = 100.0f, strike = 105.0f, rate = 0.01f, vol = 0.2f, t = 1.0f;
    const float drift = (rate - 0.5f * vol * vol) * t, diffusion = vol * std::sqrt(t);
    double total = 0;
    const cudaError_t err = transform_reduce(
        z, n, 0.0,
        [=] __host__ __device__(float g) {
            const float s = s0 * expf(drift + diffusion * g);
            return s > strike ? static_cast<double>(s - strike) : 0.0;
        },
        [] __host__ __device__(double a, double b) { return a + b; }, &total);
    if (err == cudaSuccess) *price = std::exp(-rate * t) * total / static_cast<double>(n);
    return err;
}

// The grid-stride form: thread k counts the elements k, k + T, k + 2T, ...
// above a threshold and stores its count in slot k.  The launch builds the
// operation from the kernel's arguments, count_above{x, n, threshold, counts}.
struct count_above {
    const float* x;
    long long n;
    float threshold;
    unsigned* counts;
    using state = unsigned;
    __host__ __device__ long long count() const { return n; }
    __host__ __device__ unsigned start(long long) const { return 0; }
    __host__ __device__ void step(unsigned& c, long long i) const { c += x[i] > threshold; }
    __host__ __device__ void finish(unsigned& c, long long thread) const { counts[thread] = c; }
};

__global__ void count_above_kf(const float* x, long long n, float threshold, unsigned* counts)
{
    grid_stride_run(count_above{x, n, threshold, counts});
}

int main()
{
    const int n = 1 << 20;
    const int nblocks = 16, nthreads = 64;
    float* z = nullptr;
    unsigned* counts = nullptr;
    cudaError_t err = cudaMalloc(&z, n * sizeof(float));
    if (err == cudaSuccess) err = cudaMalloc(&counts, nblocks * nthreads * sizeof(unsigned));
    if (err == cudaSuccess) {
        dbuff_rand_philoxn(z, n, 2024, 0);
        err = cudaGetLastError();
    }

    double price = 0;
    if (err == cudaSuccess) err = price_call(z, n, &price);

    unsigned above = 0;
    if (err == cudaSuccess) {
        launch(grid_stride_form<count_above>{}, count_above_kf, dim3(nblocks), dim3(nthreads), z,
               static_cast<long long>(n), 1.0f, counts);
        err = cudaGetLastError();
    }
    if (err == cudaSuccess) err = reduce_sum(counts, nblocks * nthreads, &above);

    cudaFree(counts);
    cudaFree(z);
    (void)reduce_scratch_release();
    if (err != cudaSuccess) {
        std::printf("reductions failed: %s\n", cudaGetErrorString(err));
        return 1;
    }
    std::printf("call price from %d paths: %.2f\n", n, price);
    std::printf("deviates above 1: %.1f %%\n", 100.0 * above / n);
    return 0;
}
