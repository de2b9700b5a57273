#include "support/complex_cases.hpp"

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
    // Magnitudes whose squares underflow to zero or overflow to infinity.
    static constexpr double square_underflows = 1e-200;
    static constexpr double square_underflows_too = 1e-170;
    static constexpr double square_overflows = 1e200;

    static double ref_angle(double re, double im) { return zefcu_test::plain_arg(re, im); }

    static constexpr grid_ranges grid = {-200, 200, -40, 7, -60, 60};
    // Results over the ordinary grid as recorded from the unscaled formulas.
    static constexpr std::uint64_t grid_digests[n_grid_ops] = {
        0xd46137a7d9a6dad5ull, 0x9eb5c69c27b9cd89ull, 0x92cfd66d34e9136cull, 0xae316ba26e10c4fbull,
        0x136d7829b824aa39ull, 0x576a4eb7fca184edull, 0x6445ab0e4fdad009ull, 0xf87b1449270f0a19ull,
        0x468b0db43f6bd9d9ull, 0xe11c646face89ed9ull, 0x71cf3a8368ba6edull, 0xb374fc8bc8ba19c1ull,
        0x771129167aaabac1ull, 0x993359f3ca1f81efull, 0x368c5820467aa8e5ull, 0xd96ef0f70562e173ull,
        0xeade6817c3ddce71ull, 0x1645b5a697b67a58ull, 0x73315d11d225afd7ull, 0x14882c7959b13a59ull,
        0x8d0a300eb5e66b48ull, 0xd41c2b0c2d6bf089ull, 0xe74eae4528a7cae9ull,
    };

    // Arguments whose exponentials or squares overflow in double.
    static std::vector<pair<double>> function_inputs()
    {
        return {{0.5, 400.0}, {800.0, 0.5}, {709.5, 0.25}, {0.25, 709.5}};
    }

    static void selftest() { test_cucomp128_1(); }
    static std::vector<std::string> selftest_size_lines()
    {
        return {"sizeof double=64", "sizeof double=64", "sizeof complex=128",
                "sizeof cucomp128=128"};
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Cucomp128, CucompAnyPrecision, cucomp128);

}  // namespace complex_cases

namespace {

TEST(Cucomp128, AnglesOfTheImaginaryUnit)
{
    EXPECT_TRUE(same(log(dtocomp(0, 1)), 0.0, 1.5707963267948966)) << "log(i)";
    EXPECT_EQ(bits(arg(dtocomp(0, 1))), bits(1.5707963267948966));
}

}  // namespace
