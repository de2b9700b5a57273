// Two-dimensional float vectors and 2x2 matrices for host and device code, and
// functions on raw arrays of four floats: the arithmetic of cuvect2.hpp in
// single precision.  The vector's operators and free functions take their
// operands by const reference, the matrix's by value.
//
// cumat2f is column-major: element (i, j) is m[i + 2 * j].
#pragma once

#include "zefcu_common.hpp"

#include <math.h>

namespace zefcuda {

struct cuvect2f {
    float x;
    float y;

    ZEFCU_HD cuvect2f() : x(0), y(0) {}
    ZEFCU_HD cuvect2f(const float& x_, const float& y_) : x(x_), y(y_) {}

    // 1 selects y, every other index x: the subscript never leaves the vector.
    ZEFCU_HD float& operator[](const int& i) { return i == 1 ? y : x; }
    ZEFCU_HD const float& operator[](const int& i) const { return i == 1 ? y : x; }

    ZEFCU_HD cuvect2f operator+(const cuvect2f& b) { return cuvect2f(x + b.x, y + b.y); }
    ZEFCU_HD cuvect2f operator-(const cuvect2f& b) { return cuvect2f(x - b.x, y - b.y); }
    ZEFCU_HD cuvect2f operator*(const float& s) { return cuvect2f(x * s, y * s); }
    ZEFCU_HD cuvect2f operator/(const float& s) { return cuvect2f(x / s, y / s); }
};

struct cumat2f {
    float m[4];

    ZEFCU_HD cumat2f() : m{0, 0, 0, 0} {}

    ZEFCU_HD float& operator[](int k) { return m[k]; }
    ZEFCU_HD float& operator()(int i, int j) { return m[i + 2 * j]; }
    ZEFCU_HD float& at(int i, int j) { return m[i + 2 * j]; }

    ZEFCU_HD cumat2f operator+(cumat2f b)
    {
        cumat2f r;
        for (int k = 0; k < 4; k++) r.m[k] = m[k] + b.m[k];
        return r;
    }
    ZEFCU_HD cumat2f operator-(cumat2f b)
    {
        cumat2f r;
        for (int k = 0; k < 4; k++) r.m[k] = m[k] - b.m[k];
        return r;
    }
    ZEFCU_HD cumat2f operator*(float s)
    {
        cumat2f r;
        for (int k = 0; k < 4; k++) r.m[k] = m[k] * s;
        return r;
    }
    ZEFCU_HD cumat2f operator/(float s)
    {
        cumat2f r;
        for (int k = 0; k < 4; k++) r.m[k] = m[k] / s;
        return r;
    }

    // Each sum starts from 0 and adds the products as M(i,j)*v_j + r_i, so an
    // all-negative-zero row still gives +0.
    ZEFCU_HD cuvect2f operator*(cuvect2f v)
    {
        cuvect2f r;
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++) r[i] = m[i + 2 * j] * v[j] + r[i];
        return r;
    }
    ZEFCU_HD cumat2f operator*(cumat2f b)
    {
        cumat2f c;
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++) {
                float& cij = c.m[i + 2 * j];
                cij = 0;
                for (int k = 0; k < 2; k++) cij = m[i + 2 * k] * b.m[k + 2 * j] + cij;
            }
        return c;
    }

    // The + 0 turns a -0 first product into +0 before the subtraction.
    ZEFCU_HD float det() const { return (m[0] * m[3] + 0.0f) - m[1] * m[2]; }

    ZEFCU_HD cumat2f transpose() const
    {
        cumat2f r;
        r.m[0] = m[0];
        r.m[1] = m[2];
        r.m[2] = m[1];
        r.m[3] = m[3];
        return r;
    }

    // A zero determinant gives four +infinities; a NaN one passes the test and
    // spreads through the divisions.
    ZEFCU_HD cumat2f inverse() const
    {
        const float d = det();
        cumat2f r;
        if (d == 0) {
            for (int k = 0; k < 4; k++) r.m[k] = finf;
            return r;
        }
        r.m[0] = m[3] / d;
        r.m[1] = (-m[1]) / d;
        r.m[2] = (-m[2]) / d;
        r.m[3] = m[0] / d;
        return r;
    }
};

ZEFCU_HD inline float cuvect2f_dot(const cuvect2f& a, const cuvect2f& b)
{
    return a.x * b.x + a.y * b.y;
}
ZEFCU_HD inline float cuvect2f_cross(const cuvect2f& a, const cuvect2f& b)
{
    return a.x * b.y - a.y * b.x;
}
ZEFCU_HD inline float cuvect2f_norm(const cuvect2f& a) { return ::sqrtf(a.x * a.x + a.y * a.y); }

// A length that is 0 or NaN gives the zero vector.
ZEFCU_HD inline cuvect2f cuvect2f_normalize(const cuvect2f& a)
{
    const float n = cuvect2f_norm(a);
    return n > 0 ? cuvect2f(a.x / n, a.y / n) : cuvect2f();
}

ZEFCU_HD inline cuvect2f cuvect2f_proj(const cuvect2f& a, const cuvect2f& b)
{
    const cuvect2f u = cuvect2f_normalize(b);
    const float s = cuvect2f_dot(a, u);
    return cuvect2f(u.x * s, u.y * s);
}

ZEFCU_HD inline cuvect2f operator-(cuvect2f a) { return cuvect2f(-a.x, -a.y); }
ZEFCU_HD inline cumat2f operator-(cumat2f a)
{
    cumat2f r;
    for (int k = 0; k < 4; k++) r.m[k] = -a.m[k];
    return r;
}

ZEFCU_HD inline void mat2f_copy(float* dst, const float* src)
{
    for (int k = 0; k < 4; k++) dst[k] = src[k];
}

ZEFCU_HD inline void mat2f_transpose(float* m)
{
    const float t = m[1];
    m[1] = m[2];
    m[2] = t;
}

// No test of the determinant: a singular m gets IEEE infinities or NaN.
ZEFCU_HD inline void mat2f_inverse(float* m)
{
    const float m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3];
    const float d = m0 * m3 - m2 * m1;
    m[0] = m3 / d;
    m[1] = (-m1) / d;
    m[2] = (-m2) / d;
    m[3] = m0 / d;
}

// Column-major this is the counter-clockwise rotation by angle; mat2f_mult
// reads it as its transpose and turns vectors clockwise.
ZEFCU_HD inline void mat2f_rot_from_angle(float angle, float* m)
{
    const float c = ::cosf(angle), s = ::sinf(angle);
    m[0] = c;
    m[1] = s;
    m[2] = -s;
    m[3] = c;
}

// mat2f_mult reads its arrays row-major (element (i, j) at 2 * i + j), the transpose of cumat2f.
// out = a * b; nothing happens when a pointer is null.  Both inputs are read
// before out is written, so out may alias a or b.
ZEFCU_HD inline void mat2f_mult(float* a, float* b, float* out)
{
    if (!a || !b || !out) return;
    float a_[4], b_[4];
    mat2f_copy(a_, a);
    mat2f_copy(b_, b);
    out[0] = a_[0] * b_[0] + a_[1] * b_[2];
    out[1] = a_[0] * b_[1] + a_[1] * b_[3];
    out[2] = a_[2] * b_[0] + a_[3] * b_[2];
    out[3] = a_[2] * b_[1] + a_[3] * b_[3];
}

ZEFCU_HD inline cuvect2f mat2f_mult(float* m, const cuvect2f& v)
{
    return cuvect2f(m[0] * v.x + m[1] * v.y, m[2] * v.x + m[3] * v.y);
}

// Host only; does nothing.
void test_cuvect2f_1();

}  // namespace zefcuda
