// Two-dimensional float vectors and 2x2 matrices for host and device code, and
// functions on raw arrays of four floats: the float instances of basic_cuvect2
// and basic_cumat2 from cuvect2.hpp.  The vector's constructor, subscript,
// operators and free functions take their operands by const reference, the
// matrix's by value.
//
// cumat2f is column-major: element (i, j) is m[i + 2 * j].
#pragma once

#include "zefcu_common.hpp"
#include "cuvect2.hpp"

namespace zefcuda {

using cuvect2f = basic_cuvect2<float>;
using cumat2f = basic_cumat2<float>;

ZEFCU_HD inline float cuvect2f_dot(const cuvect2f& a, const cuvect2f& b)
{
    return detail::vect2_dot(a, b);
}
ZEFCU_HD inline float cuvect2f_cross(const cuvect2f& a, const cuvect2f& b)
{
    return detail::vect2_cross(a, b);
}
ZEFCU_HD inline float cuvect2f_norm(const cuvect2f& a) { return detail::vect2_norm(a); }
ZEFCU_HD inline cuvect2f cuvect2f_normalize(const cuvect2f& a)
{
    return detail::vect2_normalize(a);
}
ZEFCU_HD inline cuvect2f cuvect2f_proj(const cuvect2f& a, const cuvect2f& b)
{
    return detail::vect2_proj(a, b);
}

ZEFCU_HD inline cuvect2f operator-(cuvect2f a) { return detail::vect2_neg(a); }
ZEFCU_HD inline cumat2f operator-(cumat2f a) { return detail::mat2_neg(a); }

ZEFCU_HD inline void mat2f_copy(float* dst, const float* src) { detail::mat2_copy(dst, src); }
ZEFCU_HD inline void mat2f_transpose(float* m) { detail::mat2_transpose(m); }
ZEFCU_HD inline void mat2f_inverse(float* m) { detail::mat2_inverse(m); }
ZEFCU_HD inline void mat2f_rot_from_angle(float angle, float* m)
{
    detail::mat2_rot_from_angle(angle, m);
}
ZEFCU_HD inline void mat2f_mult(const float* a, const float* b, float* out)
{
    detail::mat2_mult(a, b, out);
}
ZEFCU_HD inline cuvect2f mat2f_mult(const float* m, const cuvect2f& v)
{
    return detail::mat2_mult(m, v);
}

// Host only; does nothing.
void test_cuvect2f_1();

}  // namespace zefcuda
