#include "support/zefcu_test.hpp"

#include <cmath>
#include <cstddef>

using namespace zefcuda::cmp;
using zefcu_test::bits;

namespace {

const double dnan = zefcuda::nan;
const double dinf = zefcuda::inf;
const double dmax = 1.7976931348623157e308;

std::string show(double x)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", x);
    return buf;
}

// Equal bit patterns (so the sign of a zero counts); any NaN matches a NaN.
bool same(double got, double want)
{
    return std::isnan(want) ? std::isnan(got) : bits(got) == bits(want);
}

testing::AssertionResult same(cucomp128 got, double re, double im)
{
    if (same(got.re, re) && same(got.im, im)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got (" << show(got.re) << ", " << show(got.im)
                                       << "), want (" << show(re) << ", " << show(im) << ")";
}

TEST(Cucomp128, RecordIsTwoTriviallyCopyableDoubles)
{
    EXPECT_EQ(sizeof(cucomp128), 16u);
    EXPECT_EQ(alignof(cucomp128), alignof(double));
    EXPECT_TRUE(std::is_trivially_copyable<cucomp128>::value);
    EXPECT_TRUE(std::is_standard_layout<cucomp128>::value);
    EXPECT_EQ(offsetof(cucomp128, re), 0u);
    EXPECT_EQ(offsetof(cucomp128, im), sizeof(double));
}

TEST(Cucomp128, ConstructionAndAssignment)
{
    EXPECT_TRUE(same(cucomp128(), 0.0, 0.0));
    EXPECT_TRUE(same(cucomp128(-2.5), -2.5, 0.0));

    cucomp128 z = dtocomp(3, 4);
    double x = -0.0;
    EXPECT_EQ(&(z = x), &z);
    EXPECT_TRUE(same(z, -0.0, 0.0));
    z = dtocomp(3, 4);
    EXPECT_EQ(&(z = 7.0), &z);
    EXPECT_TRUE(same(z, 7.0, 0.0));

    cucomp128 w = dtocomp(1, 2);
    EXPECT_EQ(&(z = w), &z);
    EXPECT_TRUE(same(z, 1.0, 2.0));
    EXPECT_EQ(real(dtocomp(5, -6)), 5.0);
    EXPECT_EQ(imag(dtocomp(5, -6)), -6.0);
}

TEST(Cucomp128, IndexZeroIsRealAnyOtherImaginary)
{
    const int indices[] = {0, 1, 5, -1};
    for (int k : indices) {
        SCOPED_TRACE(k);
        const cucomp128 c = dtocomp(3, 4);
        EXPECT_EQ(c[k], k == 0 ? 3.0 : 4.0);
        cucomp128 z = dtocomp(3, 4);
        int kk = k;
        z[kk] = 9.0;
        EXPECT_TRUE(same(z, k == 0 ? 9.0 : 3.0, k == 0 ? 4.0 : 9.0));
    }
}

struct value_case {
    const char* what;
    cucomp128 got;
    double re, im;
};

TEST(Cucomp128, ArithmeticOperators)
{
    const cucomp128 a = dtocomp(1, 1), b = dtocomp(1, -1);
    const value_case cases[] = {
        {"a+b", a + b, 2.0, 0.0},
        {"a-b", a - b, 0.0, 2.0},
        {"a*b", a * b, 2.0, 0.0},
        {"a/b", a / b, 0.0, 1.0},
        {"(3,4)*(0,1)", dtocomp(3, 4) * dtocomp(0, 1), -4.0, 3.0},
        {"(1,2)/(3,4)", dtocomp(1, 2) / dtocomp(3, 4), 11.0 / 25.0, 2.0 / 25.0},
        {"(1,2)+3", dtocomp(1, 2) + 3.0, 4.0, 2.0},
        {"(1,-0)-1", dtocomp(1, -0.0) - 1.0, 0.0, -0.0},
        {"(1,2)*-2", dtocomp(1, 2) * -2.0, -2.0, -4.0},
        {"(1,2)/2", dtocomp(1, 2) / 2.0, 0.5, 1.0},
    };
    for (const value_case& c : cases) EXPECT_TRUE(same(c.got, c.re, c.im)) << c.what;
}

TEST(Cucomp128, DivisionByZeroOrUnderflowingDenominator)
{
    const cucomp128 a = dtocomp(1, 2);
    const value_case cases[] = {
        {"(1,2)/(0,0)", a / dtocomp(0, 0), dinf, dinf},
        {"(0,0)/(0,0)", dtocomp(0, 0) / dtocomp(0, 0), dinf, dinf},
        {"(-1,-2)/(-0,-0)", dtocomp(-1, -2) / dtocomp(-0.0, -0.0), dinf, dinf},
        {"(NaN,NaN)/(0,0)", dtocomp(dnan, dnan) / dtocomp(0, 0), dinf, dinf},
        {"(1,2)/(1e-200,0)", a / dtocomp(1e-200, 0), dinf, dinf},
        {"(1,2)/(0,-1e-170)", a / dtocomp(0, -1e-170), dinf, dinf},
        {"(1,2)/(NaN,0)", a / dtocomp(dnan, 0), dinf, dinf},
        {"(1,2)/0.0", a / 0.0, dinf, dinf},
        {"(1,2)/-0.0", a / -0.0, dinf, dinf},
        {"(1,2)/NaN", a / dnan, dnan, dnan},
        // Unscaled: a squared magnitude that overflows gives 0 or NaN parts.
        {"(1,2)/(1e200,0)", a / dtocomp(1e200, 0), 0.0, 0.0},
        {"(1e200,0)/(1e200,0)", dtocomp(1e200, 0) / dtocomp(1e200, 0), dnan, 0.0},
    };
    for (const value_case& c : cases) EXPECT_TRUE(same(c.got, c.re, c.im)) << c.what;
}

struct order_case {
    cucomp128 a, b;
    bool eq, ne, gt, lt, ge, le;
};

TEST(Cucomp128, ComparisonsAreExactAndLexicographic)
{
    const order_case cases[] = {
        {dtocomp(1, 2), dtocomp(1, 1), false, true, true, false, true, false},
        {dtocomp(1, 2), dtocomp(0, 5), false, true, true, false, true, false},
        {dtocomp(0, 5), dtocomp(1, 2), false, true, false, true, false, true},
        {dtocomp(1, 2), dtocomp(1, 2), true, false, false, false, true, true},
        {dtocomp(0.0, -0.0), dtocomp(-0.0, 0.0), true, false, false, false, true, true},
        {dtocomp(1, 2), dtocomp(1, 2 + 0x1p-51), false, true, false, true, false, true},
        {dtocomp(dnan, 0), dtocomp(dnan, 0), false, true, false, false, false, false},
        {dtocomp(dnan, 0), dtocomp(1, 0), false, true, false, false, false, false},
        {dtocomp(1, 0), dtocomp(dnan, 0), false, true, false, false, false, false},
        {dtocomp(1, dnan), dtocomp(2, 0), false, true, false, true, false, true},
        {dtocomp(1, dnan), dtocomp(0, 0), false, true, true, false, true, false},
        {dtocomp(1, dnan), dtocomp(1, 0), false, true, false, false, false, false},
        {dtocomp(1, dnan), dtocomp(1, dnan), false, true, false, false, false, false},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.a.re << ", " << c.a.im << ") vs (" << c.b.re
                                        << ", " << c.b.im << ")");
        EXPECT_EQ(c.a == c.b, c.eq);
        EXPECT_EQ(c.a != c.b, c.ne);
        EXPECT_EQ(c.a > c.b, c.gt);
        EXPECT_EQ(c.a < c.b, c.lt);
        EXPECT_EQ(c.a >= c.b, c.ge);
        EXPECT_EQ(c.a <= c.b, c.le);
    }
}

struct predicate_case {
    cucomp128 z;
    bool nan_, inf_, real_, imag_, zero_;
};

TEST(Cucomp128, PredicatesAreExact)
{
    const predicate_case cases[] = {
        {dtocomp(0, 0), false, false, true, true, true},
        {dtocomp(-0.0, -0.0), false, false, true, true, true},
        {dtocomp(dnan, 0), true, false, true, false, false},
        {dtocomp(0, dnan), true, false, false, true, false},
        {dtocomp(dnan, 1), true, false, false, false, false},
        {dtocomp(dinf, 0), false, true, true, false, false},
        {dtocomp(1, -dinf), false, true, false, false, false},
        {dtocomp(dmax, 0), false, false, true, false, false},
        {dtocomp(0, -dmax), false, false, false, true, false},
        {dtocomp(4.9e-324, 1), false, false, false, false, false},
    };
    for (const predicate_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.z.re << ", " << c.z.im << ")");
        EXPECT_EQ(c.z.isnan(), c.nan_);
        EXPECT_EQ(c.z.isinf(), c.inf_);
        EXPECT_EQ(c.z.isreal(), c.real_);
        EXPECT_EQ(c.z.isimag(), c.imag_);
        EXPECT_EQ(c.z.iszero(), c.zero_);
    }
}

TEST(Cucomp128, NegationAndConjugateFlipSignBits)
{
    const unsigned long long sign = 0x8000000000000000ull;
    const cucomp128 zs[] = {dtocomp(0, 0), dtocomp(-0.0, -0.0), dtocomp(1, 0), dtocomp(-2, 3),
                            dtocomp(dnan, dinf)};
    for (const cucomp128& z : zs) {
        SCOPED_TRACE(testing::Message() << "(" << z.re << ", " << z.im << ")");
        const cucomp128 n = -z, c = z.conj(), fc = conj(z);
        EXPECT_EQ(bits(n.re), bits(z.re) ^ sign);
        EXPECT_EQ(bits(n.im), bits(z.im) ^ sign);
        EXPECT_EQ(bits(c.re), bits(z.re));
        EXPECT_EQ(bits(c.im), bits(z.im) ^ sign);
        EXPECT_EQ(bits(fc.re), bits(c.re));
        EXPECT_EQ(bits(fc.im), bits(c.im));
    }
}

TEST(Cucomp128, SpecialValuesOfTheFunctions)
{
    const value_case cases[] = {
        {"log(-1)", log(dtocomp(-1, 0)), 0.0, zefcuda::pi},
        {"log(0)", log(dtocomp(0, 0)), -dinf, 0.0},
        {"log(i)", log(dtocomp(0, 1)), 0.0, 1.5707963267948966},
        {"pow(0,0)", pow(dtocomp(0, 0), dtocomp(0, 0)), 0.0, 0.0},
        {"pow(0,2+i)", pow(dtocomp(0, 0), dtocomp(2, 1)), 0.0, 0.0},
        {"pow(-0,-1)", pow(dtocomp(-0.0, 0), dtocomp(-1, 0)), 0.0, 0.0},
        {"pow((NaN,0),1)", pow(dtocomp(dnan, 0), dtocomp(1, 0)), 0.0, 0.0},
        {"exp(0)", exp(dtocomp(0, 0)), 1.0, 0.0},
    };
    for (const value_case& c : cases) EXPECT_TRUE(same(c.got, c.re, c.im)) << c.what;

    EXPECT_EQ(abs(dtocomp(3, 4)), 5.0);
    EXPECT_EQ(dtocomp(3, 4).mag(), 5.0);
    EXPECT_EQ(bits(arg(dtocomp(0, 1))), bits(1.5707963267948966));
    EXPECT_EQ(bits(arg(dtocomp(0, -1))), bits(4.712388980384691));
    EXPECT_EQ(bits(dtocomp(-1, 0).arg()), bits(zefcuda::pi));
    EXPECT_EQ(bits(arg(dtocomp(0, 0))), bits(0.0));
    EXPECT_NEAR(pow(dtocomp(2, 0), dtocomp(2, 0)).re, 4.0, 1e-14);
}

// The formulas of the functions over plain pairs of doubles, one rounding per
// operation in the documented order, independent of the type under test.
struct pair_d {
    double re, im;
};

pair_d p_add(pair_d a, pair_d b) { return {a.re + b.re, a.im + b.im}; }
pair_d p_sub(pair_d a, pair_d b) { return {a.re - b.re, a.im - b.im}; }
pair_d p_mul(pair_d a, pair_d b) { return {a.re * b.re - a.im * b.im, a.im * b.re + a.re * b.im}; }
pair_d p_div(pair_d a, pair_d b)
{
    const double d = b.re * b.re + b.im * b.im;
    if (!(d > 0)) return {dinf, dinf};
    return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
}

const pair_d p_i = {0.0, 1.0}, p_minus_i = {-0.0, -1.0}, p_two = {2.0, 0.0}, p_two_i = {0.0, 2.0};

pair_d ref_exp(pair_d z) { return {::exp(z.re) * ::cos(z.im), ::exp(z.re) * ::sin(z.im)}; }
pair_d ref_sin(pair_d z)
{
    return p_div(p_sub(ref_exp(p_mul(p_i, z)), ref_exp(p_mul(p_minus_i, z))), p_two_i);
}
pair_d ref_cos(pair_d z)
{
    return p_div(p_add(ref_exp(p_mul(p_i, z)), ref_exp(p_mul(p_minus_i, z))), p_two);
}
pair_d ref_tan(pair_d z) { return p_div(ref_sin(z), ref_cos(z)); }
pair_d ref_sinh(pair_d z) { return p_div(p_sub(ref_exp(z), ref_exp({-z.re, -z.im})), p_two); }
pair_d ref_cosh(pair_d z) { return p_div(p_add(ref_exp(z), ref_exp({-z.re, -z.im})), p_two); }
pair_d ref_tanh(pair_d z) { return p_div(ref_sinh(z), ref_cosh(z)); }
pair_d ref_log(pair_d z)
{
    return {::log(::sqrt(z.re * z.re + z.im * z.im)), zefcuda::arg(z.re, z.im)};
}
pair_d ref_pow(pair_d z, pair_d w)
{
    if (!(::sqrt(z.re * z.re + z.im * z.im) > 0)) return {0.0, 0.0};
    return ref_exp(p_mul(w, ref_log(z)));
}

struct unary_function {
    const char* name;
    cucomp128 (*f)(cucomp128);
    pair_d (*ref)(pair_d);
};

TEST(Cucomp128, FunctionsFollowTheirFormulasBitForBit)
{
    const unary_function functions[] = {
        {"exp", [](cucomp128 z) { return exp(z); }, ref_exp},
        {"sin", [](cucomp128 z) { return sin(z); }, ref_sin},
        {"cos", [](cucomp128 z) { return cos(z); }, ref_cos},
        {"tan", [](cucomp128 z) { return tan(z); }, ref_tan},
        {"sinh", [](cucomp128 z) { return sinh(z); }, ref_sinh},
        {"cosh", [](cucomp128 z) { return cosh(z); }, ref_cosh},
        {"tanh", [](cucomp128 z) { return tanh(z); }, ref_tanh},
        {"log", [](cucomp128 z) { return log(z); }, ref_log},
    };
    // Ordinary points, signed zeros, the negative real axis, and arguments
    // whose exponentials or squares overflow.
    const pair_d inputs[] = {{0.5, -1.25},  {-2.0, 3.0},    {0.0, 0.0},     {-0.0, 1.0},
                             {1.0, -0.0},   {-1.0, 0.0},    {3.0, 4.0},     {1e-3, 0.7},
                             {0.5, 400.0},  {800.0, 0.5},   {-30.0, 2.0},   {709.5, 0.25},
                             {0.25, 709.5}, {dinf, 0.0},    {dnan, 1.0}};
    for (const unary_function& fn : functions)
        for (const pair_d& z : inputs) {
            const pair_d want = fn.ref(z);
            EXPECT_TRUE(same(fn.f(dtocomp(z.re, z.im)), want.re, want.im))
                << fn.name << "(" << z.re << ", " << z.im << ")";
        }

    const pair_d pow_pairs[][2] = {{{2.0, 0.0}, {2.0, 0.0}},   {{0.5, -1.25}, {0.5, 0.25}},
                                   {{-1.0, 0.0}, {0.5, 0.0}},  {{3.0, 4.0}, {-1.0, 2.0}},
                                   {{0.0, 0.0}, {0.0, 0.0}},   {{1e-200, 0.0}, {0.5, 0.0}}};
    for (const auto& p : pow_pairs) {
        const pair_d want = ref_pow(p[0], p[1]);
        const cucomp128 got = pow(dtocomp(p[0].re, p[0].im), dtocomp(p[1].re, p[1].im));
        EXPECT_TRUE(same(got, want.re, want.im))
            << "pow((" << p[0].re << ", " << p[0].im << "), (" << p[1].re << ", " << p[1].im
            << "))";
    }
}

// Points where the formulas amplify little (no strong cancellation between the
// exponentials, |z| away from 1): a few units in the last place per real
// function of the device library, and fused multiply-adds, stay within
// device_ulps of the host through the longest chains (tan, tanh, pow).
constexpr long long device_ulps = 16;
constexpr int n_device_points = 3;
constexpr int n_device_functions = 9;

struct function_values {
    cucomp128 v[n_device_points][n_device_functions];
};

struct eval_functions {
    ZEFCU_HD function_values operator()() const
    {
        const cucomp128 zs[n_device_points] = {dtocomp(0.7, 0.5), dtocomp(-0.5, 0.7),
                                               dtocomp(-0.5, -0.7)};
        const cucomp128 w = dtocomp(0.5, 0.25);
        function_values r;
        for (int k = 0; k < n_device_points; ++k) {
            const cucomp128 z = zs[k];
            r.v[k][0] = exp(z);
            r.v[k][1] = sin(z);
            r.v[k][2] = cos(z);
            r.v[k][3] = tan(z);
            r.v[k][4] = sinh(z);
            r.v[k][5] = cosh(z);
            r.v[k][6] = tanh(z);
            r.v[k][7] = log(z);
            r.v[k][8] = pow(z, w);
        }
        return r;
    }
};

TEST(Cucomp128, DeviceAgreesWithHostWithinFewUlps)
{
    const function_values host = eval_functions{}();
    const function_values dev = zefcu_test::on_device(eval_functions{});
    for (int k = 0; k < n_device_points; ++k)
        for (int f = 0; f < n_device_functions; ++f) {
            SCOPED_TRACE(testing::Message() << "point " << k << ", function " << f);
            EXPECT_LE(zefcu_test::ulp_distance(host.v[k][f].re, dev.v[k][f].re), device_ulps);
            EXPECT_LE(zefcu_test::ulp_distance(host.v[k][f].im, dev.v[k][f].im), device_ulps);
        }
}

TEST(Cucomp128, SelfTestPrintsItsLines)
{
    const std::string out = zefcu_test::capture_stdout([] { test_cucomp128_1(); });
    const std::vector<std::string> want = {
        "sizeof double=64",          "sizeof double=64",          "sizeof complex=128",
        "sizeof cucomp128=128",      "a=1.0000 + 1.0000i",        "b=1.0000 + -1.0000i",
        "c=a+b: c=2.0000 + 0.0000i", "c=a-b: c=0.0000 + 2.0000i", "c=a*b: c=2.0000 + 0.0000i",
        "c=a/b: c=0.0000 + 1.0000i", "abs(a)=1.4142",             "arg(a)=0.2500 pi",
    };
    EXPECT_EQ(zefcu_test::lines(out), want);
    std::string joined;
    for (const std::string& line : want) joined += line + "\n";
    EXPECT_EQ(out, joined);
}

}  // namespace
