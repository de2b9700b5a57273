// The forms the complex operations of both precisions switch to where their
// own formulas lose the result: sums of two products that cancel or underflow
// (division, tan, tanh), e^x - e^-x for small x (sin, cos, sinh, cosh),
// log |z| next to |z| = 1; and the values at infinities and NaN that the C
// standard's annex for complex arithmetic gives exp, sinh, cosh, tanh (sin,
// cos and tan through sin z = -i sinh iz, cos z = cosh iz, tan z = -i tanh iz),
// multiplication and division.  Included by zefcu_comp128.hpp.  Private.
#pragma once

#include "zefcu_comp_inverse.hpp"
#include "zefcu_comp_real.hpp"

namespace zefcuda {
namespace cmp {
namespace detail {

// ---- sums of two products

// a*b + c*d, the rounding error of c*d recovered by a fused multiply-add
// (Kahan): within two ulps of the exact sum even where the products cancel.
template <typename T>
ZEFCU_HD inline T sum_of_products(T a, T b, T c, T d)
{
    using F = cucomp_real<T>;
    const T w = c * d;
    const T e = F::fma(c, d, -w);
    return F::fma(a, b, w) + e;
}

// Whether the rounded products p, q of a plain formula add up to within the
// bound: the larger keeps its full significand (or both are exact zeros) and
// their sum does not cancel to below a quarter of their magnitudes (where
// the plain formula stays within 4 ulps).
template <typename T>
ZEFCU_HD inline bool adds_plainly(T p, T q, bool exact_zeros)
{
    using F = cucomp_real<T>;
    const T ap = F::fabs(p), aq = F::fabs(q);
    const T m = ap > aq ? ap : aq;
    if (m < F::min_exact_product) return m == 0 && exact_zeros;
    return F::fabs(p + q) >= T(0.25) * (ap + aq);
}

// m 2^k.
template <typename T>
struct scaled_value {
    T m;
    int k;
};

// a*b + c*d for finite factors as m 2^k with the larger product scaled to
// about 1, each product by its own power of two, so that neither loses bits
// to underflow or overflow where the other does not dwarf it.
template <typename T>
ZEFCU_HD inline scaled_value<T> scaled_sum_of_products(T a, T b, T c, T d)
{
    const bool p0 = a == 0 || b == 0, q0 = c == 0 || d == 0;
    if (p0 && q0) return {sum_of_products(a, b, c, d), 0};
    const int ea = p0 ? 0 : exponent_of(a), eb = p0 ? 0 : exponent_of(b);
    const int ec = q0 ? 0 : exponent_of(c), ed = q0 ? 0 : exponent_of(d);
    const int k = p0 ? ec + ed : (q0 ? ea + eb : (ea + eb > ec + ed ? ea + eb : ec + ed));
    // a 2^-ea * b 2^(ea-k) = a b 2^-k, the first factor in [1, 2).
    const T pa = p0 ? a : times_pow2(a, -ea), pb = p0 ? b : times_pow2(b, ea - k);
    const T qc = q0 ? c : times_pow2(c, -ec), qd = q0 ? d : times_pow2(d, ec - k);
    return {sum_of_products(pa, pb, qc, qd), k};
}

// ---- division

// The plain range of the division: the divisor's larger part in [min_part,
// max_part] and the product of the larger parts not above max_product, so
// that no square or product overflows and the squared magnitude is normal.
template <typename T>
ZEFCU_HD inline bool in_plain_division_range(T ar, T ai, T br, T bi)
{
    using F = cucomp_real<T>;
    const T ma = larger_magnitude(ar, ai), mb = larger_magnitude(br, bi);
    return mb >= F::min_part && mb <= F::max_part && ma * mb <= F::max_product;
}

// One part of a / b for finite a and nonzero finite b: (p q + r s) / |b|^2,
// with |b|^2 = d 4^kb, d from b scaled to about 1 (a part far below the other
// vanishes from d but not from the products).
template <typename T>
ZEFCU_HD inline T quotient_part(T p, T q, T r, T s, T d, int kb)
{
    const scaled_value<T> n = scaled_sum_of_products(p, q, r, s);
    return times_pow2(n.m / d, n.k - 2 * kb);
}

// Whether x is zero or its magnitude lies in [min_unscaled, max_unscaled].
template <typename T>
ZEFCU_HD inline bool needs_no_scaling(T x)
{
    using F = cucomp_real<T>;
    const T ax = F::fabs(x);
    return ax == 0 || (ax >= F::min_unscaled && ax <= F::max_unscaled);
}

// Whether a / b needs no scaling: every part is zero or of a magnitude in
// [min_unscaled, max_unscaled], and b is not zero.  Then the division is in
// its plain range, a product is zero only for a zero factor, and every
// product, rounding error, sum and quotient of divide_finite's scaled form is
// normal both scaled and unscaled (granularity above 2^-905 in double, 2^-111
// in float): scaling by powers of two commutes with each rounding, and
// divide_unscaled gives divide_finite's bits.
template <typename T>
ZEFCU_HD inline bool divides_unscaled(T ar, T ai, T br, T bi)
{
    return needs_no_scaling(ar) && needs_no_scaling(ai) && needs_no_scaling(br) && needs_no_scaling(bi)
           && (br != 0 || bi != 0);
}

// divide_finite where divides_unscaled(): each part the plain formula where
// its products add up plainly, else the cancellation-free sum of products,
// over the same d.
template <typename T>
ZEFCU_HD inline cucomp_parts<T> divide_unscaled(T ar, T ai, T br, T bi)
{
    using F = cucomp_real<T>;
    const T d = ZEFCU_ROUNDED(br * br) + ZEFCU_ROUNDED(bi * bi);
    const T p1 = ZEFCU_ROUNDED(ar * br), p2 = ZEFCU_ROUNDED(ai * bi);
    const T p3 = ZEFCU_ROUNDED(ai * br), p4 = ZEFCU_ROUNDED(ar * bi);
    T re = p1 + p2, im = p3 - p4;
    if (F::fabs(re) < T(0.25) * (F::fabs(p1) + F::fabs(p2))) re = sum_of_products(ar, br, ai, bi);
    if (F::fabs(im) < T(0.25) * (F::fabs(p3) + F::fabs(p4))) im = sum_of_products(ai, br, -ar, bi);
    return {re / d, im / d};
}

// a / b for finite parts and a nonzero b: each part of the plain formula
// ((ar br + ai bi) / d, (ai br - ar bi) / d) where its products add up
// plainly, otherwise from scaled, cancellation-free sums of products.
template <typename T>
ZEFCU_HD inline cucomp_parts<T> divide_finite(T ar, T ai, T br, T bi)
{
    bool plain_re = false, plain_im = false;
    cucomp_parts<T> q = {T(0), T(0)};
    if (in_plain_division_range(ar, ai, br, bi)) {
        const T d = ZEFCU_ROUNDED(br * br) + ZEFCU_ROUNDED(bi * bi);
        const T p1 = ZEFCU_ROUNDED(ar * br), p2 = ZEFCU_ROUNDED(ai * bi);
        const T p3 = ZEFCU_ROUNDED(ai * br), p4 = ZEFCU_ROUNDED(ar * bi);
        plain_re = adds_plainly(p1, p2, (ar == 0 || br == 0) && (ai == 0 || bi == 0));
        plain_im = adds_plainly(p3, -p4, (ai == 0 || br == 0) && (ar == 0 || bi == 0));
        if (plain_re) q.re = (p1 + p2) / d;
        if (plain_im) q.im = (p3 - p4) / d;
        if (plain_re && plain_im) return q;
    }
    T cs = br, ds = bi;
    const int kb = scale_to_unit(cs, ds);
    const T d = ZEFCU_ROUNDED(cs * cs) + ZEFCU_ROUNDED(ds * ds);
    if (!plain_re) q.re = quotient_part(ar, br, ai, bi, d, kb);
    if (!plain_im) q.im = quotient_part(ai, br, -ar, bi, d, kb);
    return q;
}

// 1 or 0 with the sign of x, for an infinite or a finite x.
template <typename T>
ZEFCU_HD inline T unit_if_infinite(T x)
{
    using F = cucomp_real<T>;
    return F::copysign(is_infinite(x) ? T(1) : T(0), x);
}

// a / b with an infinite or NaN part and a divisor that is neither zero nor
// NaN: the formula on b scaled to about 1, and where it gives NaN in both
// parts, the annex's infinities (infinite / finite) and zeros (finite /
// infinite).
template <typename T>
ZEFCU_HD inline cucomp_parts<T> divide_special(T ar, T ai, T br, T bi)
{
    using F = cucomp_real<T>;
    const bool b_finite = is_finite(br) && is_finite(bi);
    const int kb = b_finite ? scale_to_unit(br, bi) : 0;
    const T d = ZEFCU_ROUNDED(br * br) + ZEFCU_ROUNDED(bi * bi);
    T x = times_pow2(products_added(ar, br, ai, bi) / d, -kb);
    T y = times_pow2(products_subtracted(ai, br, ar, bi) / d, -kb);
    if (x != x && y != y) {
        if ((is_infinite(ar) || is_infinite(ai)) && b_finite) {
            const T ur = unit_if_infinite(ar), ui = unit_if_infinite(ai);
            x = F::inf * products_added(ur, br, ui, bi);
            y = F::inf * products_subtracted(ui, br, ur, bi);
        } else if (!b_finite && is_finite(ar) && is_finite(ai)) {
            const T ur = unit_if_infinite(br), ui = unit_if_infinite(bi);
            x = T(0) * products_added(ar, ur, ai, ui);
            y = T(0) * products_subtracted(ai, ur, ar, ui);
        }
    }
    return {x, y};
}

// ---- multiplication

// (ar, ai) * (br, bi) where the plain formula gave NaN in both parts: the
// annex's recovery of the infinities (an infinite operand and a nonzero one,
// or products that overflowed), NaN parts beside them taken as zeros.
template <typename T>
ZEFCU_HD inline cucomp_parts<T> multiply_recovered(T ar, T ai, T br, T bi)
{
    using F = cucomp_real<T>;
    const auto nan_to_zero = [](T& v) {
        if (v != v) v = F::copysign(T(0), v);
    };
    bool again = false;
    if (is_infinite(ar) || is_infinite(ai)) {
        ar = unit_if_infinite(ar);
        ai = unit_if_infinite(ai);
        nan_to_zero(br);
        nan_to_zero(bi);
        again = true;
    }
    if (is_infinite(br) || is_infinite(bi)) {
        br = unit_if_infinite(br);
        bi = unit_if_infinite(bi);
        nan_to_zero(ar);
        nan_to_zero(ai);
        again = true;
    }
    if (!again && (is_infinite(ar * br) || is_infinite(ai * bi) || is_infinite(ar * bi)
                   || is_infinite(ai * br))) {
        nan_to_zero(ar);
        nan_to_zero(ai);
        nan_to_zero(br);
        nan_to_zero(bi);
        again = true;
    }
    if (!again) return {F::nan, F::nan};
    return {F::inf * products_subtracted(ar, br, ai, bi), F::inf * products_added(ar, bi, ai, br)};
}

// ---- log |z| next to |z| = 1

// a + b as a rounded sum s and its exact error e (Knuth's two-sum); s and e
// may be a and b themselves.
template <typename T>
ZEFCU_HD inline void two_sum(T a, T b, T& s, T& e)
{
    const T sum = a + b;
    const T bb = sum - a;
    e = (a - (sum - bb)) + (b - bb);
    s = sum;
}

// log |z| = log1p(x^2 + y^2 - 1) / 2, the squares split exactly into rounded
// value and error by fused multiply-adds, and the five terms summed as if in
// more than three times the precision (three passes of two-sums carrying
// every rounding error forward, Ogita, Rump and Oishi's SumK), so that
// nothing cancels where |z| is near 1, not even on the unit circle.
template <typename T>
ZEFCU_HD inline T log_norm_near_one(T x, T y)
{
    using F = cucomp_real<T>;
    const T hx = ZEFCU_ROUNDED(x * x), hy = ZEFCU_ROUNDED(y * y);
    T p[5] = {F::fma(x, x, -hx), F::fma(y, y, -hy), hy, hx, T(-1)};
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 1; i < 5; ++i) two_sum(p[i], p[i - 1], p[i], p[i - 1]);
    const T s = p[4] + (p[3] + (p[2] + (p[1] + p[0])));
    return ZEFCU_ROUNDED(T(0.5) * F::log1p(s));
}

// ---- tanh and the exponential family

// tanh(x + iy) for finite parts with |x| below tanh_parts, where the squares
// below stay finite (Kahan): with t = tan y, s = sinh x, b = 1 + t^2 =
// 1 / cos^2 y, (b s sqrt(1 + s^2), t) / (1 + b s^2); b comes along.
template <typename T>
struct tanh_form {
    T re, im, b;
};

template <typename T>
ZEFCU_HD inline tanh_form<T> tanh_parts(T x, T y)
{
    using F = cucomp_real<T>;
    const T t = F::tan(y), s = F::sinh(x);
    const T b = T(1) + ZEFCU_ROUNDED(t * t);
    const T d = T(1) + ZEFCU_ROUNDED(b * s * s);
    return {(ZEFCU_ROUNDED(b * s * F::sqrt(T(1) + ZEFCU_ROUNDED(s * s)))) / d, t / d, b};
}

// The annex's values of exp(x + iy) where a part is infinite or NaN.
template <typename T>
ZEFCU_HD inline cucomp_parts<T> exp_special(T x, T y)
{
    using F = cucomp_real<T>;
    if (is_infinite(x)) {
        if (is_finite(y)) {
            if (x < 0) return {T(0) * F::cos(y), T(0) * F::sin(y)};
            return {ZEFCU_ROUNDED(x * F::cos(y)), y == 0 ? y : ZEFCU_ROUNDED(x * F::sin(y))};
        }
        // exp(-inf + i inf or NaN) is +-0 +- i0, exp(+inf + ...) is +-inf + iNaN.
        if (x < 0) return {T(0), T(0)};
        return {x, y - y};
    }
    if (x != x && y == 0) return {x, y};
    return {F::nan, F::nan};
}

// The annex's values of sinh(x + iy) where a part is infinite or NaN.
template <typename T>
ZEFCU_HD inline cucomp_parts<T> sinh_special(T x, T y)
{
    using F = cucomp_real<T>;
    if (is_infinite(x)) {
        if (y == 0) return {x, y};
        if (is_finite(y)) return {ZEFCU_ROUNDED(x * F::cos(y)), ZEFCU_ROUNDED(F::inf * F::sin(y))};
        return {x, y - y};  // +-inf + iNaN, the sign of the infinity open
    }
    if (x == 0) return {x, y - y};  // +-0 + iNaN, the sign of the zero open
    if (x != x && y == 0) return {x, y};
    return {F::nan, F::nan};
}

// The annex's values of cosh(x + iy) where a part is infinite or NaN.
template <typename T>
ZEFCU_HD inline cucomp_parts<T> cosh_special(T x, T y)
{
    using F = cucomp_real<T>;
    if (is_infinite(x)) {
        if (y == 0) return {F::inf, y * F::copysign(T(1), x)};
        if (is_finite(y)) return {ZEFCU_ROUNDED(F::inf * F::cos(y)), ZEFCU_ROUNDED(x * F::sin(y))};
        return {F::inf, y - y};  // +inf + iNaN (+-inf + iNaN for an infinite y)
    }
    if (x == 0) return {y - y, T(0)};  // NaN +- i0, the sign of the zero open
    if (x != x && y == 0) return {x, y};  // NaN +- i0
    return {F::nan, F::nan};
}

// The annex's values of tanh(x + iy) where a part is infinite or NaN.
template <typename T>
ZEFCU_HD inline cucomp_parts<T> tanh_special(T x, T y)
{
    using F = cucomp_real<T>;
    if (is_infinite(x)) {
        // 1 + i0 sin 2y for finite y, 1 +- i0 otherwise.
        const T im = is_finite(y) ? F::copysign(T(0), F::sin(y) * F::cos(y)) : T(0);
        return {F::copysign(T(1), x), im};
    }
    if (x == 0 && y != y) return {x, y};  // +-0 + iNaN
    if (x == 0) return {x, y - y};        // tanh(+-0 + i inf) = +-0 + iNaN
    if (x != x && y == 0) return {x, y};
    return {F::nan, F::nan};
}

}  // namespace detail
}  // namespace cmp
}  // namespace zefcuda
