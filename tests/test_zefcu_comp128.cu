#include "support/complex_accuracy.hpp"

#include <cmath>
#include <cstring>
#include <random>

using namespace zefcuda::cmp;
using complex_cases::same;
using zefcu_test::bits;

namespace complex_cases {

template <>
struct complex_traits<cucomp128> {
    using real = double;
    ZEFCU_HD static cucomp128 make(double r, double i) { return dtocomp(r, i); }

    static constexpr std::size_t record_bytes = 16;
    static constexpr double nan = zefcuda::nan;
    static constexpr double inf = zefcuda::inf;
    static constexpr double max_finite = 1.7976931348623157e308;
    static constexpr double min_subnormal = 4.9e-324;
    static constexpr double ulp_of_two = 0x1p-51;
    static constexpr unsigned long long sign_bit = 0x8000000000000000ull;
    static constexpr double pi = zefcuda::pi;
    static constexpr double pow_tolerance = 1e-14;

    static double ref_angle(double re, double im) { return zefcu_test::plain_arg(re, im); }

    static constexpr grid_ranges grid = {-200, 200, -40, 7, -60, 60};
    // How many results over the ordinary grid the mending changes, and the
    // digests of all results (those of unchanged operations as recorded from
    // the unscaled formulas).
    static constexpr int grid_changes[n_grid_ops] = {
        0, 0, 0, 1147, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 7226, 7219, 8829, 7213, 7219, 8816, 84, 1869,
    };
    static constexpr std::uint64_t grid_digests[n_grid_ops] = {
        0xd46137a7d9a6dad5ull, 0x9eb5c69c27b9cd89ull, 0x92cfd66d34e9136cull, 0x2c8e5b992b80810full,
        0x136d7829b824aa39ull, 0x576a4eb7fca184edull, 0x6445ab0e4fdad009ull, 0xf87b1449270f0a19ull,
        0x468b0db43f6bd9d9ull, 0xe11c646face89ed9ull, 0x71cf3a8368ba6edull, 0xb374fc8bc8ba19c1ull,
        0x771129167aaabac1ull, 0x993359f3ca1f81efull, 0x368c5820467aa8e5ull, 0x19ee55ea20dc7a26ull,
        0x82c428988bbe168aull, 0x168f60357ccde4eull, 0x7833c455fd77c3d2ull, 0xd7d1b3d68f2328b6ull,
        0xa6a4036bf50b09eaull, 0x778e56bb07133af5ull, 0x37268c14f7ed80baull,
    };

    static std::vector<pair<double>> function_inputs() { return {{0.1, 0.3}, {-1e-3, 7.5}}; }

    // Finite operands where the plain formulas overflow or underflow.
    static std::vector<cfn_case<double>> extremes()
    {
        return {
            {f_div, {1e200, 1e200}, {1e200, 1e200}},
            {f_div, {1, 1}, {1e200, 1e200}},
            {f_div, {1, 2}, {1e-200, 0}},
            {f_div, {1, 2}, {0, -1e-170}},
            {f_div, {1, 2}, {1e200, 0}},
            {f_div, {1e308, 1e308}, {1e308, 1e307}},
            {f_div, {3e-310, 4e-310}, {1e-300, -2e-300}},
            {f_div, {1e-300, 1e-300}, {4e-300, 3e-300}},
            {f_real_over, {1, 0}, {1e-200, 1e-200}},
            {f_abs, {1e200, 1e200}},
            {f_abs, {3e-310, 4e-310}},
            {f_abs, {1.5e308, 1.5e308}},
            {f_abs, {1e300, -1e-300}},
            {f_log, {1e300, 1e300}},
            {f_log, {1e-300, -1e-300}},
            {f_log, {5e-324, 0}},
            {f_log, {-1e-310, 2e-310}},
            {f_log10, {-1e300, -1e299}},
            // pow is exp(w log z): the rounding of log |z| comes back multiplied
            // by |w log z| (near 350 here), as it does at ordinary magnitudes.
            {f_pow, {1e300, 1e300}, {0.5, 0}, 256},
            {f_pow, {1e-200, 0}, {0.5, 0}, 256},
            {f_pow, {1e-300, 1e-300}, {-1, 0}, 256},
            {f_exp, {709.9, 1e-300}},
            {f_exp, {710, 0.5}},
            {f_exp, {710, 2}},
            {f_exp, {1000, 0}},
            {f_sin, {0, 710}},
            {f_sin, {0.3, -710}},
            {f_sin, {2.5, 709.5}},
            {f_cos, {0.3, 710}},
            {f_cos, {-2, -709.9}},
            {f_sinh, {710, 0.3}},
            {f_sinh, {-710.3, 2}},
            {f_sinh, {1000, 0}},
            {f_cosh, {-710, 2}},
            {f_cosh, {709.5, 0}},
            {f_tanh, {1000, 0}},
            {f_tanh, {-400, 0.7}},
            {f_tan, {0.5, 400}},
            {f_tan, {1, -1000}},
            {f_sqrt, {1e308, 1e308}},
            {f_sqrt, {-1e308, 1e-308}},
            {f_sqrt, {5e-324, 0}},
            {f_sqrt, {1e-310, -1e-310}},
            {f_asin, {1e300, 1e300}},
            {f_asin, {1e-300, -1e-310}},
            {f_asin, {1, 1e-160}},
            {f_acos, {-1e-300, 1e300}},
            {f_acos, {1, 1e-200}},
            {f_atan, {1e-300, 1e-300}},
            {f_atan, {-1e300, 1e10}},
            {f_asinh, {1e-300, 1e300}},
            {f_acosh, {1e300, 1e-300}},
            {f_atanh, {1, 1e-300}},
            {f_atanh, {1e300, -1e300}},
        };
    }
    static constexpr const char* reference_table = "complex_reference_double.txt";
    static constexpr const char* precision_name = "double";
    static constexpr long long extreme_ulps = 4;
    static constexpr long long function_ulps = 4;
    static constexpr double ln10 = 2.302585092994046;

    static void selftest() { test_cucomp128_1(); }
    static std::vector<std::string> selftest_size_lines()
    {
        return {"sizeof double=64", "sizeof double=64", "sizeof complex=128",
                "sizeof cucomp128=128"};
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Cucomp128, CucompAnyPrecision, cucomp128);
INSTANTIATE_TYPED_TEST_SUITE_P(Cucomp128, CucompReferences, cucomp128);
INSTANTIATE_TYPED_TEST_SUITE_P(Cucomp128, CucompAccuracy, cucomp128);

}  // namespace complex_cases

namespace {

// log and pow take arg's angle below the positive axis at every magnitude:
// pow(z, i) = exp(-angle) cis(log |z|) does not jump between neighbours.
TEST(Cucomp128, LogAndPowFollowTheAngleBelowTheAxis)
{
    for (double y : {-1e-300, -1e-200, -5e-324}) {
        SCOPED_TRACE(y);
        const cucomp128 z = dtocomp(1e100, y);
        EXPECT_EQ(bits(log(z).im), bits(6.283185307179587));
        const cucomp128 p = pow(z, dtocomp(0, 1)), q = pow(dtocomp(1e100, -1e-100), dtocomp(0, 1));
        EXPECT_NEAR(p.re, q.re, 1e-15);
        EXPECT_NEAR(p.im, q.im, 1e-15);
    }
}

TEST(Cucomp128, AnglesOfTheImaginaryUnit)
{
    EXPECT_TRUE(same(log(dtocomp(0, 1)), 0.0, 1.5707963267948966)) << "log(i)";
    EXPECT_EQ(bits(arg(dtocomp(0, 1))), bits(1.5707963267948966));
}

// The quotient's unscaled path gives the scaled one's bits wherever it is
// taken: random divisors at magnitudes across each precision's range, most
// of them near the edges of the unscaled one, and
// dividends that nearly cancel a part (a = i t b + a small e), so that both
// the plain formula and the sum of products are checked.  Inputs just
// outside the range go the scaled way.
template <typename T>
void expect_unscaled_quotient_as_scaled(int max_exponent)
{
    using namespace zefcuda::cmp::detail;
    std::mt19937_64 g(26);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::uniform_int_distribution<int> near(-max_exponent - 2, max_exponent + 2), any(-8 * max_exponent, 8 * max_exponent);
    int unscaled = 0, cancelling = 0;
    for (int n = 0; n < 200000; ++n) {
        const int eb = n % 5 < 3 ? near(g) : any(g), ea = n % 7 < 4 ? near(g) : any(g);
        const T br = static_cast<T>(std::ldexp(u(g), eb)), bi = static_cast<T>(std::ldexp(u(g), eb - n % 3));
        T ar = static_cast<T>(std::ldexp(u(g), ea)), ai = static_cast<T>(std::ldexp(u(g), ea));
        if (n % 2 == 0) {
            const T t = static_cast<T>(std::ldexp(u(g), ea - eb));
            ar = -t * bi + static_cast<T>(std::ldexp(u(g), ea - 30));
            ai = t * br;
        }
        if (!divides_unscaled(ar, ai, br, bi)) continue;
        ++unscaled;
        const T p1 = ar * br, p2 = ai * bi;
        if (std::fabs(p1 + p2) < T(0.25) * (std::fabs(p1) + std::fabs(p2))) ++cancelling;
        const cucomp_parts<T> fast = divide_unscaled(ar, ai, br, bi), scaled = divide_finite(ar, ai, br, bi);
        ASSERT_EQ(std::memcmp(&fast.re, &scaled.re, sizeof(T)), 0) << ar << " " << ai << " / " << br << " " << bi;
        ASSERT_EQ(std::memcmp(&fast.im, &scaled.im, sizeof(T)), 0) << ar << " " << ai << " / " << br << " " << bi;
    }
    EXPECT_GT(cancelling, 1000);
    EXPECT_GT(unscaled, 20000);
    const T lo = cucomp_real<T>::min_unscaled, hi = cucomp_real<T>::max_unscaled;
    EXPECT_TRUE(divides_unscaled(lo, -hi, hi, T(0)));
    EXPECT_FALSE(divides_unscaled(T(1), T(1), lo / 2, T(1)));
    EXPECT_FALSE(divides_unscaled(T(1), hi * 2, T(1), T(1)));
    EXPECT_FALSE(divides_unscaled(T(1), T(1), T(0), T(0)));
}

TEST(CucompQuotient, UnscaledPathGivesTheScaledBits)
{
    expect_unscaled_quotient_as_scaled<double>(200);
    expect_unscaled_quotient_as_scaled<float>(18);
}

}  // namespace
