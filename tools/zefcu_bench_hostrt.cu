// Benchmark of the host backend's CPU stand-in: what a launch costs against
// the number of live allocations and the number of frees behind it, with
// device-memory protection on and off, each as a ratio to the same launch in
// a fresh process state (measured first, in the same run); dbuff_sum before
// and after a hundred thousand calls; a million allocate/free pairs beside
// the system's own page mapping; and buffer operations, launches and copies
// from one and from eight host threads, on one device or on eight.
#include <zefculib2.hpp>
#include "zefcu_bench_report.hpp"
#include "zefcu_tool.hpp"

#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

__global__ void touch_kf(int* p) { p[0] = p[0] + 1; }

constexpr int baseline_launches = 200000;

double ns_per_launch(int* d, int launches)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < launches; ++i) zefcuda::launch(touch_kf, dim3(1), dim3(1), d);
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / launches;
}

// The launch in a fresh process state, fastest of five rounds, per protection setting.
struct baseline {
    double protected_ns = 0;
    double unprotected_ns = 0;
    double of(bool protect) const { return protect ? protected_ns : unprotected_ns; }
};

baseline& fresh()
{
    static baseline b;
    return b;
}

// Buffers kept alive beside the launched one, and frees done so far.
std::vector<void*>& bystanders()
{
    static std::vector<void*> v;
    return v;
}
long long frees_done = 0;

bool set_bystanders(size_t n)
{
    auto& v = bystanders();
    while (v.size() > n) {
        cudaFree(v.back());
        v.pop_back();
        ++frees_done;
    }
    while (v.size() < n) {
        void* p = nullptr;
        if (cudaMalloc(&p, 64) != cudaSuccess) return false;
        v.push_back(p);
    }
    return true;
}

bool free_until(long long frees)
{
    while (frees_done < frees) {
        void* p = nullptr;
        if (cudaMalloc(&p, 64) != cudaSuccess || cudaFree(p) != cudaSuccess) return false;
        ++frees_done;
    }
    return true;
}

size_t mappings()
{
    std::ifstream maps("/proc/self/maps");
    size_t n = 0;
    for (std::string line; std::getline(maps, line);) ++n;
    return n;
}

// range(0): live bystanders, range(1): frees before, range(2): protection.
void BM_launch(benchmark::State& state)
{
    const bool protect = state.range(2) != 0;
    zefcu_hostrt::set_protection(protect);
    if (!set_bystanders(static_cast<size_t>(state.range(0))) || !free_until(state.range(1))) {
        state.SkipWithError("allocation failed");
        return;
    }
    int* d = nullptr;
    cudaMalloc(&d, sizeof(int));
    for (auto _ : state) zefcuda::launch(touch_kf, dim3(1), dim3(1), d);
    const bool ok = cudaDeviceSynchronize() == cudaSuccess;
    cudaFree(d);
    if (!ok) state.SkipWithError("a launch failed");
    state.counters["mappings"] = static_cast<double>(mappings());
    zefcu_hostrt::set_protection(true);
}

// Reported after the run: the launch's time over the fresh one.
class ratio_reporter : public zefcu_bench::median_reporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> with_ratio = runs;
        for (Run& r : with_ratio) {
            if (r.run_name.function_name != "BM_launch" || r.iterations == 0) continue;
            const bool protect = r.run_name.args.find("protect:1") != std::string::npos;
            const double ns = r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            r.counters["vs_fresh"] = ns / fresh().of(protect);
        }
        median_reporter::ReportRuns(with_ratio);
    }
};

// range(0): dbuff_sum calls before.
void BM_dbuff_sum_1000(benchmark::State& state)
{
    set_bystanders(0);
    float* d = nullptr;
    cudaMalloc(&d, 1000 * sizeof(float));
    zefcuda::dbuff_setall(d, 1000, 1.0f, 10, 100);
    static long long calls_done = 0;
    for (; calls_done < state.range(0); ++calls_done)
        if (zefcuda::dbuff_sum(d, 1000) != 1000.0f) {
            state.SkipWithError("wrong sum");
            cudaFree(d);
            return;
        }
    float s = 0;
    for (auto _ : state) benchmark::DoNotOptimize(s = zefcuda::dbuff_sum(d, 1000));
    calls_done += state.iterations();
    cudaFree(d);
    if (s != 1000.0f) state.SkipWithError("wrong sum");
}

void BM_million_alloc_free_pairs(benchmark::State& state)
{
    set_bystanders(0);
    const size_t before = mappings();
    long long failures = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000000; ++i) {
            void* p = nullptr;
            failures += cudaMalloc(&p, 400) != cudaSuccess;
            failures += cudaFree(p) != cudaSuccess;
        }
    }
    frees_done += 1000000 * state.iterations();
    if (failures) state.SkipWithError("an allocation or a free failed");
    state.counters["ns_per_pair"] =
        benchmark::Counter(1e6 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["mappings_added"] = static_cast<double>(mappings()) - static_cast<double>(before);
    state.counters["live_after"] = static_cast<double>(zefcu_hostrt::get_stats().live_allocations);
}

// The peer of an allocate/free pair: the system's own cheapest fresh page,
// mapped, touched and unmapped.
void BM_system_page_pairs(benchmark::State& state)
{
    const size_t len = 2 * 4096;
    for (auto _ : state) {
        void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            break;
        }
        static_cast<volatile char*>(p)[0] = 1;
        munmap(p, len);
    }
    state.SetItemsProcessed(state.iterations());
}

// Each thread sums its own buffer on device thread % range(0); items are
// dbuff_sum calls.
void BM_dbuff_sum_threads(benchmark::State& state)
{
    cudaSetDevice(state.thread_index() % static_cast<int>(state.range(0)));
    float* d = nullptr;
    cudaMalloc(&d, 1000 * sizeof(float));
    zefcuda::dbuff_setall(d, 1000, 1.0f, 10, 100);
    bool right = true;
    for (auto _ : state) right = right && zefcuda::dbuff_sum(d, 1000) == 1000.0f;
    cudaFree(d);
    if (!right) state.SkipWithError("wrong sum");
    state.SetItemsProcessed(state.iterations());
}

// The same with launches and copies only, on buffers allocated before.
void BM_launch_copy_threads(benchmark::State& state)
{
    cudaSetDevice(state.thread_index() % static_cast<int>(state.range(0)));
    int* d = nullptr;
    cudaMalloc(&d, sizeof(int));
    int h = 0;
    for (auto _ : state) {
        zefcuda::launch(touch_kf, dim3(1), dim3(1), d);
        cudaMemcpy(&h, d, sizeof h, cudaMemcpyDeviceToHost);
    }
    cudaFree(d);
    if (cudaGetLastError() != cudaSuccess) state.SkipWithError("a launch or copy failed");
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_launch)
    ->ArgNames({"live", "frees", "protect"})
    ->Args({0, 0, 1})
    ->Args({1000, 0, 1})
    ->Args({10000, 0, 1})
    ->Args({0, 0, 0})
    ->Args({1000, 0, 0})
    ->Args({10000, 0, 0})
    ->Args({0, 100000, 1})
    ->Args({10000, 100000, 1})
    ->Args({0, 100000, 0})
    ->Unit(benchmark::kNanosecond);
BENCHMARK(BM_dbuff_sum_1000)->ArgName("calls_before")->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_million_alloc_free_pairs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_system_page_pairs)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_dbuff_sum_threads)->ArgName("devices")->Arg(1)->Arg(8)->Threads(1)->Threads(8)->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_launch_copy_threads)->ArgName("devices")->Arg(1)->Arg(8)->Threads(1)->Threads(8)->UseRealTime()
    ->Unit(benchmark::kNanosecond);

const char help[] =
    "usage: zefcu_bench_hostrt [Google Benchmark options]\n"
    "       zefcu_bench_hostrt --help | --version\n"
    "Measures the host backend's CPU stand-in for the CUDA runtime.  First a launch in a\n"
    "fresh process state, with device-memory protection on and off; then, one row per case:\n"
    "  BM_launch/live:L/frees:F/protect:P  one launch with L allocations alive and F frees done\n"
    "                        before; vs_fresh = its time / the fresh launch's, mappings = the\n"
    "                        process's memory mappings\n"
    "  BM_dbuff_sum_1000/calls_before:C    dbuff_sum of 1000 floats after C earlier calls\n"
    "  BM_million_alloc_free_pairs         a million cudaMalloc/cudaFree pairs of 400 bytes;\n"
    "                        ns_per_pair, mappings_added, live_after (allocations left)\n"
    "  BM_system_page_pairs                the peer: mmap, touch and munmap of two pages\n"
    "  BM_dbuff_sum_threads/devices:D, BM_launch_copy_threads/devices:D\n"
    "                        from 1 or 8 host threads on 1 or 8 devices; items = calls\n"
    "Writes no file.  Exit status: 0 after the run, 1 when the report could not be written,\n"
    "2 for a bad argument.\n";

}  // namespace

int main(int argc, char** argv)
{
    const int status = zefcu_bench::start("zefcu_bench_hostrt", help, &argc, argv);
    if (status >= 0) return status;
    zefcu_hostrt::set_device_count(8);
    int* d = nullptr;
    cudaMalloc(&d, sizeof(int));
    for (bool protect : {true, false}) {
        zefcu_hostrt::set_protection(protect);
        double best = 1e300;
        for (int round = 0; round < 5; ++round) best = std::min(best, ns_per_launch(d, baseline_launches));
        (protect ? fresh().protected_ns : fresh().unprotected_ns) = best;
    }
    zefcu_hostrt::set_protection(true);
    cudaFree(d);
    ratio_reporter reporter;
    std::fprintf(reporter.text(), "fresh launch: %.1f ns protected (%s), %.1f ns unprotected\n",
                 fresh().protected_ns, zefcu_hostrt::protection_mechanism(), fresh().unprotected_ns);
    std::fflush(reporter.text());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    set_bystanders(0);
    return zefcu_bench::finish("zefcu_bench_hostrt");
}
