/// \file
/// Three-dimensional double vectors and 3x3 matrices for host and device code,
/// and functions on raw arrays of nine doubles.  Matrices are column-major: the
/// element in row i and column j is at storage index i + 3 j.
///
/// Member operators take their operands by value; every operation that does
/// not modify its operands works on const objects and const raw arrays.  The
/// matrix accessors do no range checking.
#pragma once

#include "zefcu_common.hpp"
#include "detail/zefcu_compound.hpp"
#include "detail/zefcu_real.hpp"

namespace zefcuda {

namespace detail {

// Raw 3x3 patterns that the double and the float kit evaluate in the same
// order.  T is the element type, V the matching vector type.

template <typename T>
ZEFCU_HD inline void mat3_transpose_raw(T* m)
{
    T t;
    t = m[1]; m[1] = m[3]; m[3] = t;
    t = m[2]; m[2] = m[6]; m[6] = t;
    t = m[5]; m[5] = m[7]; m[7] = t;
}

template <typename T>
ZEFCU_HD inline void mat3_copy_raw(T* dst, const T* src)
{
    if (dst == nullptr || src == nullptr) return;
    for (int k = 0; k < 9; ++k) dst[k] = src[k];
}

/// Rule of Sarrus from 0, each triple product left to right: the three positive
/// products, then m0 m7 m5, m3 m1 m8 and m4 m6 m2 subtracted in this order.
template <typename T>
ZEFCU_HD inline T mat3_det_raw(const T* m)
{
    return T(0) + ZEFCU_ROUNDED(m[0] * m[4] * m[8]) + ZEFCU_ROUNDED(m[3] * m[7] * m[2])
           + ZEFCU_ROUNDED(m[6] * m[1] * m[5]) - ZEFCU_ROUNDED(m[0] * m[7] * m[5])
           - ZEFCU_ROUNDED(m[3] * m[1] * m[8]) - ZEFCU_ROUNDED(m[4] * m[6] * m[2]);
}

/// The adjugate of m divided by d, in storage order.  The odd cofactors are
/// negated after the subtraction and every element is a true division by d.
/// All of m is read before out is written, so out may be m.
template <typename T>
ZEFCU_HD inline void mat3_adjugate_over(const T* m, T d, T* out)
{
    T r[9];
    r[0] = (ZEFCU_ROUNDED(m[4] * m[8]) - ZEFCU_ROUNDED(m[5] * m[7])) / d;
    r[1] = -(ZEFCU_ROUNDED(m[1] * m[8]) - ZEFCU_ROUNDED(m[2] * m[7])) / d;
    r[2] = (ZEFCU_ROUNDED(m[1] * m[5]) - ZEFCU_ROUNDED(m[2] * m[4])) / d;
    r[3] = -(ZEFCU_ROUNDED(m[3] * m[8]) - ZEFCU_ROUNDED(m[5] * m[6])) / d;
    r[4] = (ZEFCU_ROUNDED(m[0] * m[8]) - ZEFCU_ROUNDED(m[2] * m[6])) / d;
    r[5] = -(ZEFCU_ROUNDED(m[0] * m[5]) - ZEFCU_ROUNDED(m[2] * m[3])) / d;
    r[6] = (ZEFCU_ROUNDED(m[3] * m[7]) - ZEFCU_ROUNDED(m[4] * m[6])) / d;
    r[7] = -(ZEFCU_ROUNDED(m[0] * m[7]) - ZEFCU_ROUNDED(m[1] * m[6])) / d;
    r[8] = (ZEFCU_ROUNDED(m[0] * m[4]) - ZEFCU_ROUNDED(m[1] * m[3])) / d;
    for (int k = 0; k < 9; ++k) out[k] = r[k];
}

/// Products summed from 0 in column order: ((0 + a(i,0) b(0,j)) + a(i,1) b(1,j))
/// + a(i,2) b(2,j).  Formed in a local array, so out may be a or b.
template <typename T>
ZEFCU_HD inline void mat3_mult_raw(const T* a, const T* b, T* out)
{
    T r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i + 3 * j] = T(0) + ZEFCU_ROUNDED(a[i] * b[3 * j]) + ZEFCU_ROUNDED(a[i + 3] * b[3 * j + 1])
                           + ZEFCU_ROUNDED(a[i + 6] * b[3 * j + 2]);
    for (int k = 0; k < 9; ++k) out[k] = r[k];
}

template <typename T, typename V>
ZEFCU_HD inline V mat3_mult_vec_raw(const T* m, const V& v)
{
    return V(T(0) + ZEFCU_ROUNDED(m[0] * v[0]) + ZEFCU_ROUNDED(m[3] * v[1]) + ZEFCU_ROUNDED(m[6] * v[2]),
             T(0) + ZEFCU_ROUNDED(m[1] * v[0]) + ZEFCU_ROUNDED(m[4] * v[1]) + ZEFCU_ROUNDED(m[7] * v[2]),
             T(0) + ZEFCU_ROUNDED(m[2] * v[0]) + ZEFCU_ROUNDED(m[5] * v[1]) + ZEFCU_ROUNDED(m[8] * v[2]));
}

/// H(i,j) = eps_ijk v[k] with eps_012 = +1, so that H w = w x v.
template <typename T, typename V>
ZEFCU_HD inline void mat3_hodge_of_vector(const V& v, T* out)
{
    out[0] = T(0); out[1] = -v[2]; out[2] = v[1];
    out[3] = v[2]; out[4] = T(0); out[5] = -v[0];
    out[6] = -v[1]; out[7] = v[0]; out[8] = T(0);
}

/// The antisymmetric part of m read back as a vector: each difference first,
/// then halved.
template <typename V, typename T>
ZEFCU_HD inline V mat3_hodge_of_matrix(const T* m)
{
    return V(ZEFCU_ROUNDED((m[7] - m[5]) * T(0.5)), ZEFCU_ROUNDED((m[2] - m[6]) * T(0.5)),
             ZEFCU_ROUNDED((m[3] - m[1]) * T(0.5)));
}

/// Rodrigues' formula I + s H + (1 - c) H^2 for the unit (or zero) axis n,
/// element by element as (s H + (I + H^2)) - c H^2.
template <typename T, typename V>
ZEFCU_HD inline void mat3_rodrigues(const V& n, T s, T c, T* out)
{
    T h[9], h2[9];
    mat3_hodge_of_vector(n, h);
    mat3_mult_raw(h, h, h2);
    for (int k = 0; k < 9; ++k) {
        const T eye = (k % 4 == 0) ? T(1) : T(0);
        out[k] = (ZEFCU_ROUNDED(s * h[k]) + (eye + h2[k])) - ZEFCU_ROUNDED(c * h2[k]);
    }
}

}  // namespace detail

/// Three-dimensional double vector. Default: (0, 0, 0).
struct cuvect3 : detail::compound_assign<cuvect3> {
    /// First element.
    double x;
    /// Second element.
    double y;
    /// Third element.
    double z;

    ZEFCU_HD cuvect3() : x(0.0), y(0.0), z(0.0) {}
    /// The vector (x_, y_, z_).
    ZEFCU_HD cuvect3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

    ///@{
    /// Every index but 1 and 2 gives x: the subscript never leaves the vector.
    ZEFCU_HD double& operator[](int i) { return i == 1 ? y : (i == 2 ? z : x); }
    ZEFCU_HD const double& operator[](int i) const { return i == 1 ? y : (i == 2 ? z : x); }
    ///@}

    /// Element-wise sum.
    ZEFCU_HD cuvect3 operator+(cuvect3 b) const { return cuvect3(x + b.x, y + b.y, z + b.z); }
    /// Element-wise difference.
    ZEFCU_HD cuvect3 operator-(cuvect3 b) const { return cuvect3(x - b.x, y - b.y, z - b.z); }
    /// Each element times the scalar s.
    ZEFCU_HD cuvect3 operator*(double s) const
    {
        return cuvect3(ZEFCU_ROUNDED(x * s), ZEFCU_ROUNDED(y * s), ZEFCU_ROUNDED(z * s));
    }
    /// Each element divided by the scalar s.
    ZEFCU_HD cuvect3 operator/(double s) const { return cuvect3(x / s, y / s, z / s); }
};

/// s * v is v * s: the same products with the same operand order.
ZEFCU_HD inline cuvect3 operator*(double s, cuvect3 v) { return v * s; }

/// 3x3 double matrix stored column-major: row i, column j at m[i + 3 j]. Default: zero.
struct cumat3 : detail::compound_assign<cumat3> {
    /// The elements, column-major.
    double m[9];

    ZEFCU_HD cumat3() : m{} {}
    ///@{
    /// Arguments in row-major reading order, stored column-major.
    ZEFCU_HD cumat3(double a00, double a01, double a02, double a10, double a11, double a12, double a20, double a21,
                    double a22)
        : m{a00, a10, a20, a01, a11, a21, a02, a12, a22}
    {
    }
    ZEFCU_HD static cumat3 identity() { return cumat3(1, 0, 0, 0, 1, 0, 0, 0, 1); }
    ///@}

    /// The nine elements in storage order.
    ZEFCU_HD double* data() { return m; }
    /// The nine elements in storage order, read-only.
    ZEFCU_HD const double* data() const { return m; }

    /// Storage element k (column-major: row i, column j at i + 3 j); no range check.
    ZEFCU_HD double& operator[](int k) { return m[k]; }
    /// Storage element k, read-only.
    ZEFCU_HD const double& operator[](int k) const { return m[k]; }
    /// The element in row i, column j; no range check.
    ZEFCU_HD double& operator()(int i, int j) { return m[i + 3 * j]; }
    /// The element in row i, column j, read-only.
    ZEFCU_HD const double& operator()(int i, int j) const { return m[i + 3 * j]; }
    /// The element in row i, column j, as operator()(i, j).
    ZEFCU_HD double& at(int i, int j) { return m[i + 3 * j]; }
    /// The element in row i, column j, read-only.
    ZEFCU_HD const double& at(int i, int j) const { return m[i + 3 * j]; }

    /// Element-wise sum.
    ZEFCU_HD cumat3 operator+(cumat3 b) const
    {
        cumat3 r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] + b.m[k];
        return r;
    }
    /// Element-wise difference.
    ZEFCU_HD cumat3 operator-(cumat3 b) const
    {
        cumat3 r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] - b.m[k];
        return r;
    }
    /// Each element times the scalar s.
    ZEFCU_HD cumat3 operator*(double s) const
    {
        cumat3 r;
        for (int k = 0; k < 9; ++k) r.m[k] = ZEFCU_ROUNDED(m[k] * s);
        return r;
    }
    /// Each element divided by the scalar s.
    ZEFCU_HD cumat3 operator/(double s) const
    {
        cumat3 r;
        for (int k = 0; k < 9; ++k) r.m[k] = m[k] / s;
        return r;
    }
    /// The matrix-vector product.
    ZEFCU_HD cuvect3 operator*(cuvect3 v) const { return detail::mat3_mult_vec_raw(m, v); }
    /// The matrix product.
    ZEFCU_HD cumat3 operator*(cumat3 b) const
    {
        cumat3 r;
        detail::mat3_mult_raw(m, b.m, r.m);
        return r;
    }

    /// The determinant.
    ZEFCU_HD double det() const { return detail::mat3_det_raw(m); }

    /// The transpose.
    ZEFCU_HD cumat3 transpose() const
    {
        cumat3 r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r.m[i + 3 * j] = m[j + 3 * i];
        return r;
    }

    /// Nine +infinities when the determinant is +-0; a NaN determinant is
    /// divided through like any other.
    ZEFCU_HD cumat3 inverse() const
    {
        cumat3 r;
        const double d = det();
        if (d == 0.0) {
            for (int k = 0; k < 9; ++k) r.m[k] = inf;
            return r;
        }
        detail::mat3_adjugate_over(m, d, r.m);
        return r;
    }
};

/// Negation of each element.
ZEFCU_HD inline cuvect3 operator-(cuvect3 a) { return cuvect3(-a.x, -a.y, -a.z); }

/// Negation of each element.
ZEFCU_HD inline cumat3 operator-(cumat3 a)
{
    cumat3 r;
    for (int k = 0; k < 9; ++k) r.m[k] = -a.m[k];
    return r;
}

/// Dot product, summed in index order.
ZEFCU_HD inline double cuvect3_dot(cuvect3 a, cuvect3 b)
{
    return (ZEFCU_ROUNDED(a.x * b.x) + ZEFCU_ROUNDED(a.y * b.y)) + ZEFCU_ROUNDED(a.z * b.z);
}

/// Cross product a x b.
ZEFCU_HD inline cuvect3 cuvect3_cross(cuvect3 a, cuvect3 b)
{
    return cuvect3(ZEFCU_ROUNDED(a.y * b.z) - ZEFCU_ROUNDED(a.z * b.y),
                   ZEFCU_ROUNDED(a.z * b.x) - ZEFCU_ROUNDED(a.x * b.z),
                   ZEFCU_ROUNDED(a.x * b.y) - ZEFCU_ROUNDED(a.y * b.x));
}

/// Euclidean length, the square root of the dot product with itself.
ZEFCU_HD inline double cuvect3_norm(cuvect3 a)
{
    return detail::real<double>::sqrt((ZEFCU_ROUNDED(a.x * a.x) + ZEFCU_ROUNDED(a.y * a.y))
                                      + ZEFCU_ROUNDED(a.z * a.z));
}

/// The zero vector when the length is 0 or NaN.
ZEFCU_HD inline cuvect3 cuvect3_normalize(cuvect3 a)
{
    const double n = cuvect3_norm(a);
    if (n > 0.0) return a / n;
    return cuvect3();
}

/// Projection of a onto the direction of b (the zero vector when b has no length).
ZEFCU_HD inline cuvect3 cuvect3_proj(cuvect3 a, cuvect3 b)
{
    cuvect3 u = cuvect3_normalize(b);
    return u * cuvect3_dot(a, u);
}

/// The double forms of the float kit (cumat3f_eye, hodge_dual,
/// rotmat_from_axisangle), evaluated in the same order.
ZEFCU_HD inline cumat3 cumat3_eye() { return cumat3::identity(); }

/// The zero matrix.
ZEFCU_HD inline cumat3 cumat3_zeros() { return cumat3(); }

/// H(i,j) = eps_ijk v[k], so that hodge_dual(v) * w == cuvect3_cross(w, v).
ZEFCU_HD inline cumat3 hodge_dual(const cuvect3& v)
{
    cumat3 h;
    detail::mat3_hodge_of_vector(v, h.m);
    return h;
}

/// The vector of the antisymmetric part of M (the inverse of hodge_dual(v) on antisymmetric matrices).
ZEFCU_HD inline cuvect3 hodge_dual(const cumat3& M) { return detail::mat3_hodge_of_matrix<cuvect3>(M.m); }

/// Built with the class operators, element by element
/// ((0 + sin H) - cos H^2) + (H^2 + I); turns column vectors by -angle about
/// the axis, and a zero axis gives the identity.
ZEFCU_HD inline cumat3 rotmat_from_axisangle(const cuvect3& axis, const double& angle)
{
    cumat3 r;
    const cumat3 h = hodge_dual(cuvect3_normalize(axis));
    r += h * detail::real<double>::sin(angle);
    const cumat3 h2 = h * h;
    r -= h2 * detail::real<double>::cos(angle);
    r += h2 + cumat3_eye();
    return r;
}

/// Transposes the raw matrix (column-major) in place.
ZEFCU_HD inline void mat3_transpose(double* m) { detail::mat3_transpose_raw(m); }

/// Copies the nine elements of src to dst.
ZEFCU_HD inline void mat3_copy(double* dst, const double* src) { detail::mat3_copy_raw(dst, src); }

/// The determinant of the raw matrix.
ZEFCU_HD inline double mat3_det(const double* m) { return detail::mat3_det_raw(m); }

/// No singularity test: a zero determinant leaves IEEE infinities and NaNs.
ZEFCU_HD inline void mat3_inverse(double* m) { detail::mat3_adjugate_over(m, mat3_det(m), m); }

/// m * v for the raw column-major matrix m.
ZEFCU_HD inline cuvect3 mat3_mult(const double* m, cuvect3 v) { return detail::mat3_mult_vec_raw(m, v); }

/// out = a * b for raw column-major matrices.
ZEFCU_HD inline void mat3_mult(const double* a, const double* b, double* out) { detail::mat3_mult_raw(a, b, out); }

/// The antisymmetric matrix of v into out: H(i, j) = eps_ijk v[k].
ZEFCU_HD inline void mat3_hodgedual(cuvect3 v, double* out) { detail::mat3_hodge_of_vector(v, out); }

/// The vector of the antisymmetric part of m into v (the inverse of the other overload on antisymmetric matrices).
ZEFCU_HD inline void mat3_hodgedual(const double* m, cuvect3& v)
{
    v = detail::mat3_hodge_of_matrix<cuvect3>(m);
}

/// Turns column vectors by -angle about the axis (H w = w x n); the axis length
/// does not matter and a zero axis gives the identity.
ZEFCU_HD inline void mat3_rot_from_axisangle(cuvect3 axis, double angle, double* out)
{
    const cuvect3 n = cuvect3_normalize(axis);
    const double s = detail::real<double>::sin(angle);
    const double c = detail::real<double>::cos(angle);
    detail::mat3_rodrigues(n, s, c, out);
}

/// Exercises the raw-matrix functions on a random matrix drawn with rand() and
/// the vector operations on fixed vectors, and prints the results.
void test_cudavect_logic1();

}  // namespace zefcuda
