/// \file
/// Two-dimensional float vectors and 2x2 matrices for host and device code, and
/// functions on raw arrays of four floats: the float instances of basic_cuvect2
/// and basic_cumat2 from cuvect2.hpp.  The vector's constructor, subscript,
/// operators and free functions take their operands by const reference, the
/// matrix's by value.
///
/// cumat2f is column-major: element (i, j) is m[i + 2 * j].
#pragma once

#include "zefcu_common.hpp"
#include "cuvect2.hpp"

namespace zefcuda {

/// Two-dimensional float vector.
using cuvect2f = basic_cuvect2<float>;
/// 2x2 float matrix, column-major.
using cumat2f = basic_cumat2<float>;

/// Dot product, summed in index order.
ZEFCU_HD inline float cuvect2f_dot(const cuvect2f& a, const cuvect2f& b)
{
    return detail::vect2_dot(a, b);
}
/// Scalar cross product a.x b.y - a.y b.x.
ZEFCU_HD inline float cuvect2f_cross(const cuvect2f& a, const cuvect2f& b)
{
    return detail::vect2_cross(a, b);
}
/// Euclidean length, the square root of the dot product with itself.
ZEFCU_HD inline float cuvect2f_norm(const cuvect2f& a) { return detail::vect2_norm(a); }
/// a divided by its length; the zero vector when the length is 0 or NaN.
ZEFCU_HD inline cuvect2f cuvect2f_normalize(const cuvect2f& a)
{
    return detail::vect2_normalize(a);
}
/// Projection of a onto the direction of b (the zero vector when b has no length).
ZEFCU_HD inline cuvect2f cuvect2f_proj(const cuvect2f& a, const cuvect2f& b)
{
    return detail::vect2_proj(a, b);
}

/// Negation of each element.
ZEFCU_HD inline cuvect2f operator-(cuvect2f a) { return detail::vect2_neg(a); }
/// Negation of each element.
ZEFCU_HD inline cumat2f operator-(cumat2f a) { return detail::mat2_neg(a); }

/// Copies the four elements of src to dst.
ZEFCU_HD inline void mat2f_copy(float* dst, const float* src) { detail::mat2_copy(dst, src); }
/// Transposes the raw matrix in place.
ZEFCU_HD inline void mat2f_transpose(float* m) { detail::mat2_transpose(m); }
/// Inverts the raw matrix in place; no test of the determinant (a singular m gets infinities or NaN).
ZEFCU_HD inline void mat2f_inverse(float* m) { detail::mat2_inverse(m); }
/// The rotation matrix of angle (radians) into m, as mat2_rot_from_angle.
ZEFCU_HD inline void mat2f_rot_from_angle(float angle, float* m)
{
    detail::mat2_rot_from_angle(angle, m);
}
/// out = a * b, the arrays read row-major; nothing happens when a pointer is null; out may alias a or b.
ZEFCU_HD inline void mat2f_mult(const float* a, const float* b, float* out)
{
    detail::mat2_mult(a, b, out);
}
/// m * v, m read row-major.
ZEFCU_HD inline cuvect2f mat2f_mult(const float* m, const cuvect2f& v)
{
    return detail::mat2_mult(m, v);
}

/// Host only; does nothing.
void test_cuvect2f_1();

}  // namespace zefcuda
