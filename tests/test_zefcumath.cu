#include "support/value_grid.hpp"
#include "support/zefcu_test.hpp"

#include <climits>
#include <cmath>

using namespace zefcuda;
using zefcu_test::bits;

namespace {

const double half_pi = 0x1.921fb54442d19p+0;  // 0x3FF921FB54442D19, half the library's pi
const double two_pi = 0x1.921fb54442d19p+2;   // 0x401921FB54442D19

TEST(Zefcumath, PrintsPi)
{
    std::string out = zefcu_test::capture_stdout([] { test_zefcumath1(); });
    EXPECT_EQ(zefcu_test::lines(out), std::vector<std::string>{"pi = 3.1415926535897936"});
    EXPECT_EQ(out.back(), '\n');
}

TEST(Zefcumath, AbsoluteValuesNegateOnlyBelowZero)
{
    EXPECT_EQ(bits(dabs(-0.0)), bits(-0.0));
    EXPECT_EQ(dabs(-3.25), 3.25);
    EXPECT_EQ(dabs(3.25), 3.25);
    EXPECT_TRUE(std::isnan(dabs(zefcuda::nan)));
    EXPECT_EQ(dabs(-inf), inf);
    EXPECT_EQ(bits(zefcuda::fabs(-2.5f)), bits(2.5f));
    EXPECT_EQ(bits(zefcuda::fabs(-0.0f)), bits(-0.0f));
    EXPECT_TRUE(std::isnan(zefcuda::fabs(fnan)));
}

struct fmod_case {
    double a, b, expected;
};

TEST(Zefcumath, FloatingModAddsModulusOnceWhenNegative)
{
    const fmod_case cases[] = {
        {7.0, 3.0, 1.0},     {-7.5, 2.0, 0.5},   {-1e-20, 1.0, 1.0},  // rounds up to b itself
        {-0.0, 1.0, -0.0},   {-3.0, 3.0, -0.0},  {5.5, -2.0, 1.5},
        {-5.5, -2.0, -3.5},
    };
    for (const fmod_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mod(" << c.a << ", " << c.b << ")");
        EXPECT_EQ(bits(mod(c.a, c.b)), bits(c.expected));
        EXPECT_EQ(bits(mod(static_cast<float>(c.a), static_cast<float>(c.b))),
                  bits(static_cast<float>(c.expected)));
    }
    EXPECT_TRUE(std::isnan(mod(1.0, 0.0)));
    EXPECT_TRUE(std::isnan(mod(1.0f, 0.0f)));
    EXPECT_TRUE(std::isnan(mod(zefcuda::nan, 2.0)));
    EXPECT_TRUE(std::isnan(mod(inf, 2.0)));
}

template <typename I>
struct int_case {
    I a, b, mod, truediv;
};

template <typename I, size_t N>
void expect_int_cases(const int_case<I> (&cases)[N])
{
    for (const int_case<I>& c : cases) {
        SCOPED_TRACE(testing::Message() << "a = " << c.a << ", b = " << c.b);
        EXPECT_EQ(mod(c.a, c.b), c.mod);
        EXPECT_EQ(truediv(c.a, c.b), c.truediv);
    }
}

TEST(Zefcumath, IntegerModAndFloorDivision)
{
    const int_case<int> ints[] = {
        {7, 3, 1, 2},
        {-1, 3, 2, -1},
        {-3, 3, 0, -1},
        {-7, 2, 1, -4},
        {7, 2, 1, 3},
        {-7, -2, -1 + -2, 3},  // remainder -1, modulus added once
        {-6, 3, 0, -2},
        {6, -3, 0, -2},
        {7, -2, 1, -4},
        {0, -3, 0, 0},
        {-1, -3, -4, 0},
        {1, -3, 1, -1},
        {5, 0, 5, 0},
        {INT_MIN, 0, INT_MIN, 0},
        {INT_MIN, -1, 0, INT_MIN},  // the quotient 2^31 wraps
        {INT_MAX, -1, 0, -INT_MAX},
        {INT_MIN, 1, 0, INT_MIN},
        {INT_MIN, 3, 1, -715827883},
        {INT_MAX, INT_MIN, INT_MAX, -1},
        {-2, INT_MIN, INT_MAX - 1, 0},  // -2 + INT_MIN wraps
        {INT_MIN, INT_MAX, INT_MAX - 1, -2},
    };
    expect_int_cases(ints);

    const int_case<long> longs[] = {
        {-1, 3, 2, -1},
        {-7, 2, 1, -4},
        {-(1L << 40) - 1, 2, 1, -(1L << 39) - 1},  // beyond the 32-bit range
        {1L << 40, -3, 1, -366503875926},
        {5, 0, 5, 0},
        {LONG_MIN, -1, 0, LONG_MIN},
        {LONG_MIN, 0, LONG_MIN, 0},
        {LONG_MAX, -1, 0, -LONG_MAX},
        {-2, LONG_MIN, LONG_MAX - 1, 0},
    };
    expect_int_cases(longs);
}

TEST(Zefcumath, FloorDivisionAndModRecomposeTheDividend)
{
    const long dividends[] = {INT_MIN, INT_MIN + 1, -1000001, -7, -1, 0, 1, 6, 999999, INT_MAX};
    const int moduli[] = {1, 2, 3, 7, 1000, INT_MAX};
    for (long a : dividends)
        for (int b : moduli) {
            const int ia = static_cast<int>(a);
            const int m = mod(ia, b);
            EXPECT_EQ(static_cast<long>(b) * truediv(ia, b) + m, a) << a << " / " << b;
            EXPECT_GE(m, 0);
            EXPECT_LT(m, b);
            const long la = a * 4096;
            EXPECT_EQ(b * truediv(la, static_cast<long>(b)) + mod(la, static_cast<long>(b)), la);
        }
}

template <typename T>
struct minmax_case {
    T a, b, min, max;
};

template <typename T>
void expect_minmax_cases()
{
    const T n = std::numeric_limits<T>::quiet_NaN();
    const T i = std::numeric_limits<T>::infinity();
    const minmax_case<T> cases[] = {
        {n, 2, 2, 2},   {2, n, 2, 2},   {n, n, n, n},   {1, 2, 1, 2},      {2, 1, 1, 2},
        {-i, i, -i, i}, {n, -i, -i, -i}, {+0.0, -0.0, +0.0, -0.0},  // equal: min first, max second
        {-0.0, +0.0, -0.0, +0.0},
    };
    for (const minmax_case<T>& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.a << ", " << c.b << ")");
        EXPECT_EQ(bits(zefcuda::min(c.a, c.b)), bits(c.min));
        EXPECT_EQ(bits(zefcuda::max(c.a, c.b)), bits(c.max));
    }
}

TEST(Zefcumath, MinMaxPassOverNaN)
{
    expect_minmax_cases<double>();
    expect_minmax_cases<float>();
}

struct arg_case {
    double x, y;
    double expected;  // bit for bit
    double approx;    // the angle, to guard the formula of the quarter
};

TEST(Zefcumath, ArgBySector)
{
    const double r5 = std::sqrt(5.0), r2 = std::sqrt(2.0);
    const arg_case cases[] = {
        {0, 0, 0, 0},
        {1, 0, 0, 0},
        {0, 1, 1.5707963267948966, M_PI / 2},  // acos(0), not half the library's pi
        {-1, 0, pi, M_PI},
        {0, -1, 4.712388980384691, 3 * M_PI / 2},
        {1, -1e-300, two_pi, 2 * M_PI},  // just below the axis the sum rounds to 2 pi
        {2, 1, std::asin(1 / r5), std::atan2(1.0, 2.0)},
        {2, -1, std::asin(-1 / r5) + two_pi, 2 * M_PI + std::atan2(-1.0, 2.0)},
        {1, 2, std::acos(1 / r5), std::atan2(2.0, 1.0)},
        {-2, 1, pi - std::asin(1 / r5), std::atan2(1.0, -2.0)},
        {-2, -1, pi - std::asin(-1 / r5), 2 * M_PI + std::atan2(-1.0, -2.0)},
        {1, -2, two_pi - std::acos(1 / r5), 2 * M_PI + std::atan2(-2.0, 1.0)},
        // Diagonals belong to the first quarter, in the order tested, that holds them.
        {1, 1, std::asin(1 / r2), M_PI / 4},
        {-1, 1, std::acos(-1 / r2), 3 * M_PI / 4},
        {-1, -1, pi - std::asin(-1 / r2), 5 * M_PI / 4},
        {1, -1, 5.497787143782139, 7 * M_PI / 4},
        {zefcuda::nan, 1, 0, 0},
        {1, zefcuda::nan, 0, 0},
    };
    for (const arg_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "arg(" << c.x << ", " << c.y << ")");
        const double a = arg(c.x, c.y);
        EXPECT_EQ(bits(a), bits(c.expected)) << a;
        EXPECT_NEAR(a, c.approx, 1e-14);
    }
}

struct azel_case {
    double x, y, z, az, el;
};

TEST(Zefcumath, AzimuthElevationOnTheAxes)
{
    const azel_case cases[] = {
        {0, 0, 1, 0, half_pi},
        {0, 0, -1, 0, -half_pi},
        {0, 0, 0, 0, 0},
        {0, 0, -0.0, 0, 0},
        {1, 0, 0, 0, 0},
        {0, 1, 0, 1.5707963267948966, 0},
        {-1, 0, 0, pi, 0},
        {0, -1, 1, 4.712388980384691, std::atan(1.0)},
        {3, 0, -4, 0, std::atan(-4.0 / 3.0)},
        {zefcuda::nan, 0, 1, 0, 0},
    };
    for (const azel_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ", " << c.z << ")");
        double az = -7, el = -7;
        get_azel(c.x, c.y, c.z, &az, &el);
        EXPECT_EQ(bits(az), bits(c.az)) << az;
        EXPECT_EQ(bits(el), bits(c.el)) << el;
    }
    double both = -7;
    get_azel(0, -1, 1, &both, &both);  // the elevation is written last
    EXPECT_EQ(bits(both), bits(std::atan(1.0)));
}

// Points whose squared radius overflows or underflows, against long double
// references, on the host and in a kernel.
constexpr int n_extreme_points = 9;

struct extreme_angles {
    double arg[n_extreme_points], az[n_extreme_points], el[n_extreme_points];
};

struct eval_extreme_angles {
    double x[n_extreme_points], y[n_extreme_points], z[n_extreme_points];

    ZEFCU_HD extreme_angles operator()() const
    {
        extreme_angles r;
        for (int k = 0; k < n_extreme_points; ++k) {
            r.arg[k] = arg(x[k], y[k]);
            get_azel(x[k], y[k], z[k], &r.az[k], &r.el[k]);
        }
        return r;
    }
};

TEST(Zefcumath, ArgAndAzimuthElevationAtExtremes)
{
    const eval_extreme_angles e = {
        {1e300, 1e-200, -1e308, 3e-310, -1e-320, 1e300, 5e-324, 0, 1e-300},
        {1e300, 1e-200, 1e308, -4e-310, -1e-320, -1e-300, 0, 5e-324, -1e-300},
        {1e300, 1e-200, -1e308, -5e-310, 1e-321, 1e-300, 1e-200, -1e-200, 1e300},
    };
    const extreme_angles h = e(), d = zefcu_test::on_device(e);
    using L = long double;
    const L two_pi = 2 * std::acos(L(-1));
    for (int k = 0; k < n_extreme_points; ++k) {
        const L x = e.x[k], y = e.y[k], z = e.z[k];
        L want_arg = std::atan2(y, x);
        if (want_arg < 0) want_arg += two_pi;
        const double want[3] = {static_cast<double>(want_arg), static_cast<double>(want_arg),
                                static_cast<double>(std::atan2(z, std::hypot(x, y)))};
        const double host[3] = {h.arg[k], h.az[k], h.el[k]}, dev[3] = {d.arg[k], d.az[k], d.el[k]};
        for (int j = 0; j < 3; ++j) {
            SCOPED_TRACE(testing::Message() << "point " << k << (j == 0 ? " arg" : j == 1 ? " az" : " el")
                                            << ", want " << zefcu_test::show_bits(want[j]));
            EXPECT_LE(zefcu_test::ulp_distance(host[j], want[j]), 2) << zefcu_test::show_bits(host[j]);
            EXPECT_LE(zefcu_test::ulp_distance(dev[j], want[j]), 4) << zefcu_test::show_bits(dev[j]);
        }
    }
}

// Points just below the positive x axis, from where y / r is an ordinary
// number to where it underflows (the angle is then 2 pi, not -0), and the
// axis itself with y = -0.
constexpr int n_cut_points = 6;

struct cut_angles {
    double a[n_cut_points];
};

struct eval_cut_angles {
    ZEFCU_HD cut_angles operator()() const
    {
        const double x[n_cut_points] = {1, 1e100, 1e300, 1e-300, 1e300, 1};
        const double y[n_cut_points] = {-1e-300, -1e-300, -1e-300, -5e-324, -5e-324, -0.0};
        cut_angles r;
        for (int k = 0; k < n_cut_points; ++k) r.a[k] = arg(x[k], y[k]);
        return r;
    }
};

TEST(Zefcumath, AngleJustBelowThePositiveAxisIsTwoPiAtEveryMagnitude)
{
    const cut_angles h = eval_cut_angles{}(), d = zefcu_test::on_device(eval_cut_angles{});
    for (int k = 0; k < n_cut_points; ++k) {
        SCOPED_TRACE(k);
        const double want = k + 1 < n_cut_points ? 2.0 * zefcuda::pi : -0.0;
        EXPECT_EQ(zefcu_test::bits(h.a[k]), zefcu_test::bits(want)) << zefcu_test::show_bits(h.a[k]);
        EXPECT_EQ(zefcu_test::bits(d.a[k]), zefcu_test::bits(want)) << zefcu_test::show_bits(d.a[k]);
    }
}

// Recorded from the unscaled formulas over parts whose squares and sums stay
// normal and finite.
constexpr std::uint64_t arg_grid_digest = 0x344ed9d552e4e8f2ull;
constexpr std::uint64_t azel_grid_digest = 0x38c1675dbf6e0364ull;

TEST(Zefcumath, OrdinaryGridMatchesRecordedAngles)
{
    using zefcu_test::show_bits;
    const std::vector<double> parts = zefcu_test::grid_reals<double>(6, 121, -250, 250);
    zefcu_test::bit_digest arg_digest;
    int differences = 0;
    for (double x : parts)
        for (double y : parts) {
            const double a = arg(x, y);
            arg_digest.add(a);
            if (bits(a) != bits(zefcu_test::plain_arg(x, y)) && differences++ < 3)
                ADD_FAILURE() << "arg(" << show_bits(x) << ", " << show_bits(y) << ") = " << show_bits(a);
        }
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(arg_digest.value(), arg_grid_digest) << "arg: digest 0x" << std::hex << arg_digest.value();

    const std::vector<double> parts3 = zefcu_test::grid_reals<double>(7, 25, -250, 250);
    zefcu_test::bit_digest azel_digest;
    differences = 0;
    for (double x : parts3)
        for (double y : parts3)
            for (double z : parts3) {
                double az, el, paz, pel;
                get_azel(x, y, z, &az, &el);
                zefcu_test::plain_get_azel(x, y, z, &paz, &pel);
                azel_digest.add(az);
                azel_digest.add(el);
                if ((bits(az) != bits(paz) || bits(el) != bits(pel)) && differences++ < 3)
                    ADD_FAILURE() << "get_azel(" << show_bits(x) << ", " << show_bits(y) << ", "
                                  << show_bits(z) << ") = " << show_bits(az) << ", " << show_bits(el);
            }
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(azel_digest.value(), azel_grid_digest)
        << "get_azel: digest 0x" << std::hex << azel_digest.value();
}

// Exact operations agree bit for bit on both sides; arg and get_azel may differ
// in the last bits where the device fuses the squares into multiply-adds.
struct math_sample {
    int imod[4], idiv[4];
    long lmod[2], ldiv[2];
    double dmod, dmin, dmax;
    float fmod_, fmin, fmax;
    double args[6];
    double az, el;
};

struct eval_math {
    ZEFCU_HD math_sample operator()() const
    {
        math_sample s;
        const int ia[4] = {-7, INT_MIN, 5, -2};
        const int ib[4] = {2, -1, 0, INT_MIN};
        for (int i = 0; i < 4; ++i) {
            s.imod[i] = mod(ia[i], ib[i]);
            s.idiv[i] = truediv(ia[i], ib[i]);
        }
        s.lmod[0] = mod(-(1L << 40) - 1, 2L);
        s.ldiv[0] = truediv(-(1L << 40) - 1, 2L);
        s.lmod[1] = mod(LONG_MIN, -1L);
        s.ldiv[1] = truediv(LONG_MIN, -1L);
        s.dmod = mod(-7.5, 2.0);
        s.dmin = zefcuda::min(+0.0, -0.0);
        s.dmax = zefcuda::max(zefcuda::nan, -0.0);
        s.fmod_ = mod(-1e-20f, 1.0f);
        s.fmin = zefcuda::min(fnan, 2.0f);
        s.fmax = zefcuda::max(+0.0f, -0.0f);
        const double ax[6] = {1, -1, 0, 1, -2, 1};
        const double ay[6] = {-1e-300, 0, -1, 1, -1, -2};
        for (int i = 0; i < 6; ++i) s.args[i] = arg(ax[i], ay[i]);
        get_azel(1, 2, 3, &s.az, &s.el);
        return s;
    }
};

TEST(Zefcumath, DeviceAgreesWithHost)
{
    const math_sample h = eval_math{}();
    const math_sample d = zefcu_test::on_device(eval_math{});
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.imod[i], h.imod[i]) << i;
        EXPECT_EQ(d.idiv[i], h.idiv[i]) << i;
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(d.lmod[i], h.lmod[i]) << i;
        EXPECT_EQ(d.ldiv[i], h.ldiv[i]) << i;
    }
    EXPECT_EQ(bits(d.dmod), bits(h.dmod));
    EXPECT_EQ(bits(d.dmin), bits(h.dmin));
    EXPECT_EQ(bits(d.dmax), bits(h.dmax));
    EXPECT_EQ(bits(d.fmod_), bits(h.fmod_));
    EXPECT_EQ(bits(d.fmin), bits(h.fmin));
    EXPECT_EQ(bits(d.fmax), bits(h.fmax));
    for (int i = 0; i < 6; ++i) EXPECT_LE(zefcu_test::ulp_distance(d.args[i], h.args[i]), 2) << i;
    EXPECT_LE(zefcu_test::ulp_distance(d.az, h.az), 2);
    EXPECT_LE(zefcu_test::ulp_distance(d.el, h.el), 2);
    // Known values on the host side, so that the comparison is not of two wrong results.
    EXPECT_EQ(h.idiv[1], INT_MIN);
    EXPECT_EQ(h.imod[3], INT_MAX - 1);
    EXPECT_EQ(bits(h.args[0]), bits(two_pi));
}

}  // namespace
