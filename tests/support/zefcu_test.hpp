// Test support shared by every test file, on both backends.
#pragma once

#include <gtest/gtest.h>

#include "zefculib2.hpp"
#include "zefcu_capture.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <unistd.h>

namespace zefcu_test {

// ---- runtime controls: the stand-in's own; on the CUDA backend the fault and
// device-count controls do nothing (the tests that need them skip) and the
// counters count the real runtime's calls and allocations.
bool standin();
void reset_standin();
void set_device_count(int n);
void fail_nth_malloc(int k);
void fail_nth_memcpy(int k);
// A launch failure (the default) is sticky: it ends CUDA for the process.
void fail_next_launch(cudaError_t error = cudaErrorLaunchFailure);
size_t runtime_calls();
size_t live_allocations();
size_t live_bytes();
// Bytes of the device heap that new in device code draws from; 0 on the
// stand-in, whose kernels allocate with the host's throwing new.
size_t device_heap_size();

#define ZEFCU_REQUIRE_STANDIN()                                                  \
    do {                                                                         \
        if (!zefcu_test::standin()) GTEST_SKIP() << "needs the CPU stand-in's controls"; \
    } while (0)

// A kernel that faults on purpose (a null pointer, say) would be stopped by
// the undefined-behaviour sanitizer of a host build before it faults.
#if defined(ZEFCU_BACKEND_HOST)
#define ZEFCU_FAULTS_ON_PURPOSE __attribute__((no_sanitize("null")))
#else
#define ZEFCU_FAULTS_ON_PURPOSE
#endif

// ---- injection points
enum class fault { none, malloc, memcpy, launch };

// Makes the k-th next allocation or copy fail (out of memory, invalid
// argument), or the next launch (too many resources requested: a launch
// error that a GPU also reports without ending the process's CUDA).
inline void inject(fault kind, int k)
{
    switch (kind) {
    case fault::none: break;
    case fault::malloc: fail_nth_malloc(k); break;
    case fault::memcpy: fail_nth_memcpy(k); break;
    case fault::launch: fail_next_launch(cudaErrorLaunchOutOfResources); break;
    }
}

// The runtime's text for the error an injected fault of this kind causes.
inline const char* fault_text(fault kind)
{
    switch (kind) {
    case fault::malloc: return cudaGetErrorString(cudaErrorMemoryAllocation);
    case fault::memcpy: return cudaGetErrorString(cudaErrorInvalidValue);
    case fault::launch: return cudaGetErrorString(cudaErrorLaunchOutOfResources);
    default: return "";
    }
}

// After code that ran with the k-th allocation (copy) set to fail, k tried
// from 1 upwards: true when the code made k such calls or more and so met the
// fault, false when it made k - 1 and the fault, still pending, is used up here.
inline bool fault_reached(fault kind)
{
    bool failed = false;
    if (kind == fault::malloc) {
        void* p = nullptr;
        failed = cudaMalloc(&p, 1) != cudaSuccess;
        cudaFree(p);
    } else if (kind == fault::memcpy) {
        int a = 0, b = 1;
        failed = cudaMemcpy(&a, &b, sizeof a, cudaMemcpyHostToHost) != cudaSuccess;
    }
    cudaGetLastError();
    return !failed;
}

// ---- leaks: device allocations alive now that were not at start()
class leak_ledger {
public:
    void start() { baseline_ = live_allocations(); }
    // Empty when nothing leaked, otherwise a description of the leak.
    std::string check() const
    {
        size_t now = live_allocations();
        if (now <= baseline_) return {};
        return "leaked " + std::to_string(now - baseline_) + " device allocation(s)";
    }

private:
    size_t baseline_ = 0;
};

// ---- device buffers and directories owned by a test

// A device buffer owned by a test, read and written through the runtime.
template <typename T>
struct test_buffer {
    T* ptr = nullptr;
    int n = 0;

    explicit test_buffer(int count) : n(count)
    {
        EXPECT_EQ(cudaMalloc(&ptr, static_cast<size_t>(count) * sizeof(T)), cudaSuccess);
    }
    explicit test_buffer(const std::vector<T>& host) : test_buffer(static_cast<int>(host.size()))
    {
        write(host);
    }
    test_buffer(int count, T value) : test_buffer(std::vector<T>(count, value)) {}
    ~test_buffer() { cudaFree(ptr); }
    test_buffer(const test_buffer&) = delete;
    test_buffer& operator=(const test_buffer&) = delete;

    void write(const std::vector<T>& host)
    {
        EXPECT_EQ(cudaMemcpy(ptr, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    std::vector<T> read() const
    {
        std::vector<T> host(n);
        EXPECT_EQ(cudaMemcpy(host.data(), ptr, host.size() * sizeof(T), cudaMemcpyDeviceToHost),
                  cudaSuccess);
        return host;
    }
};

// Runs f in a fresh temporary directory, with or without test_scripts/ in it;
// returns the directory, for remove_tree.
inline std::string in_temporary_directory(bool with_scripts,
                                          const std::function<void(const std::string&)>& f)
{
    char tmpl[] = "/tmp/zefcu_bench_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    EXPECT_NE(dir, nullptr);
    const std::string root = dir ? dir : "";
    if (with_scripts) {
        EXPECT_EQ(mkdir((root + "/test_scripts").c_str(), 0755), 0);
    }
    char* cwd = getcwd(nullptr, 0);
    EXPECT_EQ(chdir(root.c_str()), 0);
    f(root);
    EXPECT_EQ(chdir(cwd), 0);
    std::free(cwd);
    return root;
}

// Removes a directory of in_temporary_directory and the benchmark's file in it.
inline void remove_tree(const std::string& root)
{
    std::remove((root + "/test_scripts/test_dbuff_rand_dpr32.bin").c_str());
    rmdir((root + "/test_scripts").c_str());
    rmdir(root.c_str());
}

// ---- printed output
using zefcu_capture::capture_stream;
using zefcu_capture::lines;

template <typename F>
std::string capture_stdout(F&& f)
{
    return capture_stream(stdout, std::forward<F>(f));
}

template <typename F>
std::string capture_stderr(F&& f)
{
    return capture_stream(stderr, std::forward<F>(f));
}

// ---- one check body on the host and inside a kernel (not in plain C++ callers)
#if defined(ZEFCU_KERNEL_CODE)
template <typename F>
__global__ void eval_kf(F f, decltype(f())* out)
{
    *out = f();
}

// Runs f() in a kernel of one thread and returns its result.  f is a functor
// with a __host__ __device__ call operator (nvcc does not take extended lambdas
// inside TEST bodies); its result must be trivially copyable.
template <typename F>
auto on_device(F f) -> decltype(f())
{
    using R = decltype(f());
    static_assert(std::is_trivially_copyable<R>::value, "on_device: result must be trivially copyable");
    R* d = nullptr;
    EXPECT_EQ(cudaMalloc(&d, sizeof(R)), cudaSuccess);
    zefcuda::launch(eval_kf<F>, dim3(1), dim3(1), f, d);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    R h{};
    EXPECT_EQ(cudaMemcpy(&h, d, sizeof(R), cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(d);
    return h;
}
#endif

// ---- bit patterns and ULP distances
inline unsigned long long bits(double x)
{
    unsigned long long b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
inline unsigned bits(float x)
{
    unsigned b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Equal bit patterns (so +0 and -0 differ), or both NaN whatever their payload.
template <typename R>
bool same_bits(R a, R b)
{
    return (a != a && b != b) || bits(a) == bits(b);
}

// Same bit pattern as expected rounded to T, or both NaN when NaN is expected.
template <typename T>
void expect_bits(T actual, double expected, const std::string& what)
{
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << what << ": " << actual;
    else
        EXPECT_EQ(bits(actual), bits(static_cast<T>(expected)))
            << what << ": " << actual << " expected " << expected;
}

// s * v equals v * s bit for bit in each of the N components.
template <int N, typename V, typename S>
void expect_left_product_is_right_product(const V& v, const S& s, const std::string& what)
{
    const V left = s * v, right = v * s;
    for (int i = 0; i < N; ++i)
        EXPECT_EQ(bits(left[i]), bits(right[i])) << what << ": component " << i;
}

// Names the instances of a typed test suite by the type's `name` member.
struct type_names {
    template <typename P>
    static std::string GetName(int)
    {
        return P::name;
    }
};

// Distance in units in the last place between two finite values of one type;
// -0 and +0 are the same point.  Counted in unsigned arithmetic (values of
// opposite sign are up to 2^64 - 2 apart) and capped at LLONG_MAX.
template <typename T>
long long ulp_distance(T a, T b)
{
    using U = std::conditional_t<sizeof(T) == 8, unsigned long long, unsigned>;
    constexpr U sign = U(1) << (sizeof(T) * 8 - 1);
    // Sign and magnitude onto one increasing scale around sign.
    const auto scale = [](T x) {
        U u;
        std::memcpy(&u, &x, sizeof u);
        return (u & sign) ? sign - (u & ~sign) : sign + u;
    };
    const U ka = scale(a), kb = scale(b);
    const unsigned long long d = ka > kb ? ka - kb : kb - ka;
    const unsigned long long cap = std::numeric_limits<long long>::max();
    return static_cast<long long>(d < cap ? d : cap);
}

// How far a device's normal deviate (dpr32_randnf) may lie from the host's: the
// device's logf and cosf are within 1 and 2 ulp of the exact results, and the
// square root and the product carry those differences into the deviate.
constexpr long long normal_deviate_ulps = 8;

}  // namespace zefcu_test
