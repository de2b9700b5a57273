// The counting wrappers of the CUDA test binary, linked with the same --wrap
// options in front of fake_runtime.cpp instead of the real runtime: every
// wrapped entry point is counted once and reaches the runtime once, and the
// table of live allocations follows what really was allocated and released.
#include "fake_runtime.hpp"
#include "support/runtime_counters.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace counters = zefcu_runtime_counters;

// Each table entry pairs an entry point's name with a call to it. The loop checks the effect of
// each call on two counters, one kept by the wrappers and one by the fake runtime, and the names
// are then compared with the list used for linking.
TEST(RuntimeCounters, EveryWrappedEntryPointIsCountedOnceAndForwarded)
{
    int i = 0, value = 0;
    size_t bytes = 0;
    // Shared by several entries: cudaMalloc stores a block here and the cudaFree entry right after
    // it releases that block, so these two must stay in this order.
    void* p = nullptr;
    // Two halves of four bytes, so that source and destination of the copies do not overlap.
    char buf[8] = {};
    cudaStream_t stream = nullptr;
    cudaEvent_t event = nullptr;
    float ms = 0;
    cudaDeviceProp prop{};
    // A vector keeps the calls in the order written, which the entries that share p rely on.
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"__cudaPushCallConfiguration", [] { __cudaPushCallConfiguration(dim3(1), dim3(1), 0, nullptr); }},
        {"cudaMalloc", [&] { cudaMalloc(&p, 8); }},
        {"cudaFree", [&] { cudaFree(p); }},
        {"cudaMemcpy", [&] { cudaMemcpy(buf, buf + 4, 4, cudaMemcpyHostToHost); }},
        {"cudaMemset", [&] { cudaMemset(buf, 0, 4); }},
        {"cudaLaunchKernel", [] { cudaLaunchKernel(nullptr, dim3(1), dim3(1), nullptr, 0, nullptr); }},
        {"cudaDeviceSynchronize", [] { cudaDeviceSynchronize(); }},
        {"cudaGetLastError", [] { cudaGetLastError(); }},
        {"cudaPeekAtLastError", [] { cudaPeekAtLastError(); }},
        {"cudaGetErrorString", [] { cudaGetErrorString(cudaSuccess); }},
        {"cudaGetErrorName", [] { cudaGetErrorName(cudaSuccess); }},
        {"cudaGetDeviceCount", [&] { cudaGetDeviceCount(&i); }},
        {"cudaGetDevice", [&] { cudaGetDevice(&i); }},
        {"cudaSetDevice", [] { cudaSetDevice(0); }},
        {"cudaDeviceGetLimit", [&] { cudaDeviceGetLimit(&bytes, cudaLimitMallocHeapSize); }},
        {"cudaDeviceSetLimit", [] { cudaDeviceSetLimit(cudaLimitMallocHeapSize, 1 << 20); }},
        {"cudaDeviceReset", [] { cudaDeviceReset(); }},
        {"cudaStreamCreate", [&] { cudaStreamCreate(&stream); }},
        {"cudaStreamCreateWithFlags", [&] { cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking); }},
        {"cudaStreamDestroy", [&] { cudaStreamDestroy(stream); }},
        {"cudaStreamSynchronize", [&] { cudaStreamSynchronize(stream); }},
        {"cudaStreamQuery", [&] { cudaStreamQuery(stream); }},
        {"cudaStreamWaitEvent", [&] { cudaStreamWaitEvent(stream, event, 0); }},
        {"cudaEventCreate", [&] { cudaEventCreate(&event); }},
        {"cudaEventCreateWithFlags", [&] { cudaEventCreateWithFlags(&event, cudaEventDisableTiming); }},
        {"cudaEventRecord", [&] { cudaEventRecord(event, stream); }},
        {"cudaEventSynchronize", [&] { cudaEventSynchronize(event); }},
        {"cudaEventQuery", [&] { cudaEventQuery(event); }},
        {"cudaEventElapsedTime", [&] { cudaEventElapsedTime(&ms, event, event); }},
        {"cudaEventDestroy", [&] { cudaEventDestroy(event); }},
        {"cudaMemcpyAsync", [&] { cudaMemcpyAsync(buf, buf + 4, 4, cudaMemcpyHostToHost, stream); }},
        {"cudaMemsetAsync", [&] { cudaMemsetAsync(buf, 0, 4, stream); }},
        {"cudaMallocHost", [&] { cudaMallocHost(&p, 8); }},
        {"cudaHostAlloc", [&] { cudaHostAlloc(&p, 8, 0); }},
        {"cudaFreeHost", [&] { cudaFreeHost(p); }},
        {"cudaGetDeviceProperties", [&] { cudaGetDeviceProperties(&prop, 0); }},
        {"cudaDeviceGetAttribute", [&] { cudaDeviceGetAttribute(&value, cudaDevAttrMultiProcessorCount, 0); }},
    };
    for (const auto& [name, call] : calls) {
        // Both counters run on through the whole process, so only their change across one call is
        // checked.
        const size_t counted = counters::calls();
        const int reached = fake_runtime::reached;
        call();
        // Fails if the call bypassed its wrapper or was counted twice.
        EXPECT_EQ(counters::calls(), counted + 1) << name;
        // Fails if the wrapper counted without forwarding, or reached the runtime more than once,
        // for example through a helper call of its own.
        EXPECT_EQ(fake_runtime::reached, reached + 1) << name;
    }

    // The list the test binary is linked with: every name in it is called above.
    std::set<std::string> wrapped, called;
    // The macro is a string of names separated by commas: "cudaMalloc,cudaFree" would give two
    // entries.
    std::istringstream list(ZEFCU_COUNTED_RUNTIME_CALLS);
    for (std::string name; std::getline(list, name, ',');) wrapped.insert(name);
    for (const auto& c : calls) called.insert(c.first);
    // Equality works both ways: a wrapped name without a call above fails, and so does a call
    // whose name is not in the list.
    EXPECT_EQ(called, wrapped);
}

// Follows two blocks of 16 and 100 bytes through successful and failing calls, comparing the
// number of blocks and their bytes after each stage.
TEST(RuntimeCounters, LiveAllocationsFollowWhatTheRuntimeDid)
{
    // Taken as a baseline, so that allocations still recorded from elsewhere do not disturb the
    // checks.
    const size_t live = counters::live_allocations(), bytes = counters::live_bytes();
    void *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 16), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&b, 100), cudaSuccess);
    EXPECT_EQ(counters::live_allocations(), live + 2);
    EXPECT_EQ(counters::live_bytes(), bytes + 116);

    // A failed allocation adds nothing, a failed release removes nothing, and
    // the release of null is harmless.
    fake_runtime::next_error = cudaErrorMemoryAllocation;
    EXPECT_EQ(cudaMalloc(&c, 64), cudaErrorMemoryAllocation);
    fake_runtime::next_error = cudaErrorInvalidValue;
    // The fake runtime kept the block, so a is still valid and its real release below is the first
    // one.
    EXPECT_EQ(cudaFree(a), cudaErrorInvalidValue);
    // The injected error was used up by the call before, so this one succeeds.
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    EXPECT_EQ(counters::live_allocations(), live + 2);
    EXPECT_EQ(counters::live_bytes(), bytes + 116);

    EXPECT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(counters::live_allocations(), live + 1);
    // 116 - 16 leaves the 100 bytes of b.
    EXPECT_EQ(counters::live_bytes(), bytes + 100);
    EXPECT_EQ(cudaFree(b), cudaSuccess);
    EXPECT_EQ(counters::live_allocations(), live);
    EXPECT_EQ(counters::live_bytes(), bytes);
}

// Puts one block on each of two devices and resets them in turn. The fake runtime ignores device
// numbers, so telling the blocks apart is left to the counting side.
TEST(RuntimeCounters, ResetReleasesTheCurrentDevicesAllocations)
{
    const size_t live = counters::live_allocations(), bytes = counters::live_bytes();
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 16), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&b, 100), cudaSuccess);
    // A failed reset releases nothing.
    fake_runtime::next_error = cudaErrorInvalidValue;
    // Device 1 is still current here, so the failing and the succeeding reset both concern b.
    EXPECT_EQ(cudaDeviceReset(), cudaErrorInvalidValue);
    EXPECT_EQ(counters::live_allocations(), live + 2);
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(counters::live_allocations(), live + 1);
    // The 100 bytes of b went with device 1; the 16 of a were allocated before the switch and
    // stay.
    EXPECT_EQ(counters::live_bytes(), bytes + 16);
    // Makes a's device current for the second reset, and leaves device 0 selected for tests that
    // run afterwards.
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(counters::live_allocations(), live);
    EXPECT_EQ(counters::live_bytes(), bytes);
    // The table dropped both blocks at the resets, but the fake reset freed no memory. Calling
    // std::free directly returns it without passing through the wrappers again.
    std::free(a);  // the fake runtime's allocations are the host heap's
    std::free(b);
}

}  // namespace
