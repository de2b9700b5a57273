#include "support/child_process.hpp"
#include "support/zefcu_test.hpp"

#include <climits>
#include <cstddef>
#include <cstring>

using namespace zefcuda;
using zefcu_test::bits;
using zefcu_test::capture_stdout;

namespace {

// The host's view of a device record, read back through the runtime.
struct record {
    int length;
    float* data;
};
static_assert(sizeof(record) == sizeof(cuarray<float>), "cuarray: the record is {length, data}");

record read_record(const cuarray<float>* d)
{
    record r{-7, nullptr};
    EXPECT_EQ(cudaMemcpy(&r, d, sizeof r, cudaMemcpyDeviceToHost), cudaSuccess);
    return r;
}

std::vector<float> read_elements(const record& r)
{
    std::vector<float> v(r.length > 0 ? r.length : 0);
    EXPECT_EQ(cudaMemcpy(v.data(), r.data, v.size() * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    return v;
}

cuarray<float> make_array(const std::vector<float>& v)
{
    cuarray<float> a;
    a.resize(static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) a.data[i] = v[i];
    return a;
}

std::vector<float> contents(const cuarray<float>& a)
{
    return a.data ? std::vector<float>(a.data, a.data + a.length) : std::vector<float>{};
}

TEST(Cuarray, RecordIsLengthThenData)
{
    EXPECT_TRUE(std::is_standard_layout<cuarray<float>>::value);
    EXPECT_EQ(offsetof(cuarray<float>, length), 0u);
    EXPECT_EQ(offsetof(cuarray<float>, data), sizeof(void*));
    EXPECT_EQ(sizeof(cuarray<int>), 2 * sizeof(void*));
    const cuarray<float> empty;
    EXPECT_EQ(empty.length, 0);
    EXPECT_EQ(empty.data, nullptr);
}

struct resize_case {
    std::vector<float> before;
    int n;
    std::vector<float> after;
};

TEST(Cuarray, ResizeKeepsLeadingElementsAndZeroesNewOnes)
{
    const resize_case cases[] = {
        {{}, 4, {0, 0, 0, 0}},
        {{1, 2, 3}, 5, {1, 2, 3, 0, 0}},
        {{1, 2, 3, 4}, 2, {1, 2}},
        {{1, 2}, 2, {1, 2}},
        {{1, 2}, 0, {}},
        {{1, 2}, -1, {}},
    };
    for (const resize_case& c : cases) {
        cuarray<float> a = make_array(c.before);
        a.resize(c.n);
        EXPECT_EQ(contents(a), c.after) << c.before.size() << " -> " << c.n;
        EXPECT_EQ(a.length, static_cast<int>(c.after.size()));
        EXPECT_EQ(a.data == nullptr, c.after.empty());
    }
    cuarray<float> big;
    big.resize(100);
    EXPECT_EQ(contents(big), std::vector<float>(100, 0.0f));
}

TEST(Cuarray, CopiesOwnTheirStorageAndMovesTakeIt)
{
    cuarray<float> a = make_array({1, 2, 3});
    cuarray<float> b(a);
    ASSERT_NE(b.data, a.data);
    b.data[0] = 9;
    EXPECT_EQ(contents(a), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(contents(b), (std::vector<float>{9, 2, 3}));

    cuarray<float> c = make_array({5});
    c = a;
    EXPECT_EQ(contents(c), contents(a));
    EXPECT_NE(c.data, a.data);
    cuarray<float>& self = c;
    c = self;
    EXPECT_EQ(contents(c), (std::vector<float>{1, 2, 3}));

    float* storage = a.data;
    cuarray<float> d(std::move(a));
    EXPECT_EQ(d.data, storage);
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.data, nullptr);
    c = std::move(d);
    EXPECT_EQ(c.data, storage);
    EXPECT_EQ(d.data, nullptr);

    const cuarray<float> empty;
    const cuarray<float> empty_copy(empty);
    EXPECT_EQ(empty_copy.length, 0);
    EXPECT_EQ(empty_copy.data, nullptr);
}

TEST(CuarrayDevice, EmptyOrNegativeLengthSendsAnEmptyRecord)
{
    const int lengths[] = {0, -1, -100};
    for (int n : lengths) {
        cuarray<float> a;
        a.length = n;
        cuarray<float>* d = nullptr;
        EXPECT_EQ(a._device_send_overwrite(&d), 1);
        ASSERT_NE(d, nullptr);
        const record r = read_record(d);
        EXPECT_EQ(r.length, 0);
        EXPECT_EQ(r.data, nullptr);
        a._device_free(&d);
        EXPECT_EQ(d, nullptr);
        a.length = 0;
    }
}

TEST(CuarrayDevice, OverwriteReleasesThePreviousCopy)
{
    const size_t live = zefcu_test::live_allocations();
    cuarray<float> a = make_array({1.5f, -2.0f, 3.25f});
    cuarray<float>* d = nullptr;
    ASSERT_EQ(a._device_send_overwrite(&d), 1);
    EXPECT_EQ(zefcu_test::live_allocations(), live + 2);
    a.data[1] = 8.0f;
    ASSERT_EQ(a._device_send_overwrite(&d), 1);
    EXPECT_EQ(zefcu_test::live_allocations(), live + 2);
    const record r = read_record(d);
    EXPECT_EQ(r.length, 3);
    EXPECT_EQ(read_elements(r), (std::vector<float>{1.5f, 8.0f, 3.25f}));
    a._device_free(&d);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(zefcu_test::live_allocations(), live);
}

enum class left_behind { nothing, empty_record, record_of_host_length, previous_record };

enum class send_call { overwrite, send };

struct send_fault_case {
    const char* what;
    send_call call;
    int existing_length;  // -1: no device copy before the call
    std::vector<float> host;
    int failing_malloc, failing_memcpy;
    int code;
    left_behind state;
};

TEST(CuarrayDevice, EveryReturnCodeAndWhatItLeaves)
{
    ZEFCU_REQUIRE_STANDIN();
    const std::vector<float> three = {1, 2, 3};
    const std::vector<float> five = {1, 2, 3, 4, 5};
    const send_call ow = send_call::overwrite, send = send_call::send;
    const send_fault_case cases[] = {
        {"overwrite: record allocation", ow, -1, three, 1, 0, -1, left_behind::nothing},
        {"overwrite: storage allocation", ow, -1, three, 2, 0, -2, left_behind::empty_record},
        {"overwrite: record write", ow, -1, three, 0, 1, -1, left_behind::nothing},
        {"overwrite: element copy", ow, -1, three, 0, 2, -3, left_behind::record_of_host_length},
        {"overwrite: nothing fails", ow, -1, three, 0, 0, 1, left_behind::record_of_host_length},
        {"overwrite empty: record allocation", ow, -1, {}, 1, 0, -4, left_behind::nothing},
        {"overwrite empty: record write", ow, -1, {}, 0, 1, -4, left_behind::nothing},
        // The old copy cannot be released without its record: it is kept
        // whole, and the send does not claim success.
        {"overwrite: old record unreadable", ow, 3, three, 0, 1, -6, left_behind::previous_record},
        {"send replacing a shorter copy: old record unreadable", send, 2, five, 0, 2, -6,
         left_behind::previous_record},
        {"send in place: record read", send, 3, three, 0, 1, -1, left_behind::previous_record},
        {"send in place: element copy", send, 3, three, 0, 2, -1, left_behind::previous_record},
        {"send in place: nothing fails", send, 3, three, 0, 0, 1, left_behind::previous_record},
    };
    for (const send_fault_case& c : cases) {
        const size_t live = zefcu_test::live_allocations();
        cuarray<float> a = make_array(c.host);
        cuarray<float>* d = nullptr;
        record before{0, nullptr};
        if (c.existing_length >= 0) {
            cuarray<float> old = make_array(std::vector<float>(c.existing_length, 7.0f));
            ASSERT_EQ(old._device_send_overwrite(&d), 1);
            before = read_record(d);
        }
        if (c.failing_malloc) zefcu_test::fail_nth_malloc(c.failing_malloc);
        if (c.failing_memcpy) zefcu_test::fail_nth_memcpy(c.failing_memcpy);
        const int code = c.call == send ? a._device_send(&d) : a._device_send_overwrite(&d);
        zefcu_test::reset_standin();
        EXPECT_EQ(code, c.code) << c.what;

        if (c.state == left_behind::nothing) {
            EXPECT_EQ(d, nullptr) << c.what;
            EXPECT_EQ(zefcu_test::live_allocations(), live) << c.what;
        } else {
            ASSERT_NE(d, nullptr) << c.what;
            const record r = read_record(d);
            if (c.state == left_behind::empty_record) {
                EXPECT_EQ(r.length, 0) << c.what;
                EXPECT_EQ(r.data, nullptr) << c.what;
            } else if (c.state == left_behind::previous_record) {
                EXPECT_EQ(r.length, before.length) << c.what;
                EXPECT_EQ(r.data, before.data) << c.what;
            } else {
                EXPECT_EQ(r.length, static_cast<int>(c.host.size())) << c.what;
                EXPECT_NE(r.data, nullptr) << c.what;
            }
            if (c.code == 1) {
                EXPECT_EQ(read_elements(r), c.host) << c.what;
            } else if (c.code == -6) {
                EXPECT_EQ(read_elements(r), std::vector<float>(c.existing_length, 7.0f)) << c.what;
            }
        }
        a._device_free(&d);
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(zefcu_test::live_allocations(), live) << c.what;
    }
}

TEST(CuarrayDevice, FreeKeepsACopyWhoseRecordCannotBeRead)
{
    ZEFCU_REQUIRE_STANDIN();
    const size_t live = zefcu_test::live_allocations();
    cuarray<float> a = make_array({1, 2, 3});
    cuarray<float>* d = nullptr;
    ASSERT_EQ(a._device_send_overwrite(&d), 1);
    cuarray<float>* const held = d;
    zefcu_test::fail_nth_memcpy(1);
    a._device_free(&d);
    EXPECT_EQ(d, held);
    EXPECT_EQ(zefcu_test::live_allocations(), live + 2);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(read_elements(read_record(d)), (std::vector<float>{1, 2, 3}));
    a._device_free(&d);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(zefcu_test::live_allocations(), live);
}

TEST(CuarrayDevice, NullArgumentsAreRefused)
{
    cuarray<float> a = make_array({1, 2});
    EXPECT_EQ(a._device_send_overwrite(nullptr), cuarray_send_null_dptr);
    EXPECT_EQ(a._device_send(nullptr), cuarray_send_null_dptr);
    a._device_free(nullptr);
    float sum = 1.0f;
    const std::string out = capture_stdout([&] { sum = test_cuarray_sum(nullptr); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(bits(sum), bits(0.0f));
}

TEST(CuarrayDevice, NullArgumentsMakeNoRuntimeCall)
{
    ZEFCU_REQUIRE_STANDIN();
    cuarray<float> a = make_array({1, 2});
    const size_t calls = zefcu_test::runtime_calls();
    static_cast<void>(a._device_send_overwrite(nullptr));
    static_cast<void>(a._device_send(nullptr));
    a._device_free(nullptr);
    static_cast<void>(capture_stdout([] { test_cuarray_sum(nullptr); }));
    EXPECT_EQ(zefcu_test::runtime_calls(), calls);
}

struct send_case {
    const char* what;
    int device_length;  // -1: no device copy yet
    std::vector<float> host;
    bool in_place;
    std::vector<float> device_after;
};

TEST(CuarrayDevice, SendUpdatesInPlaceOnlyWhereTheCopyHasRoom)
{
    const send_case cases[] = {
        {"no copy yet", -1, {1, 2, 3}, false, {1, 2, 3}},
        {"same length", 3, {1, 2, 3}, true, {1, 2, 3}},
        {"longer copy keeps its length", 5, {1, 2, 3}, true, {1, 2, 3, 7, 7}},
        {"shorter copy is replaced", 2, {1, 2, 3, 4, 5}, false, {1, 2, 3, 4, 5}},
        {"empty host array replaces the copy", 3, {}, false, {}},
    };
    for (const send_case& c : cases) {
        cuarray<float>* d = nullptr;
        if (c.device_length >= 0) {
            cuarray<float> old = make_array(std::vector<float>(c.device_length, 7.0f));
            ASSERT_EQ(old._device_send_overwrite(&d), 1);
        }
        const record before = d ? read_record(d) : record{0, nullptr};
        cuarray<float> a = make_array(c.host);
        EXPECT_EQ(a._device_send(&d), 1) << c.what;
        ASSERT_NE(d, nullptr);
        const record r = read_record(d);
        if (c.in_place) {
            EXPECT_EQ(r.data, before.data) << c.what;
        }
        EXPECT_EQ(r.length, static_cast<int>(c.device_after.size())) << c.what;
        EXPECT_EQ(read_elements(r), c.device_after) << c.what;
        if (c.device_after.empty()) {
            EXPECT_EQ(r.data, nullptr) << c.what;
        }
        a._device_free(&d);
    }
}

TEST(CuarrayDevice, FreeOfNoCopyDoesNothing)
{
    cuarray<float> a;
    cuarray<float>* d = nullptr;
    const size_t calls = zefcu_test::runtime_calls();
    a._device_free(&d);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(zefcu_test::runtime_calls(), calls);
}

// Copies made in device code, from the device copy *src: a copy-constructed
// and an assigned array (the latter holding a one-element copy of *small first).
struct device_copies {
    int copied_length, assigned_length;
    bool copied_null, assigned_null;
    float copied_sum, assigned_sum;
};

__device__ float sum_of(const cuarray<float>& a)
{
    float s = 0.0f;
    for (int i = 0; i < a.length; ++i) s = s + a.data[i];
    return s;
}

__global__ void copy_in_device_code_kf(const cuarray<float>* src, const cuarray<float>* small,
                                       device_copies* out)
{
    const cuarray<float> copied(*src);
    cuarray<float> assigned(*small);
    assigned = *src;
    *out = {copied.length, assigned.length, copied.data == nullptr, assigned.data == nullptr,
            sum_of(copied), sum_of(assigned)};
}

device_copies copy_in_device_code(cuarray<float>& src)
{
    cuarray<float> small = make_array({5.0f});
    cuarray<float>*d_src = nullptr, *d_small = nullptr;
    EXPECT_EQ(src._device_send(&d_src), 1);
    EXPECT_EQ(small._device_send(&d_small), 1);
    device_copies* d_out = nullptr;
    EXPECT_EQ(cudaMalloc(&d_out, sizeof(device_copies)), cudaSuccess);
    EXPECT_EQ(launch_sync(copy_in_device_code_kf, 1, 1, d_src, d_small, d_out), cudaSuccess);
    device_copies h{-1, -1, false, false, -1.0f, -1.0f};
    EXPECT_EQ(cudaMemcpy(&h, d_out, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(d_out);
    src._device_free(&d_src);
    small._device_free(&d_small);
    return h;
}

TEST(CuarrayDevice, CopiesInDeviceCodeOwnTheirElements)
{
    cuarray<float> a = make_array({1.0f, 2.0f, 4.0f});
    const device_copies c = copy_in_device_code(a);
    EXPECT_EQ(c.copied_length, 3);
    EXPECT_EQ(c.assigned_length, 3);
    EXPECT_FALSE(c.copied_null);
    EXPECT_FALSE(c.assigned_null);
    EXPECT_EQ(c.copied_sum, 7.0f);
    EXPECT_EQ(c.assigned_sum, 7.0f);
}

// new in device code gives null once the device heap is exhausted: the copies
// must then be empty arrays instead of writing through null.  The stand-in's
// kernels allocate with the host's throwing new, so this runs on a GPU.
TEST(CuarrayDevice, CopiesInDeviceCodeBeyondTheDeviceHeapAreEmpty)
{
    if (zefcu_test::standin()) GTEST_SKIP() << "the stand-in has no device heap";
    const size_t heap = zefcu_test::device_heap_size();
    ASSERT_GT(heap, 0u);
    cuarray<float> big;
    big.resize(static_cast<int>(heap / sizeof(float)) + 1);
    const device_copies c = copy_in_device_code(big);
    EXPECT_EQ(c.copied_length, 0);
    EXPECT_EQ(c.assigned_length, 0);
    EXPECT_TRUE(c.copied_null);
    EXPECT_TRUE(c.assigned_null);
}

TEST(CuarraySum, SumsTheDeviceCopyInElementOrder)
{
    std::vector<float> v(1000);
    for (int i = 0; i < 1000; ++i) v[i] = 1.0f / static_cast<float>(i + 1) * ((i % 3) ? 1.0f : -3.0f);
    float expected = 0.0f;
    for (float x : v) expected = expected + x;
    cuarray<float> a = make_array(v);
    float sum = 0.0f;
    std::string out = capture_stdout([&] { sum = test_cuarray_sum(&a); });
    EXPECT_EQ(out, "error: res=1\n");
    EXPECT_EQ(bits(sum), bits(expected));

    cuarray<float> empty;
    out = capture_stdout([&] { sum = test_cuarray_sum(&empty); });
    EXPECT_EQ(out, "error: res=1\n");
    EXPECT_EQ(bits(sum), bits(0.0f));
}

TEST(CuarraySum, PrintsTheSendCodeAndTheLaunchError)
{
    ZEFCU_REQUIRE_STANDIN();
    cuarray<float> a = make_array({1, 2});
    // The failed element copy stays the runtime's last error, which the
    // launch frame then reports.
    zefcu_test::fail_nth_memcpy(2);
    std::string out = capture_stdout([&] { test_cuarray_sum(&a); });
    EXPECT_EQ(out, "error: res=-3\ntest_cuarray_sum Error: invalid argument\n");
    // A launch failure stops CUDA for the process: it is met in a child.
    zefcu_test::in_child("launch failure", [&] {
        zefcu_test::fail_next_launch();
        const std::string failed = capture_stdout([&] { test_cuarray_sum(&a); });
        EXPECT_EQ(failed, "error: res=1\ntest_cuarray_sum Error: unspecified launch failure\n");
    });
}

TEST(CuarraySum, FailedAllocationsSkipTheKernelAndReturnZero)
{
    ZEFCU_REQUIRE_STANDIN();
    cuarray<float> a = make_array({1, 2});
    // 1: the result slot, 2: the device record.
    for (int k : {1, 2}) {
        zefcu_test::fail_nth_malloc(k);
        float sum = -1.0f;
        std::string out = capture_stdout([&] { sum = test_cuarray_sum(&a); });
        EXPECT_EQ(out, std::string(k == 1 ? "error: res=1\n" : "error: res=-1\n") +
                           "test_cuarray_sum Error: out of memory\n")
            << k;
        EXPECT_EQ(sum, 0.0f) << k;
    }
}

TEST(CuarraySum, FailedCopyBackOrReleaseIsReportedOnce)
{
    ZEFCU_REQUIRE_STANDIN();
    // Copies: 1 the record, 2 the elements, 3 the sum back, 4 the record read
    // by the release.
    const struct {
        const char* what;
        int failing_memcpy;
        bool launch_fails;
        float sum;
        const char* out;
    } cases[] = {
        {"sum back", 3, false, 0.0f, "error: res=1\ntest_cuarray_sum Error: invalid argument\n"},
        {"sum back after a launch failure", 3, true, 0.0f,
         "error: res=1\ntest_cuarray_sum Error: unspecified launch failure\n"},
        {"release", 4, false, 3.0f, "error: res=1\ntest_cuarray_sum Error: invalid argument\n"},
    };
    cuarray<float> a = make_array({1, 2});
    for (const auto& c : cases) {
        const auto run = [&] {
            zefcu_test::fail_nth_memcpy(c.failing_memcpy);
            if (c.launch_fails) zefcu_test::fail_next_launch();
            float sum = -1.0f;
            const std::string out = capture_stdout([&] { sum = test_cuarray_sum(&a); });
            EXPECT_EQ(out, c.out) << c.what;
            EXPECT_EQ(bits(sum), bits(c.sum)) << c.what;
        };
        if (c.launch_fails) {
            // A launch failure stops CUDA for the process, met in a child.
            zefcu_test::in_child(c.what, [&] {
                run();
                EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
            });
            continue;
        }
        const size_t live = zefcu_test::live_allocations();
        run();
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what;
        EXPECT_EQ(zefcu_test::live_allocations(), live) << c.what;
    }
}

// ---- element types beyond the designed float and int

// A user's plain struct: trivially copyable, zero when value-initialised.
struct particle {
    int id;
    float mass;
    double pos[2];
};

template <typename T>
T element(int k);
template <> double element<double>(int k) { return 0.5 * k - 3.0; }
template <> int element<int>(int k) { return 7 * k - 11; }
template <> cmp::cucomp64 element<cmp::cucomp64>(int k) { return cmp::dtocomp64(1.5f * k, -0.25f * k); }
template <> cmp::cucomp128 element<cmp::cucomp128>(int k) { return cmp::dtocomp(k / 3.0, -k / 7.0); }
template <> cuvect3 element<cuvect3>(int k) { return cuvect3(k, 2.0 * k + 0.5, -k / 3.0); }
template <> cumat2f element<cumat2f>(int k)
{
    cumat2f m;
    for (int i = 0; i < 4; ++i) m.m[i] = static_cast<float>(k * 4 + i);
    return m;
}
template <> particle element<particle>(int k) { return {k, 0.5f * k, {1.0 * k, -2.0 * k}}; }

template <typename T>
bool same_bytes(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Element i of the output is element length-1-i of the device copy: device
// code indexes the copy's elements of any type.
template <typename T>
__global__ void reverse_kf(const cuarray<T>* dq, T* out)
{
    for (int i = 0; i < dq->length; ++i) out[i] = dq->data[dq->length - 1 - i];
}

template <typename T>
class CuarrayElements : public testing::Test {};
using element_types = testing::Types<double, int, cmp::cucomp64, cmp::cucomp128, cuvect3, cumat2f, particle>;
TYPED_TEST_SUITE(CuarrayElements, element_types);

TYPED_TEST(CuarrayElements, ResizeValueInitialisesNewElements)
{
    using T = TypeParam;
    cuarray<T> a;
    a.resize(2);
    a.data[0] = element<T>(1);
    a.resize(4);
    ASSERT_EQ(a.length, 4);
    EXPECT_TRUE(same_bytes(a.data[0], element<T>(1)));
    // Zero bytes, as a value-initialised T of these types is.
    T zero;
    std::memset(static_cast<void*>(&zero), 0, sizeof zero);
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(same_bytes(a.data[i], zero)) << i;
}

TYPED_TEST(CuarrayElements, SendKernelAndReceiveKeepEveryByte)
{
    using T = TypeParam;
    const int n = 5;
    cuarray<T> a;
    a.resize(n);
    for (int i = 0; i < n; ++i) a.data[i] = element<T>(i + 1);
    cuarray<T>* d = nullptr;
    ASSERT_EQ(a._device_send(&d), 1);

    zefcu_test::test_buffer<T> out(n);
    ASSERT_EQ(launch_sync(reverse_kf<T>, 1, 1, d, out.ptr), cudaSuccess);
    const std::vector<T> reversed = out.read();
    for (int i = 0; i < n; ++i) EXPECT_TRUE(same_bytes(reversed[i], element<T>(n - i))) << i;

    cuarray<T> back;
    ASSERT_EQ(back._device_receive(&d), 1);
    ASSERT_EQ(back.length, n);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(same_bytes(back.data[i], element<T>(i + 1))) << i;
    a._device_free(&d);
}

// ---- _device_receive

// A device copy of v (null for no copy), released at the end of the scope.
struct device_copy {
    cuarray<float>* d = nullptr;
    explicit device_copy(const std::vector<float>& v)
    {
        cuarray<float> a = make_array(v);
        EXPECT_EQ(a._device_send_overwrite(&d), 1);
    }
    ~device_copy()
    {
        cuarray<float> a;
        a._device_free(&d);
    }
};

TEST(CuarrayReceive, TakesTheDeviceLengthAndElements)
{
    const struct {
        std::vector<float> device, host_before;
    } cases[] = {
        {{1, 2, 3}, {}},
        {{1, 2, 3}, {9, 9, 9, 9, 9}},
        {{4, 5}, {9, 9}},
        {{}, {9, 9}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        const size_t live = zefcu_test::live_allocations();
        {
            device_copy copy(c.device);
            cuarray<float> a = make_array(c.host_before);
            EXPECT_EQ(a._device_receive(&copy.d), 1);
            EXPECT_EQ(contents(a), c.device);
            EXPECT_EQ(a.length, static_cast<int>(c.device.size()));
            EXPECT_EQ(a.data == nullptr, c.device.empty());
            // The device copy is still the holder's, unchanged.
            ASSERT_NE(copy.d, nullptr);
            EXPECT_EQ(read_elements(read_record(copy.d)), c.device);
        }
        EXPECT_EQ(zefcu_test::live_allocations(), live);
    }
}

TEST(CuarrayReceive, RefusesMissingCopiesWithoutARuntimeCall)
{
    cuarray<float> a = make_array({1, 2});
    cuarray<float>* none = nullptr;
    const size_t calls = zefcu_test::runtime_calls();
    EXPECT_EQ(a._device_receive(nullptr), cuarray_receive_null_dptr);
    EXPECT_EQ(a._device_receive(&none), cuarray_receive_no_copy);
    EXPECT_EQ(zefcu_test::runtime_calls(), calls);
    EXPECT_EQ(contents(a), (std::vector<float>{1, 2}));
}

// A failed receive leaves the host array as it was and the runtime's error
// pending: copy 1 reads the record, copy 2 the elements.
TEST(CuarrayReceive, AFailedCopyLeavesTheArrayAsItWas)
{
    ZEFCU_REQUIRE_STANDIN();
    const struct {
        int failing_memcpy;
        int code;
    } cases[] = {{1, cuarray_receive_record_failed}, {2, cuarray_receive_copy_failed}};
    for (const auto& c : cases) {
        device_copy copy({1, 2, 3});
        cuarray<float> a = make_array({7, 8});
        float* const storage = a.data;
        zefcu_test::fail_nth_memcpy(c.failing_memcpy);
        EXPECT_EQ(a._device_receive(&copy.d), c.code);
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
        EXPECT_EQ(a.data, storage);
        EXPECT_EQ(contents(a), (std::vector<float>{7, 8}));
    }
}

// Host storage for the device length that cannot be had: the elements of a
// huge type make new[] fail (outside the sanitizers, which stop the process
// at an allocation of that size).
TEST(CuarrayReceive, NoHostStorageLeavesTheArrayAsItWas)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer ends the process at an impossible allocation";
#else
    struct huge {
        char bytes[1 << 20];
    };
    record fake{INT_MAX, nullptr};
    zefcu_test::test_buffer<char> storage(16);
    zefcu_test::test_buffer<record> d(1);
    fake.data = reinterpret_cast<float*>(storage.ptr);
    d.write({fake});
    cuarray<huge> a;
    cuarray<huge>* dptr = reinterpret_cast<cuarray<huge>*>(d.ptr);
    EXPECT_EQ(a._device_receive(&dptr), cuarray_receive_storage_failed);
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.data, nullptr);
#endif
}

// The shortcut that does not work: copying a device copy's record into a host
// cuarray gives it a device address.  The array says so and leaves the
// storage to the holder of the device copy, whose _device_free releases it.
TEST(CuarrayReceive, AHostArrayHoldingADeviceRecordSaysSo)
{
    const size_t live = zefcu_test::live_allocations();
    device_copy copy({1, 2, 3});
    const record r = read_record(copy.d);
    const auto expected_line = [&](const char* operation) {
        char line[400];
        std::snprintf(line, sizeof line,
                      "zefcu::cuarray error: %s met a host cuarray holding a device copy's record (data %p "
                      "is device memory, not released here); read device copies back with _device_receive",
                      operation, static_cast<const void*>(r.data));
        return std::vector<std::string>{line};
    };

    const std::string destroyed = zefcu_test::capture_stderr([&] {
        cuarray<float> shortcut;
        ASSERT_EQ(cudaMemcpy(&shortcut, copy.d, sizeof shortcut, cudaMemcpyDeviceToHost), cudaSuccess);
        EXPECT_EQ(shortcut.length, 3);
    });
    EXPECT_EQ(zefcu_test::lines(destroyed), expected_line("the destructor"));

    const std::string resized = zefcu_test::capture_stderr([&] {
        cuarray<float> shortcut;
        ASSERT_EQ(cudaMemcpy(&shortcut, copy.d, sizeof shortcut, cudaMemcpyDeviceToHost), cudaSuccess);
        shortcut.resize(2);
        EXPECT_EQ(contents(shortcut), (std::vector<float>{0, 0}));
    });
    EXPECT_EQ(zefcu_test::lines(resized), expected_line("resize"));

    // Records the library reads back itself say nothing.
    const std::string quiet = zefcu_test::capture_stderr([&] {
        cuarray<float> a;
        EXPECT_EQ(a._device_receive(&copy.d), 1);
        EXPECT_EQ(a._device_send(&copy.d), 1);
    });
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(zefcu_test::live_allocations(), live + 2);
}

TEST(CuarraySelfTest, PrintsItsThreeLines)
{
    const std::string out = capture_stdout([] { test_cuarray(); });
    EXPECT_EQ(zefcu_test::lines(out), (std::vector<std::string>{"q1.length=100", "error: res=1", "sum of array: 4950"}));
}

}  // namespace
