// cucomp64: the single-precision complex number, for host and device code.
//
// The same template as cucomp128 over float, with the same division rule and
// order.  Arithmetic is single precision throughout, with the math library's
// float functions; only the angle (arg and the imaginary part of log) is
// computed in double by zefcuda::arg and rounded to float.
#pragma once

#include "zefcu_comp128.hpp"

namespace zefcuda {
namespace cmp {

using cucomp64 = cucomp_pair<float>;

ZEFCU_HD inline cucomp64 dtocomp64(float r, float i) { return detail::cucomp_make(r, i); }

ZEFCU_HD inline cucomp64 operator-(const cucomp64& z) { return detail::cucomp_neg(z); }
ZEFCU_HD inline cucomp64 operator+(float s, const cucomp64& z) { return z + s; }
ZEFCU_HD inline cucomp64 operator-(float s, const cucomp64& z) { return detail::cucomp_real_minus(s, z); }
ZEFCU_HD inline cucomp64 operator*(float s, const cucomp64& z) { return z * s; }
ZEFCU_HD inline cucomp64 operator/(float s, const cucomp64& z) { return detail::cucomp_real_over(s, z); }

ZEFCU_HD inline float arg(cucomp64 z) { return z.arg(); }
ZEFCU_HD inline float abs(cucomp64 z) { return z.mag(); }
ZEFCU_HD inline float norm(cucomp64 z) { return detail::cucomp_norm2(z); }
ZEFCU_HD inline float real(cucomp64 z) { return z.re; }
ZEFCU_HD inline float imag(cucomp64 z) { return z.im; }
ZEFCU_HD inline cucomp64 conj(cucomp64 z) { return z.conj(); }
ZEFCU_HD inline cucomp64 proj(cucomp64 z) { return detail::cucomp_proj(z); }
ZEFCU_HD inline cucomp64 polar(float r, float theta = 0) { return detail::cucomp_polar(r, theta); }

ZEFCU_HD inline cucomp64 exp(cucomp64 z) { return detail::cucomp_exp(z); }
ZEFCU_HD inline cucomp64 sin(cucomp64 z) { return detail::cucomp_sin(z); }
ZEFCU_HD inline cucomp64 cos(cucomp64 z) { return detail::cucomp_cos(z); }
ZEFCU_HD inline cucomp64 tan(cucomp64 z) { return detail::cucomp_tan(z); }
ZEFCU_HD inline cucomp64 sinh(cucomp64 z) { return detail::cucomp_sinh(z); }
ZEFCU_HD inline cucomp64 cosh(cucomp64 z) { return detail::cucomp_cosh(z); }
ZEFCU_HD inline cucomp64 tanh(cucomp64 z) { return detail::cucomp_tanh(z); }
ZEFCU_HD inline cucomp64 log(cucomp64 z) { return detail::cucomp_log(z); }
ZEFCU_HD inline cucomp64 log10(cucomp64 z) { return detail::cucomp_log10(z); }
ZEFCU_HD inline cucomp64 pow(cucomp64 z, cucomp64 w) { return detail::cucomp_pow(z, w); }
ZEFCU_HD inline cucomp64 sqrt(cucomp64 z) { return detail::cucomp_from(detail::sqrt_parts(z.re, z.im)); }
ZEFCU_HD inline cucomp64 asin(cucomp64 z) { return detail::cucomp_asin(z); }
ZEFCU_HD inline cucomp64 acos(cucomp64 z) { return detail::cucomp_from(detail::acos_parts(z.re, z.im)); }
ZEFCU_HD inline cucomp64 atan(cucomp64 z) { return detail::cucomp_atan(z); }
ZEFCU_HD inline cucomp64 asinh(cucomp64 z) { return detail::cucomp_from(detail::asinh_parts(z.re, z.im)); }
ZEFCU_HD inline cucomp64 acosh(cucomp64 z) { return detail::cucomp_from(detail::acosh_parts(z.re, z.im)); }
ZEFCU_HD inline cucomp64 atanh(cucomp64 z) { return detail::cucomp_from(detail::atanh_parts(z.re, z.im)); }

// Prints the sizes in bits and a few results of the operators.
void test_cucomp64_1();

}  // namespace cmp
}  // namespace zefcuda
