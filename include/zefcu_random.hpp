/// \file
/// Deterministic pseudo-random generators whose whole state is one integer held
/// by the caller, and hashes that turn coordinates into repeatable noise in
/// [0, 1).  Everything except the self-tests runs on host and device alike.
#pragma once

#include "zefcu_common.hpp"

#include <math.h>

namespace zefcuda {

///@{
/// Generator constants, host and device copies as the constants of zefcu_common.hpp.
constexpr __constant__ int dpr32_mod = 536870912;  ///< 2^29
constexpr __constant__ int dpr32_mult = 25137;
constexpr __constant__ long random_dpr64_mod = 4294967295;  ///< 2^32 - 1
constexpr __constant__ long random_dpr64_mult = 1201633;
///@}

/// x -> (25137 x + 1) mod 2^29, the product wrapping in 32 bits.  Computed in
/// unsigned arithmetic, where the wrap is defined: the non-negative remainder
/// by 2^29 of the wrapped value is exactly its low 29 bits.  No-op for null.
ZEFCU_HD inline void dpr32_nextseed(int* seed)
{
    if (!seed) return;
    const unsigned t = static_cast<unsigned>(*seed) * static_cast<unsigned>(dpr32_mult) + 1u;
    *seed = static_cast<int>(t & static_cast<unsigned>(dpr32_mod - 1));
}

namespace detail {

/// A run of n rounds of the dpr32 fills' state derivation starting at round
/// k, x -> p x + q k + r modulo 2^32 (see dpr32_fill_state).  Runs of the same
/// map commute, so the order of the binary powers does not matter.
struct dpr32_fill_rounds {
    unsigned p, q, r, n;
    ZEFCU_HD constexpr dpr32_fill_rounds then(const dpr32_fill_rounds& g) const
    {
        return {g.p * p, g.p * q + g.q, g.p * r + g.q * n + g.r, n + g.n};
    }
    /// The state after the run from state x, the run starting at round k.
    ZEFCU_HD constexpr int apply(int x, unsigned long long k) const
    {
        const unsigned y = p * static_cast<unsigned>(x) + q * static_cast<unsigned>(k) + r;
        return static_cast<int>(y & static_cast<unsigned>(dpr32_mod - 1));
    }
};

/// The run of m rounds, in O(log m) compositions.
ZEFCU_HD constexpr dpr32_fill_rounds dpr32_fill_run(unsigned long long m)
{
    const unsigned a = static_cast<unsigned>(dpr32_mult);
    dpr32_fill_rounds total{1u, 0u, 0u, 0u};
    dpr32_fill_rounds base{a, a, a + 1u, 1u};
    for (; m != 0; m >>= 1) {
        if (m & 1u) total = total.then(base);
        base = base.then(base);
    }
    return total;
}

}  // namespace detail

/// The starting state of thread j of the dpr32 fills (dbuff_rand_dpr32,
/// dbuff_rand_dpr32n) that begin from `seed`: the value of s after j + 1
/// rounds of s = s + i + 1, then dpr32_nextseed(&s), for i = 0, 1, ..., j,
/// the sum wrapping in 32 bits.  For j = -1 it is seed itself; j < -1 is not
/// a thread.
///
/// Each round is affine modulo 2^29, x -> a x + a i + (a + 1) with i the
/// round, so j + 1 rounds compose into x -> P x + R, found with O(log j)
/// compositions of the rounds' maps: every thread finds its own state
/// without the rounds before it, the same integer as the sequential rounds.
ZEFCU_HD inline int dpr32_fill_state(int seed, long long j)
{
    if (j < 0) return seed;
    return detail::dpr32_fill_run(static_cast<unsigned long long>(j) + 1u).apply(seed, 0);
}

/// One step, then the state times 2^-29 in single precision: [0, 1], exactly 1
/// for the 16 largest states.  A null seed starts from 1 and stores nothing.
ZEFCU_HD inline float dpr32_randf(int* seed)
{
    int s = seed ? *seed : 1;
    dpr32_nextseed(&s);
    if (seed) *seed = s;
    return static_cast<float>(s) * 0x1p-29f;
}

/// Standard normal deviate by Box-Muller (cosine branch) from two uniform draws,
/// u1 first; infinite when u1 is 0.  A null seed starts from 1.
ZEFCU_HD inline float dpr32_randnf(int* seed)
{
    int s = seed ? *seed : 1;
    const float u1 = dpr32_randf(&s);
    const float u2 = dpr32_randf(&s);
    const float r = ::sqrtf(::logf(u1) * -2.0f);
    const float a = u2 * 0x1.921fb6p+2f;  // 6.2831855f, twice pif
    const float result = ZEFCU_ROUNDED(::cosf(a) * r);
    if (seed) *seed = s;
    return result;
}

/// x -> (1201633 x + 1) rem (2^32 - 1), plus the modulus when negative; the
/// product wraps in 64 bits (it cannot for states 0 ... 2^32 - 2).  No-op for null.
ZEFCU_HD inline void dpr64_nextseed(long* seed)
{
    if (!seed) return;
    // Unsigned multiply for a defined wrap; the conversion back is modular.
    const long t = static_cast<long>(static_cast<unsigned long>(*seed) *
                                         static_cast<unsigned long>(random_dpr64_mult) +
                                     1ul);
    const long r = t % random_dpr64_mod;
    *seed = r < 0 ? r + random_dpr64_mod : r;
}

namespace detail {

/// dpr64_nextseed on a state already in 0 ... 2^32 - 2, as every state after
/// the first step is: (s a + 1) mod (2^32 - 1).  Since 2^32 = 1 modulo 2^32 - 1,
/// the product s a mod 2^32 - 1 is the sum of its two 32-bit halves, less the
/// modulus once when the sum reaches it (shown by the sum's carry out of 32
/// bits, or its being all ones); the increment then wraps the last residue to
/// 0.  The same integer as dpr64_nextseed, in 32-bit words without a 64-bit
/// division, so that vector units can run it.
ZEFCU_HD inline unsigned dpr64_next_reduced(unsigned s)
{
    const unsigned long long p = static_cast<unsigned long long>(s) * static_cast<unsigned>(random_dpr64_mult);
    const unsigned hi = static_cast<unsigned>(p >> 32);
    const unsigned sum = static_cast<unsigned>(p) + hi;
    // Masks rather than branches or selects, which g++ leaves as branches
    // that keep a loop of these steps from vector code.
    const unsigned folded = sum + static_cast<unsigned>((sum < hi) | (sum == ~0u));
    return (folded + 1u) & (0u - static_cast<unsigned>(folded != ~0u - 1u));
}

/// A state below 2^32 times 2^-32 in single precision, as dpr64_randf: its
/// 16-bit halves convert exactly and their sum rounds once, to the nearest
/// float of the state, through conversions of signed 32-bit integers, which
/// vector units have.
ZEFCU_HD inline float dpr64_reduced_to_float(unsigned s)
{
    const float high = static_cast<float>(static_cast<int>(s >> 16)) * 65536.0f;
    const float low = static_cast<float>(static_cast<int>(s & 0xFFFFu));
    return (high + low) * 0x1p-32f;
}

}  // namespace detail

/// One step, then state / 4294967294 in double: [0, 1].  A null seed starts from 0.
ZEFCU_HD inline double dpr64_randd(long* seed)
{
    long s = seed ? *seed : 0;
    dpr64_nextseed(&s);
    if (seed) *seed = s;
    return static_cast<double>(s) / 4294967294.0;
}

/// One step, then the state times 2^-32 in single precision: [0, 1].  A null
/// seed starts from 0.
ZEFCU_HD inline float dpr64_randf(long* seed)
{
    long s = seed ? *seed : 0;
    dpr64_nextseed(&s);
    if (seed) *seed = s;
    return static_cast<float>(s) * 0x1p-32f;
}

/// Hash of one coordinate to [0, 1) (NaN for +-inf and NaN), in single
/// precision.  The host rounds every product before the following addition; the
/// device fuses (3678.453f + a) * a + 7890.453f into one multiply-add, and later
/// steps magnify that difference, so the two sides need not agree.
ZEFCU_HD inline float fhash1d_su(float x)
{
    // p x - q x rather than a branch on the sign: |x| for finite x, and NaN for
    // the infinities, where 0 * inf is NaN.
    const float p = x > 0 ? 1.0f : 0.0f;
    const float q = x < 0 ? 1.0f : 0.0f;
    const float ax = ZEFCU_ROUNDED(p * x) - ZEFCU_ROUNDED(q * x);
    const float a = ::fmodf(ax, 10000.0f);
    const float b =
        ::fmodf(ZEFCU_ROUNDED((0x1.cbce7ep+11f + a) * a) + 0x1.ed274p+12f, 10000.0f);  // 3678.453f, 7890.453f
    const float c = ::fmodf((0x1.16f9b6p+13f + b) * b, 10000.0f);                 // 8927.214f
    const float d = ::fmodf((0x1.c9077cp+11f + c) * c, 10000.0f);                 // 3656.234f
    return d / 10000.0f;
}

namespace detail {

/// Feeds the previous hash value, squared and scaled by 1000, into the next
/// coordinate: (1000 h) h + x, rounded per operation on the host.
ZEFCU_HD inline float fhash_chain(float h, float x) { return fhash1d_su(ZEFCU_ROUNDED(1000.0f * h * h) + x); }

}  // namespace detail

/// Hash of three coordinates to [0, 1); z enters first, x last.
ZEFCU_HD inline float fhash3d_su(float x, float y, float z)
{
    float h = fhash1d_su(z);
    h = detail::fhash_chain(h, y);
    return detail::fhash_chain(h, x);
}

/// Hash of four coordinates to [0, 1); w enters first, x last.
ZEFCU_HD inline float fhash4d_su(float x, float y, float z, float w)
{
    float h = fhash1d_su(w);
    h = detail::fhash_chain(h, z);
    h = detail::fhash_chain(h, y);
    return detail::fhash_chain(h, x);
}

///@{
/// Host self-tests: ten steps of each generator from state 133, printed as
/// "seed: <state> rand: <value>".
void test_dprg32();
void test_dprg64();
///@}

}  // namespace zefcuda
