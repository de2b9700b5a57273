// Four-dimensional float vectors and 4x4 matrices for host and device code:
// the float instances of basic_cuvect4 and basic_cumat4 from cuvect4.hpp.
//
// cumat4f is column-major: element (i, j) is m[i + 4 * j].  Every operand is
// taken by value; the matrix accessors do not test their indices.
#pragma once

#include "zefcu_common.hpp"
#include "cuvect4.hpp"

namespace zefcuda {

using cuvect4f = basic_cuvect4<float>;
using cumat4f = basic_cumat4<float>;

// The inverse by cofactors, or the zero matrix when the float square d * d,
// widened to double, is <= 1e-30 or the determinant d is NaN.
ZEFCU_HD inline cumat4f minverse(cumat4f a) { return detail::mat4_minverse(a); }

ZEFCU_HD inline cuvect4f operator-(cuvect4f a) { return detail::vect4_neg(a); }
ZEFCU_HD inline cumat4f operator-(cumat4f a) { return detail::mat4_neg(a); }

ZEFCU_HD inline float cuvect4f_dot(cuvect4f a, cuvect4f b) { return detail::vect4_dot(a, b); }
ZEFCU_HD inline float cuvect4f_norm(cuvect4f a) { return detail::vect4_norm(a); }
ZEFCU_HD inline cuvect4f cuvect4f_normalize(cuvect4f a) { return detail::vect4_normalize(a); }
ZEFCU_HD inline cuvect4f cuvect4f_proj(cuvect4f a, cuvect4f b) { return detail::vect4_proj(a, b); }

}  // namespace zefcuda
