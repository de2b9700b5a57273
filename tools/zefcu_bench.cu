// Benchmark of the device-buffer operations: first the library's own
// random-fill benchmark (its file in test_scripts/ of the current directory), then
// wall-clock timings of each operation on 25 000 000 floats, with elements per
// second and bytes per second.
#include <zefculib2.hpp>

#include "zefcu_tool.hpp"

#include <benchmark/benchmark.h>

#include "zefcu_bench_report.hpp"
#include "zefcu_capture.hpp"
#include "zefcu_device_check.hpp"
#include "zefcu_fill_peers.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int N = 25000000;
constexpr int nblocks = zefcuda::zefcu_defnblocks;
constexpr int nthreads = zefcuda::zefcu_defnthreads;

// One device buffer and one host buffer of N floats for all benchmarks,
// allocated and touched once, outside the timings.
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

std::vector<float>& host_buffer()
{
    static std::vector<float> v(N, 1.0f);
    return v;
}

// The fills overwrite the buffers: each reduction sets its own input to ones,
// outside the timed loop, whichever case ran before.
float* device_ones()
{
    zefcuda::dbuff_setall(buffer(), N, 1.0f, nblocks, nthreads);
    return buffer();
}

const float* host_ones()
{
    std::fill(host_buffer().begin(), host_buffer().end(), 1.0f);
    return host_buffer().data();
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
    float* x = device_ones();
    for (auto _ : state) benchmark::DoNotOptimize(zefcuda::dbuff_sum(x, N));
    count(state);
}

void BM_dbuff_minmax(benchmark::State& state)
{
    float* x = device_ones();
    float lo = 0, hi = 0;
    for (auto _ : state) zefcuda::dbuff_minmax(x, N, &lo, &hi);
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


// ---- The status-returning sum at three sizes, against dbuff_sum and a plain
// single-threaded loop over the same number of host floats.  At small sizes
// the fixed costs of a call dominate: the two launches, the copy of the result
// and, for dbuff_sum, the allocation and release of its partial sums.
namespace reduce_bench {

template <int n>
void BM_reduce_sum(benchmark::State& state)
{
    const float* x = device_ones();
    float r = 0;
    for (auto _ : state) {
        if (zefcuda::reduce_sum(x, n, &r) != cudaSuccess) {
            state.SkipWithError("reduce_sum failed");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

template <int n>
void BM_reduce_dbuff_sum(benchmark::State& state)
{
    float* x = device_ones();
    for (auto _ : state) benchmark::DoNotOptimize(zefcuda::dbuff_sum(x, n));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

template <int n>
void BM_reduce_plain_loop(benchmark::State& state)
{
    const float* x = host_ones();
    for (auto _ : state) {
        float s = 0;
        for (int i = 0; i < n; ++i) s = s + x[i];
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// The fills at n with the default launch: every thread finds its own
// starting state, the threads without elements none.
template <int n>
void BM_reduce_small_setall(benchmark::State& state)
{
    float* x = buffer();
    for (auto _ : state) zefcuda::dbuff_setall(x, n, 1.0f, zefcuda::zefcu_defnblocks, zefcuda::zefcu_defnthreads);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

template <int n>
void BM_reduce_small_dpr32(benchmark::State& state)
{
    float* x = buffer();
    int seed = 15;
    for (auto _ : state)
        zefcuda::dbuff_rand_dpr32(x, n, &seed, zefcuda::zefcu_defnblocks, zefcuda::zefcu_defnthreads);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

BENCHMARK_TEMPLATE(BM_reduce_small_setall, 1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_reduce_small_dpr32, 1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_reduce_sum, 1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_reduce_dbuff_sum, 1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_reduce_plain_loop, 1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_reduce_sum, 100000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_reduce_dbuff_sum, 100000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_reduce_plain_loop, 100000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_reduce_sum, 10000000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_reduce_dbuff_sum, 10000000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_reduce_plain_loop, 10000000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace reduce_bench

// ---- The counter-based generator: its fill against the 32-bit LCG fill
// and against plain single-thread host loops of both generators, each making
// the same number of uniform floats.  The ratios are printed after the run.
namespace philox_bench {

void BM_philox_dbuff_rand_philox(benchmark::State& state)
{
    unsigned long long offset = 0;
    for (auto _ : state) {
        zefcuda::dbuff_rand_philox(buffer(), N, 15, offset);
        offset += N;
    }
    count(state);
}

void BM_philox_host_loop_philox(benchmark::State& state)
{
    zefcuda::philox_stream s = zefcuda::philox_stream_init(15, 0);
    float* out = host_buffer().data();
    for (auto _ : state) {
        for (int i = 0; i < N; i += 4) {
            const zefcuda::philox4x32_ctr w = zefcuda::philox_u32x4(&s);
            for (int k = 0; k < 4 && i + k < N; ++k) out[i + k] = zefcuda::philox_u32_to_uniformf(w.v[k]);
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    count(state);
}

void BM_philox_host_loop_dpr32(benchmark::State& state)
{
    int seed = 15;
    float* out = host_buffer().data();
    for (auto _ : state) {
        for (int i = 0; i < N; ++i) out[i] = zefcuda::dpr32_randf(&seed);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    count(state);
}

BENCHMARK(BM_philox_dbuff_rand_philox)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_philox_host_loop_philox)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_philox_host_loop_dpr32)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace philox_bench

// ---- The peers of the buffer operations above: plain host loops over the
// host buffer.  The reductions against a streaming read (a sum loop with
// independent accumulators, on one thread and on as many threads as the
// device's multiprocessors, which on the host backend are its workers) and
// against the plain sequential loop, setall against memset, the 32-bit random
// fill against its recurrence run contiguously on one thread (the generator's
// host loop above).  Run once more with ZEFCU_HOSTRT_WORKERS=1 for the
// one-core numbers.
namespace pass_bench {

int peer_threads()
{
    int dev = 0, n = 1;
    cudaDeviceProp prop{};
    if (cudaGetDevice(&dev) == cudaSuccess && cudaGetDeviceProperties(&prop, dev) == cudaSuccess)
        n = prop.multiProcessorCount;
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(1, std::min(n, cpus > 0 ? cpus : 1));
}

float stream_sum(const float* x, size_t n)
{
    float acc[8] = {};
    const size_t whole = n - n % 8;
    size_t i = 0;
    for (; i < whole; i += 8)
        for (int k = 0; k < 8; ++k) acc[k] += x[i + k];
    for (; i < n; ++i) acc[0] += x[i];
    float s = 0;
    for (float a : acc) s += a;
    return s;
}

void BM_pass_host_stream_read(benchmark::State& state)
{
    const float* x = host_ones();
    for (auto _ : state) benchmark::DoNotOptimize(stream_sum(x, N));
    count(state);
}

void BM_pass_host_stream_read_threads(benchmark::State& state)
{
    const float* x = host_ones();
    const int t = peer_threads();
    std::vector<float> part(static_cast<size_t>(t) * 16);
    for (auto _ : state) {
        std::vector<std::thread> team;
        const size_t chunk = (static_cast<size_t>(N) + t - 1) / t;
        for (int k = 0; k < t; ++k)
            team.emplace_back([&, k] {
                const size_t a = std::min<size_t>(N, k * chunk), b = std::min<size_t>(N, a + chunk);
                part[k * 16] = stream_sum(x + a, b - a);
            });
        for (auto& th : team) th.join();
        benchmark::DoNotOptimize(part.data());
    }
    state.counters["threads"] = t;
    count(state);
}

void BM_pass_host_sequential_sum(benchmark::State& state)
{
    const float* x = host_ones();
    for (auto _ : state) {
        float s = 0;
        for (int i = 0; i < N; ++i) s = s + x[i];
        benchmark::DoNotOptimize(s);
    }
    count(state);
}

void BM_pass_host_sequential_minmax(benchmark::State& state)
{
    const float* x = host_ones();
    for (auto _ : state) {
        float mx = x[0], mn = x[0];
        for (int i = 0; i < N; ++i) {
            if (x[i] > mx) mx = x[i];
            if (x[i] < mn) mn = x[i];
        }
        benchmark::DoNotOptimize(mx + mn);
    }
    count(state);
}

void BM_pass_host_memset(benchmark::State& state)
{
    float* x = host_buffer().data();
    for (auto _ : state) {
        std::memset(x, 0, sizeof(float) * N);
        benchmark::DoNotOptimize(x);
        benchmark::ClobberMemory();
    }
    count(state);
}

BENCHMARK(BM_pass_host_stream_read)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pass_host_stream_read_threads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pass_host_sequential_sum)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pass_host_sequential_minmax)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pass_host_memset)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace pass_bench

// ---- The fills against their AVX2 peers (zefcu_fill_peers.hpp): the same
// recurrences with the same bits at the same logical thread count, on as many
// host threads as the stand-in has workers.  Each peer is checked bit for bit
// against the library's fill before it is timed, on a length that takes every
// path of the host walk (whole groups of four rows, single rows, a partial
// last row) and, for Philox, an offset that starts inside a block.
namespace fill_peer_bench {

enum fill_kind { dpr32, dpr32n, dpr64, philox };

constexpr int check_n = 9 * nblocks * nthreads + 1001;
constexpr unsigned long long check_offset = 3;

void library_fill(fill_kind kind, float* d, int n, unsigned long long offset)
{
    int s32 = 15;
    long s64 = 15;
    switch (kind) {
    case dpr32: zefcuda::dbuff_rand_dpr32(d, n, &s32, nblocks, nthreads); break;
    case dpr32n: zefcuda::dbuff_rand_dpr32n(d, n, &s32, nblocks, nthreads); break;
    case dpr64: zefcuda::dbuff_rand_dpr64(d, n, &s64, nblocks, nthreads); break;
    case philox: zefcuda::dbuff_rand_philox(d, n, 15, offset); break;
    }
}

void peer_fill(fill_kind kind, float* h, int n, unsigned long long offset)
{
    const int workers = pass_bench::peer_threads();
    switch (kind) {
    case dpr32: zefcu_fill_peer::dpr32(h, n, 15, nblocks * nthreads, workers); break;
    case dpr32n: zefcu_fill_peer::dpr32n(h, n, 15, nblocks * nthreads, workers); break;
    case dpr64: zefcu_fill_peer::dpr64(h, n, 15, nblocks * nthreads, workers); break;
    case philox: zefcu_fill_peer::philox_uniformf(h, n, 15, offset, workers); break;
    }
}

bool same_bits(fill_kind kind)
{
    std::vector<float> lib(check_n), peer(check_n);
    library_fill(kind, buffer(), check_n, check_offset);
    if (cudaMemcpy(lib.data(), buffer(), sizeof(float) * check_n, cudaMemcpyDeviceToHost) != cudaSuccess)
        return false;
    peer_fill(kind, peer.data(), check_n, check_offset);
    return std::memcmp(lib.data(), peer.data(), sizeof(float) * check_n) == 0;
}

template <fill_kind kind>
void BM_fill_library(benchmark::State& state)
{
    for (auto _ : state) library_fill(kind, buffer(), N, 0);
    count(state);
}

template <fill_kind kind>
void BM_fill_avx2(benchmark::State& state)
{
    if (!zefcu_fill_peer::avx2_available()) {
        state.SkipWithError("no AVX2 on this CPU");
        return;
    }
    if (!same_bits(kind)) {
        state.SkipWithError("the peer's values differ from the library's");
        return;
    }
    float* out = host_buffer().data();
    for (auto _ : state) {
        peer_fill(kind, out, N, 0);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = pass_bench::peer_threads();
    count(state);
}

BENCHMARK_TEMPLATE(BM_fill_library, dpr32)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_fill_avx2, dpr32)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_fill_library, dpr32n)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_fill_avx2, dpr32n)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_fill_library, dpr64)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_fill_avx2, dpr64)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_fill_library, philox)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_fill_avx2, philox)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace fill_peer_bench

// The console report, with the ratios of the medians after the run.
class ratio_reporter : public zefcu_bench::median_reporter {
public:
    void print_ratios() const
    {
        print_philox();
        print_fill_peers();
        print_passes();
        print_reduce_sum();
    }

private:
    // One line per pair of cases that both ran: the label, the time ratio
    // and, with `percent`, the second's speed in percent of the first's.
    template <std::size_t K>
    void print_pairs(const char* const (&pairs)[K][3], bool percent) const
    {
        for (const auto& p : pairs) {
            double a = 0, b = 0;
            if (!seconds(p[0], &a) || !seconds(p[1], &b)) continue;  // filtered out
            if (percent)
                std::fprintf(text(), "  %-60s %8.3f %7.1f %%\n", p[2], a / b, 100.0 * b / a);
            else
                std::fprintf(text(), "  %-60s %8.3f\n", p[2], a / b);
        }
    }

    void print_philox() const
    {
        static const char* const pairs[][3] = {
            {"BM_philox_dbuff_rand_philox", "BM_dbuff_rand_dpr32", "dbuff_rand_philox / dbuff_rand_dpr32"},
            {"BM_philox_dbuff_rand_philox", "BM_philox_host_loop_philox",
             "dbuff_rand_philox / host loop of philox_u32x4 (one thread)"},
            {"BM_philox_host_loop_philox", "BM_philox_host_loop_dpr32",
             "host loop of philox_u32x4 / host loop of dpr32_randf"},
        };
        std::fprintf(text(), "time ratios, %d uniform floats (below 1: the first is faster)\n", N);
        print_pairs(pairs, false);
    }

    void print_fill_peers() const
    {
        static const char* const pairs[][3] = {
            {"BM_fill_library<dpr32>", "BM_fill_avx2<dpr32>", "dbuff_rand_dpr32 / its AVX2 peer"},
            {"BM_fill_library<dpr32n>", "BM_fill_avx2<dpr32n>", "dbuff_rand_dpr32n / its AVX2 peer"},
            {"BM_fill_library<dpr64>", "BM_fill_avx2<dpr64>", "dbuff_rand_dpr64 / its AVX2 peer"},
            {"BM_fill_library<philox>", "BM_fill_avx2<philox>", "dbuff_rand_philox<float> / its AVX2 peer"},
        };
        std::fprintf(text(), "time ratios, %d floats, the same logical threads, %d host threads "
                             "(below 1: the library is faster)\n",
                     N, pass_bench::peer_threads());
        print_pairs(pairs, false);
    }

    void print_passes() const
    {
        static const char* const pairs[][3] = {
            {"BM_dbuff_sum", "BM_pass_host_stream_read_threads", "dbuff_sum / streaming read, peer threads"},
            {"BM_dbuff_sum", "BM_pass_host_stream_read", "dbuff_sum / streaming read, one thread"},
            {"BM_dbuff_sum", "BM_pass_host_sequential_sum", "dbuff_sum / sequential sum loop"},
            {"BM_dbuff_minmax", "BM_pass_host_stream_read_threads", "dbuff_minmax / streaming read, peer threads"},
            {"BM_dbuff_minmax", "BM_pass_host_stream_read", "dbuff_minmax / streaming read, one thread"},
            {"BM_dbuff_minmax", "BM_pass_host_sequential_minmax", "dbuff_minmax / sequential minmax loop"},
            {"BM_dbuff_setall", "BM_pass_host_memset", "dbuff_setall / memset"},
            {"BM_dbuff_rand_dpr32", "BM_philox_host_loop_dpr32", "dbuff_rand_dpr32 / dpr32 loop, one thread"},
        };
        std::fprintf(text(), "medians, %d floats, %d peer threads: time ratio (below 1: the operation is faster) "
                    "and the operation's speed in percent of its peer's\n",
                    N, pass_bench::peer_threads());
        print_pairs(pairs, true);
    }

    void print_reduce_sum() const
    {
        static const char* const pairs[][3] = {
            {"BM_reduce_sum<1000>", "BM_reduce_plain_loop<1000>", "reduce_sum / plain loop, n = 10^3"},
            {"BM_reduce_dbuff_sum<1000>", "BM_reduce_plain_loop<1000>", "dbuff_sum / plain loop, n = 10^3"},
            {"BM_reduce_sum<100000>", "BM_reduce_plain_loop<100000>", "reduce_sum / plain loop, n = 10^5"},
            {"BM_reduce_dbuff_sum<100000>", "BM_reduce_plain_loop<100000>", "dbuff_sum / plain loop, n = 10^5"},
            {"BM_reduce_sum<10000000>", "BM_reduce_plain_loop<10000000>", "reduce_sum / plain loop, n = 10^7"},
            {"BM_reduce_dbuff_sum<10000000>", "BM_reduce_plain_loop<10000000>",
             "dbuff_sum / plain loop, n = 10^7"},
            {"BM_reduce_small_dpr32<1000>", "BM_reduce_small_setall<1000>",
             "dbuff_rand_dpr32 / dbuff_setall, n = 10^3, default launch"},
        };
        std::printf("medians, sums of n floats: time ratio to the plain single-threaded loop "
                    "(below 1: the sum is faster)\n");
        print_pairs(pairs, false);
    }
};

const char help[] =
    "usage: zefcu_bench [Google Benchmark options]\n"
    "       zefcu_bench --help | --version\n"
    "Runs the library's random-fill benchmark test_dbuff_rand_dpr32, then times each buffer\n"
    "operation and the fills on 25 000 000 floats (wall-clock time, elements and bytes per\n"
    "second) beside plain host loops and, where the CPU has AVX2, AVX2 fills of the same\n"
    "bits (each checked against the library's first), and prints the time ratios of the\n"
    "medians.\n"
    "Files: test_scripts/test_dbuff_rand_dpr32.bin under the current directory, 200 MB (two\n"
    "records of 5000 x 5000 floats); test_scripts/ is created when missing.\n"
    "On the host backend the stand-in's page protection is off (ZEFCU_HOSTRT_PROTECT=0).\n"
    "Exit status: 0 after the run, 1 without a usable device or when the file or the report\n"
    "could not be written, 2 for a bad argument.\n";

// The library's own benchmark, its lines passed on; false when it printed an
// error (it reports a file it could not write only so).
bool run_fill_benchmark(std::FILE* text)
{
    zefcu_tool_prepare_bench_dir("zefcu_bench");
    const std::string out = zefcu_capture::capture_stream(stdout, [] { zefcuda::test_dbuff_rand_dpr32(); });
    std::fputs(out.c_str(), text);
    return out.find("Error: ") == std::string::npos && cudaGetLastError() == cudaSuccess;
}

}  // namespace

int main(int argc, char** argv)
{
    // The host backend's page protection is a checking aid; it is not timed.
    setenv("ZEFCU_HOSTRT_PROTECT", "0", 0);
    const int status = zefcu_bench::start("zefcu_bench", help, &argc, argv);
    if (status >= 0) return status;
    if (!zefcu_require_device("zefcu_bench")) return 1;

    ratio_reporter reporter;
    std::fprintf(reporter.text(), "[1/2] test_dbuff_rand_dpr32 (writes %s/%s)\n",
                 zefcu_tool_current_directory().c_str(), zefcu_bench_file);
    if (!run_fill_benchmark(reporter.text())) return 1;
    std::fprintf(reporter.text(), "[2/2] buffer operations on %d floats, wall-clock time\n", N);
    std::fflush(reporter.text());
    buffer();  // allocated and touched once, outside the timings
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    cudaFree(buffer());
    return zefcu_bench::finish("zefcu_bench");
}
