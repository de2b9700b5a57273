#include "support/child_process.hpp"
#include "support/zefcu_test.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace zefcuda;
using zefcu_test::bits;
using zefcu_test::capture_stdout;
using zefcu_test::test_buffer;
using zefcu_test::in_temporary_directory;
using zefcu_test::remove_tree;

namespace {

std::vector<unsigned> bit_patterns(const std::vector<float>& v)
{
    std::vector<unsigned> out;
    for (float x : v) out.push_back(bits(x));
    return out;
}

// Values over eleven binary orders of magnitude and both signs, so that the
// order of the additions shows in the last bits of a sum.
std::vector<float> spread_values(int n)
{
    std::vector<float> v(n);
    int s = 12345;
    for (int i = 0; i < n; ++i) v[i] = (dpr32_randf(&s) - 0.4f) * static_cast<float>(1 << (i % 11));
    return v;
}

// The sum as the reduction defines it: thread k adds x[k], x[k + nthr], ...
// from 0, and the host adds the nthr partial sums in thread order from 0.
template <typename T>
T strided_sum(const std::vector<T>& x, int nthr)
{
    T total = 0;
    for (int k = 0; k < nthr; ++k) {
        T partial = 0;
        for (size_t i = k; i < x.size(); i += nthr) partial = partial + x[i];
        total = total + partial;
    }
    return total;
}

struct launch_case {
    int N, nblocks, nthreads;
};

TEST(DbuffLaunch, SumSizesAtTheirThresholds)
{
    const launch_case cases[] = {
        {1, 1, 1},           {100, 1, 1},         {101, 10, 3},         {159, 10, 3},
        {160, 10, 4},        {1000, 10, 10},      {2621439, 10, 511},   {2621440, 10, 512},
        {INT_MAX, 10, 512},
    };
    for (const launch_case& c : cases) {
        const dbuff_launch ls = dbuff_sum_launch(c.N);
        EXPECT_EQ(ls.nblocks, c.nblocks) << "N = " << c.N;
        EXPECT_EQ(ls.nthreads, c.nthreads) << "N = " << c.N;
    }
}

TEST(DbuffLaunch, MinmaxSizesAtTheirThresholds)
{
    const launch_case cases[] = {
        {1, 1, 1},           {25, 1, 1},          {26, 25, 1},          {99, 25, 1},
        {100, 25, 2},        {6553599, 25, 511},  {6553600, 25, 512},   {25000000, 25, 512},
        {INT_MAX, 25, 512},
    };
    for (const launch_case& c : cases) {
        const dbuff_launch ls = dbuff_minmax_launch(c.N);
        EXPECT_EQ(ls.nblocks, c.nblocks) << "N = " << c.N;
        EXPECT_EQ(ls.nthreads, c.nthreads) << "N = " << c.N;
    }
}

TEST(DbuffSum, AddsStridedPartialSumsInThreadOrder)
{
    const int sizes[] = {1, 100, 101, 1000, 30000};
    for (int N : sizes) {
        const std::vector<float> x = spread_values(N);
        test_buffer<float> d(x);
        const dbuff_launch ls = dbuff_sum_launch(N);
        EXPECT_EQ(bits(dbuff_sum(d.ptr, N)), bits(strided_sum(x, ls.nblocks * ls.nthreads)))
            << "N = " << N;
    }
    // With these values the thread order matters: 101 elements in 30 slices
    // do not sum like 101 elements in a row.
    const std::vector<float> x = spread_values(101);
    ASSERT_NE(bits(strided_sum(x, 30)), bits(strided_sum(x, 1)));
}

TEST(DbuffSum, ThousandOnesSetBySetall)
{
    test_buffer<float> d(1000);
    dbuff_setall(d.ptr, 1000, 1.0f, 3, 7);
    EXPECT_EQ(bits(dbuff_sum(d.ptr, 1000)), bits(1000.0f));
}

TEST(DbuffInstances, DoubleAndIntFollowTheSameRules)
{
    std::vector<double> xd(5000);
    for (int i = 0; i < 5000; ++i) xd[i] = 1.0 / (i + 1) - 0.25 * (i % 3);
    test_buffer<double> dd(xd);
    const dbuff_launch ls = dbuff_sum_launch(5000);
    EXPECT_EQ(bits(dbuff_sum(dd.ptr, 5000)), bits(strided_sum(xd, ls.nblocks * ls.nthreads)));
    double lo = 0, hi = 0;
    dbuff_minmax(dd.ptr, 5000, &lo, &hi);
    EXPECT_EQ(lo, *std::min_element(xd.begin(), xd.end()));
    EXPECT_EQ(hi, 1.0);

    test_buffer<int> di(1000);
    dbuff_setall(di.ptr, 1000, -3, 2, 5);
    EXPECT_EQ(dbuff_sum(di.ptr, 1000), -3000);
    std::vector<int> xi(1000);
    for (int i = 0; i < 1000; ++i) xi[i] = (i * 37) % 1000 - 500;
    di.write(xi);
    int ilo = 0, ihi = 0;
    dbuff_minmax(di.ptr, 1000, &ilo, &ihi);
    EXPECT_EQ(ilo, -500);
    EXPECT_EQ(ihi, 499);
}

struct minmax_case {
    const char* what;
    std::vector<float> x;
    float min, max;
};

// Elements 1, 2, ..., 10, 1, 2, ... with some of them replaced.
std::vector<float> ramp_with(int N, std::vector<std::pair<int, float>> changes)
{
    std::vector<float> x(N);
    for (int i = 0; i < N; ++i) x[i] = static_cast<float>(i % 10 + 1);
    for (auto& c : changes) x[c.first] = c.second;
    return x;
}

TEST(DbuffMinmax, NaNSignedZerosAndTies)
{
    const float qnan = std::numeric_limits<float>::quiet_NaN();
    // 50 elements run 25 threads of two elements each: thread k has k and k + 25.
    const minmax_case cases[] = {
        {"one thread", {3, -1, 7}, -1, 7},
        {"26 elements: thread 0 also has element 25", ramp_with(26, {{25, -100}}), -100, 10},
        {"NaN in element 0", ramp_with(50, {{0, qnan}, {30, -100}}), qnan, qnan},
        {"NaN first element of thread 3 hides element 28",
         ramp_with(50, {{3, qnan}, {28, 100}, {40, -100}}), -100, 10},
        {"NaN second element of thread 3 is ignored", ramp_with(50, {{28, qnan}, {3, 100}}), 1, 100},
        {"NaN later in a one-thread slice is ignored", {2, qnan, -2}, -2, 2},
        {"-0 first in one thread", {-0.0f, 0.0f, -0.0f}, -0.0f, -0.0f},
        {"+0 first in one thread", {0.0f, -0.0f}, 0.0f, 0.0f},
    };
    for (const minmax_case& c : cases) {
        test_buffer<float> d(c.x);
        float lo = 42, hi = 42;
        dbuff_minmax(d.ptr, d.n, &lo, &hi);
        EXPECT_EQ(bits(lo), bits(c.min)) << c.what;
        EXPECT_EQ(bits(hi), bits(c.max)) << c.what;
    }

    std::vector<float> zeros(26, 0.0f);
    zeros[0] = -0.0f;
    test_buffer<float> dz(zeros);
    float lo = 42, hi = 42;
    dbuff_minmax(dz.ptr, 26, &lo, &hi);
    EXPECT_EQ(bits(lo), bits(-0.0f));
    EXPECT_EQ(bits(hi), bits(-0.0f));
}

TEST(DbuffMinmax, NullOutputsDropTheirResult)
{
    test_buffer<float> d(std::vector<float>{3, -1, 7});
    float hi = 42;
    dbuff_minmax(d.ptr, 3, static_cast<float*>(nullptr), &hi);
    EXPECT_EQ(hi, 7.0f);
    float lo = 42;
    dbuff_minmax(d.ptr, 3, &lo, static_cast<float*>(nullptr));
    EXPECT_EQ(lo, -1.0f);
    float both = 42;
    dbuff_minmax(d.ptr, 3, &both, &both);
    EXPECT_EQ(both, -1.0f);  // the maximum is stored first
}

TEST(DbuffMinmax, BothOutputsNullStillLaunches)
{
    ZEFCU_REQUIRE_STANDIN();
    // A launch failure stops CUDA for the process: it is met in a child.
    zefcu_test::in_child("launch failure", [] {
        test_buffer<float> d(3, 1.0f);
        zefcu_test::fail_next_launch();
        const std::string out = capture_stdout(
            [&] { dbuff_minmax(d.ptr, 3, static_cast<float*>(nullptr), static_cast<float*>(nullptr)); });
        EXPECT_EQ(out, "zefcu::dbuff_minmax error: unspecified launch failure\n");
    });
}

struct setall_case {
    int nblocks, nthreads, N;
    const char* message;  // empty when the launch runs
};

TEST(DbuffSetall, CoversTheBufferWithAnyLaunchOrFillsNothing)
{
    const setall_case cases[] = {
        {1, 1, 1000, ""},
        {3, 7, 1000, ""},
        {256, 512, 10, ""},
        {1, 0, 10, "zefcu::dbuff_setall error: invalid configuration argument\n"},
        {0, 4, 10, "zefcu::dbuff_setall error: invalid configuration argument\n"},
        {1, 1025, 10, "zefcu::dbuff_setall error: invalid configuration argument\n"},
        {-1, 4, 10, "zefcu::dbuff_setall error: invalid configuration argument\n"},
    };
    for (const setall_case& c : cases) {
        test_buffer<float> d(c.N, 2.0f);
        const std::string out = capture_stdout([&] { dbuff_setall(d.ptr, c.N, 5.0f, c.nblocks, c.nthreads); });
        EXPECT_EQ(out, c.message) << c.nblocks << " x " << c.nthreads;
        const float expected = *c.message ? 2.0f : 5.0f;
        EXPECT_EQ(d.read(), std::vector<float>(c.N, expected)) << c.nblocks << " x " << c.nthreads;
    }
}

struct op_case {
    const char* name;
    // Runs the operation over (buffer, N) and tells whether it gave the
    // default result (and left the seed alone).
    std::function<bool(float*, int)> run;
};

std::vector<op_case> every_operation()
{
    return {
        {"dbuff_sum", [](float* b, int n) { return bits(dbuff_sum(b, n)) == 0u; }},
        {"dbuff_minmax",
         [](float* b, int n) {
             float lo = 42, hi = 42;
             dbuff_minmax(b, n, &lo, &hi);
             return bits(lo) == 0u && bits(hi) == 0u;
         }},
        {"dbuff_setall", [](float* b, int n) { dbuff_setall(b, n, 5.0f, 1, 1); return true; }},
        {"dbuff_rand_dpr32",
         [](float* b, int n) {
             int seed = 99;
             dbuff_rand_dpr32(b, n, &seed, 2, 2);
             return seed == 99;
         }},
        {"dbuff_rand_dpr32n",
         [](float* b, int n) {
             int seed = 99;
             dbuff_rand_dpr32n(b, n, &seed, 2, 2);
             return seed == 99;
         }},
        {"dbuff_rand_dpr64",
         [](float* b, int n) {
             long seed = 99;
             dbuff_rand_dpr64(b, n, &seed, 2, 2);
             return seed == 99;
         }},
    };
}

TEST(DbuffOperations, NullBufferOrNonPositiveCountMakesNoRuntimeCall)
{
    test_buffer<float> d(4, 7.0f);
    const struct {
        float* buffer;
        int N;
    } inputs[] = {{nullptr, 4}, {d.ptr, 0}, {d.ptr, -3}, {d.ptr, INT_MIN}};
    for (const op_case& op : every_operation()) {
        for (const auto& in : inputs) {
            bool is_default = false;
            const size_t calls = zefcu_test::runtime_calls();
            const std::string out = capture_stdout([&] { is_default = op.run(in.buffer, in.N); });
            EXPECT_EQ(zefcu_test::runtime_calls(), calls) << op.name << " N = " << in.N;
            EXPECT_EQ(out, "") << op.name;
            EXPECT_TRUE(is_default) << op.name << " N = " << in.N;
        }
    }
    EXPECT_EQ(d.read(), std::vector<float>(4, 7.0f));
}

TEST(DbuffOperations, LaunchFailurePrintsTheOperationsMessage)
{
    ZEFCU_REQUIRE_STANDIN();
    const std::map<std::string, std::string> text = {
        {"dbuff_sum", "dbuff_sum"},       {"dbuff_minmax", "dbuff_minmax"},
        {"dbuff_setall", "dbuff_setall"}, {"dbuff_rand_dpr32", "dbuff_rand_dpr32"},
        {"dbuff_rand_dpr32n", "dbuff_rand_dpr32"}, {"dbuff_rand_dpr64", "dbuff_rand_dpr64"},
    };
    // A launch failure stops CUDA for the process: each is met in a child.
    for (const op_case& op : every_operation()) {
        zefcu_test::in_child(op.name, [&] {
            test_buffer<float> d(50, 1.0f);
            zefcu_test::fail_next_launch();
            const std::string out = capture_stdout([&] { op.run(d.ptr, 50); });
            EXPECT_EQ(out, "zefcu::" + text.at(op.name) + " error: unspecified launch failure\n");
            EXPECT_EQ(cudaDeviceReset(), cudaErrorLaunchFailure);
        });
    }
}

struct alloc_failure_case {
    const char* name;
    int failing_malloc;
    std::function<bool(float*, int)> run;  // true: default result, seed kept
};

TEST(DbuffOperations, FailedScratchAllocationIsReportedAndReleased)
{
    ZEFCU_REQUIRE_STANDIN();
    std::vector<alloc_failure_case> cases;
    for (const op_case& op : every_operation()) {
        // No scratch memory: the dpr32 fills' threads find their own states.
        if (std::string(op.name) == "dbuff_setall" || std::string(op.name).rfind("dbuff_rand_dpr32", 0) == 0)
            continue;
        cases.push_back({op.name, 1, op.run});
        if (std::string(op.name) == "dbuff_minmax") cases.push_back({op.name, 2, op.run});
    }
    test_buffer<float> d(1000, 7.0f);
    const std::map<std::string, std::string> text = {
        {"dbuff_sum", "dbuff_sum"},
        {"dbuff_minmax", "dbuff_minmax"},
        {"dbuff_rand_dpr32", "dbuff_rand_dpr32"},
        {"dbuff_rand_dpr32n", "dbuff_rand_dpr32"},
        {"dbuff_rand_dpr64", "dbuff_rand_dpr64"},
    };
    for (const alloc_failure_case& c : cases) {
        // An empty cache, so that the call allocates.
        ASSERT_EQ(reduce_scratch_release(), cudaSuccess);
        const size_t live = zefcu_test::live_allocations();
        zefcu_test::fail_nth_malloc(c.failing_malloc);
        bool is_default = false;
        const std::string out = capture_stdout([&] { is_default = c.run(d.ptr, 1000); });
        EXPECT_EQ(out, "zefcu::" + text.at(c.name) + " error: out of memory\n")
            << c.name << " allocation " << c.failing_malloc;
        EXPECT_TRUE(is_default) << c.name;
        // A block taken before the failure goes back to the cache, not lost.
        ASSERT_EQ(reduce_scratch_release(), cudaSuccess);
        EXPECT_EQ(zefcu_test::live_allocations(), live) << c.name;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.name << ": the error was reported already";
    }
    EXPECT_EQ(d.read(), std::vector<float>(1000, 7.0f));
}

struct copy_back_case {
    const char* what;
    int failing_memcpy;
    bool launch_fails;
    std::function<bool(float*, int)> run;  // true: default result
    const char* out;
};

TEST(DbuffOperations, FailedCopyBackGivesTheDefaultAndLeavesNothingPending)
{
    ZEFCU_REQUIRE_STANDIN();
    const std::vector<op_case> ops = every_operation();
    const auto& sum = ops[0].run;
    const auto& minmax = ops[1].run;
    const copy_back_case cases[] = {
        {"sum", 1, false, sum, "zefcu::dbuff_sum error: invalid argument\n"},
        {"minmax: maxima", 1, false, minmax, "zefcu::dbuff_minmax error: invalid argument\n"},
        {"minmax: minima", 2, false, minmax, "zefcu::dbuff_minmax error: invalid argument\n"},
        // One line per call: the launch failure's.
        {"sum after a launch failure", 1, true, sum, "zefcu::dbuff_sum error: unspecified launch failure\n"},
        {"minmax after a launch failure", 2, true, minmax,
         "zefcu::dbuff_minmax error: unspecified launch failure\n"},
    };
    for (const copy_back_case& c : cases) {
        if (c.launch_fails) {
            // A launch failure stops CUDA for the process, met in a child.
            zefcu_test::in_child(c.what, [&] {
                test_buffer<float> d(1000, 2.0f);
                zefcu_test::fail_nth_memcpy(c.failing_memcpy);
                zefcu_test::fail_next_launch();
                bool is_default = false;
                const std::string out = capture_stdout([&] { is_default = c.run(d.ptr, 1000); });
                EXPECT_EQ(out, c.out);
                EXPECT_TRUE(is_default);
                EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
            });
            continue;
        }
        test_buffer<float> d(1000, 2.0f);
        ASSERT_EQ(reduce_scratch_release(), cudaSuccess);
        const size_t live = zefcu_test::live_allocations();
        zefcu_test::fail_nth_memcpy(c.failing_memcpy);
        bool is_default = false;
        std::string out = capture_stdout([&] { is_default = c.run(d.ptr, 1000); });
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_TRUE(is_default) << c.what;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what;
        ASSERT_EQ(reduce_scratch_release(), cudaSuccess);
        EXPECT_EQ(zefcu_test::live_allocations(), live) << c.what;
        // The next call is not blamed for the failure.
        out = capture_stdout([&] { is_default = c.run(d.ptr, 1000); });
        EXPECT_EQ(out, "") << c.what;
        EXPECT_FALSE(is_default) << c.what;
    }
    test_buffer<float> d(1000, 2.0f);
    float lo = 0, hi = 0;
    dbuff_minmax(d.ptr, 1000, &lo, &hi);
    EXPECT_EQ(lo, 2.0f);
    EXPECT_EQ(hi, 2.0f);
    EXPECT_EQ(dbuff_sum(d.ptr, 1000), 2000.0f);
}

TEST(DbuffSum, IntegerSumsWrapOnDeviceAndHost)
{
    const auto wrapped = [](const std::vector<int>& x, int nthr) {
        unsigned total = 0;
        for (int k = 0; k < nthr; ++k) {
            unsigned partial = 0;
            for (size_t i = k; i < x.size(); i += nthr) partial += static_cast<unsigned>(x[i]);
            total += partial;
        }
        return static_cast<int>(total);
    };
    const std::vector<int> cases[] = {
        {INT_MAX, 1},                      // one thread
        {INT_MIN, -1},
        std::vector<int>(1000, INT_MAX),   // 100 threads, each partial sum wraps
        std::vector<int>(30000, INT_MIN + 3),
    };
    for (const std::vector<int>& x : cases) {
        test_buffer<int> d(x);
        const dbuff_launch ls = dbuff_sum_launch(d.n);
        EXPECT_EQ(dbuff_sum(d.ptr, d.n), wrapped(x, ls.nblocks * ls.nthreads)) << x.size() << " elements";
    }
    test_buffer<int> pair(std::vector<int>{INT_MAX, 1});
    EXPECT_EQ(dbuff_sum(pair.ptr, 2), INT_MIN);
}

// ---- random fills

// The state before x in the 32-bit sequence: x = 25137 p + 1 (mod 2^29).
int dpr32_prevseed(int x)
{
    unsigned inv = 25137u;  // Newton's iteration for the inverse modulo 2^32
    for (int k = 0; k < 5; ++k) inv *= 2u - 25137u * inv;
    return static_cast<int>(((static_cast<unsigned>(x) - 1u) * inv) & 0x1FFFFFFFu);
}

int dpr32_step(int s)
{
    dpr32_nextseed(&s);
    return s;
}

std::vector<float> uniform_chain(int state, int n)
{
    std::vector<float> v;
    for (int i = 0; i < n; ++i) v.push_back(dpr32_randf(&state));
    return v;
}

TEST(DbuffRand, ThreadOverflowOrNegativeCountsAreRefusedLaunches)
{
    const int sizes[][2] = {{65536, 65536}, {46341, 46341}, {INT_MAX, 2}, {-1, 4}, {4, -1}, {-2, -3}};
    test_buffer<float> d(16, 7.0f);
    for (const auto& s : sizes) {
        int seed = 99;
        long seed64 = 99;
        const std::string out = capture_stdout([&] {
            dbuff_rand_dpr32(d.ptr, 16, &seed, s[0], s[1]);
            dbuff_rand_dpr32n(d.ptr, 16, &seed, s[0], s[1]);
            dbuff_rand_dpr64(d.ptr, 16, &seed64, s[0], s[1]);
        });
        EXPECT_EQ(out,
                  "zefcu::dbuff_rand_dpr32 error: invalid configuration argument\n"
                  "zefcu::dbuff_rand_dpr32 error: invalid configuration argument\n"
                  "zefcu::dbuff_rand_dpr64 error: invalid configuration argument\n")
            << s[0] << " x " << s[1];
        EXPECT_EQ(seed, 99);
        EXPECT_EQ(seed64, 99);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
    EXPECT_EQ(d.read(), std::vector<float>(16, 7.0f));
}

TEST(DbuffRand, StatesThatDidNotReachTheDeviceAreNotLaunched)
{
    ZEFCU_REQUIRE_STANDIN();
    struct fill_case {
        const char* line;
        std::function<long(float*)> run;  // returns the seed after the fill
    };
    const fill_case cases[] = {
        {"zefcu::dbuff_rand_dpr64 error: invalid argument\n",
         [](float* b) { long s = 99; dbuff_rand_dpr64(b, 16, &s, 2, 3); return s; }},
    };
    for (const fill_case& c : cases) {
        test_buffer<float> d(16, 7.0f), clean(16);
        // The seed is stored as after a refused launch: as a clean fill leaves it.
        const long expected_seed = c.run(clean.ptr);
        const size_t live = zefcu_test::live_allocations();
        zefcu_test::fail_nth_memcpy(1);
        long seed = 0;
        const std::string out = capture_stdout([&] { seed = c.run(d.ptr); });
        EXPECT_EQ(out, c.line);
        EXPECT_EQ(seed, expected_seed) << c.line;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.line;
        EXPECT_EQ(zefcu_test::live_allocations(), live) << c.line;
        EXPECT_EQ(d.read(), std::vector<float>(16, 7.0f)) << c.line;
    }
}

// The rounds of the fills' state derivation, one after the other.
int sequential_fill_state(int seed, long long j)
{
    int s = seed;
    for (long long i = 0; i <= j; ++i) {
        s = static_cast<int>(static_cast<unsigned>(s) + static_cast<unsigned>(i) + 1u);
        dpr32_nextseed(&s);
    }
    return s;
}

TEST(DbuffRand, JumpAheadStatesAreTheSequentialRounds)
{
    // Every thread of the first 2^13, for seeds at the ends of int and of the
    // 29-bit state range, and 0 rounds (j = -1) as the seed itself.
    const int seeds[] = {0, 1, 15, -1, -7, INT_MIN, INT_MAX, 536870911, 536870912};
    for (int seed : seeds) {
        EXPECT_EQ(dpr32_fill_state(seed, -1), seed);
        int s = seed;
        for (long long j = 0; j < (1 << 13); ++j) {
            s = static_cast<int>(static_cast<unsigned>(s) + static_cast<unsigned>(j) + 1u);
            dpr32_nextseed(&s);
            ASSERT_EQ(dpr32_fill_state(seed, j), s) << "seed " << seed << ", thread " << j;
        }
    }
    // The whole range a launch can have, threads 0 ... INT_MAX - 1, in pieces
    // on several host threads: each piece starts from the jump to its first
    // thread and checks, round by round, the jump at every power of two and
    // its neighbours, at a prime stride and at its end, which is where the
    // next piece starts from (so the first piece, from the seed itself,
    // carries the check through the whole range).
    const int seed = 99;
    const long long last = static_cast<long long>(INT_MAX) - 1;
    constexpr int pieces = 16;
    std::vector<long long> checked(pieces), mismatches(pieces);
    std::vector<std::thread> workers;
    for (int p = 0; p < pieces; ++p)
        workers.emplace_back([&, p] {
            const long long first = (last + 1) / pieces * p;
            const long long end = p == pieces - 1 ? last + 1 : (last + 1) / pieces * (p + 1);
            int s = dpr32_fill_state(seed, first - 1);
            for (long long j = first; j < end; ++j) {
                s = static_cast<int>(static_cast<unsigned>(s) + static_cast<unsigned>(j) + 1u);
                dpr32_nextseed(&s);
                const bool near_power = (j & (j - 1)) == 0 || ((j + 1) & j) == 0 || ((j + 2) & (j + 1)) == 0;
                if (near_power || j % 1000003 == 0 || j == end - 1) {
                    mismatches[p] += dpr32_fill_state(seed, j) != s;
                    ++checked[p];
                }
            }
        });
    for (std::thread& w : workers) w.join();
    long long total = 0;
    for (int p = 0; p < pieces; ++p) {
        EXPECT_EQ(mismatches[p], 0) << "piece " << p;
        total += checked[p];
    }
    EXPECT_GT(total, 2000);
    EXPECT_EQ(dpr32_fill_state(-5, 100000), sequential_fill_state(-5, 100000));
}

TEST(DbuffRand, Dpr32FillsMakeNoAllocationOrCopy)
{
    ZEFCU_REQUIRE_STANDIN();
    using fill_fn = void (*)(float*, int, int*, int, int);
    const fill_fn fills[] = {dbuff_rand_dpr32, dbuff_rand_dpr32n};
    for (fill_fn fill : fills) {
        test_buffer<float> clean(3000), d(3000);
        int clean_seed = 41, seed = 41;
        fill(clean.ptr, 3000, &clean_seed, 8, 128);
        const size_t live = zefcu_test::live_allocations();
        zefcu_test::fail_nth_malloc(1);
        zefcu_test::fail_nth_memcpy(1);
        const std::string out = capture_stdout([&] { fill(d.ptr, 3000, &seed, 8, 128); });
        zefcu_test::reset_standin();
        EXPECT_EQ(out, "");
        EXPECT_EQ(seed, clean_seed);
        EXPECT_EQ(seed, dpr32_fill_state(41, 8 * 128 - 1));
        EXPECT_EQ(zefcu_test::live_allocations(), live);
        EXPECT_EQ(bit_patterns(d.read()), bit_patterns(clean.read()));
    }
}

TEST(DbuffRand, SeedFifteenOnOneThread)
{
    int seed = 15;
    test_buffer<float> d(6);
    dbuff_rand_dpr32(d.ptr, 6, &seed, 1, 1);
    EXPECT_EQ(seed, 402193);
    EXPECT_EQ(bit_patterns(d.read()), bit_patterns(uniform_chain(402193, 6)));

    seed = 15;
    dbuff_rand_dpr32n(d.ptr, 6, &seed, 1, 1);
    EXPECT_EQ(seed, 402193);  // the derivation does not depend on the kernel or on N
    // The states are exact; the deviates come from the device's logf and cosf.
    const std::vector<float> normals = d.read();
    int t = 402193;
    for (int i = 0; i < 6; ++i)
        EXPECT_LE(zefcu_test::ulp_distance(normals[i], dpr32_randnf(&t)), zefcu_test::normal_deviate_ulps) << i;
}

TEST(DbuffRand, TwoThreadStatesFollowOneAnother)
{
    // State 1 is the step of state 0 + 2; the sum wraps from INT_MAX.
    const int seeds[] = {15, -7, INT_MAX, INT_MAX - 1};
    const int launches[][2] = {{1, 2}, {2, 1}};
    for (int s0 : seeds) {
        const int h0 = dpr32_step(static_cast<int>(static_cast<unsigned>(s0) + 1u));
        const int h1 = dpr32_step(h0 + 2);
        const std::vector<float> a = uniform_chain(h0, 3), b = uniform_chain(h1, 2);
        const std::vector<float> expected = {a[0], b[0], a[1], b[1], a[2]};
        for (const auto& l : launches) {
            int seed = s0;
            test_buffer<float> d(5);
            dbuff_rand_dpr32(d.ptr, 5, &seed, l[0], l[1]);
            EXPECT_EQ(seed, h1) << "seed " << s0;
            EXPECT_EQ(bit_patterns(d.read()), bit_patterns(expected)) << "seed " << s0;
        }
    }
}

TEST(DbuffRand, ReproducibleAndAgreeingBelowTheSmallerThreadCount)
{
    const int N = 1000;
    test_buffer<float> a(N), b(N), c(N);
    int sa = 7, sb = 7, sc = 7;
    dbuff_rand_dpr32(a.ptr, N, &sa, 4, 64);
    dbuff_rand_dpr32(b.ptr, N, &sb, 4, 64);
    dbuff_rand_dpr32(c.ptr, N, &sc, 2, 32);
    const std::vector<float> va = a.read(), vb = b.read(), vc = c.read();
    EXPECT_EQ(bit_patterns(va), bit_patterns(vb));
    EXPECT_EQ(sa, sb);
    EXPECT_NE(sa, sc);  // the last state depends on the thread count
    EXPECT_EQ(bit_patterns({va.begin(), va.begin() + 64}), bit_patterns({vc.begin(), vc.begin() + 64}));
    int differing = 0;
    for (int i = 64; i < N; ++i) differing += bits(va[i]) != bits(vc[i]);
    EXPECT_GT(differing, 900);
}

TEST(DbuffRand, NullSeedStartsFromOne)
{
    test_buffer<float> a(40), b(40), c(40);
    dbuff_rand_dpr32n(a.ptr, 40, nullptr, 3, 4);
    dbuff_rand_dpr32n(b.ptr, 40, nullptr, 3, 4);
    int one = 1;
    dbuff_rand_dpr32n(c.ptr, 40, &one, 3, 4);
    EXPECT_EQ(bit_patterns(a.read()), bit_patterns(b.read()));
    EXPECT_EQ(bit_patterns(a.read()), bit_patterns(c.read()));
}

TEST(DbuffRand, FewerElementsThanThreads)
{
    int seed = 15;
    test_buffer<float> d(3);  // threads 3 ... 7 read their state and write nothing
    dbuff_rand_dpr32(d.ptr, 3, &seed, 1, 8);
    int s = 15;
    std::vector<int> h;
    for (int j = 0; j < 8; ++j) h.push_back(s = dpr32_step(s + j + 1));
    EXPECT_EQ(seed, h[7]);
    EXPECT_EQ(bit_patterns(d.read()),
              bit_patterns({uniform_chain(h[0], 1)[0], uniform_chain(h[1], 1)[0], uniform_chain(h[2], 1)[0]}));
}

TEST(DbuffRand, NormalValuesWithinTheirBound)
{
    // Seeds whose thread 0 starts from state 0 (first draw 2^-29, the smallest
    // non-zero uniform value) and from the state before 0 (first draw 0).
    ASSERT_EQ(dpr32_step(dpr32_prevseed(0)), 0);
    int seed = dpr32_prevseed(0) - 1;
    test_buffer<float> one(1);
    dbuff_rand_dpr32n(one.ptr, 1, &seed, 1, 1);
    const float largest = one.read()[0];
    EXPECT_GT(largest, 6.34f);
    EXPECT_LE(largest, 6.341f);
    seed = dpr32_prevseed(dpr32_prevseed(0)) - 1;
    dbuff_rand_dpr32n(one.ptr, 1, &seed, 1, 1);
    EXPECT_EQ(one.read()[0], std::numeric_limits<float>::infinity());

    const int N = 1 << 20;
    test_buffer<float> d(N);
    seed = 3;
    dbuff_rand_dpr32n(d.ptr, N, &seed, 256, 512);
    int beyond = 0;
    for (float x : d.read()) beyond += std::isfinite(x) && std::fabs(x) > 6.341f;
    EXPECT_EQ(beyond, 0);
}

TEST(DbuffRand, SixtyFourBitTwin)
{
    const auto step = [](long s) {
        dpr64_nextseed(&s);
        return s;
    };
    const struct {
        bool null_seed;
        long start;
    } starts[] = {{true, 0}, {false, 133}, {false, -5}};
    for (const auto& st : starts) {
        const long h0 = step(st.start + 1), h1 = step(h0 + 2);
        long t0 = h0, t1 = h1;
        const float a0 = dpr64_randf(&t0), b0 = dpr64_randf(&t1), a1 = dpr64_randf(&t0);
        long seed = st.start;
        test_buffer<float> d(3);
        dbuff_rand_dpr64(d.ptr, 3, st.null_seed ? nullptr : &seed, 2, 1);
        EXPECT_EQ(seed, st.null_seed ? st.start : h1);
        EXPECT_EQ(bit_patterns(d.read()), bit_patterns({a0, b0, a1})) << "start " << st.start;
    }
}

// ---- ndarray records

template <typename T>
cuarray<T> make_cuarray(const std::vector<T>& v)
{
    cuarray<T> a;
    a.resize(static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) a.data[i] = v[i];
    return a;
}

template <typename T>
void append_bytes(std::vector<unsigned char>& out, const std::vector<T>& v)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(v.data());
    out.insert(out.end(), p, p + v.size() * sizeof(T));
}

struct ndarray_case {
    std::vector<int> shape;
    std::vector<float> data;
    int result;
    const char* message;
    std::vector<int> written_ints;  // the record's integers; its elements are data
};

TEST(FwriteNdarray, RecordsByteForByte)
{
    const int big = INT_MAX;
    const ndarray_case cases[] = {
        {{2, 3}, {1.5f, -2.0f, 0.0f, -0.0f, 1e-30f, 7.0f}, 1, "", {2, 2, 3}},
        {{4}, {1, 2, 3, 4}, 1, "", {1, 4}},
        {{3, 0}, {}, 1, "", {2, 3, 0}},
        {{4, -2}, {}, 1, "", {2, 4, -2}},
        {{}, {9.0f}, 1, "", {0}},
        {{3, 0}, {1, 2, 3}, -2, "fwrite_ndarray: buffer is size 3, while shape is size 0\n", {}},
        {{5}, {1, 2, 3, 4}, -2, "fwrite_ndarray: buffer is size 4, while shape is size 5\n", {}},
        {{}, {}, -2, "fwrite_ndarray: buffer is size 0, while shape is size 1\n", {}},
        {{65536, 65536}, {1}, -2, "fwrite_ndarray: buffer is size 1, while shape is size 4294967296\n", {}},
        {{big, big}, {}, -2, "fwrite_ndarray: buffer is size 0, while shape is size 4611686014132420609\n", {}},
        // 2^64 wraps to 0 in 64 bits: it must not pass for an empty array.
        {{65536, 65536, 65536, 65536}, {}, fwrite_size_overflow, "fwrite_ndarray: shape size overflows 64 bits\n", {}},
        {{big, big, big}, {1}, fwrite_size_overflow, "fwrite_ndarray: shape size overflows 64 bits\n", {}},
        // From a zero extent on the product stays 0, whatever follows.
        {{0, big, big, big}, {}, 1, "", {4, 0, big, big, big}},
    };
    for (const ndarray_case& c : cases) {
        const cuarray<int> shape = make_cuarray(c.shape);
        const cuarray<float> data = make_cuarray(c.data);
        std::FILE* fp = std::tmpfile();
        ASSERT_NE(fp, nullptr);
        int result = 0;
        const std::string out = capture_stdout([&] { result = fwrite_ndarray(fp, &shape, &data); });
        std::vector<unsigned char> written(64 + c.data.size() * sizeof(float));
        std::rewind(fp);
        written.resize(std::fread(written.data(), 1, written.size(), fp));
        std::fclose(fp);

        std::vector<unsigned char> expected;
        append_bytes(expected, c.written_ints);
        if (result == 1 && c.written_ints.size() > 1 && !c.data.empty()) append_bytes(expected, c.data);
        EXPECT_EQ(result, c.result) << out;
        EXPECT_EQ(out, c.message);
        EXPECT_EQ(written, expected) << "shape of " << c.shape.size() << " extents, " << c.data.size()
                                     << " elements";
    }
}

TEST(FwriteNdarray, NullFileWritesNothing)
{
    const cuarray<int> shape = make_cuarray(std::vector<int>{1});
    const cuarray<float> data = make_cuarray(std::vector<float>{1});
    int result = 0;
    const std::string out = capture_stdout([&] { result = fwrite_ndarray<float>(nullptr, &shape, &data); });
    EXPECT_EQ(out, "fwrite_ndarray: fp=NULL\n");
    EXPECT_EQ(result, -1);
}

// ---- .npy files

std::vector<unsigned char> written_by(const std::function<int(std::FILE*)>& write, int* result,
                                      std::string* out)
{
    std::FILE* fp = std::tmpfile();
    EXPECT_NE(fp, nullptr);
    *out = capture_stdout([&] { *result = write(fp); });
    std::vector<unsigned char> bytes(4096);
    std::rewind(fp);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), fp));
    std::fclose(fp);
    return bytes;
}

TEST(FwriteNpy, HeaderPaddedTo64BytesThenTheElements)
{
    struct npy_case {
        std::vector<int> shape;
        std::vector<double> data;
        const char* dict;
    };
    const npy_case cases[] = {
        {{2, 3}, {1, 2, 3, 4, 5, 6}, "{'descr': '<f8', 'fortran_order': False, 'shape': (2,3), }"},
        {{4}, {1, 2, 3, 4}, "{'descr': '<f8', 'fortran_order': False, 'shape': (4,), }"},
        {{}, {0.5}, "{'descr': '<f8', 'fortran_order': False, 'shape': (), }"},
        {{3, 0}, {}, "{'descr': '<f8', 'fortran_order': False, 'shape': (3,0), }"},
    };
    for (const npy_case& c : cases) {
        const cuarray<int> shape = make_cuarray(c.shape);
        const cuarray<double> data = make_cuarray(c.data);
        int result = 0;
        std::string out;
        const auto bytes = written_by([&](std::FILE* fp) { return fwrite_npy(fp, &shape, &data); },
                                      &result, &out);
        // These dictionaries take 55 to 59 bytes: padded to 117, newline, 118.
        std::string header = c.dict;
        header.append(117 - header.size(), ' ');
        header += '\n';
        std::vector<unsigned char> expected = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0, 118, 0};
        expected.insert(expected.end(), header.begin(), header.end());
        append_bytes(expected, c.data);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(out, "");
        EXPECT_EQ(bytes, expected) << c.dict;
    }
}

TEST(FwriteNpy, RefusesWhatNumpyCouldNotRead)
{
    struct refused_case {
        std::vector<int> shape;
        std::vector<int> data;
        bool null_file;
        int result;
        std::string message;
    };
    const int big = INT_MAX;
    const refused_case cases[] = {
        {{1}, {1}, true, -1, "fwrite_npy: fp=NULL\n"},
        {{2, 2}, {1, 2, 3}, false, -2, "fwrite_npy: buffer is size 3, while shape is size 4\n"},
        {{3, -1}, {}, false, -3, "fwrite_npy: shape has the negative extent -1\n"},
        {std::vector<int>(65, 1), {1}, false, fwrite_too_many_extents,
         "fwrite_npy: shape has 65 extents, more than 64\n"},
        // Its header would not fit the format's 16-bit header length.
        {std::vector<int>(6000, big), {}, false, fwrite_too_many_extents,
         "fwrite_npy: shape has 6000 extents, more than 64\n"},
        {{big, big, big}, {}, false, fwrite_size_overflow, "fwrite_npy: shape size overflows 64 bits\n"},
        // NumPy counts the bytes of the non-zero extents even beside a zero one.
        {{0, big, big, big}, {}, false, fwrite_size_overflow, "fwrite_npy: shape size overflows 64 bits\n"},
        {{0, 1 << 30, 1 << 30, 2}, {}, false, fwrite_size_overflow,  // 2^63 bytes of int
         "fwrite_npy: shape size overflows 64 bits\n"},
    };
    for (const refused_case& c : cases) {
        const cuarray<int> shape = make_cuarray(c.shape);
        const cuarray<int> data = make_cuarray(c.data);
        int result = 0;
        std::string out;
        const auto bytes = written_by(
            [&](std::FILE* fp) { return fwrite_npy(c.null_file ? nullptr : fp, &shape, &data); },
            &result, &out);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, c.message);
        EXPECT_TRUE(bytes.empty());
    }
}

TEST(FwriteNpy, SixtyFourExtentsAndTheLargestByteCountAreWritten)
{
    struct accepted_case {
        std::vector<int> shape;
        const char* shape_text;
    };
    std::string ones;
    for (int k = 0; k < 64; ++k) ones += "1,";
    ones.pop_back();
    const accepted_case cases[] = {
        {std::vector<int>(64, 1), ones.c_str()},
        {{0, 1 << 30, INT_MAX}, "0,1073741824,2147483647"},  // 2^63 - 2^32 bytes of int
    };
    for (const accepted_case& c : cases) {
        const cuarray<int> shape = make_cuarray(c.shape);
        const cuarray<int> data = make_cuarray(std::vector<int>(c.shape[0] == 0 ? 0 : 1, 5));
        int result = 0;
        std::string out;
        const auto bytes = written_by([&](std::FILE* fp) { return fwrite_npy(fp, &shape, &data); },
                                      &result, &out);
        EXPECT_EQ(result, 1) << out;
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.find(std::string("'shape': (") + c.shape_text + ")"), std::string::npos) << text;
    }
}

// ---- both writers

// Both writers over the same arguments, for the checks they share.
struct writer {
    const char* name;
    std::function<int(std::FILE*, const cuarray<int>*, const cuarray<float>*)> write;
};

const writer writers[] = {
    {"fwrite_ndarray", [](std::FILE* fp, const cuarray<int>* s, const cuarray<float>* d) { return fwrite_ndarray(fp, s, d); }},
    {"fwrite_npy", [](std::FILE* fp, const cuarray<int>* s, const cuarray<float>* d) { return fwrite_npy(fp, s, d); }},
};

TEST(FileWriters, NullShapeOrDataIsRefused)
{
    const cuarray<int> shape = make_cuarray(std::vector<int>{2});
    const cuarray<float> data = make_cuarray(std::vector<float>{1, 2});
    cuarray<int> shape_without_storage;
    shape_without_storage.length = 2;
    cuarray<float> data_without_storage;
    data_without_storage.length = 2;
    const struct {
        const cuarray<int>* shape;
        const cuarray<float>* data;
        const char* message;  // after the writer's name
    } cases[] = {
        {nullptr, &data, ": shape=NULL\n"},
        {&shape, nullptr, ": data=NULL\n"},
        {&shape_without_storage, &data, ": shape=NULL\n"},
        {&shape, &data_without_storage, ": data=NULL\n"},
    };
    for (const writer& w : writers) {
        for (const auto& c : cases) {
            int result = 0;
            std::string out;
            const auto bytes = written_by([&](std::FILE* fp) { return w.write(fp, c.shape, c.data); },
                                          &result, &out);
            EXPECT_EQ(result, fwrite_null_argument) << w.name;
            EXPECT_EQ(out, w.name + std::string(c.message));
            EXPECT_TRUE(bytes.empty()) << w.name;
        }
    }
    shape_without_storage.length = 0;
    data_without_storage.length = 0;
}

TEST(FileWriters, FailedOrShortWritesAreReported)
{
    const cuarray<int> small_shape = make_cuarray(std::vector<int>{2});
    const cuarray<float> small = make_cuarray(std::vector<float>{1, 2});
    // Larger than any stdio buffer: fwrite itself comes back short.
    const cuarray<int> big_shape = make_cuarray(std::vector<int>{1 << 20});
    const cuarray<float> big = make_cuarray(std::vector<float>(1 << 20, 1.0f));
    char read_only[] = "/tmp/zefcu_read_only_XXXXXX";
    const int fd = mkstemp(read_only);
    ASSERT_GE(fd, 0);
    close(fd);
    const struct {
        const char* path;
        const char* mode;
        const cuarray<int>* shape;
        const cuarray<float>* data;
        const char* reason;
    } cases[] = {
        {"/dev/full", "w", &small_shape, &small, "No space left on device"},  // fails when flushed
        {"/dev/full", "w", &big_shape, &big, "No space left on device"},
        {read_only, "r", &small_shape, &small, "Bad file descriptor"},
    };
    for (const writer& w : writers) {
        for (const auto& c : cases) {
            std::FILE* fp = std::fopen(c.path, c.mode);
            ASSERT_NE(fp, nullptr) << c.path;
            int result = 0;
            const std::string out = capture_stdout([&] { result = w.write(fp, c.shape, c.data); });
            std::fclose(fp);
            EXPECT_EQ(result, fwrite_write_failed) << w.name << " to " << c.path;
            EXPECT_EQ(out, w.name + std::string(": write failed: ") + c.reason + "\n");
        }
    }
    std::remove(read_only);
}

// ---- the benchmark

TEST(DbuffRandBenchmark, WithoutItsDirectoryReportsTheOpenOnly)
{
    std::string out;
    size_t calls = 0;
    const std::string root = in_temporary_directory(false, [&](const std::string&) {
        calls = zefcu_test::runtime_calls();
        out = capture_stdout([] { test_dbuff_rand_dpr32(); });
        calls = zefcu_test::runtime_calls() - calls;
    });
    remove_tree(root);
    EXPECT_EQ(out,
              "Tests of dbuff_rand_dpr32...\n"
              "Error: Could not open ./test_scripts/test_dbuff_rand_dpr32.bin for writing.\n");
    EXPECT_EQ(calls, 0u);
}

const char* const bench_file = "test_scripts/test_dbuff_rand_dpr32.bin";

bool exists_or_dangles(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

// Printed lines against patterns: "<fill>" and "<copy>" stand for the timing
// lines, any other pattern is compared as it is.
void expect_bench_lines(const std::string& out, const std::vector<std::string>& expected)
{
    const std::regex fill("dbuff_rand_dpr32n? exec time: [0-9]+\\.[0-9]{3} msec");
    const std::regex copy("copy \\(5000,5000\\) to host time: [0-9]+\\.[0-9]{3} msec");
    const std::vector<std::string> printed = zefcu_test::lines(out);
    ASSERT_EQ(printed.size(), expected.size()) << out;
    for (size_t i = 0; i < printed.size(); ++i) {
        if (expected[i] == "<fill>")
            EXPECT_TRUE(std::regex_match(printed[i], fill)) << printed[i];
        else if (expected[i] == "<copy>")
            EXPECT_TRUE(std::regex_match(printed[i], copy)) << printed[i];
        else
            EXPECT_EQ(printed[i], expected[i]);
    }
}

const char* const bench_head = "Tests of dbuff_rand_dpr32...";
const char* const bench_dropped = "Error: Could not write ./test_scripts/test_dbuff_rand_dpr32.bin.";

TEST(DbuffRandBenchmark, WritesNoFileWhoseValuesDidNotComeBack)
{
    ZEFCU_REQUIRE_STANDIN();
    const struct {
        const char* what;
        std::function<void()> inject;
        std::vector<std::string> lines;
    } cases[] = {
        {"device buffer", [] { zefcu_test::fail_nth_malloc(1); },
         {bench_head, "zefcu::test_dbuff_rand_dpr32 error: out of memory", bench_dropped}},
        {"first copy back", [] { zefcu_test::fail_nth_memcpy(1); },
         {bench_head, "zefcu::test_dbuff_rand_dpr32 error: invalid argument", bench_dropped}},
        {"final copy back", [] { zefcu_test::fail_nth_memcpy(2); },
         {bench_head, "<fill>", "<copy>", "zefcu::test_dbuff_rand_dpr32 error: invalid argument", bench_dropped}},
    };
    for (const auto& c : cases) {
        const size_t live = zefcu_test::live_allocations();
        std::string out;
        bool left = true;
        const std::string root = in_temporary_directory(true, [&](const std::string&) {
            c.inject();
            out = capture_stdout([] { test_dbuff_rand_dpr32(); });
            left = exists_or_dangles(bench_file);
        });
        remove_tree(root);
        SCOPED_TRACE(c.what);
        expect_bench_lines(out, c.lines);
        EXPECT_FALSE(left);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(zefcu_test::live_allocations(), live);
    }
}

TEST(DbuffRandBenchmark, FullDiskRemovesThePartialFile)
{
    std::string out;
    bool left = true;
    const std::string root = in_temporary_directory(true, [&](const std::string&) {
        ASSERT_EQ(symlink("/dev/full", bench_file), 0);
        out = capture_stdout([] { test_dbuff_rand_dpr32(); });
        left = exists_or_dangles(bench_file);
    });
    remove_tree(root);
    expect_bench_lines(out, {bench_head, "<fill>", "<copy>",
                             "fwrite_ndarray: write failed: No space left on device", bench_dropped});
    EXPECT_FALSE(left);
}

TEST(DbuffRandBenchmark, WritesTwoRecordsOfTheFills)
{
    std::string out;
    std::vector<unsigned char> head[2];
    std::vector<float> start[2];
    long size = -1;
    const long record = 4 + 8 + 100000000L;
    const int sample = 256 * 512 + 1000;  // the first and part of the second draw of every thread
    const std::string root = in_temporary_directory(true, [&](const std::string&) {
        out = capture_stdout([] { test_dbuff_rand_dpr32(); });
        std::FILE* fp = std::fopen("test_scripts/test_dbuff_rand_dpr32.bin", "rb");
        ASSERT_NE(fp, nullptr);
        std::fseek(fp, 0, SEEK_END);
        size = std::ftell(fp);
        for (int r = 0; r < 2; ++r) {
            head[r].resize(12);
            start[r].resize(sample);
            std::fseek(fp, r * record, SEEK_SET);
            EXPECT_EQ(std::fread(head[r].data(), 1, 12, fp), 12u);
            EXPECT_EQ(std::fread(start[r].data(), sizeof(float), sample, fp), static_cast<size_t>(sample));
        }
        std::fclose(fp);
    });
    remove_tree(root);

    EXPECT_EQ(size, 2 * record);
    const std::vector<std::string> printed = zefcu_test::lines(out);
    ASSERT_EQ(printed.size(), 5u) << out;
    EXPECT_EQ(printed[0], "Tests of dbuff_rand_dpr32...");
    const std::regex fill("dbuff_rand_dpr32n? exec time: [0-9]+\\.[0-9]{3} msec");
    const std::regex copy("copy \\(5000,5000\\) to host time: [0-9]+\\.[0-9]{3} msec");
    EXPECT_TRUE(std::regex_match(printed[1], fill) && printed[1].rfind("dbuff_rand_dpr32 ", 0) == 0) << printed[1];
    EXPECT_TRUE(std::regex_match(printed[2], copy)) << printed[2];
    EXPECT_TRUE(std::regex_match(printed[3], fill) && printed[3].rfind("dbuff_rand_dpr32n ", 0) == 0) << printed[3];
    EXPECT_TRUE(std::regex_match(printed[4], copy)) << printed[4];

    const int h[3] = {2, 5000, 5000};
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(std::memcmp(head[r].data(), h, sizeof h), 0) << "record " << r;
    // Elements below the sample depend only on the seed and the thread count,
    // so a short buffer with the same launch and seed holds the same values.
    int seed = 15;
    test_buffer<float> ref(sample);
    dbuff_rand_dpr32(ref.ptr, sample, &seed, 256, 512);
    EXPECT_EQ(bit_patterns(start[0]), bit_patterns(ref.read()));
    dbuff_rand_dpr32n(ref.ptr, sample, &seed, 256, 512);
    EXPECT_EQ(bit_patterns(start[1]), bit_patterns(ref.read()));
}

}  // namespace

// ---- the one-pass form of the grid-stride kernels

namespace one_pass {

// The kernels as each thread runs them, element by element: the reference
// whose bits the library's kernels keep however the backend schedules them.
template <typename T>
ZEFCU_HD T wrapping_add(T a, T b)
{
    if constexpr (std::is_integral<T>::value)
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(a) + static_cast<std::make_unsigned_t<T>>(b));
    else
        return a + b;
}

template <typename T>
__global__ void reference_sum_kf(T* dbuff, int N, T* dsums)
{
    T sum = 0;
    grid_stride_loop(N, [&](int i) { sum = wrapping_add(sum, dbuff[i]); });
    dsums[grid_thread_index()] = sum;
}

template <typename T>
__global__ void reference_minmax_kf(T* dbuff, int N, T* dmaxs, T* dmins)
{
    const long long i0 = grid_thread_index();
    if (i0 >= N) return;
    T mx = dbuff[i0];
    T mn = mx;
    grid_stride_loop(N, [&](int i) {
        const T x = dbuff[i];
        if (x > mx) mx = x;
        if (x < mn) mn = x;
    });
    dmaxs[i0] = mx;
    dmins[i0] = mn;
}

template <typename T>
__global__ void reference_setall_kf(T* dbuff, int N, T val)
{
    grid_stride_loop(N, [&](int i) { dbuff[i] = val; });
}

template <typename S, float (*next)(S*)>
__global__ void reference_rand_kf(float* dbuff, int N, S* dseeds)
{
    S t = dseeds[grid_thread_index()];
    grid_stride_loop(N, [&](int i) { dbuff[i] = next(&t); });
}

template <typename T>
std::vector<uint64_t> patterns(const std::vector<T>& v)
{
    std::vector<uint64_t> out;
    for (const T& x : v) {
        uint64_t b = 0;
        std::memcpy(&b, &x, sizeof x);
        out.push_back(b);
    }
    return out;
}

template <typename T>
uint64_t pattern(T x)
{
    return patterns(std::vector<T>{x})[0];
}

// Per-thread results of the reference reduction, combined as the library does.
template <typename T>
T reference_sum(const std::vector<T>& x)
{
    const int N = static_cast<int>(x.size());
    const dbuff_launch ls = dbuff_sum_launch(N);
    const int nthr = ls.nblocks * ls.nthreads;
    test_buffer<T> d(x), partial(nthr);
    EXPECT_EQ(launch_sync(reference_sum_kf<T>, ls.nblocks, ls.nthreads, d.ptr, N, partial.ptr), cudaSuccess);
    T total = 0;
    for (T p : partial.read()) total = wrapping_add(total, p);
    return total;
}

template <typename T>
std::pair<T, T> reference_minmax(const std::vector<T>& x)
{
    const int N = static_cast<int>(x.size());
    const dbuff_launch ls = dbuff_minmax_launch(N);
    const int nthr = ls.nblocks * ls.nthreads;
    test_buffer<T> d(x), mxs(nthr), mns(nthr);
    EXPECT_EQ(launch_sync(reference_minmax_kf<T>, ls.nblocks, ls.nthreads, d.ptr, N, mxs.ptr, mns.ptr),
              cudaSuccess);
    const std::vector<T> hx = mxs.read(), hn = mns.read();
    T mn = hn[0], mx = hx[0];
    for (int k = 1; k < nthr; ++k) {
        if (hx[k] > mx) mx = hx[k];
        if (hn[k] < mn) mn = hn[k];
    }
    return {mn, mx};
}

// The library's result and the reference's, as bit patterns.
struct outcome {
    std::vector<uint64_t> library, reference;
};

template <typename T>
outcome sums(const std::vector<T>& x)
{
    test_buffer<T> d(x);
    return {{pattern(dbuff_sum(d.ptr, d.n))}, {pattern(reference_sum(x))}};
}

template <typename T>
outcome extremes(const std::vector<T>& x)
{
    test_buffer<T> d(x);
    T mn = 0, mx = 0;
    dbuff_minmax(d.ptr, d.n, &mn, &mx);
    const auto r = reference_minmax(x);
    return {{pattern(mn), pattern(mx)}, {pattern(r.first), pattern(r.second)}};
}

outcome setall(int N, int nblocks, int nthreads)
{
    test_buffer<float> a(N + 1, 7.0f), b(N + 1, 7.0f);  // one element past N shows an overrun
    dbuff_setall(a.ptr, N, -2.5f, nblocks, nthreads);
    EXPECT_EQ(launch_sync(reference_setall_kf<float>, nblocks, nthreads, b.ptr, N, -2.5f), cudaSuccess);
    return {patterns(a.read()), patterns(b.read())};
}

// The fills take their per-thread states from the library's seed chain; the
// reference starts from the states the library launched with, rebuilt here.
template <typename S, float (*next)(S*), void (*nextseed)(S*)>
outcome fill(void (*library)(float*, int, S*, int, int), S seed, int N, int nblocks, int nthreads)
{
    const int nthr = nblocks * nthreads;
    std::vector<S> states(nthr);
    S s = seed;
    for (int j = 0; j < nthr; ++j) {
        s = static_cast<S>(static_cast<std::make_unsigned_t<S>>(s) + static_cast<std::make_unsigned_t<S>>(j) + 1u);
        nextseed(&s);
        states[j] = s;
    }
    test_buffer<float> a(N + 1, 7.0f), b(N + 1, 7.0f);
    S library_seed = seed;
    library(a.ptr, N, &library_seed, nblocks, nthreads);
    test_buffer<S> d(states);
    EXPECT_EQ(launch_sync(reference_rand_kf<S, next>, nblocks, nthreads, b.ptr, N, d.ptr), cudaSuccess);
    std::vector<uint64_t> lib = patterns(a.read()), ref = patterns(b.read());
    lib.push_back(pattern(library_seed));
    ref.push_back(pattern(s));
    return {lib, ref};
}

// Values whose sum shows the order of its additions in the last bits, with
// NaNs placed where asked (negative: none).
template <typename T>
std::vector<T> values(int N, int nan_at)
{
    std::vector<T> v(N);
    int s = 777;
    for (int i = 0; i < N; ++i) {
        if constexpr (std::is_integral<T>::value)
            v[i] = static_cast<int>(static_cast<unsigned>(dpr32_randf(&s) * 4294967296.0f));  // wraps when summed
        else
            v[i] = static_cast<T>((dpr32_randf(&s) - 0.4f) * static_cast<float>(1 << (i % 13)));
    }
    if constexpr (!std::is_integral<T>::value)
        if (nan_at >= 0 && nan_at < N) v[nan_at] = std::numeric_limits<T>::quiet_NaN();
    return v;
}

struct pass_case {
    const char* what;
    int N;
    int nan_at;               // reductions: where a NaN goes, -1 for none
    int nblocks, nthreads;    // fills: the launch
};

}  // namespace one_pass

// The operations run their kernels in one pass over the buffer on the host
// backend (a GPU runs them as they are); the bits must be those of the
// per-thread grid-stride loop: at the sizes where the launch changes shape,
// with fewer elements than threads, with a last row cut short, with enough
// work for every worker of the pool, and with NaNs first or in the middle.
TEST(DbuffOnePass, BitsOfThePerThreadLoop)
{
    using namespace one_pass;
    const pass_case cases[] = {
        {"one element", 1, -1, 1, 1},
        {"sum's single thread, last size", 100, -1, 1, 7},
        {"sum's first grid (10 x 3)", 101, -1, 10, 3},
        {"minmax's single thread, last size", 25, 0, 2, 16},
        {"minmax's first grid (25 x 1)", 26, -1, 25, 1},
        {"minmax grid, NaN first", 26, 0, 3, 32},
        {"minmax grid, NaN in the middle", 1000, 517, 4, 100},
        {"N below the thread count", 300, 150, 10, 64},
        {"N not a multiple of the threads", 100003, 50001, 7, 33},
        {"many rows, every worker", 1000003, 0, 256, 512},
        {"more threads than a worker's tile", 300001, 123456, 512, 1024},
        {"one thread over a long buffer", 200000, 199999, 1, 1},
    };
    for (const pass_case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", N = " + std::to_string(c.N));
        const std::map<std::string, std::function<outcome()>> ops = {
            {"dbuff_sum<float>", [&] { return sums(values<float>(c.N, -1)); }},
            {"dbuff_sum<double>", [&] { return sums(values<double>(c.N, -1)); }},
            {"dbuff_sum<int>", [&] { return sums(values<int>(c.N, -1)); }},
            {"dbuff_minmax<float>", [&] { return extremes(values<float>(c.N, c.nan_at)); }},
            {"dbuff_minmax<double>", [&] { return extremes(values<double>(c.N, c.nan_at)); }},
            {"dbuff_minmax<int>", [&] { return extremes(values<int>(c.N, -1)); }},
            {"dbuff_setall", [&] { return setall(c.N, c.nblocks, c.nthreads); }},
            {"dbuff_rand_dpr32",
             [&] { return fill<int, dpr32_randf, dpr32_nextseed>(dbuff_rand_dpr32, 15, c.N, c.nblocks, c.nthreads); }},
            {"dbuff_rand_dpr32n",
             [&] { return fill<int, dpr32_randnf, dpr32_nextseed>(dbuff_rand_dpr32n, 15, c.N, c.nblocks, c.nthreads); }},
            {"dbuff_rand_dpr64",
             [&] { return fill<long, dpr64_randf, dpr64_nextseed>(dbuff_rand_dpr64, 15, c.N, c.nblocks, c.nthreads); }},
        };
        for (const auto& op : ops) {
            const outcome o = op.second();
            EXPECT_TRUE(o.library == o.reference) << op.first;
        }
    }
}

// The named kernels stay ordinary kernels: launched by a user, thread by
// thread, they give the per-thread loop's partial results.
TEST(DbuffOnePass, NamedKernelsLaunchedDirectly)
{
    using namespace one_pass;
    const std::vector<float> x = values<float>(100003, 40000);
    test_buffer<float> d(x), mine(7 * 33), ref(7 * 33), mine_min(7 * 33), ref_min(7 * 33);
    EXPECT_EQ(launch_sync(dbuff_sum_kf<float>, 7, 33, d.ptr, d.n, mine.ptr), cudaSuccess);
    EXPECT_EQ(launch_sync(reference_sum_kf<float>, 7, 33, d.ptr, d.n, ref.ptr), cudaSuccess);
    EXPECT_EQ(patterns(mine.read()), patterns(ref.read()));
    EXPECT_EQ(launch_sync(dbuff_minmax_kf<float>, 7, 33, d.ptr, d.n, mine.ptr, mine_min.ptr), cudaSuccess);
    EXPECT_EQ(launch_sync(reference_minmax_kf<float>, 7, 33, d.ptr, d.n, ref.ptr, ref_min.ptr), cudaSuccess);
    EXPECT_EQ(patterns(mine.read()), patterns(ref.read()));
    EXPECT_EQ(patterns(mine_min.read()), patterns(ref_min.read()));
    // The 64-bit fill's own states are all below 2^32 - 1; the named kernel
    // takes any, the largest, the negative and those past 2^32 among them.
    std::vector<long> states(7 * 33);
    const long corners[] = {-1, LONG_MIN, LONG_MAX, 4294967295, 4294967296, 1L << 40, -133, 0};
    for (size_t k = 0; k < states.size(); ++k)
        states[k] = k < std::size(corners) ? corners[k] : static_cast<long>(k * 0x9E3779B97F4A7C15ull);
    test_buffer<long> seeds(states), ref_seeds(states);
    test_buffer<float> filled(5000), ref_filled(5000);
    EXPECT_EQ(launch_sync(dbuff_rand_dpr64_kf, 7, 33, filled.ptr, filled.n, seeds.ptr), cudaSuccess);
    EXPECT_EQ(launch_sync(reference_rand_kf<long, dpr64_randf>, 7, 33, ref_filled.ptr, ref_filled.n, ref_seeds.ptr),
              cudaSuccess);
    EXPECT_EQ(patterns(filled.read()), patterns(ref_filled.read()));
}
