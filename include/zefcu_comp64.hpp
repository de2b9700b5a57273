// cucomp64: the single-precision complex number, for host and device code.
//
// Division: d = b.re*b.re + b.im*b.im, unscaled; d zero (even by underflow) or NaN: (+inf, +inf).
// Order: == is exact IEEE equality; <, > compare re first, then im when the real parts are equal.
//
// Arithmetic is single precision throughout, with the math library's float
// functions; only the angle (arg and the imaginary part of log) is computed in
// double by zefcuda::arg and rounded to float.  Inside namespace cmp the names
// exp, log, sin, ... are ours: the C functions are called as ::expf, ::logf, ... .
#pragma once

#include "zefcu_common.hpp"
#include "zefcumath.hpp"

#include <math.h>

namespace zefcuda {
namespace cmp {

struct cucomp64;
ZEFCU_HD inline cucomp64 dtocomp64(float r, float i);

struct cucomp64 {
    float re;
    float im;

    ZEFCU_HD cucomp64() : re(0.0f), im(0.0f) {}
    // Copies and destruction stay defaulted, so the record is trivially copyable
    // and moves between host and device as a byte copy.
    cucomp64(const cucomp64& z) = default;
    ZEFCU_HD cucomp64(const float& x) : re(x), im(0.0f) {}
    ~cucomp64() = default;

    cucomp64& operator=(cucomp64& z) = default;
    cucomp64& operator=(const cucomp64& z) = default;
    ZEFCU_HD cucomp64& operator=(float& x) { return assign_real(x); }
    ZEFCU_HD cucomp64& operator=(const float& x) { return assign_real(x); }

    ZEFCU_HD float& operator[](int& k) { return k == 0 ? re : im; }
    ZEFCU_HD const float& operator[](const int& k) const { return k == 0 ? re : im; }

    ZEFCU_HD cucomp64 operator+(const cucomp64& b) const { return dtocomp64(re + b.re, im + b.im); }
    ZEFCU_HD cucomp64 operator-(const cucomp64& b) const { return dtocomp64(re - b.re, im - b.im); }
    ZEFCU_HD cucomp64 operator*(const cucomp64& b) const
    {
        return dtocomp64(re * b.re - im * b.im, im * b.re + re * b.im);
    }
    ZEFCU_HD cucomp64 operator/(const cucomp64& b) const
    {
        const float d = b.re * b.re + b.im * b.im;
        // Written as d > 0 so that a NaN d takes the same branch as d == 0.
        if (d > 0) return dtocomp64((re * b.re + im * b.im) / d, (im * b.re - re * b.im) / d);
        return dtocomp64(finf, finf);
    }
    ZEFCU_HD cucomp64 operator+(const float& s) const { return dtocomp64(re + s, im); }
    ZEFCU_HD cucomp64 operator-(const float& s) const { return dtocomp64(re - s, im); }
    ZEFCU_HD cucomp64 operator*(const float& s) const { return dtocomp64(re * s, im * s); }
    ZEFCU_HD cucomp64 operator/(const float& s) const
    {
        if (s == 0) return dtocomp64(finf, finf);
        return dtocomp64(re / s, im / s);
    }

    ZEFCU_HD bool operator==(const cucomp64& b) const { return re == b.re && im == b.im; }
    ZEFCU_HD bool operator!=(const cucomp64& b) const { return !(*this == b); }
    ZEFCU_HD bool operator>(const cucomp64& b) const
    {
        return re > b.re || (re == b.re && im > b.im);
    }
    ZEFCU_HD bool operator<(const cucomp64& b) const
    {
        return re < b.re || (re == b.re && im < b.im);
    }
    ZEFCU_HD bool operator>=(const cucomp64& b) const { return *this == b || *this > b; }
    ZEFCU_HD bool operator<=(const cucomp64& b) const { return *this == b || *this < b; }

    // x != x is the NaN test that needs no library call on either side.
    ZEFCU_HD bool isnan() const { return re != re || im != im; }
    // Above the largest finite float: infinite parts only, NaN compares false.
    ZEFCU_HD bool isinf() const
    {
        return ::fabsf(re) > 3.4028234663852886e38f || ::fabsf(im) > 3.4028234663852886e38f;
    }
    ZEFCU_HD bool isreal() const { return im == 0; }
    ZEFCU_HD bool isimag() const { return re == 0; }
    ZEFCU_HD bool iszero() const { return re == 0 && im == 0; }

    // The angle is taken in double from the widened parts, then rounded.
    ZEFCU_HD float arg() const
    {
        return static_cast<float>(zefcuda::arg(static_cast<double>(re), static_cast<double>(im)));
    }
    ZEFCU_HD float mag() const { return ::sqrtf(re * re + im * im); }
    ZEFCU_HD cucomp64 conj() const { return dtocomp64(re, -im); }

private:
    ZEFCU_HD cucomp64& assign_real(float x)
    {
        re = x;
        im = 0.0f;
        return *this;
    }
};

ZEFCU_HD inline cucomp64 dtocomp64(float r, float i)
{
    cucomp64 z;
    z.re = r;
    z.im = i;
    return z;
}

// Negation flips the sign bit of both parts: zeros change sign, NaN stays NaN.
ZEFCU_HD inline cucomp64 operator-(const cucomp64& z) { return dtocomp64(-z.re, -z.im); }

ZEFCU_HD inline float arg(cucomp64 z) { return z.arg(); }
ZEFCU_HD inline float abs(cucomp64 z) { return z.mag(); }
ZEFCU_HD inline float real(cucomp64 z) { return z.re; }
ZEFCU_HD inline float imag(cucomp64 z) { return z.im; }
ZEFCU_HD inline cucomp64 conj(cucomp64 z) { return z.conj(); }

ZEFCU_HD inline cucomp64 exp(cucomp64 z)
{
    return dtocomp64(::expf(z.re) * ::cosf(z.im), ::expf(z.re) * ::sinf(z.im));
}

// The trigonometric and hyperbolic functions go through exp and this type's
// operators, left operand first; -i is the negation of i, that is (-0, -1).
ZEFCU_HD inline cucomp64 sin(cucomp64 z)
{
    const cucomp64 i = dtocomp64(0.0f, 1.0f);
    return (exp(i * z) - exp(-i * z)) / dtocomp64(0.0f, 2.0f);
}
ZEFCU_HD inline cucomp64 cos(cucomp64 z)
{
    const cucomp64 i = dtocomp64(0.0f, 1.0f);
    return (exp(i * z) + exp(-i * z)) / dtocomp64(2.0f, 0.0f);
}
ZEFCU_HD inline cucomp64 tan(cucomp64 z) { return sin(z) / cos(z); }
ZEFCU_HD inline cucomp64 sinh(cucomp64 z) { return (exp(z) - exp(-z)) / dtocomp64(2.0f, 0.0f); }
ZEFCU_HD inline cucomp64 cosh(cucomp64 z) { return (exp(z) + exp(-z)) / dtocomp64(2.0f, 0.0f); }
ZEFCU_HD inline cucomp64 tanh(cucomp64 z) { return sinh(z) / cosh(z); }

// Principal logarithm with the imaginary part in [0, 2 pi): the cut lies along
// the positive real axis.  The angle is the double one rounded to float.
ZEFCU_HD inline cucomp64 log(cucomp64 z)
{
    return dtocomp64(::logf(::sqrtf(z.re * z.re + z.im * z.im)), z.arg());
}

// (0, 0) for a base of magnitude 0 or NaN, whatever w is.
ZEFCU_HD inline cucomp64 pow(cucomp64 z, cucomp64 w)
{
    if (z.mag() > 0) return exp(w * log(z));
    return dtocomp64(0.0f, 0.0f);
}

// Prints the sizes in bits and a few results of the operators.
void test_cucomp64_1();

}  // namespace cmp
}  // namespace zefcuda
