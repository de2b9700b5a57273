// Benchmark of the host backend's CPU stand-in: what a launch costs against
// the number of live allocations and the number of frees behind it, with
// device-memory protection on and off, each as a ratio to the same launch in
// a fresh process state (measured first, in the same run); dbuff_sum before
// and after a hundred thousand calls; a million allocate/free pairs beside
// the system's own page mapping; buffer operations, launches and copies
// from one and from eight host threads, on one device or on eight; and users'
// kernels (a grid-stride saxpy, a shared-memory tree reduction) beside the
// same work as plain loops on as many host threads, with the cost of one
// barrier per kernel thread beside the platform's other ways to wait.
#include <zefculib2.hpp>
#include "zefcu_bench_report.hpp"
#include "zefcu_tool.hpp"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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

// ---- users' kernels against plain loops

constexpr int user_n = 10000000;
constexpr unsigned user_threads = 256;

__global__ void user_saxpy_kf(int n, float a, const float* x, float* y)
{
    for (int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); i < n;
         i += static_cast<int>(blockDim.x * gridDim.x))
        y[i] = a * x[i] + y[i];
}

__global__ void user_tree_sum_kf(const float* in, int n, float* block_sums)
{
    __shared__ float partial[user_threads];
    float s = 0;
    for (int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); i < n;
         i += static_cast<int>(blockDim.x * gridDim.x))
        s += in[i];
    partial[threadIdx.x] = s;
    __syncthreads();
    for (unsigned half = blockDim.x / 2; half > 0; half /= 2) {
        if (threadIdx.x < half) partial[threadIdx.x] += partial[threadIdx.x + half];
        __syncthreads();
    }
    if (threadIdx.x == 0) block_sums[blockIdx.x] = partial[0];
}

// The grid a CUDA programmer sizes a grid-stride loop with: 32 blocks per
// multiprocessor (the stand-in reports its host threads as multiprocessors).
unsigned user_blocks()
{
    cudaDeviceProp p;
    return cudaGetDeviceProperties(&p, 0) == cudaSuccess ? 32u * static_cast<unsigned>(p.multiProcessorCount) : 256u;
}

// Median times of the paired cases, for the summary after the run.
std::map<std::string, double>& paired_ns()
{
    static std::map<std::string, double> m;
    return m;
}

void note_ns(benchmark::State& state, const char* name, double total_ns)
{
    if (state.iterations() > 0) paired_ns()[name] = total_ns / static_cast<double>(state.iterations());
}

// A team of host threads kept for the whole benchmark, running one function
// over contiguous pieces of [0, n) per call, as a plain parallel loop would.
class plain_team {
public:
    explicit plain_team(unsigned n) : size_(n)
    {
        for (unsigned i = 1; i < n; ++i) threads_.emplace_back([this, i] { serve(i); });
    }
    ~plain_team()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
            ++generation_;
        }
        go_.notify_all();
        for (auto& t : threads_) t.join();
    }
    template <typename F>
    void run(long long n, F f)
    {
        body_ = [&](unsigned part) {
            f(n * part / size_, n * (part + 1) / size_);
        };
        {
            std::lock_guard<std::mutex> lock(m_);
            left_ = size_ - 1;
            ++generation_;
        }
        go_.notify_all();
        body_(0);
        std::unique_lock<std::mutex> lock(m_);
        done_.wait(lock, [&] { return left_ == 0; });
    }

private:
    void serve(unsigned part)
    {
        unsigned long long seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_);
                go_.wait(lock, [&] { return generation_ != seen; });
                seen = generation_;
                if (quit_) return;
            }
            body_(part);
            std::lock_guard<std::mutex> lock(m_);
            if (--left_ == 0) done_.notify_one();
        }
    }
    unsigned size_;
    std::vector<std::thread> threads_;
    std::function<void(unsigned)> body_;
    std::mutex m_;
    std::condition_variable go_, done_;
    unsigned long long generation_ = 0;
    unsigned left_ = 0;
    bool quit_ = false;
};

struct user_buffers {
    float* x = nullptr;
    float* y = nullptr;
    float* sums = nullptr;
    bool ok = false;
    user_buffers()
    {
        ok = cudaMalloc(&x, user_n * sizeof(float)) == cudaSuccess &&
             cudaMalloc(&y, user_n * sizeof(float)) == cudaSuccess &&
             cudaMalloc(&sums, 4096 * sizeof(float)) == cudaSuccess;
        if (ok) {
            zefcuda::dbuff_setall(x, user_n, 1.0f, 256, 256);
            zefcuda::dbuff_setall(y, user_n, 2.0f, 256, 256);
        }
    }
    ~user_buffers()
    {
        cudaFree(x);
        cudaFree(y);
        cudaFree(sums);
    }
};

void BM_user_saxpy(benchmark::State& state)
{
    set_bystanders(0);
    user_buffers b;
    if (!b.ok) return state.SkipWithError("allocation failed");
    const unsigned blocks = user_blocks();
    double ns = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        zefcuda::launch(user_saxpy_kf, dim3(blocks), dim3(user_threads), user_n, 0.5f, b.x, b.y);
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    if (cudaDeviceSynchronize() != cudaSuccess) state.SkipWithError("a launch failed");
    note_ns(state, "user_saxpy", ns);
}

void BM_plain_saxpy(benchmark::State& state)
{
    std::vector<float> x(user_n, 1.0f), y(user_n, 2.0f);
    plain_team team(static_cast<unsigned>(zefcu_hostrt::kernel_workers()));
    double ns = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        team.run(user_n, [&](long long first, long long last) {
            for (long long i = first; i < last; ++i) y[i] = 0.5f * x[i] + y[i];
        });
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    benchmark::DoNotOptimize(y.data());
    note_ns(state, "plain_saxpy", ns);
}

void BM_user_tree_reduction(benchmark::State& state)
{
    set_bystanders(0);
    user_buffers b;
    if (!b.ok) return state.SkipWithError("allocation failed");
    const unsigned blocks = std::min(user_blocks(), 4096u);
    double ns = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        zefcuda::launch(user_tree_sum_kf, dim3(blocks), dim3(user_threads), b.x, user_n, b.sums);
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    std::vector<float> sums(blocks);
    if (cudaMemcpy(sums.data(), b.sums, blocks * sizeof(float), cudaMemcpyDeviceToHost) != cudaSuccess)
        state.SkipWithError("a launch failed");
    note_ns(state, "user_tree_reduction", ns);
}

void BM_plain_sum(benchmark::State& state)
{
    std::vector<float> x(user_n, 1.0f);
    const unsigned workers = static_cast<unsigned>(zefcu_hostrt::kernel_workers());
    std::vector<float> partial(workers * 16);
    plain_team team(workers);
    double ns = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        team.run(user_n, [&](long long first, long long last) {
            float s = 0;
            for (long long i = first; i < last; ++i) s += x[i];
            partial[static_cast<size_t>(first * workers / user_n) * 16] = s;
        });
        float total = 0;
        for (unsigned w = 0; w < workers; ++w) total += partial[w * 16];
        benchmark::DoNotOptimize(total);
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    note_ns(state, "plain_sum", ns);
}

// ---- one barrier, per thread: range(0) threads wait for each other
// barriers_per_run times.

constexpr int barriers_per_run = 64;

__global__ void barriers_kf(int rounds)
{
    for (int r = 0; r < rounds; ++r) __syncthreads();
}

void BM_barrier_block_runner(benchmark::State& state)
{
    const unsigned threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) zefcuda::launch(barriers_kf, dim3(1), dim3(threads), barriers_per_run);
    if (cudaDeviceSynchronize() != cudaSuccess) state.SkipWithError("a launch failed");
    state.counters["ns_per_barrier_thread"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * barriers_per_run * threads,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The platform's own contexts: each thread passes control to the next with
// swapcontext, which also saves and restores the signal mask (a system call).
struct ucontext_ring {
    std::vector<ucontext_t> contexts;
    std::vector<std::vector<char>> stacks;
    ucontext_t host;
    unsigned n = 0;
    static ucontext_ring* self;
    static void thread_main(int t)
    {
        ucontext_ring& r = *self;
        const unsigned me = static_cast<unsigned>(t);
        for (int round = 0; round < barriers_per_run; ++round)
            swapcontext(&r.contexts[me], me + 1 < r.n ? &r.contexts[me + 1] : &r.contexts[0]);
    }
};
ucontext_ring* ucontext_ring::self = nullptr;

void BM_barrier_ucontext(benchmark::State& state)
{
    ucontext_ring r;
    r.n = static_cast<unsigned>(state.range(0));
    r.contexts.resize(r.n);
    r.stacks.assign(r.n, std::vector<char>(64 * 1024));
    ucontext_ring::self = &r;
    for (auto _ : state) {
        for (unsigned t = 0; t < r.n; ++t) {
            getcontext(&r.contexts[t]);
            r.contexts[t].uc_stack.ss_sp = r.stacks[t].data();
            r.contexts[t].uc_stack.ss_size = r.stacks[t].size();
            // The last thread's last round ends the ring.
            r.contexts[t].uc_link = &r.host;
            makecontext(&r.contexts[t], reinterpret_cast<void (*)()>(&ucontext_ring::thread_main), 1,
                        static_cast<int>(t));
        }
        swapcontext(&r.host, &r.contexts[0]);
    }
    state.counters["ns_per_barrier_thread"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * barriers_per_run * r.n,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One host thread per kernel thread, waiting at a pthread barrier.
void BM_barrier_threads(benchmark::State& state)
{
    const unsigned n = static_cast<unsigned>(state.range(0));
    pthread_barrier_t barrier;
    pthread_barrier_init(&barrier, nullptr, n);
    // The team waits as often as the run will: max_iterations is its length.
    const long long waits = barriers_per_run * static_cast<long long>(state.max_iterations);
    std::vector<std::thread> team;
    for (unsigned t = 1; t < n; ++t)
        team.emplace_back([&] {
            for (long long w = 0; w < waits; ++w) pthread_barrier_wait(&barrier);
        });
    for (auto _ : state)
        for (int r = 0; r < barriers_per_run; ++r) pthread_barrier_wait(&barrier);
    for (auto& t : team) t.join();
    pthread_barrier_destroy(&barrier);
    state.counters["ns_per_barrier_thread"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * barriers_per_run * n,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
BENCHMARK(BM_user_saxpy)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_saxpy)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_user_tree_reduction)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_sum)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_barrier_block_runner)->ArgName("threads")->Arg(32)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_barrier_ucontext)->ArgName("threads")->Arg(32)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_barrier_threads)->ArgName("threads")->Arg(8)->Arg(32)->UseRealTime()->Unit(benchmark::kMicrosecond);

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
    const auto& p = paired_ns();
    const auto ratio = [&](const char* user, const char* plain) {
        const auto u = p.find(user), q = p.find(plain);
        return u != p.end() && q != p.end() ? u->second / q->second : 0.0;
    };
    std::printf("users' kernels over plain loops on %d host threads: saxpy %.2f, 256-thread tree reduction %.2f\n",
                zefcu_hostrt::kernel_workers(), ratio("user_saxpy", "plain_saxpy"),
                ratio("user_tree_reduction", "plain_sum"));
    set_bystanders(0);
    return zefcu_bench::finish("zefcu_bench_hostrt");
}
