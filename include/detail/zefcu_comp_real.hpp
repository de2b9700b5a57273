// The real-valued side of the complex functions of both precisions: the
// limits of their plain formulas, and the scaled and rearranged
// forms the complex operations fall back to where an intermediate of their
// plain formula would overflow or underflow, all on parts x, y.  Included by
// zefcu_comp128.hpp; sqrt and the inverse functions are in
// zefcu_comp_inverse.hpp.  Private.
#pragma once

#include "../zefcu_common.hpp"
#include "zefcu_real.hpp"

namespace zefcuda {
namespace cmp {
namespace detail {

// The real functions and constants of one precision (detail::real<T>) and the
// limits of the plain formulas: a sum of squares in [min_square_sum,
// max_finite] has a normal larger square; the division keeps its plain form
// while the larger part of the divisor lies in [min_part, max_part] and the
// product of the larger parts in [min_product, max_product]; below trig_plain
// the exponentials of sin, cos, sinh and cosh (and the products that divide
// them by 2) stay finite, below tanh_plain so do the squares of cosh that tan
// and tanh divide by.
template <typename T>
struct cucomp_real;

template <>
struct cucomp_real<double> : zefcuda::detail::real<double> {
    static constexpr double min_square_sum = zefcuda::detail::min_square_sum;  // as arg's
    static constexpr double min_part = 0x1p-511, max_part = 0x1p511;
    static constexpr double min_product = 0x1p-1022, max_product = 0x1p1022;
    static constexpr double trig_plain = 707, tanh_plain = 354;
    // Below exp_cancels e^x - e^-x loses more than a bit to cancellation; from
    // tanh_small_from on the two tanh forms meet to the last bits, and below
    // tanh_parts the squares in tanh_parts stay finite.  A product from
    // min_exact_product up keeps its full significand.
    static constexpr double exp_cancels = 1, tanh_small_from = 0.5, tanh_parts = 22;
    static constexpr double min_exact_product = 0x1p-969;
    // Parts of a quotient from min_unscaled to max_unscaled (or zero) need no
    // scaling: see divide_finite.
    static constexpr double min_unscaled = 0x1p-200, max_unscaled = 0x1p200;
    // Between these magnitudes log |z| is log1p(x^2 + y^2 - 1) / 2.
    static constexpr double log_near_one_lo = 0.75, log_near_one_hi = 1.33;
    // The inverse functions' own safe range (their squares stay normal).
    static constexpr double asin_safe_min = 0x1p-509, asin_safe_max = 0x1p509;
    static constexpr double atanh_large = 0x1p510, atanh_small = 0x1p-1020;
};

template <>
struct cucomp_real<float> : zefcuda::detail::real<float> {
    static constexpr float min_square_sum = 0x1p-125f;
    static constexpr float min_part = 0x1p-63f, max_part = 0x1p63f;
    static constexpr float min_product = 0x1p-126f, max_product = 0x1p126f;
    static constexpr float trig_plain = 86, tanh_plain = 44;
    static constexpr float exp_cancels = 1, tanh_small_from = 0.5f, tanh_parts = 12;
    static constexpr float min_exact_product = 0x1p-102f;
    static constexpr float min_unscaled = 0x1p-16f, max_unscaled = 0x1p16f;
    static constexpr float log_near_one_lo = 0.75f, log_near_one_hi = 1.33f;
    static constexpr float asin_safe_min = 0x1p-61f, asin_safe_max = 0x1p61f;
    static constexpr float atanh_large = 0x1p62f, atanh_small = 0x1p-124f;
};

using zefcuda::detail::is_finite;
using zefcuda::detail::scale_to_unit;
using zefcuda::detail::times_pow2;
using zefcuda::detail::exponent_of;

template <typename T>
struct cucomp_parts {
    T re, im;
};

// a b + c d and a b - c d, each product rounded before the sum: the parts of
// a complex product or quotient, which the vectorizer would otherwise pair into
// one fused multiply-add-subtract (see ZEFCU_ROUNDED).
template <typename T>
ZEFCU_HD inline T products_added(T a, T b, T c, T d)
{
    return ZEFCU_ROUNDED(a * b) + ZEFCU_ROUNDED(c * d);
}
template <typename T>
ZEFCU_HD inline T products_subtracted(T a, T b, T c, T d)
{
    return ZEFCU_ROUNDED(a * b) - ZEFCU_ROUNDED(c * d);
}

template <typename T>
ZEFCU_HD inline T larger_magnitude(T x, T y)
{
    const T ax = cucomp_real<T>::fabs(x), ay = cucomp_real<T>::fabs(y);
    return ax > ay ? ax : ay;
}

// |z| = r * 2^k, with x, y the parts times 2^-k and r = sqrt(x*x + y*y).  k is
// 0, and x, y, r the plain ones, while the sum of squares is normal and finite,
// a part is not finite or both are zero (as zefcuda::arg scales).
template <typename T>
struct cucomp_norm {
    T x, y, r;
    int k;
};

template <typename T>
ZEFCU_HD inline cucomp_norm<T> scaled_norm(T x, T y)
{
    using F = cucomp_real<T>;
    const T q = ZEFCU_ROUNDED(x * x) + ZEFCU_ROUNDED(y * y);
    if ((q >= F::min_square_sum && q <= F::max_finite) || !is_finite(x) || !is_finite(y)
        || (x == 0 && y == 0))
        return {x, y, F::sqrt(q), 0};
    const int k = scale_to_unit(x, y);
    return {x, y, F::sqrt(ZEFCU_ROUNDED(x * x) + ZEFCU_ROUNDED(y * y)), k};
}

template <typename T>
ZEFCU_HD inline T norm_magnitude(const cucomp_norm<T>& n)
{
    return n.k == 0 ? n.r : times_pow2(n.r, n.k);
}

// log |z|, with k ln 2 added in two pieces where the parts were scaled.
template <typename T>
ZEFCU_HD inline T norm_log(const cucomp_norm<T>& n)
{
    using F = cucomp_real<T>;
    const T l = F::log(n.r);
    if (n.k == 0) return l;
    const T k = static_cast<T>(n.k);
    return ZEFCU_ROUNDED(k * F::ln2_hi) + (l + ZEFCU_ROUNDED(k * F::ln2_lo));
}

// c e^t (cos v, sin v) for t >= 0 whose exponential overflows, as
// (cos v * (c h)) * h with h = e^(t/2), so that a representable result is not
// lost; sin 0 stays an exact (signed) zero.  With c = 1/2 and t = |x| this is
// cosh x or |sinh x| times (cos v, sin v).
template <typename T>
ZEFCU_HD inline cucomp_parts<T> large_exp_times_unit(T t, T v, T c)
{
    using F = cucomp_real<T>;
    const T h = F::exp(t * T(0.5));
    const T ch = ZEFCU_ROUNDED(c * h);
    return {ZEFCU_ROUNDED(F::cos(v) * ch * h), v == 0 ? v : ZEFCU_ROUNDED(F::sin(v) * ch * h)};
}

// Above this magnitude of the part that goes through the exponential, sin,
// cos, sinh and cosh (threshold trig_plain) and tan and tanh (tanh_plain) leave
// their plain formulas; finite parts only.
template <typename T>
ZEFCU_HD inline bool beyond(T part, T threshold, T other)
{
    return cucomp_real<T>::fabs(part) > threshold && is_finite(part) && is_finite(other);
}

// tanh(t + iv) for |t| beyond tanh_plain: sign(t) + i 4 sin v cos v e^(-2|t|).
template <typename T>
ZEFCU_HD inline cucomp_parts<T> tanh_large(T t, T v)
{
    using F = cucomp_real<T>;
    return {F::copysign(T(1), t), ZEFCU_ROUNDED(T(4) * F::sin(v) * F::cos(v) * F::exp(T(-2) * F::fabs(t)))};
}

}  // namespace detail
}  // namespace cmp
}  // namespace zefcuda
