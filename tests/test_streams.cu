// Streams, events, asynchronous copies and pinned host memory, as user code
// writes them: the results against a plain host computation, the order the
// legacy default stream keeps, and the runtime's answers to misuse.
#include "support/zefcu_test.hpp"

#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

__global__ void scale_add_kf(float* y, const float* x, float a, int n)
{
    const long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i < n) y[i] = a * x[i] + y[i];
}

// Pinned host memory, freed at the end of the test.
template <typename T>
struct pinned {
    T* ptr = nullptr;
    explicit pinned(size_t n) { EXPECT_EQ(cudaMallocHost(&ptr, n * sizeof(T)), cudaSuccess); }
    ~pinned() { EXPECT_EQ(cudaFreeHost(ptr), cudaSuccess); }
    pinned(const pinned&) = delete;
    pinned& operator=(const pinned&) = delete;
    T& operator[](size_t i) { return ptr[i]; }
};

struct stream {
    cudaStream_t s = nullptr;
    explicit stream(unsigned flags = cudaStreamDefault)
    {
        EXPECT_EQ(cudaStreamCreateWithFlags(&s, flags), cudaSuccess);
    }
    ~stream() { EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess); }
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;
};

struct event {
    cudaEvent_t e = nullptr;
    explicit event(unsigned flags = cudaEventDefault) { EXPECT_EQ(cudaEventCreateWithFlags(&e, flags), cudaSuccess); }
    ~event() { EXPECT_EQ(cudaEventDestroy(e), cudaSuccess); }
    event(const event&) = delete;
    event& operator=(const event&) = delete;
};

constexpr int N = 5000;

std::vector<float> ramp(float start, float step)
{
    std::vector<float> v(N);
    for (int i = 0; i < N; ++i) v[i] = start + step * static_cast<float>(i % 97);
    return v;
}

// Two halves of a buffer, each uploaded, combined and downloaded on its own
// stream; the second stream waits for the first's upload by an event, and
// the legacy default stream's kernel sits between both.
TEST(Streams, TwoStreamsWithEventsAndAsyncCopiesMatchTheHost)
{
    const std::vector<float> x = ramp(1.0f, 0.25f), y = ramp(-3.0f, 0.5f);
    pinned<float> hx(N), hy(N), out(N);
    for (int i = 0; i < N; ++i) {
        hx[i] = x[i];
        hy[i] = y[i];
    }
    zefcu_test::test_buffer<float> dx(N), dy(N);
    stream s1, s2;
    event uploaded, start, stop;
    const int half = N / 2;
    ASSERT_EQ(cudaEventRecord(start.e, s1.s), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(dx.ptr, hx.ptr, N * sizeof(float), cudaMemcpyHostToDevice, s1.s), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(uploaded.e, s1.s), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(dy.ptr, hy.ptr, N * sizeof(float), cudaMemcpyHostToDevice, s2.s), cudaSuccess);
    // The kernel on the legacy default stream follows both uploads.
    zefcuda::launch(scale_add_kf, dim3((N + 255) / 256), dim3(256), dy.ptr, static_cast<const float*>(dx.ptr),
                    2.0f, N);
    // The second half is cleared on s2 and rebuilt from x after s1's upload.
    ASSERT_EQ(cudaMemsetAsync(dy.ptr + half, 0, (N - half) * sizeof(float), s2.s), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(s2.s, uploaded.e, 0), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(dy.ptr + half, dx.ptr + half, (N - half) * sizeof(float), cudaMemcpyDeviceToDevice,
                              s2.s),
              cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(out.ptr, dy.ptr, half * sizeof(float), cudaMemcpyDeviceToHost, s1.s), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(out.ptr + half, dy.ptr + half, (N - half) * sizeof(float),
                              cudaMemcpyDeviceToHost, s2.s),
              cudaSuccess);
    ASSERT_EQ(cudaEventRecord(stop.e, s2.s), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(s1.s), cudaSuccess);
    ASSERT_EQ(cudaEventSynchronize(stop.e), cudaSuccess);
    EXPECT_EQ(cudaEventQuery(stop.e), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(s2.s), cudaSuccess);
    float ms = -1;
    ASSERT_EQ(cudaEventElapsedTime(&ms, start.e, stop.e), cudaSuccess);
    EXPECT_GE(ms, 0.0f);

    for (int i = 0; i < N; ++i) {
        // One rounding each on the host; a fused multiply-add on a GPU.
        const float expected = i < half ? 2.0f * x[i] + y[i] : x[i];
        const float bound = i < half ? 4 * std::numeric_limits<float>::epsilon() *
                                           (std::fabs(2.0f * x[i]) + std::fabs(y[i]))
                                     : 0.0f;
        ASSERT_LE(std::fabs(out[i] - expected), bound) << i;
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// The legacy default stream waits for blocking streams and they for it; a
// synchronous copy is on it too.
TEST(Streams, LegacyDefaultStreamOrdersBlockingStreams)
{
    std::vector<int> h(N);
    std::iota(h.begin(), h.end(), 0);
    zefcu_test::test_buffer<int> d(N);
    stream s;
    ASSERT_EQ(cudaMemcpyAsync(d.ptr, h.data(), N * sizeof(int), cudaMemcpyHostToDevice, s.s), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(s.s), cudaSuccess);  // h is pageable: kept alive until here
    ASSERT_EQ(cudaMemsetAsync(d.ptr, 0, sizeof(int), s.s), cudaSuccess);
    std::vector<int> back(N, -1);
    ASSERT_EQ(cudaMemcpy(back.data(), d.ptr, N * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[N - 1], N - 1);
    // The handles that name the default streams take work too.
    ASSERT_EQ(cudaMemsetAsync(d.ptr, 0xFF, sizeof(int), cudaStreamLegacy), cudaSuccess);
    ASSERT_EQ(cudaMemsetAsync(d.ptr + 1, 0xFF, sizeof(int), cudaStreamPerThread), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(cudaStreamPerThread), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(back.data(), d.ptr, 2 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back[0], -1);
    EXPECT_EQ(back[1], -1);
}

struct misuse_case {
    const char* what;
    std::function<cudaError_t()> call;
    cudaError_t expected;
    bool standin_only;  // undefined (a destroyed handle) or undocumented on the real runtime
};

cudaStream_t destroyed_stream()
{
    cudaStream_t s = nullptr;
    EXPECT_EQ(cudaStreamCreate(&s), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    return s;
}

cudaEvent_t destroyed_event()
{
    cudaEvent_t e = nullptr;
    EXPECT_EQ(cudaEventCreate(&e), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
    return e;
}

// The errors of misuse are the calling thread's last error, not sticky.
TEST(Streams, MisuseGetsTheRuntimesErrors)
{
    stream s;
    event recorded, unrecorded, untimed(cudaEventDisableTiming);
    ASSERT_EQ(cudaEventRecord(recorded.e, s.s), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(untimed.e, s.s), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(s.s), cudaSuccess);
    zefcu_test::test_buffer<float> d(4);
    static float host[4];
    float ms = 0;
    cudaStream_t out_stream = nullptr;
    cudaEvent_t out_event = nullptr;
    const misuse_case cases[] = {
        {"stream created into null", [] { return cudaStreamCreate(nullptr); }, cudaErrorInvalidValue, false},
        {"unknown stream flags", [&] { return cudaStreamCreateWithFlags(&out_stream, 0x4); },
         cudaErrorInvalidValue, false},
        {"destroying the default stream", [] { return cudaStreamDestroy(nullptr); },
         cudaErrorInvalidResourceHandle, true},
        {"event created into null", [] { return cudaEventCreate(nullptr); }, cudaErrorInvalidValue, false},
        {"unknown event flags", [&] { return cudaEventCreateWithFlags(&out_event, 0x80); },
         cudaErrorInvalidValue, false},
        {"interprocess event that times",
         [&] { return cudaEventCreateWithFlags(&out_event, cudaEventInterprocess); }, cudaErrorInvalidValue,
         false},
        {"elapsed time into null", [&] { return cudaEventElapsedTime(nullptr, recorded.e, recorded.e); },
         cudaErrorInvalidValue, false},
        {"elapsed time from an unrecorded event",
         [&] { return cudaEventElapsedTime(&ms, unrecorded.e, recorded.e); }, cudaErrorInvalidResourceHandle,
         false},
        {"elapsed time of an event without timing",
         [&] { return cudaEventElapsedTime(&ms, recorded.e, untimed.e); }, cudaErrorInvalidResourceHandle,
         false},
        {"unrecorded event: query", [&] { return cudaEventQuery(unrecorded.e); }, cudaSuccess, false},
        {"unrecorded event: synchronize", [&] { return cudaEventSynchronize(unrecorded.e); }, cudaSuccess, false},
        {"unrecorded event: wait", [&] { return cudaStreamWaitEvent(s.s, unrecorded.e, 0); }, cudaSuccess,
         false},
        {"unknown wait flags", [&] { return cudaStreamWaitEvent(s.s, recorded.e, 0x6); }, cudaErrorInvalidValue,
         false},
        {"async copy of no direction",
         [&] { return cudaMemcpyAsync(host, d.ptr, 4, static_cast<cudaMemcpyKind>(7), s.s); },
         cudaErrorInvalidMemcpyDirection, false},
        {"freeing unpinned memory as pinned", [] { return cudaFreeHost(host); }, cudaErrorInvalidValue, false},
        {"pinned allocation into null", [] { return cudaMallocHost(static_cast<void**>(nullptr), 16); },
         cudaErrorInvalidValue, false},
        {"destroyed stream: synchronize", [] { return cudaStreamSynchronize(destroyed_stream()); },
         cudaErrorInvalidResourceHandle, true},
        {"destroyed stream: query", [] { return cudaStreamQuery(destroyed_stream()); },
         cudaErrorInvalidResourceHandle, true},
        {"destroyed stream: destroy", [] { return cudaStreamDestroy(destroyed_stream()); },
         cudaErrorInvalidResourceHandle, true},
        {"destroyed stream: async copy",
         [&] { return cudaMemcpyAsync(d.ptr, host, 4, cudaMemcpyHostToDevice, destroyed_stream()); },
         cudaErrorInvalidResourceHandle, true},
        {"destroyed stream: record", [&] { return cudaEventRecord(recorded.e, destroyed_stream()); },
         cudaErrorInvalidResourceHandle, true},
        {"destroyed event: record", [&] { return cudaEventRecord(destroyed_event(), s.s); },
         cudaErrorInvalidResourceHandle, true},
        {"destroyed event: query", [] { return cudaEventQuery(destroyed_event()); },
         cudaErrorInvalidResourceHandle, true},
        {"destroyed event: destroy", [] { return cudaEventDestroy(destroyed_event()); },
         cudaErrorInvalidResourceHandle, true},
        {"destroyed event: wait", [&] { return cudaStreamWaitEvent(s.s, destroyed_event(), 0); },
         cudaErrorInvalidResourceHandle, true},
    };
    for (const misuse_case& c : cases) {
        if (c.standin_only && !zefcu_test::standin()) continue;
        EXPECT_EQ(c.call(), c.expected) << c.what;
        EXPECT_EQ(cudaGetLastError(), c.expected) << c.what;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what;
    }
    EXPECT_EQ(cudaStreamSynchronize(s.s), cudaSuccess);
}

// On the stand-in, queued copies and memsets wait until something needs them
// done, the latest order a GPU may choose: code that reads a result before it
// synchronizes sees the old bytes.
TEST(Streams, QueuedWorkLandsWhenSynchronized)
{
    ZEFCU_REQUIRE_STANDIN();
    zefcu_test::test_buffer<int> d(std::vector<int>(4, 7));
    pinned<int> h(4);
    for (int i = 0; i < 4; ++i) h[i] = -1;
    stream s;
    event done;
    ASSERT_EQ(cudaMemcpyAsync(h.ptr, d.ptr, 4 * sizeof(int), cudaMemcpyDeviceToHost, s.s), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(done.e, s.s), cudaSuccess);
    EXPECT_EQ(h[0], -1);
    float ms = 0;
    EXPECT_EQ(cudaEventElapsedTime(&ms, done.e, done.e), cudaErrorNotReady);
    // Not ready once, done by the query that said so: a polling loop ends.
    EXPECT_EQ(cudaEventQuery(done.e), cudaErrorNotReady);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(h[0], 7);
    EXPECT_EQ(cudaEventQuery(done.e), cudaSuccess);
    EXPECT_EQ(cudaEventElapsedTime(&ms, done.e, done.e), cudaSuccess);
    EXPECT_EQ(ms, 0.0f);

    ASSERT_EQ(cudaMemsetAsync(d.ptr, 0, sizeof(int), s.s), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(h.ptr, d.ptr, sizeof(int), cudaMemcpyDeviceToHost, s.s), cudaSuccess);
    EXPECT_EQ(h[0], 7);
    EXPECT_EQ(cudaStreamQuery(s.s), cudaErrorNotReady);
    EXPECT_EQ(h[0], 0);
    EXPECT_EQ(cudaStreamQuery(s.s), cudaSuccess);

    // A non-blocking stream is not ordered by the legacy default stream's
    // synchronous copy; cudaDeviceSynchronize waits for it.
    stream free_running(cudaStreamNonBlocking);
    ASSERT_EQ(cudaMemsetAsync(d.ptr, 0x01, sizeof(int), free_running.s), cudaSuccess);
    int now = 0;
    ASSERT_EQ(cudaMemcpy(&now, d.ptr, sizeof now, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(now, 0);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(&now, d.ptr, sizeof now, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(now, 0x01010101);

    // Destroying a stream lets its work finish.
    {
        stream brief;
        ASSERT_EQ(cudaMemsetAsync(d.ptr, 0x02, sizeof(int), brief.s), cudaSuccess);
    }
    ASSERT_EQ(cudaMemcpy(&now, d.ptr, sizeof now, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(now, 0x02020202);
}

__global__ void add_one_kf(int* p, int n)
{
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) p[i] += 1;
}

// A kernel in pinned host memory, as a GPU with unified addressing reads it.
TEST(Streams, KernelsReachPinnedHostMemory)
{
    pinned<int> h(64);
    for (int i = 0; i < 64; ++i) h[i] = i;
    zefcuda::launch(add_one_kf, dim3(2), dim3(32), h.ptr, 64);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(h[i], i + 1) << i;
}

// Streams and events belong to the device current when they were made.
TEST(Streams, AnotherDevicesStreamIsRefused)
{
    ZEFCU_REQUIRE_STANDIN();
    zefcu_test::set_device_count(2);
    stream on0;
    event e0;
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    stream on1;
    EXPECT_EQ(cudaEventRecord(e0.e, on1.s), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    // Waiting on another device's event is allowed.
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(e0.e, on0.s), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(cudaStreamWaitEvent(on1.s, e0.e, 0), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(on1.s), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
}

// Each host thread may drive its own stream; the results do not mix.
TEST(Streams, ThreadsWithTheirOwnStreams)
{
    constexpr int threads = 4, n = 1000;
    std::vector<std::vector<int>> results(threads, std::vector<int>(n));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            stream s;
            int* d = nullptr;
            ASSERT_EQ(cudaMalloc(&d, n * sizeof(int)), cudaSuccess);
            std::vector<int> h(n, t);
            for (int round = 0; round < 20; ++round) {
                ASSERT_EQ(cudaMemcpyAsync(d, h.data(), n * sizeof(int), cudaMemcpyHostToDevice, s.s), cudaSuccess);
                ASSERT_EQ(cudaMemcpyAsync(results[t].data(), d, n * sizeof(int), cudaMemcpyDeviceToHost, s.s),
                          cudaSuccess);
                ASSERT_EQ(cudaStreamSynchronize(s.s), cudaSuccess);
                h.assign(n, t + round);
            }
            EXPECT_EQ(cudaFree(d), cudaSuccess);
        });
    for (auto& th : pool) th.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(results[t], std::vector<int>(n, t + 18)) << t;
}

}  // namespace
