/// \file
/// cucomp128: the double-precision complex number, for host and device code.
/// Its single-precision twin cucomp64 (zefcu_comp64.hpp) is the same template
/// over float.
///
/// Division: ((a.re*b.re + a.im*b.im) / d, (a.im*b.re - a.re*b.im) / d) with
/// d = b.re*b.re + b.im*b.im; a zero divisor or a NaN part in it gives
/// (+inf, +inf).  A part whose products cancel or underflow, and finite
/// operands whose squares or products would leave the normal range, come from
/// scaled sums of products instead (zefcu_comp_accurate.hpp).
/// Order: == is exact IEEE equality; <, > compare re first, then im when the real parts are equal.
///
/// The elementary functions are built from the math library's real functions and
/// this type's own operators in a fixed order, so host results are reproducible
/// bit for bit.  Where an intermediate of that formula would overflow or
/// underflow for finite operands whose result is representable (division,
/// abs, log, pow, and the exponential family with large parts), or where it
/// cancels (small parts of the exponential family, log next to |z| = 1, the
/// products of a quotient), a scaled or rearranged form takes over part by
/// part, so that every part lies within 4 ulps of the correctly rounded value;
/// the formula's own results stand everywhere else.  Infinities and NaN give
/// the values of the C standard's annex for complex arithmetic, except that
/// division by zero gives (+inf, +inf).
/// Angles: arg and log's imaginary part lie in [0, 2 pi), the cut along the
/// positive real axis; sqrt and the inverse functions take the standard
/// principal values (cut of sqrt along the negative real axis) and follow the
/// C standard's annex for complex arithmetic on zeros, infinities and NaN.
/// Inside namespace cmp the names exp, log, sin, ... are ours: the C functions
/// are reached through detail::real<T> (zefcu_real.hpp).
#pragma once

#include "zefcu_common.hpp"
#include "detail/zefcu_comp_accurate.hpp"
#include "detail/zefcu_compound.hpp"
#include "detail/zefcu_comp_inverse.hpp"
#include "detail/zefcu_comp_real.hpp"
#include "zefcumath.hpp"

#include <cstddef>
#include <math.h>
#include <type_traits>

namespace zefcuda {
namespace cmp {

/// The one definition behind cucomp128 and cucomp64.  It lives in cmp itself,
/// not in detail, so that argument-dependent lookup on either type still finds
/// the free functions below (exp(z), -z) from any namespace.
template <typename T>
struct cucomp_pair;

namespace detail {
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_make(T r, T i);
}  // namespace detail

template <typename T>
struct cucomp_pair : zefcuda::detail::compound_assign<cucomp_pair<T>> {
    /// The real part.
    T re;
    /// The imaginary part.
    T im;

    ZEFCU_HD cucomp_pair() : re(T(0)), im(T(0)) {}
    /// The complex number r + i i; the default constructor gives 0.
    ZEFCU_HD cucomp_pair(const T& r, const T& i) : re(r), im(i) {}
    ///@{
    /// Copies and destruction stay defaulted, so the record is trivially copyable
    /// and moves between host and device as a byte copy.
    cucomp_pair(const cucomp_pair& z) = default;
    /// The real number x: imaginary part 0.
    ZEFCU_HD cucomp_pair(const T& x) : re(x), im(T(0)) {}
    ~cucomp_pair() = default;
    ///@}

    /// Copies z.
    cucomp_pair& operator=(cucomp_pair& z) = default;
    /// Copies z.
    cucomp_pair& operator=(const cucomp_pair& z) = default;
    /// Becomes the real number x (imaginary part 0).
    ZEFCU_HD cucomp_pair& operator=(T& x) { return assign_real(x); }
    /// Becomes the real number x (imaginary part 0).
    ZEFCU_HD cucomp_pair& operator=(const T& x) { return assign_real(x); }

    /// Part k: 0 the real part, any other index the imaginary part.
    ZEFCU_HD T& operator[](int& k) { return k == 0 ? re : im; }
    ///@{
    /// So that z[1] = x compiles with a literal index.
    ZEFCU_HD T& operator[](const int& k) { return k == 0 ? re : im; }
    ZEFCU_HD const T& operator[](const int& k) const { return k == 0 ? re : im; }
    ///@}

    /// The sum, part by part.
    ZEFCU_HD cucomp_pair operator+(const cucomp_pair& b) const
    {
        return make(re + b.re, im + b.im);
    }
    /// The difference, part by part.
    ZEFCU_HD cucomp_pair operator-(const cucomp_pair& b) const
    {
        return make(re - b.re, im - b.im);
    }
    ///@{
    /// Where both parts come out NaN, the infinities that an infinite operand
    /// (or an overflowing product) implies are recovered.
    ZEFCU_HD cucomp_pair operator*(const cucomp_pair& b) const
    {
        const T x = detail::products_subtracted(re, b.re, im, b.im);
        const T y = detail::products_added(im, b.re, re, b.im);
        if (x != x && y != y) return from(detail::multiply_recovered(re, im, b.re, b.im));
        return make(x, y);
    }
    /// The quotient; scaled where the plain formula would overflow or underflow, and (inf, inf) for a zero or NaN divisor magnitude.
    ZEFCU_HD cucomp_pair operator/(const cucomp_pair& b) const
    {
        if (detail::divides_unscaled(re, im, b.re, b.im)) return from(detail::divide_unscaled(re, im, b.re, b.im));
        const bool b_nan = b.re != b.re || b.im != b.im;
        // A zero or NaN divisor gives (+inf, +inf), whatever the dividend.
        if ((b.re == 0 && b.im == 0) || b_nan) return make(real_fns::inf, real_fns::inf);
        if (detail::is_finite(re) && detail::is_finite(im) && detail::is_finite(b.re)
            && detail::is_finite(b.im))
            return from(detail::divide_finite(re, im, b.re, b.im));
        return from(detail::divide_special(re, im, b.re, b.im));
    }
    /// Adds the real s to the real part.
    ZEFCU_HD cucomp_pair operator+(const T& s) const { return make(re + s, im); }
    /// Subtracts the real s from the real part.
    ZEFCU_HD cucomp_pair operator-(const T& s) const { return make(re - s, im); }
    /// Both parts times the real s.
    ZEFCU_HD cucomp_pair operator*(const T& s) const
    {
        return make(ZEFCU_ROUNDED(re * s), ZEFCU_ROUNDED(im * s));
    }
    /// Both parts divided by the real s; (inf, inf) when s is 0.
    ZEFCU_HD cucomp_pair operator/(const T& s) const
    {
        if (s == 0) return make(real_fns::inf, real_fns::inf);
        return make(re / s, im / s);
    }
    ///@}

    /// Both parts equal.
    ZEFCU_HD bool operator==(const cucomp_pair& b) const { return re == b.re && im == b.im; }
    /// Not equal.
    ZEFCU_HD bool operator!=(const cucomp_pair& b) const { return !(*this == b); }
    /// Lexicographic order: the real parts, then the imaginary parts.
    ZEFCU_HD bool operator>(const cucomp_pair& b) const
    {
        return re > b.re || (re == b.re && im > b.im);
    }
    /// Lexicographic order: the real parts, then the imaginary parts.
    ZEFCU_HD bool operator<(const cucomp_pair& b) const
    {
        return re < b.re || (re == b.re && im < b.im);
    }
    /// Equal or greater in the lexicographic order.
    ZEFCU_HD bool operator>=(const cucomp_pair& b) const { return *this == b || *this > b; }
    /// Equal or less in the lexicographic order.
    ZEFCU_HD bool operator<=(const cucomp_pair& b) const { return *this == b || *this < b; }

    /// x != x is the NaN test that needs no library call on either side.
    ZEFCU_HD bool isnan() const { return re != re || im != im; }
    ///@{
    /// Above the largest finite value: infinite parts only, NaN compares false.
    ZEFCU_HD bool isinf() const
    {
        return real_fns::fabs(re) > real_fns::max_finite
               || real_fns::fabs(im) > real_fns::max_finite;
    }
    /// True when the imaginary part is 0.
    ZEFCU_HD bool isreal() const { return im == 0; }
    /// True when the real part is 0.
    ZEFCU_HD bool isimag() const { return re == 0; }
    /// True when both parts are 0.
    ZEFCU_HD bool iszero() const { return re == 0 && im == 0; }
    ///@}

    /// The angle is always the double one, from the parts widened to double and
    /// rounded back; for double both casts are the identity.
    ZEFCU_HD T arg() const
    {
        return static_cast<T>(zefcuda::arg(static_cast<double>(re), static_cast<double>(im)));
    }
    ///@{
    /// sqrt(re*re + im*im), from the parts scaled to about 1 where the sum of
    /// squares would overflow or underflow; +inf for an infinite part, NaN
    /// beside it or not, as the C standard's annex has it.
    ZEFCU_HD T mag() const
    {
        if (detail::is_infinite(re) || detail::is_infinite(im)) return real_fns::inf;
        return detail::norm_magnitude(detail::scaled_norm(re, im));
    }
    /// The complex conjugate re - i im.
    ZEFCU_HD cucomp_pair conj() const { return make(re, -im); }
    ///@}

private:
    using real_fns = detail::cucomp_real<T>;

    ZEFCU_HD static cucomp_pair make(T r, T i) { return detail::cucomp_make(r, i); }
    ZEFCU_HD static cucomp_pair from(detail::cucomp_parts<T> p) { return make(p.re, p.im); }

    ZEFCU_HD cucomp_pair& assign_real(T x)
    {
        re = x;
        im = T(0);
        return *this;
    }
};

/// The double-precision complex number: parts re and im of type double.
using cucomp128 = cucomp_pair<double>;

namespace detail {

template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_make(T r, T i)
{
    cucomp_pair<T> z;
    z.re = r;
    z.im = i;
    return z;
}

/// The free functions of both precisions, called by their thin entry points.
/// Negation flips the sign bit of both parts: zeros change sign, NaN stays NaN.
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_neg(const cucomp_pair<T>& z)
{
    return cucomp_make(-z.re, -z.im);
}

template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_from(cucomp_parts<T> p)
{
    return cucomp_make(p.re, p.im);
}

/// exp(re) (cos im, sin im), exp(re) computed once; where it overflows for
/// finite parts, from half the exponent twice.
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_exp(cucomp_pair<T> z)
{
    using real_fns = cucomp_real<T>;
    if (!is_finite(z.re) || !is_finite(z.im)) return cucomp_from(exp_special(z.re, z.im));
    const T e = real_fns::exp(z.re);
    if (e > real_fns::max_finite) return cucomp_from(large_exp_times_unit(z.re, z.im, T(1)));
    return cucomp_make(ZEFCU_ROUNDED(e * real_fns::cos(z.im)), ZEFCU_ROUNDED(e * real_fns::sin(z.im)));
}

///@{
/// The trigonometric and hyperbolic functions go through exp and this type's
/// operators, left operand first; -i is the negation of i, that is (-0, -1).
/// Their values are mended part by part where those formulas lose them:
/// sin z = (sin x cosh y, cos x sinh y), cos z = (cos x cosh y, -sin x sinh y),
/// sinh z = (sinh x cos y, cosh x sin y), cosh z = (cosh x cos y, sinh x sin y)
/// take over the part that holds e^t - e^-t where |t| < exp_cancels, and any
/// part that came out zero (so that zeros carry the sign of these forms and
/// tiny parts do not underflow in the halving).  Beyond the thresholds of
/// zefcu_comp_real.hpp they are evaluated part by part, and tanh, tan from
/// tanh_large; infinite and NaN parts give the annex's values.
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_sinh(cucomp_pair<T> z)
{
    using real_fns = cucomp_real<T>;
    const T x = z.re, y = z.im;
    if (!is_finite(x) || !is_finite(y)) return cucomp_from(sinh_special(x, y));
    if (beyond(x, real_fns::trig_plain, y)) {
        const cucomp_parts<T> c = large_exp_times_unit(real_fns::fabs(x), y, T(0.5));
        return cucomp_make(real_fns::copysign(T(1), x) * c.re, c.im);
    }
    cucomp_pair<T> r = (cucomp_exp(z) - cucomp_exp(cucomp_neg(z))) / cucomp_make(T(2), T(0));
    if (real_fns::fabs(x) < real_fns::exp_cancels || r.re == 0)
        r.re = ZEFCU_ROUNDED(real_fns::sinh(x) * real_fns::cos(y));
    if (r.im == 0) r.im = ZEFCU_ROUNDED(real_fns::cosh(x) * real_fns::sin(y));
    return r;
}
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_cosh(cucomp_pair<T> z)
{
    using real_fns = cucomp_real<T>;
    const T x = z.re, y = z.im;
    if (!is_finite(x) || !is_finite(y)) return cucomp_from(cosh_special(x, y));
    if (beyond(x, real_fns::trig_plain, y)) {
        const cucomp_parts<T> c = large_exp_times_unit(real_fns::fabs(x), y, T(0.5));
        return cucomp_make(c.re, real_fns::copysign(T(1), x) * c.im);
    }
    cucomp_pair<T> r = (cucomp_exp(z) + cucomp_exp(cucomp_neg(z))) / cucomp_make(T(2), T(0));
    if (r.re == 0) r.re = ZEFCU_ROUNDED(real_fns::cosh(x) * real_fns::cos(y));
    if (real_fns::fabs(x) < real_fns::exp_cancels || r.im == 0)
        r.im = ZEFCU_ROUNDED(real_fns::sinh(x) * real_fns::sin(y));
    return r;
}
///@}
///@{
/// sin z = -i sinh(iz) and cos z = cosh(iz) for the annex's values, iz = (-y, x).
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_sin(cucomp_pair<T> z)
{
    using real_fns = cucomp_real<T>;
    const T x = z.re, y = z.im;
    if (!is_finite(x) || !is_finite(y)) {
        const cucomp_parts<T> s = sinh_special(-y, x);
        return cucomp_make(s.im, -s.re);
    }
    if (beyond(y, real_fns::trig_plain, x)) {
        const cucomp_parts<T> c = large_exp_times_unit(real_fns::fabs(y), x, T(0.5));
        return cucomp_make(c.im, real_fns::copysign(T(1), y) * c.re);
    }
    const cucomp_pair<T> i = cucomp_make(T(0), T(1));
    cucomp_pair<T> r = (cucomp_exp(i * z) - cucomp_exp(cucomp_neg(i) * z)) / cucomp_make(T(0), T(2));
    if (r.re == 0) r.re = ZEFCU_ROUNDED(real_fns::sin(x) * real_fns::cosh(y));
    if (real_fns::fabs(y) < real_fns::exp_cancels || r.im == 0)
        r.im = ZEFCU_ROUNDED(real_fns::cos(x) * real_fns::sinh(y));
    return r;
}
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_cos(cucomp_pair<T> z)
{
    using real_fns = cucomp_real<T>;
    const T x = z.re, y = z.im;
    if (!is_finite(x) || !is_finite(y)) return cucomp_from(cosh_special(-y, x));
    if (beyond(y, real_fns::trig_plain, x)) {
        const cucomp_parts<T> c = large_exp_times_unit(real_fns::fabs(y), x, T(0.5));
        return cucomp_make(c.re, -real_fns::copysign(T(1), y) * c.im);
    }
    const cucomp_pair<T> i = cucomp_make(T(0), T(1));
    cucomp_pair<T> r = (cucomp_exp(i * z) + cucomp_exp(cucomp_neg(i) * z)) / cucomp_make(T(2), T(0));
    if (r.re == 0) r.re = ZEFCU_ROUNDED(real_fns::cos(x) * real_fns::cosh(y));
    if (real_fns::fabs(y) < real_fns::exp_cancels || r.im == 0)
        r.im = -(ZEFCU_ROUNDED(real_fns::sin(x) * real_fns::sinh(y)));
    return r;
}
///@}

/// tanh(x + iy) from its formula's value r (sinh z / cosh z): the real part of
/// r holds sinh's e^x - e^-x and is kept from |x| = tanh_small_from on; the
/// imaginary part holds cosh^2 x - sinh^2 x, and the squared magnitude of cosh
/// z the cancelling sinh^2 x sin^2 y, and it is kept below tanh_small_from
/// where that term stays below cos^2 y (|x| / cos^2 y <= 1/4).  The other
/// parts, and a part that came out zero, come from tanh_parts (or, from
/// tanh_parts on, the imaginary part from tanh_large).
template <typename T>
ZEFCU_HD inline cucomp_pair<T> tanh_mended(cucomp_pair<T> r, T x, T y)
{
    using real_fns = cucomp_real<T>;
    const T ax = real_fns::fabs(x);
    if (ax >= real_fns::tanh_parts) {
        if (r.re == 0) r.re = real_fns::copysign(T(1), x);
        r.im = tanh_large(x, y).im;
        return r;
    }
    const tanh_form<T> p = tanh_parts(x, y);
    const bool small = ax < real_fns::tanh_small_from;
    if (small || r.re == 0) r.re = p.re;
    if (!(small && ax * p.b <= T(0.25)) || r.im == 0) r.im = p.im;
    return r;
}

/// sin(z) / cos(z) and sinh(z) / cosh(z), the two exponentials computed once.
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_tanh(cucomp_pair<T> z)
{
    using real_fns = cucomp_real<T>;
    const T x = z.re, y = z.im;
    if (!is_finite(x) || !is_finite(y)) return cucomp_from(tanh_special(x, y));
    if (beyond(x, real_fns::tanh_plain, y)) return cucomp_from(tanh_large(x, y));
    const cucomp_pair<T> e = cucomp_exp(z), f = cucomp_exp(cucomp_neg(z));
    const cucomp_pair<T> r = ((e - f) / cucomp_make(T(2), T(0))) / ((e + f) / cucomp_make(T(2), T(0)));
    return tanh_mended(r, x, y);
}
/// tan z = -i tanh(iz), iz = (-y, x): the parts of tanh's mending, exchanged.
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_tan(cucomp_pair<T> z)
{
    using real_fns = cucomp_real<T>;
    const T x = z.re, y = z.im;
    if (!is_finite(x) || !is_finite(y)) {
        const cucomp_parts<T> t = tanh_special(-y, x);
        return cucomp_make(t.im, -t.re);
    }
    if (beyond(y, real_fns::tanh_plain, x)) {
        const cucomp_parts<T> t = tanh_large(y, x);
        return cucomp_make(t.im, t.re);
    }
    const cucomp_pair<T> i = cucomp_make(T(0), T(1));
    const cucomp_pair<T> e = cucomp_exp(i * z), f = cucomp_exp(cucomp_neg(i) * z);
    const cucomp_pair<T> r = ((e - f) / cucomp_make(T(0), T(2))) / ((e + f) / cucomp_make(T(2), T(0)));
    // tanh(iz) = i tan z = (-r.im, r.re).
    const cucomp_pair<T> t = tanh_mended(cucomp_make(-r.im, r.re), -y, x);
    return cucomp_make(t.im, -t.re);
}

/// The angle of z given its norm: for double and unscaled parts the radius is
/// shared with the magnitude (it is the one arg computes); otherwise arg().
template <typename T>
ZEFCU_HD inline T cucomp_angle(const cucomp_pair<T>& z, const cucomp_norm<T>& n)
{
    if constexpr (std::is_same<T, double>::value) {
        if (n.k == 0) return zefcuda::detail::arg_by_quarter(n.x, n.y, n.r);
    }
    return z.arg();
}

/// log |z| from its norm; where |z| lies next to 1, where log(r) would cancel
/// the rounding of the sum of squares, from log_norm_near_one.
template <typename T>
ZEFCU_HD inline T log_magnitude(const cucomp_pair<T>& z, const cucomp_norm<T>& n)
{
    using real_fns = cucomp_real<T>;
    if (n.k == 0 && n.r > real_fns::log_near_one_lo && n.r < real_fns::log_near_one_hi)
        return log_norm_near_one(z.re, z.im);
    return norm_log(n);
}

/// Principal logarithm with the imaginary part in [0, 2 pi): the cut lies along
/// the positive real axis.  The angle is the double one, as in arg().
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_log(cucomp_pair<T> z)
{
    const cucomp_norm<T> n = scaled_norm(z.re, z.im);
    return cucomp_make(log_magnitude(z, n), cucomp_angle(z, n));
}

/// exp(w log z); (0, 0) for a base of magnitude 0 or NaN, whatever w is.
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_pow(cucomp_pair<T> z, cucomp_pair<T> w)
{
    const cucomp_norm<T> n = scaled_norm(z.re, z.im);
    if (n.r > 0) return cucomp_exp(w * cucomp_make(log_magnitude(z, n), cucomp_angle(z, n)));
    return cucomp_make(T(0), T(0));
}

/// log(z) / ln 10, so its imaginary part follows log's [0, 2 pi) / ln 10.
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_log10(cucomp_pair<T> z)
{
    const T ln10 = cucomp_real<T>::ln10;
    return cucomp_log(z) / ln10;
}

///@{
/// asin z = -i asinh(iz) and atan z = -i atanh(iz), as the C standard defines
/// them, with iz = (-y, x).
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_asin(cucomp_pair<T> z)
{
    const cucomp_parts<T> w = asinh_parts(-z.im, z.re);
    return cucomp_make(w.im, -w.re);
}
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_atan(cucomp_pair<T> z)
{
    const cucomp_parts<T> w = atanh_parts(-z.im, z.re);
    return cucomp_make(w.im, -w.re);
}
///@}

/// Squared magnitude, unscaled as in std::norm.
template <typename T>
ZEFCU_HD inline T cucomp_norm2(cucomp_pair<T> z)
{
    return ZEFCU_ROUNDED(z.re * z.re) + ZEFCU_ROUNDED(z.im * z.im);
}

/// (r cos theta, r sin theta).
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_polar(T r, T theta)
{
    using real_fns = cucomp_real<T>;
    return cucomp_make(ZEFCU_ROUNDED(r * real_fns::cos(theta)), ZEFCU_ROUNDED(r * real_fns::sin(theta)));
}

/// Infinities project to (+inf, +-0), the sign of the zero from im.
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_proj(cucomp_pair<T> z)
{
    using real_fns = cucomp_real<T>;
    if (z.isinf()) return cucomp_make(real_fns::inf, real_fns::copysign(T(0), z.im));
    return z;
}

///@{
/// A real on the left: s - z = (s - re, -im); s / z is (s, 0) / z with this
/// type's division, so that a zero z gives (+inf, +inf) as everywhere.
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_real_minus(T s, const cucomp_pair<T>& z)
{
    return cucomp_make(s - z.re, -z.im);
}
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_real_over(T s, const cucomp_pair<T>& z)
{
    return cucomp_make(s, T(0)) / z;
}
///@}

}  // namespace detail

/// The complex number r + i i.
ZEFCU_HD inline cucomp128 dtocomp(double r, double i) { return detail::cucomp_make(r, i); }

/// Negation of both parts.
ZEFCU_HD inline cucomp128 operator-(const cucomp128& z) { return detail::cucomp_neg(z); }
/// The real s plus z, as z + s.
ZEFCU_HD inline cucomp128 operator+(double s, const cucomp128& z) { return z + s; }
/// The real s minus z.
ZEFCU_HD inline cucomp128 operator-(double s, const cucomp128& z) { return detail::cucomp_real_minus(s, z); }
/// The real s times z, as z * s.
ZEFCU_HD inline cucomp128 operator*(double s, const cucomp128& z) { return z * s; }
/// The real s divided by z, as the quotient (s + 0i) / z.
ZEFCU_HD inline cucomp128 operator/(double s, const cucomp128& z) { return detail::cucomp_real_over(s, z); }

/// The argument (angle) of z in (-pi, pi], as z.arg().
ZEFCU_HD inline double arg(cucomp128 z) { return z.arg(); }
/// The magnitude |z|, as z.mag().
ZEFCU_HD inline double abs(cucomp128 z) { return z.mag(); }
/// The squared magnitude re^2 + im^2.
ZEFCU_HD inline double norm(cucomp128 z) { return detail::cucomp_norm2(z); }
/// The real part.
ZEFCU_HD inline double real(cucomp128 z) { return z.re; }
/// The imaginary part.
ZEFCU_HD inline double imag(cucomp128 z) { return z.im; }
/// The complex conjugate.
ZEFCU_HD inline cucomp128 conj(cucomp128 z) { return z.conj(); }
/// The projection onto the Riemann sphere: z, or (inf, +-0) when a part is infinite.
ZEFCU_HD inline cucomp128 proj(cucomp128 z) { return detail::cucomp_proj(z); }
/// The complex number of magnitude r and angle theta.
ZEFCU_HD inline cucomp128 polar(double r, double theta = 0) { return detail::cucomp_polar(r, theta); }

/// The complex exponential.
ZEFCU_HD inline cucomp128 exp(cucomp128 z) { return detail::cucomp_exp(z); }
/// The complex sine.
ZEFCU_HD inline cucomp128 sin(cucomp128 z) { return detail::cucomp_sin(z); }
/// The complex cosine.
ZEFCU_HD inline cucomp128 cos(cucomp128 z) { return detail::cucomp_cos(z); }
/// The complex tangent.
ZEFCU_HD inline cucomp128 tan(cucomp128 z) { return detail::cucomp_tan(z); }
/// The complex hyperbolic sine.
ZEFCU_HD inline cucomp128 sinh(cucomp128 z) { return detail::cucomp_sinh(z); }
/// The complex hyperbolic cosine.
ZEFCU_HD inline cucomp128 cosh(cucomp128 z) { return detail::cucomp_cosh(z); }
/// The complex hyperbolic tangent.
ZEFCU_HD inline cucomp128 tanh(cucomp128 z) { return detail::cucomp_tanh(z); }
/// The principal natural logarithm: log|z| + i arg(z).
ZEFCU_HD inline cucomp128 log(cucomp128 z) { return detail::cucomp_log(z); }
/// The principal base-10 logarithm.
ZEFCU_HD inline cucomp128 log10(cucomp128 z) { return detail::cucomp_log10(z); }
/// z raised to the power w, the principal value exp(w log z).
ZEFCU_HD inline cucomp128 pow(cucomp128 z, cucomp128 w) { return detail::cucomp_pow(z, w); }
/// The principal square root (real part >= 0).
ZEFCU_HD inline cucomp128 sqrt(cucomp128 z) { return detail::cucomp_from(detail::sqrt_parts(z.re, z.im)); }
/// The principal arcsine.
ZEFCU_HD inline cucomp128 asin(cucomp128 z) { return detail::cucomp_asin(z); }
/// The principal arccosine.
ZEFCU_HD inline cucomp128 acos(cucomp128 z) { return detail::cucomp_from(detail::acos_parts(z.re, z.im)); }
/// The principal arctangent.
ZEFCU_HD inline cucomp128 atan(cucomp128 z) { return detail::cucomp_atan(z); }
/// The principal inverse hyperbolic sine.
ZEFCU_HD inline cucomp128 asinh(cucomp128 z) { return detail::cucomp_from(detail::asinh_parts(z.re, z.im)); }
/// The principal inverse hyperbolic cosine.
ZEFCU_HD inline cucomp128 acosh(cucomp128 z) { return detail::cucomp_from(detail::acosh_parts(z.re, z.im)); }
/// The principal inverse hyperbolic tangent.
ZEFCU_HD inline cucomp128 atanh(cucomp128 z) { return detail::cucomp_from(detail::atanh_parts(z.re, z.im)); }

/// Prints the sizes in bits and a few results of the operators.
void test_cucomp128_1();

namespace detail {

/// What the self-tests of both precisions print after the sizes, widened to
/// double: a = (1, 1), b = (1, -1), a + b, a - b, a * b and a / b as (re, im),
/// then abs(a) and arg(a).
struct cucomp_selftest_values {
    double parts[6][2];
    double abs_a;
    double arg_a;
};

template <typename T>
cucomp_selftest_values cucomp_selftest_compute()
{
    const cucomp_pair<T> a = cucomp_make(T(1), T(1));
    const cucomp_pair<T> b = cucomp_make(T(1), T(-1));
    const cucomp_pair<T> c[6] = {a, b, a + b, a - b, a * b, a / b};
    cucomp_selftest_values v;
    for (int k = 0; k < 6; ++k) {
        v.parts[k][0] = static_cast<double>(c[k].re);
        v.parts[k][1] = static_cast<double>(c[k].im);
    }
    v.abs_a = static_cast<double>(a.mag());
    v.arg_a = static_cast<double>(a.arg());
    return v;
}

/// The self-test lines; part names the element type, the sizes are in bytes.
void cucomp_selftest_print(const char* part, std::size_t part_size, std::size_t complex_size,
                           const char* name, std::size_t size, const cucomp_selftest_values& v);

}  // namespace detail

}  // namespace cmp
}  // namespace zefcuda
