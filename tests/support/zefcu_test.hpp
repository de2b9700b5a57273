// Test support shared by every test file, on both backends.
#pragma once

#include <gtest/gtest.h>

#include "zefculib2.hpp"

#include <cstddef>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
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
void fail_next_launch();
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

// ---- printed output
// Runs f with standard output sent to a temporary file and returns what it printed.
template <typename F>
std::string capture_stdout(F&& f)
{
    std::fflush(stdout);
    std::FILE* tmp = std::tmpfile();
    int saved = dup(fileno(stdout));
    dup2(fileno(tmp), fileno(stdout));
    f();
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    std::string out;
    std::rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
    std::fclose(tmp);
    return out;
}

// Splits printed text into its lines (without the newlines).
inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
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

// Names the instances of a typed test suite by the type's `name` member.
struct type_names {
    template <typename P>
    static std::string GetName(int)
    {
        return P::name;
    }
};

// Distance in units in the last place between two finite values of one type.
template <typename T>
long long ulp_distance(T a, T b)
{
    using I = std::conditional_t<sizeof(T) == 8, long long, int>;
    I ia, ib;
    std::memcpy(&ia, &a, sizeof a);
    std::memcpy(&ib, &b, sizeof b);
    if (ia < 0) ia = std::numeric_limits<I>::min() - ia;
    if (ib < 0) ib = std::numeric_limits<I>::min() - ib;
    return ia > ib ? static_cast<long long>(ia) - ib : static_cast<long long>(ib) - ia;
}

// How far a device's normal deviate (dpr32_randnf) may lie from the host's: the
// device's logf and cosf are within 1 and 2 ulp of the exact results, and the
// square root and the product carry those differences into the deviate.
constexpr long long normal_deviate_ulps = 8;

}  // namespace zefcu_test
