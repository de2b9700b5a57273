// Benchmark of the device-buffer operations: first the library's own
// random-fill benchmark (run from a directory with test_scripts/), then
// wall-clock timings of each operation on 25 000 000 floats, with elements per
// second and bytes per second.
#include <zefculib2.hpp>

#include <benchmark/benchmark.h>

#include "zefcu_device_check.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int N = 25000000;
constexpr int nblocks = zefcuda::zefcu_defnblocks;
constexpr int nthreads = zefcuda::zefcu_defnthreads;

// One device buffer for all benchmarks, filled once so that the reductions
// read defined values.
float* buffer()
{
    static float* d = [] {
        float* p = nullptr;
        cudaMalloc(&p, sizeof(float) * N);
        zefcuda::dbuff_setall(p, N, 1.0f, nblocks, nthreads);
        return p;
    }();
    return d;
}

void count(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(N));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(N) * sizeof(float));
}

void BM_dbuff_setall(benchmark::State& state)
{
    for (auto _ : state) zefcuda::dbuff_setall(buffer(), N, 1.0f, nblocks, nthreads);
    count(state);
}

void BM_dbuff_sum(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(zefcuda::dbuff_sum(buffer(), N));
    count(state);
}

void BM_dbuff_minmax(benchmark::State& state)
{
    float lo = 0, hi = 0;
    for (auto _ : state) zefcuda::dbuff_minmax(buffer(), N, &lo, &hi);
    benchmark::DoNotOptimize(lo + hi);
    count(state);
}

void BM_dbuff_rand_dpr32(benchmark::State& state)
{
    int seed = 15;
    for (auto _ : state) zefcuda::dbuff_rand_dpr32(buffer(), N, &seed, nblocks, nthreads);
    count(state);
}

void BM_dbuff_rand_dpr32n(benchmark::State& state)
{
    int seed = 15;
    for (auto _ : state) zefcuda::dbuff_rand_dpr32n(buffer(), N, &seed, nblocks, nthreads);
    count(state);
}

BENCHMARK(BM_dbuff_setall)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dbuff_sum)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dbuff_minmax)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dbuff_rand_dpr32)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dbuff_rand_dpr32n)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // The host backend's page protection is a checking aid; it is not timed.
    setenv("ZEFCU_HOSTRT_PROTECT", "0", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    if (!zefcu_require_device("zefcu_bench")) return 1;

    std::printf("[1/2] test_dbuff_rand_dpr32 (writes ./test_scripts/test_dbuff_rand_dpr32.bin)\n");
    zefcuda::test_dbuff_rand_dpr32();
    std::printf("[2/2] buffer operations on %d floats, wall-clock time\n", N);
    std::fflush(stdout);
    buffer();  // allocated and touched once, outside the timings
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    cudaFree(buffer());
    return 0;
}
