// The checks that hold alike for cucomp128 and cucomp64, as one typed test
// suite.  Each precision's test file specialises complex_traits for its type
// (constructor, constants, the points that overflow or underflow in that
// precision, the reference angle, the self-test) and instantiates the suite.
#pragma once

#include "value_grid.hpp"
#include "zefcu_test.hpp"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace complex_cases {

// Declared without a definition, so a precision that has no specialisation fails to compile. The
// grid_changes and grid_digests of a specialisation are indexed by grid_op, and its ref_angle
// supplies the angle for the reference log and for the arg check.
template <typename C>
struct complex_traits;

// A bare aggregate with no operators of its own, so arithmetic on it can't slip into the complex
// type under test.
template <typename R>
struct pair {
    R re, im;
};

// A float argument widens to double without rounding, so two floats that differ still differ in
// the value passed on for the message.
inline std::string show(double x) { return zefcu_test::show_bits(x); }

// Equal bit patterns of both parts (so the sign of a zero counts); any NaN
// matches a NaN.
template <typename C, typename R>
testing::AssertionResult same(C got, R re, R im)
{
    using zefcu_test::same_bits;
    if (same_bits<R>(got.re, re) && same_bits<R>(got.im, im)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got (" << show(got.re) << ", " << show(got.im)
                                       << "), want (" << show(re) << ", " << show(im) << ")";
}

// The value got is computed while the table is being built, before any comparison runs. The label
// what is then the sole link from a failure back to the expression.
template <typename C, typename R>
struct value_case {
    const char* what;
    C got;
    R re, im;
};

// Callers name C and R explicitly because neither can be deduced from a braced list. EXPECT rather
// than ASSERT lets the rows after a failing one still be checked.
template <typename C, typename R>
void expect_values(const std::vector<value_case<C, R>>& cases)
{
    for (const value_case<C, R>& c : cases) EXPECT_TRUE(same(c.got, c.re, c.im)) << c.what;
}

// The formulas of the functions over plain pairs of reals, one rounding per
// operation in the documented order, independent of the type under test.  The
// C functions are picked by precision so that float never passes through
// double; the angle comes from the traits.
inline double c_exp(double x) { return ::exp(x); }
inline float c_exp(float x) { return ::expf(x); }
inline double c_sin(double x) { return ::sin(x); }
inline float c_sin(float x) { return ::sinf(x); }
inline double c_cos(double x) { return ::cos(x); }
inline float c_cos(float x) { return ::cosf(x); }
inline double c_log(double x) { return ::log(x); }
inline float c_log(float x) { return ::logf(x); }
inline double c_sqrt(double x) { return ::sqrt(x); }
inline float c_sqrt(float x) { return ::sqrtf(x); }

// Results are compared with these formulas bit for bit, so the grouping of the operations is part
// of the expected value. An algebraically equal rewrite, such as a product with fewer
// multiplications, rounds differently and breaks the comparisons.
template <typename C>
struct reference {
    using traits = complex_traits<C>;
    using R = typename traits::real;
    using P = pair<R>;

    static P add(P a, P b) { return {a.re + b.re, a.im + b.im}; }
    static P sub(P a, P b) { return {a.re - b.re, a.im - b.im}; }
    static P mul(P a, P b) { return {a.re * b.re - a.im * b.im, a.im * b.re + a.re * b.im}; }
    static P div(P a, P b)
    {
        const R d = b.re * b.re + b.im * b.im;
        // The negated test catches a NaN as well as zero, since d > 0 is false for both. A divisor
        // of (NaN, 0) therefore gives (inf, inf), and so does one whose squares underflow to 0.
        if (!(d > 0)) return {traits::inf, traits::inf};
        return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
    }

    static constexpr P i() { return {R(0), R(1)}; }
    // The real part is negative zero, making this the part-wise negation of i(). Signs of zeros
    // depend on it: times (0, 1) the imaginary part is (-1)(0) + (-0)(1) = -0, where a real part
    // of +0 would give +0, and exp carries that sign on through the sine.
    static constexpr P minus_i() { return {R(-0.0), R(-1)}; }
    static constexpr P two() { return {R(2), R(0)}; }
    static constexpr P two_i() { return {R(0), R(2)}; }

    // Nothing is scaled or special-cased: when the exponential overflows and the sine is 0, the
    // imaginary part is inf * 0 = NaN. Inputs compared with this formula need real parts that stay
    // clear of overflow.
    static P exp(P z) { return {c_exp(z.re) * c_cos(z.im), c_exp(z.re) * c_sin(z.im)}; }
    // The division by 2i runs through the general div with d = 4, which exchanges the parts: the
    // real result is 2 * im / 4 and the imaginary one -2 * re / 4. The imaginary part comes from a
    // difference of two exponentials, which cancels for small |z.im|.
    static P sin(P z) { return div(sub(exp(mul(i(), z)), exp(mul(minus_i(), z))), two_i()); }
    static P cos(P z) { return div(add(exp(mul(i(), z)), exp(mul(minus_i(), z))), two()); }
    static P tan(P z) { return div(sin(z), cos(z)); }
    static P sinh(P z) { return div(sub(exp(z), exp({-z.re, -z.im})), two()); }
    static P cosh(P z) { return div(add(exp(z), exp({-z.re, -z.im})), two()); }
    // div squares the parts of cosh(z), so the denominator grows like the square of the
    // exponential. In double it overflows near |z.re| = 355, about half of what exp itself can
    // take; tan has the same limit in z.im.
    static P tanh(P z) { return div(sinh(z), cosh(z)); }
    static P add_real(P a, R s) { return {a.re + s, a.im}; }
    static P sub_real(P a, R s) { return {a.re - s, a.im}; }
    static P mul_real(P a, R s) { return {a.re * s, a.im * s}; }
    static P div_real(P a, R s)
    {
        // This matches 0 and -0 but not NaN, so a real NaN divisor falls through and gives (NaN,
        // NaN). The complex div answers (inf, inf) for a NaN divisor.
        if (s == 0) return {traits::inf, traits::inf};
        return {a.re / s, a.im / s};
    }
    static R mag(P z) { return c_sqrt(z.re * z.re + z.im * z.im); }
    static P log(P z)
    {
        // The logarithm is taken of the rounded square root, not as half the logarithm of the
        // squared modulus, because the two round differently. Near |z| = 1 that first rounding
        // dominates the small result.
        return {c_log(c_sqrt(z.re * z.re + z.im * z.im)), traits::ref_angle(z.re, z.im)};
    }
    static P pow(P z, P w)
    {
        // Has to come before log(z), whose real part is -inf at zero and would turn the product
        // into NaNs for many exponents. It also catches a NaN modulus, and it makes pow(0, 0)
        // equal to (0, 0), not 1.
        if (!(c_sqrt(z.re * z.re + z.im * z.im) > 0)) return {R(0), R(0)};
        return exp(mul(w, log(z)));
    }
};

// Points where the formulas amplify little (no strong cancellation between the
// exponentials, |z| away from 1): a few units in the last place per real
// function of the device library, and fused multiply-adds, stay within
// device_ulps of the host through the longest chains (tan, tanh, pow).
constexpr long long device_ulps = 16;
constexpr int n_device_points = 3;
constexpr int n_device_functions = 9;

// Indexed by point first and function second. It is returned by value from the host call and from
// the kernel, so the two runs are compared entry by entry.
template <typename C>
struct function_values {
    C v[n_device_points][n_device_functions];
};

template <typename C>
struct eval_functions {
    // The inputs are built inside the function and the functor has no state, so host and kernel
    // evaluate the same source on the same numbers.
    ZEFCU_HD function_values<C> operator()() const
    {
        using traits = complex_traits<C>;
        using R = typename traits::real;
        // All three points have |z| = sqrt(0.74), about 0.86. They lie in the first, second and
        // third quadrants, so log and pow see angles on both sides of pi.
        const C zs[n_device_points] = {traits::make(R(0.7), R(0.5)), traits::make(R(-0.5), R(0.7)),
                                       traits::make(R(-0.5), R(-0.7))};
        const C w = traits::make(R(0.5), R(0.25));
        function_values<C> r;
        for (int k = 0; k < n_device_points; ++k) {
            const C z = zs[k];
            // The second index is the function number that the device test prints on a failure. A
            // function added here needs n_device_functions raised with it, or the write lands
            // outside the row.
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

// The fixture holds no state; all that varies between precisions comes from complex_traits of the
// type parameter.
template <typename C>
class CucompAnyPrecision : public testing::Test {};

TYPED_TEST_SUITE_P(CucompAnyPrecision);

// These properties let arrays of the type be copied byte by byte and read as consecutive reals,
// real part first. The offsetof checks rely on the standard layout asserted just before them.
TYPED_TEST_P(CucompAnyPrecision, RecordIsTwoTriviallyCopyableParts)
{
    using C = TypeParam;
    using R = typename complex_traits<C>::real;
    EXPECT_EQ(sizeof(C), complex_traits<C>::record_bytes);
    EXPECT_EQ(alignof(C), alignof(R));
    EXPECT_TRUE(std::is_trivially_copyable<C>::value);
    EXPECT_TRUE(std::is_standard_layout<C>::value);
    EXPECT_EQ(offsetof(C, re), 0u);
    EXPECT_EQ(offsetof(C, im), sizeof(R));
}

TYPED_TEST_P(CucompAnyPrecision, ConstructionAndAssignment)
{
    using C = TypeParam;
    using T = complex_traits<C>;
    using R = typename T::real;
    EXPECT_TRUE(same(C(), R(0), R(0)));
    EXPECT_TRUE(same(C(R(-2.5)), R(-2.5), R(0)));

    C z = T::make(3, 4);
    // A named variable here and a temporary further down cover assignment from both kinds of real
    // operand. Negative zero shows that the real part arrives with its sign while the old
    // imaginary part 4 becomes +0.
    R x = R(-0.0);
    // Comparing addresses shows that assignment returns the left operand itself; a returned copy
    // with equal values would fail.
    EXPECT_EQ(&(z = x), &z);
    EXPECT_TRUE(same(z, R(-0.0), R(0)));
    z = T::make(3, 4);
    EXPECT_EQ(&(z = R(7)), &z);
    EXPECT_TRUE(same(z, R(7), R(0)));

    C w = T::make(1, 2);
    EXPECT_EQ(&(z = w), &z);
    EXPECT_TRUE(same(z, R(1), R(2)));
    EXPECT_EQ(real(T::make(5, -6)), R(5));
    EXPECT_EQ(imag(T::make(5, -6)), R(-6));
}

TYPED_TEST_P(CucompAnyPrecision, IndexZeroIsRealAnyOtherImaginary)
{
    using C = TypeParam;
    using T = complex_traits<C>;
    using R = typename T::real;
    // There is no range check to expect: 5 and -1 select the imaginary part just as 1 does, for
    // reading and for writing.
    const int indices[] = {0, 1, 5, -1};
    for (int k : indices) {
        SCOPED_TRACE(k);
        const C c = T::make(3, 4);
        EXPECT_EQ(c[k], k == 0 ? R(3) : R(4));
        C z = T::make(3, 4);
        int kk = k;
        z[kk] = R(9);
        EXPECT_TRUE(same(z, k == 0 ? R(9) : R(3), k == 0 ? R(4) : R(9)));
    }
    // Literals are tried apart from the int variable above because overload resolution can treat
    // them differently: a literal 0 also converts to a null pointer.
    C z = T::make(3, 4);
    z[0] = R(-1);
    z[1] = R(-2);
    EXPECT_TRUE(same(z, R(-1), R(-2))) << "literal indices";
}

// Every operation and free function takes its operands through const
// references (this only has to compile; the values are checked elsewhere).
template <typename C, typename R>
R through_const_references(const C& a, const C& b, const R& s)
{
    // Reals stand on both sides of each operator, so the mixed overloads are needed in either
    // order. The divisors are a, b and s, which the caller must therefore keep away from zero.
    const C r = (a + b) - (a * b) / b + (a + s) - (a - s) * s / s + (s + a) - (s - a) * (s / a);
    const bool order = a == b || a != b || a < b || a > b || a <= b || a >= b;
    const bool kinds = a.isnan() || a.isinf() || a.isreal() || a.isimag() || a.iszero();
    const C f = exp(a) + log(a) + log10(a) + pow(a, b) + sin(a) + cos(a) + tan(a) + sinh(a) + cosh(a)
                + tanh(a) + sqrt(a) + asin(a) + acos(a) + atan(a) + asinh(a) + acosh(a) + atanh(a)
                + proj(a) + conj(a) + -a + a.conj();
    // Folding all the intermediate results into one number keeps every one of them in use and
    // gives the caller a single value to test.
    return r[0] + f[1] + a.arg() + a.mag() + arg(a) + abs(a) + norm(a) + real(a) + imag(a)
           + R(order) + R(kinds);
}

TYPED_TEST_P(CucompAnyPrecision, UsableThroughConstReferences)
{
    using C = TypeParam;
    using T = complex_traits<C>;
    using R = typename T::real;
    // A NaN or an infinity from any of the summed terms would carry into the total, so one
    // finiteness check covers them all.
    EXPECT_TRUE(std::isfinite(through_const_references(T::make(R(0.5), R(0.25)), T::make(2, 1), R(3))));
}

TYPED_TEST_P(CucompAnyPrecision, ArithmeticOperators)
{
    using C = TypeParam;
    using T = complex_traits<C>;
    using R = typename T::real;
    const C a = T::make(1, 1), b = T::make(1, -1);
    // The expected values come from small integers. For (1,2)/(3,4) the divisor's square is 25 and
    // the numerators are 3 + 8 = 11 and 6 - 4 = 2, so each part is one rounded quotient. In
    // (1,-0)-1 the imaginary part must keep its negative zero, as subtracting a real touches the
    // real part alone.
    expect_values<C, R>({
        {"a+b", a + b, R(2), R(0)},
        {"a-b", a - b, R(0), R(2)},
        {"a*b", a * b, R(2), R(0)},
        {"a/b", a / b, R(0), R(1)},
        {"(3,4)*(0,1)", T::make(3, 4) * T::make(0, 1), R(-4), R(3)},
        {"(1,2)/(3,4)", T::make(1, 2) / T::make(3, 4), R(11) / R(25), R(2) / R(25)},
        {"(1,2)+3", T::make(1, 2) + R(3), R(4), R(2)},
        {"(1,-0)-1", T::make(1, R(-0.0)) - R(1), R(0), R(-0.0)},
        {"(1,2)*-2", T::make(1, 2) * R(-2), R(-2), R(-4)},
        {"(1,2)/2", T::make(1, 2) / R(2), R(0.5), R(1)},
    });
}

TYPED_TEST_P(CucompAnyPrecision, DivisionByZeroOrNaN)
{
    using C = TypeParam;
    using T = complex_traits<C>;
    using R = typename T::real;
    const R nan = T::nan, inf = T::inf;
    const C a = T::make(1, 2);
    // A zero or NaN complex divisor wins over whatever the numerator holds. (inf,0)/(1,0) is the
    // plain formula's result, since 0 * 1 - inf * 0 is NaN. For (-1,2)/(0,-inf) the signs follow
    // from the divisor's direction (0,-1): the numerators are -2 and -1, so both zeros are
    // negative.
    expect_values<C, R>({
        {"(1,2)/(0,0)", a / T::make(0, 0), inf, inf},
        {"(0,0)/(0,0)", T::make(0, 0) / T::make(0, 0), inf, inf},
        {"(-1,-2)/(-0,-0)", T::make(-1, -2) / T::make(R(-0.0), R(-0.0)), inf, inf},
        {"(NaN,NaN)/(0,0)", T::make(nan, nan) / T::make(0, 0), inf, inf},
        {"(1,2)/(NaN,0)", a / T::make(nan, 0), inf, inf},
        {"(1,2)/0", a / R(0), inf, inf},
        {"(1,2)/-0", a / R(-0.0), inf, inf},
        {"(1,2)/NaN", a / nan, nan, nan},
        {"(inf,0)/(1,0)", T::make(inf, 0) / T::make(1, 0), inf, nan},
        // Finite over infinite is zero, infinite over finite infinite, as the
        // C standard's annex has them.
        {"(1,2)/(inf,0)", a / T::make(inf, 0), R(0), R(0)},
        {"(-1,2)/(0,-inf)", T::make(-1, 2) / T::make(0, -inf), R(-0.0), R(-0.0)},
        {"(inf,inf)/(1,0)", T::make(inf, inf) / T::make(1, 0), inf, inf},
    });
}

// The rows are filled by position and gt comes before lt, ge before le. Swapping two fields would
// silently change what each row expects.
template <typename C>
struct order_case {
    C a, b;
    bool eq, ne, gt, lt, ge, le;
};

TYPED_TEST_P(CucompAnyPrecision, ComparisonsAreExactAndLexicographic)
{
    using C = TypeParam;
    using T = complex_traits<C>;
    using R = typename T::real;
    const R nan = T::nan;
    // The imaginary parts count when the real parts are equal: (1,2) is greater than (0,5), and
    // (1,NaN) is less than (2,0) because 1 < 2 already decides. Once a NaN takes part in the
    // decision, every comparison but != is false, so >= can't be written as the negation of <.
    const order_case<C> cases[] = {
        {T::make(1, 2), T::make(1, 1), false, true, true, false, true, false},
        {T::make(1, 2), T::make(0, 5), false, true, true, false, true, false},
        {T::make(0, 5), T::make(1, 2), false, true, false, true, false, true},
        {T::make(1, 2), T::make(1, 2), true, false, false, false, true, true},
        {T::make(R(0), R(-0.0)), T::make(R(-0.0), R(0)), true, false, false, false, true, true},
        {T::make(1, 2), T::make(1, R(2) + T::ulp_of_two), false, true, false, true, false, true},
        {T::make(nan, 0), T::make(nan, 0), false, true, false, false, false, false},
        {T::make(nan, 0), T::make(1, 0), false, true, false, false, false, false},
        {T::make(1, 0), T::make(nan, 0), false, true, false, false, false, false},
        {T::make(1, nan), T::make(2, 0), false, true, false, true, false, true},
        {T::make(1, nan), T::make(0, 0), false, true, true, false, true, false},
        {T::make(1, nan), T::make(1, 0), false, true, false, false, false, false},
        {T::make(1, nan), T::make(1, nan), false, true, false, false, false, false},
    };
    for (const order_case<C>& c : cases) {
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

// The trailing underscores keep the expected flags apart from names such as the local nan and inf
// in the test that fills them.
template <typename C>
struct predicate_case {
    C z;
    bool nan_, inf_, real_, imag_, zero_;
};

TYPED_TEST_P(CucompAnyPrecision, PredicatesAreExact)
{
    using C = TypeParam;
    using T = complex_traits<C>;
    using R = typename T::real;
    const R nan = T::nan, inf = T::inf, max = T::max_finite;
    // The predicates overlap. Being real depends on the imaginary part alone, so (NaN, 0) is both
    // NaN and real, and zero is real, imaginary and zero at once. The subnormal row shows that no
    // tolerance is applied: the smallest nonzero real part already makes the value not imaginary.
    const predicate_case<C> cases[] = {
        {T::make(0, 0), false, false, true, true, true},
        {T::make(R(-0.0), R(-0.0)), false, false, true, true, true},
        {T::make(nan, 0), true, false, true, false, false},
        {T::make(0, nan), true, false, false, true, false},
        {T::make(nan, 1), true, false, false, false, false},
        {T::make(inf, 0), false, true, true, false, false},
        {T::make(1, -inf), false, true, false, false, false},
        {T::make(max, 0), false, false, true, false, false},
        {T::make(0, -max), false, false, false, true, false},
        {T::make(T::min_subnormal, 1), false, false, false, false, false},
    };
    for (const predicate_case<C>& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.z.re << ", " << c.z.im << ")");
        EXPECT_EQ(c.z.isnan(), c.nan_);
        EXPECT_EQ(c.z.isinf(), c.inf_);
        EXPECT_EQ(c.z.isreal(), c.real_);
        EXPECT_EQ(c.z.isimag(), c.imag_);
        EXPECT_EQ(c.z.iszero(), c.zero_);
    }
}

TYPED_TEST_P(CucompAnyPrecision, NegationAndConjugateFlipSignBits)
{
    using C = TypeParam;
    using T = complex_traits<C>;
    using R = typename T::real;
    const auto sign = T::sign_bit;
    // The comparison is on bits, because == can't tell 0 from -0 and never holds for a NaN.
    // Negation must flip the sign bit itself: computing 0 - z would turn +0 into +0, not -0.
    const C zs[] = {T::make(0, 0), T::make(R(-0.0), R(-0.0)), T::make(1, 0), T::make(-2, 3),
                    T::make(T::nan, T::inf)};
    for (const C& z : zs) {
        SCOPED_TRACE(testing::Message() << "(" << z.re << ", " << z.im << ")");
        const C n = -z, c = z.conj(), fc = conj(z);
        EXPECT_EQ(zefcu_test::bits(n.re), zefcu_test::bits(z.re) ^ sign);
        EXPECT_EQ(zefcu_test::bits(n.im), zefcu_test::bits(z.im) ^ sign);
        EXPECT_EQ(zefcu_test::bits(c.re), zefcu_test::bits(z.re));
        EXPECT_EQ(zefcu_test::bits(c.im), zefcu_test::bits(z.im) ^ sign);
        EXPECT_EQ(zefcu_test::bits(fc.re), zefcu_test::bits(c.re));
        EXPECT_EQ(zefcu_test::bits(fc.im), zefcu_test::bits(c.im));
    }
}

TYPED_TEST_P(CucompAnyPrecision, SpecialValuesOfTheFunctions)
{
    using C = TypeParam;
    using T = complex_traits<C>;
    using R = typename T::real;
    const R nan = T::nan, inf = T::inf;
    // These pin the conventions at the edges: a zero base gives (0, 0) for every exponent listed,
    // even 0 and -1, and a NaN base does the same because its modulus is not greater than 0.
    expect_values<C, R>({
        {"log(-1)", log(T::make(-1, 0)), R(0), T::pi},
        {"log(0)", log(T::make(0, 0)), -inf, R(0)},
        {"pow(0,0)", pow(T::make(0, 0), T::make(0, 0)), R(0), R(0)},
        {"pow(0,2+i)", pow(T::make(0, 0), T::make(2, 1)), R(0), R(0)},
        {"pow(-0,-1)", pow(T::make(R(-0.0), 0), T::make(-1, 0)), R(0), R(0)},
        {"pow((NaN,0),1)", pow(T::make(nan, 0), T::make(1, 0)), R(0), R(0)},
        {"exp(0)", exp(T::make(0, 0)), R(1), R(0)},
    });

    EXPECT_EQ(abs(T::make(3, 4)), R(5));
    EXPECT_EQ(T::make(3, 4).mag(), R(5));
    // 3 pi / 2 as a double, rounded to the type's precision.
    EXPECT_EQ(zefcu_test::bits(arg(T::make(0, -1))),
              zefcu_test::bits(static_cast<R>(4.712388980384691)));
    // The angle runs upward from 0 and doesn't turn negative below the real axis, so (-1, 0) gives
    // pi and (0, -1) above gives 3 pi / 2, not -pi / 2.
    EXPECT_EQ(zefcu_test::bits(T::make(-1, 0).arg()), zefcu_test::bits(T::pi));
    EXPECT_EQ(zefcu_test::bits(arg(T::make(0, 0))), zefcu_test::bits(R(0)));
    // pow goes through exp(w log z), so even 2 squared need not come out as exactly 4; hence a
    // tolerance instead of equality.
    EXPECT_NEAR(pow(T::make(2, 0), T::make(2, 0)).re, R(4), T::pow_tolerance);
}

// Which parts of a value its formula gives, the others being mended where the
// formula cancels: the exp-family's part that holds e^t - e^-t below |t| = 1,
// a zero part (its sign comes from the part-wise form), tanh's real part
// below |x| = 1/2 and its imaginary part from there on or where |x| / cos^2 y
// exceeds 1/4 (tan's the same with x and y exchanged), log's real part for
// 0.75 < |z| < 1.33.
struct kept_parts {
    bool re, im;
};

inline double c_tan(double x) { return ::tan(x); }
inline float c_tan(float x) { return ::tanf(x); }

template <typename R>
kept_parts tanh_kept(R x, R y, R re, R im)
{
    // b equals 1 / cos^2 y, written through the tangent. For x = 0.1, y = 0.7 it is about 1.71, so
    // ax * b is 0.17 and the imaginary part is kept. For x = 0.1, y = 1.3 it is about 14, the
    // product is 1.4, and neither part is kept.
    const R ax = std::fabs(x), t = c_tan(y), b = R(1) + t * t;
    // The two conditions on ax exclude each other, so at most one part is ever kept. The tests for
    // zero drop a part whose sign the formula doesn't settle.
    return {ax >= R(0.5) && re != 0, ax < R(0.5) && ax * b <= R(0.25) && im != 0};
}

// The members are plain function pointers, so the lambdas that fill them can't capture anything.
// ref has to be evaluated first, since kept looks at its result as well as at z.
template <typename C>
struct unary_function {
    using R = typename complex_traits<C>::real;
    const char* name;
    C (*f)(C);
    pair<R> (*ref)(pair<R>);
    // Which parts of ref(z) the function keeps, given z and ref(z).
    kept_parts (*kept)(pair<R>, pair<R>);
};

// The functions built on exp, with their formulas.
template <typename C>
std::vector<unary_function<C>> exp_family()
{
    using ref = reference<C>;
    using R = typename complex_traits<C>::real;
    using P = pair<R>;
    // The order of the entries matters: the grid test pairs entry f with element f of its own list
    // of operations. A function inserted or moved here has to be moved there too.
    return {
        {"exp", [](C z) { return exp(z); }, ref::exp, [](P, P) { return kept_parts{true, true}; }},
        {"sin", [](C z) { return sin(z); }, ref::sin,
         [](P z, P v) { return kept_parts{v.re != 0, std::fabs(z.im) >= R(1) && v.im != 0}; }},
        {"cos", [](C z) { return cos(z); }, ref::cos,
         [](P z, P v) { return kept_parts{v.re != 0, std::fabs(z.im) >= R(1) && v.im != 0}; }},
        {"tan", [](C z) { return tan(z); }, ref::tan,
         [](P z, P v) {
             // Uses tanh(iz) = i tan(z). With z = (x, y), iz is (-y, x) and i tan(z) is (-im, re),
             // which are the arguments passed. The answer is then in tanh's terms, so its two
             // flags are exchanged on return.
             const kept_parts k = tanh_kept(-z.im, z.re, -v.im, v.re);
             return kept_parts{k.im, k.re};
         }},
        {"sinh", [](C z) { return sinh(z); }, ref::sinh,
         [](P z, P v) { return kept_parts{std::fabs(z.re) >= R(1) && v.re != 0, v.im != 0}; }},
        {"cosh", [](C z) { return cosh(z); }, ref::cosh,
         [](P z, P v) { return kept_parts{v.re != 0, std::fabs(z.re) >= R(1) && v.im != 0}; }},
        {"tanh", [](C z) { return tanh(z); }, ref::tanh,
         [](P z, P v) { return tanh_kept(z.re, z.im, v.re, v.im); }},
    };
}

template <typename C>
unary_function<C> log_function()
{
    using R = typename complex_traits<C>::real;
    using P = pair<R>;
    // The result of the formula isn't needed here, since the modulus alone decides. Both limits
    // are exclusive: at exactly 0.75 or 1.33 the formula's real part still counts. The imaginary
    // part, the angle, is kept everywhere.
    return {"log", [](C z) { return log(z); }, reference<C>::log, [](P z, P) {
                const R r = c_sqrt(z.re * z.re + z.im * z.im);
                return kept_parts{!(r > R(0.75) && r < R(1.33)), true};
            }};
}

// Got equals want bit for bit in the parts that kept says the formula gives.
template <typename C, typename R>
bool same_kept_parts(C got, pair<R> want, kept_parts kept)
{
    // Each half reads as an implication: a part that isn't kept passes whatever its value, and a
    // kept part must match in every bit.
    return (!kept.re || zefcu_test::same_bits(got.re, want.re))
           && (!kept.im || zefcu_test::same_bits(got.im, want.im));
}

// The formulas' bits wherever they are kept (the mended parts are checked
// against correctly rounded values in CucompAccuracy).
TYPED_TEST_P(CucompAnyPrecision, FunctionsFollowTheirFormulasBitForBit)
{
    using C = TypeParam;
    using T = complex_traits<C>;
    using R = typename T::real;
    using P = pair<R>;
    using ref = reference<C>;
    std::vector<unary_function<C>> functions = exp_family<C>();
    functions.push_back(log_function<C>());
    // Ordinary points, signed zeros, the negative real axis, large parts (where
    // every part of the exponential family is the formula's), and the type's
    // own points.
    std::vector<P> inputs = {{R(0.5), R(-1.25)}, {R(-2), R(3)},     {R(0), R(0)},
                             {R(-0.0), R(1)},    {R(1), R(-0.0)},   {R(-1), R(0)},
                             {R(3), R(4)},       {R(1e-3), R(0.7)}, {R(-30), R(2)},
                             {R(1.5), R(-2.5)},  {R(-4), R(1.25)}};
    // The points from the traits are appended to the common ones, so every function is also
    // checked at inputs chosen for the range of its precision.
    for (const P& z : T::function_inputs()) inputs.push_back(z);
    for (const unary_function<C>& fn : functions)
        for (const P& z : inputs) {
            const P want = fn.ref(z);
            EXPECT_TRUE(same_kept_parts(fn.f(T::make(z.re, z.im)), want, fn.kept(z, want)))
                << fn.name << "(" << z.re << ", " << z.im << ")";
        }
    // Every part of exp, and both parts of sinh, cosh, sin and cos at large
    // parts, are the formulas'.
    int all_kept = 0;
    // Guards the comparison above against becoming empty. Were the kept rules loosened until
    // little was compared, the loop would still pass, but this count would fall. exp contributes
    // one for each input, tan and tanh none, as they keep at most one part.
    for (const unary_function<C>& fn : functions)
        for (const P& z : inputs) {
            const kept_parts k = fn.kept(z, fn.ref(z));
            all_kept += k.re && k.im;
        }
    EXPECT_GE(all_kept, 30);

    // Each entry is a base and its exponent. The last one, (0, 0) to the power (0, 0), goes
    // through the reference's early return instead of the logarithm.
    const P pow_pairs[][2] = {{{R(2), R(0)}, {R(2), R(0)}},
                              {{R(0.5), R(-1.25)}, {R(0.5), R(0.25)}},
                              {{R(0.5), R(-2.25)}, {R(0.5), R(0.25)}},
                              {{R(-1), R(0)}, {R(0.5), R(0)}},
                              {{R(3), R(4)}, {R(-1), R(2)}},
                              {{R(0), R(0)}, {R(0), R(0)}}};
    // Among these bases (-1, 0), with modulus 1, lies inside log's mended range and is passed
    // over. (0.5, -1.25) has a modulus of about 1.346, just outside it, and is compared.
    const unary_function<C> log_fn = log_function<C>();
    for (const auto& p : pow_pairs) {
        // pow carries log's mended real part next to |z| = 1.
        if (!log_fn.kept(p[0], ref::log(p[0])).re) continue;
        const P want = ref::pow(p[0], p[1]);
        const C got = pow(T::make(p[0].re, p[0].im), T::make(p[1].re, p[1].im));
        EXPECT_TRUE(same(got, want.re, want.im))
            << "pow((" << p[0].re << ", " << p[0].im << "), (" << p[1].re << ", " << p[1].im
            << "))";
    }
}

TYPED_TEST_P(CucompAnyPrecision, DeviceAgreesWithHostWithinFewUlps)
{
    using C = TypeParam;
    // Both runs use the same functor, so a difference comes from the math functions and the
    // rounding of each side, not from the inputs. That is why distances are compared here and not
    // bits.
    const function_values<C> host = eval_functions<C>{}();
    const function_values<C> dev = zefcu_test::on_device(eval_functions<C>{});
    for (int k = 0; k < n_device_points; ++k)
        for (int f = 0; f < n_device_functions; ++f) {
            SCOPED_TRACE(testing::Message() << "point " << k << ", function " << f);
            EXPECT_LE(zefcu_test::ulp_distance(host.v[k][f].re, dev.v[k][f].re), device_ulps);
            EXPECT_LE(zefcu_test::ulp_distance(host.v[k][f].im, dev.v[k][f].im), device_ulps);
        }
}

TYPED_TEST_P(CucompAnyPrecision, SelfTestPrintsItsLines)
{
    using T = complex_traits<TypeParam>;
    const std::string out = zefcu_test::capture_stdout([] { T::selftest(); });
    // The size lines depend on the precision and come first; the result lines after them are the
    // same for every type, so they are spelled out once here.
    std::vector<std::string> want = T::selftest_size_lines();
    const std::vector<std::string> results = {
        "a=1.0000 + 1.0000i",        "b=1.0000 + -1.0000i",        "c=a+b: c=2.0000 + 0.0000i",
        "c=a-b: c=0.0000 + 2.0000i", "c=a*b: c=2.0000 + 0.0000i", "c=a/b: c=0.0000 + 1.0000i",
        "abs(a)=1.4142",             "arg(a)=0.2500 pi",
    };
    want.insert(want.end(), results.begin(), results.end());
    EXPECT_EQ(zefcu_test::lines(out), want);
    // Comparing line by line gives a readable failure. The second comparison, on the whole text,
    // also pins each line break, including the one after the last line.
    std::string joined;
    for (const std::string& line : want) joined += line + "\n";
    EXPECT_EQ(out, joined);
}

// The operations pinned over the ordinary grid, in the order of the recorded
// digests of each precision's traits.
enum grid_op {
    // The values are used as indices into the names, into the recorder's counters and into the
    // traits' recorded arrays. A new operation has to be entered in all of them at the same
    // position, before n_grid_ops, which is the count and not an operation.
    op_add, op_sub, op_mul, op_div, op_add_real, op_sub_real, op_mul_real, op_div_real,
    op_neg, op_conj, op_order, op_predicates, op_arg, op_mag, op_exp, op_sin, op_cos, op_tan,
    op_sinh, op_cosh, op_tanh, op_log, op_pow, n_grid_ops
};
constexpr const char* grid_op_names[n_grid_ops] = {
    "+", "-", "*", "/", "+ real", "- real", "* real", "/ real", "unary -", "conj",
    "comparisons", "predicates", "arg", "mag", "exp", "sin", "cos", "tan",
    "sinh", "cosh", "tanh", "log", "pow"};

// Binary exponent ranges of the grid's parts, inside the range where no
// intermediate of the unscaled formulas overflows or underflows: alg for the
// operators, abs, arg and log; trig for the exponential family (tan and tanh
// divide squares of exponentials); pow for the base of pow, whose exponent has
// parts below 4.
struct grid_ranges {
    int alg_min, alg_max, trig_min, trig_max, pow_min, pow_max;
};

// Forms every ordered pair of the parts, so n parts give n * n points: three parts make nine. The
// real part varies slowest.
template <typename R>
std::vector<pair<R>> grid_points(const std::vector<R>& parts)
{
    std::vector<pair<R>> out;
    for (R re : parts)
        for (R im : parts) out.push_back({re, im});
    return out;
}

// Compares each result with the frozen formula bit for bit in the parts the
// formula keeps (reporting the first few differences of each operation, with
// the input that `where` describes), counts the results that the mending
// changed, and folds each result into the operation's digest.
template <typename C>
class grid_recorder {
public:
    using R = typename complex_traits<C>::real;
    using P = pair<R>;

    // The result goes into the digest before it is compared, so a mismatch changes the digest as
    // well as the count of differences.
    template <typename W>
    void value(grid_op op, R got, R want, const W& where)
    {
        digest_[op].add(got);
        if (!zefcu_test::same_bits(got, want)) report(op, show(got) + ", want " + show(want), where);
    }
    // Both parts enter the digest whether or not they are kept, which pins the mended parts too,
    // although the formula can't predict them.
    template <typename W>
    void value(grid_op op, C got, P want, const W& where, kept_parts kept = {true, true})
    {
        digest_[op].add(got.re);
        digest_[op].add(got.im);
        const bool same_re = zefcu_test::same_bits(got.re, want.re);
        const bool same_im = zefcu_test::same_bits(got.im, want.im);
        // A result falls into one case only. A mismatch in a kept part is a difference; if the
        // kept parts agree and another part deviates, the result counts as one change, even when
        // both of its parts deviate.
        if ((kept.re && !same_re) || (kept.im && !same_im))
            report(op, show_point(P{got.re, got.im}) + ", want " + show_point(want), where);
        else if (!same_re || !same_im)
            ++changes_[op];
    }
    // Used for yes-or-no results, where no mending applies, so a mismatch is always a difference.
    template <typename W>
    void flag(grid_op op, bool got, bool want, const W& where)
    {
        digest_[op].add_flag(got);
        if (got != want) report(op, got ? "true" : "false", where);
    }
    std::uint64_t digest(grid_op op) const { return digest_[op].value(); }
    int differences(grid_op op) const { return differences_[op]; }
    int changes(grid_op op) const { return changes_[op]; }

    static std::string show_point(P z) { return "(" + show(z.re) + ", " + show(z.im) + ")"; }

private:
    template <typename W>
    void report(grid_op op, const std::string& got, const W& where)
    {
        // The counter goes up on every mismatch, but a message is written for the first three of
        // each operation. where is a callable, so the input's description is built for those
        // messages alone and not for each grid point.
        if (differences_[op]++ < 3) ADD_FAILURE() << grid_op_names[op] << " " << where() << ": got " << got;
    }
    zefcu_test::bit_digest digest_[n_grid_ops];
    int differences_[n_grid_ops] = {};
    int changes_[n_grid_ops] = {};
};

TYPED_TEST_P(CucompAnyPrecision, OrdinaryGridMatchesRecordedResults)
{
    using C = TypeParam;
    using T = complex_traits<C>;
    using R = typename T::real;
    using P = pair<R>;
    using ref = reference<C>;
    using rec_t = grid_recorder<C>;
    const grid_ranges g = T::grid;
    const auto make = [](P z) { return T::make(z.re, z.im); };
    rec_t rec;

    const std::vector<R> alg_parts = zefcu_test::grid_reals<R>(1, 33, g.alg_min, g.alg_max);
    const std::vector<P> alg = grid_points(alg_parts);
    // The right operands come from a grid of their own, so the inner loop pairs each left point
    // with points built from separate parts.
    const std::vector<P> right = grid_points(zefcu_test::grid_reals<R>(5, 17, g.alg_min, g.alg_max));
    for (const P& pa : alg) {
        const C a = make(pa);
        for (const P& pb : right) {
            const C b = make(pb);
            const auto in = [&] { return rec_t::show_point(pa) + " " + rec_t::show_point(pb); };
            rec.value(op_add, a + b, ref::add(pa, pb), in);
            rec.value(op_sub, a - b, ref::sub(pa, pb), in);
            rec.value(op_mul, a * b, ref::mul(pa, pb), in);
            // With neither part kept, a quotient that deviates from the formula is counted as a
            // change and never reported as a difference. Division is thus held by the recorded
            // count and digest.
            rec.value(op_div, a / b, ref::div(pa, pb), in, kept_parts{false, false});
            // The expected order is computed from the raw parts, without the type's operators.
            // Since the grid holds no NaN, as the isnan checks below expect, >= and <= may be put
            // together from equality and the strict order.
            const bool eq = pa.re == pb.re && pa.im == pb.im;
            const bool gt = pa.re > pb.re || (pa.re == pb.re && pa.im > pb.im);
            const bool lt = pa.re < pb.re || (pa.re == pb.re && pa.im < pb.im);
            // All six comparisons feed one digest under op_order, so adding or dropping one
            // changes the recorded value for the whole group.
            rec.flag(op_order, a == b, eq, in);
            rec.flag(op_order, a != b, !eq, in);
            rec.flag(op_order, a > b, gt, in);
            rec.flag(op_order, a < b, lt, in);
            rec.flag(op_order, a >= b, eq || gt, in);
            rec.flag(op_order, a <= b, eq || lt, in);
        }
        // The real operands are the same list the left points were built from, so sums and
        // differences in which the real parts cancel exactly, such as a.re - s with s = a.re, are
        // covered too.
        for (R s : alg_parts) {
            const auto in = [&] { return rec_t::show_point(pa) + " " + show(s); };
            rec.value(op_add_real, a + s, ref::add_real(pa, s), in);
            rec.value(op_sub_real, a - s, ref::sub_real(pa, s), in);
            rec.value(op_mul_real, a * s, ref::mul_real(pa, s), in);
            rec.value(op_div_real, a / s, ref::div_real(pa, s), in);
        }
        const auto in = [&] { return rec_t::show_point(pa); };
        rec.value(op_neg, -a, P{-pa.re, -pa.im}, in);
        rec.value(op_conj, conj(a), P{pa.re, -pa.im}, in);
        rec.flag(op_predicates, a.isnan(), false, in);
        rec.flag(op_predicates, a.isinf(), false, in);
        rec.flag(op_predicates, a.isreal(), pa.im == 0, in);
        rec.flag(op_predicates, a.isimag(), pa.re == 0, in);
        rec.flag(op_predicates, a.iszero(), pa.re == 0 && pa.im == 0, in);
        rec.value(op_arg, arg(a), T::ref_angle(pa.re, pa.im), in);
        rec.value(op_mag, abs(a), ref::mag(pa), in);
        // The reference result is computed once and passed to the kept rule along with the point,
        // so that near |z| = 1 a deviating real part counts as mended and not as wrong.
        const P want_log = ref::log(pa);
        rec.value(op_log, log(a), want_log, in, log_function<C>().kept(pa, want_log));
    }

    const std::vector<unary_function<C>> trig = exp_family<C>();
    // Runs parallel to exp_family(): entry f here names the operation of function f there. The
    // loop bound of 7 is the length of both lists.
    const grid_op trig_ops[] = {op_exp, op_sin, op_cos, op_tan, op_sinh, op_cosh, op_tanh};
    const std::vector<P> trig_points =
        grid_points(zefcu_test::grid_reals<R>(2, 89, g.trig_min, g.trig_max));
    for (int f = 0; f < 7; ++f)
        for (const P& z : trig_points) {
            const P want = trig[f].ref(z);
            rec.value(trig_ops[f], trig[f].f(make(z)), want, [&] { return rec_t::show_point(z); },
                      trig[f].kept(z, want));
        }

    // pow gets narrower grids because its base and exponent are combined in full, and the
    // exponent's parts stay small so that exp(w log z) remains in range. Neither part is kept, as
    // the mended real part of log enters both.
    const std::vector<P> bases = grid_points(zefcu_test::grid_reals<R>(3, 17, g.pow_min, g.pow_max));
    const std::vector<P> powers = grid_points(zefcu_test::grid_reals<R>(4, 5, -8, 1));
    for (const P& z : bases)
        for (const P& w : powers)
            rec.value(op_pow, pow(make(z), make(w)), ref::pow(z, w),
                      [&] { return rec_t::show_point(z) + " " + rec_t::show_point(w); },
                      kept_parts{false, false});

    // Three independent checks for each operation: no kept part deviates, the number of mended
    // results is as recorded, and all the bits together give the recorded digest. The first can
    // pass while a mended value has shifted; the digest then catches it.
    for (int op = 0; op < n_grid_ops; ++op) {
        const grid_op o = static_cast<grid_op>(op);
        EXPECT_EQ(rec.differences(o), 0) << grid_op_names[op];
        EXPECT_EQ(rec.changes(o), T::grid_changes[op]) << grid_op_names[op] << ": results mended";
        // The message prints the digest found in hexadecimal, next to the operation's name. The
        // kept parts equal results of the host's math library, so another library that rounds
        // differently can alter these digests without any change to the type.
        EXPECT_EQ(rec.digest(o), T::grid_digests[op])
            << grid_op_names[op] << ": digest 0x" << std::hex << rec.digest(o);
    }
}

// GoogleTest requires every TYPED_TEST_P of the suite to be listed here and stops with an error
// about one that is missing. The per-precision files can instantiate the suite only after this
// registration.
REGISTER_TYPED_TEST_SUITE_P(CucompAnyPrecision, RecordIsTwoTriviallyCopyableParts,
                            ConstructionAndAssignment, IndexZeroIsRealAnyOtherImaginary,
                            UsableThroughConstReferences,
                            ArithmeticOperators, DivisionByZeroOrNaN,
                            ComparisonsAreExactAndLexicographic, PredicatesAreExact,
                            NegationAndConjugateFlipSignBits, SpecialValuesOfTheFunctions,
                            FunctionsFollowTheirFormulasBitForBit,
                            DeviceAgreesWithHostWithinFewUlps, SelfTestPrintsItsLines,
                            OrdinaryGridMatchesRecordedResults);

}  // namespace complex_cases
