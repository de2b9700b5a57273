// The value-type computations that the device-agreement tests run on the host
// and in a one-thread kernel, with the term magnitudes that bound their
// difference (contraction_bound.hpp).  The tests compare them on one input
// set each; tests/fp_contract's contraction probe runs the same surveys over
// random inputs with contraction forced on.
//
// Each survey is a functor: operator() (host and device) writes its results
// in a fixed order, terms() (host) the term magnitude of each result.
#pragma once

#include "zefculib2.hpp"

#include "contraction_bound.hpp"

#include <type_traits>

namespace zefcu_test {

// Both sides fill one of these by value, so a kernel can hand back its results without owning any
// memory. Entries from index n on are never written and hold nothing meaningful. The put lambdas
// store without a bounds check, so Capacity has to cover the largest number of results a survey
// writes.
template <typename T, int Capacity>
struct survey_values {
    T v[Capacity];
    int n;
};

// The library's float and double names under one set of overloads.
namespace survey_ops {
using namespace zefcuda;
// In two dimensions the cross product is a scalar, while the overload for three dimensions returns
// a vector. Callers store the first with put and the second with put_vec.
ZEFCU_HD inline double cross(cuvect2 a, cuvect2 b) { return cuvect2_cross(a, b); }
ZEFCU_HD inline float cross(cuvect2f a, cuvect2f b) { return cuvect2f_cross(a, b); }
ZEFCU_HD inline double norm(cuvect2 a) { return cuvect2_norm(a); }
ZEFCU_HD inline float norm(cuvect2f a) { return cuvect2f_norm(a); }
ZEFCU_HD inline cuvect2 normalize(cuvect2 a) { return cuvect2_normalize(a); }
ZEFCU_HD inline cuvect2f normalize(cuvect2f a) { return cuvect2f_normalize(a); }
ZEFCU_HD inline cuvect2 proj(cuvect2 a, cuvect2 b) { return cuvect2_proj(a, b); }
ZEFCU_HD inline cuvect2f proj(cuvect2f a, cuvect2f b) { return cuvect2f_proj(a, b); }
// The inverse overwrites its argument, for 2x2 and 3x3 alike. Callers therefore copy their input
// into a local array first, since the surveys' operator() is const and needs the input again.
ZEFCU_HD inline void inverse2(double* m) { mat2_inverse(m); }
ZEFCU_HD inline void inverse2(float* m) { mat2f_inverse(m); }
ZEFCU_HD inline void rot2(double angle, double* m) { mat2_rot_from_angle(angle, m); }
ZEFCU_HD inline void rot2(float angle, float* m) { mat2f_rot_from_angle(angle, m); }
ZEFCU_HD inline cuvect2 mult2(const double* m, cuvect2 v) { return mat2_mult(m, v); }
ZEFCU_HD inline cuvect2f mult2(const float* m, cuvect2f v) { return mat2f_mult(m, v); }
ZEFCU_HD inline void mult2(const double* a, const double* b, double* out) { mat2_mult(a, b, out); }
ZEFCU_HD inline void mult2(const float* a, const float* b, float* out) { mat2f_mult(a, b, out); }

// The overload sets differ by argument type alone, so the survey templates spell each call once
// and T picks the precision. An argument of the wrong precision would select the other library
// function or fail to compile.
ZEFCU_HD inline cuvect3 cross(cuvect3 a, cuvect3 b) { return cuvect3_cross(a, b); }
ZEFCU_HD inline cuvect3f cross(cuvect3f a, cuvect3f b) { return cuvect3f_cross(a, b); }
ZEFCU_HD inline double dot(cuvect3 a, cuvect3 b) { return cuvect3_dot(a, b); }
ZEFCU_HD inline float dot(cuvect3f a, cuvect3f b) { return cuvect3f_dot(a, b); }
ZEFCU_HD inline double norm(cuvect3 a) { return cuvect3_norm(a); }
ZEFCU_HD inline float norm(cuvect3f a) { return cuvect3f_norm(a); }
ZEFCU_HD inline cuvect3 normalize(cuvect3 a) { return cuvect3_normalize(a); }
ZEFCU_HD inline cuvect3f normalize(cuvect3f a) { return cuvect3f_normalize(a); }
ZEFCU_HD inline cuvect3 proj(cuvect3 a, cuvect3 b) { return cuvect3_proj(a, b); }
ZEFCU_HD inline cuvect3f proj(cuvect3f a, cuvect3f b) { return cuvect3f_proj(a, b); }
ZEFCU_HD inline double det3(const double* m) { return mat3_det(m); }
ZEFCU_HD inline float det3(const float* m) { return mat3f_det(m); }
ZEFCU_HD inline void inverse3(double* m) { mat3_inverse(m); }
ZEFCU_HD inline void inverse3(float* m) { mat3f_inverse(m); }
ZEFCU_HD inline void mult3(const double* a, const double* b, double* out) { mat3_mult(a, b, out); }
ZEFCU_HD inline void mult3(const float* a, const float* b, float* out) { mat3f_mult(a, b, out); }
ZEFCU_HD inline cuvect3 mult3(const double* m, cuvect3 v) { return mat3_mult(m, v); }
ZEFCU_HD inline cuvect3f mult3(const float* m, cuvect3f v) { return mat3f_mult(m, v); }
ZEFCU_HD inline void rot3(cuvect3 axis, double angle, double* out) { mat3_rot_from_axisangle(axis, angle, out); }
ZEFCU_HD inline void rot3(cuvect3f axis, float angle, float* out) { mat3f_rot_from_axisangle(axis, angle, out); }
// The result comes back through the reference v, not as a return value, so the caller declares the
// vector first and reads it after the call.
ZEFCU_HD inline void hodge3(const double* m, cuvect3& v) { mat3_hodgedual(m, v); }
ZEFCU_HD inline void hodge3(const float* m, cuvect3f& v) { mat3f_hodgedual(m, v); }

ZEFCU_HD inline double dot(cuvect4 a, cuvect4 b) { return cuvect4_dot(a, b); }
ZEFCU_HD inline float dot(cuvect4f a, cuvect4f b) { return cuvect4f_dot(a, b); }
ZEFCU_HD inline double norm(cuvect4 a) { return cuvect4_norm(a); }
ZEFCU_HD inline float norm(cuvect4f a) { return cuvect4f_norm(a); }
ZEFCU_HD inline cuvect4 normalize(cuvect4 a) { return cuvect4_normalize(a); }
ZEFCU_HD inline cuvect4f normalize(cuvect4f a) { return cuvect4f_normalize(a); }
ZEFCU_HD inline cuvect4 proj(cuvect4 a, cuvect4 b) { return cuvect4_proj(a, b); }
ZEFCU_HD inline cuvect4f proj(cuvect4f a, cuvect4f b) { return cuvect4f_proj(a, b); }
}  // namespace survey_ops

// The primary template is declared without a definition, so a survey instantiated with anything
// but float or double stops at compile time.
template <typename T> struct survey_types;
template <> struct survey_types<double> {
    using vec2 = zefcuda::cuvect2;
    using mat2 = zefcuda::cumat2;
    using vec3 = zefcuda::cuvect3;
    using mat3 = zefcuda::cumat3;
    using vec4 = zefcuda::cuvect4;
    using mat4 = zefcuda::cumat4;
};
template <> struct survey_types<float> {
    using vec2 = zefcuda::cuvect2f;
    using mat2 = zefcuda::cumat2f;
    using vec3 = zefcuda::cuvect3f;
    using mat3 = zefcuda::cumat3f;
    using vec4 = zefcuda::cuvect4f;
    using mat4 = zefcuda::cumat4f;
};

// ---- 2-D: the matrix class, the vector functions, the raw-matrix functions
template <typename T>
struct survey2 {
    // The four entries serve as the matrix and also as two vectors, (storage[0], storage[1]) and
    // (storage[2], storage[3]), which feed the cross product and the projection. terms() takes the
    // same slices of its matrix.
    T storage[4];
    T vx, vy, angle;

    // Writes 27 results for either precision, within the capacity of 32. A result added, dropped
    // or moved here needs the same change in terms(), because value k and term k are matched by
    // position alone.
    ZEFCU_HD survey_values<T, 32> operator()() const
    {
        using namespace survey_ops;
        using vec = typename survey_types<T>::vec2;
        typename survey_types<T>::mat2 a;
        for (int k = 0; k < 4; k++) a.m[k] = storage[k];
        const vec v(vx, vy);
        survey_values<T, 32> r;
        r.n = 0;
        auto put = [&](T x) { r.v[r.n++] = x; };
        auto put_vec = [&](vec u) { put(u.x); put(u.y); };
        put(a.det());
        const auto inv = a.inverse(), sq = a * a;
        for (int k = 0; k < 4; k++) put(inv.m[k]);
        for (int k = 0; k < 4; k++) put(sq.m[k]);
        put_vec(a * v);
        put(cross(v, vec(storage[0], storage[1])));
        put(norm(v));
        put_vec(normalize(v));
        // The projected vector is the second half of the matrix storage and v is the direction, in
        // that argument order; terms() passes its operands the same way round.
        put_vec(proj(vec(storage[2], storage[3]), v));
        T raw[4], rot[4];
        for (int k = 0; k < 4; k++) raw[k] = storage[k];
        inverse2(raw);
        for (int k = 0; k < 4; k++) put(raw[k]);
        rot2(angle, rot);
        put_vec(mult2(rot, v));
        T prod[4];
        for (int k = 0; k < 4; k++) prod[k] = storage[k];
        // The output array is also the left operand, so this call covers the in-place use of the
        // raw product. prod must hold storage beforehand, and rot must stay unchanged.
        mult2(prod, rot, prod);
        for (int k = 0; k < 4; k++) put(prod[k]);
        return r;
    }

    // The caller provides t with room for as many doubles as operator() writes results. The return
    // value is that count, which can be held against the n of the survey's values.
    int terms(double* t) const
    {
        int n = 0;
        auto put = [&](tracked x) { t[n++] = x.t; };
        auto put_vec = [&](const tvec<2>& u) { put(u[0]); put(u[1]); };
        const tmat<2> a = exact_matrix<2>(storage);
        const tvec<2> v{exact(vx), exact(vy)};
        put(det(a));
        const tmat<2> inv = inverse(a), sq = mult(a, a);
        for (int k = 0; k < 4; k++) put(inv[k]);
        for (int k = 0; k < 4; k++) put(sq[k]);
        put_vec(mult(a, v));
        put(cross(v, tvec<2>{a[0], a[1]}));
        put(norm(v));
        put_vec(normalize(v));
        put_vec(proj(tvec<2>{a[2], a[3]}, v));
        // The raw inverse starts from the same four numbers as the class inverse, so the
        // magnitudes computed above are written a second time to fill its four positions.
        for (int k = 0; k < 4; k++) put(inv[k]);
        const tmat<2> rot = rotation(exact(angle));
        // The raw 2-D products read their arrays row-major.
        put_vec(mult(transpose(rot), v));
        // The factors look swapped against operator(), which multiplies storage by rot. Read row
        // by row, the two arrays are the transposes of a and rot, and transpose(a) *
        // transpose(rot) = transpose(rot * a). Written out row by row again, that is the array of
        // rot * a, so the entries line up index by index.
        const tmat<2> prod = mult(rot, a);
        for (int k = 0; k < 4; k++) put(prod[k]);
        return n;
    }
};

// ---- 3-D: the functional test's vector computations on fixed vectors, the
// matrix class and the raw-matrix kit on a matrix and a vector, an axis-angle
// rotation and the Hodge dual of the inverse
template <typename T>
struct survey3 {
    T a[9];
    T v[3];
    T axis[3], angle;

    // Writes 81 results for double and 90 for float, which adds a second rotation matrix; both fit
    // the capacity of 112. The count thus depends on T, and terms() has to branch on the same
    // condition.
    ZEFCU_HD survey_values<T, 112> operator()() const
    {
        using namespace survey_ops;
        using V = typename survey_types<T>::vec3;
        survey_values<T, 112> r;
        r.n = 0;
        auto put = [&](T x) { r.v[r.n++] = x; };
        auto put_vec = [&](const V& x) { put(x.x); put(x.y); put(x.z); };
        auto put_matrix = [&](const T* m) {
            for (int k = 0; k < 9; ++k) put(m[k]);
        };
        // These fixed vectors give values easy to follow by hand: p + q = (1, 1, 0), its half is
        // (0.5, 0.5, 0), cross(p, q) = (-1, 1, 1), whose dot with p is -1 + 0 + 1 = 0 and whose
        // norm is sqrt(3).
        V p(1, 0, 1), q(0, 1, -1);
        V c = p + q;
        put_vec(c);
        put_vec(c / T(2));
        c = cross(p, q);
        put_vec(c);
        put(dot(c, p));
        put(norm(c));
        p = normalize(p);
        c = normalize(c);
        put_vec(p);
        put_vec(c);
        // The exact value is still 0 after both vectors are normalized, so a tolerance relative to
        // the result would be useless here. The term magnitude at this position gives the scale
        // instead.
        put(dot(c, p));
        const V u(v[0], v[1], v[2]), w(axis[0], axis[1], axis[2]);
        put_vec(cross(u, w));
        put(dot(u, w));
        put_vec(proj(u, w));

        typename survey_types<T>::mat3 m;
        for (int k = 0; k < 9; ++k) m.m[k] = a[k];
        put(m.det());
        put_matrix(m.inverse().m);
        put_matrix((m * m.inverse()).m);
        put_vec(m * u);
        T raw[9], prod[9];
        for (int k = 0; k < 9; ++k) raw[k] = a[k];
        put(det3(raw));
        // From here on raw holds the inverse, not a. The product, the matrix-vector product and
        // the Hodge dual below all read it in that state, so their order relative to this call
        // matters.
        inverse3(raw);
        put_matrix(raw);
        mult3(raw, a, prod);
        put_matrix(prod);
        put_vec(mult3(raw, u));
        rot3(w, angle, prod);
        put_matrix(prod);
        // The branch is resolved at compile time, so the double survey never instantiates the call
        // with its own vector type. The nine extra values sit between the raw rotation and the
        // Hodge dual.
        if constexpr (std::is_same<T, float>::value) put_matrix(zefcuda::rotmat_from_axisangle(w, angle).m);
        V back;
        hodge3(raw, back);
        put_vec(back);
        return r;
    }

    int terms(double* t) const
    {
        int n = 0;
        auto put = [&](tracked x) { t[n++] = x.t; };
        auto put_vec = [&](const tvec<3>& x) { put(x[0]); put(x[1]); put(x[2]); };
        auto put_matrix = [&](const tmat<3>& x) {
            for (int k = 0; k < 9; ++k) put(x[k]);
        };
        // operator() divides by 2 where this scales by 0.5. In binary floating point the two give
        // the same result, so the term describes the division as well.
        const tracked half = constant(0.5);
        tvec<3> p{exact(T(1)), exact(T(0)), exact(T(1))}, q{exact(T(0)), exact(T(1)), exact(T(-1))};
        tvec<3> c{p[0] + q[0], p[1] + q[1], p[2] + q[2]};
        put_vec(c);
        put_vec(scaled(c, half));
        c = cross(p, q);
        put_vec(c);
        put(dot(c, p));
        put(norm(c));
        p = normalize(p);
        c = normalize(c);
        put_vec(p);
        put_vec(c);
        put(dot(c, p));
        const tvec<3> u{exact(v[0]), exact(v[1]), exact(v[2])}, w{exact(axis[0]), exact(axis[1]), exact(axis[2])};
        put_vec(cross(u, w));
        put(dot(u, w));
        put_vec(proj(u, w));

        const tmat<3> m = exact_matrix<3>(a), inv = inverse(m);
        put(det(m));
        put_matrix(inv);
        put_matrix(mult(m, inv));
        put_vec(mult(m, u));
        put(det(m));
        put_matrix(inv);
        // The raw product is inverse times matrix, the reverse of the class product m *
        // m.inverse() above. Both approximate the identity, but their terms differ, so neither can
        // stand in for the other.
        put_matrix(mult(inv, m));
        put_vec(mult(inv, u));
        put_matrix(rotation(w, exact(angle)));
        // A plain if is enough, since this body compiles for both precisions. It has to hold for
        // exactly the types of the if constexpr in operator(), or every later term shifts by nine
        // places.
        if (std::is_same<T, float>::value) put_matrix(rotation(w, exact(angle)));
        put_vec(hodge_of_matrix(inv));
        return n;
    }
};

// ---- 4-D: the matrix functions and the vector functions
template <typename T>
struct survey4 {
    T a[16], b[16];
    T v[4];

    // Writes 47 results into a capacity of 64: the determinant, two matrices of 16, twelve vector
    // parts, a dot product and a norm.
    ZEFCU_HD survey_values<T, 64> operator()() const
    {
        using namespace survey_ops;
        using vec = typename survey_types<T>::vec4;
        using mat = typename survey_types<T>::mat4;
        mat ma, mb;
        for (int k = 0; k < 16; k++) {
            ma.m[k] = a[k];
            mb.m[k] = b[k];
        }
        const vec vv(v[0], v[1], v[2], v[3]);
        survey_values<T, 64> r;
        r.n = 0;
        auto put = [&](T x) { r.v[r.n++] = x; };
        put(ma.det());
        const mat inv = minverse(ma), ab = ma * mb;
        for (int k = 0; k < 16; k++) put(inv.m[k]);
        for (int k = 0; k < 16; k++) put(ab.m[k]);
        const vec av = ma * vv, u = normalize(vv), p = proj(mb * vv, vv);
        // The three vectors are interleaved, av[0], u[0], p[0], av[1] and so on, not written one
        // after the other. terms() interleaves its vectors in the same pattern.
        for (int i = 0; i < 4; i++) {
            put(av[i]);
            put(u[i]);
            put(p[i]);
        }
        put(dot(av, vv));
        put(norm(av));
        return r;
    }

    int terms(double* t) const
    {
        int n = 0;
        auto put = [&](tracked x) { t[n++] = x.t; };
        const tmat<4> ma = exact_matrix<4>(a), mb = exact_matrix<4>(b);
        const tvec<4> vv{exact(v[0]), exact(v[1]), exact(v[2]), exact(v[3])};
        put(det(ma));
        const tmat<4> inv = inverse(ma), ab = mult(ma, mb);
        for (int k = 0; k < 16; k++) put(inv[k]);
        for (int k = 0; k < 16; k++) put(ab[k]);
        const tvec<4> av = mult(ma, vv), u = normalize(vv), p = proj(mult(mb, vv), vv);
        for (int i = 0; i < 4; i++) {
            put(av[i]);
            put(u[i]);
            put(p[i]);
        }
        put(dot(av, vv));
        put(norm(av));
        return n;
    }
};

}  // namespace zefcu_test
