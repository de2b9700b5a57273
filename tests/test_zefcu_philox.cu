#include "support/child_process.hpp"
#include "support/zefcu_test.hpp"

#include <climits>
#include <cmath>
#include <functional>

using namespace zefcuda;
using zefcu_test::bits;
using zefcu_test::capture_stdout;
using zefcu_test::test_buffer;
using zefcu_test::expect_bits;
using zefcu_test::ulp_distance;

namespace {

using u64 = unsigned long long;

// The math library's share of a normal deviate: the host's and the GPU's
// logf, sqrtf and sincosf (and the double ones) differ by a few units.
constexpr long long normal_ulps = 8;

struct kat_case {
    philox4x32_ctr ctr;
    philox4x32_key key;
    philox4x32_ctr expected;
};

// The known-answer vectors published with the algorithm for Philox4x32-10.
constexpr int kat_count = 3;
const kat_case kat_cases[kat_count] = {
    {{{0, 0, 0, 0}}, {{0, 0}}, {{0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}}},
    {{{0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff}},
     {{0xffffffff, 0xffffffff}},
     {{0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}}},
    {{{0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344}},
     {{0xa4093822, 0x299f31d0}},
     {{0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}}},
};

u64 join(unsigned lo, unsigned hi) { return (static_cast<u64>(hi) << 32) | lo; }

struct kat_result {
    philox4x32_ctr direct[kat_count];
    philox4x32_ctr by_stream[kat_count];  // the stream's words at the case's block
    philox4x32_ctr by_words[kat_count];   // the same, one word at a time
};

// Each vector straight from the counter function, and through a stream of the
// case's seed and subsequence moved to its block by four skips of the block
// index (4 x block words: far beyond any single 64-bit skip).
struct kat_eval {
    kat_case cases[kat_count];
    ZEFCU_HD kat_result operator()() const
    {
        kat_result r;
        for (int i = 0; i < kat_count; ++i) {
            const kat_case& c = cases[i];
            r.direct[i] = philox4x32_10(c.ctr, c.key);
            const u64 seed = (static_cast<u64>(c.key.v[1]) << 32) | c.key.v[0];
            const u64 sub = (static_cast<u64>(c.ctr.v[3]) << 32) | c.ctr.v[2];
            const u64 block = (static_cast<u64>(c.ctr.v[1]) << 32) | c.ctr.v[0];
            philox_stream s = philox_stream_init(seed, sub);
            for (int k = 0; k < 4; ++k) philox_skipahead(&s, block);
            philox_stream t = s;
            r.by_stream[i] = philox_u32x4(&s);
            for (int k = 0; k < 4; ++k) r.by_words[i].v[k] = philox_u32(&t);
        }
        return r;
    }
};

kat_eval make_kat_eval()
{
    kat_eval e;
    for (int i = 0; i < kat_count; ++i) e.cases[i] = kat_cases[i];
    return e;
}

void expect_kats(const kat_result& r, const char* side)
{
    for (int i = 0; i < kat_count; ++i)
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(std::string(side) + " vector " + std::to_string(i) + " word " + std::to_string(k));
            EXPECT_EQ(r.direct[i].v[k], kat_cases[i].expected.v[k]);
            EXPECT_EQ(r.by_stream[i].v[k], kat_cases[i].expected.v[k]);
            EXPECT_EQ(r.by_words[i].v[k], kat_cases[i].expected.v[k]);
        }
}

TEST(Philox, KnownAnswerVectorsOnTheHostAndInAKernel)
{
    expect_kats(make_kat_eval()(), "host");
    expect_kats(zefcu_test::on_device(make_kat_eval()), "kernel");
}

TEST(Philox, StreamWordsFollowTheCounterLayout)
{
    const u64 seed = 0x0123456789ABCDEFull, sub = 0xFEDCBA9876543210ull;
    const philox4x32_key key = {{0x89ABCDEF, 0x01234567}};  // seed low, seed high
    const struct {
        u64 offset;
        unsigned first_block[2];  // block low and high of word `offset`
    } cases[] = {
        {0, {0, 0}},
        {6, {1, 0}},
        {4 * 0xFFFFFFFFull + 2, {0xFFFFFFFF, 0}},  // the block low word carries over
        {~0ull, {0xFFFFFFFF, 0x3FFFFFFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        philox_stream s = philox_stream_init(seed, sub, c.offset);
        u64 block = join(c.first_block[0], c.first_block[1]);
        unsigned word = static_cast<unsigned>(c.offset % 4);
        for (int n = 0; n < 12; ++n) {
            const philox4x32_ctr ctr = {{static_cast<unsigned>(block), static_cast<unsigned>(block >> 32),
                                         0x76543210, 0xFEDCBA98}};
            EXPECT_EQ(philox_u32(&s), philox4x32_10(ctr, key).v[word]) << "word " << n;
            if (++word == 4) {
                word = 0;
                ++block;
            }
        }
    }
    // After the last word of the subsequence, its first word again.
    philox_stream s = philox_stream_init(seed, sub);
    for (int k = 0; k < 4; ++k) philox_skipahead(&s, ~0ull);
    philox_skipahead(&s, 3);
    philox_u32(&s);
    EXPECT_EQ(philox_u32(&s), philox4x32_10({{0, 0, 0x76543210, 0xFEDCBA98}}, key).v[0]);
}

std::vector<unsigned> draw_words(philox_stream s, int n)
{
    std::vector<unsigned> out;
    for (int i = 0; i < n; ++i) out.push_back(philox_u32(&s));
    return out;
}

TEST(Philox, SkippingEqualsDrawing)
{
    const u64 seed = 42, sub = 7;
    for (u64 start : {0ull, 1ull, 2ull, 3ull, 5ull, 30ull}) {
        for (u64 n : {0ull, 1ull, 2ull, 3ull, 4ull, 5ull, 6ull, 9ull, 17ull}) {
            SCOPED_TRACE("start " + std::to_string(start) + " skip " + std::to_string(n));
            philox_stream drawn = philox_stream_init(seed, sub, start);
            for (u64 i = 0; i < n; ++i) philox_u32(&drawn);
            philox_stream skipped = philox_stream_init(seed, sub, start);
            philox_skipahead(&skipped, n);
            const std::vector<unsigned> expected = draw_words(drawn, 9);
            EXPECT_EQ(draw_words(skipped, 9), expected);
            EXPECT_EQ(draw_words(philox_stream_init(seed, sub, start + n), 9), expected);
        }
    }
    // Word 2^64 (block 2^62) by two routes whose word counts carry differently.
    philox_stream a = philox_stream_init(seed, sub, ~0ull);
    philox_skipahead(&a, 1);
    philox_stream b = philox_stream_init(seed, sub, 1ull << 63);
    philox_skipahead(&b, 1ull << 63);
    const philox4x32_ctr block = philox4x32_10({{0, 0x40000000, 7, 0}}, {{42, 0}});
    const std::vector<unsigned> expected(block.v, block.v + 4);
    EXPECT_EQ(draw_words(a, 4), expected);
    EXPECT_EQ(draw_words(b, 4), expected);
}

TEST(Philox, FourWordsAtOnceAreTheNextFourWords)
{
    for (u64 start = 0; start < 6; ++start) {
        philox_stream s = philox_stream_init(9, 1, start);
        philox_stream t = s;
        const std::vector<unsigned> one_by_one = draw_words(t, 8);
        const philox4x32_ctr a = philox_u32x4(&s);
        const philox4x32_ctr b = philox_u32x4(&s);
        std::vector<unsigned> four_by_four(a.v, a.v + 4);
        four_by_four.insert(four_by_four.end(), b.v, b.v + 4);
        EXPECT_EQ(four_by_four, one_by_one) << "start " << start;
    }
}

TEST(Philox, WordsToUniformValues)
{
    const struct {
        unsigned x;
        double expected;
    } floats[] = {
        {0x00000000, 0x1p-24},          {0x000000FF, 0x1p-24},  {0x00000100, 0x1p-23},
        {0x7FFFFF00, 0.5},              {0x80000000, 0.5 + 0x1p-24},
        {0xFFFFFEFF, 1 - 0x1p-24},      {0xFFFFFF00, 1.0},      {0xFFFFFFFF, 1.0},
    };
    for (const auto& c : floats) expect_bits<float>(philox_u32_to_uniformf(c.x), c.expected, std::to_string(c.x));

    const struct {
        unsigned x, y;
        double expected;
    } doubles[] = {
        {0, 0, 0x1p-53},
        {0, 0x7FF, 0x1p-53},
        {0, 0x800, 0x1p-52},
        {1, 0, 0x1p-32 + 0x1p-53},  // the first word holds the high bits
        {0x80000000, 0, 0.5 + 0x1p-53},
        {0xFFFFFFFF, 0xFFFFF7FF, 1 - 0x1p-53},
        {0xFFFFFFFF, 0xFFFFF800, 1.0},
        {0xFFFFFFFF, 0xFFFFFFFF, 1.0},
    };
    for (const auto& c : doubles)
        expect_bits<double>(philox_u32x2_to_uniformd(c.x, c.y), c.expected,
                            std::to_string(c.x) + ":" + std::to_string(c.y));

    // The stream draws take their words in stream order.
    philox_stream s = philox_stream_init(3, 4, 1);
    const std::vector<unsigned> w = draw_words(s, 3);
    EXPECT_EQ(bits(philox_uniformf(&s)), bits(philox_u32_to_uniformf(w[0])));
    EXPECT_EQ(bits(philox_uniformd(&s)), bits(philox_u32x2_to_uniformd(w[1], w[2])));
}

// ---- Box-Muller against references computed in wider precision from the
// same uniform values and the same rounded angle.

constexpr int bm_count = 6;
const unsigned bm_float_words[bm_count][2] = {
    {0xFFFFFFFF, 0x12345678},  // u1 = 1: zeros
    {0x00000000, 0xFFFFFFFF},  // the largest radius, angle 2 pi
    {0x00000000, 0x3FFFFF00},  // angle pi / 2
    {0x80000000, 0x7FFFFF00},  // angle pi
    {0x9E3779B9, 0x7F4A7C15},
    {0x0000FFFF, 0xC0000000},
};
const philox4x32_ctr bm_double_words[bm_count] = {
    {{0xFFFFFFFF, 0xFFFFFFFF, 0x12345678, 0x9ABCDEF0}},
    {{0, 0, 0xFFFFFFFF, 0xFFFFFFFF}},
    {{0, 0, 0x3FFFFFFF, 0xFFFFF800}},
    {{0x80000000, 0, 0x7FFFFFFF, 0xFFFFF800}},
    {{0x9E3779B9, 0x7F4A7C15, 0xF39CC060, 0x5CEDC834}},
    {{0, 0xFFFF, 0xC0000000, 0}},
};

struct bm_result {
    philox_float2 f[bm_count];
    philox_double2 d[bm_count];
};

struct bm_eval {
    unsigned fw[bm_count][2];
    philox4x32_ctr dw[bm_count];
    ZEFCU_HD bm_result operator()() const
    {
        bm_result r;
        for (int i = 0; i < bm_count; ++i) {
            r.f[i] = philox_box_mullerf(fw[i][0], fw[i][1]);
            r.d[i] = philox_box_mullerd(dw[i]);
        }
        return r;
    }
};

void expect_box_muller(const bm_result& r, const char* side)
{
    for (int i = 0; i < bm_count; ++i) {
        SCOPED_TRACE(std::string(side) + " case " + std::to_string(i));
        const double u1 = philox_u32_to_uniformf(bm_float_words[i][0]);
        const float a = 0x1.921fb6p+2f * philox_u32_to_uniformf(bm_float_words[i][1]);
        const double rf = std::sqrt(-2.0 * std::log(u1));
        EXPECT_LE(ulp_distance(r.f[i].x, static_cast<float>(rf * std::cos(static_cast<double>(a)))), normal_ulps);
        EXPECT_LE(ulp_distance(r.f[i].y, static_cast<float>(rf * std::sin(static_cast<double>(a)))), normal_ulps);

        const philox4x32_ctr& w = bm_double_words[i];
        const long double v1 = philox_u32x2_to_uniformd(w.v[0], w.v[1]);
        const double b = 2.0 * pi * philox_u32x2_to_uniformd(w.v[2], w.v[3]);
        const long double rd = std::sqrt(-2.0L * std::log(v1));
        EXPECT_LE(ulp_distance(r.d[i].x, static_cast<double>(rd * std::cos(static_cast<long double>(b)))),
                  normal_ulps);
        EXPECT_LE(ulp_distance(r.d[i].y, static_cast<double>(rd * std::sin(static_cast<long double>(b)))),
                  normal_ulps);
    }
    // u1 = 1 gives zeros; the smallest u1 the largest radius.
    EXPECT_EQ(r.f[0].x, 0.0f);
    EXPECT_EQ(r.f[0].y, 0.0f);
    EXPECT_EQ(r.d[0].x, 0.0);
    EXPECT_EQ(r.d[0].y, 0.0);
    EXPECT_NEAR(r.f[1].x, std::sqrt(48 * std::log(2.0)), 1e-5);
    EXPECT_NEAR(r.d[1].x, std::sqrt(106 * std::log(2.0)), 1e-13);
}

bm_eval make_bm_eval()
{
    bm_eval e;
    for (int i = 0; i < bm_count; ++i) {
        e.fw[i][0] = bm_float_words[i][0];
        e.fw[i][1] = bm_float_words[i][1];
        e.dw[i] = bm_double_words[i];
    }
    return e;
}

TEST(Philox, BoxMullerPairsOnTheHostAndInAKernel)
{
    expect_box_muller(make_bm_eval()(), "host");
    expect_box_muller(zefcu_test::on_device(make_bm_eval()), "kernel");

    // The stream's pairs take u1 from the earlier words.
    philox_stream s = philox_stream_init(5, 6, 3);
    const std::vector<unsigned> w = draw_words(s, 6);
    const philox_float2 f = philox_normal2f(&s);
    const philox_double2 d = philox_normal2d(&s);
    const philox_float2 fe = philox_box_mullerf(w[0], w[1]);
    const philox_double2 de = philox_box_mullerd({{w[2], w[3], w[4], w[5]}});
    EXPECT_EQ(bits(f.x), bits(fe.x));
    EXPECT_EQ(bits(f.y), bits(fe.y));
    EXPECT_EQ(bits(d.x), bits(de.x));
    EXPECT_EQ(bits(d.y), bits(de.y));
}

// ---- one walk through the stream API, on the host and in a kernel

constexpr int walk_len = 6;

struct walk_result {
    unsigned words[walk_len];
    float uf[walk_len];
    double ud[walk_len];
    philox_float2 nf[walk_len];
    philox_double2 nd[walk_len];
};

struct stream_walk {
    u64 seed, sub, offset;
    ZEFCU_HD walk_result operator()() const
    {
        walk_result r;
        philox_stream s = philox_stream_init(seed, sub, offset);
        for (int i = 0; i < walk_len; ++i) {
            r.words[i] = philox_u32(&s);
            r.uf[i] = philox_uniformf(&s);
            r.ud[i] = philox_uniformd(&s);
            r.nf[i] = philox_normal2f(&s);
            r.nd[i] = philox_normal2d(&s);
            philox_skipahead(&s, 0x0000000100000003ull * (i + 1));
        }
        return r;
    }
};

TEST(Philox, KernelStreamAgreesWithTheHost)
{
    const stream_walk walk{0xDEADBEEFCAFEF00Dull, 12345, 0xFFFFFFFFFFFFFFF0ull};
    const walk_result h = walk();
    const walk_result d = zefcu_test::on_device(walk);
    for (int i = 0; i < walk_len; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.words[i], h.words[i]);
        EXPECT_EQ(bits(d.uf[i]), bits(h.uf[i]));
        EXPECT_EQ(bits(d.ud[i]), bits(h.ud[i]));
        EXPECT_LE(ulp_distance(d.nf[i].x, h.nf[i].x), normal_ulps);
        EXPECT_LE(ulp_distance(d.nf[i].y, h.nf[i].y), normal_ulps);
        EXPECT_LE(ulp_distance(d.nd[i].x, h.nd[i].x), normal_ulps);
        EXPECT_LE(ulp_distance(d.nd[i].y, h.nd[i].y), normal_ulps);
    }
    // Anchor the host walk: its first word is word 0xF...F0 of the stream.
    const philox4x32_ctr first = philox4x32_10({{0xFFFFFFFC, 0x3FFFFFFF, 12345, 0}}, {{0xCAFEF00D, 0xDEADBEEF}});
    EXPECT_EQ(h.words[0], first.v[0]);
    EXPECT_EQ(bits(h.uf[0]), bits(philox_u32_to_uniformf(first.v[1])));
    EXPECT_EQ(bits(h.ud[0]), bits(philox_u32x2_to_uniformd(first.v[2], first.v[3])));
}

// ---- buffer fills

// Value j of each fill's sequence, drawn from a stream on the host.
unsigned expected_word(u64 seed, u64 j)
{
    philox_stream s = philox_stream_init(seed, 0, j);
    return philox_u32(&s);
}

float expected_uniformf(u64 seed, u64 j)
{
    philox_stream s = philox_stream_init(seed, 0, j);
    return philox_uniformf(&s);
}

double expected_uniformd(u64 seed, u64 j)
{
    philox_stream s = philox_stream_init(seed, 0, j);
    philox_skipahead(&s, j);  // two words a value
    return philox_uniformd(&s);
}

float expected_normalf(u64 seed, u64 j)
{
    philox_stream s = philox_stream_init(seed, 0, j & ~1ull);
    const philox_float2 p = philox_normal2f(&s);
    return j & 1 ? p.y : p.x;
}

double expected_normald(u64 seed, u64 j)
{
    philox_stream s = philox_stream_init(seed, 0, j & ~1ull);
    philox_skipahead(&s, j & ~1ull);  // four words a pair
    const philox_double2 p = philox_normal2d(&s);
    return j & 1 ? p.y : p.x;
}

template <typename T>
struct fill_kind {
    const char* name;
    std::function<void(T*, int, u64, u64)> fill;
    std::function<void(T*, int, u64, u64, int, int)> fill_launched;
    T (*expected)(u64 seed, u64 j);
    bool exact;  // bit for bit against the host, or within normal_ulps
};

template <typename T>
bool same_value(T actual, T expected, bool exact)
{
    return exact ? bits(actual) == bits(expected) : ulp_distance(actual, expected) <= normal_ulps;
}

bool same_value(unsigned actual, unsigned expected, bool) { return actual == expected; }

std::vector<unsigned> raw_bits(const std::vector<unsigned>& v) { return v; }
template <typename T>
std::vector<decltype(bits(T()))> raw_bits(const std::vector<T>& v)
{
    std::vector<decltype(bits(T()))> out;
    for (T x : v) out.push_back(bits(x));
    return out;
}

struct fill_launch {
    int nblocks, nthreads;  // 0 x 0: the fill's own choice
};

// Every launch size gives the stream's values, and the very same bits.
template <typename T>
void expect_launch_independent(const fill_kind<T>& kind, int N, u64 seed, u64 offset,
                               const std::vector<fill_launch>& launches)
{
    SCOPED_TRACE(std::string(kind.name) + " N " + std::to_string(N) + " offset " + std::to_string(offset));
    std::vector<T> expected(N);
    for (int i = 0; i < N; ++i) expected[i] = kind.expected(seed, offset + static_cast<u64>(i));
    std::vector<T> first;
    for (const fill_launch& l : launches) {
        SCOPED_TRACE(std::to_string(l.nblocks) + " x " + std::to_string(l.nthreads));
        test_buffer<T> d(N);
        if (l.nblocks == 0)
            kind.fill(d.ptr, N, seed, offset);
        else
            kind.fill_launched(d.ptr, N, seed, offset, l.nblocks, l.nthreads);
        const std::vector<T> got = d.read();
        int mismatches = 0;
        for (int i = 0; i < N; ++i)
            if (!same_value(got[i], expected[i], kind.exact) && ++mismatches <= 3)
                ADD_FAILURE() << "element " << i << ": " << got[i] << " expected " << expected[i];
        EXPECT_EQ(mismatches, 0);
        if (first.empty())
            first = got;
        else
            EXPECT_EQ(raw_bits(got), raw_bits(first));
    }
}

template <typename T>
fill_kind<T> uniform_kind(const char* name, T (*expected)(u64, u64))
{
    return {name, [](T* b, int n, u64 s, u64 o) { dbuff_rand_philox(b, n, s, o); },
            [](T* b, int n, u64 s, u64 o, int nb, int nt) { dbuff_rand_philox(b, n, s, o, nb, nt); }, expected,
            true};
}

template <typename T>
fill_kind<T> normal_kind(const char* name, T (*expected)(u64, u64))
{
    return {name, [](T* b, int n, u64 s, u64 o) { dbuff_rand_philoxn(b, n, s, o); },
            [](T* b, int n, u64 s, u64 o, int nb, int nt) { dbuff_rand_philoxn(b, n, s, o, nb, nt); }, expected,
            false};
}

template <typename T>
void expect_launch_independent_at_every_offset(const fill_kind<T>& kind)
{
    const std::vector<fill_launch> launches = {{0, 0}, {1, 1}, {1, 32}, {3, 7}, {40, 64}, {2, 1024}};
    const u64 seed = 0x0123456789ABCDEFull;
    // Offsets at a block start, inside a block, where the block low word
    // carries, and where the value index wraps past 2^64.
    for (u64 offset : {0ull, 3ull, 0x3FFFFFFFDull, ~0ull - 2})
        expect_launch_independent(kind, 997, seed, offset, launches);
}

TEST(PhiloxFill, EveryLaunchSizeGivesTheStreamValues)
{
    const fill_kind<float> uniformf = uniform_kind("dbuff_rand_philox (float)", expected_uniformf);
    expect_launch_independent_at_every_offset(uniform_kind("dbuff_rand_philox (words)", expected_word));
    expect_launch_independent_at_every_offset(uniformf);
    expect_launch_independent_at_every_offset(uniform_kind("dbuff_rand_philox (double)", expected_uniformd));
    expect_launch_independent_at_every_offset(normal_kind("dbuff_rand_philoxn (float)", expected_normalf));
    expect_launch_independent_at_every_offset(normal_kind("dbuff_rand_philoxn (double)", expected_normald));
    // Enough elements for the fill's own launch to take many blocks.
    expect_launch_independent(uniformf, 300001, 15, 1, {{0, 0}, {7, 96}});
}

// Whole groups at 16-byte boundaries are stored at once, the rest value by
// value: a buffer that starts 0 to 3 elements past a boundary, of lengths
// that end inside a group, has the stream's values and nothing past its ends.
template <typename T>
void expect_stream_values_at_every_alignment(const fill_kind<T>& kind)
{
    const u64 seed = 0xFEEDull;
    for (int shift = 0; shift < 4; ++shift)
        for (int N : {1, 3, 6, 257, 4099})
            for (u64 offset : {0ull, 1ull, 3ull}) {
                SCOPED_TRACE(std::string(kind.name) + " shift " + std::to_string(shift) + " N " +
                             std::to_string(N) + " offset " + std::to_string(offset));
                const T sentinel = static_cast<T>(7);
                test_buffer<T> d(N + 8, sentinel);
                kind.fill(d.ptr + shift, N, seed, offset);
                const std::vector<T> got = d.read();
                int mismatches = 0;
                for (int i = 0; i < N + 8; ++i) {
                    const bool inside = i >= shift && i < shift + N;
                    const T expected = inside ? kind.expected(seed, offset + static_cast<u64>(i - shift)) : sentinel;
                    if (!same_value(got[i], expected, kind.exact || !inside) && ++mismatches <= 3)
                        ADD_FAILURE() << "element " << i << ": " << got[i] << " expected " << expected;
                }
                EXPECT_EQ(mismatches, 0);
            }
}

TEST(PhiloxFill, UnalignedBuffersAndOddLengthsGiveTheStreamValues)
{
    expect_stream_values_at_every_alignment(uniform_kind("dbuff_rand_philox (words)", expected_word));
    expect_stream_values_at_every_alignment(uniform_kind("dbuff_rand_philox (float)", expected_uniformf));
    expect_stream_values_at_every_alignment(uniform_kind("dbuff_rand_philox (double)", expected_uniformd));
    expect_stream_values_at_every_alignment(normal_kind("dbuff_rand_philoxn (float)", expected_normalf));
    expect_stream_values_at_every_alignment(normal_kind("dbuff_rand_philoxn (double)", expected_normald));
}

TEST(PhiloxFill, OffsetsContinueTheSequenceAndWrapAt2To64)
{
    test_buffer<float> whole(64), head(23), tail(41);
    dbuff_rand_philox(whole.ptr, 64, 99, 1000);
    dbuff_rand_philox(head.ptr, 23, 99, 1000);
    dbuff_rand_philox(tail.ptr, 41, 99, 1023);
    std::vector<float> joined = head.read();
    const std::vector<float> t = tail.read();
    joined.insert(joined.end(), t.begin(), t.end());
    EXPECT_EQ(raw_bits(joined), raw_bits(whole.read()));

    test_buffer<double> wrapped(8), start(5);
    dbuff_rand_philoxn(wrapped.ptr, 8, 99, ~0ull - 2);
    dbuff_rand_philoxn(start.ptr, 5, 99, 0);
    const std::vector<double> w = wrapped.read();
    EXPECT_EQ(raw_bits(std::vector<double>(w.begin() + 3, w.end())), raw_bits(start.read()));
}

std::vector<double> read_as_doubles(const test_buffer<float>& d)
{
    const std::vector<float> v = d.read();
    return std::vector<double>(v.begin(), v.end());
}

TEST(PhiloxFill, ValuesLookUniformAndNormal)
{
    constexpr int N = 1 << 18;
    const double n = N;
    test_buffer<float> f(N);
    test_buffer<double> d(N);
    dbuff_rand_philox(f.ptr, N, 2024, 0);
    dbuff_rand_philox(d.ptr, N, 2024, 0);
    for (const std::vector<double>& v : {read_as_doubles(f), d.read()}) {
        double sum = 0, lo = 2, hi = -1;
        for (double x : v) {
            sum += x;
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        EXPECT_GT(lo, 0.0);
        EXPECT_LE(hi, 1.0);
        EXPECT_NEAR(sum / n, 0.5, 5 * std::sqrt(1 / 12.0 / n));
    }
    dbuff_rand_philoxn(f.ptr, N, 2024, 0);
    dbuff_rand_philoxn(d.ptr, N, 2024, 0);
    for (const std::vector<double>& v : {read_as_doubles(f), d.read()}) {
        double sum = 0, squares = 0;
        for (double x : v) {
            sum += x;
            squares += x * x;
        }
        EXPECT_NEAR(sum / n, 0.0, 5 / std::sqrt(n));
        EXPECT_NEAR(squares / n, 1.0, 5 * std::sqrt(2 / n));
    }
}

// The normal fills' u1 is never 0, so no value is infinite: checked over 10^9
// draws of each precision, consecutive offsets of one stream, against the
// bounds sqrt(48 ln 2) and sqrt(106 ln 2).  Minutes on the host backend, so
// not run by default:
//   zefcu_tests --gtest_also_run_disabled_tests --gtest_filter='*ABillionNormalDraws*'
template <typename T>
void expect_finite_normals(long long draws, double bound)
{
    constexpr int chunk = 1 << 24;
    test_buffer<T> d(chunk);
    long long seen = 0;
    double widest = 0;
    for (long long offset = 0; offset < draws; offset += chunk) {
        const int n = static_cast<int>(std::min<long long>(chunk, draws - offset));
        dbuff_rand_philoxn(d.ptr, n, 0x5EED5EEDull, static_cast<unsigned long long>(offset));
        std::vector<T> v = d.read();
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(std::isfinite(v[i])) << "draw " << offset + i;
            widest = std::max(widest, std::fabs(static_cast<double>(v[i])));
        }
        seen += n;
    }
    EXPECT_EQ(seen, draws);
    EXPECT_LE(widest, bound);
    std::printf("%lld draws, largest |value| %.6g\n", seen, widest);
}

TEST(PhiloxFill, DISABLED_ABillionNormalDrawsAreFiniteFloat)
{
    expect_finite_normals<float>(1000000000LL, std::sqrt(48 * std::log(2.0)));
}

TEST(PhiloxFill, DISABLED_ABillionNormalDrawsAreFiniteDouble)
{
    expect_finite_normals<double>(1000000000LL, std::sqrt(106 * std::log(2.0)));
}

TEST(PhiloxFill, ChoosesItsOwnLaunchSize)
{
    const struct {
        int N, nblocks;
    } cases[] = {{1, 1}, {1024, 1}, {1025, 2}, {300001, 293}, {1 << 20, 1024}, {INT_MAX, 1024}};
    for (const auto& c : cases) {
        const dbuff_launch l = dbuff_rand_philox_launch(c.N);
        EXPECT_EQ(l.nblocks, c.nblocks) << c.N;
        EXPECT_EQ(l.nthreads, 256) << c.N;
    }
}

// Each fill over (buffer, N), with the fill's own launch or a given one.
struct fill_op {
    const char* name;
    const char* message_name;
    std::function<void(float*, int)> run;
    std::function<void(float*, int, int, int)> run_launched;
};

// The float buffer doubles as storage for the other element types.
std::vector<fill_op> every_fill()
{
    return {
        {"words", "dbuff_rand_philox",
         [](float* b, int n) { dbuff_rand_philox(reinterpret_cast<unsigned*>(b), n, 1, 2); },
         [](float* b, int n, int nb, int nt) { dbuff_rand_philox(reinterpret_cast<unsigned*>(b), n, 1, 2, nb, nt); }},
        {"uniform float", "dbuff_rand_philox", [](float* b, int n) { dbuff_rand_philox(b, n, 1, 2); },
         [](float* b, int n, int nb, int nt) { dbuff_rand_philox(b, n, 1, 2, nb, nt); }},
        {"uniform double", "dbuff_rand_philox",
         [](float* b, int n) { dbuff_rand_philox(reinterpret_cast<double*>(b), n / 2, 1, 2); },
         [](float* b, int n, int nb, int nt) { dbuff_rand_philox(reinterpret_cast<double*>(b), n / 2, 1, 2, nb, nt); }},
        {"normal float", "dbuff_rand_philoxn", [](float* b, int n) { dbuff_rand_philoxn(b, n, 1, 2); },
         [](float* b, int n, int nb, int nt) { dbuff_rand_philoxn(b, n, 1, 2, nb, nt); }},
        {"normal double", "dbuff_rand_philoxn",
         [](float* b, int n) { dbuff_rand_philoxn(reinterpret_cast<double*>(b), n / 2, 1, 2); },
         [](float* b, int n, int nb, int nt) { dbuff_rand_philoxn(reinterpret_cast<double*>(b), n / 2, 1, 2, nb, nt); }},
    };
}

TEST(PhiloxFill, NullBufferOrNonPositiveCountMakesNoRuntimeCall)
{
    ZEFCU_REQUIRE_STANDIN();
    test_buffer<float> d(8, 7.0f);
    const struct {
        float* buffer;
        int N;
    } inputs[] = {{nullptr, 8}, {d.ptr, 0}, {d.ptr, -4}, {d.ptr, INT_MIN}};
    for (const fill_op& op : every_fill()) {
        for (const auto& in : inputs) {
            const size_t calls = zefcu_test::runtime_calls();
            const std::string out = capture_stdout([&] {
                op.run(in.buffer, in.N);
                op.run_launched(in.buffer, in.N, 2, 2);
            });
            EXPECT_EQ(zefcu_test::runtime_calls(), calls) << op.name << " N = " << in.N;
            EXPECT_EQ(out, "") << op.name << " N = " << in.N;
        }
    }
    EXPECT_EQ(d.read(), std::vector<float>(8, 7.0f));
}

TEST(PhiloxFill, FailedLaunchPrintsTheFillsMessage)
{
    ZEFCU_REQUIRE_STANDIN();
    // A launch failure stops CUDA for the process: each is met in a child.
    for (const fill_op& op : every_fill()) {
        zefcu_test::in_child(op.name, [&] {
            test_buffer<float> d(16, 7.0f);
            zefcu_test::fail_next_launch();
            const std::string out = capture_stdout([&] { op.run(d.ptr, 16); });
            EXPECT_EQ(out, "zefcu::" + std::string(op.message_name) + " error: unspecified launch failure\n");
            EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
            EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
        });
    }
}

// A GPU refuses these launch sizes as the stand-in does.
TEST(PhiloxFill, RefusedLaunchSizeIsReportedAndWritesNothing)
{
    test_buffer<float> d(16, 7.0f);
    const int sizes[][2] = {{1, 1025}, {0, 32}, {4, 0}, {-1, 32}, {2, -3}};
    for (const fill_op& op : every_fill()) {
        for (const auto& s : sizes) {
            const std::string out = capture_stdout([&] { op.run_launched(d.ptr, 16, s[0], s[1]); });
            EXPECT_EQ(out, "zefcu::" + std::string(op.message_name) + " error: invalid configuration argument\n")
                << op.name << " " << s[0] << " x " << s[1];
        }
    }
    EXPECT_EQ(d.read(), std::vector<float>(16, 7.0f));
}

}  // namespace
