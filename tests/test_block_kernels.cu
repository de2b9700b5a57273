// Kernels as CUDA programmers write them: shared memory, barriers, atomics and
// warp functions, each checked against a plain host computation; and the
// faults a GPU has that a CPU would hide, each in a process of its own.
#include "support/child_process.hpp"
#include "support/zefcu_test.hpp"

#include <algorithm>
#include <numeric>

using namespace zefcuda;

namespace {

// ---- kernels

constexpr unsigned tree_threads = 256;

// Each thread sums its grid-stride elements, then the block halves its
// partial sums in shared memory down to one.
__global__ void tree_sum_kf(const unsigned* in, int n, unsigned* block_sums)
{
    __shared__ unsigned partial[tree_threads];
    unsigned s = 0;
    for (long long i = 1ll * blockIdx.x * blockDim.x + threadIdx.x; i < n; i += 1ll * blockDim.x * gridDim.x)
        s += in[i];
    partial[threadIdx.x] = s;
    __syncthreads();
    for (unsigned half = blockDim.x / 2; half > 0; half /= 2) {
        if (threadIdx.x < half) partial[threadIdx.x] += partial[threadIdx.x + half];
        __syncthreads();
    }
    if (threadIdx.x == 0) block_sums[blockIdx.x] = partial[0];
}

// A warp sums by shuffling down, lane 0 adds the warp's sum to the total; and
// every lane gets the whole warp's sum from a butterfly.
__global__ void warp_sum_kf(const int* in, int n, int* total, int* butterfly)
{
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int v = i < n ? in[i] : 0;
    int down = v, all = v;
    for (int offset = warpSize / 2; offset > 0; offset /= 2) {
        down += __shfl_down_sync(0xffffffffu, down, offset);
        all += __shfl_xor_sync(0xffffffffu, all, offset);
    }
    if (threadIdx.x % warpSize == 0) atomicAdd(total, down);
    butterfly[i] = all;
}

constexpr int histogram_bins = 64;

__global__ void histogram_kf(const unsigned char* in, int n, unsigned* bins)
{
    __shared__ unsigned local[histogram_bins];
    for (int b = static_cast<int>(threadIdx.x); b < histogram_bins; b += static_cast<int>(blockDim.x)) local[b] = 0;
    __syncthreads();
    for (int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); i < n;
         i += static_cast<int>(blockDim.x * gridDim.x))
        atomicAdd(&local[in[i] % histogram_bins], 1u);
    __syncthreads();
    for (int b = static_cast<int>(threadIdx.x); b < histogram_bins; b += static_cast<int>(blockDim.x))
        atomicAdd(&bins[b], local[b]);
}

constexpr int tile = 16;

// C (m x n) = A (m x k) * B (k x n), row-major, through 16 x 16 tiles.
__global__ void tiled_product_kf(const float* a, const float* b, float* c, int m, int n, int k)
{
    __shared__ float as[tile][tile];
    __shared__ float bs[tile][tile];
    const int row = static_cast<int>(blockIdx.y * tile + threadIdx.y);
    const int col = static_cast<int>(blockIdx.x * tile + threadIdx.x);
    float sum = 0;
    for (int t = 0; t < k; t += tile) {
        const int ac = t + static_cast<int>(threadIdx.x), br = t + static_cast<int>(threadIdx.y);
        as[threadIdx.y][threadIdx.x] = row < m && ac < k ? a[row * k + ac] : 0.0f;
        bs[threadIdx.y][threadIdx.x] = br < k && col < n ? b[br * n + col] : 0.0f;
        __syncthreads();
        for (int j = 0; j < tile; ++j) sum += as[threadIdx.y][j] * bs[j][threadIdx.x];
        __syncthreads();
    }
    if (row < m && col < n) c[row * n + col] = sum;
}

// Reverses each block's piece of the array through dynamic shared memory.
__global__ void reverse_blocks_kf(int* data)
{
    ZEFCU_DYNAMIC_SHARED(int, buffer);
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    buffer[threadIdx.x] = data[i];
    __syncthreads();
    data[i] = buffer[blockDim.x - 1 - threadIdx.x];
}

// The three answers of the counting barriers for predicate t % divisor == 0.
__global__ void barrier_votes_kf(int divisor, int* out)
{
    const int p = threadIdx.x % divisor == 0;
    const int count = __syncthreads_count(p);
    const int all = __syncthreads_and(p);
    const int any = __syncthreads_or(p);
    if (threadIdx.x == 0) {
        out[0] = count;
        out[1] = all;
        out[2] = any;
    }
}

// Per thread: the warp votes on lane parity and lane < 5, and the active mask.
__global__ void warp_votes_kf(unsigned* out)
{
    const unsigned lane = threadIdx.x % warpSize;
    const unsigned t = threadIdx.x;
    out[4 * t] = __ballot_sync(0xffffffffu, lane % 2);
    out[4 * t + 1] = __any_sync(0xffffffffu, lane == 7) | __all_sync(0xffffffffu, lane < 5) << 1;
    out[4 * t + 2] = __all_sync(0xffffffffu, lane < 64);
    out[4 * t + 3] = __activemask();
}

// Shuffles within segments of 8 lanes: lane 3 of the segment, one lane up,
// two lanes down, the neighbour across bit 0.
__global__ void segment_shuffles_kf(int* out)
{
    const int v = static_cast<int>(threadIdx.x) * 10;
    const unsigned t = threadIdx.x;
    out[4 * t] = __shfl_sync(0xffffffffu, v, 3, 8);
    out[4 * t + 1] = __shfl_up_sync(0xffffffffu, v, 1, 8);
    out[4 * t + 2] = __shfl_down_sync(0xffffffffu, v, 2, 8);
    out[4 * t + 3] = __shfl_xor_sync(0xffffffffu, v, 1, 8);
}

// Wide members first: no padding, so that whole records compare.
struct atomic_cells {
    unsigned long long ull_add, ull_or;
    long long ll_min;
    double d_add;
    int i_add, i_sub, i_min, i_max, i_exch, i_cas, i_and, i_or, i_xor;
    unsigned u_add, u_inc, u_dec, u_max;
    float f_add;
};

// Thread t of n: every atomic on the cells with operands built from t.
__device__ void apply_atomics(atomic_cells* c, unsigned t)
{
    const int s = static_cast<int>(t);
    atomicAdd(&c->i_add, s);
    atomicSub(&c->i_sub, s);
    atomicMin(&c->i_min, 50 - s);
    atomicMax(&c->i_max, s * 3);
    atomicExch(&c->i_exch, 7);
    atomicCAS(&c->i_cas, 0, s + 1);  // only the first thread finds 0
    atomicAnd(&c->i_and, ~(1 << (t % 31)));
    atomicOr(&c->i_or, 1 << (t % 31));
    atomicXor(&c->i_xor, s);
    atomicAdd(&c->u_add, t);
    atomicInc(&c->u_inc, 9u);  // counts 0..9 and wraps
    atomicDec(&c->u_dec, 9u);
    atomicMax(&c->u_max, t);
    atomicAdd(&c->ull_add, 1ull << 40);
    atomicOr(&c->ull_or, 1ull << (t % 64));
    atomicMin(&c->ll_min, -1000000000000ll * s);
    atomicAdd(&c->f_add, 0.5f);
    atomicAdd(&c->d_add, 0.25);
}

__global__ void global_atomics_kf(atomic_cells* c) { apply_atomics(c, blockIdx.x * blockDim.x + threadIdx.x); }

// The same on a block's shared copy, written out by thread 0.
__global__ void shared_atomics_kf(atomic_cells* c)
{
    __shared__ atomic_cells local;
    if (threadIdx.x == 0) local = *c;
    __syncthreads();
    apply_atomics(&local, threadIdx.x);
    __syncthreads();
    if (threadIdx.x == 0) *c = local;
}

// ---- helpers

template <typename T>
struct device_vector {
    T* p = nullptr;
    size_t n = 0;
    explicit device_vector(const std::vector<T>& h) : n(h.size())
    {
        EXPECT_EQ(cudaMalloc(&p, n * sizeof(T)), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(p, h.data(), n * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    }
    explicit device_vector(size_t count) : device_vector(std::vector<T>(count)) {}
    ~device_vector() { cudaFree(p); }
    std::vector<T> get() const
    {
        std::vector<T> h(n);
        EXPECT_EQ(cudaMemcpy(h.data(), p, n * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
        return h;
    }
    device_vector(const device_vector&) = delete;
    device_vector& operator=(const device_vector&) = delete;
};

void expect_clean_run()
{
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

std::vector<unsigned> mixed_values(size_t n, unsigned seed)
{
    std::vector<unsigned> v(n);
    unsigned x = seed;
    for (auto& e : v) e = (x = x * 1664525u + 1013904223u) >> 8;
    return v;
}

// ---- block-level kernels against the host

TEST(BlockKernels, TreeReductionInSharedMemory)
{
    // Enough threads for the launch to go to the worker pool (blocks on fibers
    // on several host threads at once); from none to tens of elements each.
    for (const int n : {1, 255, 256, 70001}) {
        const std::vector<unsigned> h = mixed_values(static_cast<size_t>(n), 7u);
        device_vector<unsigned> in(h);
        const unsigned blocks = 17;
        device_vector<unsigned> sums(blocks);
        launch(tree_sum_kf, dim3(blocks), dim3(tree_threads), in.p, n, sums.p);
        expect_clean_run();
        const std::vector<unsigned> s = sums.get();
        EXPECT_EQ(std::accumulate(s.begin(), s.end(), 0u), std::accumulate(h.begin(), h.end(), 0u)) << n;
    }
}

TEST(BlockKernels, WarpShuffleReduction)
{
    const int n = 1000;  // the last warp is partly beyond the data
    std::vector<int> h(n);
    for (int i = 0; i < n; ++i) h[i] = (i * 37) % 101 - 50;
    device_vector<int> in(h), total(1), butterfly(1024);
    launch(warp_sum_kf, dim3(4), dim3(256), in.p, n, total.p, butterfly.p);
    expect_clean_run();
    EXPECT_EQ(total.get()[0], std::accumulate(h.begin(), h.end(), 0));
    const std::vector<int> b = butterfly.get();
    for (int w = 0; w < 32; ++w) {
        int sum = 0;
        for (int i = 32 * w; i < std::min(n, 32 * w + 32); ++i) sum += h[i];
        for (int lane = 0; lane < 32; ++lane) EXPECT_EQ(b[32 * w + lane], sum) << "warp " << w << " lane " << lane;
    }
}

TEST(BlockKernels, HistogramWithSharedAndGlobalAtomics)
{
    const int n = 70001;
    const std::vector<unsigned> v = mixed_values(n, 3u);
    std::vector<unsigned char> h(n);
    std::vector<unsigned> expected(histogram_bins);
    for (int i = 0; i < n; ++i) {
        h[i] = static_cast<unsigned char>(v[i]);
        ++expected[h[i] % histogram_bins];
    }
    device_vector<unsigned char> in(h);
    device_vector<unsigned> bins(histogram_bins);
    launch(histogram_kf, dim3(13), dim3(96), in.p, n, bins.p);
    expect_clean_run();
    EXPECT_EQ(bins.get(), expected);
}

TEST(BlockKernels, TiledMatrixProduct)
{
    // Sizes that leave partial tiles; small integers keep every sum exact.
    const int m = 37, n = 29, k = 45;
    std::vector<float> a(m * k), b(k * n), expected(m * n);
    for (int i = 0; i < m * k; ++i) a[i] = static_cast<float>(i % 7 - 3);
    for (int i = 0; i < k * n; ++i) b[i] = static_cast<float>(i % 5 - 2);
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < n; ++c)
            for (int j = 0; j < k; ++j) expected[r * n + c] += a[r * k + j] * b[j * n + c];
    device_vector<float> da(a), db(b), dc(m * n);
    launch(tiled_product_kf, dim3((n + tile - 1) / tile, (m + tile - 1) / tile), dim3(tile, tile), da.p, db.p,
           dc.p, m, n, k);
    expect_clean_run();
    EXPECT_EQ(dc.get(), expected);
}

TEST(BlockKernels, DynamicSharedMemoryAndItsLimit)
{
    const unsigned threads = 128, blocks = 3;
    std::vector<int> h(threads * blocks);
    std::iota(h.begin(), h.end(), 0);
    device_vector<int> d(h);
    launch(reverse_blocks_kf, dim3(blocks), dim3(threads), threads * sizeof(int), 0, d.p);
    expect_clean_run();
    std::vector<int> expected = h;
    for (unsigned bl = 0; bl < blocks; ++bl)
        std::reverse(expected.begin() + bl * threads, expected.begin() + (bl + 1) * threads);
    EXPECT_EQ(d.get(), expected);

    // As much as the device reports is allowed, a byte more is refused.
    cudaDeviceProp prop;
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    launch(reverse_blocks_kf, dim3(1), dim3(threads), prop.sharedMemPerBlock, 0, d.p);
    expect_clean_run();
    launch(reverse_blocks_kf, dim3(1), dim3(threads), prop.sharedMemPerBlock + 1, 0, d.p);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

// The launch with shared memory and a stream orders after the stream's copy in
// and before its copy out.
TEST(BlockKernels, LaunchOnAStream)
{
    const unsigned threads = 128, blocks = 2, n = threads * blocks;
    std::vector<int> h(n), back(n);
    std::iota(h.begin(), h.end(), 100);
    device_vector<int> d(n);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    EXPECT_EQ(cudaMemcpyAsync(d.p, h.data(), n * sizeof(int), cudaMemcpyHostToDevice, stream), cudaSuccess);
    launch(reverse_blocks_kf, dim3(blocks), dim3(threads), threads * sizeof(int), stream, d.p);
    EXPECT_EQ(cudaMemcpyAsync(back.data(), d.p, n * sizeof(int), cudaMemcpyDeviceToHost, stream), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<int> expected = h;
    for (unsigned bl = 0; bl < blocks; ++bl)
        std::reverse(expected.begin() + bl * threads, expected.begin() + (bl + 1) * threads);
    EXPECT_EQ(back, expected);
}

TEST(BlockKernels, CountingBarriers)
{
    struct vote_case {
        unsigned threads;
        int divisor;
        int count, all, any;
    };
    const vote_case cases[] = {{256, 1, 256, 1, 1}, {256, 3, 86, 0, 1}, {100, 7, 15, 0, 1}, {1, 1, 1, 1, 1},
                               {1024, 1024, 1, 0, 1}};
    device_vector<int> out(3);
    for (const vote_case& c : cases) {
        launch(barrier_votes_kf, dim3(2), dim3(c.threads), c.divisor, out.p);
        expect_clean_run();
        EXPECT_EQ(out.get(), (std::vector<int>{c.count, c.all, c.any})) << c.threads << " threads, " << c.divisor;
    }
}

TEST(BlockKernels, WarpVotesAndActiveMask)
{
    // 48 threads: the second warp has 16 lanes.
    const unsigned threads = 48;
    device_vector<unsigned> out(4 * threads);
    launch(warp_votes_kf, dim3(1), dim3(threads), out.p);
    expect_clean_run();
    const std::vector<unsigned> v = out.get();
    for (unsigned t = 0; t < threads; ++t) {
        const bool full = t < 32;
        EXPECT_EQ(v[4 * t], full ? 0xaaaaaaaau : 0xaaaau) << t;
        EXPECT_EQ(v[4 * t + 1], 1u) << t;  // lane 7 exists in both warps, lanes from 5 on vote no
        EXPECT_EQ(v[4 * t + 2], 1u) << t;
        EXPECT_EQ(v[4 * t + 3], full ? 0xffffffffu : 0xffffu) << t;
    }
}

TEST(BlockKernels, ShufflesWithinSegments)
{
    device_vector<int> out(4 * 32);
    launch(segment_shuffles_kf, dim3(1), dim3(32), out.p);
    expect_clean_run();
    const std::vector<int> v = out.get();
    for (int lane = 0; lane < 32; ++lane) {
        const int base = lane / 8 * 8, in_segment = lane % 8;
        EXPECT_EQ(v[4 * lane], (base + 3) * 10) << lane;
        EXPECT_EQ(v[4 * lane + 1], (in_segment >= 1 ? lane - 1 : lane) * 10) << lane;
        EXPECT_EQ(v[4 * lane + 2], (in_segment + 2 < 8 ? lane + 2 : lane) * 10) << lane;
        EXPECT_EQ(v[4 * lane + 3], (lane ^ 1) * 10) << lane;
    }
}

// What n threads numbered 0..n-1 leave in cells that start as `start`.
atomic_cells expected_atomics(atomic_cells c, unsigned n)
{
    for (unsigned t = 0; t < n; ++t) {
        const int s = static_cast<int>(t);
        c.i_add += s;
        c.i_sub -= s;
        c.i_min = std::min(c.i_min, 50 - s);
        c.i_max = std::max(c.i_max, s * 3);
        c.i_exch = 7;
        c.i_and &= ~(1 << (t % 31));
        c.i_or |= 1 << (t % 31);
        c.i_xor ^= s;
        c.u_add += t;
        c.u_inc = c.u_inc >= 9u ? 0u : c.u_inc + 1u;
        c.u_dec = c.u_dec == 0 || c.u_dec > 9u ? 9u : c.u_dec - 1u;
        c.u_max = std::max(c.u_max, t);
        c.ull_add += 1ull << 40;
        c.ull_or |= 1ull << (t % 64);
        c.ll_min = std::min(c.ll_min, -1000000000000ll * s);
        c.f_add += 0.5f;
        c.d_add += 0.25;
    }
    return c;
}

TEST(BlockKernels, AtomicsOnGlobalAndSharedMemory)
{
    atomic_cells start{};
    start.i_min = 1000;
    start.i_and = -1;
    start.u_dec = 3;
    start.ll_min = 5;
    struct where {
        const char* name;
        void (*kernel)(atomic_cells*);
        unsigned blocks, threads;
    };
    for (const where w : {where{"global", global_atomics_kf, 6, 100}, where{"shared", shared_atomics_kf, 1, 300}}) {
        device_vector<atomic_cells> d(std::vector<atomic_cells>{start});
        launch(w.kernel, dim3(w.blocks), dim3(w.threads), d.p);
        expect_clean_run();
        const atomic_cells got = d.get()[0];
        const unsigned n = w.blocks * w.threads;
        atomic_cells want = expected_atomics(start, n);
        // Whichever thread comes first swaps in its number plus one.
        EXPECT_GE(got.i_cas, 1) << w.name;
        EXPECT_LE(got.i_cas, static_cast<int>(n)) << w.name;
        want.i_cas = got.i_cas;
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
            << w.name << ": add " << got.i_add << " sub " << got.i_sub << " min " << got.i_min << " max "
            << got.i_max << " and " << got.i_and << " or " << got.i_or << " xor " << got.i_xor << " uadd "
            << got.u_add << " inc " << got.u_inc << " dec " << got.u_dec << " umax " << got.u_max << " ulladd "
            << got.ull_add << " ullor " << got.ull_or << " llmin " << got.ll_min << " f " << got.f_add << " d "
            << got.d_add;
    }
}

// ---- faults, each in a process of its own

// Writes one int `words` ints into the block's dynamic shared memory.
__global__ void write_shared_kf(int words)
{
    ZEFCU_DYNAMIC_SHARED(int, buffer);
    buffer[words] = 1;
}

// The classic mistake: threads beyond the data leave before the barrier.
__global__ void early_exit_kf(int n, int* out)
{
    __shared__ int s[64];
    const int i = static_cast<int>(threadIdx.x);
    if (i >= n) return;
    s[i] = i;
    __syncthreads();
    out[i] = s[n - 1 - i];
}

// Only the second warp reaches the barrier.
__global__ void late_barrier_kf()
{
    if (threadIdx.x >= 32) __syncthreads();
}

// Half the warp shuffles with a full mask.
__global__ void half_warp_shuffle_kf(int* out)
{
    int v = static_cast<int>(threadIdx.x);
    if (threadIdx.x < 16) v = __shfl_sync(0xffffffffu, v, 20);
    out[threadIdx.x] = v;
}

// Half the warp waits at the block's barrier, the other half in a shuffle
// that needs the first half.
__global__ void crossed_waits_kf(int* out)
{
    int v = static_cast<int>(threadIdx.x);
    if (threadIdx.x < 16)
        __syncthreads();
    else
        v = __shfl_sync(0xffffffffu, v, 0);
    out[threadIdx.x] = v;
}

// Each thread reads its neighbour's word: with the barrier, and without.
__global__ void neighbour_kf(int* out, bool barrier)
{
    ZEFCU_DYNAMIC_SHARED(int, s);
    s[threadIdx.x] = static_cast<int>(threadIdx.x);
    if (barrier) __syncthreads();
    out[threadIdx.x] = s[(threadIdx.x + 1) % blockDim.x];
}

bool whole_line_matches(const std::string& line, const std::string& pattern)
{
    return testing::internal::RE::FullMatch(line, testing::internal::RE(pattern.c_str()));
}

const std::string standin_stops = "; device 0 stops with cudaError[a-zA-Z]+ for the rest of the process";

void expect_sticky(cudaError_t err)
{
    EXPECT_EQ(cudaDeviceSynchronize(), err);
    EXPECT_EQ(cudaGetLastError(), err);
}

TEST(BlockKernelFaults, SharedMemoryPastTheBlocksAllocation)
{
    struct past_case {
        const char* name;
        int words;
        const char* where;  // the stand-in's description
        bool gpu_faults;    // beyond any block's shared memory on a GPU too
    };
    const past_case cases[] = {
        {"end", 16, "byte 0 past the end", false},
        {"far", 16 + 16384, "byte 65536 past the end", true},
        {"before", -12289, "49156 bytes before the start", false},
    };
    for (const past_case& p : cases) {
        if (!zefcu_test::standin() && !p.gpu_faults) continue;
        const zefcu_test::child_report r = zefcu_test::in_child(p.name, [&] {
            launch(write_shared_kf, dim3(1), dim3(1), 64, 0, p.words);
            expect_sticky(cudaErrorIllegalAddress);
        });
        if (!zefcu_test::standin() || zefcu_test::in_child_process()) continue;
        ASSERT_EQ(r.err.size(), 1u) << p.name;
        EXPECT_TRUE(whole_line_matches(
            r.err[0], "zefcu_hostrt: illegal memory access in kernel \\(anonymous namespace\\)::write_shared_kf\\(int\\) "
                      "on device 0: write to 0x[0-9a-f]+, " + std::string(p.where) +
                      " of the block's 64 bytes of dynamic shared memory" + standin_stops))
            << r.err[0];
    }
}

TEST(BlockKernelFaults, BarrierDivergence)
{
    ZEFCU_REQUIRE_STANDIN();  // a GPU hangs or goes on with garbage
    struct divergence_case {
        const char* name;
        void (*run)(int* out);
        const char* text;
    };
    const divergence_case cases[] = {
        {"early_exit", [](int* out) { launch(early_exit_kf, dim3(1), dim3(64), 10, out); },
         "early_exit_kf\\(int, int\\*\\) on device 0: block \\(0,0,0\\): thread \\(10,0,0\\) exited "
         "while other threads wait at __syncthreads"},
        {"late_barrier", [](int*) { launch(late_barrier_kf, dim3(2), dim3(64)); },
         "late_barrier_kf\\(\\) on device 0: block \\(0,0,0\\): thread \\(32,0,0\\) waits at "
         "__syncthreads, which thread \\(0,0,0\\) exited without reaching"},
        {"half_warp", [](int* out) { launch(half_warp_shuffle_kf, dim3(1), dim3(32), out); },
         "half_warp_shuffle_kf\\(int\\*\\) on device 0: block \\(0,0,0\\): thread \\(16,0,0\\) "
         "exited while thread \\(0,0,0\\) waits for it in a warp function"},
        {"crossed", [](int* out) { launch(crossed_waits_kf, dim3(1), dim3(32), out); },
         "crossed_waits_kf\\(int\\*\\) on device 0: block \\(0,0,0\\): thread \\(0,0,0\\) waits at "
         "__syncthreads while thread \\(16,0,0\\) waits in a warp function"},
    };
    for (const divergence_case& d : cases) {
        const zefcu_test::child_report r = zefcu_test::in_child(d.name, [&] {
            int* out = nullptr;
            ASSERT_EQ(cudaMalloc(&out, 64 * sizeof(int)), cudaSuccess);
            d.run(out);
            expect_sticky(cudaErrorLaunchFailure);
        });
        if (zefcu_test::in_child_process()) continue;
        ASSERT_EQ(r.err.size(), 1u) << d.name;
        EXPECT_TRUE(whole_line_matches(r.err[0], "zefcu_hostrt: barrier divergence in kernel \\(anonymous "
                                                 "namespace\\)::" + std::string(d.text) + standin_stops))
            << r.err[0];
    }
}

// The race check is read from the environment once, at the first block with
// dynamic shared memory: the children get it, this process keeps its own.
zefcu_test::child_report in_racecheck_child(const std::string& label, const std::function<void()>& body,
                                            const char* value = "1")
{
    setenv("ZEFCU_HOSTRT_RACECHECK", value, 1);
    zefcu_test::child_report r = zefcu_test::in_child(label, body);
    unsetenv("ZEFCU_HOSTRT_RACECHECK");
    return r;
}

TEST(BlockKernelFaults, RaceCheckReportsBothThreadsAndTheAddress)
{
    ZEFCU_REQUIRE_STANDIN();
    const auto neighbours = [](bool barrier, const char* expected) {
        int* out = nullptr;
        ASSERT_EQ(cudaMalloc(&out, 4 * sizeof(int)), cudaSuccess);
        launch(neighbour_kf, dim3(1), dim3(4), 4 * sizeof(int), 0, out, barrier);
        int h[4] = {};
        EXPECT_EQ(cudaMemcpy(h, out, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
        const std::string got = std::to_string(h[0]) + " " + std::to_string(h[1]) + " " + std::to_string(h[2]) +
                                " " + std::to_string(h[3]);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(cudaFree(out), cudaSuccess);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    };
    // Threads run one after the other: without the barrier each read its
    // neighbour's word before the neighbour wrote it.
    const zefcu_test::child_report fine = in_racecheck_child("barrier", [&] { neighbours(true, "1 2 3 0"); });
    const zefcu_test::child_report racy = in_racecheck_child("no barrier", [&] { neighbours(false, "0 0 0 0"); });
    const zefcu_test::child_report quiet = zefcu_test::in_child("unchecked", [&] { neighbours(false, "0 0 0 0"); });
    // A value other than 0 or 1 is refused in one line, and the check stays off.
    const zefcu_test::child_report misspelt =
        in_racecheck_child("misspelt", [&] { neighbours(false, "0 0 0 0"); }, "yes");
    if (zefcu_test::in_child_process()) return;
    EXPECT_EQ(fine.err, std::vector<std::string>{});
    EXPECT_EQ(quiet.err, std::vector<std::string>{});
    EXPECT_EQ(misspelt.err, std::vector<std::string>{"zefcu_hostrt: ZEFCU_HOSTRT_RACECHECK=\"yes\" is not valid "
                                                     "(accepted: 0, 1); using the default, no race check"});
    ASSERT_EQ(racy.err.size(), 4u);
    const std::string race = "zefcu_hostrt: race on shared memory in kernel \\(anonymous namespace\\)::neighbour_kf\\(int\\*, "
                             "bool\\), block \\(0,0,0\\): ";
    const char* reports[] = {"thread \\(1,0,0\\) writes 0x[0-9a-f]+ \\(byte 4 of the block's dynamic shared memory\\), "
                             "which thread \\(0,0,0\\) read with no barrier between them",
                             "thread \\(2,0,0\\) writes 0x[0-9a-f]+ \\(byte 8 of the block's dynamic shared memory\\), "
                             "which thread \\(1,0,0\\) read with no barrier between them",
                             "thread \\(3,0,0\\) writes 0x[0-9a-f]+ \\(byte 12 of the block's dynamic shared memory\\), "
                             "which thread \\(2,0,0\\) read with no barrier between them",
                             "thread \\(3,0,0\\) reads 0x[0-9a-f]+ \\(byte 0 of the block's dynamic shared memory\\), "
                             "which thread \\(0,0,0\\) wrote with no barrier between them"};
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(whole_line_matches(racy.err[i], race + reports[i])) << racy.err[i];
}

}  // namespace
