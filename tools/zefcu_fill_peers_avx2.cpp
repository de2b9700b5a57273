// The AVX2 peers of the fills (zefcu_fill_peers.hpp).  The library's headers
// give the scalar pieces: a range's first state, the heads and tails shorter
// than a vector, and the normal deviates' libm calls, which have no vector
// form with the same bits.  Built without -mavx2 (not an x86-64 target),
// there are no peers: avx2_available() is false.
#include "zefcu_fill_peers.hpp"

#if defined(__AVX2__)

#include <zefcu_philox.hpp>
#include <zefcu_random.hpp>

#include <immintrin.h>
#include <math.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace zefcu_fill_peer {

namespace {

// Runs part(first, last) over [0, units) cut as the stand-in's executor cuts
// its slot chunks: one per host thread, multiples of 16.
template <typename Part>
void split(long long units, int workers, Part part)
{
    const long long parts = std::max(1LL, std::min<long long>(workers, units));
    const long long chunk = ((units + parts - 1) / parts + 15) / 16 * 16;
    std::vector<std::thread> team;
    for (long long first = chunk; first < units; first += chunk)
        team.emplace_back([=] { part(first, std::min(units, first + chunk)); });
    part(0, std::min(units, chunk));
    for (std::thread& t : team) t.join();
}

// Threads of a tile keep their states in L1 while the tile walks every row.
constexpr int tile = 2048;

// x -> (25137 x + 1) mod 2^29 on eight states.
inline __m256i dpr32_step(__m256i s)
{
    const __m256i t = _mm256_add_epi32(_mm256_mullo_epi32(s, _mm256_set1_epi32(zefcuda::dpr32_mult)),
                                       _mm256_set1_epi32(1));
    return _mm256_and_si256(t, _mm256_set1_epi32(zefcuda::dpr32_mod - 1));
}

inline __m256 dpr32_value(__m256i s) { return _mm256_mul_ps(_mm256_cvtepi32_ps(s), _mm256_set1_ps(0x1p-29f)); }

// Box-Muller's cosine branch lane by lane through libm, as dpr32_randnf.
inline void dpr32_normals(__m256 u1, __m256 u2, float* out)
{
    alignas(32) float a[8], b[8];
    _mm256_store_ps(a, u1);
    _mm256_store_ps(b, u2);
    for (int k = 0; k < 8; ++k) {
        const float r = ::sqrtf(::logf(a[k]) * -2.0f);
        out[k] = ::cosf(b[k] * 0x1.921fb6p+2f) * r;
    }
}

template <bool normal>
void dpr32_part(float* out, int n, int seed, int nthreads, long long first, long long last)
{
    alignas(32) int states[tile];
    for (long long t0 = first; t0 < last; t0 += tile) {
        const int width = static_cast<int>(std::min<long long>(tile, last - t0));
        states[0] = zefcuda::dpr32_fill_state(seed, t0);
        for (int j = 1; j < width; ++j) {
            int s = static_cast<int>(static_cast<unsigned>(states[j - 1]) + static_cast<unsigned>(t0 + j) + 1u);
            zefcuda::dpr32_nextseed(&s);
            states[j] = s;
        }
        for (long long row = t0; row < n; row += nthreads) {
            const int m = static_cast<int>(std::min<long long>(width, n - row));
            float* o = out + row;
            int j = 0;
            for (; j + 8 <= m; j += 8) {
                __m256i s = dpr32_step(_mm256_load_si256(reinterpret_cast<const __m256i*>(states + j)));
                if constexpr (normal) {
                    const __m256 u1 = dpr32_value(s);
                    s = dpr32_step(s);
                    dpr32_normals(u1, dpr32_value(s), o + j);
                } else {
                    _mm256_storeu_ps(o + j, dpr32_value(s));
                }
                _mm256_store_si256(reinterpret_cast<__m256i*>(states + j), s);
            }
            for (; j < m; ++j) o[j] = normal ? zefcuda::dpr32_randnf(&states[j]) : zefcuda::dpr32_randf(&states[j]);
        }
    }
}

// x -> (1201633 x + 1) mod (2^32 - 1) on four states below 2^32, as 64-bit
// lanes: the product is below 2^53, and 2^32 = 1 modulo 2^32 - 1 folds it.
inline __m256i dpr64_step(__m256i s)
{
    const __m256i m = _mm256_set1_epi64x(zefcuda::random_dpr64_mod);
    const __m256i t = _mm256_add_epi64(_mm256_mul_epu32(s, _mm256_set1_epi64x(zefcuda::random_dpr64_mult)),
                                       _mm256_set1_epi64x(1));
    __m256i r = _mm256_add_epi64(_mm256_and_si256(t, m), _mm256_srli_epi64(t, 32));
    const __m256i ge = _mm256_cmpgt_epi64(r, _mm256_sub_epi64(m, _mm256_set1_epi64x(1)));
    return _mm256_sub_epi64(r, _mm256_and_si256(ge, m));
}

// Eight states below 2^32 (two registers of 64-bit lanes) to eight floats
// times 2^-32: the float of each state correctly rounded, as its 16-bit halves
// convert exactly and their sum rounds once.
inline __m256 dpr64_values(__m256i lo4, __m256i hi4)
{
    const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i a = _mm256_permutevar8x32_epi32(lo4, pick), b = _mm256_permutevar8x32_epi32(hi4, pick);
    const __m256i x = _mm256_permute2x128_si256(a, b, 0x20);
    const __m256 high = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(x, 16)), _mm256_set1_ps(65536.0f));
    const __m256 low = _mm256_cvtepi32_ps(_mm256_and_si256(x, _mm256_set1_epi32(0xFFFF)));
    return _mm256_mul_ps(_mm256_add_ps(high, low), _mm256_set1_ps(0x1p-32f));
}

void dpr64_part(float* out, int n, const long* start, int nthreads, long long first, long long last)
{
    alignas(32) long long states[tile];
    for (long long t0 = first; t0 < last; t0 += tile) {
        const int width = static_cast<int>(std::min<long long>(tile, last - t0));
        std::copy(start + t0, start + t0 + width, states);
        for (long long row = t0; row < n; row += nthreads) {
            const int m = static_cast<int>(std::min<long long>(width, n - row));
            float* o = out + row;
            int j = 0;
            for (; j + 8 <= m; j += 8) {
                __m256i* p = reinterpret_cast<__m256i*>(states + j);
                const __m256i a = dpr64_step(_mm256_load_si256(p)), b = dpr64_step(_mm256_load_si256(p + 1));
                _mm256_storeu_ps(o + j, dpr64_values(a, b));
                _mm256_store_si256(p, a);
                _mm256_store_si256(p + 1, b);
            }
            for (; j < m; ++j) {
                long s = static_cast<long>(states[j]);
                o[j] = zefcuda::dpr64_randf(&s);
                states[j] = s;
            }
        }
    }
}

// The high and low halves of the eight 32 x 32 -> 64-bit products m x.
inline void mul_wide(__m256i x, unsigned m, __m256i* hi, __m256i* lo)
{
    const __m256i mv = _mm256_set1_epi32(static_cast<int>(m));
    const __m256i even = _mm256_mul_epu32(x, mv);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), mv);
    *lo = _mm256_mullo_epi32(x, mv);
    *hi = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
}

// Philox4x32-10 of eight consecutive blocks from `block`, the words as
// uniform floats, stored as the blocks' 32 consecutive values.
inline void philox_eight_blocks(unsigned long long block, zefcuda::philox4x32_key key, float* out)
{
    alignas(32) unsigned lo[8], hi[8];
    for (int k = 0; k < 8; ++k) {
        lo[k] = static_cast<unsigned>(block + k);
        hi[k] = static_cast<unsigned>((block + k) >> 32);
    }
    __m256i c0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo));
    __m256i c1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi));
    __m256i c2 = _mm256_setzero_si256(), c3 = _mm256_setzero_si256();
    unsigned k0 = key.v[0], k1 = key.v[1];
    for (int r = 0; r < zefcuda::philox_rounds; ++r) {
        __m256i hi0, lo0, hi1, lo1;
        mul_wide(c0, zefcuda::philox_m0, &hi0, &lo0);
        mul_wide(c2, zefcuda::philox_m1, &hi1, &lo1);
        c0 = _mm256_xor_si256(_mm256_xor_si256(hi1, c1), _mm256_set1_epi32(static_cast<int>(k0)));
        c2 = _mm256_xor_si256(_mm256_xor_si256(hi0, c3), _mm256_set1_epi32(static_cast<int>(k1)));
        c1 = lo1;
        c3 = lo0;
        k0 += zefcuda::philox_w0;
        k1 += zefcuda::philox_w1;
    }
    const auto uniform = [](__m256i x) {
        const __m256i u = _mm256_add_epi32(_mm256_srli_epi32(x, 8), _mm256_set1_epi32(1));
        return _mm256_mul_ps(_mm256_cvtepi32_ps(u), _mm256_set1_ps(0x1p-24f));
    };
    // Words by block: a 4 x 8 transpose of the word registers.
    const __m256 v0 = uniform(c0), v1 = uniform(c1), v2 = uniform(c2), v3 = uniform(c3);
    const __m256 t0 = _mm256_unpacklo_ps(v0, v1), t1 = _mm256_unpackhi_ps(v0, v1);
    const __m256 t2 = _mm256_unpacklo_ps(v2, v3), t3 = _mm256_unpackhi_ps(v2, v3);
    const __m256 b04 = _mm256_shuffle_ps(t0, t2, 0x44), b15 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 b26 = _mm256_shuffle_ps(t1, t3, 0x44), b37 = _mm256_shuffle_ps(t1, t3, 0xEE);
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(b04, b15, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(b26, b37, 0x20));
    _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(b04, b15, 0x31));
    _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(b26, b37, 0x31));
}

}  // namespace

bool avx2_available() { return __builtin_cpu_supports("avx2"); }

void dpr32(float* out, int n, int seed, int nthreads, int workers)
{
    split(std::min(n, nthreads), workers,
          [=](long long a, long long b) { dpr32_part<false>(out, n, seed, nthreads, a, b); });
}

void dpr32n(float* out, int n, int seed, int nthreads, int workers)
{
    split(std::min(n, nthreads), workers,
          [=](long long a, long long b) { dpr32_part<true>(out, n, seed, nthreads, a, b); });
}

// The states are made on one thread, in order, as the library makes them.
void dpr64(float* out, int n, long seed, int nthreads, int workers)
{
    std::vector<long> start(static_cast<size_t>(nthreads));
    long s = seed;
    for (int j = 0; j < nthreads; ++j) {
        s = static_cast<long>(static_cast<unsigned long>(s) + static_cast<unsigned long>(j) + 1u);
        zefcuda::dpr64_nextseed(&s);
        start[static_cast<size_t>(j)] = s;
    }
    split(std::min(n, nthreads), workers,
          [&](long long a, long long b) { dpr64_part(out, n, start.data(), nthreads, a, b); });
}

// Groups of eight blocks; the value of element i is value offset + i of the
// stream, so a partial block at either end goes through the library's
// scalar block function.
void philox_uniformf(float* out, int n, unsigned long long seed, unsigned long long offset, int workers)
{
    const zefcuda::philox4x32_key key = zefcuda::philox_seed_key(seed);
    const auto scalar = [&](long long e0, long long e1) {
        for (long long e = e0; e < e1; ++e) {
            const unsigned long long j = offset + static_cast<unsigned long long>(e);
            const zefcuda::philox4x32_ctr w = zefcuda::philox4x32_10(zefcuda::philox_block_ctr(j / 4, 0), key);
            out[e] = zefcuda::philox_u32_to_uniformf(w.v[j % 4]);
        }
    };
    const long long head = std::min<long long>(n, static_cast<long long>((4 - offset % 4) % 4));
    scalar(0, head);
    const unsigned long long block0 = (offset + static_cast<unsigned long long>(head)) / 4;
    const long long groups = (n - head) / 32;
    split(groups, workers, [&](long long a, long long b) {
        for (long long g = a; g < b; ++g)
            philox_eight_blocks(block0 + 8 * static_cast<unsigned long long>(g), key, out + head + 32 * g);
    });
    scalar(head + 32 * groups, n);
}

}  // namespace zefcu_fill_peer

#else

namespace zefcu_fill_peer {
bool avx2_available() { return false; }
void dpr32(float*, int, int, int, int) {}
void dpr32n(float*, int, int, int, int) {}
void dpr64(float*, int, long, int, int) {}
void philox_uniformf(float*, int, unsigned long long, unsigned long long, int) {}
}  // namespace zefcu_fill_peer

#endif
