#include "support/zefcu_test.hpp"

#include <cmath>
#include <cstddef>

using namespace zefcuda::cmp;
using zefcu_test::bits;

namespace {

const float fnan = zefcuda::fnan;
const float finf = zefcuda::finf;
const float flt_max = 3.4028234663852886e38f;

std::string show(float x)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", static_cast<double>(x));
    return buf;
}

// Equal bit patterns (so the sign of a zero counts); any NaN matches a NaN.
bool same(float got, float want)
{
    return std::isnan(want) ? std::isnan(got) : bits(got) == bits(want);
}

testing::AssertionResult same(cucomp64 got, float re, float im)
{
    if (same(got.re, re) && same(got.im, im)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got (" << show(got.re) << ", " << show(got.im)
                                       << "), want (" << show(re) << ", " << show(im) << ")";
}

TEST(Cucomp64, RecordIsTwoTriviallyCopyableFloats)
{
    EXPECT_EQ(sizeof(cucomp64), 8u);
    EXPECT_EQ(alignof(cucomp64), alignof(float));
    EXPECT_TRUE(std::is_trivially_copyable<cucomp64>::value);
    EXPECT_TRUE(std::is_standard_layout<cucomp64>::value);
    EXPECT_EQ(offsetof(cucomp64, re), 0u);
    EXPECT_EQ(offsetof(cucomp64, im), sizeof(float));
}

TEST(Cucomp64, ConstructionAndAssignment)
{
    EXPECT_TRUE(same(cucomp64(), 0.0f, 0.0f));
    EXPECT_TRUE(same(cucomp64(-2.5f), -2.5f, 0.0f));

    cucomp64 z = dtocomp64(3, 4);
    float x = -0.0f;
    EXPECT_EQ(&(z = x), &z);
    EXPECT_TRUE(same(z, -0.0f, 0.0f));
    z = dtocomp64(3, 4);
    EXPECT_EQ(&(z = 7.0f), &z);
    EXPECT_TRUE(same(z, 7.0f, 0.0f));

    cucomp64 w = dtocomp64(1, 2);
    EXPECT_EQ(&(z = w), &z);
    EXPECT_TRUE(same(z, 1.0f, 2.0f));
    EXPECT_EQ(real(dtocomp64(5, -6)), 5.0f);
    EXPECT_EQ(imag(dtocomp64(5, -6)), -6.0f);
}

TEST(Cucomp64, IndexZeroIsRealAnyOtherImaginary)
{
    const int indices[] = {0, 1, 5, -1};
    for (int k : indices) {
        SCOPED_TRACE(k);
        const cucomp64 c = dtocomp64(3, 4);
        EXPECT_EQ(c[k], k == 0 ? 3.0f : 4.0f);
        cucomp64 z = dtocomp64(3, 4);
        int kk = k;
        z[kk] = 9.0f;
        EXPECT_TRUE(same(z, k == 0 ? 9.0f : 3.0f, k == 0 ? 4.0f : 9.0f));
    }
}

struct value_case {
    const char* what;
    cucomp64 got;
    float re, im;
};

TEST(Cucomp64, ArithmeticOperatorsInSinglePrecision)
{
    const cucomp64 a = dtocomp64(1, 1), b = dtocomp64(1, -1);
    // (1 + 2^-13)(1 - 2^-13) rounds to 1 in float, so the real part of the
    // product is 0; formed in double it would be -2^-26.
    const float p = 1.0f + 0x1p-13f, r = 1.0f - 0x1p-13f;
    const value_case cases[] = {
        {"a+b", a + b, 2.0f, 0.0f},
        {"a-b", a - b, 0.0f, 2.0f},
        {"a*b", a * b, 2.0f, 0.0f},
        {"a/b", a / b, 0.0f, 1.0f},
        {"(3,4)*(0,1)", dtocomp64(3, 4) * dtocomp64(0, 1), -4.0f, 3.0f},
        {"(1+e,1)*(1-e,1)", dtocomp64(p, 1) * dtocomp64(r, 1), 0.0f, 2.0f},
        {"(1,2)/(3,4)", dtocomp64(1, 2) / dtocomp64(3, 4), 11.0f / 25.0f, 2.0f / 25.0f},
        {"(1,2)+3", dtocomp64(1, 2) + 3.0f, 4.0f, 2.0f},
        {"(1,-0)-1", dtocomp64(1, -0.0f) - 1.0f, 0.0f, -0.0f},
        {"(1,2)*-2", dtocomp64(1, 2) * -2.0f, -2.0f, -4.0f},
        {"(1,2)/2", dtocomp64(1, 2) / 2.0f, 0.5f, 1.0f},
    };
    for (const value_case& c : cases) EXPECT_TRUE(same(c.got, c.re, c.im)) << c.what;
}

TEST(Cucomp64, DivisionByZeroOrUnderflowingDenominator)
{
    const cucomp64 a = dtocomp64(1, 2);
    const value_case cases[] = {
        {"(1,2)/(0,0)", a / dtocomp64(0, 0), finf, finf},
        {"(0,0)/(0,0)", dtocomp64(0, 0) / dtocomp64(0, 0), finf, finf},
        {"(-1,-2)/(-0,-0)", dtocomp64(-1, -2) / dtocomp64(-0.0f, -0.0f), finf, finf},
        {"(NaN,NaN)/(0,0)", dtocomp64(fnan, fnan) / dtocomp64(0, 0), finf, finf},
        {"(1,2)/(1e-30,0)", a / dtocomp64(1e-30f, 0), finf, finf},
        {"(1,2)/(0,-1e-23)", a / dtocomp64(0, -1e-23f), finf, finf},
        {"(1,2)/(NaN,0)", a / dtocomp64(fnan, 0), finf, finf},
        {"(1,2)/0.0f", a / 0.0f, finf, finf},
        {"(1,2)/-0.0f", a / -0.0f, finf, finf},
        {"(1,2)/NaN", a / fnan, fnan, fnan},
        // Unscaled: a squared magnitude that overflows gives 0 or NaN parts.
        {"(1,2)/(1e20,0)", a / dtocomp64(1e20f, 0), 0.0f, 0.0f},
        {"(1e20,0)/(1e20,0)", dtocomp64(1e20f, 0) / dtocomp64(1e20f, 0), fnan, 0.0f},
    };
    for (const value_case& c : cases) EXPECT_TRUE(same(c.got, c.re, c.im)) << c.what;
}

struct order_case {
    cucomp64 a, b;
    bool eq, ne, gt, lt, ge, le;
};

TEST(Cucomp64, ComparisonsAreExactAndLexicographic)
{
    const order_case cases[] = {
        {dtocomp64(1, 2), dtocomp64(1, 1), false, true, true, false, true, false},
        {dtocomp64(1, 2), dtocomp64(0, 5), false, true, true, false, true, false},
        {dtocomp64(0, 5), dtocomp64(1, 2), false, true, false, true, false, true},
        {dtocomp64(1, 2), dtocomp64(1, 2), true, false, false, false, true, true},
        {dtocomp64(0.0f, -0.0f), dtocomp64(-0.0f, 0.0f), true, false, false, false, true, true},
        {dtocomp64(1, 2), dtocomp64(1, 2 + 0x1p-22f), false, true, false, true, false, true},
        {dtocomp64(fnan, 0), dtocomp64(fnan, 0), false, true, false, false, false, false},
        {dtocomp64(fnan, 0), dtocomp64(1, 0), false, true, false, false, false, false},
        {dtocomp64(1, 0), dtocomp64(fnan, 0), false, true, false, false, false, false},
        {dtocomp64(1, fnan), dtocomp64(2, 0), false, true, false, true, false, true},
        {dtocomp64(1, fnan), dtocomp64(0, 0), false, true, true, false, true, false},
        {dtocomp64(1, fnan), dtocomp64(1, 0), false, true, false, false, false, false},
        {dtocomp64(1, fnan), dtocomp64(1, fnan), false, true, false, false, false, false},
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
    cucomp64 z;
    bool nan_, inf_, real_, imag_, zero_;
};

TEST(Cucomp64, PredicatesAreExact)
{
    const predicate_case cases[] = {
        {dtocomp64(0, 0), false, false, true, true, true},
        {dtocomp64(-0.0f, -0.0f), false, false, true, true, true},
        {dtocomp64(fnan, 0), true, false, true, false, false},
        {dtocomp64(0, fnan), true, false, false, true, false},
        {dtocomp64(fnan, 1), true, false, false, false, false},
        {dtocomp64(finf, 0), false, true, true, false, false},
        {dtocomp64(1, -finf), false, true, false, false, false},
        {dtocomp64(flt_max, 0), false, false, true, false, false},
        {dtocomp64(0, -flt_max), false, false, false, true, false},
        {dtocomp64(1.4e-45f, 1), false, false, false, false, false},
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

TEST(Cucomp64, NegationAndConjugateFlipSignBits)
{
    const unsigned sign = 0x80000000u;
    const cucomp64 zs[] = {dtocomp64(0, 0), dtocomp64(-0.0f, -0.0f), dtocomp64(1, 0),
                           dtocomp64(-2, 3), dtocomp64(fnan, finf)};
    for (const cucomp64& z : zs) {
        SCOPED_TRACE(testing::Message() << "(" << z.re << ", " << z.im << ")");
        const cucomp64 n = -z, c = z.conj(), fc = conj(z);
        EXPECT_EQ(bits(n.re), bits(z.re) ^ sign);
        EXPECT_EQ(bits(n.im), bits(z.im) ^ sign);
        EXPECT_EQ(bits(c.re), bits(z.re));
        EXPECT_EQ(bits(c.im), bits(z.im) ^ sign);
        EXPECT_EQ(bits(fc.re), bits(c.re));
        EXPECT_EQ(bits(fc.im), bits(c.im));
    }
}

TEST(Cucomp64, SpecialValuesOfTheFunctions)
{
    // The angles are the double ones rounded to float.
    const float pi_rounded = 3.1415927410125732421875f;
    const float quarter_pi_rounded = 0.785398185253143310546875f;
    const value_case cases[] = {
        {"log(-1)", log(dtocomp64(-1, 0)), 0.0f, pi_rounded},
        {"log(0)", log(dtocomp64(0, 0)), -finf, 0.0f},
        {"log(1+i)", log(dtocomp64(1, 1)), ::logf(::sqrtf(2.0f)), quarter_pi_rounded},
        {"pow(0,0)", pow(dtocomp64(0, 0), dtocomp64(0, 0)), 0.0f, 0.0f},
        {"pow(0,2+i)", pow(dtocomp64(0, 0), dtocomp64(2, 1)), 0.0f, 0.0f},
        {"pow(-0,-1)", pow(dtocomp64(-0.0f, 0), dtocomp64(-1, 0)), 0.0f, 0.0f},
        {"pow((NaN,0),1)", pow(dtocomp64(fnan, 0), dtocomp64(1, 0)), 0.0f, 0.0f},
        {"exp(0)", exp(dtocomp64(0, 0)), 1.0f, 0.0f},
    };
    for (const value_case& c : cases) EXPECT_TRUE(same(c.got, c.re, c.im)) << c.what;

    EXPECT_EQ(bits(pi_rounded), 0x40490FDBu);
    EXPECT_EQ(bits(arg(dtocomp64(1, 1))), bits(quarter_pi_rounded));
    EXPECT_EQ(bits(dtocomp64(-1, 0).arg()), bits(pi_rounded));
    EXPECT_EQ(bits(arg(dtocomp64(0, -1))), bits(static_cast<float>(4.712388980384691)));
    EXPECT_EQ(bits(arg(dtocomp64(0, 0))), bits(0.0f));
    EXPECT_EQ(abs(dtocomp64(3, 4)), 5.0f);
    EXPECT_EQ(dtocomp64(3, 4).mag(), 5.0f);
    EXPECT_NEAR(pow(dtocomp64(2, 0), dtocomp64(2, 0)).re, 4.0f, 4e-6f);
}

// The formulas of the functions over plain pairs of floats, one rounding per
// operation in the documented order, independent of the type under test.
struct pair_f {
    float re, im;
};

pair_f p_add(pair_f a, pair_f b) { return {a.re + b.re, a.im + b.im}; }
pair_f p_sub(pair_f a, pair_f b) { return {a.re - b.re, a.im - b.im}; }
pair_f p_mul(pair_f a, pair_f b) { return {a.re * b.re - a.im * b.im, a.im * b.re + a.re * b.im}; }
pair_f p_div(pair_f a, pair_f b)
{
    const float d = b.re * b.re + b.im * b.im;
    if (!(d > 0)) return {finf, finf};
    return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
}

const pair_f p_i = {0.0f, 1.0f}, p_minus_i = {-0.0f, -1.0f}, p_two = {2.0f, 0.0f},
             p_two_i = {0.0f, 2.0f};

pair_f ref_exp(pair_f z) { return {::expf(z.re) * ::cosf(z.im), ::expf(z.re) * ::sinf(z.im)}; }
pair_f ref_sin(pair_f z)
{
    return p_div(p_sub(ref_exp(p_mul(p_i, z)), ref_exp(p_mul(p_minus_i, z))), p_two_i);
}
pair_f ref_cos(pair_f z)
{
    return p_div(p_add(ref_exp(p_mul(p_i, z)), ref_exp(p_mul(p_minus_i, z))), p_two);
}
pair_f ref_tan(pair_f z) { return p_div(ref_sin(z), ref_cos(z)); }
pair_f ref_sinh(pair_f z) { return p_div(p_sub(ref_exp(z), ref_exp({-z.re, -z.im})), p_two); }
pair_f ref_cosh(pair_f z) { return p_div(p_add(ref_exp(z), ref_exp({-z.re, -z.im})), p_two); }
pair_f ref_tanh(pair_f z) { return p_div(ref_sinh(z), ref_cosh(z)); }
pair_f ref_log(pair_f z)
{
    const double angle = zefcuda::arg(static_cast<double>(z.re), static_cast<double>(z.im));
    return {::logf(::sqrtf(z.re * z.re + z.im * z.im)), static_cast<float>(angle)};
}
pair_f ref_pow(pair_f z, pair_f w)
{
    if (!(::sqrtf(z.re * z.re + z.im * z.im) > 0)) return {0.0f, 0.0f};
    return ref_exp(p_mul(w, ref_log(z)));
}

struct unary_function {
    const char* name;
    cucomp64 (*f)(cucomp64);
    pair_f (*ref)(pair_f);
};

TEST(Cucomp64, FunctionsFollowTheirFormulasBitForBit)
{
    const unary_function functions[] = {
        {"exp", [](cucomp64 z) { return exp(z); }, ref_exp},
        {"sin", [](cucomp64 z) { return sin(z); }, ref_sin},
        {"cos", [](cucomp64 z) { return cos(z); }, ref_cos},
        {"tan", [](cucomp64 z) { return tan(z); }, ref_tan},
        {"sinh", [](cucomp64 z) { return sinh(z); }, ref_sinh},
        {"cosh", [](cucomp64 z) { return cosh(z); }, ref_cosh},
        {"tanh", [](cucomp64 z) { return tanh(z); }, ref_tanh},
        {"log", [](cucomp64 z) { return log(z); }, ref_log},
    };
    // Ordinary points, signed zeros, the negative real axis, and arguments
    // whose exponentials or squares overflow.
    const pair_f inputs[] = {{0.5f, -1.25f},  {-2.0f, 3.0f},  {0.0f, 0.0f},   {-0.0f, 1.0f},
                             {1.0f, -0.0f},   {-1.0f, 0.0f},  {3.0f, 4.0f},   {1e-3f, 0.7f},
                             {0.1f, 0.3f},    {0.5f, 60.0f},  {100.0f, 0.5f}, {-30.0f, 2.0f},
                             {88.5f, 0.25f},  {0.25f, 88.5f}, {finf, 0.0f},   {fnan, 1.0f}};
    for (const unary_function& fn : functions)
        for (const pair_f& z : inputs) {
            const pair_f want = fn.ref(z);
            EXPECT_TRUE(same(fn.f(dtocomp64(z.re, z.im)), want.re, want.im))
                << fn.name << "(" << z.re << ", " << z.im << ")";
        }

    const pair_f pow_pairs[][2] = {{{2.0f, 0.0f}, {2.0f, 0.0f}},  {{0.5f, -1.25f}, {0.5f, 0.25f}},
                                   {{-1.0f, 0.0f}, {0.5f, 0.0f}}, {{3.0f, 4.0f}, {-1.0f, 2.0f}},
                                   {{0.0f, 0.0f}, {0.0f, 0.0f}},  {{1e-30f, 0.0f}, {0.5f, 0.0f}}};
    for (const auto& p : pow_pairs) {
        const pair_f want = ref_pow(p[0], p[1]);
        const cucomp64 got = pow(dtocomp64(p[0].re, p[0].im), dtocomp64(p[1].re, p[1].im));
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
    cucomp64 v[n_device_points][n_device_functions];
};

struct eval_functions {
    ZEFCU_HD function_values operator()() const
    {
        const cucomp64 zs[n_device_points] = {dtocomp64(0.7f, 0.5f), dtocomp64(-0.5f, 0.7f),
                                              dtocomp64(-0.5f, -0.7f)};
        const cucomp64 w = dtocomp64(0.5f, 0.25f);
        function_values r;
        for (int k = 0; k < n_device_points; ++k) {
            const cucomp64 z = zs[k];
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

TEST(Cucomp64, DeviceAgreesWithHostWithinFewUlps)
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

TEST(Cucomp64, SelfTestPrintsItsLines)
{
    const std::string out = zefcu_test::capture_stdout([] { test_cucomp64_1(); });
    const std::vector<std::string> want = {
        "sizeof float=32",           "sizeof double=64",          "sizeof complex=64",
        "sizeof cucomp64=64",        "a=1.0000 + 1.0000i",        "b=1.0000 + -1.0000i",
        "c=a+b: c=2.0000 + 0.0000i", "c=a-b: c=0.0000 + 2.0000i", "c=a*b: c=2.0000 + 0.0000i",
        "c=a/b: c=0.0000 + 1.0000i", "abs(a)=1.4142",             "arg(a)=0.2500 pi",
    };
    EXPECT_EQ(zefcu_test::lines(out), want);
    std::string joined;
    for (const std::string& line : want) joined += line + "\n";
    EXPECT_EQ(out, joined);
}

}  // namespace
