/// \file
/// Philox4x32-10, the counter-based generator of Salmon, Moraes, Dror and Shaw
/// ("Parallel random numbers: as easy as 1, 2, 3", SC 2011): ten rounds of a
/// keyed bijection turn a 128-bit counter into four 32-bit words.  There is no
/// state beyond the counter and the key, so any thread can start anywhere.
///
/// Layout used throughout: the 64-bit seed is the key {seed low, seed high};
/// the counter is {block low, block high, subsequence low, subsequence high}.
/// Word w (0 ... 2^66 - 1) of the stream (seed, subsequence) is word w % 4 of
/// the output of block w / 4.  Streams of different subsequences never share
/// a counter; different seeds are different keys.
///
/// Words to values, exact and identical on host and device:
///   float  u = ((x >> 8) + 1) * 2^-24, from one word x: the top 24 bits, so
///          u is in (0, 1]: 2^-24 for x < 256, 1 for x >= 0xFFFFFF00, never 0;
///          in NumPy: ((x >> 8) + 1).astype(np.float32) * np.float32(2**-24).
///   double u = ((x:y >> 11) + 1) * 2^-53, from two words, the first x giving
///          the high 32 bits of the 64-bit x:y: in (0, 1], 2^-53 at least.
/// Normal pairs by Box-Muller from two uniforms u1, u2 (u1 first):
///   r = sqrt(-2 log u1), a = 2 pi u2, the pair (r cos a, r sin a);
///   float: two words, 2 pi is 6.2831855f and every step is rounded in single
///   precision (logf, sqrtf, sincosf); |value| <= sqrt(48 ln 2) = 5.77.
///   double: four words (u1 from the first two), 2 pi is twice zefcuda::pi;
///   |value| <= sqrt(106 ln 2) = 8.57.
/// u1 = 1 gives a pair of zeros; u1 is never 0, so no value is infinite.
/// The raw words and the uniform values are bit for bit the same on host and
/// device; the normal values pass through the math library and may differ
/// between the host's and the GPU's by its documented error (a few units in
/// the last place).
#pragma once

#include "zefcu_common.hpp"
#include "zefcuarray_dops.hpp"

#include <math.h>

namespace zefcuda {

static_assert(sizeof(unsigned int) == 4, "Philox works on 32-bit words");

///@{
/// The round multipliers and the key increments (Weyl constants: the golden
/// ratio and sqrt(3) - 1, as 32-bit fractions) of Philox4x32.
constexpr unsigned int philox_m0 = 0xD2511F53u;
constexpr unsigned int philox_m1 = 0xCD9E8D57u;
constexpr unsigned int philox_w0 = 0x9E3779B9u;
constexpr unsigned int philox_w1 = 0xBB67AE85u;
constexpr int philox_rounds = 10;
///@}

/// The 128-bit counter of Philox4x32-10, four 32-bit words (also its output block).
struct philox4x32_ctr {
    /// The words, least significant first.
    unsigned int v[4];
};
/// The 64-bit key of Philox4x32-10, two 32-bit words.
struct philox4x32_key {
    /// The words, least significant first.
    unsigned int v[2];
};
/// Two single-precision values (a Box-Muller pair).
struct philox_float2 {
    float x;  ///< The first value.
    float y;  ///< The second value.
};
/// Two double-precision values (a Box-Muller pair).
struct philox_double2 {
    double x;  ///< The first value.
    double y;  ///< The second value.
};

/// One round: two 32 x 32 -> 64-bit products, their halves crossed with the
/// other two words and the key.  The product is exact on either side: one wide
/// multiply on the GPU, a 64-bit product on the host.
ZEFCU_HD inline philox4x32_ctr philox4x32_round(philox4x32_ctr c, philox4x32_key k)
{
    const unsigned long long p0 = static_cast<unsigned long long>(philox_m0) * c.v[0];
    const unsigned long long p1 = static_cast<unsigned long long>(philox_m1) * c.v[2];
    const unsigned int hi0 = static_cast<unsigned int>(p0 >> 32), lo0 = static_cast<unsigned int>(p0);
    const unsigned int hi1 = static_cast<unsigned int>(p1 >> 32), lo1 = static_cast<unsigned int>(p1);
    return {{hi1 ^ c.v[1] ^ k.v[0], lo1, hi0 ^ c.v[3] ^ k.v[1], lo0}};
}

/// The key of the next round: each half advanced by its Weyl constant, wrapping.
ZEFCU_HD inline philox4x32_key philox4x32_bumpkey(philox4x32_key k)
{
    return {{k.v[0] + philox_w0, k.v[1] + philox_w1}};
}

/// The four output words of counter c under key k.
ZEFCU_HD inline philox4x32_ctr philox4x32_10(philox4x32_ctr c, philox4x32_key k)
{
    for (int r = 0; r < philox_rounds - 1; ++r) {
        c = philox4x32_round(c, k);
        k = philox4x32_bumpkey(k);
    }
    return philox4x32_round(c, k);
}

/// The key of a 64-bit seed: its low word, then its high word.
ZEFCU_HD inline philox4x32_key philox_seed_key(unsigned long long seed)
{
    return {{static_cast<unsigned int>(seed), static_cast<unsigned int>(seed >> 32)}};
}

/// The counter of block `block` of subsequence `subsequence`.
ZEFCU_HD inline philox4x32_ctr philox_block_ctr(unsigned long long block, unsigned long long subsequence)
{
    return {{static_cast<unsigned int>(block), static_cast<unsigned int>(block >> 32),
             static_cast<unsigned int>(subsequence), static_cast<unsigned int>(subsequence >> 32)}};
}

/// A uniform float in (0, 1] from the top 24 bits of x: ((x >> 8) + 1) 2^-24.
ZEFCU_HD inline float philox_u32_to_uniformf(unsigned int x)
{
    return static_cast<float>((x >> 8) + 1u) * 0x1p-24f;
}

/// A uniform double in (0, 1] from the top 53 bits of x:y: ((xy >> 11) + 1) 2^-53.
ZEFCU_HD inline double philox_u32x2_to_uniformd(unsigned int x, unsigned int y)
{
    const unsigned long long xy = (static_cast<unsigned long long>(x) << 32) | y;
    return static_cast<double>((xy >> 11) + 1u) * 0x1p-53;
}

/// Box-Muller pair from the words x (u1) and y (u2).
ZEFCU_HD inline philox_float2 philox_box_mullerf(unsigned int x, unsigned int y)
{
    const float u1 = philox_u32_to_uniformf(x);
    const float u2 = philox_u32_to_uniformf(y);
    const float r = ::sqrtf(-2.0f * ::logf(u1));
    float s, c;
    ::sincosf(0x1.921fb6p+2f * u2, &s, &c);  // 6.2831855f, twice pif
    return {ZEFCU_ROUNDED(r * c), ZEFCU_ROUNDED(r * s)};
}

/// Box-Muller pair from four words: u1 from w[0]:w[1], u2 from w[2]:w[3].
ZEFCU_HD inline philox_double2 philox_box_mullerd(philox4x32_ctr w)
{
    const double u1 = philox_u32x2_to_uniformd(w.v[0], w.v[1]);
    const double u2 = philox_u32x2_to_uniformd(w.v[2], w.v[3]);
    const double r = ::sqrt(-2.0 * ::log(u1));
    double s, c;
    ::sincos(2.0 * pi * u2, &s, &c);
    return {ZEFCU_ROUNDED(r * c), ZEFCU_ROUNDED(r * s)};
}

/// A position in the stream (seed, subsequence): the counter of the block that
/// holds the next word, the index of that word in the block and, when the index
/// is not 0, the block's output (computed once per block, on its first word).
/// A plain value: copy it to fork, keep one per thread.
struct philox_stream {
    /// The stream's key, from its seed.
    philox4x32_key key;
    /// The counter of the block that holds the next word.
    philox4x32_ctr ctr;
    /// The output of that block, valid when word is not 0.
    philox4x32_ctr out;
    /// The index of the next word in the block, 0 to 3.
    unsigned int word;
};

/// Moves the position n words on (any 64-bit count; the block index wraps
/// within the subsequence after 2^66 words).
ZEFCU_HD inline void philox_skipahead(philox_stream* s, unsigned long long n)
{
    const unsigned int w = s->word + static_cast<unsigned int>(n & 3u);
    const unsigned long long block =
        ((static_cast<unsigned long long>(s->ctr.v[1]) << 32) | s->ctr.v[0]) + (n >> 2) + (w >> 2);
    s->ctr.v[0] = static_cast<unsigned int>(block);
    s->ctr.v[1] = static_cast<unsigned int>(block >> 32);
    s->word = w & 3u;
    if (s->word != 0) s->out = philox4x32_10(s->ctr, s->key);
}

/// The stream (seed, subsequence) at word `offset`.
ZEFCU_HD inline philox_stream philox_stream_init(unsigned long long seed, unsigned long long subsequence,
                                                 unsigned long long offset = 0)
{
    philox_stream s{philox_seed_key(seed), philox_block_ctr(0, subsequence), {{0, 0, 0, 0}}, 0};
    philox_skipahead(&s, offset);
    return s;
}

/// The next word.  The selection keeps the block in registers, where an index
/// by a variable would move it to local memory on the GPU.
ZEFCU_HD inline unsigned int philox_u32(philox_stream* s)
{
    const unsigned int w = s->word;
    if (w == 0) s->out = philox4x32_10(s->ctr, s->key);
    const unsigned int x = w == 0 ? s->out.v[0] : w == 1 ? s->out.v[1] : w == 2 ? s->out.v[2] : s->out.v[3];
    if (w == 3) {
        s->word = 0;
        if (++s->ctr.v[0] == 0) ++s->ctr.v[1];
    } else {
        s->word = w + 1;
    }
    return x;
}

/// The next four words: one block's output when the position is at a block start.
ZEFCU_HD inline philox4x32_ctr philox_u32x4(philox_stream* s)
{
    if (s->word == 0) {
        const philox4x32_ctr out = philox4x32_10(s->ctr, s->key);
        if (++s->ctr.v[0] == 0) ++s->ctr.v[1];
        return out;
    }
    philox4x32_ctr out;
    for (int i = 0; i < 4; ++i) out.v[i] = philox_u32(s);
    return out;
}

/// Uniform in (0, 1] from the next word.
ZEFCU_HD inline float philox_uniformf(philox_stream* s) { return philox_u32_to_uniformf(philox_u32(s)); }

/// Uniform in (0, 1] from the next two words.
ZEFCU_HD inline double philox_uniformd(philox_stream* s)
{
    const unsigned int x = philox_u32(s);
    return philox_u32x2_to_uniformd(x, philox_u32(s));
}

/// Two independent standard normal deviates from the next two words.
ZEFCU_HD inline philox_float2 philox_normal2f(philox_stream* s)
{
    const unsigned int x = philox_u32(s);
    return philox_box_mullerf(x, philox_u32(s));
}

/// Two independent standard normal deviates from the next four words.
ZEFCU_HD inline philox_double2 philox_normal2d(philox_stream* s) { return philox_box_mullerd(philox_u32x4(s)); }

///@{
/// Buffer fills, of unsigned int (the raw words), float and double for the
/// uniform fill and of float and double for the normal one.  Element i is
/// value (offset + i) mod 2^64 of the stream (seed, subsequence 0) in the
/// sequence of the matching draw: philox_u32, philox_uniformf or
/// philox_uniformd, the pairs of philox_normal2f or philox_normal2d taken x
/// then y.  So the result does not depend on the launch size, and consecutive
/// calls continue the sequence when offset advances by N.  A null buffer or
/// N <= 0 does nothing; a failed launch prints
/// "zefcu::dbuff_rand_philox error: <text>" ("dbuff_rand_philoxn" for the
/// normal fill) and leaves the buffer undefined.
template <typename T>
void dbuff_rand_philox(T* dbuff, int N, unsigned long long seed, unsigned long long offset);
template <typename T>
void dbuff_rand_philoxn(T* dbuff, int N, unsigned long long seed, unsigned long long offset);
///@}

/// The launch size the fills choose: blocks of 256 threads, one block per
/// 1024 elements, 1 ... 1024 blocks.
dbuff_launch dbuff_rand_philox_launch(int N);

///@{
/// The same fills with a launch size of the caller's: any size gives the same
/// values, and a size the device refuses is reported like a failed launch.
template <typename T>
void dbuff_rand_philox(T* dbuff, int N, unsigned long long seed, unsigned long long offset, int nblocks,
                       int nthreads);
template <typename T>
void dbuff_rand_philoxn(T* dbuff, int N, unsigned long long seed, unsigned long long offset, int nblocks,
                        int nthreads);
///@}

}  // namespace zefcuda
