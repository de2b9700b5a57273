/// \file
/// Four-dimensional double vectors and 4x4 matrices for host and device code,
/// with the determinant by full expansion and the inverse by cofactors.
///
/// cumat4 is column-major: element (i, j) is m[i + 4 * j].  Every operand is
/// taken by value; the matrix accessors do not test their indices.
///
/// basic_cuvect4<T> and basic_cumat4<T> hold the one implementation behind
/// cuvect4 / cumat4 (double, here) and cuvect4f / cumat4f (float, in
/// cuvect4f.hpp); the free functions are per-precision entry points over the
/// detail::vect4_ and detail::mat4_ templates.
#pragma once

#include "zefcu_common.hpp"
#include "detail/zefcu_compound.hpp"
#include "detail/zefcu_real.hpp"

namespace zefcuda {

namespace detail {

///@{
/// |d| above about 1e-15, tested on the square; a NaN determinant fails.  The
/// float square is rounded in float and only then widened, so both precisions
/// compare against the same double threshold.
ZEFCU_HD inline bool mat4_invertible(double d) { return d * d > 1e-30; }
ZEFCU_HD inline bool mat4_invertible(float d) { return static_cast<double>(d * d) > 1e-30; }
///@}

/// The determinant and the cofactor inverse shared by cumat4 and cumat4f.  mij
/// is element (i, j) of a column-major array of sixteen.  Products multiply left
/// to right and sums add left to right in the order written: results depend on
/// that order bit for bit.
template <typename T>
struct mat4_entries {
    T m00, m10, m20, m30, m01, m11, m21, m31, m02, m12, m22, m32, m03, m13, m23, m33;

    ZEFCU_HD explicit mat4_entries(const T* m)
        : m00(m[0]), m10(m[1]), m20(m[2]), m30(m[3]),
          m01(m[4]), m11(m[5]), m21(m[6]), m31(m[7]),
          m02(m[8]), m12(m[9]), m22(m[10]), m32(m[11]),
          m03(m[12]), m13(m[13]), m23(m[14]), m33(m[15])
    {
    }

    /// The 24 terms run by the column of the row-3 factor, then by the column
    /// of the row-2 factor, the larger row-0 column first.
    ZEFCU_HD T det() const
    {
        return ZEFCU_ROUNDED(m03 * m12 * m21 * m30) - ZEFCU_ROUNDED(m02 * m13 * m21 * m30)
               - ZEFCU_ROUNDED(m03 * m11 * m22 * m30) + ZEFCU_ROUNDED(m01 * m13 * m22 * m30)
               + ZEFCU_ROUNDED(m02 * m11 * m23 * m30) - ZEFCU_ROUNDED(m01 * m12 * m23 * m30)
               - ZEFCU_ROUNDED(m03 * m12 * m20 * m31) + ZEFCU_ROUNDED(m02 * m13 * m20 * m31)
               + ZEFCU_ROUNDED(m03 * m10 * m22 * m31) - ZEFCU_ROUNDED(m00 * m13 * m22 * m31)
               - ZEFCU_ROUNDED(m02 * m10 * m23 * m31) + ZEFCU_ROUNDED(m00 * m12 * m23 * m31)
               + ZEFCU_ROUNDED(m03 * m11 * m20 * m32) - ZEFCU_ROUNDED(m01 * m13 * m20 * m32)
               - ZEFCU_ROUNDED(m03 * m10 * m21 * m32) + ZEFCU_ROUNDED(m00 * m13 * m21 * m32)
               + ZEFCU_ROUNDED(m01 * m10 * m23 * m32) - ZEFCU_ROUNDED(m00 * m11 * m23 * m32)
               - ZEFCU_ROUNDED(m02 * m11 * m20 * m33) + ZEFCU_ROUNDED(m01 * m12 * m20 * m33)
               + ZEFCU_ROUNDED(m02 * m10 * m21 * m33) - ZEFCU_ROUNDED(m00 * m12 * m21 * m33)
               - ZEFCU_ROUNDED(m01 * m10 * m22 * m33) + ZEFCU_ROUNDED(m00 * m11 * m22 * m33);
    }

    /// Writes the inverse into r (column-major) and returns true, or leaves r
    /// alone and returns false when the determinant fails mat4_invertible().
    /// r[i + 4 * j] is the cofactor of element (j, i) over the determinant.
    ZEFCU_HD bool minverse(T* r) const
    {
        const T d = det();
        if (!mat4_invertible(d)) return false;
        r[0] = (ZEFCU_ROUNDED(m12 * m23 * m31) - ZEFCU_ROUNDED(m13 * m22 * m31)
                + ZEFCU_ROUNDED(m13 * m21 * m32) - ZEFCU_ROUNDED(m11 * m23 * m32)
                - ZEFCU_ROUNDED(m12 * m21 * m33) + ZEFCU_ROUNDED(m11 * m22 * m33))
               / d;
        r[4] = (ZEFCU_ROUNDED(m03 * m22 * m31) - ZEFCU_ROUNDED(m02 * m23 * m31)
                - ZEFCU_ROUNDED(m03 * m21 * m32) + ZEFCU_ROUNDED(m01 * m23 * m32)
                + ZEFCU_ROUNDED(m02 * m21 * m33) - ZEFCU_ROUNDED(m01 * m22 * m33))
               / d;
        r[8] = (ZEFCU_ROUNDED(m02 * m13 * m31) - ZEFCU_ROUNDED(m03 * m12 * m31)
                + ZEFCU_ROUNDED(m03 * m11 * m32) - ZEFCU_ROUNDED(m01 * m13 * m32)
                - ZEFCU_ROUNDED(m02 * m11 * m33) + ZEFCU_ROUNDED(m01 * m12 * m33))
               / d;
        r[12] = (ZEFCU_ROUNDED(m03 * m12 * m21) - ZEFCU_ROUNDED(m02 * m13 * m21)
                 - ZEFCU_ROUNDED(m03 * m11 * m22) + ZEFCU_ROUNDED(m01 * m13 * m22)
                 + ZEFCU_ROUNDED(m02 * m11 * m23) - ZEFCU_ROUNDED(m01 * m12 * m23))
                / d;
        r[1] = (ZEFCU_ROUNDED(m13 * m22 * m30) - ZEFCU_ROUNDED(m12 * m23 * m30)
                - ZEFCU_ROUNDED(m13 * m20 * m32) + ZEFCU_ROUNDED(m10 * m23 * m32)
                + ZEFCU_ROUNDED(m12 * m20 * m33) - ZEFCU_ROUNDED(m10 * m22 * m33))
               / d;
        r[5] = (ZEFCU_ROUNDED(m02 * m23 * m30) - ZEFCU_ROUNDED(m03 * m22 * m30)
                + ZEFCU_ROUNDED(m03 * m20 * m32) - ZEFCU_ROUNDED(m00 * m23 * m32)
                - ZEFCU_ROUNDED(m02 * m20 * m33) + ZEFCU_ROUNDED(m00 * m22 * m33))
               / d;
        r[9] = (ZEFCU_ROUNDED(m03 * m12 * m30) - ZEFCU_ROUNDED(m02 * m13 * m30)
                - ZEFCU_ROUNDED(m03 * m10 * m32) + ZEFCU_ROUNDED(m00 * m13 * m32)
                + ZEFCU_ROUNDED(m02 * m10 * m33) - ZEFCU_ROUNDED(m00 * m12 * m33))
               / d;
        r[13] = (ZEFCU_ROUNDED(m02 * m13 * m20) - ZEFCU_ROUNDED(m03 * m12 * m20)
                 + ZEFCU_ROUNDED(m03 * m10 * m22) - ZEFCU_ROUNDED(m00 * m13 * m22)
                 - ZEFCU_ROUNDED(m02 * m10 * m23) + ZEFCU_ROUNDED(m00 * m12 * m23))
                / d;
        r[2] = (ZEFCU_ROUNDED(m11 * m23 * m30) - ZEFCU_ROUNDED(m13 * m21 * m30)
                + ZEFCU_ROUNDED(m13 * m20 * m31) - ZEFCU_ROUNDED(m10 * m23 * m31)
                - ZEFCU_ROUNDED(m11 * m20 * m33) + ZEFCU_ROUNDED(m10 * m21 * m33))
               / d;
        r[6] = (ZEFCU_ROUNDED(m03 * m21 * m30) - ZEFCU_ROUNDED(m01 * m23 * m30)
                - ZEFCU_ROUNDED(m03 * m20 * m31) + ZEFCU_ROUNDED(m00 * m23 * m31)
                + ZEFCU_ROUNDED(m01 * m20 * m33) - ZEFCU_ROUNDED(m00 * m21 * m33))
               / d;
        r[10] = (ZEFCU_ROUNDED(m01 * m13 * m30) - ZEFCU_ROUNDED(m03 * m11 * m30)
                 + ZEFCU_ROUNDED(m03 * m10 * m31) - ZEFCU_ROUNDED(m00 * m13 * m31)
                 - ZEFCU_ROUNDED(m01 * m10 * m33) + ZEFCU_ROUNDED(m00 * m11 * m33))
                / d;
        r[14] = (ZEFCU_ROUNDED(m03 * m11 * m20) - ZEFCU_ROUNDED(m01 * m13 * m20)
                 - ZEFCU_ROUNDED(m03 * m10 * m21) + ZEFCU_ROUNDED(m00 * m13 * m21)
                 + ZEFCU_ROUNDED(m01 * m10 * m23) - ZEFCU_ROUNDED(m00 * m11 * m23))
                / d;
        r[3] = (ZEFCU_ROUNDED(m12 * m21 * m30) - ZEFCU_ROUNDED(m11 * m22 * m30)
                - ZEFCU_ROUNDED(m12 * m20 * m31) + ZEFCU_ROUNDED(m10 * m22 * m31)
                + ZEFCU_ROUNDED(m11 * m20 * m32) - ZEFCU_ROUNDED(m10 * m21 * m32))
               / d;
        r[7] = (ZEFCU_ROUNDED(m01 * m22 * m30) - ZEFCU_ROUNDED(m02 * m21 * m30)
                + ZEFCU_ROUNDED(m02 * m20 * m31) - ZEFCU_ROUNDED(m00 * m22 * m31)
                - ZEFCU_ROUNDED(m01 * m20 * m32) + ZEFCU_ROUNDED(m00 * m21 * m32))
               / d;
        r[11] = (ZEFCU_ROUNDED(m02 * m11 * m30) - ZEFCU_ROUNDED(m01 * m12 * m30)
                 - ZEFCU_ROUNDED(m02 * m10 * m31) + ZEFCU_ROUNDED(m00 * m12 * m31)
                 + ZEFCU_ROUNDED(m01 * m10 * m32) - ZEFCU_ROUNDED(m00 * m11 * m32))
                / d;
        r[15] = (ZEFCU_ROUNDED(m01 * m12 * m20) - ZEFCU_ROUNDED(m02 * m11 * m20)
                 + ZEFCU_ROUNDED(m02 * m10 * m21) - ZEFCU_ROUNDED(m00 * m12 * m21)
                 - ZEFCU_ROUNDED(m01 * m10 * m22) + ZEFCU_ROUNDED(m00 * m11 * m22))
                / d;
        return true;
    }
};

}  // namespace detail

/// Declared in zefcuda itself, not in detail, so that argument-dependent lookup
/// of the public names still finds minverse, unary minus and the cuvect4_
/// functions.
template <typename T>
struct basic_cuvect4 : detail::compound_assign<basic_cuvect4<T>> {
    /// First element.
    T x;
    /// Second element.
    T y;
    /// Third element.
    T z;
    /// Fourth element.
    T w;

    ZEFCU_HD basic_cuvect4() : x(0), y(0), z(0), w(0) {}
    /// The vector (x_, y_, z_, w_); the default constructor gives zeros.
    ZEFCU_HD basic_cuvect4(T x_, T y_, T z_, T w_) : x(x_), y(y_), z(z_), w(w_) {}

    ///@{
    /// 1, 2, 3 select y, z, w; every other index selects x.
    ZEFCU_HD T& operator[](int i) { return i == 1 ? y : i == 2 ? z : i == 3 ? w : x; }
    ZEFCU_HD const T& operator[](int i) const { return i == 1 ? y : i == 2 ? z : i == 3 ? w : x; }
    ///@}

    /// Element-wise sum.
    ZEFCU_HD basic_cuvect4 operator+(basic_cuvect4 b) const
    {
        return basic_cuvect4(x + b.x, y + b.y, z + b.z, w + b.w);
    }
    /// Element-wise difference.
    ZEFCU_HD basic_cuvect4 operator-(basic_cuvect4 b) const
    {
        return basic_cuvect4(x - b.x, y - b.y, z - b.z, w - b.w);
    }
    /// Each element times the scalar s.
    ZEFCU_HD basic_cuvect4 operator*(T s) const
    {
        return basic_cuvect4(ZEFCU_ROUNDED(x * s), ZEFCU_ROUNDED(y * s), ZEFCU_ROUNDED(z * s),
                             ZEFCU_ROUNDED(w * s));
    }
    /// Each element divided by the scalar s.
    ZEFCU_HD basic_cuvect4 operator/(T s) const
    {
        return basic_cuvect4(x / s, y / s, z / s, w / s);
    }

    /// s * v is v * s: the same products with the same operand order.
    friend ZEFCU_HD basic_cuvect4 operator*(T s, basic_cuvect4 v) { return v * s; }
};

template <typename T>
/// 4x4 matrix stored column-major: row i, column j at m[i + 4 j]. Default: zero.
struct basic_cumat4 : detail::compound_assign<basic_cumat4<T>> {
    /// The elements, column-major.
    T m[16];

    ZEFCU_HD basic_cumat4() : m{} {}
    ///@{
    /// Arguments in row-major reading order, stored column-major.
    ZEFCU_HD basic_cumat4(T a00, T a01, T a02, T a03, T a10, T a11, T a12, T a13, T a20, T a21, T a22, T a23,
                          T a30, T a31, T a32, T a33)
        : m{a00, a10, a20, a30, a01, a11, a21, a31, a02, a12, a22, a32, a03, a13, a23, a33}
    {
    }
    ZEFCU_HD static basic_cumat4 identity()
    {
        return basic_cumat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    }
    ///@}

    /// Storage element k (column-major: row i, column j at i + 4 j); no range check.
    ZEFCU_HD T& operator[](int k) { return m[k]; }
    /// Storage element k, read-only.
    ZEFCU_HD const T& operator[](int k) const { return m[k]; }
    /// The element in row i, column j; no range check.
    ZEFCU_HD T& operator()(int i, int j) { return m[i + 4 * j]; }
    /// The element in row i, column j, read-only.
    ZEFCU_HD const T& operator()(int i, int j) const { return m[i + 4 * j]; }
    /// The element in row i, column j, as operator()(i, j).
    ZEFCU_HD T& at(int i, int j) { return m[i + 4 * j]; }
    /// The element in row i, column j, read-only.
    ZEFCU_HD const T& at(int i, int j) const { return m[i + 4 * j]; }

    /// Element-wise sum.
    ZEFCU_HD basic_cumat4 operator+(basic_cumat4 b) const
    {
        basic_cumat4 r;
        for (int k = 0; k < 16; k++) r.m[k] = m[k] + b.m[k];
        return r;
    }
    /// Element-wise difference.
    ZEFCU_HD basic_cumat4 operator-(basic_cumat4 b) const
    {
        basic_cumat4 r;
        for (int k = 0; k < 16; k++) r.m[k] = m[k] - b.m[k];
        return r;
    }
    /// Each element times the scalar s.
    ZEFCU_HD basic_cumat4 operator*(T s) const
    {
        basic_cumat4 r;
        for (int k = 0; k < 16; k++) r.m[k] = ZEFCU_ROUNDED(m[k] * s);
        return r;
    }
    /// Each element divided by the scalar s.
    ZEFCU_HD basic_cumat4 operator/(T s) const
    {
        basic_cumat4 r;
        for (int k = 0; k < 16; k++) r.m[k] = m[k] / s;
        return r;
    }

    ///@{
    /// Each sum starts from 0 and adds the products in column order.
    ZEFCU_HD basic_cuvect4<T> operator*(basic_cuvect4<T> v) const
    {
        basic_cuvect4<T> r;
        for (int i = 0; i < 4; i++) {
            T s = 0;
            for (int k = 0; k < 4; k++) s = s + ZEFCU_ROUNDED(m[i + 4 * k] * v[k]);
            r[i] = s;
        }
        return r;
    }
    /// The matrix product, each sum in column order.
    ZEFCU_HD basic_cumat4 operator*(basic_cumat4 b) const
    {
        basic_cumat4 c;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) {
                T s = 0;
                for (int k = 0; k < 4; k++) s = s + ZEFCU_ROUNDED(m[i + 4 * k] * b.m[k + 4 * j]);
                c.m[i + 4 * j] = s;
            }
        return c;
    }
    ///@}

    /// The transpose.
    ZEFCU_HD basic_cumat4 transpose() const
    {
        basic_cumat4 r;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) r.m[i + 4 * j] = m[j + 4 * i];
        return r;
    }

    /// The determinant, by cofactors.
    ZEFCU_HD T det() const { return detail::mat4_entries<T>(m).det(); }
    ZEFCU_HD basic_cumat4 inverse() const;
};

namespace detail {

/// The zero matrix unless the determinant passes mat4_invertible().
template <typename T>
ZEFCU_HD inline basic_cumat4<T> mat4_minverse(basic_cumat4<T> a)
{
    basic_cumat4<T> r;
    mat4_entries<T>(a.m).minverse(r.m);
    return r;
}

template <typename T>
ZEFCU_HD inline basic_cumat4<T> mat4_neg(basic_cumat4<T> a)
{
    basic_cumat4<T> r;
    for (int k = 0; k < 16; k++) r.m[k] = -a.m[k];
    return r;
}

template <typename T>
ZEFCU_HD inline basic_cuvect4<T> vect4_neg(basic_cuvect4<T> a)
{
    return basic_cuvect4<T>(-a.x, -a.y, -a.z, -a.w);
}

template <typename T>
ZEFCU_HD inline T vect4_dot(basic_cuvect4<T> a, basic_cuvect4<T> b)
{
    return ZEFCU_ROUNDED(a.x * b.x) + ZEFCU_ROUNDED(a.y * b.y) + ZEFCU_ROUNDED(a.z * b.z)
           + ZEFCU_ROUNDED(a.w * b.w);
}

/// No scaling: overflows and underflows as the dot product does.
template <typename T>
ZEFCU_HD inline T vect4_norm(basic_cuvect4<T> a)
{
    return real<T>::sqrt(vect4_dot(a, a));
}

/// A length that is 0 or NaN gives the zero vector.
template <typename T>
ZEFCU_HD inline basic_cuvect4<T> vect4_normalize(basic_cuvect4<T> a)
{
    const T n = vect4_norm(a);
    return n > 0 ? a / n : basic_cuvect4<T>();
}

template <typename T>
ZEFCU_HD inline basic_cuvect4<T> vect4_proj(basic_cuvect4<T> a, basic_cuvect4<T> b)
{
    const basic_cuvect4<T> u = vect4_normalize(b);
    return u * vect4_dot(a, u);
}

}  // namespace detail

/// Exactly minverse() of a copy.
template <typename T>
ZEFCU_HD inline basic_cumat4<T> basic_cumat4<T>::inverse() const
{
    return detail::mat4_minverse(*this);
}

/// Four-dimensional double vector.
using cuvect4 = basic_cuvect4<double>;
/// 4x4 double matrix, column-major.
using cumat4 = basic_cumat4<double>;

/// The inverse by cofactors, or the zero matrix when d * d <= 1e-30 or the
/// determinant d is NaN.
ZEFCU_HD inline cumat4 minverse(cumat4 a) { return detail::mat4_minverse(a); }

/// Negation of each element.
ZEFCU_HD inline cuvect4 operator-(cuvect4 a) { return detail::vect4_neg(a); }
/// Negation of each element.
ZEFCU_HD inline cumat4 operator-(cumat4 a) { return detail::mat4_neg(a); }

/// Dot product, summed in index order.
ZEFCU_HD inline double cuvect4_dot(cuvect4 a, cuvect4 b) { return detail::vect4_dot(a, b); }
/// Euclidean length, the square root of the dot product with itself.
ZEFCU_HD inline double cuvect4_norm(cuvect4 a) { return detail::vect4_norm(a); }
/// a divided by its length; the zero vector when the length is 0 or NaN.
ZEFCU_HD inline cuvect4 cuvect4_normalize(cuvect4 a) { return detail::vect4_normalize(a); }
/// Projection of a onto the direction of b (the zero vector when b has no length).
ZEFCU_HD inline cuvect4 cuvect4_proj(cuvect4 a, cuvect4 b) { return detail::vect4_proj(a, b); }

}  // namespace zefcuda
