// Two-dimensional double vectors and 2x2 matrices for host and device code,
// and functions on raw arrays of four doubles.
//
// cumat2 is column-major: element (i, j) is m[i + 2 * j].
#pragma once

#include "zefcu_common.hpp"

#include <math.h>

namespace zefcuda {

struct cuvect2 {
    double x;
    double y;

    ZEFCU_HD cuvect2() : x(0), y(0) {}
    ZEFCU_HD cuvect2(double x_, double y_) : x(x_), y(y_) {}

    // 1 selects y, every other index x: the subscript never leaves the vector.
    ZEFCU_HD double& operator[](int i) { return i == 1 ? y : x; }
    ZEFCU_HD const double& operator[](int i) const { return i == 1 ? y : x; }

    ZEFCU_HD cuvect2 operator+(cuvect2 b) { return cuvect2(x + b.x, y + b.y); }
    ZEFCU_HD cuvect2 operator-(cuvect2 b) { return cuvect2(x - b.x, y - b.y); }
    ZEFCU_HD cuvect2 operator*(double s) { return cuvect2(x * s, y * s); }
    ZEFCU_HD cuvect2 operator/(double s) { return cuvect2(x / s, y / s); }
};

struct cumat2 {
    double m[4];

    ZEFCU_HD cumat2() : m{0, 0, 0, 0} {}

    ZEFCU_HD double& operator[](int k) { return m[k]; }
    ZEFCU_HD double& operator()(int i, int j) { return m[i + 2 * j]; }
    ZEFCU_HD double& at(int i, int j) { return m[i + 2 * j]; }

    ZEFCU_HD cumat2 operator+(cumat2 b)
    {
        cumat2 r;
        for (int k = 0; k < 4; k++) r.m[k] = m[k] + b.m[k];
        return r;
    }
    ZEFCU_HD cumat2 operator-(cumat2 b)
    {
        cumat2 r;
        for (int k = 0; k < 4; k++) r.m[k] = m[k] - b.m[k];
        return r;
    }
    ZEFCU_HD cumat2 operator*(double s)
    {
        cumat2 r;
        for (int k = 0; k < 4; k++) r.m[k] = m[k] * s;
        return r;
    }
    ZEFCU_HD cumat2 operator/(double s)
    {
        cumat2 r;
        for (int k = 0; k < 4; k++) r.m[k] = m[k] / s;
        return r;
    }

    // Each sum starts from 0 and adds the products as M(i,j)*v_j + r_i, so an
    // all-negative-zero row still gives +0.
    ZEFCU_HD cuvect2 operator*(cuvect2 v)
    {
        cuvect2 r;
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++) r[i] = m[i + 2 * j] * v[j] + r[i];
        return r;
    }
    ZEFCU_HD cumat2 operator*(cumat2 b)
    {
        cumat2 c;
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++) {
                double& cij = c.m[i + 2 * j];
                cij = 0;
                for (int k = 0; k < 2; k++) cij = m[i + 2 * k] * b.m[k + 2 * j] + cij;
            }
        return c;
    }

    // The + 0 turns a -0 first product into +0 before the subtraction.
    ZEFCU_HD double det() const { return (m[0] * m[3] + 0) - m[1] * m[2]; }

    ZEFCU_HD cumat2 transpose() const
    {
        cumat2 r;
        r.m[0] = m[0];
        r.m[1] = m[2];
        r.m[2] = m[1];
        r.m[3] = m[3];
        return r;
    }

    // A zero determinant gives four +infinities; a NaN one passes the test and
    // spreads through the divisions.
    ZEFCU_HD cumat2 inverse() const
    {
        const double d = det();
        cumat2 r;
        if (d == 0) {
            for (int k = 0; k < 4; k++) r.m[k] = inf;
            return r;
        }
        r.m[0] = m[3] / d;
        r.m[1] = (-m[1]) / d;
        r.m[2] = (-m[2]) / d;
        r.m[3] = m[0] / d;
        return r;
    }
};

ZEFCU_HD inline double cuvect2_dot(cuvect2 a, cuvect2 b) { return a.x * b.x + a.y * b.y; }
ZEFCU_HD inline double cuvect2_cross(cuvect2 a, cuvect2 b) { return a.x * b.y - a.y * b.x; }
ZEFCU_HD inline double cuvect2_norm(cuvect2 a) { return ::sqrt(a.x * a.x + a.y * a.y); }

// A length that is 0 or NaN gives the zero vector.
ZEFCU_HD inline cuvect2 cuvect2_normalize(cuvect2 a)
{
    const double n = cuvect2_norm(a);
    return n > 0 ? cuvect2(a.x / n, a.y / n) : cuvect2();
}

ZEFCU_HD inline cuvect2 cuvect2_proj(cuvect2 a, cuvect2 b)
{
    const cuvect2 u = cuvect2_normalize(b);
    const double s = cuvect2_dot(a, u);
    return cuvect2(u.x * s, u.y * s);
}

ZEFCU_HD inline cuvect2 operator-(cuvect2 a) { return cuvect2(-a.x, -a.y); }
ZEFCU_HD inline cumat2 operator-(cumat2 a)
{
    cumat2 r;
    for (int k = 0; k < 4; k++) r.m[k] = -a.m[k];
    return r;
}

ZEFCU_HD inline void mat2_copy(double* dst, const double* src)
{
    for (int k = 0; k < 4; k++) dst[k] = src[k];
}

ZEFCU_HD inline void mat2_transpose(double* m)
{
    const double t = m[1];
    m[1] = m[2];
    m[2] = t;
}

// No test of the determinant: a singular m gets IEEE infinities or NaN.
ZEFCU_HD inline void mat2_inverse(double* m)
{
    const double m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3];
    const double d = m0 * m3 - m2 * m1;
    m[0] = m3 / d;
    m[1] = (-m1) / d;
    m[2] = (-m2) / d;
    m[3] = m0 / d;
}

// Column-major this is the counter-clockwise rotation by angle; mat2_mult
// reads it as its transpose and turns vectors clockwise.
ZEFCU_HD inline void mat2_rot_from_angle(double angle, double* m)
{
    const double c = ::cos(angle), s = ::sin(angle);
    m[0] = c;
    m[1] = s;
    m[2] = -s;
    m[3] = c;
}

// mat2_mult reads its arrays row-major (element (i, j) at 2 * i + j), the transpose of cumat2.
// out = a * b; nothing happens when a pointer is null.  Both inputs are read
// before out is written, so out may alias a or b.
ZEFCU_HD inline void mat2_mult(double* a, double* b, double* out)
{
    if (!a || !b || !out) return;
    double a_[4], b_[4];
    mat2_copy(a_, a);
    mat2_copy(b_, b);
    out[0] = a_[0] * b_[0] + a_[1] * b_[2];
    out[1] = a_[0] * b_[1] + a_[1] * b_[3];
    out[2] = a_[2] * b_[0] + a_[3] * b_[2];
    out[3] = a_[2] * b_[1] + a_[3] * b_[3];
}

ZEFCU_HD inline cuvect2 mat2_mult(double* m, cuvect2 v)
{
    return cuvect2(m[0] * v.x + m[1] * v.y, m[2] * v.x + m[3] * v.y);
}

// Host only; does nothing.
void test_cuvect2_1();

}  // namespace zefcuda
