#include "support/zefcu_test.hpp"
#include "support/child_process.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <limits>
#include <thread>

using namespace zefcuda;
using zefcu_test::bits;
using zefcu_test::capture_stderr;
using zefcu_test::capture_stdout;
using zefcu_test::test_buffer;
using zefcu_test::fault;

namespace {

// Values over several binary orders of magnitude and both signs, so that the
// order of the additions shows in the last bits of a sum; integers large
// enough for their sums to wrap.
template <typename T>
std::vector<T> spread_values(std::size_t n)
{
    std::vector<T> v(n);
    int s = 4711;
    for (std::size_t i = 0; i < n; ++i) {
        const float u = dpr32_randf(&s) - 0.4f;
        if constexpr (std::is_floating_point<T>::value)
            v[i] = static_cast<T>(u) * static_cast<T>(1 << (i % 11)) / T(3);
        else
            v[i] = static_cast<T>(static_cast<long long>(u * 2e9f) * (i % 3 == 0 ? 1000003LL : 1LL));
    }
    return v;
}

// Floating-point values by their bits (NaN as NaN), integers by value.
template <typename T>
bool same_bits(T a, T b)
{
    if constexpr (std::is_floating_point<T>::value)
        return zefcu_test::same_bits(a, b);
    else
        return a == b;
}

template <typename T>
T wrap_add(T a, T b)
{
    return zefcuda::detail::wrapping_add(a, b);
}

// Thread k adds x[k], x[k + T], ... from 0; then the T partials in thread order.
template <typename T>
T strided_sum(const std::vector<T>& x, long long nthr)
{
    T total = 0;
    for (long long k = 0; k < nthr; ++k) {
        T partial = 0;
        for (std::size_t i = k; i < x.size(); i += nthr) partial = wrap_add(partial, x[i]);
        total = wrap_add(total, partial);
    }
    return total;
}

long long threads_of(dbuff_launch ls) { return static_cast<long long>(ls.nblocks) * ls.nthreads; }

// A failing runtime call of a reduction says nothing on either stream.
template <typename F>
std::string printed_by(F&& f)
{
    std::string err;
    std::string out = capture_stdout([&] { err = capture_stderr(f); });
    return out + err;
}

template <typename T>
struct ReduceTyped : testing::Test {};
using reduce_types = testing::Types<float, double, int, unsigned, long long>;
TYPED_TEST_SUITE(ReduceTyped, reduce_types);

TEST(ReduceLaunch, ExtendsTheBufferRulesPastInt)
{
    struct launch_case {
        std::size_t n;
        dbuff_launch sum, minmax;
    };
    const launch_case cases[] = {
        {1, {1, 1}, {1, 1}},
        {26, {1, 1}, {25, 1}},
        {101, {10, 3}, {25, 2}},
        {1000, {10, 10}, {25, 6}},
        {2621440, {10, 512}, {25, 323}},
        {static_cast<std::size_t>(INT_MAX), {10, 512}, {25, 512}},
        {std::size_t(1) << 31, {10, 512}, {25, 512}},
        {std::size_t(1) << 40, {10, 512}, {25, 512}},
    };
    for (const launch_case& c : cases) {
        const dbuff_launch s = reduce_sum_launch(c.n), m = reduce_minmax_launch(c.n);
        EXPECT_EQ(s.nblocks, c.sum.nblocks) << c.n;
        EXPECT_EQ(s.nthreads, c.sum.nthreads) << c.n;
        EXPECT_EQ(m.nblocks, c.minmax.nblocks) << c.n;
        EXPECT_EQ(m.nthreads, c.minmax.nthreads) << c.n;
        if (c.n <= static_cast<std::size_t>(INT_MAX)) {
            EXPECT_EQ(dbuff_sum_launch(static_cast<int>(c.n)).nthreads, s.nthreads) << c.n;
            EXPECT_EQ(dbuff_minmax_launch(static_cast<int>(c.n)).nthreads, m.nthreads) << c.n;
        }
    }
}

TYPED_TEST(ReduceTyped, SumAddsStridedPartialsInThreadOrder)
{
    using T = TypeParam;
    for (std::size_t n : {1, 100, 101, 1000, 30000}) {
        const std::vector<T> x = spread_values<T>(n);
        test_buffer<T> d(x);
        T sum = 0;
        ASSERT_EQ(reduce_sum(d.ptr, n, &sum), cudaSuccess) << n;
        EXPECT_TRUE(same_bits(sum, strided_sum(x, threads_of(reduce_sum_launch(n))))) << n;
        if constexpr (std::is_same<T, float>::value || std::is_same<T, double>::value || std::is_same<T, int>::value) {
            EXPECT_TRUE(same_bits(sum, dbuff_sum(d.ptr, static_cast<int>(n)))) << n;
        }
    }
    // The order shows in the bits with these values.
    if constexpr (std::is_floating_point<T>::value) {
        const std::vector<T> x = spread_values<T>(1000);
        ASSERT_FALSE(same_bits(strided_sum(x, 100), strided_sum(x, 1)));
    }
}

TYPED_TEST(ReduceTyped, ExtremesAndTheirFirstIndices)
{
    using T = TypeParam;
    for (std::size_t n : {1, 25, 26, 1000, 30000}) {
        std::vector<T> x = spread_values<T>(n);
        // The extremes twice, the later copy in a lower thread's slice.
        const auto lo = std::min_element(x.begin(), x.end()), hi = std::max_element(x.begin(), x.end());
        const std::size_t ilo = lo - x.begin(), ihi = hi - x.begin();
        if (n > 50) {
            x[ilo + 1 < n ? ilo + 1 : ilo - 1] = *lo;
            x[ihi + 1 < n ? ihi + 1 : ihi - 1] = *hi;
        }
        test_buffer<T> d(x);
        T mn = 1, mx = 0;
        ASSERT_EQ(reduce_minmax(d.ptr, n, &mn, &mx), cudaSuccess);
        EXPECT_EQ(mn, *std::min_element(x.begin(), x.end())) << n;
        EXPECT_EQ(mx, *std::max_element(x.begin(), x.end())) << n;
        std::size_t imin = n, imax = n;
        ASSERT_EQ(argmin(d.ptr, n, &imin), cudaSuccess);
        ASSERT_EQ(argmax(d.ptr, n, &imax), cudaSuccess);
        EXPECT_EQ(imin, static_cast<std::size_t>(std::min_element(x.begin(), x.end()) - x.begin())) << n;
        EXPECT_EQ(imax, static_cast<std::size_t>(std::max_element(x.begin(), x.end()) - x.begin())) << n;
    }
}

// Element i belongs to thread i mod 25 of reduce_minmax_launch(50) = 25 x 1.
std::vector<float> ramp_with(std::size_t n, std::initializer_list<std::pair<std::size_t, float>> set)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i % 10 + 1);
    for (const auto& p : set) v[p.first] = p.second;
    return v;
}

TEST(ReduceMinmax, NaNsSignedZerosAndTiesAsTheBufferReduction)
{
    const float qnan = std::numeric_limits<float>::quiet_NaN();
    struct nan_case {
        const char* what;
        std::vector<float> x;
        std::size_t argmin, argmax;
    };
    const nan_case cases[] = {
        {"NaN in element 0", ramp_with(50, {{0, qnan}, {30, -100}}), 0, 0},
        {"NaN first element of thread 3 hides element 28", ramp_with(50, {{3, qnan}, {28, 100}, {40, -100}}), 40,
         9},
        {"NaN second element of thread 3 is ignored", ramp_with(50, {{28, qnan}, {3, 100}}), 0, 3},
        {"-0 in thread 0's second element, +0 in thread 1's first", ramp_with(50, {{25, -0.0f}, {1, 0.0f}}), 1, 9},
        {"equal maxima in elements 30 and 7", ramp_with(50, {{30, 50}, {7, 50}}), 0, 7},
    };
    for (const nan_case& c : cases) {
        test_buffer<float> d(c.x);
        float dmn = 0, dmx = 0, mn = 0, mx = 0;
        dbuff_minmax(d.ptr, 50, &dmn, &dmx);
        ASSERT_EQ(reduce_minmax(d.ptr, 50, &mn, &mx), cudaSuccess) << c.what;
        EXPECT_TRUE(same_bits(mn, dmn)) << c.what;
        EXPECT_TRUE(same_bits(mx, dmx)) << c.what;
        std::size_t imin = 99, imax = 99;
        ASSERT_EQ(argmin(d.ptr, 50, &imin), cudaSuccess);
        ASSERT_EQ(argmax(d.ptr, 50, &imax), cudaSuccess);
        EXPECT_EQ(imin, c.argmin) << c.what;
        EXPECT_EQ(imax, c.argmax) << c.what;
        // The index points at an element equal to the extreme.
        EXPECT_TRUE(same_bits(c.x[imin], mn) || c.x[imin] == mn) << c.what;
    }
}

TEST(ReduceMinmax, OneNullOutputDropsThatResult)
{
    test_buffer<int> d(std::vector<int>{3, -1, 7});
    int mn = 0, mx = 0;
    ASSERT_EQ(reduce_minmax(d.ptr, 3, &mn, nullptr), cudaSuccess);
    ASSERT_EQ(reduce_minmax(d.ptr, 3, nullptr, &mx), cudaSuccess);
    EXPECT_EQ(mn, -1);
    EXPECT_EQ(mx, 7);
    // One address for both: the minimum stays, as with dbuff_minmax.
    int both = 0;
    ASSERT_EQ(reduce_minmax(d.ptr, 3, &both, &both), cudaSuccess);
    EXPECT_EQ(both, -1);
}

// Refused arguments: no runtime call, outputs untouched.
TEST(ReduceArguments, RefusedWithoutARuntimeCall)
{
    test_buffer<float> d(4, 1.0f);
    float r = 42, mn = 42;
    std::size_t i = 42;
    const std::size_t huge = std::numeric_limits<std::size_t>::max();
    const size_t calls = zefcu_test::runtime_calls();
    const cudaError_t refused[] = {
        reduce_sum<float>(nullptr, 4, &r),
        reduce_sum<float>(d.ptr, 4, nullptr),
        reduce_sum<float>(d.ptr, huge, &r),
        reduce_minmax<float>(d.ptr, 4, nullptr, nullptr),
        reduce_minmax<float>(d.ptr, 0, &mn, nullptr),
        argmin<float>(d.ptr, 0, &i),
        argmax<float>(nullptr, 4, &i),
        argmax<float>(d.ptr, 4, nullptr),
        reduce_sum<float>(d.ptr, 4, &r, reduce_scratch{nullptr, 1 << 20}),
    };
    for (cudaError_t e : refused) EXPECT_EQ(e, cudaErrorInvalidValue);
    EXPECT_EQ(zefcu_test::runtime_calls(), calls);
    EXPECT_EQ(r, 42);
    EXPECT_EQ(mn, 42);
    EXPECT_EQ(i, 42u);
    // The empty sum is 0, without a runtime call either.
    ASSERT_EQ(reduce_sum<float>(nullptr, 0, &r), cudaSuccess);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(zefcu_test::runtime_calls(), calls);
}

// ---- the grid that runs a reduction's threads

template <typename T>
struct ReduceGrid : testing::Test {};
using grid_types = testing::Types<float, double, int>;
TYPED_TEST_SUITE(ReduceGrid, grid_types);

// The partials of reduction r's `threads` threads, run by `grid`: thread by
// thread, or by the stand-in's slot walk (on a GPU both are the same launch).
// The slots start as 77, so that a thread that wrote nothing shows.
template <typename R>
std::vector<typename R::partial> spread_partials(const R& r, long long threads, dbuff_launch grid, bool by_slots)
{
    using P = typename R::partial;
    using walk_op = detail::over_threads<detail::partial_kernel_op<R>>;
    P unwritten;
    std::memset(static_cast<void*>(&unwritten), 77, sizeof unwritten);
    test_buffer<P> parts(static_cast<int>(threads), unwritten);
    const walk_op walk{{{r, parts.ptr}}, threads};
    const dim3 g(static_cast<unsigned>(grid.nblocks)), b(static_cast<unsigned>(grid.nthreads));
    const cudaError_t err =
        by_slots ? launch_on(0, grid_stride_form<walk_op>{}, detail::reduce_partials_kf<R>, g, b, walk)
                 : launch_on(0, grid_stride_form<void>{}, detail::reduce_partials_kf<R>, g, b, walk);
    EXPECT_EQ(err, cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    return parts.read();
}

// The reductions' threads keep their elements, their order and so their bits
// whatever grid runs them: the designed launch of the named kernels against
// grids of up to 128 threads a block shaped for 1, 108 and 132
// multiprocessors, an odd block size with idle threads past the end, and one
// thread per block.  The lengths give every thread full batches of loads and
// a shorter last one; the NaNs sit in a thread's first element (which stays),
// in a full batch and in the last one (both passed over).
TYPED_TEST(ReduceGrid, PartialsDoNotDependOnTheGrid)
{
    using T = TypeParam;
    constexpr bool floating = std::is_floating_point<T>::value;
    struct grid_case {
        bool sum;
        std::size_t n;
        std::vector<std::size_t> nans;
    };
    const grid_case cases[] = {
        {true, 100003, {}},
        {true, 2621457, {}},
        {false, 100003, {}},
        // 25 x 63 threads: thread 7's second element, thread 1000's last (of 63).
        {false, 100003, {5, 1575 + 7, 1000 + 62 * 1575}},
        {false, 2621457, {0, 8075 * 14 + 4, 2621457 - 1}},
    };
    for (const grid_case& c : cases) {
        if (!c.nans.empty() && !floating) continue;
        std::vector<T> x = spread_values<T>(c.n);
        if constexpr (floating)
            for (std::size_t i : c.nans) x[i] = std::numeric_limits<T>::quiet_NaN();
        test_buffer<T> d(x);
        const dbuff_launch designed = c.sum ? dbuff_sum_launch(d.n) : dbuff_minmax_launch(d.n);
        const long long threads = threads_of(designed);
        SCOPED_TRACE(std::string(c.sum ? "sum" : "minmax") + ", n = " + std::to_string(c.n) + ", " +
                     std::to_string(c.nans.size()) + " NaNs");
        // What the named kernels store, as the reductions' partials.
        test_buffer<T> maxs(static_cast<int>(threads)), mins(static_cast<int>(threads));
        if (c.sum)
            ASSERT_EQ(launch_sync(dbuff_sum_kf<T>, designed.nblocks, designed.nthreads, d.ptr, d.n, maxs.ptr),
                      cudaSuccess);
        else
            ASSERT_EQ(launch_sync(dbuff_minmax_kf<T>, designed.nblocks, designed.nthreads, d.ptr, d.n, maxs.ptr,
                                  mins.ptr),
                      cudaSuccess);
        const std::vector<T> want_max = maxs.read(), want_min = mins.read();

        const dbuff_launch grids[] = {
            detail::spread_launch(threads, 1),
            detail::spread_launch(threads, 108),
            detail::spread_launch(threads, 132),
            {static_cast<int>(threads / 97 + 2), 97},
            {static_cast<int>(threads), 1},
        };
        for (const dbuff_launch& g : grids) {
            ASSERT_GE(threads_of(g), threads);
            ASSERT_LE(g.nthreads, detail::spread_block_threads);
            for (bool by_slots : {false, true}) {
                SCOPED_TRACE(std::to_string(g.nblocks) + " x " + std::to_string(g.nthreads) +
                             (by_slots ? ", slot walk" : ", thread by thread"));
                std::size_t wrong = 0;
                if (c.sum) {
                    const std::vector<T> got =
                        spread_partials(detail::sum_reduction<T>{d.ptr, d.n}, threads, g, by_slots);
                    for (long long t = 0; t < threads; ++t) wrong += !same_bits(got[t], want_max[t]);
                } else {
                    const std::vector<detail::extremes<T>> got =
                        spread_partials(detail::minmax_reduction<T>{d.ptr, d.n}, threads, g, by_slots);
                    for (long long t = 0; t < threads; ++t)
                        wrong += !same_bits(got[t].max, want_max[t]) || !same_bits(got[t].min, want_min[t]);
                }
                EXPECT_EQ(wrong, 0u);
            }
        }
        // The library's own grid gives the partials' combination in thread order.
        if (c.sum) {
            T total = 0;
            for (T p : want_max) total = wrap_add(total, p);
            T via_stream = 0;
            ASSERT_EQ(reduce_sum(d.ptr, c.n, &via_stream), cudaSuccess);
            EXPECT_TRUE(same_bits(via_stream, total));
            EXPECT_TRUE(same_bits(dbuff_sum(d.ptr, d.n), total));
        } else {
            T mx = want_max[0], mn = want_min[0];
            for (long long t = 1; t < threads; ++t) {
                if (want_max[t] > mx) mx = want_max[t];
                if (want_min[t] < mn) mn = want_min[t];
            }
            T smn = 0, smx = 0, dmn = 0, dmx = 0;
            ASSERT_EQ(reduce_minmax(d.ptr, c.n, &smn, &smx), cudaSuccess);
            dbuff_minmax(d.ptr, d.n, &dmn, &dmx);
            EXPECT_TRUE(same_bits(smn, mn) && same_bits(smx, mx));
            EXPECT_TRUE(same_bits(dmn, mn) && same_bits(dmx, mx));
        }
    }
}

// ---- transform_reduce

struct square_to_double {
    ZEFCU_HD double operator()(float x) const { return static_cast<double>(x) * x; }
};
struct plus_double {
    ZEFCU_HD double operator()(double a, double b) const { return a + b; }
};

template <typename T>
struct identity_of {
    ZEFCU_HD T operator()(const T& x) const { return x; }
};
template <typename T>
struct plus_of {
    ZEFCU_HD T operator()(const T& a, const T& b) const { return a + b; }
};

// A value that is not a number: count, sum and the first element above 1.
struct tally {
    long long count;
    float sum;
    int first_big;  // -1: none yet
};
struct to_tally {
    ZEFCU_HD tally operator()(const float& x) const { return {1, x, x > 1.0f ? static_cast<int>(x * 1000) : -1}; }
};
struct merge_tally {
    ZEFCU_HD tally operator()(const tally& a, const tally& b) const
    {
        return {a.count + b.count, a.sum + b.sum, a.first_big >= 0 ? a.first_big : b.first_big};
    }
};

// The documented order: thread k folds t(x[k]), t(x[k+T]), ...; init then
// takes the partials in thread order.
template <typename U, typename T, typename F, typename C>
U reference_transform_reduce(const std::vector<T>& x, U init, F t, C c)
{
    if (x.empty()) return init;
    const long long nthr = threads_of(reduce_sum_launch(x.size()));
    U acc = init;
    for (long long k = 0; k < nthr; ++k) {
        U p = t(x[k]);
        for (std::size_t i = k + nthr; i < x.size(); i += nthr) p = c(p, t(x[i]));
        acc = c(acc, p);
    }
    return acc;
}

TEST(TransformReduce, FoldsInTheDocumentedOrder)
{
    for (std::size_t n : {0, 1, 100, 101, 1000, 30000}) {
        const std::vector<float> x = spread_values<float>(n);
        test_buffer<float> d(n);
        if (n) d.write(x);
        double r = -1;
        ASSERT_EQ(transform_reduce(d.ptr, n, 0.5, square_to_double{}, plus_double{}, &r), cudaSuccess);
        EXPECT_EQ(bits(r), bits(reference_transform_reduce(x, 0.5, square_to_double{}, plus_double{}))) << n;

        tally t{-1, -1, -1};
        ASSERT_EQ(transform_reduce(d.ptr, n, tally{0, 0.0f, -1}, to_tally{}, merge_tally{}, &t), cudaSuccess);
        const tally e = reference_transform_reduce(x, tally{0, 0.0f, -1}, to_tally{}, merge_tally{});
        EXPECT_EQ(t.count, static_cast<long long>(n));
        EXPECT_EQ(bits(t.sum), bits(e.sum)) << n;
        EXPECT_EQ(t.first_big, e.first_big) << n;
    }
}

// With a plain sum as both halves, the transform-reduce of a buffer is its
// reduce_sum except for a sum of -0 terms: thread partials start from the
// first element there, not from 0.
TEST(TransformReduce, AsASumMatchesReduceSum)
{
    const std::vector<float> x = spread_values<float>(5000);
    test_buffer<float> d(x);
    float a = 0, b = 0;
    // The stream written as 0, as users do.
    ASSERT_EQ(reduce_sum(d.ptr, x.size(), &b, 0), cudaSuccess);
    ASSERT_EQ(transform_reduce(d.ptr, x.size(), 0.0f, identity_of<float>{}, plus_of<float>{}, &a, 0), cudaSuccess);
    EXPECT_EQ(bits(a), bits(b));
}

// A Monte Carlo estimate of E[max(S - K, 0)] from normal deviates: one fill
// and one transform_reduce, every status checked.  The lambda is device code
// under nvcc (extended lambdas), a plain lambda on the host backend.
cudaError_t call_payoff(const float* z, std::size_t n, double* mean)
{
    const float s0 = 100.0f, k = 105.0f, vol = 0.2f;
    double total = 0;
    const cudaError_t err = transform_reduce(
        z, n, 0.0,
        [=] __host__ __device__(float g) {
            const float s = s0 * (1.0f + vol * g);
            return s > k ? static_cast<double>(s - k) : 0.0;
        },
        [] __host__ __device__(double a, double b) { return a + b; }, &total);
    if (err == cudaSuccess) *mean = total / static_cast<double>(n);
    return err;
}

TEST(TransformReduce, MonteCarloPayoffWithLambdas)
{
    const int n = 200000;
    test_buffer<float> z(n);
    int seed = 7;
    dbuff_rand_dpr32n(z.ptr, n, &seed, 64, 64);
    const std::vector<float> host = z.read();
    double mean = -1;
    ASSERT_EQ(call_payoff(z.ptr, n, &mean), cudaSuccess);
    double expected = 0;
    for (float g : host) {
        const float s = 100.0f * (1.0f + 0.2f * g);
        expected += s > 105.0f ? static_cast<double>(s - 105.0f) : 0.0;
    }
    // The sum's order differs from the loop's; the terms are positive.
    EXPECT_NEAR(mean, expected / n, 1e-9 * expected / n);
    EXPECT_GT(mean, 5.0);  // Black-Scholes-like price with no drift, about 6.04
    EXPECT_LT(mean, 7.0);
}

// ---- device results in stream order, on the caller's scratch

TEST(ReduceAsync, DeviceResultsMatchTheHostResults)
{
    const std::vector<double> x = spread_values<double>(3000);
    test_buffer<double> d(x);
    const std::size_t bytes = std::max(reduce_scratch_bytes<double>(x.size()),
                                       transform_reduce_scratch_bytes<double>(x.size()));
    test_buffer<unsigned char> scratch(static_cast<int>(bytes));
    const reduce_scratch sc{scratch.ptr, bytes};
    test_buffer<double> out(4, -1.0);
    test_buffer<std::size_t> idx(2, 99);
    ASSERT_EQ(reduce_sum_async(d.ptr, x.size(), out.ptr, sc), cudaSuccess);
    ASSERT_EQ(reduce_minmax_async(d.ptr, x.size(), out.ptr + 1, out.ptr + 2, sc), cudaSuccess);
    ASSERT_EQ(transform_reduce_async(d.ptr, x.size(), 1.0, identity_of<double>{},
                                     plus_of<double>{}, out.ptr + 3, sc),
              cudaSuccess);
    ASSERT_EQ(argmin_async(d.ptr, x.size(), idx.ptr, sc), cudaSuccess);
    ASSERT_EQ(argmax_async(d.ptr, x.size(), idx.ptr + 1, sc), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(0), cudaSuccess);
    const std::vector<double> got = out.read();
    const std::vector<std::size_t> gi = idx.read();
    double sum = 0, mn = 0, mx = 0, tr = 0;
    std::size_t imin = 0, imax = 0;
    ASSERT_EQ(reduce_sum(d.ptr, x.size(), &sum, sc), cudaSuccess);
    ASSERT_EQ(reduce_minmax(d.ptr, x.size(), &mn, &mx, sc), cudaSuccess);
    ASSERT_EQ(transform_reduce(d.ptr, x.size(), 1.0, identity_of<double>{}, plus_of<double>{},
                               &tr, sc),
              cudaSuccess);
    ASSERT_EQ(argmin(d.ptr, x.size(), &imin, sc), cudaSuccess);
    ASSERT_EQ(argmax(d.ptr, x.size(), &imax, sc), cudaSuccess);
    EXPECT_EQ(bits(got[0]), bits(sum));
    EXPECT_EQ(got[1], mn);
    EXPECT_EQ(got[2], mx);
    EXPECT_EQ(bits(got[3]), bits(tr));
    EXPECT_EQ(gi[0], imin);
    EXPECT_EQ(gi[1], imax);
    // Empty: 0 and init are written in stream order as well.
    ASSERT_EQ(reduce_sum_async(d.ptr, 0, out.ptr, sc), cudaSuccess);
    ASSERT_EQ(transform_reduce_async(d.ptr, 0, 2.5, identity_of<double>{}, plus_of<double>{},
                                     out.ptr + 1, sc),
              cudaSuccess);
    const std::vector<double> empty = out.read();
    EXPECT_EQ(empty[0], 0.0);
    EXPECT_EQ(empty[1], 2.5);
}

TEST(ReduceScratch, CallerScratchMustHoldTheReduction)
{
    const std::size_t n = 100000;
    test_buffer<float> d(static_cast<int>(n), 1.0f);
    const std::size_t bytes = reduce_scratch_bytes<float>(n);
    test_buffer<unsigned char> scratch(static_cast<int>(bytes));
    float r = 0, mn = 0;
    std::size_t i = 0;
    ASSERT_EQ(reduce_scratch_release(), cudaSuccess);
    const size_t live = zefcu_test::live_allocations();
    // The index pairs need the most: one byte less is refused, the sum and
    // the extremes still fit.  No call allocates.
    const reduce_scratch short_by_one{scratch.ptr, bytes - 1}, enough{scratch.ptr, bytes};
    EXPECT_EQ(argmin(d.ptr, n, &i, short_by_one), cudaErrorInvalidValue);
    EXPECT_EQ(reduce_sum(d.ptr, n, &r, short_by_one), cudaSuccess);
    EXPECT_EQ(reduce_minmax(d.ptr, n, &mn, nullptr, short_by_one), cudaSuccess);
    EXPECT_EQ(argmin(d.ptr, n, &i, enough), cudaSuccess);
    EXPECT_EQ(zefcu_test::live_allocations(), live);
    EXPECT_EQ(r, 100000.0f);
    EXPECT_EQ(mn, 1.0f);
    EXPECT_EQ(i, 0u);
}

// ---- the cache of scratch memory

TEST(ReduceScratch, SecondCallOfTheSameSizeAllocatesNothing)
{
    ZEFCU_REQUIRE_STANDIN();
    test_buffer<float> d(100000, 1.0f);
    ASSERT_EQ(reduce_scratch_release(), cudaSuccess);
    const size_t live = zefcu_test::live_allocations();
    float r = 0;
    ASSERT_EQ(reduce_sum(d.ptr, 100000, &r), cudaSuccess);
    EXPECT_EQ(zefcu_test::live_allocations(), live + 1);
    // The next allocation would fail: the second call makes none.
    zefcu_test::fail_nth_malloc(1);
    ASSERT_EQ(reduce_sum(d.ptr, 100000, &r), cudaSuccess);
    EXPECT_EQ(r, 100000.0f);
    // A smaller reduction of another kind fits the cached block too.
    float mn = 0;
    ASSERT_EQ(reduce_minmax(d.ptr, 1000, &mn, nullptr), cudaSuccess);
    EXPECT_FALSE(zefcu_test::fault_reached(fault::malloc)) << "the injected allocation failure was used up";
    EXPECT_EQ(zefcu_test::live_allocations(), live + 1);
    ASSERT_EQ(reduce_scratch_release(), cudaSuccess);
    EXPECT_EQ(zefcu_test::live_allocations(), live);
}

TEST(ReduceScratch, HostThreadsReduceAtOnce)
{
    const std::size_t n = 20000;
    const std::vector<int> x = spread_values<int>(n);
    test_buffer<int> d(x);
    const int expected = strided_sum(x, threads_of(reduce_sum_launch(n)));
    ASSERT_EQ(reduce_scratch_release(), cudaSuccess);
    const size_t live = zefcu_test::live_allocations();
    std::atomic<int> wrong{0};
    std::vector<std::thread> team;
    for (int t = 0; t < 8; ++t)
        team.emplace_back([&] {
            for (int k = 0; k < 50; ++k) {
                int s = 0;
                std::size_t i = 0;
                if (reduce_sum(d.ptr, n, &s) != cudaSuccess || s != expected) ++wrong;
                if (argmax(d.ptr, n - k, &i) != cudaSuccess) ++wrong;
            }
        });
    for (std::thread& t : team) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // At most one block of each size for each thread.
    EXPECT_LE(zefcu_test::live_allocations(), live + 2 * 8);
    EXPECT_EQ(reduce_scratch_release(), cudaSuccess);
    EXPECT_EQ(zefcu_test::live_allocations(), live);
}

// ---- failures of the runtime's calls

struct status_case {
    const char* what;
    fault kind;
    cudaError_t expected;
};

// Each reduction, into a result that must stay as it was.
struct reduction_call {
    const char* what;
    std::function<cudaError_t(const float*, std::size_t, double*)> run;
};

std::vector<reduction_call> reduction_calls()
{
    return {
        {"reduce_sum",
         [](const float* d, std::size_t n, double* out) {
             float r = 0;
             const cudaError_t e = reduce_sum(d, n, &r);
             if (e == cudaSuccess) *out = r;
             return e;
         }},
        {"reduce_minmax",
         [](const float* d, std::size_t n, double* out) {
             float mn = 0, mx = 0;
             const cudaError_t e = reduce_minmax(d, n, &mn, &mx);
             if (e == cudaSuccess) *out = mn + mx;
             return e;
         }},
        {"argmax",
         [](const float* d, std::size_t n, double* out) {
             std::size_t i = 0;
             const cudaError_t e = argmax(d, n, &i);
             if (e == cudaSuccess) *out = static_cast<double>(i);
             return e;
         }},
        {"transform_reduce",
         [](const float* d, std::size_t n, double* out) {
             return transform_reduce(d, n, 0.0, square_to_double{}, plus_double{}, out);
         }},
    };
}

TEST(ReduceStatus, InjectedFailuresAreReturnedNotPrinted)
{
    ZEFCU_REQUIRE_STANDIN();
    test_buffer<float> d(5000, 2.0f);
    const status_case cases[] = {
        {"allocation", fault::malloc, cudaErrorMemoryAllocation},
        {"copy", fault::memcpy, cudaErrorInvalidValue},
    };
    for (const reduction_call& call : reduction_calls())
        for (const status_case& c : cases) {
            ASSERT_EQ(reduce_scratch_release(), cudaSuccess);
            zefcu_test::inject(c.kind, 1);
            double out = -1;
            cudaError_t err = cudaSuccess;
            const std::string printed = printed_by([&] { err = call.run(d.ptr, 5000, &out); });
            EXPECT_EQ(err, c.expected) << call.what << ", " << c.what;
            EXPECT_EQ(out, -1) << call.what << ", " << c.what;
            EXPECT_EQ(printed, "") << call.what << ", " << c.what;
            // As the runtime left it: the failed call's error is the last error.
            EXPECT_EQ(cudaGetLastError(), c.expected) << call.what << ", " << c.what;
            // And the next call succeeds.
            EXPECT_EQ(call.run(d.ptr, 5000, &out), cudaSuccess) << call.what << ", " << c.what;
        }
}

// An injected launch failure is sticky, as a kernel fault: each case runs in
// a process of its own.
TEST(ReduceStatus, InjectedLaunchFailureIsReturnedAndStaysSticky)
{
    ZEFCU_REQUIRE_STANDIN();
    for (const reduction_call& call : reduction_calls())
        zefcu_test::in_child(call.what, [&] {
            test_buffer<float> d(5000, 2.0f);
            zefcu_test::fail_next_launch();
            double out = -1;
            cudaError_t err = cudaSuccess;
            const std::string printed = printed_by([&] { err = call.run(d.ptr, 5000, &out); });
            EXPECT_EQ(err, cudaErrorLaunchFailure) << call.what;
            EXPECT_EQ(out, -1) << call.what;
            EXPECT_EQ(printed, "") << call.what;
            EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << call.what;
            EXPECT_EQ(call.run(d.ptr, 5000, &out), cudaErrorLaunchFailure) << call.what;
        });
}

// On streams of one's own, blocking or not: the host results wait for their
// stream, the device results are there once the stream is synchronized.
TEST(ReduceStreams, OrderedOnTheCallersStream)
{
    const std::vector<int> x = spread_values<int>(50000);
    test_buffer<int> d(x);
    const int expected = strided_sum(x, threads_of(reduce_sum_launch(x.size())));
    const std::size_t bytes = reduce_scratch_bytes<int>(x.size());
    for (unsigned flags : {unsigned(cudaStreamDefault), unsigned(cudaStreamNonBlocking)}) {
        cudaStream_t s = nullptr;
        ASSERT_EQ(cudaStreamCreateWithFlags(&s, flags), cudaSuccess);
        test_buffer<unsigned char> scratch(static_cast<int>(bytes));
        test_buffer<int> out(1, 0);
        int sum = 0;
        std::size_t imax = 0;
        EXPECT_EQ(reduce_sum(d.ptr, x.size(), &sum, s), cudaSuccess);
        EXPECT_EQ(argmax(d.ptr, x.size(), &imax, s), cudaSuccess);
        EXPECT_EQ(reduce_sum_async(d.ptr, x.size(), out.ptr, reduce_scratch{scratch.ptr, bytes}, s), cudaSuccess);
        int async_sum = 0;
        EXPECT_EQ(cudaMemcpyAsync(&async_sum, out.ptr, sizeof(int), cudaMemcpyDeviceToHost, s), cudaSuccess);
        EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
        EXPECT_EQ(sum, expected) << flags;
        EXPECT_EQ(async_sum, expected) << flags;
        EXPECT_EQ(imax, static_cast<std::size_t>(std::max_element(x.begin(), x.end()) - x.begin())) << flags;
        EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    }
}

}  // namespace
