/// \file
/// Scalar helpers for host and device code: absolute values, a modulo that does
/// not go negative for a positive modulus, floor division, NaN-aware min/max,
/// the polar angle of a point and azimuth/elevation of a direction.
///
/// Inside namespace zefcuda, zefcuda::fabs(float) hides the C library's
/// fabs(double); library code calls the C functions by their global names.
#pragma once

#include "zefcu_common.hpp"
#include "detail/zefcu_real.hpp"

#include <math.h>

#include <type_traits>

namespace zefcuda {

///@{
/// -x when x < 0, otherwise x: -0 and NaN come back unchanged.
ZEFCU_HD inline double dabs(double x) { return x < 0 ? -x : x; }
ZEFCU_HD inline float fabs(float x) { return x < 0 ? -x : x; }
///@}

///@{
/// Remainder with the sign of a, plus b once when it is negative: in [0, b] for
/// b > 0 (b itself only when a tiny negative a rounds up).  NaN for b == 0.
ZEFCU_HD inline double mod(double a, double b)
{
    double r = ::fmod(a, b);
    return r < 0 ? r + b : r;
}
ZEFCU_HD inline float mod(float a, float b)
{
    float r = ::fmodf(a, b);
    return r < 0 ? r + b : r;
}
///@}

namespace detail {

/// The integer forms share one body; Unsigned carries the wrapping arithmetic
/// where the signed operation could overflow.
template <typename I, typename U>
ZEFCU_HD inline I int_mod(I a, I b)
{
    if (b == 0) return a;   // keeps a == b * truediv(a, b) + mod(a, b) with truediv 0
    if (b == -1) return 0;  // a % -1 traps for the most negative a
    I r = a % b;
    return r < 0 ? static_cast<I>(static_cast<U>(r) + static_cast<U>(b)) : r;
}

template <typename I, typename U>
ZEFCU_HD inline I int_truediv(I a, I b)
{
    if (b == 0) return 0;
    if (b == -1) return static_cast<I>(U(0) - static_cast<U>(a));  // wraps for the most negative a
    I q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace detail

///@{
/// Integer remainder with b added once when it is negative: in [0, b - 1] for
/// b > 0.  Defined where C++ is not: mod(a, 0) = a and mod(a, -1) = 0, so that
/// a == b * truediv(a, b) + mod(a, b) holds for every b >= 0 and for b == -1
/// (for the most negative a in wrapping arithmetic).  A negative modulus keeps
/// the rule "b added once", mod(-1, -3) = -4, and wraps where that overflows.
ZEFCU_HD inline int mod(int a, int b) { return detail::int_mod<int, unsigned>(a, b); }
ZEFCU_HD inline long mod(long a, long b) { return detail::int_mod<long, unsigned long>(a, b); }
///@}

///@{
/// Quotient rounded toward negative infinity, in the operands' own width; 0 when
/// b is 0.  truediv(INT_MIN, -1) (and its long twin) wraps to INT_MIN.
ZEFCU_HD inline int truediv(int a, int b) { return detail::int_truediv<int, unsigned>(a, b); }
ZEFCU_HD inline long truediv(long a, long b)
{
    return detail::int_truediv<long, unsigned long>(a, b);
}
///@}

///@{
/// NaN-aware minimum and maximum: a NaN argument is passed over (both NaN gives
/// NaN).  On equal arguments min returns its first argument and max its second.
template <typename T>
ZEFCU_HD inline T min(T a, T b)
{
    static_assert(std::is_floating_point<T>::value, "zefcuda::min is for double and float");
    if (a != a) return b;
    if (b != b) return a;
    return a > b ? b : a;
}
template <typename T>
ZEFCU_HD inline T max(T a, T b)
{
    static_assert(std::is_floating_point<T>::value, "zefcuda::max is for double and float");
    if (a != a) return b;
    if (b != b) return a;
    return a > b ? a : b;
}
///@}

namespace detail {

/// The angle from the point and its radius r, chosen by quarter so that asin
/// and acos stay away from their flat ends; 0 unless r > 0.
ZEFCU_HD inline double arg_by_quarter(double x, double y, double r)
{
    if (!(r > 0)) return 0.0;
    double a;
    if (x >= y && y >= -x)
        a = ::asin(y / r);
    else if (x <= y && y >= -x)
        return ::acos(x / r);
    else if (x <= y && y <= -x)
        a = pi - ::asin(y / r);
    else
        a = 2.0 * pi - ::acos(x / r);
    if (a < 0) a = a + 2.0 * pi;
    // Below the positive x axis asin(y / r) may underflow to -0: the point
    // still lies below the axis, where the angle is 2 pi.
    if (a == 0 && y < 0) a = 2.0 * pi;
    return a;
}

/// The angle of finite parts whose squares overflow or underflow, from the
/// parts scaled to about 1 (the ratios y / r and x / r do not change).  A
/// negative y too small beside a positive x to survive the scaling lies just
/// below the positive x axis, where the angle rounds to 2 pi.
ZEFCU_HD inline double arg_scaled(double x, double y)
{
    const bool below = y < 0;
    scale_to_unit(x, y);
    if (below && y == 0 && x > 0) return 2.0 * pi;
    return arg_by_quarter(x, y, ::sqrt(ZEFCU_ROUNDED(x * x) + ZEFCU_ROUNDED(y * y)));
}

}  // namespace detail

/// Angle of the point (x, y) from the positive x axis toward the positive y axis,
/// in [0, 2 pi) with the library's pi (2 pi itself just below the positive x
/// axis, where the sum rounds up); 0 at the origin and for NaN.  Where the sum
/// of squares leaves the normal range of finite doubles the parts are scaled
/// first, so that the radius neither overflows nor underflows.
ZEFCU_HD inline double arg(double x, double y)
{
    const double q = ZEFCU_ROUNDED(x * x) + ZEFCU_ROUNDED(y * y);
    if (q >= detail::min_square_sum && q <= detail::max_finite_double)
        return detail::arg_by_quarter(x, y, ::sqrt(q));
    if (detail::is_finite(x) && detail::is_finite(y) && (x != 0 || y != 0))
        return detail::arg_scaled(x, y);
    return detail::arg_by_quarter(x, y, ::sqrt(q));
}

namespace detail {

/// The unscaled formula, kept for infinite and NaN parts.
ZEFCU_HD inline void get_azel_unscaled(double x, double y, double z, double* az, double* el)
{
    const double s = ZEFCU_ROUNDED(x * x) + ZEFCU_ROUNDED(y * y);
    if (!(ZEFCU_ROUNDED(z * z) + s > 0)) {
        *az = 0.0;
        *el = 0.0;
        return;
    }
    const double h = ::sqrt(s);
    if (h > 0) {
        *az = arg(x, y);
        *el = ::atan(z / h);
    } else {
        *az = 0.0;
        *el = z > 0 ? pi / 2.0 : -(pi / 2.0);
    }
}

}  // namespace detail

/// Azimuth (arg of x, y) and elevation of the direction (x, y, z); 0, 0 for the
/// zero vector and for NaN, +-pi/2 (half the library's pi) on the z axis.  *az
/// is written before *el.  As in arg, finite parts whose squares leave the
/// normal range are scaled first.
ZEFCU_HD inline void get_azel(double x, double y, double z, double* az, double* el)
{
    const double s = ZEFCU_ROUNDED(x * x) + ZEFCU_ROUNDED(y * y);
    // The radius of the direction is positive here unless z is NaN.
    if (s >= detail::min_square_sum && s <= detail::max_finite_double && z == z) {
        const double h = ::sqrt(s);
        *az = detail::arg_by_quarter(x, y, h);
        *el = ::atan(z / h);
        return;
    }
    const bool finite = detail::is_finite(x) && detail::is_finite(y) && detail::is_finite(z);
    if (finite && (x != 0 || y != 0)) {
        *az = detail::arg_scaled(x, y);
        const int k = detail::scale_to_unit(x, y);
        *el = ::atan(detail::times_pow2(z, -k) / ::sqrt(ZEFCU_ROUNDED(x * x) + ZEFCU_ROUNDED(y * y)));
        return;
    }
    if (finite) {
        // On the z axis, where z * z may underflow.
        *az = 0.0;
        *el = z == 0 ? 0.0 : (z > 0 ? pi / 2.0 : -(pi / 2.0));
        return;
    }
    detail::get_azel_unscaled(x, y, z, az, el);
}

/// Prints the library's pi: "pi = 3.1415926535897936".
void test_zefcumath1();

}  // namespace zefcuda
