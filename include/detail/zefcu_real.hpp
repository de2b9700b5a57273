// The real functions and limits of one precision, behind the complex numbers,
// the vectors and the matrices: real<double> and real<float>.  Private.
//
// Each calls the C function of its precision by name (::sqrtf for float), so
// that float arithmetic never passes through double, and so that a call
// inside namespace zefcuda cannot resolve to zefcuda::fabs(float) and narrow
// a double.  Host and device compile the same calls.
#pragma once

#include "../zefcu_common.hpp"

#include <math.h>

namespace zefcuda {
namespace detail {

template <typename T>
struct real;

template <>
struct real<double> {
    static constexpr double inf = zefcuda::inf;
    static constexpr double nan = zefcuda::nan;
    static constexpr double max_finite = 1.7976931348623157e308;
    static constexpr double eps = 0x1p-52;
    // The angles nearest pi, as the C functions return them.
    static constexpr double pi = 3.141592653589793, half_pi = 1.5707963267948966;
    static constexpr double quarter_pi = 0.7853981633974483, three_quarter_pi = 2.356194490192345;
    static constexpr double ln2 = 0.6931471805599453, ln10 = 2.302585092994046;
    // ln2_hi * k is exact for |k| < 2^21.
    static constexpr double ln2_hi = 6.93147180369123816490e-01, ln2_lo = 1.90821492927058770002e-10;
    ZEFCU_HD static double fabs(double x) { return ::fabs(x); }
    ZEFCU_HD static double sqrt(double x) { return ::sqrt(x); }
    ZEFCU_HD static double exp(double x) { return ::exp(x); }
    ZEFCU_HD static double log(double x) { return ::log(x); }
    ZEFCU_HD static double log1p(double x) { return ::log1p(x); }
    ZEFCU_HD static double sin(double x) { return ::sin(x); }
    ZEFCU_HD static double cos(double x) { return ::cos(x); }
    ZEFCU_HD static void sincos(double x, double* s, double* c) { ::sincos(x, s, c); }
    ZEFCU_HD static double asin(double x) { return ::asin(x); }
    ZEFCU_HD static double acos(double x) { return ::acos(x); }
    ZEFCU_HD static double atan(double x) { return ::atan(x); }
    ZEFCU_HD static double atan2(double y, double x) { return ::atan2(y, x); }
    ZEFCU_HD static double copysign(double x, double s) { return ::copysign(x, s); }
    ZEFCU_HD static double sinh(double x) { return ::sinh(x); }
    ZEFCU_HD static double cosh(double x) { return ::cosh(x); }
    ZEFCU_HD static double tan(double x) { return ::tan(x); }
    ZEFCU_HD static double fma(double x, double y, double z) { return ::fma(x, y, z); }
};

template <>
struct real<float> {
    static constexpr float inf = zefcuda::finf;
    static constexpr float nan = zefcuda::fnan;
    static constexpr float max_finite = 3.4028234663852886e38f;
    static constexpr float eps = 0x1p-23f;
    static constexpr float pi = 0x1.921fb6p+1f, half_pi = 0x1.921fb6p+0f;
    static constexpr float quarter_pi = 0x1.921fb6p-1f, three_quarter_pi = 0x1.2d97c8p+1f;
    static constexpr float ln2 = 0x1.62e430p-1f, ln10 = 0x1.26bb1cp+1f;
    // ln2_hi * k is exact for |k| < 2^8.
    static constexpr float ln2_hi = 0x1.62e4p-1f, ln2_lo = 1.4286068e-06f;
    ZEFCU_HD static float fabs(float x) { return ::fabsf(x); }
    ZEFCU_HD static float sqrt(float x) { return ::sqrtf(x); }
    ZEFCU_HD static float exp(float x) { return ::expf(x); }
    ZEFCU_HD static float log(float x) { return ::logf(x); }
    ZEFCU_HD static float log1p(float x) { return ::log1pf(x); }
    ZEFCU_HD static float sin(float x) { return ::sinf(x); }
    ZEFCU_HD static float cos(float x) { return ::cosf(x); }
    ZEFCU_HD static void sincos(float x, float* s, float* c) { ::sincosf(x, s, c); }
    ZEFCU_HD static float asin(float x) { return ::asinf(x); }
    ZEFCU_HD static float acos(float x) { return ::acosf(x); }
    ZEFCU_HD static float atan(float x) { return ::atanf(x); }
    ZEFCU_HD static float atan2(float y, float x) { return ::atan2f(y, x); }
    ZEFCU_HD static float copysign(float x, float s) { return ::copysignf(x, s); }
    ZEFCU_HD static float sinh(float x) { return ::sinhf(x); }
    ZEFCU_HD static float cosh(float x) { return ::coshf(x); }
    ZEFCU_HD static float tan(float x) { return ::tanf(x); }
    ZEFCU_HD static float fma(float x, float y, float z) { return ::fmaf(x, y, z); }
};

// True for a finite x: x - x is NaN for an infinity and for NaN.
template <typename T>
ZEFCU_HD inline bool is_finite(T x)
{
    return x - x == 0;
}

ZEFCU_HD inline int exponent_of(double x) { return ::ilogb(x); }
ZEFCU_HD inline int exponent_of(float x) { return ::ilogbf(x); }
ZEFCU_HD inline double times_pow2(double x, int k) { return ::scalbn(x, k); }
ZEFCU_HD inline float times_pow2(float x, int k) { return ::scalbnf(x, k); }

// Scales finite x and y by 2^-k, k the binary exponent of the larger magnitude,
// so that it lies in [1, 2) and no square or product of two scaled parts
// overflows or loses bits to underflow; returns k (0 when both are zero).
template <typename T>
ZEFCU_HD inline int scale_to_unit(T& x, T& y)
{
    const T ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
    const T m = ax > ay ? ax : ay;
    if (m == 0) return 0;
    const int k = exponent_of(m);
    x = times_pow2(x, -k);
    y = times_pow2(y, -k);
    return k;
}

// Below this sum of two squares the larger square may be subnormal.
constexpr double min_square_sum = 0x1p-1021;
constexpr double max_finite_double = real<double>::max_finite;

}  // namespace detail
}  // namespace zefcuda
