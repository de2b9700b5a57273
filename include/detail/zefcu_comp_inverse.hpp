// sqrt and the inverse trigonometric and hyperbolic functions of both
// precisions on parts x, y: the standard principal values, with the zeros,
// infinities and NaN of the C standard's annex for complex arithmetic (where
// it leaves a sign open, the choice is noted).  Included by zefcu_comp128.hpp.
#pragma once

#include "../zefcumath.hpp"  // truediv
#include "zefcu_comp_real.hpp"

namespace zefcuda {
namespace cmp {
namespace detail {

// An infinite part: NaN compares false.
template <typename T>
ZEFCU_HD inline bool is_infinite(T x)
{
    return cucomp_real<T>::fabs(x) > cucomp_real<T>::max_finite;
}

// sqrt(x + iy) for finite parts, not both zero, on the principal branch (the
// cut along the negative real axis, the side taken from the sign of y):
// t = sqrt((|x| + |z|) / 2), then (t, y / 2t) or (|y| / 2t, +-t).  Parts out of
// the plain range give t from the parts scaled by an even power of two, 4^-j,
// and y / 2t from y itself, scaled on its own so that a part far smaller than
// the other keeps its bits.
template <typename T>
ZEFCU_HD inline cucomp_parts<T> sqrt_finite(T x, T y)
{
    using F = cucomp_real<T>;
    const T m = larger_magnitude(x, y);
    if (m >= F::min_part && m <= F::max_part) {
        const T t = F::sqrt(T(0.5) * (F::fabs(x) + F::sqrt(ZEFCU_ROUNDED(x * x) + ZEFCU_ROUNDED(y * y))));
        const T u = y / (t + t);
        return x >= 0 ? cucomp_parts<T>{t, u} : cucomp_parts<T>{F::fabs(u), F::copysign(t, y)};
    }
    T xs = x, ys = y;
    const int j = zefcuda::truediv(scale_to_unit(xs, ys), 2);  // the parts times 4^-j lie below 4
    xs = times_pow2(x, -2 * j);
    ys = times_pow2(y, -2 * j);
    const T ts = F::sqrt(T(0.5) * (F::fabs(xs) + F::sqrt(ZEFCU_ROUNDED(xs * xs) + ZEFCU_ROUNDED(ys * ys))));
    // y / 2t with t = ts 2^j: y / 2ts cannot overflow, y 2^-j for j < 0 is exact.
    const T u = j > 0 ? times_pow2(y / (ts + ts), -j) : times_pow2(y, -j) / (ts + ts);
    const T t = times_pow2(ts, j);
    return x >= 0 ? cucomp_parts<T>{t, u} : cucomp_parts<T>{F::fabs(u), F::copysign(t, y)};
}

// asin(x + iy) and acos(x + iy) for finite x, y >= 0: the two real parts and
// the common magnitude of the imaginary parts (asin's, acos's is its
// negation).  With A = (|z + 1| + |z - 1|) / 2 and B = x / A, the real parts
// are asin B and acos B and the imaginary part is log(A + sqrt(A^2 - 1)); near
// B = 1 and A = 1 they are rewritten so that nothing cancels, and outside the
// safe range the asymptotic forms take over (Hull, Fairgrieve and Tang, ACM
// TOMS 23, 1997).
template <typename T>
struct asin_parts {
    T asin_re, acos_re, im;
};

template <typename T>
ZEFCU_HD inline asin_parts<T> asin_core(T x, T y)
{
    using F = cucomp_real<T>;
    // b_cross is the double constant 0.6417 rounded to T: float compares
    // against its own nearest value, which decides the branch at the boundary.
    const T one = 1, half = 0.5, a_cross = 1.5, b_cross = 0.6417;
    const T xp1 = x + one, xm1 = x - one;
    asin_parts<T> p;
    if (x > F::asin_safe_min && x < F::asin_safe_max && y > F::asin_safe_min
        && y < F::asin_safe_max) {
        const T yy = ZEFCU_ROUNDED(y * y);
        const T r = F::sqrt(ZEFCU_ROUNDED(xp1 * xp1) + yy);
        const T s = F::sqrt(ZEFCU_ROUNDED(xm1 * xm1) + yy);
        const T a = ZEFCU_ROUNDED(half * (r + s));
        const T b = x / a;
        if (b <= b_cross) {
            p.asin_re = F::asin(b);
            p.acos_re = F::acos(b);
        } else {
            // sqrt(A^2 - x^2), with A - x formed without cancellation.
            const T apx = a + x;
            const T d = x <= one ? F::sqrt(half * apx * (yy / (r + xp1) + (s - xm1)))
                                 : ZEFCU_ROUNDED(y * F::sqrt(half * (apx / (r + xp1) + apx / (s + xm1))));
            p.asin_re = F::atan(x / d);
            p.acos_re = F::atan(d / x);
        }
        if (a <= a_cross) {
            const T am1 = x < one ? ZEFCU_ROUNDED(half * (yy / (r + xp1) + yy / (s - xm1)))
                                  : ZEFCU_ROUNDED(half * (yy / (r + xp1) + (s + xm1)));
            p.im = F::log1p(am1 + F::sqrt(am1 * (a + one)));
        } else {
            p.im = F::log(a + F::sqrt(ZEFCU_ROUNDED(a * a) - one));
        }
        return p;
    }
    if (y <= F::eps * F::fabs(xm1)) {
        // y negligible beside |x - 1|.
        if (x < one) {
            p.asin_re = F::asin(x);
            p.acos_re = F::acos(x);
            p.im = y / F::sqrt(xp1 * (one - x));
        } else {
            const bool huge = F::max_finite / xp1 <= xm1;
            p.asin_re = F::half_pi;
            p.acos_re = y == 0 ? T(0) : (huge ? y / x : y / F::sqrt(xp1 * xm1));
            p.im = huge ? F::ln2 + F::log(x) : F::log1p(xm1 + F::sqrt(xp1 * xm1));
        }
    } else if (y < F::asin_safe_min) {
        // Here x is 1: asin(1 + iy) = pi/2 - sqrt(y) + i sqrt(y) to working precision.
        const T sy = F::sqrt(y);
        p.asin_re = F::half_pi - sy;
        p.acos_re = sy;
        p.im = sy;
    } else if (ZEFCU_ROUNDED(F::eps * y) - one >= x) {
        // y dominates.
        p.asin_re = x / y;
        p.acos_re = F::half_pi - x / y;
        p.im = F::ln2 + F::log(y);
    } else if (x > one) {
        // |z| beyond the safe range.
        const T xoy = x / y;
        p.asin_re = F::atan(xoy);
        p.acos_re = F::atan(y / x);
        p.im = F::ln2 + F::log(y) + ZEFCU_ROUNDED(half * F::log1p(xoy * xoy));
    } else {
        // x tiny.
        const T a = F::sqrt(one + ZEFCU_ROUNDED(y * y));
        p.asin_re = x / a;
        p.acos_re = F::half_pi - x / a;
        p.im = ZEFCU_ROUNDED(half * F::log1p(T(2) * y * (y + a)));
    }
    return p;
}

// atanh(x + iy) for finite x, y >= 0:
// (log1p(4x / ((1 - x)^2 + y^2)) / 4, atan2(2y, (1 - x)(1 + x) - y^2) / 2),
// with 1/z + i pi/2 where the squares would overflow and the logarithm split
// where the denominator would underflow (x next to 1, y tiny).
template <typename T>
ZEFCU_HD inline cucomp_parts<T> atanh_core(T x, T y)
{
    using F = cucomp_real<T>;
    if (x > F::atanh_large || y > F::atanh_large) {
        T xs = x, ys = y;
        const int k = scale_to_unit(xs, ys);
        return {times_pow2(xs / (ZEFCU_ROUNDED(xs * xs) + ZEFCU_ROUNDED(ys * ys)), -k), F::half_pi};
    }
    const T omx = T(1) - x;
    const T d = ZEFCU_ROUNDED(omx * omx) + ZEFCU_ROUNDED(y * y);
    const T re = d >= F::atanh_small ? ZEFCU_ROUNDED(T(0.25) * F::log1p(T(4) * x / d))
                                     : ZEFCU_ROUNDED(T(0.5) * (F::ln2 - norm_log(scaled_norm(omx, y))));
    return {re,
            ZEFCU_ROUNDED(T(0.5) * F::atan2(y + y, ZEFCU_ROUNDED(omx * (T(1) + x)) - ZEFCU_ROUNDED(y * y)))};
}


// sqrt(x + iy): csqrt's special values, then the finite core.
template <typename T>
ZEFCU_HD inline cucomp_parts<T> sqrt_parts(T x, T y)
{
    using F = cucomp_real<T>;
    if (is_infinite(y)) return {F::inf, y};
    if (x != x) return {x, F::nan};
    if (is_infinite(x)) {
        if (x > 0) return {x, y != y ? y : F::copysign(T(0), y)};
        return {y != y ? F::nan : T(0), F::copysign(F::inf, y)};  // the sign for a NaN y is open
    }
    if (y != y) return {F::nan, F::nan};
    if (x == 0 && y == 0) return {T(0), y};
    return sqrt_finite(x, y);
}

// asinh(x + iy) = i asin(y - ix) from the core at (|y|, |x|); odd, and
// symmetric under conjugation, as casinh.
template <typename T>
ZEFCU_HD inline cucomp_parts<T> asinh_parts(T x, T y)
{
    using F = cucomp_real<T>;
    if (is_finite(x) && is_finite(y)) {
        const asin_parts<T> p = asin_core(F::fabs(y), F::fabs(x));
        return {F::copysign(p.im, x), F::copysign(p.asin_re, y)};
    }
    if (is_infinite(y)) {
        if (x != x) return {F::inf, F::nan};  // the sign of the infinity is open
        return {F::copysign(F::inf, x), F::copysign(is_infinite(x) ? F::quarter_pi : F::half_pi, y)};
    }
    if (is_infinite(x)) return {x, y != y ? y : F::copysign(T(0), y)};
    if (x != x) return {x, y == 0 ? y : F::nan};
    return {F::nan, F::nan};
}

// acos(x + iy), real part in [0, pi], as cacos.
template <typename T>
ZEFCU_HD inline cucomp_parts<T> acos_parts(T x, T y)
{
    using F = cucomp_real<T>;
    if (is_finite(x) && is_finite(y)) {
        const asin_parts<T> p = asin_core(F::fabs(x), F::fabs(y));
        return {x < 0 ? F::pi - p.acos_re : p.acos_re, -F::copysign(p.im, y)};
    }
    if (is_infinite(y)) {
        if (x != x) return {x, -y};
        if (is_infinite(x)) return {x < 0 ? F::three_quarter_pi : F::quarter_pi, -y};
        return {F::half_pi, -y};
    }
    if (is_infinite(x)) {
        if (y != y) return {F::nan, F::inf};  // the sign of the infinity is open
        return {x < 0 ? F::pi : T(0), -F::copysign(F::inf, y)};
    }
    if (x != x) return {x, F::nan};
    return {x == 0 ? F::half_pi : F::nan, F::nan};
}

// acosh(x + iy) = +-i acos(x + iy), the sign that makes the real part >= 0:
// (|Im acos|, Re acos with the sign of y); the imaginary part lies in [-pi, pi].
// The special values of cacosh follow from those of cacos the same way.
template <typename T>
ZEFCU_HD inline cucomp_parts<T> acosh_parts(T x, T y)
{
    using F = cucomp_real<T>;
    const cucomp_parts<T> a = acos_parts(x, y);
    return {F::fabs(a.im), F::copysign(a.re, y)};
}

// atanh(x + iy), odd and symmetric under conjugation, as catanh.
template <typename T>
ZEFCU_HD inline cucomp_parts<T> atanh_parts(T x, T y)
{
    using F = cucomp_real<T>;
    if (is_finite(x) && is_finite(y)) {
        const cucomp_parts<T> p = atanh_core(F::fabs(x), F::fabs(y));
        return {F::copysign(p.re, x), F::copysign(p.im, y)};
    }
    // For a NaN x and an infinite y the sign of the zero is open.
    if (is_infinite(y)) return {F::copysign(T(0), x), F::copysign(F::half_pi, y)};
    if (is_infinite(x)) return {F::copysign(T(0), x), y != y ? y : F::copysign(F::half_pi, y)};
    if (x != x) return {x, F::nan};
    return {x == 0 ? x : F::nan, F::nan};
}

}  // namespace detail
}  // namespace cmp
}  // namespace zefcuda
