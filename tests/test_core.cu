#include "support/child_process.hpp"
#include "support/zefcu_test.hpp"

#include <sys/wait.h>

#include <cmath>

using namespace zefcuda;

namespace {

TEST(Banner, PrintsOneLineAndExitsZero)
{
    std::FILE* p = popen(ZEFCU_BANNER_EXE, "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    EXPECT_EQ(out, "ZEFCULIB2: Cuda Library Tests.\n");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct constant_bits {
    unsigned long long nan_, inf_, pi_;
    unsigned fnan_, finf_, pif_;
    int nblocks, nthreads, cputhreads;
    bool nan_unequal, inf_above_max, finf_above_max;
    double two_pi, half_pi, arg_of_minus_one;
};

struct read_constants {
    ZEFCU_HD constant_bits operator()() const
    {
        constant_bits c;
        // memcpy is not usable in device code; a union read gives the pattern.
        union { double d; unsigned long long u; } dd;
        union { float f; unsigned u; } ff;
        dd.d = zefcuda::nan; c.nan_ = dd.u;
        dd.d = inf; c.inf_ = dd.u;
        dd.d = pi; c.pi_ = dd.u;
        ff.f = fnan; c.fnan_ = ff.u;
        ff.f = finf; c.finf_ = ff.u;
        ff.f = pif; c.pif_ = ff.u;
        c.nblocks = zefcu_defnblocks;
        c.nthreads = zefcu_defnthreads;
        c.cputhreads = zefcu_defcputhreads;
        c.nan_unequal = !(zefcuda::nan == zefcuda::nan);
        c.inf_above_max = inf > 1.7976931348623157e308;
        c.finf_above_max = finf > 3.4028234663852886e38f;
        c.two_pi = 2.0 * pi;
        c.half_pi = pi / 2.0;
        c.arg_of_minus_one = arg(-1.0, 0.0);  // device code of the zefcumath module
        return c;
    }
};

void expect_library_constants(const constant_bits& c)
{
    EXPECT_EQ(c.nan_, 0x7FF8000000000000ull);
    EXPECT_EQ(c.inf_, 0x7FF0000000000000ull);
    EXPECT_EQ(c.pi_, 0x400921FB54442D19ull);
    EXPECT_EQ(c.fnan_, 0x7FC00000u);
    EXPECT_EQ(c.finf_, 0x7F800000u);
    EXPECT_EQ(c.pif_, 0x40490FDBu);
    EXPECT_EQ(c.nblocks, 256);
    EXPECT_EQ(c.nthreads, 512);
    EXPECT_EQ(c.cputhreads, 8);
    EXPECT_TRUE(c.nan_unequal);
    EXPECT_TRUE(c.inf_above_max);
    EXPECT_TRUE(c.finf_above_max);
    EXPECT_EQ(zefcu_test::bits(c.two_pi), 0x401921FB54442D19ull);
    EXPECT_EQ(zefcu_test::bits(c.half_pi), 0x3FF921FB54442D19ull);
    EXPECT_EQ(zefcu_test::bits(c.arg_of_minus_one), 0x400921FB54442D19ull);
}

TEST(Constants, BitPatternsOnHostAndDevice)
{
    expect_library_constants(read_constants{}());
    expect_library_constants(zefcu_test::on_device(read_constants{}));
}

// The constants bound to reference parameters, as kernels of users bind them:
// the value types take their scalars by const reference, so in device code a
// constant without a device definition does not even compile.
struct bound_constants {
    double pi_, inf_re, nan_re, dpr64_mod, dpr64_mult;
    float finf_x, pif_y, fnan_re;
    int nblocks, nthreads, cputhreads, dpr32_mod_, dpr32_mult_;
};

template <typename T>
ZEFCU_HD T read_through(const T& ref)
{
    return ref;
}

struct bind_constants {
    ZEFCU_HD bound_constants operator()() const
    {
        bound_constants b;
        cmp::cucomp128 z(zefcuda::pi);
        b.pi_ = z.re;
        b.inf_re = (cmp::dtocomp(1, 1) + zefcuda::inf).re;
        cmp::cucomp128 n;
        n = zefcuda::nan;
        b.nan_re = n.re;
        b.finf_x = cuvect3f(zefcuda::finf, 0, 0).x;
        const cuvect3f v(1, 1, 1);
        b.pif_y = (v * zefcuda::pif).y;
        cmp::cucomp64 f;
        f = zefcuda::fnan;
        b.fnan_re = f.re;
        b.nblocks = read_through(zefcu_defnblocks);
        b.nthreads = read_through(zefcu_defnthreads);
        b.cputhreads = read_through(zefcu_defcputhreads);
        b.dpr32_mod_ = read_through(dpr32_mod);
        b.dpr32_mult_ = read_through(dpr32_mult);
        b.dpr64_mod = static_cast<double>(read_through(random_dpr64_mod));
        b.dpr64_mult = static_cast<double>(read_through(random_dpr64_mult));
        return b;
    }
};

void expect_bound_constants(const bound_constants& b)
{
    EXPECT_EQ(zefcu_test::bits(b.pi_), 0x400921FB54442D19ull);
    EXPECT_EQ(zefcu_test::bits(b.inf_re), 0x7FF0000000000000ull);
    EXPECT_EQ(zefcu_test::bits(b.nan_re), 0x7FF8000000000000ull);
    EXPECT_EQ(zefcu_test::bits(b.finf_x), 0x7F800000u);
    EXPECT_EQ(zefcu_test::bits(b.pif_y), 0x40490FDBu);
    EXPECT_EQ(zefcu_test::bits(b.fnan_re), 0x7FC00000u);
    EXPECT_EQ(b.nblocks, 256);
    EXPECT_EQ(b.nthreads, 512);
    EXPECT_EQ(b.cputhreads, 8);
    EXPECT_EQ(b.dpr32_mod_, 536870912);
    EXPECT_EQ(b.dpr32_mult_, 25137);
    EXPECT_EQ(b.dpr64_mod, 4294967295.0);
    EXPECT_EQ(b.dpr64_mult, 1201633.0);
}

TEST(Constants, BoundToReferencesOnHostAndDevice)
{
    expect_bound_constants(bind_constants{}());
    expect_bound_constants(zefcu_test::on_device(bind_constants{}));
}

__global__ void mark_kf(int* flag) { *flag = 1; }

TEST(CudaErrortrap, SilentWithoutPendingError)
{
    int result = -1;
    std::string out = zefcu_test::capture_stdout([&] { result = cuda_errortrap("x"); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(result, 0);
}

TEST(CudaErrortrap, ReportsAndClearsPendingError)
{
    launch(mark_kf, dim3(1), dim3(0), static_cast<int*>(nullptr));
    int result = -1;
    std::string out = zefcu_test::capture_stdout([&] { result = cuda_errortrap("x"); });
    EXPECT_EQ(out, "x :invalid configuration argument\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

struct refused_case {
    dim3 grid, block;
};

TEST(Launch, RefusedConfigurationsRunNothing)
{
    const refused_case cases[] = {
        {dim3(0), dim3(1)},        {dim3(1), dim3(0)},      {dim3(1), dim3(1025)},
        {dim3(1), dim3(32, 32, 2)}, {dim3(1u << 31), dim3(1)}, {dim3(1, 0, 1), dim3(1)},
    };
    int* flag = nullptr;
    ASSERT_EQ(cudaMalloc(&flag, sizeof(int)), cudaSuccess);
    for (const refused_case& c : cases) {
        const int zero = 0;
        ASSERT_EQ(cudaMemcpy(flag, &zero, sizeof zero, cudaMemcpyHostToDevice), cudaSuccess);
        launch(mark_kf, c.grid, c.block, flag);
        cudaDeviceSynchronize();
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration)
            << c.grid.x << "x" << c.grid.y << " blocks of " << c.block.x << "x" << c.block.y << "x"
            << c.block.z;
        int h = -1;
        ASSERT_EQ(cudaMemcpy(&h, flag, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
        EXPECT_EQ(h, 0);
    }
    cudaFree(flag);
}

// Records which thread handled each element, and as its how-manieth element.
__global__ void record_owner_kf(int N, int* owner, int* order)
{
    int k = 0;
    grid_stride_loop(N, [&](int i) {
        owner[i] = static_cast<int>(grid_thread_index());
        order[i] = k++;
    });
}

TEST(GridStrideLoop, TwoBlocksOfThreeThreadsOverTenElements)
{
    const int N = 10;
    int *owner = nullptr, *order = nullptr;
    ASSERT_EQ(cudaMalloc(&owner, N * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&order, N * sizeof(int)), cudaSuccess);
    ASSERT_EQ(launch_sync(record_owner_kf, 2, 3, N, owner, order), cudaSuccess);
    int h_owner[N], h_order[N];
    cudaMemcpy(h_owner, owner, sizeof h_owner, cudaMemcpyDeviceToHost);
    cudaMemcpy(h_order, order, sizeof h_order, cudaMemcpyDeviceToHost);
    cudaFree(owner);
    cudaFree(order);
    for (int i = 0; i < N; ++i) EXPECT_EQ(h_owner[i], i % 6) << "element " << i;
    // Thread 0: elements 0 and 6; thread 3: 3 and 9; thread 5: only 5.
    EXPECT_EQ(h_order[0], 0);
    EXPECT_EQ(h_order[6], 1);
    EXPECT_EQ(h_order[3], 0);
    EXPECT_EQ(h_order[9], 1);
    EXPECT_EQ(h_order[5], 0);
}

// 2^31 + 1024 threads, a grid a GPU accepts: with a 32-bit index the last 1024
// threads and the stride would be negative and write outside the buffer.
TEST(GridStrideLoop, MoreThanTwoToTheThirtyOneThreadsOverTenElements)
{
    const int N = 10;
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, N * sizeof(float)), cudaSuccess);
    dbuff_setall(d, N, 5.0f, 2097153, 1024);
    float h[N];
    ASSERT_EQ(cudaMemcpy(h, d, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(d);
    for (int i = 0; i < N; ++i) EXPECT_EQ(h[i], 5.0f) << "element " << i;
}

TEST(LaunchFrame, PrintsTheOperationsMessageOnFailureOnly)
{
    int* flag = nullptr;
    ASSERT_EQ(cudaMalloc(&flag, sizeof(int)), cudaSuccess);
    cudaError_t ok = cudaErrorMemoryAllocation;
    std::string out = zefcu_test::capture_stdout([&] { ok = launch_checked("op", mark_kf, 1, 1, flag); });
    EXPECT_EQ(ok, cudaSuccess);
    EXPECT_EQ(out, "");
    out = zefcu_test::capture_stdout([&] { launch_checked("dbuff_sum", mark_kf, 1, 0, flag); });
    EXPECT_EQ(out, "zefcu::dbuff_sum error: invalid configuration argument\n");
    out = zefcu_test::capture_stdout([&] { launch_checked("dbuff_sum", mark_kf, -1, 4, flag); });
    EXPECT_EQ(out, "zefcu::dbuff_sum error: invalid configuration argument\n");
    cudaFree(flag);
}

TEST(LaunchFrame, ReportsAnInjectedLaunchFailure)
{
    ZEFCU_REQUIRE_STANDIN();
    zefcu_test::in_child("launch failure", [] {
        zefcu_test::fail_next_launch();
        std::string out = zefcu_test::capture_stdout(
            [&] { launch_checked("dbuff_setall", mark_kf, 1, 1, static_cast<int*>(nullptr)); });
        EXPECT_EQ(out, "zefcu::dbuff_setall error: unspecified launch failure\n");
    });
}

TEST(TestSupport, UlpDistanceAcrossZeroAndAtTheExtremes)
{
    using zefcu_test::ulp_distance;
    const double dmax = std::numeric_limits<double>::max();
    const float fmax = std::numeric_limits<float>::max();
    EXPECT_EQ(ulp_distance(1.0, std::nextafter(1.0, 2.0)), 1);
    EXPECT_EQ(ulp_distance(-0.0, 0.0), 0);
    EXPECT_EQ(ulp_distance(-0.0f, 0.0f), 0);
    EXPECT_EQ(ulp_distance(-std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::denorm_min()), 2);
    EXPECT_EQ(ulp_distance(1.0f, -1.0f), 2LL * 0x3F800000);
    EXPECT_EQ(ulp_distance(-1.0, 1.0), 2LL * 0x3FF0000000000000);
    EXPECT_EQ(ulp_distance(fmax, -fmax), 2LL * 0x7F7FFFFF);
    // Wider than long long: a wrong-signed result fails any allowance.
    EXPECT_EQ(ulp_distance(dmax, -dmax), std::numeric_limits<long long>::max());
    EXPECT_EQ(ulp_distance(-dmax, dmax), std::numeric_limits<long long>::max());
}

}  // namespace
