#include "support/zefcu_test.hpp"

#include <math.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace zefcuda;
using zefcu_test::bits;

namespace {

// Equal bit patterns (so +0 and -0 differ), or both NaN whatever their payload.
bool same_float(float a, float b) { return (a != a && b != b) || bits(a) == bits(b); }

void expect_same_matrix(const float* got, const float* want, const std::string& what)
{
    for (int k = 0; k < 9; ++k)
        EXPECT_TRUE(same_float(got[k], want[k]))
            << what << ", storage index " << k << ": " << got[k] << " instead of " << want[k];
}

void expect_vector(const cuvect3f& got, const cuvect3f& want, const std::string& what)
{
    for (int n = 0; n < 3; ++n) EXPECT_EQ(got[n], want[n]) << what << ", component " << n;
}

void expect_same_vector(const cuvect3f& got, const cuvect3f& want, const std::string& what)
{
    for (int n = 0; n < 3; ++n) EXPECT_EQ(bits(got[n]), bits(want[n])) << what << ", component " << n;
}

cumat3f from_storage(const float (&s)[9])
{
    cumat3f a;
    for (int k = 0; k < 9; ++k) a.m[k] = s[k];
    return a;
}

cumat3f random_matrix(std::mt19937& gen)
{
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    cumat3f a;
    for (float& e : a.m) e = u(gen);
    return a;
}

// Independent evaluations of the written orders.
float ref_det_member(const float* m)
{
    float d = 0.0f;
    d = d + m[0] * m[4] * m[8];
    d = d + m[3] * m[7] * m[2];
    d = d + m[6] * m[1] * m[5];
    d = d - m[4] * m[2] * m[6];
    d = d - m[7] * m[5] * m[0];
    d = d - m[8] * m[1] * m[3];
    return d;
}

float ref_det_raw(const float* m)
{
    float d = 0.0f;
    d = d + m[0] * m[4] * m[8];
    d = d + m[3] * m[7] * m[2];
    d = d + m[6] * m[1] * m[5];
    d = d - m[0] * m[7] * m[5];
    d = d - m[3] * m[1] * m[8];
    d = d - m[4] * m[6] * m[2];
    return d;
}

void ref_adjugate_over(const float* m, float d, float* out)
{
    const float r[9] = {
        (m[4] * m[8] - m[5] * m[7]) / d,    -(m[1] * m[8] - m[2] * m[7]) / d, (m[1] * m[5] - m[2] * m[4]) / d,
        -(m[3] * m[8] - m[5] * m[6]) / d,   (m[0] * m[8] - m[2] * m[6]) / d,  -(m[0] * m[5] - m[2] * m[3]) / d,
        (m[3] * m[7] - m[4] * m[6]) / d,    -(m[0] * m[7] - m[1] * m[6]) / d, (m[0] * m[4] - m[1] * m[3]) / d,
    };
    for (int k = 0; k < 9; ++k) out[k] = r[k];
}

// lead is 0 for the raw functions' ((0 + p0) + p1) + p2; the members start at p0.
void ref_mult(const float* a, const float* b, float* out, bool lead)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const float p0 = a[i] * b[3 * j], p1 = a[i + 3] * b[3 * j + 1], p2 = a[i + 6] * b[3 * j + 2];
            out[i + 3 * j] = lead ? ((0.0f + p0) + p1) + p2 : (p0 + p1) + p2;
        }
}

cuvect3f ref_normalize(const cuvect3f& a)
{
    const float n = ::sqrtf((a.x * a.x + a.y * a.y) + a.z * a.z);
    return n > 0 ? cuvect3f(a.x / n, a.y / n, a.z / n) : cuvect3f();
}

void ref_hodge(const cuvect3f& u, float* H)
{
    const float h[9] = {0.0f, -u.z, u.y, u.z, 0.0f, -u.x, -u.y, u.x, 0.0f};
    for (int k = 0; k < 9; ++k) H[k] = h[k];
}

// ((0 + sin H) - cos H^2) + (H^2 + I), H^2 by the member product.
void ref_rotmat(const cuvect3f& axis, float angle, float* out)
{
    float H[9], H2[9];
    ref_hodge(ref_normalize(axis), H);
    ref_mult(H, H, H2, false);
    const float s = ::sinf(angle), c = ::cosf(angle);
    for (int k = 0; k < 9; ++k) {
        const float I = (k == 0 || k == 4 || k == 8) ? 1.0f : 0.0f;
        out[k] = ((0.0f + s * H[k]) - c * H2[k]) + (H2[k] + I);
    }
}

// (sin H + (H^2 + I)) - cos H^2, H^2 by mat3f_mult, sine and cosine together.
void ref_rot_raw(const cuvect3f& axis, float angle, float* out)
{
    float H[9], H2[9];
    ref_hodge(ref_normalize(axis), H);
    ref_mult(H, H, H2, true);
    float s, c;
    ::sincosf(angle, &s, &c);
    for (int k = 0; k < 9; ++k) {
        const float I = (k == 0 || k == 4 || k == 8) ? 1.0f : 0.0f;
        out[k] = (s * H[k] + (H2[k] + I)) - c * H2[k];
    }
}

TEST(Cuvect3f, SubscriptFallsBackToX)
{
    using component_ptr = float cuvect3f::*;
    struct subscript_case {
        int i;
        component_ptr component;
    };
    const subscript_case cases[] = {
        {0, &cuvect3f::x}, {1, &cuvect3f::y}, {2, &cuvect3f::z}, {3, &cuvect3f::x}, {-1, &cuvect3f::x}, {100, &cuvect3f::x},
    };
    cuvect3f v(1.0f, 2.0f, 3.0f);
    const cuvect3f& cv = v;
    for (const subscript_case& c : cases) {
        EXPECT_EQ(&v[c.i], &(v.*c.component)) << "index " << c.i;
        EXPECT_EQ(&cv[c.i], &(v.*c.component)) << "const, index " << c.i;
    }
    static_assert(sizeof(cuvect3f) == 3 * sizeof(float), "cuvect3f holds x, y, z and nothing else");
}

TEST(Cumat3f, ConstructorPlacesRowsColumnMajor)
{
    static_assert(sizeof(cumat3f) == 9 * sizeof(float), "cumat3f holds m and nothing else");
    const cumat3f a(1, 2, 3, 4, 5, 6, 7, 8, 9);
    const float want[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
    expect_same_matrix(a.data(), want, "cumat3f(1, ..., 9)");
    EXPECT_EQ(a(0, 1), 2.0f);
    EXPECT_EQ(a[1], 4.0f);

    cumat3f b = a;
    EXPECT_EQ(b.data(), &b.m[0]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(&b(i, j), &b.m[i + 3 * j]) << i << "," << j;
            EXPECT_EQ(&b.at(i, j), &b.m[i + 3 * j]) << i << "," << j;
            EXPECT_EQ(&a.at(i, j), &a.m[i + 3 * j]) << "const " << i << "," << j;
        }
    for (int k = 1; k < 9; ++k) EXPECT_EQ(&b[k], &b.m[k]) << k;

    const cumat3f zero;
    const float zeros[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    expect_same_matrix(zero.m, zeros, "cumat3f()");
    expect_same_matrix(cumat3f_zeros().m, zeros, "cumat3f_zeros()");
    const float eye[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    expect_same_matrix(cumat3f_eye().m, eye, "cumat3f_eye()");
}

TEST(Cumat3f, OutOfRangeAccessorsReachStorageIndexZero)
{
    struct fallback_case {
        const char* what;
        float& (*ref)(cumat3f&);
        const float& (*cref)(const cumat3f&);
    };
    const fallback_case cases[] = {
        {"[9]", [](cumat3f& a) -> float& { return a[9]; }, [](const cumat3f& a) -> const float& { return a[9]; }},
        {"[-1]", [](cumat3f& a) -> float& { return a[-1]; }, [](const cumat3f& a) -> const float& { return a[-1]; }},
        {"(3,0)", [](cumat3f& a) -> float& { return a(3, 0); },
         [](const cumat3f& a) -> const float& { return a(3, 0); }},
        {"(0,-1)", [](cumat3f& a) -> float& { return a(0, -1); },
         [](const cumat3f& a) -> const float& { return a(0, -1); }},
        {"(1,3)", [](cumat3f& a) -> float& { return a(1, 3); },
         [](const cumat3f& a) -> const float& { return a(1, 3); }},
        {"at(3,0)", [](cumat3f& a) -> float& { return a.at(3, 0); },
         [](const cumat3f& a) -> const float& { return a.at(3, 0); }},
        {"at(0,-1)", [](cumat3f& a) -> float& { return a.at(0, -1); },
         [](const cumat3f& a) -> const float& { return a.at(0, -1); }},
    };
    float value = 10.0f;
    for (const fallback_case& c : cases) {
        cumat3f a(1, 2, 3, 4, 5, 6, 7, 8, 9);
        const cumat3f before = a;
        EXPECT_EQ(&c.ref(a), &a.m[0]) << c.what;
        EXPECT_EQ(&c.cref(a), &a.m[0]) << "const " << c.what;
        c.ref(a) = value;
        EXPECT_EQ(a.m[0], value) << "write through " << c.what;
        for (int k = 1; k < 9; ++k) EXPECT_EQ(a.m[k], before.m[k]) << "element " << k << " after writing through " << c.what;
        value += 1.0f;
    }
}

TEST(Cuvect3f, VectorFunctions)
{
    struct vector_case {
        const char* what;
        cuvect3f got, want;
    };
    const cuvect3f X(1, 0, 0), Y(0, 1, 0), zero;
    const vector_case cases[] = {
        {"cross(x, y)", cuvect3f_cross(X, Y), cuvect3f(0, 0, 1)},
        {"cross(y, x)", cuvect3f_cross(Y, X), cuvect3f(0, 0, -1)},
        {"cross((1,0,1), (0,1,-1))", cuvect3f_cross(cuvect3f(1, 0, 1), cuvect3f(0, 1, -1)), cuvect3f(-1, 1, 1)},
        {"normalize(0)", cuvect3f_normalize(zero), zero},
        {"normalize(3,0,4)", cuvect3f_normalize(cuvect3f(3, 0, 4)), cuvect3f(0.6f, 0, 0.8f)},
        {"normalize(NaN,1,1)", cuvect3f_normalize(cuvect3f(fnan, 1, 1)), zero},
        // No scaling: the squared length underflows to 0.
        {"normalize(1e-30,0,0)", cuvect3f_normalize(cuvect3f(1e-30f, 0, 0)), zero},
        {"proj((1,2,3), (0,0,5))", cuvect3f_proj(cuvect3f(1, 2, 3), cuvect3f(0, 0, 5)), cuvect3f(0, 0, 3)},
        {"proj onto 0", cuvect3f_proj(cuvect3f(1, 2, 3), zero), zero},
        // 41 * (1 / 41) is not 1 in float: the quotient must be a true division.
        {"(41,82,123) / 41", cuvect3f(41, 82, 123) / 41.0f, cuvect3f(1, 2, 3)},
        {"(1,2,3) + (4,5,6)", cuvect3f(1, 2, 3) + cuvect3f(4, 5, 6), cuvect3f(5, 7, 9)},
        {"(1,2,3) - (4,5,6)", cuvect3f(1, 2, 3) - cuvect3f(4, 5, 6), cuvect3f(-3, -3, -3)},
        {"(1,2,3) * 2", cuvect3f(1, 2, 3) * 2.0f, cuvect3f(2, 4, 6)},
    };
    for (const vector_case& c : cases) expect_vector(c.got, c.want, c.what);
    EXPECT_EQ(cuvect3f_dot(cuvect3f(1, 2, 3), cuvect3f(4, -5, 6)), 12.0f);
    EXPECT_EQ(cuvect3f_norm(cuvect3f(2, 3, 6)), 7.0f);
}

TEST(Cuvect3f, CompoundOperatorsReadTheScalarThroughItsReference)
{
    struct vector_case {
        const char* what;
        void (*op)(cuvect3f&);
        cuvect3f want;
    };
    const vector_case vcases[] = {
        {"v /= v[0]", [](cuvect3f& v) { v /= v[0]; }, cuvect3f(1, 4, 8)},
        {"v *= v[0]", [](cuvect3f& v) { v *= v[0]; }, cuvect3f(4, 16, 32)},
        {"v /= v.y", [](cuvect3f& v) { v /= v.y; }, cuvect3f(0.5f, 1, 8)},
        {"v += v", [](cuvect3f& v) { v += v; }, cuvect3f(4, 8, 16)},
        {"v -= v", [](cuvect3f& v) { v -= v; }, cuvect3f(0, 0, 0)},
        {"v += (1,1,1)", [](cuvect3f& v) { v += cuvect3f(1, 1, 1); }, cuvect3f(3, 5, 9)},
    };
    for (const vector_case& c : vcases) {
        cuvect3f v(2, 4, 8);
        c.op(v);
        expect_vector(v, c.want, c.what);
    }
    cuvect3f z(0, 4, 8);
    z /= z[0];
    EXPECT_TRUE(std::isnan(z.x) && std::isnan(z.y) && std::isnan(z.z)) << "v /= v[0] with v[0] = 0";

    struct matrix_case {
        const char* what;
        void (*op)(cumat3f&);
        float want[9];
    };
    const matrix_case mcases[] = {
        {"A /= A[4]", [](cumat3f& a) { a /= a[4]; }, {0.2f, 0.4f, 0.6f, 0.8f, 1, 12, 14, 16, 18}},
        {"A *= A[0]", [](cumat3f& a) { a *= a[0]; }, {4, 16, 24, 32, 40, 48, 56, 64, 72}},
        {"A += A", [](cumat3f& a) { a += a; }, {4, 8, 12, 16, 20, 24, 28, 32, 36}},
        {"A -= A", [](cumat3f& a) { a -= a; }, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const matrix_case& c : mcases) {
        cumat3f a = from_storage({2, 4, 6, 8, 10, 12, 14, 16, 18});
        c.op(a);
        expect_same_matrix(a.m, c.want, c.what);
    }

    std::mt19937 gen(3);
    for (int t = 0; t < 50; ++t) {
        const cumat3f a = random_matrix(gen), b = random_matrix(gen);
        const std::string what = "pair " + std::to_string(t);
        cumat3f sq = a, ab = a, sum = a, diff = a;
        sq *= sq;
        ab *= b;
        sum += b;
        diff -= b;
        expect_same_matrix(sq.m, (a * a).m, what + ": A *= A");
        expect_same_matrix(ab.m, (a * b).m, what + ": A *= B");
        expect_same_matrix(sum.m, (a + b).m, what + ": A += B");
        expect_same_matrix(diff.m, (a - b).m, what + ": A -= B");
    }
}

TEST(Cumat3f, InverseEdgeCases)
{
    struct inverse_case {
        const char* what;
        cumat3f a;
        float det;
        float inverse[9];      // inverse()
        float raw_inverse[9];  // mat3f_inverse
    };
    const float Inf = finf, NaN = fnan;
    const inverse_case cases[] = {
        {"zero", cumat3f(), 0.0f,
         {Inf, Inf, Inf, Inf, Inf, Inf, Inf, Inf, Inf},
         {NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN}},
        {"rows 1..9", cumat3f(1, 2, 3, 4, 5, 6, 7, 8, 9), 0.0f,
         {Inf, Inf, Inf, Inf, Inf, Inf, Inf, Inf, Inf},
         {-Inf, Inf, -Inf, Inf, -Inf, Inf, -Inf, Inf, -Inf}},
        {"diag(2,4,8)", cumat3f(2, 0, 0, 0, 4, 0, 0, 0, 8), 64.0f,
         {0.5f, -0.0f, 0.0f, -0.0f, 0.25f, -0.0f, 0.0f, -0.0f, 0.125f},
         {0.5f, -0.0f, 0.0f, -0.0f, 0.25f, -0.0f, 0.0f, -0.0f, 0.125f}},
        {"eye", cumat3f_eye(), 1.0f,
         {1, -0.0f, 0.0f, -0.0f, 1, -0.0f, 0.0f, -0.0f, 1},
         {1, -0.0f, 0.0f, -0.0f, 1, -0.0f, 0.0f, -0.0f, 1}},
        {"NaN at (1,1)", cumat3f(2, 0, 0, 0, NaN, 0, 0, 0, 8), NaN,
         {NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN},
         {NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN}},
    };
    for (const inverse_case& c : cases) {
        cumat3f a = c.a;
        EXPECT_TRUE(same_float(a.det(), c.det)) << c.what << ": det " << a.det();
        EXPECT_TRUE(same_float(mat3f_det(a.m), c.det)) << c.what << ": mat3f_det";
        expect_same_matrix(a.inverse().m, c.inverse, std::string(c.what) + " inverse()");
        mat3f_inverse(a.data());
        expect_same_matrix(a.m, c.raw_inverse, std::string(c.what) + " mat3f_inverse");
    }

    const cumat3f n = -cumat3f(0, 1, -2, 3, 4, 5, 6, 7, NaN);
    const cumat3f p(0, 1, -2, 3, 4, 5, 6, 7, NaN);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(bits(n.m[k]), bits(p.m[k]) ^ 0x80000000u) << "-A, element " << k;
}

TEST(Cumat3f, DetOrdersAndInversesBitForBit)
{
    std::mt19937 gen(17);
    int orders_differ = 0;
    for (int t = 0; t < 1000; ++t) {
        cumat3f a = random_matrix(gen);
        const std::string what = "matrix " + std::to_string(t);
        const float dm = ref_det_member(a.m), dr = ref_det_raw(a.m);
        EXPECT_EQ(bits(a.det()), bits(dm)) << what;
        EXPECT_EQ(bits(mat3f_det(a.m)), bits(dr)) << what;
        orders_differ += bits(dm) != bits(dr);
        float want[9];
        ref_adjugate_over(a.m, dm, want);
        expect_same_matrix(a.inverse().m, want, what + " inverse()");
        ref_adjugate_over(a.m, dr, want);
        mat3f_inverse(a.m);
        expect_same_matrix(a.m, want, what + " mat3f_inverse");
    }
    // The sample only tells the two orders apart if they round differently
    // somewhere.
    EXPECT_GT(orders_differ, 0);
}

TEST(Cumat3f, ProductsTransposeAndCopy)
{
    std::mt19937 gen(7);
    for (int t = 0; t < 100; ++t) {
        cumat3f a = random_matrix(gen), b = random_matrix(gen);
        const std::string what = "pair " + std::to_string(t);
        float want[9], raw_want[9];
        ref_mult(a.m, b.m, want, false);
        ref_mult(a.m, b.m, raw_want, true);
        expect_same_matrix((a * b).m, want, what + " A * B");
        float out[9];
        mat3f_mult(a.m, b.m, out);
        expect_same_matrix(out, raw_want, what + " mat3f_mult");
        cumat3f left = a, right = b;
        mat3f_mult(left.m, b.m, left.m);
        expect_same_matrix(left.m, raw_want, what + " mat3f_mult into a");
        mat3f_mult(a.m, right.m, right.m);
        expect_same_matrix(right.m, raw_want, what + " mat3f_mult into b");

        const cuvect3f v(b.m[0], b.m[1], b.m[2]);
        cuvect3f wv, rv;
        for (int i = 0; i < 3; ++i) {
            wv[i] = (a.m[i] * v[0] + a.m[i + 3] * v[1]) + a.m[i + 6] * v[2];
            rv[i] = ((0.0f + a.m[i] * v[0]) + a.m[i + 3] * v[1]) + a.m[i + 6] * v[2];
        }
        expect_same_vector(a * v, wv, what + " A * v");
        expect_same_vector(mat3f_mult(a.m, v), rv, what + " mat3f_mult(m, v)");
    }

    const cumat3f a(1, 2, 3, 4, 5, 6, 7, 8, 9);
    const cumat3f want_t(1, 4, 7, 2, 5, 8, 3, 6, 9);
    expect_same_matrix(a.transpose().m, want_t.m, "transpose()");
    cumat3f raw = a;
    mat3f_transpose(raw.m);
    expect_same_matrix(raw.m, want_t.m, "mat3f_transpose");
    mat3f_transpose(raw.m);
    expect_same_matrix(raw.m, a.m, "mat3f_transpose twice");

    float dst[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    const float untouched[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    mat3f_copy(dst, nullptr);
    expect_same_matrix(dst, untouched, "mat3f_copy from null");
    mat3f_copy(nullptr, a.m);
    mat3f_copy(dst, a.m);
    expect_same_matrix(dst, a.m, "mat3f_copy");
}

TEST(Cumat3f, HodgeDualsBothWays)
{
    const cuvect3f v(1, 2, 3);
    const float want[9] = {0, -3, 2, 3, 0, -1, -2, 1, 0};
    const cumat3f h = hodge_dual(v);
    expect_same_matrix(h.m, want, "hodge_dual((1,2,3))");
    float raw[9];
    mat3f_hodgedual(v, raw);
    expect_same_matrix(raw, want, "mat3f_hodgedual((1,2,3))");
    expect_vector(hodge_dual(h), v, "hodge_dual of the dual");
    cuvect3f back(9, 9, 9);
    mat3f_hodgedual(raw, back);
    expect_vector(back, v, "mat3f_hodgedual of the dual");
    const cumat3f sym(1, 2, 3, 2, 5, 6, 3, 6, 9);
    expect_vector(hodge_dual(sym), cuvect3f(), "hodge_dual of a symmetric matrix");

    std::mt19937 gen(5);
    for (int t = 0; t < 50; ++t) {
        const cumat3f r = random_matrix(gen);
        const cuvect3f u(r.m[0], r.m[1], r.m[2]), w(r.m[3], r.m[4], r.m[5]);
        expect_vector(hodge_dual(u) * w, cuvect3f_cross(w, u), "hodge_dual(u) * w, case " + std::to_string(t));
    }
}

TEST(Cumat3f, RotationsFromAxisAngle)
{
    const cuvect3f axis(0, 0, 2), e0(1, 0, 0), image(0, -1, 0);
    const cumat3f r = rotmat_from_axisangle(axis, pif / 2.0f);
    cumat3f raw;
    mat3f_rot_from_axisangle(axis, pif / 2.0f, raw.m);
    const cuvect3f got[] = {r * e0, mat3f_mult(raw.m, e0)};
    for (const cuvect3f& g : got)
        for (int n = 0; n < 3; ++n) EXPECT_NEAR(g[n], image[n], 1e-6f) << "component " << n;

    const cumat3f eye = cumat3f_eye();
    for (float angle : {0.0f, 1.0f, -3.0f, pif}) {
        expect_same_matrix(rotmat_from_axisangle(cuvect3f(), angle).m, eye.m,
                           "rotmat_from_axisangle, zero axis, angle " + std::to_string(angle));
        mat3f_rot_from_axisangle(cuvect3f(), angle, raw.m);
        expect_same_matrix(raw.m, eye.m, "mat3f_rot_from_axisangle, zero axis, angle " + std::to_string(angle));
    }

    std::mt19937 gen(11);
    std::uniform_real_distribution<float> u(-4.0f, 4.0f);
    for (int t = 0; t < 200; ++t) {
        const cuvect3f a(u(gen), u(gen), u(gen));
        const float angle = u(gen);
        float want[9];
        ref_rotmat(a, angle, want);
        expect_same_matrix(rotmat_from_axisangle(a, angle).m, want, "rotmat_from_axisangle " + std::to_string(t));
        ref_rot_raw(a, angle, want);
        mat3f_rot_from_axisangle(a, angle, raw.m);
        expect_same_matrix(raw.m, want, "mat3f_rot_from_axisangle " + std::to_string(t));
    }
}

const char* const fixed_vector_lines[] = {
    "a[0] = 1.000, b[0] = 0.000, c[0] = 1.000",
    "a[1] = 0.000, b[1] = 1.000, c[1] = 1.000",
    "a[2] = 1.000, b[2] = -1.000, c[2] = 0.000",
    "a[0] = 1.000, b[0] = 0.000, c[0] = 0.500",
    "a[1] = 0.000, b[1] = 1.000, c[1] = 0.500",
    "a[2] = 1.000, b[2] = -1.000, c[2] = 0.000",
    "a[0] = 1.000, b[0] = 0.000, c[0] = -1.000",
    "a[1] = 0.000, b[1] = 1.000, c[1] = 1.000",
    "a[2] = 1.000, b[2] = -1.000, c[2] = 1.000",
    "c dot a = 0.000, c dot b = 0.000",
    "norm(a)=1.414, norm(b)=1.414, norm(c)=1.732",
    "a[0] = 0.707, b[0] = 0.000, c[0] = -0.577",
    "a[1] = 0.000, b[1] = 0.707, c[1] = 0.577",
    "a[2] = 0.707, b[2] = -0.707, c[2] = 0.577",
    "c dot a = 0.000, c dot b = 0.000",
    "norm(a)=1.000, norm(b)=1.000, norm(c)=1.000",
};

TEST(Cuvect3f, FunctionalTestOutput)
{
    std::srand(2024);
    const std::vector<std::string> out = zefcu_test::lines(zefcu_test::capture_stdout(test_cudavectf_logic1));
    const size_t nfixed = sizeof fixed_vector_lines / sizeof fixed_vector_lines[0];
    ASSERT_EQ(out.size(), 1 + 27 + 3 + nfixed);
    EXPECT_EQ(out[0], "3 dim vector and matrix functional tests on host side");

    const char* const names[] = {"ma", "mb", "mc"};
    for (int n = 0; n < 3; ++n)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const std::string& line = out[1 + 9 * n + 3 * i + j];
                const std::string label = std::string(names[n]) + "[" + std::to_string(i) + "," +
                                          std::to_string(j) + "] = ";
                ASSERT_EQ(line.compare(0, label.size(), label), 0) << line;
                if (n == 2) {
                    EXPECT_NEAR(std::stod(line.substr(label.size())), i == j ? 1.0 : 0.0, 1e-3) << line;
                }
            }
    for (int i = 0; i < 3; ++i) {
        const std::string& line = out[28 + i];
        const std::string label = "a[" + std::to_string(i) + "] = 1.000, b[" + std::to_string(i) + "] = ";
        ASSERT_EQ(line.compare(0, label.size(), label), 0) << line;
        EXPECT_NEAR(std::stod(line.substr(label.size())), 1.0, 1e-3) << line;
    }
    for (size_t k = 0; k < nfixed; ++k) EXPECT_EQ(out[31 + k], fixed_vector_lines[k]);
}

// Within 4 ULP, or within 4 ULP of 1 for results that cancel to about zero
// (the operands are of order 1, and the device may fuse multiply-adds).
void expect_close_to_host(float host, float dev, int k)
{
    EXPECT_TRUE(zefcu_test::ulp_distance(host, dev) <= 4 || std::fabs(host - dev) <= 4 * FLT_EPSILON)
        << "result " << k << ": host " << host << ", device " << dev;
}

// The functional test's computations plus the matrix kit, for the host and a
// one-thread kernel.
struct survey_result {
    float v[100];
};

struct vect3f_survey {
    cumat3f a;  // a well-conditioned matrix

    ZEFCU_HD survey_result operator()() const
    {
        survey_result r;
        int n = 0;
        auto put = [&](const cuvect3f& x) {
            r.v[n++] = x.x;
            r.v[n++] = x.y;
            r.v[n++] = x.z;
        };
        auto put_matrix = [&](const float* m) {
            for (int k = 0; k < 9; ++k) r.v[n++] = m[k];
        };
        cuvect3f p(1, 0, 1), q(0, 1, -1);
        cuvect3f c = p + q;
        put(c);
        put(c / 2.0f);
        c = cuvect3f_cross(p, q);
        put(c);
        r.v[n++] = cuvect3f_dot(c, p);
        r.v[n++] = cuvect3f_norm(c);
        p = cuvect3f_normalize(p);
        c = cuvect3f_normalize(c);
        put(p);
        put(c);
        r.v[n++] = cuvect3f_dot(c, p);
        put(cuvect3f_proj(cuvect3f(0.3f, -1.7f, 2.9f), cuvect3f(1.1f, 0.4f, -0.6f)));

        r.v[n++] = a.det();
        const cumat3f inv = a.inverse();
        put_matrix(inv.m);
        put_matrix((a * inv).m);
        cumat3f raw = a, src = a, prod;
        r.v[n++] = mat3f_det(raw.m);
        mat3f_inverse(raw.m);
        mat3f_mult(raw.m, src.data(), prod.m);
        put_matrix(prod.m);
        put(a * cuvect3f(1.0f, -2.0f, 0.5f));
        put(mat3f_mult(raw.m, cuvect3f(1.0f, -2.0f, 0.5f)));

        const cuvect3f axis(0.2f, -0.9f, 0.4f);
        put_matrix(rotmat_from_axisangle(axis, 0.7f).m);
        mat3f_rot_from_axisangle(axis, 0.7f, prod.m);
        put_matrix(prod.m);
        put(hodge_dual(raw));
        while (n < 100) r.v[n++] = 0.0f;
        return r;
    }
};

TEST(Cuvect3f, DeviceAgreesWithHost)
{
    const vect3f_survey survey{cumat3f(2.0f, 1.0f, 0.5f, 0.25f, 3.0f, 1.0f, 1.0f, 0.5f, 4.0f)};
    const survey_result host = survey();
    const survey_result dev = zefcu_test::on_device(survey);
    for (int k = 0; k < 100; ++k) expect_close_to_host(host.v[k], dev.v[k], k);
}

}  // namespace
