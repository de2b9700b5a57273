// The CPU stand-in itself: it must refuse what a GPU refuses and fault where a
// GPU faults, or passing tests here would not mean working on a device.
#include "support/zefcu_test.hpp"

#include <functional>
#include <thread>

namespace {

using zefcuda::launch;

class HostRuntime : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The fault tests need the page protection, which ZEFCU_HOSTRT_PROTECT=0 switches off.
#define REQUIRE_PROTECTION() \
    if (!zefcu_hostrt::protection()) GTEST_SKIP() << "page protection is off"

__global__ void write_index_kf(int* out, int n)
{
    int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) out[i] = i;
}

__global__ void write_at_kf(float* p, int index) { p[index] = 1.0f; }

TEST_F(HostRuntime, HostDereferenceOfDeviceMemoryDiesNamingTheAllocation)
{
    REQUIRE_PROTECTION();
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 4 * sizeof(float)), cudaSuccess);
    EXPECT_DEATH({ volatile float x = d[1]; (void)x; },
                 "host code dereferenced device memory at 0x[0-9a-f]+ \\(allocation #[0-9]+, 16 "
                 "bytes at 0x[0-9a-f]+, device 0\\)");
    cudaFree(d);
}

TEST_F(HostRuntime, UseAfterFreeDies)
{
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
    cudaFree(d);
    EXPECT_DEATH(launch(write_at_kf, dim3(1), dim3(1), d, 0), "kernel code accessed freed device memory");
}

TEST_F(HostRuntime, KernelOverrunIsCaught)
{
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 10 * sizeof(float)), cudaSuccess);  // the guard starts past the alignment slack
    EXPECT_DEATH(launch(write_at_kf, dim3(1), dim3(1), d, 10), "written past the end of allocation");
    float* e = nullptr;
    ASSERT_EQ(cudaMalloc(&e, 1024), cudaSuccess);  // the guard page follows directly
    EXPECT_DEATH(launch(write_at_kf, dim3(1), dim3(1), e, 1024 / 4), "outside device allocation");
    cudaFree(d);
    cudaFree(e);
}

TEST_F(HostRuntime, KernelsSeeOnlyTheirDevicesMemory)
{
    REQUIRE_PROTECTION();
    zefcu_test::set_device_count(2);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_DEATH(launch(write_at_kf, dim3(1), dim3(1), d, 0),
                 "kernel on device 0 accessed device memory of device 1");
    cudaFree(d);
}

TEST_F(HostRuntime, NewAllocationsArePoisonedWithNaN)
{
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 3 * sizeof(float)), cudaSuccess);
    float h[3] = {0, 0, 0};
    ASSERT_EQ(cudaMemcpy(h, d, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
    for (float x : h) EXPECT_TRUE(std::isnan(x));
    cudaFree(d);
}

TEST_F(HostRuntime, AllocationsAreAlignedAndZeroBytesGiveNull)
{
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(cudaMalloc(&p, 0), cudaSuccess);
    EXPECT_EQ(p, nullptr);
    for (size_t size : {1, 255, 256, 4097}) {
        ASSERT_EQ(cudaMalloc(&p, size), cudaSuccess);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 256, 0u) << size;
        cudaFree(p);
    }
}

TEST_F(HostRuntime, FreeRefusesWhatItDidNotAllocate)
{
    char* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
    int host_int = 0;
    EXPECT_EQ(cudaFree(d + 8), cudaErrorInvalidValue);  // interior
    EXPECT_EQ(cudaFree(&host_int), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaErrorInvalidValue);  // already freed
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(HostRuntime, CopiesStayInsideTheirAllocationAndDirection)
{
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 4 * sizeof(float)), cudaSuccess);
    float h[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(cudaMemcpy(d, h, 4 * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(d, h, 5 * sizeof(float), cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(d + 1, h, 4 * sizeof(float), cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(h, d, 4 * sizeof(float), cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(d, h, 4, static_cast<cudaMemcpyKind>(7)), cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ(cudaMemcpy(d, h, 0, cudaMemcpyHostToDevice), cudaSuccess);
    float back[4] = {0, 0, 0, 0};
    EXPECT_EQ(cudaMemcpy(back, d, sizeof back, cudaMemcpyDefault), cudaSuccess);
    EXPECT_EQ(back[3], 4.0f);
    EXPECT_EQ(cudaMemset(d, 0, 4 * sizeof(float)), cudaSuccess);
    EXPECT_EQ(cudaMemset(d, 0, 5 * sizeof(float)), cudaErrorInvalidValue);
    cudaFree(d);
    EXPECT_EQ(cudaMemcpy(back, d, sizeof back, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    cudaGetLastError();
}

TEST_F(HostRuntime, LastErrorAndCurrentDeviceBelongToTheHostThread)
{
    zefcu_test::set_device_count(2);
    EXPECT_EQ(cudaSetDevice(2), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaSetDevice(1), cudaSuccess);
    std::thread other([] {
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        int dev = -1;
        cudaGetDevice(&dev);
        EXPECT_EQ(dev, 0);
    });
    other.join();
    int dev = -1;
    cudaGetDevice(&dev);
    EXPECT_EQ(dev, 1);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    int count = 0;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 2);
}

TEST_F(HostRuntime, ErrorTextsAreTheRuntimes)
{
    const std::pair<cudaError_t, const char*> cases[] = {
        {cudaSuccess, "no error"},
        {cudaErrorInvalidValue, "invalid argument"},
        {cudaErrorMemoryAllocation, "out of memory"},
        {cudaErrorInvalidConfiguration, "invalid configuration argument"},
        {cudaErrorInvalidDevice, "invalid device ordinal"},
        {cudaErrorInvalidMemcpyDirection, "invalid copy direction for memcpy"},
        {cudaErrorLaunchFailure, "unspecified launch failure"},
        {static_cast<cudaError_t>(12345), "unrecognized error code"},
    };
    for (const auto& [code, text] : cases) EXPECT_STREQ(cudaGetErrorString(code), text);
}

TEST_F(HostRuntime, LargeGridsRunEveryThreadOnce)
{
    const int n = 300 * 256 - 7;
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, n * sizeof(int)), cudaSuccess);
    launch(write_index_kf, dim3(300), dim3(256), d, n);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<int> h(n);
    ASSERT_EQ(cudaMemcpy(h.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(h[i], i);
    cudaFree(d);
}

TEST_F(HostRuntime, InjectedFaultsHitTheKthCall)
{
    void *a = nullptr, *b = nullptr, *c = nullptr;
    zefcu_test::fail_nth_malloc(2);
    EXPECT_EQ(cudaMalloc(&a, 8), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, 8), cudaErrorMemoryAllocation);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(cudaMalloc(&c, 8), cudaSuccess);
    int h = 0;
    zefcu_test::fail_nth_memcpy(1);
    EXPECT_EQ(cudaMemcpy(a, &h, sizeof h, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(a, &h, sizeof h, cudaMemcpyHostToDevice), cudaSuccess);
    zefcu_test::fail_next_launch();
    launch(write_index_kf, dim3(1), dim3(1), static_cast<int*>(a), 1);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    cudaFree(a);
    cudaFree(c);
}

TEST_F(HostRuntime, MemoryCapRefusesAllocationsBeyondIt)
{
    zefcu_hostrt::set_memory_cap(1000);
    void *a = nullptr, *b = nullptr;
    EXPECT_EQ(cudaMalloc(&a, 600), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, 600), cudaErrorMemoryAllocation);
    cudaFree(a);
    EXPECT_EQ(cudaMalloc(&b, 600), cudaSuccess);
    cudaFree(b);
    EXPECT_EQ(cudaMalloc(&a, size_t(-1)), cudaErrorMemoryAllocation);
    cudaGetLastError();
}

TEST_F(HostRuntime, AccountingCountsCallsAndLiveMemory)
{
    size_t calls = zefcu_test::runtime_calls();
    size_t live = zefcu_test::live_allocations();
    void* a = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 100), cudaSuccess);
    EXPECT_EQ(zefcu_test::live_allocations(), live + 1);
    EXPECT_EQ(zefcu_hostrt::get_stats().live_bytes, zefcu_test::live_bytes());
    cudaFree(a);
    EXPECT_EQ(zefcu_test::live_allocations(), live);
    EXPECT_EQ(zefcu_test::runtime_calls(), calls + 2);
}

TEST_F(HostRuntime, LeakLedgerReportsAllocationsLeftBehind)
{
    zefcu_test::leak_ledger ledger;
    ledger.start();
    void* a = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 16), cudaSuccess);
    EXPECT_EQ(ledger.check(), "leaked 1 device allocation(s)");
    cudaFree(a);
    EXPECT_EQ(ledger.check(), "");
}

TEST_F(HostRuntime, ProtectionCanBeSwitchedOff)
{
    bool was = zefcu_hostrt::protection();
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(float)), cudaSuccess);
    zefcu_hostrt::set_protection(false);
    d[0] = 2.0f;  // reachable now, as for a benchmark
    zefcu_hostrt::set_protection(was);
    float h = 0;
    cudaMemcpy(&h, d, sizeof h, cudaMemcpyDeviceToHost);
    EXPECT_EQ(h, 2.0f);
    cudaFree(d);
}

// Without a device, or with a driver older than the runtime, the real runtime
// fails every call with that error and cudaGetLastError cannot clear it.
TEST_F(HostRuntime, RuntimeThatCannotStartFailsEveryCall)
{
    const struct {
        const char* what;
        int devices;
        bool insufficient_driver;
        cudaError_t error;
        int count;  // what cudaGetDeviceCount leaves in a variable holding 7
    } states[] = {
        {"no device", 0, false, cudaErrorNoDevice, 0},
        {"insufficient driver", 1, true, cudaErrorInsufficientDriver, 7},
    };
    for (const auto& st : states) {
        SCOPED_TRACE(st.what);
        float* d = nullptr;
        ASSERT_EQ(cudaMalloc(&d, 4 * sizeof(float)), cudaSuccess);
        zefcu_hostrt::set_device_count(st.devices);
        zefcu_hostrt::set_insufficient_driver(st.insufficient_driver);

        int count = 7, dev = 7;
        void* p = nullptr;
        float h[4] = {};
        const std::pair<const char*, std::function<cudaError_t()>> calls[] = {
            {"cudaGetDeviceCount", [&] { return cudaGetDeviceCount(&count); }},
            {"cudaGetDevice", [&] { return cudaGetDevice(&dev); }},
            {"cudaSetDevice", [] { return cudaSetDevice(0); }},
            {"cudaMalloc", [&] { return cudaMalloc(&p, 16); }},
            {"cudaMemcpy", [&] { return cudaMemcpy(h, d, sizeof h, cudaMemcpyDeviceToHost); }},
            {"cudaMemset", [&] { return cudaMemset(d, 0, sizeof h); }},
            {"launch", [&] { return zefcu_hostrt::launch(dim3(1), dim3(1), 0, nullptr, [](void*) {}, nullptr); }},
            {"cudaDeviceSynchronize", [] { return cudaDeviceSynchronize(); }},
            {"cudaFree", [&] { return cudaFree(d); }},
            {"cudaGetLastError", [] { return cudaGetLastError(); }},
            {"cudaGetLastError again", [] { return cudaGetLastError(); }},
            {"cudaPeekAtLastError", [] { return cudaPeekAtLastError(); }},
        };
        for (const auto& [name, call] : calls) EXPECT_EQ(call(), st.error) << name;
        EXPECT_EQ(count, st.count);
        EXPECT_EQ(dev, 7);
        EXPECT_EQ(p, nullptr);

        zefcu_hostrt::set_device_count(1);
        zefcu_hostrt::set_insufficient_driver(false);
        EXPECT_EQ(cudaGetLastError(), st.error);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(cudaFree(d), cudaSuccess);
    }
}

TEST_F(HostRuntime, TextsOfStartupAndLaunchErrorsAreTheRuntimes)
{
    const struct {
        int code;
        const char* name;
        const char* text;
    } cases[] = {
        {35, "cudaErrorInsufficientDriver", "CUDA driver version is insufficient for CUDA runtime version"},
        {46, "cudaErrorDevicesUnavailable", "CUDA-capable device(s) is/are busy or unavailable"},
        {98, "cudaErrorInvalidDeviceFunction", "invalid device function"},
        {100, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
        {209, "cudaErrorNoKernelImageForDevice", "no kernel image is available for execution on the device"},
        {701, "cudaErrorLaunchOutOfResources", "too many resources requested for launch"},
        {702, "cudaErrorLaunchTimeout", "the launch timed out and was terminated"},
        {716, "cudaErrorMisalignedAddress", "misaligned address"},
        {12345, "unrecognized error code", "unrecognized error code"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(cudaGetErrorName(static_cast<cudaError_t>(c.code)), c.name) << c.code;
        EXPECT_STREQ(cudaGetErrorString(static_cast<cudaError_t>(c.code)), c.text) << c.code;
    }
}

}  // namespace
