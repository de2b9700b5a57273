/// \file
/// Two-dimensional double vectors and 2x2 matrices for host and device code,
/// and functions on raw arrays of four doubles.
///
/// cumat2 is column-major: element (i, j) is m[i + 2 * j].
///
/// basic_cuvect2<T> and basic_cumat2<T> hold the one implementation behind
/// cuvect2 / cumat2 (double, here) and cuvect2f / cumat2f (float, in
/// cuvect2f.hpp); the free functions are per-precision entry points over the
/// detail::vect2_ and detail::mat2_ templates.
#pragma once

#include "zefcu_common.hpp"
#include "detail/zefcu_compound.hpp"
#include "detail/zefcu_real.hpp"

namespace zefcuda {

namespace detail {

/// How the vector of each precision takes its components, subscript and
/// operands: by value in double, by const reference in float.
template <typename T>
struct vect2_pass {
    template <typename X>
    using in = X;
};

template <>
struct vect2_pass<float> {
    template <typename X>
    using in = const X&;
};

template <typename T, typename X>
using vect2_in = typename vect2_pass<T>::template in<X>;

}  // namespace detail

/// Declared in zefcuda itself, not in detail, so that argument-dependent lookup
/// of the public names still finds unary minus and the cuvect2_ functions.
template <typename T>
struct basic_cuvect2 : detail::compound_assign<basic_cuvect2<T>> {
    /// First element.
    T x;
    /// Second element.
    T y;

    ZEFCU_HD basic_cuvect2() : x(0), y(0) {}
    /// The vector (x_, y_); the default constructor gives (0, 0).
    ZEFCU_HD basic_cuvect2(detail::vect2_in<T, T> x_, detail::vect2_in<T, T> y_) : x(x_), y(y_) {}

    ///@{
    /// 1 selects y, every other index x: the subscript never leaves the vector.
    ZEFCU_HD T& operator[](detail::vect2_in<T, int> i) { return i == 1 ? y : x; }
    ZEFCU_HD const T& operator[](detail::vect2_in<T, int> i) const { return i == 1 ? y : x; }
    ///@}

    /// Element-wise sum.
    ZEFCU_HD basic_cuvect2 operator+(detail::vect2_in<T, basic_cuvect2> b) const
    {
        return basic_cuvect2(x + b.x, y + b.y);
    }
    /// Element-wise difference.
    ZEFCU_HD basic_cuvect2 operator-(detail::vect2_in<T, basic_cuvect2> b) const
    {
        return basic_cuvect2(x - b.x, y - b.y);
    }
    /// Each element times the scalar s.
    ZEFCU_HD basic_cuvect2 operator*(detail::vect2_in<T, T> s) const
    {
        return basic_cuvect2(ZEFCU_ROUNDED(x * s), ZEFCU_ROUNDED(y * s));
    }
    /// Each element divided by the scalar s.
    ZEFCU_HD basic_cuvect2 operator/(detail::vect2_in<T, T> s) const
    {
        return basic_cuvect2(x / s, y / s);
    }

    /// s * v is v * s: the same products with the same operand order.
    friend ZEFCU_HD basic_cuvect2 operator*(detail::vect2_in<T, T> s,
                                            detail::vect2_in<T, basic_cuvect2> v)
    {
        return v * s;
    }
};

template <typename T>
/// 2x2 matrix stored column-major: the element in row i, column j is m[i + 2 j]. Default: zero.
struct basic_cumat2 : detail::compound_assign<basic_cumat2<T>> {
    /// The elements, column-major.
    T m[4];

    ZEFCU_HD basic_cumat2() : m{0, 0, 0, 0} {}
    ///@{
    /// Arguments in row-major reading order, stored column-major.
    ZEFCU_HD basic_cumat2(T a00, T a01, T a10, T a11) : m{a00, a10, a01, a11} {}
    ZEFCU_HD static basic_cumat2 identity() { return basic_cumat2(1, 0, 0, 1); }
    ///@}

    /// Storage element k (column-major: row i, column j at i + 2 j); no range check.
    ZEFCU_HD T& operator[](int k) { return m[k]; }
    /// Storage element k, read-only.
    ZEFCU_HD const T& operator[](int k) const { return m[k]; }
    /// The element in row i, column j; no range check.
    ZEFCU_HD T& operator()(int i, int j) { return m[i + 2 * j]; }
    /// The element in row i, column j, read-only.
    ZEFCU_HD const T& operator()(int i, int j) const { return m[i + 2 * j]; }
    /// The element in row i, column j, as operator()(i, j).
    ZEFCU_HD T& at(int i, int j) { return m[i + 2 * j]; }
    /// The element in row i, column j, read-only.
    ZEFCU_HD const T& at(int i, int j) const { return m[i + 2 * j]; }

    /// Element-wise sum.
    ZEFCU_HD basic_cumat2 operator+(basic_cumat2 b) const
    {
        basic_cumat2 r;
        for (int k = 0; k < 4; k++) r.m[k] = m[k] + b.m[k];
        return r;
    }
    /// Element-wise difference.
    ZEFCU_HD basic_cumat2 operator-(basic_cumat2 b) const
    {
        basic_cumat2 r;
        for (int k = 0; k < 4; k++) r.m[k] = m[k] - b.m[k];
        return r;
    }
    /// Each element times the scalar s.
    ZEFCU_HD basic_cumat2 operator*(T s) const
    {
        basic_cumat2 r;
        for (int k = 0; k < 4; k++) r.m[k] = ZEFCU_ROUNDED(m[k] * s);
        return r;
    }
    /// Each element divided by the scalar s.
    ZEFCU_HD basic_cumat2 operator/(T s) const
    {
        basic_cumat2 r;
        for (int k = 0; k < 4; k++) r.m[k] = m[k] / s;
        return r;
    }

    ///@{
    /// Each sum starts from 0 and adds the products as M(i,j)*v_j + r_i, so an
    /// all-negative-zero row still gives +0.
    ZEFCU_HD basic_cuvect2<T> operator*(basic_cuvect2<T> v) const
    {
        basic_cuvect2<T> r;
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++) r[i] = ZEFCU_ROUNDED(m[i + 2 * j] * v[j]) + r[i];
        return r;
    }
    /// The matrix product, each sum in the same order.
    ZEFCU_HD basic_cumat2 operator*(basic_cumat2 b) const
    {
        basic_cumat2 c;
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++) {
                T& cij = c.m[i + 2 * j];
                cij = 0;
                for (int k = 0; k < 2; k++) cij = ZEFCU_ROUNDED(m[i + 2 * k] * b.m[k + 2 * j]) + cij;
            }
        return c;
    }
    ///@}

    /// The + 0 turns a -0 first product into +0 before the subtraction.
    ZEFCU_HD T det() const { return (ZEFCU_ROUNDED(m[0] * m[3]) + T(0)) - ZEFCU_ROUNDED(m[1] * m[2]); }

    /// The transpose.
    ZEFCU_HD basic_cumat2 transpose() const
    {
        basic_cumat2 r;
        r.m[0] = m[0];
        r.m[1] = m[2];
        r.m[2] = m[1];
        r.m[3] = m[3];
        return r;
    }

    /// A zero determinant gives four +infinities; a NaN one passes the test and
    /// spreads through the divisions.
    ZEFCU_HD basic_cumat2 inverse() const
    {
        const T d = det();
        basic_cumat2 r;
        if (d == 0) {
            for (int k = 0; k < 4; k++) r.m[k] = detail::real<T>::inf;
            return r;
        }
        r.m[0] = m[3] / d;
        r.m[1] = (-m[1]) / d;
        r.m[2] = (-m[2]) / d;
        r.m[3] = m[0] / d;
        return r;
    }
};

namespace detail {

template <typename T>
ZEFCU_HD inline T vect2_dot(const basic_cuvect2<T>& a, const basic_cuvect2<T>& b)
{
    return ZEFCU_ROUNDED(a.x * b.x) + ZEFCU_ROUNDED(a.y * b.y);
}

template <typename T>
ZEFCU_HD inline T vect2_cross(const basic_cuvect2<T>& a, const basic_cuvect2<T>& b)
{
    return ZEFCU_ROUNDED(a.x * b.y) - ZEFCU_ROUNDED(a.y * b.x);
}

template <typename T>
ZEFCU_HD inline T vect2_norm(const basic_cuvect2<T>& a)
{
    return real<T>::sqrt(ZEFCU_ROUNDED(a.x * a.x) + ZEFCU_ROUNDED(a.y * a.y));
}

/// A length that is 0 or NaN gives the zero vector.
template <typename T>
ZEFCU_HD inline basic_cuvect2<T> vect2_normalize(const basic_cuvect2<T>& a)
{
    const T n = vect2_norm(a);
    return n > 0 ? basic_cuvect2<T>(a.x / n, a.y / n) : basic_cuvect2<T>();
}

template <typename T>
ZEFCU_HD inline basic_cuvect2<T> vect2_proj(const basic_cuvect2<T>& a, const basic_cuvect2<T>& b)
{
    const basic_cuvect2<T> u = vect2_normalize(b);
    const T s = vect2_dot(a, u);
    return basic_cuvect2<T>(ZEFCU_ROUNDED(u.x * s), ZEFCU_ROUNDED(u.y * s));
}

template <typename T>
ZEFCU_HD inline basic_cuvect2<T> vect2_neg(const basic_cuvect2<T>& a)
{
    return basic_cuvect2<T>(-a.x, -a.y);
}

template <typename T>
ZEFCU_HD inline basic_cumat2<T> mat2_neg(const basic_cumat2<T>& a)
{
    basic_cumat2<T> r;
    for (int k = 0; k < 4; k++) r.m[k] = -a.m[k];
    return r;
}

template <typename T>
ZEFCU_HD inline void mat2_copy(T* dst, const T* src)
{
    for (int k = 0; k < 4; k++) dst[k] = src[k];
}

template <typename T>
ZEFCU_HD inline void mat2_transpose(T* m)
{
    const T t = m[1];
    m[1] = m[2];
    m[2] = t;
}

/// No test of the determinant: a singular m gets IEEE infinities or NaN.
template <typename T>
ZEFCU_HD inline void mat2_inverse(T* m)
{
    const T m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3];
    const T d = ZEFCU_ROUNDED(m0 * m3) - ZEFCU_ROUNDED(m2 * m1);
    m[0] = m3 / d;
    m[1] = (-m1) / d;
    m[2] = (-m2) / d;
    m[3] = m0 / d;
}

/// Column-major this is the counter-clockwise rotation by angle; mat2_mult
/// reads it as its transpose and turns vectors clockwise.
template <typename T>
ZEFCU_HD inline void mat2_rot_from_angle(T angle, T* m)
{
    const T c = real<T>::cos(angle), s = real<T>::sin(angle);
    m[0] = c;
    m[1] = s;
    m[2] = -s;
    m[3] = c;
}

/// mat2_mult reads its arrays row-major (element (i, j) at 2 * i + j), the
/// transpose of cumat2.  out = a * b; nothing happens when a pointer is null.
/// Both inputs are read before out is written, so out may alias a or b.
template <typename T>
ZEFCU_HD inline void mat2_mult(const T* a, const T* b, T* out)
{
    if (!a || !b || !out) return;
    T a_[4], b_[4];
    mat2_copy(a_, a);
    mat2_copy(b_, b);
    out[0] = ZEFCU_ROUNDED(a_[0] * b_[0]) + ZEFCU_ROUNDED(a_[1] * b_[2]);
    out[1] = ZEFCU_ROUNDED(a_[0] * b_[1]) + ZEFCU_ROUNDED(a_[1] * b_[3]);
    out[2] = ZEFCU_ROUNDED(a_[2] * b_[0]) + ZEFCU_ROUNDED(a_[3] * b_[2]);
    out[3] = ZEFCU_ROUNDED(a_[2] * b_[1]) + ZEFCU_ROUNDED(a_[3] * b_[3]);
}

template <typename T>
ZEFCU_HD inline basic_cuvect2<T> mat2_mult(const T* m, const basic_cuvect2<T>& v)
{
    return basic_cuvect2<T>(ZEFCU_ROUNDED(m[0] * v.x) + ZEFCU_ROUNDED(m[1] * v.y),
                            ZEFCU_ROUNDED(m[2] * v.x) + ZEFCU_ROUNDED(m[3] * v.y));
}

}  // namespace detail

/// Two-dimensional double vector.
using cuvect2 = basic_cuvect2<double>;
/// 2x2 double matrix, column-major.
using cumat2 = basic_cumat2<double>;

/// Dot product, summed in index order.
ZEFCU_HD inline double cuvect2_dot(cuvect2 a, cuvect2 b) { return detail::vect2_dot(a, b); }
/// Scalar cross product a.x b.y - a.y b.x.
ZEFCU_HD inline double cuvect2_cross(cuvect2 a, cuvect2 b) { return detail::vect2_cross(a, b); }
/// Euclidean length, the square root of the dot product with itself.
ZEFCU_HD inline double cuvect2_norm(cuvect2 a) { return detail::vect2_norm(a); }
/// a divided by its length; the zero vector when the length is 0 or NaN.
ZEFCU_HD inline cuvect2 cuvect2_normalize(cuvect2 a) { return detail::vect2_normalize(a); }
/// Projection of a onto the direction of b (the zero vector when b has no length).
ZEFCU_HD inline cuvect2 cuvect2_proj(cuvect2 a, cuvect2 b) { return detail::vect2_proj(a, b); }

/// Negation of each element.
ZEFCU_HD inline cuvect2 operator-(cuvect2 a) { return detail::vect2_neg(a); }
/// Negation of each element.
ZEFCU_HD inline cumat2 operator-(cumat2 a) { return detail::mat2_neg(a); }

/// Copies the four elements of src to dst.
ZEFCU_HD inline void mat2_copy(double* dst, const double* src) { detail::mat2_copy(dst, src); }
/// Transposes the raw matrix in place.
ZEFCU_HD inline void mat2_transpose(double* m) { detail::mat2_transpose(m); }
/// Inverts the raw matrix in place; no test of the determinant (a singular m gets infinities or NaN).
ZEFCU_HD inline void mat2_inverse(double* m) { detail::mat2_inverse(m); }
/// The rotation matrix of angle (radians) into m: counter-clockwise read column-major, clockwise through mat2_mult.
ZEFCU_HD inline void mat2_rot_from_angle(double angle, double* m)
{
    detail::mat2_rot_from_angle(angle, m);
}
/// out = a * b, the arrays read row-major; nothing happens when a pointer is null; out may alias a or b.
ZEFCU_HD inline void mat2_mult(const double* a, const double* b, double* out)
{
    detail::mat2_mult(a, b, out);
}
/// m * v, m read row-major.
ZEFCU_HD inline cuvect2 mat2_mult(const double* m, cuvect2 v) { return detail::mat2_mult(m, v); }

/// Host only; does nothing.
void test_cuvect2_1();

}  // namespace zefcuda
