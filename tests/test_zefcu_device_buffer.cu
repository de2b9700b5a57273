#include "support/zefcu_test.hpp"

#include <cstdint>
#include <numeric>

using namespace zefcuda;

namespace {

static_assert(!std::is_copy_constructible<device_buffer<float>>::value &&
                  !std::is_copy_assignable<device_buffer<float>>::value,
              "device_buffer: one owner");
static_assert(std::is_nothrow_move_constructible<device_buffer<float>>::value &&
                  std::is_nothrow_move_assignable<device_buffer<float>>::value &&
                  std::is_nothrow_destructible<device_buffer<float>>::value,
              "device_buffer: moves and release never throw");
static_assert(std::is_base_of<std::runtime_error, cuda_error>::value, "cuda_error is a runtime_error");

int current_device()
{
    int d = -1;
    EXPECT_EQ(cudaGetDevice(&d), cudaSuccess);
    return d;
}

TEST(CudaError, CarriesTheCodeAndTheRuntimesText)
{
    const cuda_error with_context(cudaErrorMemoryAllocation, "device_buffer: cannot allocate");
    EXPECT_EQ(with_context.code(), cudaErrorMemoryAllocation);
    EXPECT_EQ(std::string(with_context.what()),
              std::string("device_buffer: cannot allocate: ") + cudaGetErrorString(cudaErrorMemoryAllocation));
    const cuda_error bare(cudaErrorInvalidValue);
    EXPECT_EQ(std::string(bare.what()), cudaGetErrorString(cudaErrorInvalidValue));
    EXPECT_NO_THROW(throw_if_error(cudaSuccess, "never"));
    try {
        throw_if_error(cudaErrorInvalidDevice, "switch");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(dynamic_cast<const cuda_error&>(e).code(), cudaErrorInvalidDevice);
    }
}

TEST(DeviceBuffer, OwnsOneAllocationOnTheCurrentDevice)
{
    const size_t live = zefcu_test::live_allocations();
    {
        device_buffer<double> b(1000);
        EXPECT_NE(b.data(), nullptr);
        EXPECT_EQ(b.size(), 1000u);
        EXPECT_FALSE(b.empty());
        EXPECT_EQ(b.device(), current_device());
        EXPECT_EQ(zefcu_test::live_allocations(), live + 1);
        EXPECT_EQ(zefcu_test::live_bytes() >= 8000u, true);
    }
    EXPECT_EQ(zefcu_test::live_allocations(), live);

    const size_t calls = zefcu_test::runtime_calls();
    const device_buffer<float> none;
    EXPECT_EQ(none.data(), nullptr);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.device(), -1);
    const device_buffer<float> zero(0);
    EXPECT_EQ(zero.data(), nullptr);
    EXPECT_TRUE(zero.empty());
    EXPECT_EQ(zero.device(), current_device());
    // The empty buffers ask only which device is current.
    EXPECT_EQ(zefcu_test::live_allocations(), live);
    EXPECT_LE(zefcu_test::runtime_calls(), calls + 2);
}

TEST(DeviceBuffer, MovesHandTheStorageOver)
{
    const size_t live = zefcu_test::live_allocations();
    device_buffer<int> a(10);
    int* const storage = a.data();
    device_buffer<int> b(std::move(a));
    EXPECT_EQ(b.data(), storage);
    EXPECT_EQ(b.size(), 10u);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.device(), -1);

    device_buffer<int> c(3);
    c = std::move(b);  // c's three ints are released
    EXPECT_EQ(c.data(), storage);
    EXPECT_EQ(zefcu_test::live_allocations(), live + 1);
    device_buffer<int>& self = c;
    c = std::move(self);
    EXPECT_EQ(c.data(), storage);
    EXPECT_EQ(zefcu_test::live_allocations(), live + 1);
}

TEST(DeviceBuffer, UploadAndDownloadCheckTheirRange)
{
    device_buffer<float> b(8);
    std::vector<float> v(8);
    std::iota(v.begin(), v.end(), -3.0f);
    ASSERT_EQ(b.upload(v.data(), v.size()), cudaSuccess);
    std::vector<float> w(8, 0.0f);
    ASSERT_EQ(b.download(w.data(), w.size(), 0), cudaSuccess);
    EXPECT_EQ(w, v);
    // A prefix, and the first elements only.
    const float two[2] = {40.0f, 41.0f};
    ASSERT_EQ(b.upload(two, 2), cudaSuccess);
    float three[3] = {};
    ASSERT_EQ(b.download(three, 3), cudaSuccess);
    EXPECT_EQ(three[0], 40.0f);
    EXPECT_EQ(three[1], 41.0f);
    EXPECT_EQ(three[2], -1.0f);

    const size_t calls = zefcu_test::runtime_calls();
    EXPECT_EQ(b.upload(v.data(), 9), cudaErrorInvalidValue);
    EXPECT_EQ(b.download(w.data(), 9), cudaErrorInvalidValue);
    EXPECT_EQ(b.upload(nullptr, 1), cudaErrorInvalidValue);
    EXPECT_EQ(b.download(nullptr, 1), cudaErrorInvalidValue);
    EXPECT_EQ(b.upload(nullptr, 0), cudaSuccess);
    EXPECT_EQ(device_buffer<float>().download(nullptr, 0), cudaSuccess);
    EXPECT_EQ(zefcu_test::runtime_calls(), calls);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// Copies in the order of a stream of the caller's: done once it is reached.
TEST(DeviceBuffer, CopiesRunInTheGivenStream)
{
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    device_buffer<double> b(3);
    const double v[3] = {1.5, -2.5, 3.5};
    double w[3] = {0, 0, 0};
    ASSERT_EQ(b.upload(v, 3, stream), cudaSuccess);
    ASSERT_EQ(b.download(w, 3, stream), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(w[0], 1.5);
    EXPECT_EQ(w[2], 3.5);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// The failed copy is the runtime's: its code is returned and left pending.
TEST(DeviceBuffer, AFailedCopyReturnsTheRuntimesCode)
{
    ZEFCU_REQUIRE_STANDIN();
    device_buffer<int> b(4);
    int v[4] = {1, 2, 3, 4};
    zefcu_test::fail_nth_memcpy(1);
    EXPECT_EQ(b.upload(v, 4), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    zefcu_test::fail_nth_memcpy(1);
    EXPECT_EQ(b.download(v, 4), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

__global__ void scale_kf(float* d, std::size_t n, float s)
{
    const std::size_t i = static_cast<std::size_t>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i < n) d[i] = d[i] * s;
}

TEST(DeviceBuffer, ServesBufferOperationsAndKernels)
{
    const std::size_t n = 1000;
    device_buffer<float> b(n);
    std::vector<float> v(n, 0.5f);
    ASSERT_EQ(b.upload(v.data(), n), cudaSuccess);
    ASSERT_EQ(launch_sync(scale_kf, 4, 256, b.data(), n, 4.0f), cudaSuccess);
    EXPECT_EQ(dbuff_sum(b.data(), static_cast<int>(n)), 2000.0f);
    dbuff_setall(b.data(), static_cast<int>(n), -1.0f, 4, 256);
    float first = 0.0f;
    ASSERT_EQ(b.download(&first, 1), cudaSuccess);
    EXPECT_EQ(first, -1.0f);
}

TEST(DeviceBuffer, AllocationFailureThrowsCudaError)
{
    const size_t live = zefcu_test::live_allocations();
    const auto expect_throw = [](std::size_t n, cudaError_t code, const std::string& what) {
        try {
            device_buffer<std::uint64_t> b(n);
            ADD_FAILURE() << "no exception for " << n;
        } catch (const cuda_error& e) {
            EXPECT_EQ(e.code(), code);
            EXPECT_EQ(std::string(e.what()), what);
        }
        // The exception reports the error; the runtime keeps none.
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    };
    const std::string oom = cudaGetErrorString(cudaErrorMemoryAllocation);
    // More bytes than a size_t holds: refused before the runtime is asked.
    expect_throw(SIZE_MAX / 4, cudaErrorMemoryAllocation,
                 "device_buffer: cannot allocate " + std::to_string(SIZE_MAX / 4) +
                     " elements of 8 bytes on device 0: " + oom);
    // More than any device has.
    expect_throw(std::size_t{1} << 58, cudaErrorMemoryAllocation,
                 "device_buffer: cannot allocate 288230376151711744 elements of 8 bytes on device 0: " + oom);
    if (zefcu_test::standin()) {
        zefcu_test::fail_nth_malloc(1);
        expect_throw(16, cudaErrorMemoryAllocation,
                     "device_buffer: cannot allocate 16 elements of 8 bytes on device 0: " + oom);
    }
    EXPECT_EQ(zefcu_test::live_allocations(), live);
}

TEST(DeviceBuffer, LivesOnTheDeviceItWasGiven)
{
    zefcu_test::set_device_count(2);
    int count = 0;
    cudaGetDeviceCount(&count);
    if (count < 2) GTEST_SKIP() << "needs two devices";
    const size_t live = zefcu_test::live_allocations();
    {
        device_buffer<int> b(5, 1);
        EXPECT_EQ(b.device(), 1);
        EXPECT_EQ(current_device(), 0);
        // The runtime knows the allocation as device 1's: a copy to it works
        // from device 0, and a kernel of device 1 reaches it.
        const int v[5] = {1, 2, 3, 4, 5};
        ASSERT_EQ(b.upload(v, 5), cudaSuccess);
        ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
        EXPECT_EQ(dbuff_sum(b.data(), 5), 15);
        ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    }
    EXPECT_EQ(current_device(), 0);
    EXPECT_EQ(zefcu_test::live_allocations(), live);

    try {
        device_buffer<int> b(5, 7);
        ADD_FAILURE() << "no exception";
    } catch (const cuda_error& e) {
        EXPECT_EQ(e.code(), cudaErrorInvalidDevice);
        EXPECT_EQ(std::string(e.what()),
                  std::string("device_buffer: cannot make device 7 current: ") +
                      cudaGetErrorString(cudaErrorInvalidDevice));
    }
    EXPECT_EQ(current_device(), 0);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

}  // namespace
