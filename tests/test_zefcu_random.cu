#include "support/zefcu_test.hpp"

#include <climits>
#include <cmath>
#include <utility>
#include <vector>

using namespace zefcuda;
using zefcu_test::bits;

namespace {

TEST(Dprg, GeneratorConstants)
{
    static_assert(std::is_same<decltype(dpr32_mod), const int>::value, "");
    static_assert(std::is_same<decltype(dpr32_mult), const int>::value, "");
    static_assert(std::is_same<decltype(random_dpr64_mod), const long>::value, "");
    static_assert(std::is_same<decltype(random_dpr64_mult), const long>::value, "");
    EXPECT_EQ(dpr32_mod, 1 << 29);
    EXPECT_EQ(dpr32_mult, 25137);
    EXPECT_EQ(random_dpr64_mod, 4294967295L);
    EXPECT_EQ(random_dpr64_mult, 1201633L);
}

TEST(Dprg, SelfTest32Output)
{
    const std::vector<std::string> expected = {
        "Tests for dprg:",
        "dpr32_randf test",
        "seed: 3343222 rand: 0.0062",
        "seed: 286709143 rand: 0.5340",
        "seed: 52604904 rand: 0.0980",
        "seed: 16415593 rand: 0.0306",
        "seed: 321900826 rand: 0.5996",
        "seed: 439548411 rand: 0.8187",
        "seed: 125038348 rand: 0.2329",
        "seed: 246634829 rand: 0.4594",
        "seed: 411275710 rand: 0.7661",
        "seed: 251240799 rand: 0.4680",
        "",
        "",
        "dpr32_randnf test",
        "seed: 286709143 rand: -3.1145",
        "seed: 16415593 rand: 2.1158",
        "seed: 439548411 rand: 0.4233",
        "seed: 246634829 rand: -1.6519",
        "seed: 251240799 rand: -0.7153",
        "seed: 221174321 rand: -1.1152",
        "seed: 205982659 rand: -0.6643",
        "seed: 455163413 rand: 0.8041",
        "seed: 463960359 rand: 0.9556",
        "seed: 367969529 rand: -0.6747",
    };
    const std::string out = zefcu_test::capture_stdout([] { test_dprg32(); });
    EXPECT_EQ(zefcu_test::lines(out), expected);
    EXPECT_EQ(out.back(), '\n');
}

TEST(Dprg, SelfTest64Output)
{
    const char* const values[] = {
        "seed: 159817190 rand: 0.0372",  "seed: 736809936 rand: 0.1716",
        "seed: 1985699599 rand: 0.4623", "seed: 200606033 rand: 0.0467",
        "seed: 4084787310 rand: 0.9511", "seed: 2050899676 rand: 0.4775",
        "seed: 2266303679 rand: 0.5277", "seed: 2620607403 rand: 0.6102",
        "seed: 2739304525 rand: 0.6378", "seed: 1549205096 rand: 0.3607",
    };
    // Both blocks step the same states; the double and float scalings agree to
    // four places here.
    std::vector<std::string> expected = {"Tests for dprg:", "dpr64_randd test"};
    expected.insert(expected.end(), std::begin(values), std::end(values));
    expected.insert(expected.end(), {"", "", "dpr64_randf test"});
    expected.insert(expected.end(), std::begin(values), std::end(values));
    const std::string out = zefcu_test::capture_stdout([] { test_dprg64(); });
    EXPECT_EQ(zefcu_test::lines(out), expected);
    EXPECT_EQ(out.back(), '\n');
}

template <typename S>
struct step_case {
    S from, to;
};

TEST(Dprg, NextseedSteps)
{
    const step_case<int> steps32[] = {
        {0, 1},
        {133, 3343222},
        {3343222, 286709143},
        {16, 402193},
        {-1, 536845776},  // 2^29 - 25136, the low 29 bits of -25136
        {INT_MAX, 536845776},
        {INT_MIN, 1},
        {536870911, 536845776},
        {536870912, 1},
    };
    for (const step_case<int>& c : steps32) {
        int s = c.from;
        dpr32_nextseed(&s);
        EXPECT_EQ(s, c.to) << "from " << c.from;
    }
    const step_case<long> steps64[] = {
        {0, 1},
        {133, 159817190},
        {159817190, 736809936},
        {4294967294, 4293765663},  // the largest state: no overflow
        {-1, 4293765663},
        {-133, 4135150107},
        {LONG_MIN, 2147483648},  // the product wraps in 64 bits
        {LONG_MAX, 2146282016},
    };
    for (const step_case<long>& c : steps64) {
        long s = c.from;
        dpr64_nextseed(&s);
        EXPECT_EQ(s, c.to) << "from " << c.from;
    }
    dpr32_nextseed(nullptr);
    dpr64_nextseed(nullptr);
}

// The fill's reduced step and float of a state in 0 ... 2^32 - 2 against
// dpr64_nextseed and dpr64_randf: at the ends of the range, where the product
// has an all-ones low word (the increment carries), where the step wraps to
// 0, and over a sweep of states.  (The whole range was compared once; it
// takes seconds.)
TEST(Dprg, ReducedSixtyFourBitStepIsTheStep)
{
    const unsigned long long m = 4294967295ull, a = 1201633ull;
    std::vector<unsigned> states = {0u, 1u, 2u, 133u, 65535u, 65536u, 2147483647u, 2147483648u,
                                    4294967293u, 4294967294u};
    for (unsigned long long k = 1; states.size() < 16; ++k)
        if ((k * 4294967296ull - 1) % a == 0) states.push_back(static_cast<unsigned>((k * 4294967296ull - 1) / a));
    // s a + 1 = 0 (mod 2^32 - 1): s = -inverse(a), the inverse by Euclid.
    long long r0 = static_cast<long long>(m), r1 = static_cast<long long>(a), t0 = 0, t1 = 1;
    while (r1 != 0) {
        const long long q = r0 / r1;
        r0 -= q * r1;
        std::swap(r0, r1);
        t0 -= q * t1;
        std::swap(t0, t1);
    }
    ASSERT_EQ(r0, 1);
    const unsigned long long inverse = static_cast<unsigned long long>((t0 % static_cast<long long>(m) + static_cast<long long>(m)) % static_cast<long long>(m));
    states.push_back(static_cast<unsigned>(m - inverse));
    for (unsigned s = 7; states.size() < 2000000;) states.push_back(s = s * 2654435761u + 12345u);
    int mismatches = 0;
    for (unsigned s : states) {
        if (s == m) continue;  // not a state
        long x = static_cast<long>(s);
        const float expected = dpr64_randf(&x);
        const unsigned y = detail::dpr64_next_reduced(s);
        const float got = detail::dpr64_reduced_to_float(y);
        if ((static_cast<unsigned long>(x) != y || bits(got) != bits(expected)) && ++mismatches <= 3)
            ADD_FAILURE() << "state " << s << ": " << y << " expected " << x;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(detail::dpr64_next_reduced(static_cast<unsigned>(m - inverse)), 0u);
}

// The state whose successor is s: x -> 25137 x + 1 inverted modulo 2^29.
int dpr32_predecessor(int s)
{
    const unsigned inverse = 380745425u;  // 25137 * 380745425 = 1 (mod 2^29)
    return static_cast<int>(((static_cast<unsigned>(s) - 1u) * inverse) & (dpr32_mod - 1u));
}

TEST(Dprg, UniformValuesAtTheEndsOfTheRange)
{
    // The conversion to float rounds the 16 largest states up to 2^29.
    for (int s = dpr32_mod - 16; s < dpr32_mod; ++s) {
        int seed = dpr32_predecessor(s);
        EXPECT_EQ(dpr32_randf(&seed), 1.0f) << "state " << s;
        EXPECT_EQ(seed, s);
    }
    int seed = dpr32_predecessor(dpr32_mod - 17);
    EXPECT_LT(dpr32_randf(&seed), 1.0f);
    seed = dpr32_predecessor(0);
    EXPECT_EQ(bits(dpr32_randf(&seed)), bits(0.0f));

    struct case64 {
        long from, to;  // from steps to `to`
        double d;
        float f;
    };
    const case64 cases64[] = {
        {2600589181, 4294967294, 1.0, 1.0f},
        {3228950374, 4294967168, 4294967168 / 4294967294.0, 1.0f},  // float rounds up from here
        {2381761317, 4294967167, 4294967167 / 4294967294.0, 0x1.fffffep-1f},
        {4294967294, 4293765663, 4293765663 / 4294967294.0, 0x1.ffdb54p-1f},
    };
    for (const case64& c : cases64) {
        long sd = c.from, sf = c.from;
        EXPECT_EQ(bits(dpr64_randd(&sd)), bits(c.d)) << c.to;
        EXPECT_EQ(bits(dpr64_randf(&sf)), bits(c.f)) << c.to;
        EXPECT_EQ(sd, c.to);
        EXPECT_EQ(sf, c.to);
    }
}

TEST(Dprg, NullStateStartsFromAFixedState)
{
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(bits(dpr32_randf(nullptr)), bits(25138 * 0x1p-29f));
        EXPECT_EQ(bits(dpr64_randd(nullptr)), bits(1 / 4294967294.0));
        EXPECT_EQ(bits(dpr64_randf(nullptr)), bits(0x1p-32f));
    }
    int one = 1;
    const float from_one = dpr32_randnf(&one);
    EXPECT_EQ(bits(dpr32_randnf(nullptr)), bits(from_one));
    EXPECT_EQ(bits(dpr32_randnf(nullptr)), bits(from_one));
}

TEST(Dprg, NormalDeviateTakesTwoSteps)
{
    int seed = 133;
    const float z = dpr32_randnf(&seed);
    EXPECT_EQ(seed, 286709143);
    EXPECT_NEAR(z, -3.1145f, 5e-5f);

    // u1 = 0: log is -infinity and the deviate infinite; u1 = 1: log is 0.
    seed = dpr32_predecessor(0);
    EXPECT_TRUE(std::isinf(dpr32_randnf(&seed)));
    seed = dpr32_predecessor(dpr32_mod - 1);
    EXPECT_EQ(dpr32_randnf(&seed), 0.0f);
}

struct hash1_case {
    float x;
    unsigned expected;
};
struct hash3_case {
    float x, y, z;
    unsigned expected;
};
struct hash4_case {
    float x, y, z, w;
    unsigned expected;
};

// Host values: every product rounded before the following addition.
TEST(Fhash, HostValuesByBitPattern)
{
    const hash1_case cases1[] = {
        {0.0f, 0x3F24A8C1},   {1.0f, 0x3F553261},       {-1.0f, 0x3F553261},
        {0.5f, 0x3F4EA4A9},   {-0.5f, 0x3F4EA4A9},      {10000.0f, 0x3F24A8C1},
        {-7.25f, 0x3E844D01}, {12345.678f, 0x3DDF6FD2}, {1e-30f, 0x3F24A8C1},
        {3e38f, 0x3F5C5D64},
    };
    for (const hash1_case& c : cases1) EXPECT_EQ(bits(fhash1d_su(c.x)), c.expected) << c.x;

    const hash3_case cases3[] = {
        {0, 0, 0, 0x3D86594B},
        {1, 2, 3, 0x3F0DAB9F},
        {3, 2, 1, 0x3F23D70A},
        {-1.5f, 0.25f, 100, 0x3DF765FE},
    };
    for (const hash3_case& c : cases3)
        EXPECT_EQ(bits(fhash3d_su(c.x, c.y, c.z)), c.expected) << c.x << " " << c.y << " " << c.z;

    const hash4_case cases4[] = {
        {0, 0, 0, 0, 0x3F758106},
        {1, 2, 3, 4, 0x3F523A2A},
        {4, 3, 2, 1, 0x3EB4D6A1},
        {-1.5f, 0.25f, 100, -8, 0x3F3837B5},
    };
    for (const hash4_case& c : cases4)
        EXPECT_EQ(bits(fhash4d_su(c.x, c.y, c.z, c.w)), c.expected) << c.x << " " << c.y;
}

// One walk through the generators and hashes, run on the host and in a kernel.
constexpr int walk_len = 10;
constexpr int walk_hashes = 8;

struct walk_result {
    int s32[walk_len];
    float u32[walk_len];
    int sn32[walk_len];
    float n32[walk_len];
    long s64[walk_len];
    double d64[walk_len];
    float f64[walk_len];
    int edge32[3];
    long edge64[3];
    float null32, nulln32, nullf64;
    double nulld64;
    float h1[walk_hashes], h1neg[walk_hashes], h3[walk_hashes], h4[walk_hashes];
    float h_inf, h_ninf, h_nan, h_10000, h_0;
};

struct generator_walk {
    ZEFCU_HD walk_result operator()() const
    {
        walk_result w;
        int s = 133;
        for (int i = 0; i < walk_len; ++i) {
            w.u32[i] = dpr32_randf(&s);
            w.s32[i] = s;
        }
        s = 133;
        for (int i = 0; i < walk_len; ++i) {
            w.n32[i] = dpr32_randnf(&s);
            w.sn32[i] = s;
        }
        long l = 133;
        for (int i = 0; i < walk_len; ++i) {
            w.d64[i] = dpr64_randd(&l);
            w.s64[i] = l;
        }
        l = 133;
        for (int i = 0; i < walk_len; ++i) w.f64[i] = dpr64_randf(&l);
        const int from32[3] = {-1, INT_MIN, INT_MAX};
        const long from64[3] = {-1, LONG_MIN, LONG_MAX};
        for (int i = 0; i < 3; ++i) {
            w.edge32[i] = from32[i];
            dpr32_nextseed(&w.edge32[i]);
            w.edge64[i] = from64[i];
            dpr64_nextseed(&w.edge64[i]);
        }
        w.null32 = dpr32_randf(nullptr);
        w.nulln32 = dpr32_randnf(nullptr);
        w.nulld64 = dpr64_randd(nullptr);
        w.nullf64 = dpr64_randf(nullptr);
        for (int i = 0; i < walk_hashes; ++i) {
            const float x = 0.37f * i * i - 3.5f;
            w.h1[i] = fhash1d_su(x);
            w.h1neg[i] = fhash1d_su(-x);
            w.h3[i] = fhash3d_su(x, 2.0f * x, 1.0f - x);
            w.h4[i] = fhash4d_su(x, -x, 0.5f * x, 7.0f);
        }
        w.h_inf = fhash1d_su(finf);
        w.h_ninf = fhash1d_su(-finf);
        w.h_nan = fhash1d_su(fnan);
        w.h_10000 = fhash1d_su(10000.0f);
        w.h_0 = fhash1d_su(0.0f);
        return w;
    }
};

// What holds on either side, whatever the rounding of the hashes.
void expect_hash_properties(const walk_result& w)
{
    for (int i = 0; i < walk_hashes; ++i) {
        SCOPED_TRACE(i);
        for (float h : {w.h1[i], w.h3[i], w.h4[i]}) {
            EXPECT_GE(h, 0.0f);
            EXPECT_LT(h, 1.0f);
        }
        EXPECT_EQ(bits(w.h1neg[i]), bits(w.h1[i]));  // the hash is even
    }
    EXPECT_TRUE(std::isnan(w.h_inf));
    EXPECT_TRUE(std::isnan(w.h_ninf));
    EXPECT_TRUE(std::isnan(w.h_nan));
    EXPECT_EQ(bits(w.h_10000), bits(w.h_0));
}

TEST(Dprg, KernelAgreesWithHost)
{
    const walk_result h = generator_walk{}();
    const walk_result d = zefcu_test::on_device(generator_walk{});

    // The integer recurrences and uniform values are identical on both sides.
    for (int i = 0; i < walk_len; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.s32[i], h.s32[i]);
        EXPECT_EQ(bits(d.u32[i]), bits(h.u32[i]));
        EXPECT_EQ(d.sn32[i], h.sn32[i]);
        EXPECT_EQ(d.s64[i], h.s64[i]);
        EXPECT_EQ(bits(d.d64[i]), bits(h.d64[i]));
        EXPECT_EQ(bits(d.f64[i]), bits(h.f64[i]));
        // The device's logf and cosf may differ from the host's by a unit or two.
        EXPECT_LE(zefcu_test::ulp_distance(d.n32[i], h.n32[i]), zefcu_test::normal_deviate_ulps);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.edge32[i], h.edge32[i]) << i;
        EXPECT_EQ(d.edge64[i], h.edge64[i]) << i;
    }
    EXPECT_EQ(bits(d.null32), bits(h.null32));
    EXPECT_EQ(bits(d.nulld64), bits(h.nulld64));
    EXPECT_EQ(bits(d.nullf64), bits(h.nullf64));
    EXPECT_LE(zefcu_test::ulp_distance(d.nulln32, h.nulln32), zefcu_test::normal_deviate_ulps);

    // Anchor the host walk, so that agreement is not between two wrong results.
    EXPECT_EQ(h.s32[1], 286709143);
    EXPECT_EQ(h.sn32[0], 286709143);
    EXPECT_EQ(h.s64[1], 736809936);
    EXPECT_EQ(h.edge32[0], 536845776);
    EXPECT_EQ(h.edge64[1], 2147483648);
    EXPECT_EQ(bits(h.h_0), 0x3F24A8C1u);

    // Hashes may differ where the device fuses multiply-adds; only their
    // properties are common to both sides.
    expect_hash_properties(h);
    expect_hash_properties(d);
}

}  // namespace
