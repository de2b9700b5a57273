// Four-dimensional float vectors and 4x4 matrices for host and device code:
// the interface and algorithms of cuvect4.hpp in single precision, sharing its
// determinant and cofactor inverse.
//
// cumat4f is column-major: element (i, j) is m[i + 4 * j].  Every operand is
// taken by value; the matrix accessors do not test their indices.
#pragma once

#include "zefcu_common.hpp"
#include "cuvect4.hpp"

#include <math.h>

namespace zefcuda {

struct cuvect4f {
    float x;
    float y;
    float z;
    float w;

    ZEFCU_HD cuvect4f() : x(0), y(0), z(0), w(0) {}
    ZEFCU_HD cuvect4f(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    // 1, 2, 3 select y, z, w; every other index selects x.
    ZEFCU_HD float& operator[](int i) { return i == 1 ? y : i == 2 ? z : i == 3 ? w : x; }
    ZEFCU_HD const float& operator[](int i) const
    {
        return i == 1 ? y : i == 2 ? z : i == 3 ? w : x;
    }

    ZEFCU_HD cuvect4f operator+(cuvect4f b) const
    {
        return cuvect4f(x + b.x, y + b.y, z + b.z, w + b.w);
    }
    ZEFCU_HD cuvect4f operator-(cuvect4f b) const
    {
        return cuvect4f(x - b.x, y - b.y, z - b.z, w - b.w);
    }
    ZEFCU_HD cuvect4f operator*(float s) const { return cuvect4f(x * s, y * s, z * s, w * s); }
    ZEFCU_HD cuvect4f operator/(float s) const { return cuvect4f(x / s, y / s, z / s, w / s); }
};

struct cumat4f {
    float m[16];

    ZEFCU_HD cumat4f() : m{} {}

    ZEFCU_HD float& operator[](int k) { return m[k]; }
    ZEFCU_HD float& operator()(int i, int j) { return m[i + 4 * j]; }
    ZEFCU_HD float& at(int i, int j) { return m[i + 4 * j]; }

    ZEFCU_HD cumat4f operator+(cumat4f b) const
    {
        cumat4f r;
        for (int k = 0; k < 16; k++) r.m[k] = m[k] + b.m[k];
        return r;
    }
    ZEFCU_HD cumat4f operator-(cumat4f b) const
    {
        cumat4f r;
        for (int k = 0; k < 16; k++) r.m[k] = m[k] - b.m[k];
        return r;
    }
    ZEFCU_HD cumat4f operator*(float s) const
    {
        cumat4f r;
        for (int k = 0; k < 16; k++) r.m[k] = m[k] * s;
        return r;
    }
    ZEFCU_HD cumat4f operator/(float s) const
    {
        cumat4f r;
        for (int k = 0; k < 16; k++) r.m[k] = m[k] / s;
        return r;
    }

    // Each sum starts from 0 and adds the products in column order.
    ZEFCU_HD cuvect4f operator*(cuvect4f v) const
    {
        cuvect4f r;
        for (int i = 0; i < 4; i++) {
            float s = 0;
            for (int k = 0; k < 4; k++) s = s + m[i + 4 * k] * v[k];
            r[i] = s;
        }
        return r;
    }
    ZEFCU_HD cumat4f operator*(cumat4f b) const
    {
        cumat4f c;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) {
                float s = 0;
                for (int k = 0; k < 4; k++) s = s + m[i + 4 * k] * b.m[k + 4 * j];
                c.m[i + 4 * j] = s;
            }
        return c;
    }

    ZEFCU_HD cumat4f transpose() const
    {
        cumat4f r;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) r.m[i + 4 * j] = m[j + 4 * i];
        return r;
    }

    ZEFCU_HD float det() const { return detail::mat4_entries<float>(m).det(); }
    ZEFCU_HD cumat4f inverse() const;
};

// The inverse by cofactors, or the zero matrix when the float square d * d,
// widened to double, is <= 1e-30 or the determinant d is NaN.
ZEFCU_HD inline cumat4f minverse(cumat4f a)
{
    cumat4f r;
    detail::mat4_entries<float>(a.m).minverse(r.m);
    return r;
}

ZEFCU_HD inline cumat4f cumat4f::inverse() const { return minverse(*this); }

ZEFCU_HD inline cuvect4f operator-(cuvect4f a) { return cuvect4f(-a.x, -a.y, -a.z, -a.w); }
ZEFCU_HD inline cumat4f operator-(cumat4f a)
{
    cumat4f r;
    for (int k = 0; k < 16; k++) r.m[k] = -a.m[k];
    return r;
}

ZEFCU_HD inline float cuvect4f_dot(cuvect4f a, cuvect4f b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// No scaling: overflows and underflows as the dot product does.
ZEFCU_HD inline float cuvect4f_norm(cuvect4f a) { return ::sqrtf(cuvect4f_dot(a, a)); }

// A length that is 0 or NaN gives the zero vector.
ZEFCU_HD inline cuvect4f cuvect4f_normalize(cuvect4f a)
{
    const float n = cuvect4f_norm(a);
    return n > 0 ? a / n : cuvect4f();
}

ZEFCU_HD inline cuvect4f cuvect4f_proj(cuvect4f a, cuvect4f b)
{
    const cuvect4f u = cuvect4f_normalize(b);
    return u * cuvect4f_dot(a, u);
}

}  // namespace zefcuda
