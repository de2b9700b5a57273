// The complex functions against references, for both precisions, on the host
// and inside a kernel: finite extremes where the plain formulas overflow or
// underflow against long double, ordinary values of sqrt and the inverse
// functions against long double, and the special values (zeros, infinities,
// NaN) against std::complex, which follows the C standard's annex for complex
// arithmetic.  Each precision's test file supplies the extreme cases in its
// complex_traits and instantiates the suite.
#pragma once

#include "complex_cases.hpp"

#include <complex>
#include <vector>

namespace complex_cases {

// The functions under test, by number, so that one case list serves host and
// device.  Real results (abs, norm) come back as the real part; polar takes
// (r, theta) from z; the real-on-the-left operators take z.re as the real.
enum cfn : int {
    f_div, f_abs, f_norm, f_log, f_log10, f_pow, f_exp, f_sin, f_cos, f_tan, f_sinh, f_cosh,
    f_tanh, f_sqrt, f_asin, f_acos, f_atan, f_asinh, f_acosh, f_atanh, f_proj, f_polar,
    f_real_plus, f_real_minus, f_real_times, f_real_over, f_mul, n_cfn
};
constexpr const char* cfn_names[n_cfn] = {
    "/", "abs", "norm", "log", "log10", "pow", "exp", "sin", "cos", "tan", "sinh", "cosh",
    "tanh", "sqrt", "asin", "acos", "atan", "asinh", "acosh", "atanh", "proj", "polar",
    "s+", "s-", "s*", "s/", "*"};

template <typename C>
ZEFCU_HD C apply_cfn(int f, C z, C w)
{
    using R = decltype(z.re);
    switch (f) {
    case f_div: return z / w;
    case f_abs: return C(abs(z));
    case f_norm: return C(norm(z));
    case f_log: return log(z);
    case f_log10: return log10(z);
    case f_pow: return pow(z, w);
    case f_exp: return exp(z);
    case f_sin: return sin(z);
    case f_cos: return cos(z);
    case f_tan: return tan(z);
    case f_sinh: return sinh(z);
    case f_cosh: return cosh(z);
    case f_tanh: return tanh(z);
    case f_sqrt: return sqrt(z);
    case f_asin: return asin(z);
    case f_acos: return acos(z);
    case f_atan: return atan(z);
    case f_asinh: return asinh(z);
    case f_acosh: return acosh(z);
    case f_atanh: return atanh(z);
    case f_proj: return proj(z);
    case f_polar: return zefcuda::cmp::polar(z.re, z.im);
    case f_real_plus: return z.re + w;
    case f_real_minus: return z.re - w;
    case f_real_times: return z.re * w;
    case f_real_over: return z.re / w;
    case f_mul: return z * w;
    }
    return C(R(-1));
}

// ulps, when not 0, replaces the table's bound for this case.
template <typename R>
struct cfn_case {
    int f;
    pair<R> z, w = {R(0), R(0)};
    long long ulps = 0;
};

// One kernel launch evaluates up to max_cases cases; the list travels as the
// kernel's argument.
constexpr int max_cases = 48;

template <typename C>
struct case_values {
    C v[max_cases];
};

template <typename C>
struct eval_cases {
    int n;
    int f[max_cases];
    C z[max_cases], w[max_cases];

    ZEFCU_HD case_values<C> operator()() const
    {
        case_values<C> r;
        for (int k = 0; k < n; ++k) r.v[k] = apply_cfn(f[k], z[k], w[k]);
        return r;
    }
};

// The results of the cases on the host and, chunk by chunk, in a kernel.
template <typename C>
struct host_and_device {
    std::vector<C> host, device;
};

template <typename C, typename R>
host_and_device<C> evaluate(const std::vector<cfn_case<R>>& cases)
{
    using T = complex_traits<C>;
    host_and_device<C> out;
    for (size_t start = 0; start < cases.size(); start += max_cases) {
        eval_cases<C> e{};
        e.n = static_cast<int>(std::min(cases.size() - start, static_cast<size_t>(max_cases)));
        for (int k = 0; k < e.n; ++k) {
            const cfn_case<R>& c = cases[start + k];
            e.f[k] = c.f;
            e.z[k] = T::make(c.z.re, c.z.im);
            e.w[k] = T::make(c.w.re, c.w.im);
        }
        const case_values<C> h = e(), d = zefcu_test::on_device(e);
        for (int k = 0; k < e.n; ++k) {
            out.host.push_back(h.v[k]);
            out.device.push_back(d.v[k]);
        }
    }
    return out;
}

// log with the library's angle, [0, 2 pi), in the reference's precision: 2 pi
// below the positive real axis also where the angle underflows to -0 (a -0
// imaginary part on the axis keeps its -0).
template <typename L>
std::complex<L> log_0_2pi(std::complex<L> z)
{
    std::complex<L> l = std::log(z);
    if (l.imag() < 0 || (l.imag() == 0 && z.imag() < 0)) l += std::complex<L>(0, 2 * std::acos(L(-1)));
    return l;
}

template <typename L>
std::complex<L> reference_cfn(int f, std::complex<L> z, std::complex<L> w)
{
    switch (f) {
    case f_div: return z / w;
    case f_abs: return std::abs(z);
    case f_norm: return std::norm(z);
    case f_log: return log_0_2pi(z);
    case f_log10: return log_0_2pi(z) / std::log(L(10));
    case f_pow: return std::exp(w * log_0_2pi(z));
    case f_exp: return std::exp(z);
    case f_sin: return std::sin(z);
    case f_cos: return std::cos(z);
    case f_tan: return std::tan(z);
    case f_sinh: return std::sinh(z);
    case f_cosh: return std::cosh(z);
    case f_tanh: return std::tanh(z);
    case f_sqrt: return std::sqrt(z);
    case f_asin: return std::asin(z);
    case f_acos: return std::acos(z);
    case f_atan: return std::atan(z);
    case f_asinh: return std::asinh(z);
    case f_acosh: return std::acosh(z);
    case f_atanh: return std::atanh(z);
    case f_proj: return std::proj(z);
    case f_polar: return std::polar(z.real(), z.imag());
    case f_real_plus: return z.real() + w;
    case f_real_minus: return z.real() - w;
    case f_real_times: return z.real() * w;
    case f_real_over: return z.real() / w;
    case f_mul: return z * w;
    }
    return L(-1);
}

// Units in the last place between got and a reference rounded to R: 0 for
// equal values (either zero for a zero), the same infinity or two NaN.
template <typename R>
long long ulps_from(R got, long double want)
{
    const R w = static_cast<R>(want);
    if (std::isnan(w) || std::isnan(got)) return std::isnan(w) && std::isnan(got) ? 0 : -1;
    if (std::isinf(w) || std::isinf(got)) return w == got ? 0 : -1;
    return zefcu_test::ulp_distance(got, w);
}

template <typename C, typename R>
void expect_within(const char* side, const cfn_case<R>& c, C got, std::complex<long double> want,
                   long long bound)
{
    const long long ure = ulps_from(got.re, want.real()), uim = ulps_from(got.im, want.imag());
    EXPECT_TRUE(ure >= 0 && ure <= bound && uim >= 0 && uim <= bound)
        << side << " " << cfn_names[c.f] << "((" << show(c.z.re) << ", " << show(c.z.im) << "), ("
        << show(c.w.re) << ", " << show(c.w.im) << ")) = (" << show(got.re) << ", "
        << show(got.im) << "), want (" << show(static_cast<double>(want.real())) << ", "
        << show(static_cast<double>(want.imag())) << "): " << ure << " and " << uim
        << " ulps (-1: not the same special value), bound " << bound;
}

// Each case against its long double reference, within host_bound on the host
// and device_bound in a kernel (the device library and fused multiply-adds).
template <typename C, typename R>
void expect_near_reference(const std::vector<cfn_case<R>>& cases, long long host_bound,
                           long long device_bound)
{
    using L = long double;
    const host_and_device<C> got = evaluate<C>(cases);
    for (size_t k = 0; k < cases.size(); ++k) {
        const cfn_case<R>& c = cases[k];
        const std::complex<L> want =
            reference_cfn<L>(c.f, {L(c.z.re), L(c.z.im)}, {L(c.w.re), L(c.w.im)});
        expect_within("host", c, got.host[k], want, c.ulps ? c.ulps : host_bound);
        expect_within("device", c, got.device[k], want, c.ulps ? c.ulps + device_ulps : device_bound);
    }
}

template <typename C>
class CucompReferences : public testing::Test {};

TYPED_TEST_SUITE_P(CucompReferences);

// Finite operands whose plain formula overflows or underflows in an
// intermediate while the result is representable (or overflows in one part
// only): the scaled and rearranged forms.
TYPED_TEST_P(CucompReferences, ExtremesStayRight)
{
    using C = TypeParam;
    using T = complex_traits<C>;
    expect_near_reference<C>(T::extremes(), T::extreme_ulps, T::extreme_ulps + device_ulps);
}

// Just inside and just beyond every threshold at which a function leaves its
// plain formula for a scaled or mended form, in the type's own precision.
template <typename R>
std::vector<cfn_case<R>> band_edges()
{
    using F = zefcuda::cmp::detail::cucomp_real<R>;
    const R inf = std::numeric_limits<R>::infinity();
    const auto below = [inf](R x) { return std::nextafter(x, -inf); };
    const auto above = [inf](R x) { return std::nextafter(x, inf); };
    std::vector<cfn_case<R>> c;
    // The divisor's plain range [min_part, max_part]; between max_part and
    // twice it the squared magnitude overflows.
    for (R b : {F::max_part, above(F::max_part), R(1.5) * F::max_part, F::min_part, below(F::min_part),
                R(0.75) * F::min_part})
        for (R a : {R(1), R(3) * F::max_part})
            c.push_back({f_div, {a, a}, {b, b}});
    // The product of the larger parts at max_product, and products at
    // min_exact_product, where a sum of products leaves the plain formula.
    const R root = std::sqrt(F::max_product), tiny = std::sqrt(F::min_exact_product);
    for (R a : {root, above(root)}) c.push_back({f_div, {a, R(1)}, {root, R(0.5)}});
    for (R a : {tiny, below(tiny)}) c.push_back({f_div, {a, a}, {tiny, R(-3) * tiny}});
    // Sums of squares at the smallest normal-square sum (and far enough below
    // it that the plain sum loses a quarter of its bits), and at overflow.
    const R small_part = std::sqrt(F::min_square_sum / 2), large_part = std::sqrt(F::max_finite / 2);
    const R deep = R(1.3) * small_part * std::ldexp(R(1), -(std::numeric_limits<R>::digits / 8));
    for (R x : {small_part, below(small_part), deep, large_part, above(large_part)})
        for (int f : {f_abs, f_log, f_sqrt}) c.push_back({f, {x, x}});
    // sqrt's plain range of the larger part.
    for (R x : {F::max_part, above(F::max_part), F::min_part, below(F::min_part)})
        c.push_back({f_sqrt, {-x, R(0.25) * x}});
    // log |z| next to 1.
    for (R r : {F::log_near_one_lo, below(F::log_near_one_lo), F::log_near_one_hi, above(F::log_near_one_hi)})
        c.push_back({f_log, {r * R(0.6), r * R(0.8)}});
    // exp's overflow of e^x.
    const R e_max = std::log(F::max_finite);
    for (R x : {below(e_max), above(e_max)}) c.push_back({f_exp, {x, R(0.5)}});
    // The exponential family's thresholds, on the part that goes through e^t.
    const R trig[] = {F::trig_plain, above(F::trig_plain), F::exp_cancels, below(F::exp_cancels)};
    const R tanh_t[] = {F::tanh_plain, above(F::tanh_plain), F::tanh_parts, below(F::tanh_parts),
                        F::tanh_small_from, below(F::tanh_small_from)};
    for (R t : trig)
        for (R v : {R(0.3), R(-2)}) {
            c.push_back({f_sinh, {t, v}});
            c.push_back({f_cosh, {-t, v}});
            c.push_back({f_sin, {v, t}});
            c.push_back({f_cos, {v, -t}});
        }
    for (R t : tanh_t)
        for (R v : {R(0.3), R(-1.5)}) {
            c.push_back({f_tanh, {t, v}});
            c.push_back({f_tan, {v, -t}});
        }
    return c;
}

TYPED_TEST_P(CucompReferences, BandEdgesStayRight)
{
    using C = TypeParam;
    using T = complex_traits<C>;
    using R = typename T::real;
    expect_near_reference<C>(band_edges<R>(), T::extreme_ulps, T::extreme_ulps + device_ulps);
}

// The functions without a plain formula of their own, over ordinary values
// in all four quadrants, on and off the axes and the branch cuts.
TYPED_TEST_P(CucompReferences, NewFunctionsOnOrdinaryValues)
{
    using C = TypeParam;
    using T = complex_traits<C>;
    using R = typename T::real;
    const R parts[] = {R(0),     R(-0.0), R(0.25), R(-0.5),  R(0.999), R(1),   R(-1),
                       R(1.001), R(-3),   R(17.5), R(-1e-5), R(2e-3),  R(250), R(-6e4)};
    const int functions[] = {f_sqrt, f_asin, f_acos, f_atan, f_asinh, f_acosh, f_atanh};
    std::vector<cfn_case<R>> cases;
    for (int f : functions)
        for (R re : parts)
            for (R im : parts) cases.push_back({f, {re, im}});
    expect_near_reference<C>(cases, T::function_ulps, T::function_ulps + device_ulps);

    // log10 is log / ln 10, with log's angle and log's real part (which loses
    // relative accuracy next to |z| = 1, where log(sqrt(x*x + y*y)) cancels).
    const R ln10 = T::ln10;
    for (R re : parts)
        for (R im : parts) {
            const C z = T::make(re, im), want = log(z) / ln10;
            EXPECT_TRUE(same(log10(z), want.re, want.im)) << "log10(" << show(re) << ", " << show(im) << ")";
        }
}

// Where the annex leaves the sign of a part open ("NaN +- i inf", "+-0 + i pi/2",
// "+-inf + i NaN"), only the rest of the value is compared.
template <typename R>
struct open_signs {
    bool re, im;
};

template <typename R>
open_signs<R> annex_open_signs(int f, R x, R y)
{
    const bool xnan = std::isnan(x), ynan = std::isnan(y), xinf = std::isinf(x), yinf = std::isinf(y);
    const bool xbad = xnan || xinf, ybad = ynan || yinf;
    switch (f) {
    case f_sqrt: return {false, xinf && x < 0 && ynan};
    case f_acos: return {false, xinf && ynan};
    case f_acosh: return {false, x == 0 && ynan};
    case f_asinh: return {xnan && yinf, false};
    case f_asin: return {false, ynan && xinf};
    case f_atanh: return {xnan && yinf, false};
    case f_atan: return {false, ynan && xinf};
    // exp(-inf + i inf) is +-0 +- i0, exp(+inf + i inf) +-inf + iNaN.
    case f_exp: return {xinf && ybad, xinf && x < 0 && ybad};
    // sinh(+-0 + i inf) is +-0 + iNaN, sinh(inf + i inf) +-inf + iNaN.
    case f_sinh: return {(x == 0 || xinf) && ybad, false};
    // cosh(0 + i inf) is NaN +- i0, cosh(inf + i inf) +-inf + iNaN, cosh(NaN + i0) NaN +- i0.
    case f_cosh: return {xinf && yinf, (x == 0 && ybad) || (xnan && y == 0)};
    case f_tanh: return {false, xinf && ybad};
    // sin z = -i sinh iz, cos z = cosh iz, tan z = -i tanh iz, iz = (-y, x).
    case f_sin: return {false, (y == 0 || yinf) && xbad};
    case f_cos: return {yinf && xinf, (y == 0 && xbad) || (ynan && x == 0)};
    case f_tan: return {yinf && xbad, false};
    }
    return {false, false};
}

// Same special value (zeros and infinities with their signs, any NaN for a
// NaN), finite values within bound ulps; any zero for a zero when
// zero_sign_open (the sign an algorithm gives an exact zero).
template <typename R>
bool special_match(R got, R want, bool open_sign, long long bound, bool zero_sign_open = false)
{
    if (std::isnan(want)) return std::isnan(got);
    if (zero_sign_open && want == 0) return got == 0;
    if (open_sign) {
        got = std::fabs(got);
        want = std::fabs(want);
    }
    if (want == 0 || std::isinf(want)) return zefcu_test::bits(got) == zefcu_test::bits(want);
    return !std::isnan(got) && zefcu_test::ulp_distance(got, want) <= bound;
}

// Each case's value on the host and in a kernel against the host's
// std::complex of the same precision, with the annex's open signs left out.
// The sign of a zero quotient is the division formula's own (the standard
// library divides by Smith's method, whose zeros carry other signs; the
// annex names no sign).
template <typename C, typename R>
void expect_special_values(const std::vector<cfn_case<R>>& cases)
{
    using T = complex_traits<C>;
    const host_and_device<C> got = evaluate<C>(cases);
    for (size_t k = 0; k < cases.size(); ++k) {
        const cfn_case<R>& c = cases[k];
        const std::complex<R> want =
            reference_cfn<R>(c.f, {c.z.re, c.z.im}, {c.w.re, c.w.im});
        const open_signs<R> open = annex_open_signs(c.f, c.z.re, c.z.im);
        const C sides[2] = {got.host[k], got.device[k]};
        for (int side = 0; side < 2; ++side) {
            const long long bound = T::function_ulps + (side ? device_ulps : 0);
            const C v = sides[side];
            const bool quotient = c.f == f_div;
            EXPECT_TRUE(special_match(v.re, want.real(), open.re, bound, quotient)
                        && special_match(v.im, want.imag(), open.im, bound, quotient))
                << (side ? "device " : "host ") << cfn_names[c.f] << "((" << show(c.z.re) << ", "
                << show(c.z.im) << "), (" << show(c.w.re) << ", " << show(c.w.im) << ")) = ("
                << show(v.re) << ", " << show(v.im) << "), std gives (" << show(want.real())
                << ", " << show(want.imag()) << ")";
        }
    }
}

// Zeros of either sign, infinities and NaN in every combination.
template <typename R>
std::vector<R> special_parts()
{
    return {R(0), R(-0.0), R(2), R(-0.5), std::numeric_limits<R>::infinity(),
            -std::numeric_limits<R>::infinity(), std::numeric_limits<R>::quiet_NaN()};
}

TYPED_TEST_P(CucompReferences, SpecialValuesFollowTheStandard)
{
    using C = TypeParam;
    using R = typename complex_traits<C>::real;
    const int functions[] = {f_sqrt, f_asin, f_acos,  f_atan, f_asinh, f_acosh, f_atanh, f_proj,
                             f_exp,  f_sin,  f_cos,   f_tan,  f_sinh,  f_cosh,  f_tanh,  f_abs};
    std::vector<cfn_case<R>> cases;
    for (int f : functions)
        for (R re : special_parts<R>())
            for (R im : special_parts<R>()) cases.push_back({f, {re, im}});
    expect_special_values<C>(cases);
}

// Multiplication and division over every pair of those values; a zero or NaN
// divisor gives (+inf, +inf) here (CucompAnyPrecision.DivisionByZeroOrNaN).
TYPED_TEST_P(CucompReferences, ProductsAndQuotientsFollowTheStandard)
{
    using C = TypeParam;
    using R = typename complex_traits<C>::real;
    std::vector<cfn_case<R>> cases;
    for (R ar : special_parts<R>())
        for (R ai : special_parts<R>())
            for (R br : special_parts<R>())
                for (R bi : special_parts<R>()) {
                    cases.push_back({f_mul, {ar, ai}, {br, bi}});
                    const bool designed = (br == 0 && bi == 0) || std::isnan(br) || std::isnan(bi);
                    if (!designed) cases.push_back({f_div, {ar, ai}, {br, bi}});
                }
    expect_special_values<C>(cases);
}

// s + z, s - z, s * z, norm and polar are the standard library's formulas, bit
// for bit on the host; s / z is this type's division of (s, 0), within a few
// ulps of the standard's (whose algorithm signs exact zeros differently), and
// (+inf, +inf) for a zero z as every division here.
TYPED_TEST_P(CucompReferences, RealOnTheLeftNormAndPolarAsStd)
{
    using C = TypeParam;
    using T = complex_traits<C>;
    using R = typename T::real;
    const R parts[] = {R(0), R(-0.0), R(0.75), R(-1), R(3e-3), R(-41.5), R(1e4)};
    const R reals[] = {R(0), R(-0.0), R(1.5), R(-3)};
    const int exact[] = {f_real_plus, f_real_minus, f_real_times};
    std::vector<cfn_case<R>> cases;
    for (R re : parts)
        for (R im : parts) {
            for (R s : reals) {
                for (int f : exact) cases.push_back({f, {s, R(0)}, {re, im}});
                if (re != 0 || im != 0) cases.push_back({f_real_over, {s, R(0)}, {re, im}});
            }
            cases.push_back({f_norm, {re, im}});
            cases.push_back({f_polar, {std::fabs(re), im}});
        }
    const host_and_device<C> got = evaluate<C>(cases);
    for (size_t k = 0; k < cases.size(); ++k) {
        const cfn_case<R>& c = cases[k];
        const std::complex<R> want = reference_cfn<R>(c.f, {c.z.re, c.z.im}, {c.w.re, c.w.im});
        const long long host_bound = c.f == f_real_over ? T::function_ulps : 0;
        const C sides[2] = {got.host[k], got.device[k]};
        for (int side = 0; side < 2; ++side) {
            const long long bound = side ? T::function_ulps + device_ulps : host_bound;
            const C v = sides[side];
            const bool quotient = c.f == f_real_over;
            EXPECT_TRUE(special_match(v.re, want.real(), false, bound, quotient)
                        && special_match(v.im, want.imag(), false, bound, quotient))
                << (side ? "device " : "host ") << cfn_names[c.f] << "((" << show(c.z.re) << ", "
                << show(c.z.im) << "), (" << show(c.w.re) << ", " << show(c.w.im) << ")) = ("
                << show(v.re) << ", " << show(v.im) << "), std gives (" << show(want.real()) << ", "
                << show(want.imag()) << ")";
        }
    }
    EXPECT_TRUE(same(R(2) / T::make(R(0), R(-0.0)), T::inf, T::inf)) << "2 / (0, -0)";
}

REGISTER_TYPED_TEST_SUITE_P(CucompReferences, ExtremesStayRight, BandEdgesStayRight, NewFunctionsOnOrdinaryValues,
                            SpecialValuesFollowTheStandard, ProductsAndQuotientsFollowTheStandard,
                            RealOnTheLeftNormAndPolarAsStd);

}  // namespace complex_cases
