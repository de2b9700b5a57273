/// \file
/// Four-dimensional float vectors and 4x4 matrices for host and device code:
/// the float instances of basic_cuvect4 and basic_cumat4 from cuvect4.hpp.
///
/// cumat4f is column-major: element (i, j) is m[i + 4 * j].  Every operand is
/// taken by value; the matrix accessors do not test their indices.
#pragma once

#include "zefcu_common.hpp"
#include "cuvect4.hpp"

namespace zefcuda {

/// Four-dimensional float vector.
using cuvect4f = basic_cuvect4<float>;
/// 4x4 float matrix, column-major.
using cumat4f = basic_cumat4<float>;

/// The inverse by cofactors, or the zero matrix when the float square d * d,
/// widened to double, is <= 1e-30 or the determinant d is NaN.
ZEFCU_HD inline cumat4f minverse(cumat4f a) { return detail::mat4_minverse(a); }

/// Negation of each element.
ZEFCU_HD inline cuvect4f operator-(cuvect4f a) { return detail::vect4_neg(a); }
/// Negation of each element.
ZEFCU_HD inline cumat4f operator-(cumat4f a) { return detail::mat4_neg(a); }

/// Dot product, summed in index order.
ZEFCU_HD inline float cuvect4f_dot(cuvect4f a, cuvect4f b) { return detail::vect4_dot(a, b); }
/// Euclidean length, the square root of the dot product with itself.
ZEFCU_HD inline float cuvect4f_norm(cuvect4f a) { return detail::vect4_norm(a); }
/// a divided by its length; the zero vector when the length is 0 or NaN.
ZEFCU_HD inline cuvect4f cuvect4f_normalize(cuvect4f a) { return detail::vect4_normalize(a); }
/// Projection of a onto the direction of b (the zero vector when b has no length).
ZEFCU_HD inline cuvect4f cuvect4f_proj(cuvect4f a, cuvect4f b) { return detail::vect4_proj(a, b); }

}  // namespace zefcuda
