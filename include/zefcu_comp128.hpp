// cucomp128: the double-precision complex number, for host and device code.
// Its single-precision twin cucomp64 (zefcu_comp64.hpp) is the same template
// over float.
//
// Division: d = b.re*b.re + b.im*b.im, unscaled; d zero (even by underflow) or NaN: (+inf, +inf).
// Order: == is exact IEEE equality; <, > compare re first, then im when the real parts are equal.
//
// The elementary functions are built from the math library's real functions and
// this type's own operators in a fixed order, so host results are reproducible
// bit for bit.  Inside namespace cmp the names exp, log, sin, ... are ours: the C
// functions are called as ::exp, ::expf, ::log, ... .
#pragma once

#include "zefcu_common.hpp"
#include "zefcumath.hpp"

#include <cstddef>
#include <math.h>

namespace zefcuda {
namespace cmp {

namespace detail {

// The real functions and constants of one precision, each calling the C
// function of that precision by name, so that float arithmetic never passes
// through double.
template <typename T>
struct cucomp_real;

template <>
struct cucomp_real<double> {
    static constexpr double inf = zefcuda::inf;
    static constexpr double max_finite = 1.7976931348623157e308;
    ZEFCU_HD static double fabs(double x) { return ::fabs(x); }
    ZEFCU_HD static double sqrt(double x) { return ::sqrt(x); }
    ZEFCU_HD static double exp(double x) { return ::exp(x); }
    ZEFCU_HD static double log(double x) { return ::log(x); }
    ZEFCU_HD static double sin(double x) { return ::sin(x); }
    ZEFCU_HD static double cos(double x) { return ::cos(x); }
};

template <>
struct cucomp_real<float> {
    static constexpr float inf = zefcuda::finf;
    static constexpr float max_finite = 3.4028234663852886e38f;
    ZEFCU_HD static float fabs(float x) { return ::fabsf(x); }
    ZEFCU_HD static float sqrt(float x) { return ::sqrtf(x); }
    ZEFCU_HD static float exp(float x) { return ::expf(x); }
    ZEFCU_HD static float log(float x) { return ::logf(x); }
    ZEFCU_HD static float sin(float x) { return ::sinf(x); }
    ZEFCU_HD static float cos(float x) { return ::cosf(x); }
};

}  // namespace detail

// The one definition behind cucomp128 and cucomp64.  It lives in cmp itself,
// not in detail, so that argument-dependent lookup on either type still finds
// the free functions below (exp(z), -z) from any namespace.
template <typename T>
struct cucomp_pair;

namespace detail {
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_make(T r, T i);
}  // namespace detail

template <typename T>
struct cucomp_pair {
    T re;
    T im;

    ZEFCU_HD cucomp_pair() : re(T(0)), im(T(0)) {}
    // Copies and destruction stay defaulted, so the record is trivially copyable
    // and moves between host and device as a byte copy.
    cucomp_pair(const cucomp_pair& z) = default;
    ZEFCU_HD cucomp_pair(const T& x) : re(x), im(T(0)) {}
    ~cucomp_pair() = default;

    cucomp_pair& operator=(cucomp_pair& z) = default;
    cucomp_pair& operator=(const cucomp_pair& z) = default;
    ZEFCU_HD cucomp_pair& operator=(T& x) { return assign_real(x); }
    ZEFCU_HD cucomp_pair& operator=(const T& x) { return assign_real(x); }

    ZEFCU_HD T& operator[](int& k) { return k == 0 ? re : im; }
    ZEFCU_HD const T& operator[](const int& k) const { return k == 0 ? re : im; }

    ZEFCU_HD cucomp_pair operator+(const cucomp_pair& b) const
    {
        return make(re + b.re, im + b.im);
    }
    ZEFCU_HD cucomp_pair operator-(const cucomp_pair& b) const
    {
        return make(re - b.re, im - b.im);
    }
    ZEFCU_HD cucomp_pair operator*(const cucomp_pair& b) const
    {
        return make(re * b.re - im * b.im, im * b.re + re * b.im);
    }
    ZEFCU_HD cucomp_pair operator/(const cucomp_pair& b) const
    {
        const T d = b.re * b.re + b.im * b.im;
        // Written as d > 0 so that a NaN d takes the same branch as d == 0.
        if (d > 0) return make((re * b.re + im * b.im) / d, (im * b.re - re * b.im) / d);
        return make(real_fns::inf, real_fns::inf);
    }
    ZEFCU_HD cucomp_pair operator+(const T& s) const { return make(re + s, im); }
    ZEFCU_HD cucomp_pair operator-(const T& s) const { return make(re - s, im); }
    ZEFCU_HD cucomp_pair operator*(const T& s) const { return make(re * s, im * s); }
    ZEFCU_HD cucomp_pair operator/(const T& s) const
    {
        if (s == 0) return make(real_fns::inf, real_fns::inf);
        return make(re / s, im / s);
    }

    ZEFCU_HD bool operator==(const cucomp_pair& b) const { return re == b.re && im == b.im; }
    ZEFCU_HD bool operator!=(const cucomp_pair& b) const { return !(*this == b); }
    ZEFCU_HD bool operator>(const cucomp_pair& b) const
    {
        return re > b.re || (re == b.re && im > b.im);
    }
    ZEFCU_HD bool operator<(const cucomp_pair& b) const
    {
        return re < b.re || (re == b.re && im < b.im);
    }
    ZEFCU_HD bool operator>=(const cucomp_pair& b) const { return *this == b || *this > b; }
    ZEFCU_HD bool operator<=(const cucomp_pair& b) const { return *this == b || *this < b; }

    // x != x is the NaN test that needs no library call on either side.
    ZEFCU_HD bool isnan() const { return re != re || im != im; }
    // Above the largest finite value: infinite parts only, NaN compares false.
    ZEFCU_HD bool isinf() const
    {
        return real_fns::fabs(re) > real_fns::max_finite
               || real_fns::fabs(im) > real_fns::max_finite;
    }
    ZEFCU_HD bool isreal() const { return im == 0; }
    ZEFCU_HD bool isimag() const { return re == 0; }
    ZEFCU_HD bool iszero() const { return re == 0 && im == 0; }

    // The angle is always the double one, from the parts widened to double and
    // rounded back; for double both casts are the identity.
    ZEFCU_HD T arg() const
    {
        return static_cast<T>(zefcuda::arg(static_cast<double>(re), static_cast<double>(im)));
    }
    ZEFCU_HD T mag() const { return real_fns::sqrt(re * re + im * im); }
    ZEFCU_HD cucomp_pair conj() const { return make(re, -im); }

private:
    using real_fns = detail::cucomp_real<T>;

    ZEFCU_HD static cucomp_pair make(T r, T i) { return detail::cucomp_make(r, i); }

    ZEFCU_HD cucomp_pair& assign_real(T x)
    {
        re = x;
        im = T(0);
        return *this;
    }
};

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

// The free functions of both precisions, called by their thin entry points.
// Negation flips the sign bit of both parts: zeros change sign, NaN stays NaN.
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_neg(const cucomp_pair<T>& z)
{
    return cucomp_make(-z.re, -z.im);
}

template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_exp(cucomp_pair<T> z)
{
    using real_fns = cucomp_real<T>;
    return cucomp_make(real_fns::exp(z.re) * real_fns::cos(z.im),
                       real_fns::exp(z.re) * real_fns::sin(z.im));
}

// The trigonometric and hyperbolic functions go through exp and this type's
// operators, left operand first; -i is the negation of i, that is (-0, -1).
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_sin(cucomp_pair<T> z)
{
    const cucomp_pair<T> i = cucomp_make(T(0), T(1));
    return (cucomp_exp(i * z) - cucomp_exp(cucomp_neg(i) * z)) / cucomp_make(T(0), T(2));
}
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_cos(cucomp_pair<T> z)
{
    const cucomp_pair<T> i = cucomp_make(T(0), T(1));
    return (cucomp_exp(i * z) + cucomp_exp(cucomp_neg(i) * z)) / cucomp_make(T(2), T(0));
}
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_tan(cucomp_pair<T> z)
{
    return cucomp_sin(z) / cucomp_cos(z);
}
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_sinh(cucomp_pair<T> z)
{
    return (cucomp_exp(z) - cucomp_exp(cucomp_neg(z))) / cucomp_make(T(2), T(0));
}
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_cosh(cucomp_pair<T> z)
{
    return (cucomp_exp(z) + cucomp_exp(cucomp_neg(z))) / cucomp_make(T(2), T(0));
}
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_tanh(cucomp_pair<T> z)
{
    return cucomp_sinh(z) / cucomp_cosh(z);
}

// Principal logarithm with the imaginary part in [0, 2 pi): the cut lies along
// the positive real axis.  The angle is the double one, as in arg().
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_log(cucomp_pair<T> z)
{
    using real_fns = cucomp_real<T>;
    return cucomp_make(real_fns::log(real_fns::sqrt(z.re * z.re + z.im * z.im)), z.arg());
}

// (0, 0) for a base of magnitude 0 or NaN, whatever w is.
template <typename T>
ZEFCU_HD inline cucomp_pair<T> cucomp_pow(cucomp_pair<T> z, cucomp_pair<T> w)
{
    if (z.mag() > 0) return cucomp_exp(w * cucomp_log(z));
    return cucomp_make(T(0), T(0));
}

}  // namespace detail

ZEFCU_HD inline cucomp128 dtocomp(double r, double i) { return detail::cucomp_make(r, i); }

ZEFCU_HD inline cucomp128 operator-(const cucomp128& z) { return detail::cucomp_neg(z); }

ZEFCU_HD inline double arg(cucomp128 z) { return z.arg(); }
ZEFCU_HD inline double abs(cucomp128 z) { return z.mag(); }
ZEFCU_HD inline double real(cucomp128 z) { return z.re; }
ZEFCU_HD inline double imag(cucomp128 z) { return z.im; }
ZEFCU_HD inline cucomp128 conj(cucomp128 z) { return z.conj(); }

ZEFCU_HD inline cucomp128 exp(cucomp128 z) { return detail::cucomp_exp(z); }
ZEFCU_HD inline cucomp128 sin(cucomp128 z) { return detail::cucomp_sin(z); }
ZEFCU_HD inline cucomp128 cos(cucomp128 z) { return detail::cucomp_cos(z); }
ZEFCU_HD inline cucomp128 tan(cucomp128 z) { return detail::cucomp_tan(z); }
ZEFCU_HD inline cucomp128 sinh(cucomp128 z) { return detail::cucomp_sinh(z); }
ZEFCU_HD inline cucomp128 cosh(cucomp128 z) { return detail::cucomp_cosh(z); }
ZEFCU_HD inline cucomp128 tanh(cucomp128 z) { return detail::cucomp_tanh(z); }
ZEFCU_HD inline cucomp128 log(cucomp128 z) { return detail::cucomp_log(z); }
ZEFCU_HD inline cucomp128 pow(cucomp128 z, cucomp128 w) { return detail::cucomp_pow(z, w); }

// Prints the sizes in bits and a few results of the operators.
void test_cucomp128_1();

namespace detail {

// What the self-tests of both precisions print after the sizes, widened to
// double: a = (1, 1), b = (1, -1), a + b, a - b, a * b and a / b as (re, im),
// then abs(a) and arg(a).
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

// The self-test lines; part names the element type, the sizes are in bytes.
void cucomp_selftest_print(const char* part, std::size_t part_size, std::size_t complex_size,
                           const char* name, std::size_t size, const cucomp_selftest_values& v);

}  // namespace detail

}  // namespace cmp
}  // namespace zefcuda
