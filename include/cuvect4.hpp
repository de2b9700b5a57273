// Four-dimensional double vectors and 4x4 matrices for host and device code,
// with the determinant by full expansion and the inverse by cofactors.
//
// cumat4 is column-major: element (i, j) is m[i + 4 * j].  Every operand is
// taken by value; the matrix accessors do not test their indices.
#pragma once

#include "zefcu_common.hpp"

#include <math.h>

namespace zefcuda {

namespace detail {

// |d| above about 1e-15, tested on the square; a NaN determinant fails.  The
// float square is rounded in float and only then widened, so both precisions
// compare against the same double threshold.
ZEFCU_HD inline bool mat4_invertible(double d) { return d * d > 1e-30; }
ZEFCU_HD inline bool mat4_invertible(float d) { return static_cast<double>(d * d) > 1e-30; }

// The determinant and the cofactor inverse shared by cumat4 and cumat4f.  mij
// is element (i, j) of a column-major array of sixteen.  Products multiply left
// to right and sums add left to right in the order written: results depend on
// that order bit for bit.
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

    // The 24 terms run by the column of the row-3 factor, then by the column
    // of the row-2 factor, the larger row-0 column first.
    ZEFCU_HD T det() const
    {
        return m03 * m12 * m21 * m30 - m02 * m13 * m21 * m30 - m03 * m11 * m22 * m30
               + m01 * m13 * m22 * m30 + m02 * m11 * m23 * m30 - m01 * m12 * m23 * m30
               - m03 * m12 * m20 * m31 + m02 * m13 * m20 * m31 + m03 * m10 * m22 * m31
               - m00 * m13 * m22 * m31 - m02 * m10 * m23 * m31 + m00 * m12 * m23 * m31
               + m03 * m11 * m20 * m32 - m01 * m13 * m20 * m32 - m03 * m10 * m21 * m32
               + m00 * m13 * m21 * m32 + m01 * m10 * m23 * m32 - m00 * m11 * m23 * m32
               - m02 * m11 * m20 * m33 + m01 * m12 * m20 * m33 + m02 * m10 * m21 * m33
               - m00 * m12 * m21 * m33 - m01 * m10 * m22 * m33 + m00 * m11 * m22 * m33;
    }

    // Writes the inverse into r (column-major) and returns true, or leaves r
    // alone and returns false when the determinant fails mat4_invertible().
    // r[i + 4 * j] is the cofactor of element (j, i) over the determinant.
    ZEFCU_HD bool minverse(T* r) const
    {
        const T d = det();
        if (!mat4_invertible(d)) return false;
        r[0] = (m12 * m23 * m31 - m13 * m22 * m31 + m13 * m21 * m32
                - m11 * m23 * m32 - m12 * m21 * m33 + m11 * m22 * m33) / d;
        r[4] = (m03 * m22 * m31 - m02 * m23 * m31 - m03 * m21 * m32
                + m01 * m23 * m32 + m02 * m21 * m33 - m01 * m22 * m33) / d;
        r[8] = (m02 * m13 * m31 - m03 * m12 * m31 + m03 * m11 * m32
                - m01 * m13 * m32 - m02 * m11 * m33 + m01 * m12 * m33) / d;
        r[12] = (m03 * m12 * m21 - m02 * m13 * m21 - m03 * m11 * m22
                 + m01 * m13 * m22 + m02 * m11 * m23 - m01 * m12 * m23) / d;
        r[1] = (m13 * m22 * m30 - m12 * m23 * m30 - m13 * m20 * m32
                + m10 * m23 * m32 + m12 * m20 * m33 - m10 * m22 * m33) / d;
        r[5] = (m02 * m23 * m30 - m03 * m22 * m30 + m03 * m20 * m32
                - m00 * m23 * m32 - m02 * m20 * m33 + m00 * m22 * m33) / d;
        r[9] = (m03 * m12 * m30 - m02 * m13 * m30 - m03 * m10 * m32
                + m00 * m13 * m32 + m02 * m10 * m33 - m00 * m12 * m33) / d;
        r[13] = (m02 * m13 * m20 - m03 * m12 * m20 + m03 * m10 * m22
                 - m00 * m13 * m22 - m02 * m10 * m23 + m00 * m12 * m23) / d;
        r[2] = (m11 * m23 * m30 - m13 * m21 * m30 + m13 * m20 * m31
                - m10 * m23 * m31 - m11 * m20 * m33 + m10 * m21 * m33) / d;
        r[6] = (m03 * m21 * m30 - m01 * m23 * m30 - m03 * m20 * m31
                + m00 * m23 * m31 + m01 * m20 * m33 - m00 * m21 * m33) / d;
        r[10] = (m01 * m13 * m30 - m03 * m11 * m30 + m03 * m10 * m31
                 - m00 * m13 * m31 - m01 * m10 * m33 + m00 * m11 * m33) / d;
        r[14] = (m03 * m11 * m20 - m01 * m13 * m20 - m03 * m10 * m21
                 + m00 * m13 * m21 + m01 * m10 * m23 - m00 * m11 * m23) / d;
        r[3] = (m12 * m21 * m30 - m11 * m22 * m30 - m12 * m20 * m31
                + m10 * m22 * m31 + m11 * m20 * m32 - m10 * m21 * m32) / d;
        r[7] = (m01 * m22 * m30 - m02 * m21 * m30 + m02 * m20 * m31
                - m00 * m22 * m31 - m01 * m20 * m32 + m00 * m21 * m32) / d;
        r[11] = (m02 * m11 * m30 - m01 * m12 * m30 - m02 * m10 * m31
                 + m00 * m12 * m31 + m01 * m10 * m32 - m00 * m11 * m32) / d;
        r[15] = (m01 * m12 * m20 - m02 * m11 * m20 + m02 * m10 * m21
                 - m00 * m12 * m21 - m01 * m10 * m22 + m00 * m11 * m22) / d;
        return true;
    }
};

}  // namespace detail

struct cuvect4 {
    double x;
    double y;
    double z;
    double w;

    ZEFCU_HD cuvect4() : x(0), y(0), z(0), w(0) {}
    ZEFCU_HD cuvect4(double x_, double y_, double z_, double w_) : x(x_), y(y_), z(z_), w(w_) {}

    // 1, 2, 3 select y, z, w; every other index selects x.
    ZEFCU_HD double& operator[](int i) { return i == 1 ? y : i == 2 ? z : i == 3 ? w : x; }
    ZEFCU_HD const double& operator[](int i) const
    {
        return i == 1 ? y : i == 2 ? z : i == 3 ? w : x;
    }

    ZEFCU_HD cuvect4 operator+(cuvect4 b) const
    {
        return cuvect4(x + b.x, y + b.y, z + b.z, w + b.w);
    }
    ZEFCU_HD cuvect4 operator-(cuvect4 b) const
    {
        return cuvect4(x - b.x, y - b.y, z - b.z, w - b.w);
    }
    ZEFCU_HD cuvect4 operator*(double s) const { return cuvect4(x * s, y * s, z * s, w * s); }
    ZEFCU_HD cuvect4 operator/(double s) const { return cuvect4(x / s, y / s, z / s, w / s); }
};

struct cumat4 {
    double m[16];

    ZEFCU_HD cumat4() : m{} {}

    ZEFCU_HD double& operator[](int k) { return m[k]; }
    ZEFCU_HD double& operator()(int i, int j) { return m[i + 4 * j]; }
    ZEFCU_HD double& at(int i, int j) { return m[i + 4 * j]; }

    ZEFCU_HD cumat4 operator+(cumat4 b) const
    {
        cumat4 r;
        for (int k = 0; k < 16; k++) r.m[k] = m[k] + b.m[k];
        return r;
    }
    ZEFCU_HD cumat4 operator-(cumat4 b) const
    {
        cumat4 r;
        for (int k = 0; k < 16; k++) r.m[k] = m[k] - b.m[k];
        return r;
    }
    ZEFCU_HD cumat4 operator*(double s) const
    {
        cumat4 r;
        for (int k = 0; k < 16; k++) r.m[k] = m[k] * s;
        return r;
    }
    ZEFCU_HD cumat4 operator/(double s) const
    {
        cumat4 r;
        for (int k = 0; k < 16; k++) r.m[k] = m[k] / s;
        return r;
    }

    // Each sum starts from 0 and adds the products in column order.
    ZEFCU_HD cuvect4 operator*(cuvect4 v) const
    {
        cuvect4 r;
        for (int i = 0; i < 4; i++) {
            double s = 0;
            for (int k = 0; k < 4; k++) s = s + m[i + 4 * k] * v[k];
            r[i] = s;
        }
        return r;
    }
    ZEFCU_HD cumat4 operator*(cumat4 b) const
    {
        cumat4 c;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) {
                double s = 0;
                for (int k = 0; k < 4; k++) s = s + m[i + 4 * k] * b.m[k + 4 * j];
                c.m[i + 4 * j] = s;
            }
        return c;
    }

    ZEFCU_HD cumat4 transpose() const
    {
        cumat4 r;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) r.m[i + 4 * j] = m[j + 4 * i];
        return r;
    }

    ZEFCU_HD double det() const { return detail::mat4_entries<double>(m).det(); }
    ZEFCU_HD cumat4 inverse() const;
};

// The inverse by cofactors, or the zero matrix when d * d <= 1e-30 or the
// determinant d is NaN.
ZEFCU_HD inline cumat4 minverse(cumat4 a)
{
    cumat4 r;
    detail::mat4_entries<double>(a.m).minverse(r.m);
    return r;
}

ZEFCU_HD inline cumat4 cumat4::inverse() const { return minverse(*this); }

ZEFCU_HD inline cuvect4 operator-(cuvect4 a) { return cuvect4(-a.x, -a.y, -a.z, -a.w); }
ZEFCU_HD inline cumat4 operator-(cumat4 a)
{
    cumat4 r;
    for (int k = 0; k < 16; k++) r.m[k] = -a.m[k];
    return r;
}

ZEFCU_HD inline double cuvect4_dot(cuvect4 a, cuvect4 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// No scaling: overflows and underflows as the dot product does.
ZEFCU_HD inline double cuvect4_norm(cuvect4 a) { return ::sqrt(cuvect4_dot(a, a)); }

// A length that is 0 or NaN gives the zero vector.
ZEFCU_HD inline cuvect4 cuvect4_normalize(cuvect4 a)
{
    const double n = cuvect4_norm(a);
    return n > 0 ? a / n : cuvect4();
}

ZEFCU_HD inline cuvect4 cuvect4_proj(cuvect4 a, cuvect4 b)
{
    const cuvect4 u = cuvect4_normalize(b);
    return u * cuvect4_dot(a, u);
}

}  // namespace zefcuda
