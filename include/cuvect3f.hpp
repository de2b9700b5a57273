/// \file
/// Three-dimensional float vectors and 3x3 matrices for host and device code,
/// and functions on raw arrays of nine floats.  Matrices are column-major: the
/// element in row i and column j is at storage index i + 3 j.
///
/// Unlike the double kit, every accessor is range-safe (an index outside the
/// matrix or vector reaches its first element), the matrix has compound
/// operators, and det(), A * v, A * B and the rotation keep orders of their own.
#pragma once

#include "zefcu_common.hpp"
#include "cuvect3.hpp"
#include "detail/zefcu_real.hpp"

namespace zefcuda {

namespace detail {

ZEFCU_HD inline int cumat3f_slot(const int& k) { return (k >= 1 && k <= 8) ? k : 0; }

ZEFCU_HD inline int cumat3f_slot(const int& i, const int& j)
{
    return (i >= 0 && i <= 2 && j >= 0 && j <= 2) ? i + 3 * j : 0;
}

}  // namespace detail

/// Three-dimensional float vector. Default: (0, 0, 0).
struct cuvect3f {
    /// First element.
    float x;
    /// Second element.
    float y;
    /// Third element.
    float z;

    ZEFCU_HD cuvect3f() : x(0.0f), y(0.0f), z(0.0f) {}
    /// The vector (x_, y_, z_).
    ZEFCU_HD cuvect3f(const float& x_, const float& y_, const float& z_) : x(x_), y(y_), z(z_) {}

    /// Element i: 0 x, 1 y, 2 z.
    ZEFCU_HD float& operator[](const int& i) { return i == 1 ? y : (i == 2 ? z : x); }
    /// Element i, read-only.
    ZEFCU_HD const float& operator[](const int& i) const { return i == 1 ? y : (i == 2 ? z : x); }

    /// Element-wise sum.
    ZEFCU_HD cuvect3f operator+(const cuvect3f& b) const { return cuvect3f(x + b.x, y + b.y, z + b.z); }
    /// Element-wise difference.
    ZEFCU_HD cuvect3f operator-(const cuvect3f& b) const { return cuvect3f(x - b.x, y - b.y, z - b.z); }
    /// Each element times the scalar s.
    ZEFCU_HD cuvect3f operator*(const float& s) const
    {
        return cuvect3f(ZEFCU_ROUNDED(x * s), ZEFCU_ROUNDED(y * s), ZEFCU_ROUNDED(z * s));
    }
    /// Each element divided by the scalar s.
    ZEFCU_HD cuvect3f operator/(const float& s) const { return cuvect3f(x / s, y / s, z / s); }

    /// Adds b element-wise.
    ZEFCU_HD cuvect3f& operator+=(const cuvect3f& b)
    {
        x = x + b.x;
        y = y + b.y;
        z = z + b.z;
        return *this;
    }
    /// Subtracts b element-wise.
    ZEFCU_HD cuvect3f& operator-=(const cuvect3f& b)
    {
        x = x - b.x;
        y = y - b.y;
        z = z - b.z;
        return *this;
    }
    ///@{
    /// s is read again for every component: v /= v[0] divides y and z by the
    /// new x.
    ZEFCU_HD cuvect3f& operator*=(const float& s)
    {
        x = ZEFCU_ROUNDED(x * s);
        y = ZEFCU_ROUNDED(y * s);
        z = ZEFCU_ROUNDED(z * s);
        return *this;
    }
    ZEFCU_HD cuvect3f& operator/=(const float& s)
    {
        x = x / s;
        y = y / s;
        z = z / s;
        return *this;
    }
    ///@}
};

/// s * v is v * s: the same products with the same operand order.
ZEFCU_HD inline cuvect3f operator*(const float& s, const cuvect3f& v) { return v * s; }

/// 3x3 float matrix; see the file for its layout. Default: zero.
struct cumat3f {
    /// The elements.
    float m[9];

    ZEFCU_HD cumat3f() : m{} {}

    ///@{
    /// Arguments in row-major reading order, stored column-major.
    ZEFCU_HD cumat3f(const float& a00, const float& a01, const float& a02,
                     const float& a10, const float& a11, const float& a12,
                     const float& a20, const float& a21, const float& a22)
        : m{a00, a10, a20, a01, a11, a21, a02, a12, a22}
    {
    }
    ///@}

    /// Storage element k; no range check.
    ZEFCU_HD float& operator[](const int& k) { return m[detail::cumat3f_slot(k)]; }
    /// Storage element k, read-only.
    ZEFCU_HD const float& operator[](const int& k) const { return m[detail::cumat3f_slot(k)]; }
    /// The element in row i, column j.
    ZEFCU_HD float& operator()(const int& i, const int& j) { return m[detail::cumat3f_slot(i, j)]; }
    /// The element in row i, column j, read-only.
    ZEFCU_HD const float& operator()(const int& i, const int& j) const
    {
        return m[detail::cumat3f_slot(i, j)];
    }
    /// The element in row i, column j, as operator()(i, j).
    ZEFCU_HD float& at(const int& i, const int& j) { return m[detail::cumat3f_slot(i, j)]; }
    /// The element in row i, column j, read-only.
    ZEFCU_HD const float& at(const int& i, const int& j) const { return m[detail::cumat3f_slot(i, j)]; }

    /// The identity matrix.
    ZEFCU_HD static cumat3f identity() { return cumat3f(1, 0, 0, 0, 1, 0, 0, 0, 1); }

    /// The nine elements in storage order.
    ZEFCU_HD float* data() { return m; }
    /// The nine elements in storage order, read-only.
    ZEFCU_HD const float* data() const { return m; }

    /// Element-wise sum.
    ZEFCU_HD cumat3f operator+(const cumat3f& b) const
    {
        cumat3f r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] + b.m[k];
        return r;
    }
    /// Element-wise difference.
    ZEFCU_HD cumat3f operator-(const cumat3f& b) const
    {
        cumat3f r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] - b.m[k];
        return r;
    }
    /// Each element times the scalar s.
    ZEFCU_HD cumat3f operator*(const float& s) const
    {
        cumat3f r;
        for (int k = 0; k < 9; ++k) r.m[k] = ZEFCU_ROUNDED(m[k] * s);
        return r;
    }
    /// Each element divided by the scalar s.
    ZEFCU_HD cumat3f operator/(const float& s) const
    {
        cumat3f r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] / s;
        return r;
    }

    ///@{
    /// (A(i,0) v[0] + A(i,1) v[1]) + A(i,2) v[2], without the raw form's leading 0.
    ZEFCU_HD cuvect3f operator*(const cuvect3f& v) const
    {
        return cuvect3f(
            (ZEFCU_ROUNDED(m[0] * v[0]) + ZEFCU_ROUNDED(m[3] * v[1])) + ZEFCU_ROUNDED(m[6] * v[2]),
            (ZEFCU_ROUNDED(m[1] * v[0]) + ZEFCU_ROUNDED(m[4] * v[1])) + ZEFCU_ROUNDED(m[7] * v[2]),
            (ZEFCU_ROUNDED(m[2] * v[0]) + ZEFCU_ROUNDED(m[5] * v[1])) + ZEFCU_ROUNDED(m[8] * v[2]));
    }
    /// The matrix product.
    ZEFCU_HD cumat3f operator*(const cumat3f& b) const
    {
        cumat3f r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i + 3 * j] = (ZEFCU_ROUNDED(m[i] * b.m[3 * j]) + ZEFCU_ROUNDED(m[i + 3] * b.m[3 * j + 1]))
                                 + ZEFCU_ROUNDED(m[i + 6] * b.m[3 * j + 2]);
        return r;
    }
    ///@}

    /// Adds b element-wise.
    ZEFCU_HD cumat3f& operator+=(const cumat3f& b)
    {
        for (int k = 0; k < 9; ++k) m[k] = m[k] + b.m[k];
        return *this;
    }
    /// Subtracts b element-wise.
    ZEFCU_HD cumat3f& operator-=(const cumat3f& b)
    {
        for (int k = 0; k < 9; ++k) m[k] = m[k] - b.m[k];
        return *this;
    }
    ///@{
    /// In storage order with s read for each element, so A /= A[4] leaves the
    /// elements after index 4 divided by 1.
    ZEFCU_HD cumat3f& operator*=(const float& s)
    {
        for (int k = 0; k < 9; ++k) m[k] = ZEFCU_ROUNDED(m[k] * s);
        return *this;
    }
    ZEFCU_HD cumat3f& operator/=(const float& s)
    {
        for (int k = 0; k < 9; ++k) m[k] = m[k] / s;
        return *this;
    }
    ///@}
    /// The product is complete before A is written: A *= A squares A.
    ZEFCU_HD cumat3f& operator*=(const cumat3f& b)
    {
        *this = *this * b;
        return *this;
    }

    /// Its own subtraction order (m4 m2 m6, m7 m5 m0, m8 m1 m3), which may differ
    /// from mat3f_det in the last bit.
    ZEFCU_HD float det() const
    {
        return 0.0f + ZEFCU_ROUNDED(m[0] * m[4] * m[8]) + ZEFCU_ROUNDED(m[3] * m[7] * m[2])
               + ZEFCU_ROUNDED(m[6] * m[1] * m[5]) - ZEFCU_ROUNDED(m[4] * m[2] * m[6])
               - ZEFCU_ROUNDED(m[7] * m[5] * m[0]) - ZEFCU_ROUNDED(m[8] * m[1] * m[3]);
    }

    /// The transpose.
    ZEFCU_HD cumat3f transpose() const
    {
        cumat3f r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r.m[i + 3 * j] = m[j + 3 * i];
        return r;
    }

    /// Nine +infinities when det() is +-0; a NaN determinant is divided through.
    ZEFCU_HD cumat3f inverse() const
    {
        cumat3f r;
        const float d = det();
        if (d == 0.0f) {
            for (int k = 0; k < 9; ++k) r.m[k] = finf;
            return r;
        }
        detail::mat3_adjugate_over(m, d, r.m);
        return r;
    }
};

/// Negation of each element.
ZEFCU_HD inline cumat3f operator-(const cumat3f& a)
{
    cumat3f r;
    for (int k = 0; k < 9; ++k) r.m[k] = -a.m[k];
    return r;
}

/// Dot product, summed in index order.
ZEFCU_HD inline float cuvect3f_dot(const cuvect3f& a, const cuvect3f& b)
{
    return (ZEFCU_ROUNDED(a[0] * b[0]) + ZEFCU_ROUNDED(a[1] * b[1])) + ZEFCU_ROUNDED(a[2] * b[2]);
}

/// Cross product a x b.
ZEFCU_HD inline cuvect3f cuvect3f_cross(const cuvect3f& a, const cuvect3f& b)
{
    return cuvect3f(ZEFCU_ROUNDED(a[1] * b[2]) - ZEFCU_ROUNDED(a[2] * b[1]),
                    ZEFCU_ROUNDED(a[2] * b[0]) - ZEFCU_ROUNDED(a[0] * b[2]),
                    ZEFCU_ROUNDED(a[0] * b[1]) - ZEFCU_ROUNDED(a[1] * b[0]));
}

/// Euclidean length, the square root of the dot product with itself.
ZEFCU_HD inline float cuvect3f_norm(const cuvect3f& a)
{
    return detail::real<float>::sqrt((ZEFCU_ROUNDED(a[0] * a[0]) + ZEFCU_ROUNDED(a[1] * a[1]))
                                     + ZEFCU_ROUNDED(a[2] * a[2]));
}

/// The zero vector when the length is 0 or NaN.
ZEFCU_HD inline cuvect3f cuvect3f_normalize(const cuvect3f& a)
{
    const float n = cuvect3f_norm(a);
    if (n > 0.0f) return cuvect3f(a[0] / n, a[1] / n, a[2] / n);
    return cuvect3f();
}

/// Projection of a onto the direction of b (the zero vector when b has no length).
ZEFCU_HD inline cuvect3f cuvect3f_proj(const cuvect3f& a, const cuvect3f& b)
{
    const cuvect3f u = cuvect3f_normalize(b);
    const float d = cuvect3f_dot(a, u);
    return u * d;
}

/// The identity matrix.
ZEFCU_HD inline cumat3f cumat3f_eye()
{
    cumat3f r;
    r.m[0] = 1.0f;
    r.m[4] = 1.0f;
    r.m[8] = 1.0f;
    return r;
}

/// The zero matrix.
ZEFCU_HD inline cumat3f cumat3f_zeros() { return cumat3f(); }

/// H(i,j) = eps_ijk v[k], so that hodge_dual(v) * w == cuvect3f_cross(w, v).
ZEFCU_HD inline cumat3f hodge_dual(const cuvect3f& v)
{
    cumat3f h;
    detail::mat3_hodge_of_vector(v, h.m);
    return h;
}

/// The vector of the antisymmetric part of M (the inverse of hodge_dual(v) on antisymmetric matrices).
ZEFCU_HD inline cuvect3f hodge_dual(const cumat3f& M) { return detail::mat3_hodge_of_matrix<cuvect3f>(M.m); }

/// Built with the class operators, element by element
/// ((0 + sin H) - cos H^2) + (H^2 + I); turns column vectors by -angle about
/// the axis, and a zero axis gives the identity.
ZEFCU_HD inline cumat3f rotmat_from_axisangle(const cuvect3f& axis, const float& angle)
{
    cumat3f r;
    const cumat3f h = hodge_dual(cuvect3f_normalize(axis));
    r += h * detail::real<float>::sin(angle);
    const cumat3f h2 = h * h;
    r -= h2 * detail::real<float>::cos(angle);
    r += h2 + cumat3f_eye();
    return r;
}

/// Transposes the raw matrix in place.
ZEFCU_HD inline void mat3f_transpose(float* m) { detail::mat3_transpose_raw(m); }

/// Copies the nine elements of src to dst.
ZEFCU_HD inline void mat3f_copy(float* dst, const float* src) { detail::mat3_copy_raw(dst, src); }

/// The determinant of the raw matrix.
ZEFCU_HD inline float mat3f_det(const float* m) { return detail::mat3_det_raw(m); }

/// No singularity test: a zero determinant leaves IEEE infinities and NaNs.
ZEFCU_HD inline void mat3f_inverse(float* m) { detail::mat3_adjugate_over(m, mat3f_det(m), m); }

/// m * v for the raw matrix m.
ZEFCU_HD inline cuvect3f mat3f_mult(const float* m, const cuvect3f& v) { return detail::mat3_mult_vec_raw(m, v); }

/// out = a * b for raw matrices.
ZEFCU_HD inline void mat3f_mult(const float* a, const float* b, float* out) { detail::mat3_mult_raw(a, b, out); }

/// The antisymmetric matrix of v into out: H(i, j) = eps_ijk v[k].
ZEFCU_HD inline void mat3f_hodgedual(const cuvect3f& v, float* out) { detail::mat3_hodge_of_vector(v, out); }

/// The vector of the antisymmetric part of m into v.
ZEFCU_HD inline void mat3f_hodgedual(const float* m, cuvect3f& v) { v = detail::mat3_hodge_of_matrix<cuvect3f>(m); }

/// The axis is a copy, so normalizing it does not reach the caller.
ZEFCU_HD inline void mat3f_rot_from_axisangle(cuvect3f axis, float angle, float* out)
{
    axis = cuvect3f_normalize(axis);
    float s, c;
    detail::real<float>::sincos(angle, &s, &c);
    detail::mat3_rodrigues(axis, s, c, out);
}

/// Exercises the raw-matrix functions on a random matrix drawn with rand() and
/// the vector operations on fixed vectors, and prints the results.
void test_cudavectf_logic1();

}  // namespace zefcuda
