// Benchmark of the device-buffer operations: first the library's own
// random-fill benchmark (run from a directory with test_scripts/), then
// wall-clock timings of each operation on 25 000 000 floats, with elements per
// second and bytes per second.
#include <zefculib2.hpp>

#include "zefcu_tool.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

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


// ---- The counter-based generator: its fill against the 32-bit LCG fill
// and against plain single-thread host loops of both generators, each making
// the same number of uniform floats.  The ratios are printed after the run.
namespace philox_bench {

constexpr int n = 25000000;

float* device_values()
{
    static float* d = [] {
        float* p = nullptr;
        cudaMalloc(&p, sizeof(float) * n);
        return p;
    }();
    return d;
}

std::vector<float>& host_values()
{
    static std::vector<float> v(n);
    return v;
}

void BM_philox_dbuff_rand_philox(benchmark::State& state)
{
    unsigned long long offset = 0;
    for (auto _ : state) {
        zefcuda::dbuff_rand_philox(device_values(), n, 15, offset);
        offset += n;
    }
    count(state);
}

void BM_philox_dbuff_rand_dpr32(benchmark::State& state)
{
    int seed = 15;
    for (auto _ : state) zefcuda::dbuff_rand_dpr32(device_values(), n, &seed, nblocks, nthreads);
    count(state);
}

void BM_philox_host_loop_philox(benchmark::State& state)
{
    zefcuda::philox_stream s = zefcuda::philox_stream_init(15, 0);
    float* out = host_values().data();
    for (auto _ : state) {
        for (int i = 0; i < n; i += 4) {
            const zefcuda::philox4x32_ctr w = zefcuda::philox_u32x4(&s);
            for (int k = 0; k < 4 && i + k < n; ++k) out[i + k] = zefcuda::philox_u32_to_uniformf(w.v[k]);
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    count(state);
}

void BM_philox_host_loop_dpr32(benchmark::State& state)
{
    int seed = 15;
    float* out = host_values().data();
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) out[i] = zefcuda::dpr32_randf(&seed);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    count(state);
}

BENCHMARK(BM_philox_dbuff_rand_philox)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_philox_dbuff_rand_dpr32)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_philox_host_loop_philox)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_philox_host_loop_dpr32)->UseRealTime()->Unit(benchmark::kMillisecond);

// The console report, remembering the wall-clock time per iteration of each
// case of this section for the ratios.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                seconds_[r.run_name.function_name] = r.real_accumulated_time / static_cast<double>(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() const
    {
        const char* const pairs[][3] = {
            {"BM_philox_dbuff_rand_philox", "BM_philox_dbuff_rand_dpr32", "dbuff_rand_philox / dbuff_rand_dpr32"},
            {"BM_philox_dbuff_rand_philox", "BM_philox_host_loop_philox",
             "dbuff_rand_philox / host loop of philox_u32x4 (one thread)"},
            {"BM_philox_host_loop_philox", "BM_philox_host_loop_dpr32",
             "host loop of philox_u32x4 / host loop of dpr32_randf"},
        };
        std::printf("time ratios, %d uniform floats (below 1: the first is faster)\n", n);
        for (const auto& p : pairs) {
            const auto a = seconds_.find(p[0]), b = seconds_.find(p[1]);
            if (a == seconds_.end() || b == seconds_.end()) continue;  // filtered out
            std::printf("  %-60s %8.3f\n", p[2], a->second / b->second);
        }
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace philox_bench

}  // namespace

int main(int argc, char** argv)
{
    if (zefcu_tool_version("zefcu_bench", argc, argv)) return 0;
    // The host backend's page protection is a checking aid; it is not timed.
    setenv("ZEFCU_HOSTRT_PROTECT", "0", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    std::printf("[1/2] test_dbuff_rand_dpr32 (writes ./test_scripts/test_dbuff_rand_dpr32.bin)\n");
    zefcuda::test_dbuff_rand_dpr32();
    std::printf("[2/2] buffer operations on %d floats, wall-clock time\n", N);
    std::fflush(stdout);
    buffer();  // allocated and touched once, outside the timings
    philox_bench::ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    cudaFree(buffer());
    cudaFree(philox_bench::device_values());
    return 0;
}
