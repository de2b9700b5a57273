#include "zefcurarray.hpp"
#include "support/child_process.hpp"
#include "support/zefcu_test.hpp"

#include <cstring>
#include <functional>
#include <numeric>

using namespace zefcuda;

namespace {

// The device record and its tables, read back through cudaMemcpy.  The
// record's pointers are device addresses: compared, never dereferenced.
struct device_view {
    curarray<int> record;
    std::vector<int> sizes;
    std::vector<int*> devarrays;
};

device_view read_device(const curarray<int>* q)
{
    device_view v;
    EXPECT_EQ(cudaMemcpy(&v.record, q->devptr, sizeof v.record, cudaMemcpyDeviceToHost), cudaSuccess);
    v.sizes.resize(q->length);
    v.devarrays.resize(q->length);
    EXPECT_EQ(cudaMemcpy(v.sizes.data(), v.record.sizes, q->length * sizeof(int),
                         cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(cudaMemcpy(v.devarrays.data(), v.record.devarrays, q->length * sizeof(int*),
                         cudaMemcpyDeviceToHost),
              cudaSuccess);
    return v;
}

template <typename T>
std::vector<T> read_subarray(const T* d, int n)
{
    std::vector<T> h(n);
    EXPECT_EQ(cudaMemcpy(h.data(), d, n * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return h;
}

std::vector<int> host_subarray(const curarray<int>* q, int i)
{
    return std::vector<int>(q->hostarrays[i], q->hostarrays[i] + q->sizes[i]);
}

std::vector<int> host_sizes(const curarray<int>* q) { return std::vector<int>(q->sizes, q->sizes + q->length); }

std::vector<int*> host_devarrays(const curarray<int>* q)
{
    return std::vector<int*>(q->devarrays, q->devarrays + q->length);
}

// A host record whose sub-arrays hold the given contents (no device copy yet).
curarray<int>* make_filled(const std::vector<std::vector<int>>& contents)
{
    curarray<int>* q = nullptr;
    EXPECT_EQ(curarray_new(&q, static_cast<int>(contents.size())), curarray_ok);
    for (size_t i = 0; i < contents.size(); ++i) {
        const int n = static_cast<int>(contents[i].size());
        EXPECT_EQ(curarray_resize(q, static_cast<int>(i), n), curarray_ok);
        for (int j = 0; j < n; ++j) q->hostarrays[i][j] = contents[i][j];
    }
    return q;
}

std::vector<int> iota(int n)
{
    std::vector<int> v(n);
    std::iota(v.begin(), v.end(), 0);
    return v;
}

int current_device()
{
    int d = -1;
    cudaGetDevice(&d);
    return d;
}

struct record_fields {
    int device, length;
    bool devptr_null, sizes_null, hostarrays_null, devarrays_null;
};

struct construct_record {
    ZEFCU_HD record_fields operator()() const
    {
        curarray<int> r;
        return {r.device, r.length, r.devptr == nullptr, r.sizes == nullptr,
                r.hostarrays == nullptr, r.devarrays == nullptr};
    }
};

TEST(CurarrayRecord, ConstructedEmptyOnHostAndDevice)
{
    for (const record_fields& f : {construct_record{}(), zefcu_test::on_device(construct_record{})}) {
        EXPECT_EQ(f.device, -1);
        EXPECT_EQ(f.length, 0);
        EXPECT_TRUE(f.devptr_null && f.sizes_null && f.hostarrays_null && f.devarrays_null);
    }
}

TEST(CurarrayNew, EmptySubArraysWithoutDeviceCopy)
{
    curarray<int>* q = nullptr;
    ASSERT_EQ(curarray_new(&q, 4), curarray_ok);
    EXPECT_EQ(q->device, 0);
    EXPECT_EQ(q->devptr, nullptr);
    EXPECT_EQ(q->length, 4);
    EXPECT_EQ(host_sizes(q), std::vector<int>(4, 0));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(q->hostarrays[i], nullptr);
        EXPECT_EQ(q->devarrays[i], nullptr);
    }
    EXPECT_EQ(curarray_delete(&q), curarray_ok);
    EXPECT_EQ(q, nullptr);

    curarray<int> sentinel;
    curarray<int>* r = &sentinel;
    EXPECT_EQ(curarray_new(&r, -1), curarray_err_range);
    EXPECT_EQ(r, nullptr);
}

TEST(CurarrayNew, ZeroLengthGoesThroughEveryOperation)
{
    curarray<int>* q = nullptr;
    ASSERT_EQ(curarray_new(&q, 0), curarray_ok);
    EXPECT_EQ(curarray_device_new(q), curarray_ok);
    EXPECT_NE(q->devptr, nullptr);
    EXPECT_EQ(curarray_push(q), curarray_ok);
    EXPECT_EQ(curarray_pull(q), curarray_ok);
    EXPECT_EQ(curarray_resize(q, 0, 1), curarray_err_range);
    EXPECT_EQ(curarray_delete(&q), curarray_ok);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

struct resize_case {
    std::vector<int> before;
    int index, size, rc;
    std::vector<int> after;
    bool same_storage;
};

TEST(CurarrayResize, HostSideOnly)
{
    const resize_case cases[] = {
        {{1, 2, 3}, 0, 5, curarray_ok, {1, 2, 3, 0, 0}, false},
        {{1, 2, 3}, 0, 2, curarray_ok, {1, 2}, false},
        {{}, 0, 3, curarray_ok, {0, 0, 0}, false},
        {{1, 2, 3}, 0, 3, curarray_ok, {1, 2, 3}, true},
        {{1, 2, 3}, 0, 0, curarray_ok, {}, false},
        {{1, 2, 3}, 1, 4, curarray_err_range, {1, 2, 3}, true},
        {{1, 2, 3}, -1, 4, curarray_err_range, {1, 2, 3}, true},
        {{1, 2, 3}, 0, -1, curarray_err_range, {1, 2, 3}, true},
    };
    for (const resize_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before.size() << " elements, index " << c.index
                                        << ", size " << c.size);
        curarray<int>* q = make_filled({c.before});
        int* storage = q->hostarrays[0];
        const size_t calls = zefcu_test::runtime_calls();
        EXPECT_EQ(curarray_resize(q, c.index, c.size), c.rc);
        EXPECT_EQ(zefcu_test::runtime_calls(), calls);
        EXPECT_EQ(host_subarray(q, 0), c.after);
        if (c.same_storage) {
            EXPECT_EQ(q->hostarrays[0], storage);
        }
        if (c.after.empty()) {
            EXPECT_EQ(q->hostarrays[0], nullptr);
        }
        EXPECT_EQ(curarray_delete(&q), curarray_ok);
    }
}

TEST(CurarrayOperations, NullRecordDoesNothing)
{
    curarray<int>* null = nullptr;
    const std::pair<const char*, std::function<int()>> ops[] = {
        {"new", [] { return curarray_new<int>(nullptr, 1); }},
        {"device_new", [&] { return curarray_device_new(null); }},
        {"resize", [&] { return curarray_resize(null, 0, 1); }},
        {"push", [&] { return curarray_push(null); }},
        {"pull", [&] { return curarray_pull(null); }},
        {"device_delete", [&] { return curarray_device_delete(null); }},
        {"delete", [&] { return curarray_delete(&null); }},
        {"delete of a null address", [] { return curarray_delete<int>(nullptr); }},
    };
    for (const auto& [name, op] : ops) {
        const size_t calls = zefcu_test::runtime_calls();
        EXPECT_EQ(op(), curarray_err_null) << name;
        EXPECT_EQ(zefcu_test::runtime_calls(), calls) << name;
    }
}

TEST(CurarrayOperations, WithoutDeviceCopyNothingIsTouched)
{
    curarray<int>* q = make_filled({{1, 2}, {3}});
    int* const storage[] = {q->hostarrays[0], q->hostarrays[1]};
    const std::pair<const char*, std::function<int()>> ops[] = {
        {"push", [&] { return curarray_push(q); }},
        {"pull", [&] { return curarray_pull(q); }},
        {"device_delete", [&] { return curarray_device_delete(q); }},
    };
    const int rcs[] = {curarray_err_nodevcopy, curarray_err_nodevcopy, curarray_ok};
    for (int k = 0; k < 3; ++k) {
        const size_t calls = zefcu_test::runtime_calls();
        EXPECT_EQ(ops[k].second(), rcs[k]) << ops[k].first;
        EXPECT_EQ(zefcu_test::runtime_calls(), calls) << ops[k].first;
        EXPECT_EQ(q->device, 0);
        EXPECT_EQ(q->devptr, nullptr);
        EXPECT_EQ(host_sizes(q), (std::vector<int>{2, 1}));
        EXPECT_EQ(q->hostarrays[0], storage[0]);
        EXPECT_EQ(q->hostarrays[1], storage[1]);
        EXPECT_EQ(host_subarray(q, 0), (std::vector<int>{1, 2}));
        EXPECT_EQ(host_devarrays(q), std::vector<int*>(2, nullptr));
    }
    EXPECT_EQ(curarray_delete(&q), curarray_ok);
}

TEST(CurarrayDeviceNew, DeviceRecordMirrorsHostTables)
{
    curarray<int>* q = make_filled({{1, 2}, {}, {3, 4, 5}});
    ASSERT_EQ(curarray_device_new(q), curarray_ok);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const device_view v = read_device(q);
    EXPECT_EQ(v.record.device, q->device);
    EXPECT_EQ(v.record.devptr, nullptr);
    EXPECT_EQ(v.record.length, 3);
    EXPECT_EQ(v.record.hostarrays, nullptr);
    EXPECT_EQ(v.sizes, (std::vector<int>{2, 0, 3}));
    EXPECT_EQ(v.devarrays, host_devarrays(q));
    EXPECT_EQ(v.devarrays[1], nullptr);
    EXPECT_EQ(read_subarray(v.devarrays[0], 2), (std::vector<int>{1, 2}));
    EXPECT_EQ(read_subarray(v.devarrays[2], 3), (std::vector<int>{3, 4, 5}));

    // A second device_new replaces the copy instead of leaking the first one.
    const size_t live = zefcu_test::live_allocations();
    ASSERT_EQ(curarray_device_new(q), curarray_ok);
    EXPECT_EQ(zefcu_test::live_allocations(), live);
    EXPECT_EQ(curarray_delete(&q), curarray_ok);
}

TEST(CurarrayDeviceNew, FailureIsReportedByTheResultAndNotLeftPending)
{
    ZEFCU_REQUIRE_STANDIN();
    // 1: the device block, 2: sub-array 0; copies 1: sizes, 2: sub-array 0.
    const std::pair<bool, int> faults[] = {{true, 1}, {true, 2}, {false, 1}, {false, 2}};
    for (const auto& [malloc, k] : faults) {
        SCOPED_TRACE(testing::Message() << (malloc ? "malloc " : "memcpy ") << k);
        curarray<int>* q = make_filled({{1, 2}, {3}});
        const size_t live = zefcu_test::live_allocations();
        if (malloc)
            zefcu_test::fail_nth_malloc(k);
        else
            zefcu_test::fail_nth_memcpy(k);
        EXPECT_EQ(curarray_device_new(q), curarray_err_runtime);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(q->devptr, nullptr);
        EXPECT_EQ(zefcu_test::live_allocations(), live);
        // The next calls succeed and print nothing of the old failure.
        std::string out = zefcu_test::capture_stdout([&] {
            EXPECT_EQ(curarray_device_new(q), curarray_ok);
            EXPECT_EQ(curarray_push(q), curarray_ok);
        });
        EXPECT_EQ(out, "");
        EXPECT_EQ(read_subarray(q->devarrays[0], 2), (std::vector<int>{1, 2}));
        EXPECT_EQ(curarray_delete(&q), curarray_ok);
    }
}

TEST(CurarrayPush, ReallocatesOnlyResizedSubArraysAndCopiesAll)
{
    curarray<int>* q = make_filled({{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}});
    ASSERT_EQ(curarray_device_new(q), curarray_ok);
    const device_view before = read_device(q);
    ASSERT_EQ(curarray_resize(q, 1, 2), curarray_ok);
    q->hostarrays[0][0] = 100;
    q->hostarrays[2][4] = 200;
    const size_t live = zefcu_test::live_allocations();

    ASSERT_EQ(curarray_push(q), curarray_ok);
    const device_view after = read_device(q);
    EXPECT_EQ(after.sizes, (std::vector<int>{5, 2, 5}));
    EXPECT_EQ(after.devarrays, host_devarrays(q));
    EXPECT_EQ(after.devarrays[0], before.devarrays[0]);
    EXPECT_EQ(after.devarrays[2], before.devarrays[2]);
    // The real allocator may hand the released address straight back.
    if (zefcu_test::standin()) {
        EXPECT_NE(after.devarrays[1], before.devarrays[1]);
    }
    EXPECT_EQ(zefcu_test::live_allocations(), live);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(read_subarray(after.devarrays[i], after.sizes[i]), host_subarray(q, i)) << i;

    ASSERT_EQ(curarray_resize(q, 2, 0), curarray_ok);
    ASSERT_EQ(curarray_push(q), curarray_ok);
    const device_view emptied = read_device(q);
    EXPECT_EQ(emptied.sizes, (std::vector<int>{5, 2, 0}));
    EXPECT_EQ(emptied.devarrays[2], nullptr);
    EXPECT_EQ(q->devarrays[2], nullptr);
    EXPECT_EQ(zefcu_test::live_allocations(), live - 1);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(curarray_delete(&q), curarray_ok);
}

TEST(CurarrayPull, AfterKernelOverwritesContentsInPlace)
{
    curarray<int>* q = make_filled({{}, {7}, {7, 7}, {7, 7, 7}, {7, 7, 7, 7}});
    ASSERT_EQ(curarray_device_new(q), curarray_ok);
    const std::vector<int*> storage(q->hostarrays, q->hostarrays + 5);
    // Two threads over five sub-arrays: thread 0 takes 0, 2, 4 and thread 1 takes 1, 3.
    // No synchronization: the pull's copies wait for the kernel.
    launch(test_zefcurarray1_kf1, dim3(2), dim3(1), q->devptr);
    ASSERT_EQ(curarray_pull(q), curarray_ok);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(host_subarray(q, i), iota(i)) << i;
        EXPECT_EQ(q->hostarrays[i], storage[i]) << i;
    }
    EXPECT_EQ(curarray_delete(&q), curarray_ok);
}

TEST(CurarrayPull, AdoptsDeviceSizesAndStorage)
{
    curarray<int>* q = make_filled({{1, 2}, {3, 4, 5}, {}});
    ASSERT_EQ(curarray_device_new(q), curarray_ok);
    const std::vector<int*> devarrays = host_devarrays(q);
    ASSERT_EQ(curarray_resize(q, 0, 4), curarray_ok);
    ASSERT_EQ(curarray_resize(q, 1, 0), curarray_ok);
    ASSERT_EQ(curarray_resize(q, 2, 1), curarray_ok);
    q->devarrays[1] = nullptr;

    ASSERT_EQ(curarray_pull(q), curarray_ok);
    EXPECT_EQ(host_sizes(q), (std::vector<int>{2, 3, 0}));
    EXPECT_EQ(host_subarray(q, 0), (std::vector<int>{1, 2}));
    EXPECT_EQ(host_subarray(q, 1), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(q->hostarrays[2], nullptr);
    EXPECT_EQ(host_devarrays(q), devarrays);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(curarray_delete(&q), curarray_ok);
}

TEST(CurarrayDeviceDelete, ReleasesDeviceSideKeepsHostSide)
{
    curarray<int>* q = make_filled({{1, 2}, {}, {3}});
    const size_t live = zefcu_test::live_allocations();
    ASSERT_EQ(curarray_device_new(q), curarray_ok);
    ASSERT_EQ(curarray_device_delete(q), curarray_ok);
    EXPECT_EQ(zefcu_test::live_allocations(), live);
    EXPECT_EQ(q->device, -1);
    EXPECT_EQ(q->devptr, nullptr);
    EXPECT_EQ(host_devarrays(q), std::vector<int*>(3, nullptr));
    EXPECT_EQ(host_sizes(q), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(host_subarray(q, 0), (std::vector<int>{1, 2}));
    EXPECT_EQ(host_subarray(q, 2), (std::vector<int>{3}));
    // Deleting a record whose device is -1 switches to no device.
    EXPECT_EQ(curarray_delete(&q), curarray_ok);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(CurarrayDeviceSwitch, ArrayOnDeviceOneServesCallerOnDeviceZero)
{
    zefcu_test::set_device_count(2);
    int count = 0;
    cudaGetDeviceCount(&count);
    if (count < 2) GTEST_SKIP() << "needs two devices";
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    curarray<int>* q = nullptr;
    ASSERT_EQ(curarray_new(&q, 3), curarray_ok);
    EXPECT_EQ(q->device, 1);
    ASSERT_EQ(curarray_device_new(q), curarray_ok);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);

    const std::pair<const char*, std::function<int()>> ops[] = {
        {"resize",
         [&] {
             const int rc = curarray_resize(q, 0, 2);
             return rc != curarray_ok ? rc : curarray_resize(q, 2, 4);
         }},
        {"push", [&] { return curarray_push(q); }},
        {"kernel on device 1",
         [&] {
             // Kernels see only their own device's memory (the stand-in faults
             // otherwise), so this shows where push put the storage.
             cudaSetDevice(1);
             launch(test_zefcurarray1_kf1, dim3(1), dim3(4), q->devptr);
             cudaDeviceSynchronize();
             cudaSetDevice(0);
             return static_cast<int>(cudaGetLastError());
         }},
        {"pull", [&] { return curarray_pull(q); }},
        {"device_delete", [&] { return curarray_device_delete(q); }},
        {"device_new on device 1",
         [&] {
             cudaSetDevice(1);
             const int rc = curarray_device_new(q);
             cudaSetDevice(0);
             return rc;
         }},
        {"delete", [&] { return curarray_delete(&q); }},
    };
    for (const auto& [name, op] : ops) {
        EXPECT_EQ(op(), 0) << name;
        EXPECT_EQ(current_device(), 0) << name;
        if (q && q->devptr) {
            EXPECT_EQ(q->device, 1) << name;
            EXPECT_EQ(read_device(q).record.device, 1) << name;
        }
        if (std::string(name) == "pull") {
            EXPECT_EQ(host_subarray(q, 0), iota(2));
            EXPECT_EQ(host_subarray(q, 2), iota(4));
        }
    }
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(CurarrayFloat, RoundTripKeepsBitPatterns)
{
    curarray<float>* q = nullptr;
    ASSERT_EQ(curarray_new(&q, 2), curarray_ok);
    ASSERT_EQ(curarray_resize(q, 0, 3), curarray_ok);
    ASSERT_EQ(curarray_resize(q, 1, 1), curarray_ok);
    q->hostarrays[0][0] = 0.5f;
    q->hostarrays[0][1] = -0.0f;
    q->hostarrays[0][2] = fnan;
    q->hostarrays[1][0] = finf;
    ASSERT_EQ(curarray_device_new(q), curarray_ok);
    ASSERT_EQ(curarray_resize(q, 0, 4), curarray_ok);
    ASSERT_EQ(curarray_push(q), curarray_ok);
    const std::vector<float> d0 = read_subarray(q->devarrays[0], 4);
    const unsigned expected[] = {0x3F000000u, 0x80000000u, 0x7FC00000u, 0u};
    for (int j = 0; j < 4; ++j) EXPECT_EQ(zefcu_test::bits(d0[j]), expected[j]) << j;

    const float changed = -2.25f;
    ASSERT_EQ(cudaMemcpy(q->devarrays[1], &changed, sizeof changed, cudaMemcpyHostToDevice),
              cudaSuccess);
    ASSERT_EQ(curarray_pull(q), curarray_ok);
    EXPECT_EQ(zefcu_test::bits(q->hostarrays[1][0]), zefcu_test::bits(changed));
    EXPECT_EQ(curarray_delete(&q), curarray_ok);
}

std::vector<std::string> selftest_lines(const char* trap, bool trap_after_first_sizes,
                                        const std::vector<int>& first, const std::vector<int>& second)
{
    std::vector<std::string> out{"test_zefcurarray1:"};
    auto sizes = [&](const std::vector<int>& s) {
        for (int i = 0; i < 5; ++i)
            out.push_back("array[" + std::to_string(i) + "], size " + std::to_string(s[i]));
    };
    if (trap && !trap_after_first_sizes) out.push_back(trap);
    sizes(first);
    if (trap && trap_after_first_sizes) out.push_back(trap);
    sizes(second);
    return out;
}

const std::vector<int> fives(5, 5);
const std::vector<int> mod5{0, 1, 2, 3, 4};

TEST(CurarraySelfTest, PrintsSizesAndNoErrors)
{
    const std::string out = zefcu_test::capture_stdout([] { test_zefcurarray1(); });
    EXPECT_EQ(zefcu_test::lines(out), selftest_lines(nullptr, false, fives, mod5));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// ---- element types beyond int and float

// Sub-array i, element j of the device copy becomes the host's element j of
// sub-array length-1-i: device code reads and writes elements of any type.
template <typename T>
__global__ void swap_ends_kf(curarray<T>* dq, T* scratch)
{
    const int n = dq->length;
    int at = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < dq->sizes[i]; ++j) scratch[at++] = dq->devarrays[i][j];
    at = 0;
    for (int i = n - 1; i >= 0; --i)
        for (int j = 0; j < dq->sizes[i]; ++j) dq->devarrays[i][j] = scratch[at++];
}

// Without padding, so that its bytes are all its fields'.
struct sample {
    int tag;
    float scale;
    double weight;
};

template <typename T>
T sample_value(int k);
template <> cmp::cucomp128 sample_value<cmp::cucomp128>(int k) { return cmp::dtocomp(k, -0.5 * k); }
template <> cuvect3f sample_value<cuvect3f>(int k) { return cuvect3f(k, k + 0.25f, -k); }
template <> sample sample_value<sample>(int k) { return {k, -2.0f * k, k / 8.0}; }

template <typename T>
class CurarrayElements : public testing::Test {};
using curarray_types = testing::Types<cmp::cucomp128, cuvect3f, sample>;
TYPED_TEST_SUITE(CurarrayElements, curarray_types);

// Two sub-arrays of three elements, so that the swap keeps every size.
TYPED_TEST(CurarrayElements, PushKernelAndPullKeepEveryByte)
{
    using T = TypeParam;
    curarray<T>* q = nullptr;
    ASSERT_EQ(curarray_new(&q, 2), curarray_ok);
    ASSERT_EQ(curarray_resize(q, 0, 3), curarray_ok);
    ASSERT_EQ(curarray_resize(q, 1, 3), curarray_ok);
    T zero;
    std::memset(static_cast<void*>(&zero), 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&q->hostarrays[1][2], &zero, sizeof(T)), 0);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) q->hostarrays[i][j] = sample_value<T>(3 * i + j);
    ASSERT_EQ(curarray_device_new(q), curarray_ok);
    zefcu_test::test_buffer<T> scratch(6);
    ASSERT_EQ(launch_sync(swap_ends_kf<T>, 1, 1, q->devptr, scratch.ptr), cudaSuccess);
    ASSERT_EQ(curarray_pull(q), curarray_ok);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) {
            const T expected = sample_value<T>(3 * (1 - i) + j);
            EXPECT_EQ(std::memcmp(&q->hostarrays[i][j], &expected, sizeof(T)), 0) << i << " " << j;
        }
    EXPECT_EQ(curarray_delete(&q), curarray_ok);
}

using zefcu_test::fault;
using zefcu_test::inject;

struct selftest_fault {
    fault kind;
    int k;
    const char* trap;
    bool trap_after_first_sizes;
    std::vector<int> first, second;
};

// Positions counted through the self-test: device_new makes one allocation
// and copies 1-3; the first push copies 4-109 (record, two tables, 100
// sub-arrays, two tables, record) and allocates 2-101; the first pull copies
// 110-212; the second push allocates from 102 on, starting with sub-array 1.
TEST(CurarraySelfTest, FaultsShowAsTrapLines)
{
    ZEFCU_REQUIRE_STANDIN();
    const char* oom_push = "curarray_push cuda error: :out of memory";
    const char* inval_push = "curarray_push cuda error: :invalid argument";
    const selftest_fault cases[] = {
        {fault::malloc, 1, "debug error trap 1: out of memory", false, fives, mod5},
        {fault::malloc, 2, oom_push, false, {0, 5, 5, 5, 5}, mod5},
        {fault::malloc, 102, oom_push, true, fives, {0, 0, 2, 3, 4}},
        {fault::memcpy, 1, "debug error trap 1: invalid argument", false, fives, mod5},
        {fault::memcpy, 4, inval_push, false, {0, 0, 0, 0, 0}, mod5},
        {fault::memcpy, 107, inval_push, false, fives, mod5},
        {fault::memcpy, 110, "dbg2 :invalid argument", false, fives, mod5},
        {fault::memcpy, 111, "dbg3 :invalid argument", false, fives, mod5},
        {fault::memcpy, 113, "0 dbg 5 :invalid argument", false, fives, mod5},
    };
    for (const selftest_fault& c : cases) {
        SCOPED_TRACE(testing::Message() << "fault " << static_cast<int>(c.kind) << " at " << c.k);
        const size_t live = zefcu_test::live_allocations();
        inject(c.kind, c.k);
        const std::string out = zefcu_test::capture_stdout([] { test_zefcurarray1(); });
        EXPECT_EQ(zefcu_test::lines(out),
                  selftest_lines(c.trap, c.trap_after_first_sizes, c.first, c.second));
        EXPECT_EQ(zefcu_test::live_allocations(), live);
        EXPECT_EQ(current_device(), 0);
    }
}

// A launch failure is sticky: every later runtime call of the self-test fails
// with it, and of the process, which is a child.
TEST(CurarraySelfTest, LaunchFailureStopsTheDeviceForTheRest)
{
    ZEFCU_REQUIRE_STANDIN();
  zefcu_test::in_child("launch failure", [] {
    zefcu_test::fail_next_launch();
    const std::string out = zefcu_test::capture_stdout([] { test_zefcurarray1(); });
    const std::string failure = " :unspecified launch failure";
    std::vector<std::string> expected =
        selftest_lines("debug: error trap kf1 :unspecified launch failure", true, fives, mod5);
    const std::vector<std::string> pull_traps = {"dbg1" + failure, "dbg2" + failure, "dbg3" + failure,
                                                 "debug: error trap pull2" + failure};
    expected.insert(expected.begin() + 7, pull_traps.begin(), pull_traps.end());
    expected.push_back("debug: error trap 3" + failure);
    EXPECT_EQ(zefcu_test::lines(out), expected);
    EXPECT_EQ(cudaDeviceReset(), cudaErrorLaunchFailure);
  });
}

// Prints "<what>: rc=<code>" for a failure an operation reports by its result
// only, then traps what it may have left pending.
void report_result(const char* what, int rc)
{
    if (rc != curarray_ok) std::printf("%s: rc=%d\n", what, rc);
    cuda_errortrap("left pending");
}

// Runs one operation of the scenario under a line "== <what>" that starts
// its part of the output, and reports its result.
void framed(const char* what, const std::function<int()>& op)
{
    std::printf("== %s\n", what);
    report_result(what, op());
}

// Every operation, twice over, on a small array; the consistency of host sizes
// and storage is checked after each pull.  Push and pull report runtime
// failures through their trap lines and their results.
void fault_scenario()
{
    curarray<int>* q = nullptr;
    ASSERT_EQ(curarray_new(&q, 3), curarray_ok);
    ASSERT_EQ(curarray_resize(q, 0, 2), curarray_ok);
    ASSERT_EQ(curarray_resize(q, 2, 3), curarray_ok);
    report_result("device_new", curarray_device_new(q));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(curarray_resize(q, round, 4), curarray_ok);
        EXPECT_EQ(curarray_resize(q, 2, round), curarray_ok);
        framed("push", [&] { return curarray_push(q); });
        std::printf("== kernel\n");
        if (q->devptr) launch(test_zefcurarray1_kf1, dim3(1), dim3(2), q->devptr);
        cuda_errortrap("kernel");
        framed("pull", [&] { return curarray_pull(q); });
        for (int i = 0; i < 3; ++i) EXPECT_EQ(q->sizes[i] == 0, q->hostarrays[i] == nullptr) << i;
        if (round == 0) report_result("device_new again", curarray_device_new(q));
    }
    EXPECT_EQ(curarray_delete(&q), curarray_ok);
    EXPECT_EQ(q, nullptr);
}

TEST(CurarrayFaults, EveryAllocationAndCopyPosition)
{
    ZEFCU_REQUIRE_STANDIN();
    const std::pair<fault, std::string> kinds[] = {{fault::malloc, " :out of memory"},
                                                   {fault::memcpy, " :invalid argument"}};
    for (const auto& [kind, text] : kinds) {
        for (int k = 1;; ++k) {
            ASSERT_LT(k, 1000);
            SCOPED_TRACE(testing::Message() << (kind == fault::malloc ? "malloc " : "memcpy ") << k);
            const size_t live = zefcu_test::live_allocations();
            inject(kind, k);
            const std::string out = zefcu_test::capture_stdout(fault_scenario);
            const bool reached = zefcu_test::fault_reached(kind);
            EXPECT_EQ(zefcu_test::live_allocations(), live);
            bool reported = false;
            // A push or pull that printed the fault's trap line returns
            // curarray_err_runtime, and only then.
            std::string op;
            bool trapped = false, returned = false;
            const auto check_op = [&] {
                if (op == "push" || op == "pull") {
                    EXPECT_EQ(trapped, returned) << op << "\n" << out;
                }
            };
            for (const std::string& line : zefcu_test::lines(out)) {
                EXPECT_NE(line.rfind("left pending", 0), 0u) << out;
                if (line.rfind("== ", 0) == 0) {
                    check_op();
                    op = line.substr(3);
                    trapped = returned = false;
                    continue;
                }
                const bool trap = line.size() > text.size() &&
                                  line.compare(line.size() - text.size(), text.size(), text) == 0;
                trapped = trapped || trap;
                returned = returned || line == op + ": rc=" + std::to_string(curarray_err_runtime);
                reported = reported || line.find(": rc=") != std::string::npos || trap;
            }
            check_op();
            EXPECT_EQ(reported, reached) << out;
            if (!reached) break;
        }
    }
}

}  // namespace
