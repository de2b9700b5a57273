/// \file
/// cucomp64: the single-precision complex number, for host and device code.
///
/// The same template as cucomp128 over float, with the same division rule and
/// order.  Arithmetic is single precision throughout, with the math library's
/// float functions; only the angle (arg and the imaginary part of log) is
/// computed in double by zefcuda::arg and rounded to float.
#pragma once

#include "zefcu_comp128.hpp"

namespace zefcuda {
namespace cmp {

/// The single-precision complex number: parts re and im of type float.
using cucomp64 = cucomp_pair<float>;

/// The complex number r + i i.
ZEFCU_HD inline cucomp64 dtocomp64(float r, float i) { return detail::cucomp_make(r, i); }

/// Negation of both parts.
ZEFCU_HD inline cucomp64 operator-(const cucomp64& z) { return detail::cucomp_neg(z); }
/// The real s plus z, as z + s.
ZEFCU_HD inline cucomp64 operator+(float s, const cucomp64& z) { return z + s; }
/// The real s minus z.
ZEFCU_HD inline cucomp64 operator-(float s, const cucomp64& z) { return detail::cucomp_real_minus(s, z); }
/// The real s times z, as z * s.
ZEFCU_HD inline cucomp64 operator*(float s, const cucomp64& z) { return z * s; }
/// The real s divided by z, as the quotient (s + 0i) / z.
ZEFCU_HD inline cucomp64 operator/(float s, const cucomp64& z) { return detail::cucomp_real_over(s, z); }

/// The argument (angle) of z in (-pi, pi], as z.arg().
ZEFCU_HD inline float arg(cucomp64 z) { return z.arg(); }
/// The magnitude |z|, as z.mag().
ZEFCU_HD inline float abs(cucomp64 z) { return z.mag(); }
/// The squared magnitude re^2 + im^2.
ZEFCU_HD inline float norm(cucomp64 z) { return detail::cucomp_norm2(z); }
/// The real part.
ZEFCU_HD inline float real(cucomp64 z) { return z.re; }
/// The imaginary part.
ZEFCU_HD inline float imag(cucomp64 z) { return z.im; }
/// The complex conjugate.
ZEFCU_HD inline cucomp64 conj(cucomp64 z) { return z.conj(); }
/// The projection onto the Riemann sphere: z, or (inf, +-0) when a part is infinite.
ZEFCU_HD inline cucomp64 proj(cucomp64 z) { return detail::cucomp_proj(z); }
/// The complex number of magnitude r and angle theta.
ZEFCU_HD inline cucomp64 polar(float r, float theta = 0) { return detail::cucomp_polar(r, theta); }

/// The complex exponential.
ZEFCU_HD inline cucomp64 exp(cucomp64 z) { return detail::cucomp_exp(z); }
/// The complex sine.
ZEFCU_HD inline cucomp64 sin(cucomp64 z) { return detail::cucomp_sin(z); }
/// The complex cosine.
ZEFCU_HD inline cucomp64 cos(cucomp64 z) { return detail::cucomp_cos(z); }
/// The complex tangent.
ZEFCU_HD inline cucomp64 tan(cucomp64 z) { return detail::cucomp_tan(z); }
/// The complex hyperbolic sine.
ZEFCU_HD inline cucomp64 sinh(cucomp64 z) { return detail::cucomp_sinh(z); }
/// The complex hyperbolic cosine.
ZEFCU_HD inline cucomp64 cosh(cucomp64 z) { return detail::cucomp_cosh(z); }
/// The complex hyperbolic tangent.
ZEFCU_HD inline cucomp64 tanh(cucomp64 z) { return detail::cucomp_tanh(z); }
/// The principal natural logarithm: log|z| + i arg(z).
ZEFCU_HD inline cucomp64 log(cucomp64 z) { return detail::cucomp_log(z); }
/// The principal base-10 logarithm.
ZEFCU_HD inline cucomp64 log10(cucomp64 z) { return detail::cucomp_log10(z); }
/// z raised to the power w, the principal value exp(w log z).
ZEFCU_HD inline cucomp64 pow(cucomp64 z, cucomp64 w) { return detail::cucomp_pow(z, w); }
/// The principal square root (real part >= 0).
ZEFCU_HD inline cucomp64 sqrt(cucomp64 z) { return detail::cucomp_from(detail::sqrt_parts(z.re, z.im)); }
/// The principal arcsine.
ZEFCU_HD inline cucomp64 asin(cucomp64 z) { return detail::cucomp_asin(z); }
/// The principal arccosine.
ZEFCU_HD inline cucomp64 acos(cucomp64 z) { return detail::cucomp_from(detail::acos_parts(z.re, z.im)); }
/// The principal arctangent.
ZEFCU_HD inline cucomp64 atan(cucomp64 z) { return detail::cucomp_atan(z); }
/// The principal inverse hyperbolic sine.
ZEFCU_HD inline cucomp64 asinh(cucomp64 z) { return detail::cucomp_from(detail::asinh_parts(z.re, z.im)); }
/// The principal inverse hyperbolic cosine.
ZEFCU_HD inline cucomp64 acosh(cucomp64 z) { return detail::cucomp_from(detail::acosh_parts(z.re, z.im)); }
/// The principal inverse hyperbolic tangent.
ZEFCU_HD inline cucomp64 atanh(cucomp64 z) { return detail::cucomp_from(detail::atanh_parts(z.re, z.im)); }

/// Prints the sizes in bits and a few results of the operators.
void test_cucomp64_1();

}  // namespace cmp
}  // namespace zefcuda
