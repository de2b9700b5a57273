#include "support/complex_accuracy.hpp"

using namespace zefcuda::cmp;
using complex_cases::same;
using zefcu_test::bits;

namespace {

// The angles are the double ones rounded to float.
constexpr float pi_rounded = 3.1415927410125732421875f;
constexpr float quarter_pi_rounded = 0.785398185253143310546875f;

}  // namespace

namespace complex_cases {

template <>
struct complex_traits<cucomp64> {
    using real = float;
    ZEFCU_HD static cucomp64 make(float r, float i) { return dtocomp64(r, i); }

    static constexpr std::size_t record_bytes = 8;
    static constexpr float nan = zefcuda::fnan;
    static constexpr float inf = zefcuda::finf;
    static constexpr float max_finite = 3.4028234663852886e38f;
    static constexpr float min_subnormal = 1.4e-45f;
    static constexpr float ulp_of_two = 0x1p-22f;
    static constexpr unsigned sign_bit = 0x80000000u;
    static constexpr float pi = pi_rounded;
    static constexpr float pow_tolerance = 4e-6f;

    // The angle is computed in double from the widened parts and rounded once.
    static float ref_angle(float re, float im)
    {
        const double angle = zefcu_test::plain_arg(static_cast<double>(re), static_cast<double>(im));
        return static_cast<float>(angle);
    }

    static constexpr grid_ranges grid = {-28, 28, -20, 4, -20, 20};
    // How many results over the ordinary grid the mending changes, and the
    // digests of all results (those of unchanged operations as recorded from
    // the unscaled formulas).
    static constexpr int grid_changes[n_grid_ops] = {
        0, 0, 0, 9802, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 6287, 6226, 8712, 6272, 6226, 8695, 87, 1329,
    };
    static constexpr std::uint64_t grid_digests[n_grid_ops] = {
        0xdf35401942e66e31ull, 0x2c1e587cb0344315ull, 0x8b2eb90ca97cca4dull, 0x89f9005af69a3988ull,
        0x4fc481078a0d68cdull, 0x62738eecb4247d31ull, 0x49643d4c0aaa26c9ull, 0x4e55c1f8f1d5ac79ull,
        0x378126247dd28c9ull, 0x59612d391b6d7cc9ull, 0xdc6a1de868a46eedull, 0xb374fc8bc8ba19c1ull,
        0xacf5f2e6445726a0ull, 0x1dda03c9ddb3e1bfull, 0x11878322d1ebab84ull, 0xa16ea475d373a982ull,
        0x288f20e0fbb63a63ull, 0x9977990130305f15ull, 0x22d353712477065aull, 0x9ec6faf45b6d9abull,
        0xc07c785c257fcfe9ull, 0x228610d70581969dull, 0x53022d6127b56385ull,
    };

    // A point where float rounding shows.
    static std::vector<pair<float>> function_inputs() { return {{0.1f, 0.3f}, {-1e-3f, 7.5f}}; }

    // Finite operands where the plain formulas overflow or underflow in float.
    static std::vector<cfn_case<float>> extremes()
    {
        return {
            {f_div, {1e20f, 1e20f}, {1e20f, 1e20f}},
            {f_div, {1, 1}, {1e20f, 1e20f}},
            {f_div, {1, 2}, {1e-20f, 0}},
            {f_div, {1, 2}, {0, -1e-19f}},
            {f_div, {1, 2}, {1e20f, 0}},
            {f_div, {3e38f, 3e38f}, {3e38f, 3e37f}},
            {f_div, {3e-40f, 4e-40f}, {1e-38f, -2e-38f}},
            {f_div, {1e-30f, 1e-30f}, {4e-30f, 3e-30f}},
            {f_real_over, {1, 0}, {1e-20f, 1e-20f}},
            {f_abs, {1e20f, 1e20f}},
            {f_abs, {3e-40f, 4e-40f}},
            {f_abs, {3e38f, 3e38f}},
            {f_abs, {1e30f, -1e-30f}},
            {f_log, {1e30f, 1e30f}},
            {f_log, {1e-30f, -1e-30f}},
            {f_log, {1.4e-45f, 0}},
            {f_log, {-1e-40f, 2e-40f}},
            {f_log10, {-1e30f, -1e29f}},
            // pow is exp(w log z): the rounding of log |z| comes back multiplied
            // by |w log z| (near 35 here), as it does at ordinary magnitudes.
            {f_pow, {1e30f, 1e30f}, {0.5f, 0}, 16},
            {f_pow, {1e-30f, 0}, {0.5f, 0}, 16},
            {f_pow, {1e-30f, 1e-30f}, {-1, 0}, 16},
            {f_exp, {88.9f, 1e-30f}},
            {f_exp, {89, 0.5f}},
            {f_exp, {89, 2}},
            {f_exp, {200, 0}},
            {f_sin, {0, 89}},
            {f_sin, {0.3f, -89}},
            {f_sin, {2.5f, 88.5f}},
            {f_cos, {0.3f, 89}},
            {f_cos, {-2, -88.9f}},
            {f_sinh, {89, 0.3f}},
            {f_sinh, {-89.2f, 2}},
            {f_sinh, {200, 0}},
            {f_cosh, {-89, 2}},
            {f_cosh, {88.5f, 0}},
            {f_tanh, {200, 0}},
            {f_tanh, {-50, 0.7f}},
            {f_tan, {0.5f, 60}},
            {f_tan, {1, -200}},
            {f_sqrt, {3e38f, 3e38f}},
            {f_sqrt, {-3e38f, 1e-38f}},
            {f_sqrt, {1.4e-45f, 0}},
            {f_sqrt, {1e-40f, -1e-40f}},
            {f_asin, {1e30f, 1e30f}},
            {f_asin, {1e-30f, -1e-40f}},
            {f_asin, {1, 1e-20f}},
            {f_acos, {-1e-30f, 1e30f}},
            {f_acos, {1, 1e-25f}},
            {f_atan, {1e-30f, 1e-30f}},
            {f_atan, {-1e30f, 1e5f}},
            {f_asinh, {1e-30f, 1e30f}},
            {f_acosh, {1e30f, 1e-30f}},
            {f_atanh, {1, 1e-30f}},
            {f_atanh, {1e30f, -1e30f}},
        };
    }
    static constexpr const char* reference_table = "complex_reference_float.txt";
    static constexpr const char* precision_name = "float";
    static constexpr long long extreme_ulps = 4;
    static constexpr long long function_ulps = 4;
    static constexpr float ln10 = 2.30258512f;

    static void selftest() { test_cucomp64_1(); }
    static std::vector<std::string> selftest_size_lines()
    {
        return {"sizeof float=32", "sizeof double=64", "sizeof complex=64", "sizeof cucomp64=64"};
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Cucomp64, CucompAnyPrecision, cucomp64);
INSTANTIATE_TYPED_TEST_SUITE_P(Cucomp64, CucompReferences, cucomp64);
INSTANTIATE_TYPED_TEST_SUITE_P(Cucomp64, CucompAccuracy, cucomp64);

}  // namespace complex_cases

namespace {

TEST(Cucomp64, ProductIsRoundedInSinglePrecision)
{
    // (1 + 2^-13)(1 - 2^-13) rounds to 1 in float, so the real part of the
    // product is 0; formed in double it would be -2^-26.
    const float p = 1.0f + 0x1p-13f, r = 1.0f - 0x1p-13f;
    EXPECT_TRUE(same(dtocomp64(p, 1) * dtocomp64(r, 1), 0.0f, 2.0f)) << "(1+e,1)*(1-e,1)";
}

TEST(Cucomp64, AnglesAreTheDoubleOnesRoundedToFloat)
{
    EXPECT_EQ(bits(pi_rounded), 0x40490FDBu);
    EXPECT_TRUE(same(log(dtocomp64(1, 1)), ::logf(::sqrtf(2.0f)), quarter_pi_rounded))
        << "log(1+i)";
    EXPECT_EQ(bits(arg(dtocomp64(1, 1))), bits(quarter_pi_rounded));
}

}  // namespace
