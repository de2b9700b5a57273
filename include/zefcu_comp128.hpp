// cucomp128: the double-precision complex number, for host and device code.
//
// Division: d = b.re*b.re + b.im*b.im, unscaled; d zero (even by underflow) or NaN: (+inf, +inf).
// Order: == is exact IEEE equality; <, > compare re first, then im when the real parts are equal.
//
// The elementary functions are built from the math library's real functions and
// this type's own operators in a fixed order, so host results are reproducible
// bit for bit.  Inside namespace cmp the names exp, log, sin, ... are ours: the C
// functions are called as ::exp, ::log, ::sin, ... .
#pragma once

#include "zefcu_common.hpp"
#include "zefcumath.hpp"

#include <math.h>

namespace zefcuda {
namespace cmp {

struct cucomp128;
ZEFCU_HD inline cucomp128 dtocomp(double r, double i);

struct cucomp128 {
    double re;
    double im;

    ZEFCU_HD cucomp128() : re(0.0), im(0.0) {}
    // Copies and destruction stay defaulted, so the record is trivially copyable
    // and moves between host and device as a byte copy.
    cucomp128(const cucomp128& z) = default;
    ZEFCU_HD cucomp128(const double& x) : re(x), im(0.0) {}
    ~cucomp128() = default;

    cucomp128& operator=(cucomp128& z) = default;
    cucomp128& operator=(const cucomp128& z) = default;
    ZEFCU_HD cucomp128& operator=(double& x) { return assign_real(x); }
    ZEFCU_HD cucomp128& operator=(const double& x) { return assign_real(x); }

    ZEFCU_HD double& operator[](int& k) { return k == 0 ? re : im; }
    ZEFCU_HD const double& operator[](const int& k) const { return k == 0 ? re : im; }

    ZEFCU_HD cucomp128 operator+(const cucomp128& b) const { return dtocomp(re + b.re, im + b.im); }
    ZEFCU_HD cucomp128 operator-(const cucomp128& b) const { return dtocomp(re - b.re, im - b.im); }
    ZEFCU_HD cucomp128 operator*(const cucomp128& b) const
    {
        return dtocomp(re * b.re - im * b.im, im * b.re + re * b.im);
    }
    ZEFCU_HD cucomp128 operator/(const cucomp128& b) const
    {
        const double d = b.re * b.re + b.im * b.im;
        // Written as d > 0 so that a NaN d takes the same branch as d == 0.
        if (d > 0) return dtocomp((re * b.re + im * b.im) / d, (im * b.re - re * b.im) / d);
        return dtocomp(inf, inf);
    }
    ZEFCU_HD cucomp128 operator+(const double& s) const { return dtocomp(re + s, im); }
    ZEFCU_HD cucomp128 operator-(const double& s) const { return dtocomp(re - s, im); }
    ZEFCU_HD cucomp128 operator*(const double& s) const { return dtocomp(re * s, im * s); }
    ZEFCU_HD cucomp128 operator/(const double& s) const
    {
        if (s == 0) return dtocomp(inf, inf);
        return dtocomp(re / s, im / s);
    }

    ZEFCU_HD bool operator==(const cucomp128& b) const { return re == b.re && im == b.im; }
    ZEFCU_HD bool operator!=(const cucomp128& b) const { return !(*this == b); }
    ZEFCU_HD bool operator>(const cucomp128& b) const
    {
        return re > b.re || (re == b.re && im > b.im);
    }
    ZEFCU_HD bool operator<(const cucomp128& b) const
    {
        return re < b.re || (re == b.re && im < b.im);
    }
    ZEFCU_HD bool operator>=(const cucomp128& b) const { return *this == b || *this > b; }
    ZEFCU_HD bool operator<=(const cucomp128& b) const { return *this == b || *this < b; }

    // x != x is the NaN test that needs no library call on either side.
    ZEFCU_HD bool isnan() const { return re != re || im != im; }
    // Above the largest finite double: infinite parts only, NaN compares false.
    ZEFCU_HD bool isinf() const
    {
        return ::fabs(re) > 1.7976931348623157e308 || ::fabs(im) > 1.7976931348623157e308;
    }
    ZEFCU_HD bool isreal() const { return im == 0; }
    ZEFCU_HD bool isimag() const { return re == 0; }
    ZEFCU_HD bool iszero() const { return re == 0 && im == 0; }

    ZEFCU_HD double arg() const { return zefcuda::arg(re, im); }
    ZEFCU_HD double mag() const { return ::sqrt(re * re + im * im); }
    ZEFCU_HD cucomp128 conj() const { return dtocomp(re, -im); }

private:
    ZEFCU_HD cucomp128& assign_real(double x)
    {
        re = x;
        im = 0.0;
        return *this;
    }
};

ZEFCU_HD inline cucomp128 dtocomp(double r, double i)
{
    cucomp128 z;
    z.re = r;
    z.im = i;
    return z;
}

// Negation flips the sign bit of both parts: zeros change sign, NaN stays NaN.
ZEFCU_HD inline cucomp128 operator-(const cucomp128& z) { return dtocomp(-z.re, -z.im); }

ZEFCU_HD inline double arg(cucomp128 z) { return z.arg(); }
ZEFCU_HD inline double abs(cucomp128 z) { return z.mag(); }
ZEFCU_HD inline double real(cucomp128 z) { return z.re; }
ZEFCU_HD inline double imag(cucomp128 z) { return z.im; }
ZEFCU_HD inline cucomp128 conj(cucomp128 z) { return z.conj(); }

ZEFCU_HD inline cucomp128 exp(cucomp128 z)
{
    return dtocomp(::exp(z.re) * ::cos(z.im), ::exp(z.re) * ::sin(z.im));
}

// The trigonometric and hyperbolic functions go through exp and this type's
// operators, left operand first; -i is the negation of i, that is (-0, -1).
ZEFCU_HD inline cucomp128 sin(cucomp128 z)
{
    const cucomp128 i = dtocomp(0.0, 1.0);
    return (exp(i * z) - exp(-i * z)) / dtocomp(0.0, 2.0);
}
ZEFCU_HD inline cucomp128 cos(cucomp128 z)
{
    const cucomp128 i = dtocomp(0.0, 1.0);
    return (exp(i * z) + exp(-i * z)) / dtocomp(2.0, 0.0);
}
ZEFCU_HD inline cucomp128 tan(cucomp128 z) { return sin(z) / cos(z); }
ZEFCU_HD inline cucomp128 sinh(cucomp128 z) { return (exp(z) - exp(-z)) / dtocomp(2.0, 0.0); }
ZEFCU_HD inline cucomp128 cosh(cucomp128 z) { return (exp(z) + exp(-z)) / dtocomp(2.0, 0.0); }
ZEFCU_HD inline cucomp128 tanh(cucomp128 z) { return sinh(z) / cosh(z); }

// Principal logarithm with the imaginary part in [0, 2 pi): the cut lies along
// the positive real axis.
ZEFCU_HD inline cucomp128 log(cucomp128 z)
{
    return dtocomp(::log(::sqrt(z.re * z.re + z.im * z.im)), zefcuda::arg(z.re, z.im));
}

// (0, 0) for a base of magnitude 0 or NaN, whatever w is.
ZEFCU_HD inline cucomp128 pow(cucomp128 z, cucomp128 w)
{
    if (z.mag() > 0) return exp(w * log(z));
    return dtocomp(0.0, 0.0);
}

// Prints the sizes in bits and a few results of the operators.
void test_cucomp128_1();

}  // namespace cmp
}  // namespace zefcuda
