#include "zefcu_philox.hpp"
#include "zefcu_cudafunctions.hpp"

#include <cstdint>

namespace zefcuda {

namespace {

// What one block of four words becomes in each fill: per_block consecutive
// values of the fill's sequence.
struct raw_words {
    using value_type = unsigned int;
    static constexpr unsigned per_block = 4;
    ZEFCU_HD static void values(philox4x32_ctr w, unsigned int* v)
    {
        for (int k = 0; k < 4; ++k) v[k] = w.v[k];
    }
};

struct uniform_floats {
    using value_type = float;
    static constexpr unsigned per_block = 4;
    ZEFCU_HD static void values(philox4x32_ctr w, float* v)
    {
        for (int k = 0; k < 4; ++k) v[k] = philox_u32_to_uniformf(w.v[k]);
    }
};

struct uniform_doubles {
    using value_type = double;
    static constexpr unsigned per_block = 2;
    ZEFCU_HD static void values(philox4x32_ctr w, double* v)
    {
        v[0] = philox_u32x2_to_uniformd(w.v[0], w.v[1]);
        v[1] = philox_u32x2_to_uniformd(w.v[2], w.v[3]);
    }
};

struct normal_floats {
    using value_type = float;
    static constexpr unsigned per_block = 4;
    ZEFCU_HD static void values(philox4x32_ctr w, float* v)
    {
        const philox_float2 a = philox_box_mullerf(w.v[0], w.v[1]);
        const philox_float2 b = philox_box_mullerf(w.v[2], w.v[3]);
        v[0] = a.x;
        v[1] = a.y;
        v[2] = b.x;
        v[3] = b.y;
    }
};

struct normal_doubles {
    using value_type = double;
    static constexpr unsigned per_block = 2;
    ZEFCU_HD static void values(philox4x32_ctr w, double* v)
    {
        const philox_double2 p = philox_box_mullerd(w);
        v[0] = p.x;
        v[1] = p.y;
    }
};

// Thread g of the grid-stride sequence computes group g: the block holding
// value offset + g V - lead (lead = offset mod V, V values a block), and writes
// the values of that block that fall inside the buffer.  Value j of the
// sequence is value j mod V of block j / V, for j = offset + i mod 2^64: hence
// the block index wraps modulo 2^64 / V.  Groups are counted in 64 bits, so
// that no launch size makes them wrap.
template <typename Map>
struct philox_fill_op {
    typename Map::value_type* dbuff;
    int N;
    philox4x32_key key;
    unsigned long long offset;
    struct state {};
    static constexpr unsigned V = Map::per_block;
    // One block's values, 16 bytes whatever the element type.
    struct alignas(16) group_values {
        typename Map::value_type v[V];
    };
    static_assert(sizeof(group_values) == 16, "a block's values fill one 128-bit store");
    ZEFCU_HD long long count() const
    {
        return static_cast<long long>((offset % V + static_cast<unsigned long long>(N) + V - 1) / V);
    }
    ZEFCU_HD state start(long long) const { return {}; }
    ZEFCU_HD void step(state&, long long group) const
    {
        const unsigned long long g = static_cast<unsigned long long>(group);
        const unsigned long long lead = offset % V;
        const unsigned long long block = (offset / V + g) & (~0ull / V);
        group_values v;
        Map::values(philox4x32_10(philox_block_ctr(block, 0), key), v.v);
        const long long e0 = static_cast<long long>(g * V) - static_cast<long long>(lead);
        // A whole group at a 16-byte boundary is one 128-bit store; the groups
        // of a buffer that does not start at one, and the head and the tail,
        // are stored value by value.
        if (e0 >= 0 && e0 + static_cast<long long>(V) <= N &&
            reinterpret_cast<std::uintptr_t>(dbuff + e0) % sizeof(group_values) == 0) {
            *reinterpret_cast<group_values*>(dbuff + e0) = v;
            return;
        }
        for (unsigned k = 0; k < V; ++k) {
            const long long e = e0 + k;
            if (e >= 0 && e < N) dbuff[e] = v.v[k];
        }
    }
    // `lanes` neighbouring groups inside the buffer, their counters side by
    // side in arrays, so that the host walk's loops over them become vector
    // code; groups at either end of the buffer go one by one.  (Enumerators,
    // which nvcc does not report unreferenced where no walk uses them.)
    enum : int { lanes = 64 };
    ZEFCU_HD void step_lanes(state* s, long long group) const
    {
        const unsigned long long g = static_cast<unsigned long long>(group);
        const long long e0 = static_cast<long long>(g * V) - static_cast<long long>(offset % V);
        if (e0 < 0 || e0 + static_cast<long long>(lanes * V) > N) {
            for (int k = 0; k < lanes; ++k) step(s[k], group + k);
            return;
        }
        unsigned c[4][lanes];
        for (int k = 0; k < lanes; ++k) {
            const unsigned long long block = (offset / V + g + static_cast<unsigned>(k)) & (~0ull / V);
            const philox4x32_ctr ctr = philox_block_ctr(block, 0);
            for (int w = 0; w < 4; ++w) c[w][k] = ctr.v[w];
        }
        philox4x32_key rk = key;
        for (int r = 0; r < philox_rounds; ++r) {
            for (int k = 0; k < lanes; ++k) {
                // philox4x32_round's words, each product's halves formed
                // apart: g++ then vectorizes the low half as a 32-bit
                // multiply and the high half as a high-part multiply, where
                // the 64-bit product is widened, multiplied and repacked
                // (1.4x the time per lane and round with AVX2).
                const unsigned a = c[0][k], b = c[2][k];
                const unsigned hi0 = static_cast<unsigned>((static_cast<unsigned long long>(philox_m0) * a) >> 32);
                const unsigned hi1 = static_cast<unsigned>((static_cast<unsigned long long>(philox_m1) * b) >> 32);
                const unsigned lo0 = philox_m0 * a, lo1 = philox_m1 * b;
                c[0][k] = hi1 ^ c[1][k] ^ rk.v[0];
                c[1][k] = lo1;
                c[2][k] = hi0 ^ c[3][k] ^ rk.v[1];
                c[3][k] = lo0;
            }
            rk = philox4x32_bumpkey(rk);
        }
        for (int k = 0; k < lanes; ++k) {
            typename Map::value_type v[V];
            Map::values({{c[0][k], c[1][k], c[2][k], c[3][k]}}, v);
            for (unsigned m = 0; m < V; ++m) dbuff[e0 + k * V + m] = v[m];
        }
    }
    ZEFCU_HD void finish(state&, long long) const {}
};

template <typename Map>
__global__ void dbuff_rand_philox_kf(typename Map::value_type* dbuff, int N, philox4x32_key key,
                                     unsigned long long offset)
{
    grid_stride_run(philox_fill_op<Map>{dbuff, N, key, offset});
}

template <typename Map>
auto grid_stride_kernel(grid_stride_form<philox_fill_op<Map>>)
{
    return dbuff_rand_philox_kf<Map>;
}

template <typename Map>
void dbuff_rand_philox_fill(const char* opname, typename Map::value_type* dbuff, int N, unsigned long long seed,
                            unsigned long long offset, int nblocks, int nthreads)
{
    if (dbuff == nullptr || N <= 0) return;
    launch_checked(opname, grid_stride_form<philox_fill_op<Map>>{}, nblocks, nthreads, dbuff, N,
                   philox_seed_key(seed), offset);
}

// The fills of each element type.
template <typename T> struct uniform_fill;
template <> struct uniform_fill<unsigned int> { using type = raw_words; };
template <> struct uniform_fill<float> { using type = uniform_floats; };
template <> struct uniform_fill<double> { using type = uniform_doubles; };
template <typename T> struct normal_fill;
template <> struct normal_fill<float> { using type = normal_floats; };
template <> struct normal_fill<double> { using type = normal_doubles; };

}  // namespace

dbuff_launch dbuff_rand_philox_launch(int N)
{
    constexpr int per_block = 1024;
    constexpr int max_blocks = 1024;
    const long long blocks = (static_cast<long long>(N) + per_block - 1) / per_block;
    return {static_cast<int>(blocks < 1 ? 1 : blocks > max_blocks ? max_blocks : blocks), 256};
}

template <typename T>
void dbuff_rand_philox(T* dbuff, int N, unsigned long long seed, unsigned long long offset, int nblocks,
                       int nthreads)
{
    dbuff_rand_philox_fill<typename uniform_fill<T>::type>("dbuff_rand_philox", dbuff, N, seed, offset, nblocks,
                                                           nthreads);
}

template <typename T>
void dbuff_rand_philoxn(T* dbuff, int N, unsigned long long seed, unsigned long long offset, int nblocks,
                        int nthreads)
{
    dbuff_rand_philox_fill<typename normal_fill<T>::type>("dbuff_rand_philoxn", dbuff, N, seed, offset, nblocks,
                                                          nthreads);
}

template <typename T>
void dbuff_rand_philox(T* dbuff, int N, unsigned long long seed, unsigned long long offset)
{
    const dbuff_launch ls = dbuff_rand_philox_launch(N);
    dbuff_rand_philox(dbuff, N, seed, offset, ls.nblocks, ls.nthreads);
}

template <typename T>
void dbuff_rand_philoxn(T* dbuff, int N, unsigned long long seed, unsigned long long offset)
{
    const dbuff_launch ls = dbuff_rand_philox_launch(N);
    dbuff_rand_philoxn(dbuff, N, seed, offset, ls.nblocks, ls.nthreads);
}

#define ZEFCU_PHILOX_FILL_INSTANCES(fill, T)                                                   \
    template void fill<T>(T*, int, unsigned long long, unsigned long long);                   \
    template void fill<T>(T*, int, unsigned long long, unsigned long long, int, int);

ZEFCU_PHILOX_FILL_INSTANCES(dbuff_rand_philox, unsigned int)
ZEFCU_PHILOX_FILL_INSTANCES(dbuff_rand_philox, float)
ZEFCU_PHILOX_FILL_INSTANCES(dbuff_rand_philox, double)
ZEFCU_PHILOX_FILL_INSTANCES(dbuff_rand_philoxn, float)
ZEFCU_PHILOX_FILL_INSTANCES(dbuff_rand_philoxn, double)
#undef ZEFCU_PHILOX_FILL_INSTANCES

}  // namespace zefcuda
