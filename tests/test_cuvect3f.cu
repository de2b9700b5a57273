#include "support/zefcu_test.hpp"
#include "support/device_agreement.hpp"
#include "support/vect3_cases.hpp"

#include <math.h>

#include <cmath>
#include <random>
#include <string>

using namespace zefcuda;
using zefcu_test::bits;
using vect3_cases::expect_same_matrix;
using vect3_cases::expect_vector;

namespace {

cumat3f from_storage(const float (&s)[9])
{
    cumat3f a;
    for (int k = 0; k < 9; ++k) a.m[k] = s[k];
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

struct kit {
    using real = float;
    using vect = cuvect3f;
    using mat = cumat3f;
    using generator = std::mt19937;
    static constexpr const char* raw = "mat3f";
    static constexpr float nan = zefcuda::fnan;
    static constexpr float inf = zefcuda::finf;
    static constexpr float pi = pif;

    ZEFCU_HD static cuvect3f cross(const cuvect3f& a, const cuvect3f& b) { return cuvect3f_cross(a, b); }
    ZEFCU_HD static float dot(const cuvect3f& a, const cuvect3f& b) { return cuvect3f_dot(a, b); }
    ZEFCU_HD static float norm(const cuvect3f& a) { return cuvect3f_norm(a); }
    ZEFCU_HD static cuvect3f normalize(const cuvect3f& a) { return cuvect3f_normalize(a); }
    ZEFCU_HD static cuvect3f proj(const cuvect3f& a, const cuvect3f& b) { return cuvect3f_proj(a, b); }

    static cumat3f from_rows(const float (&r)[9]) { return cumat3f(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]); }
    static float det_raw(const float* m) { return mat3f_det(m); }
    static void inverse_raw(float* m) { mat3f_inverse(m); }
    static void mult_raw(const float* a, const float* b, float* out) { mat3f_mult(a, b, out); }
    static cuvect3f mult_raw(const float* m, const cuvect3f& v) { return mat3f_mult(m, v); }
    static void transpose_raw(float* m) { mat3f_transpose(m); }
    static void copy_raw(float* dst, const float* src) { mat3f_copy(dst, src); }
    static void hodge_raw(const cuvect3f& v, float* out) { mat3f_hodgedual(v, out); }
    static void hodge_raw(const float* m, cuvect3f& v) { mat3f_hodgedual(m, v); }
    static cumat3f hodge(const cuvect3f& u) { return hodge_dual(u); }
    static void rot_raw(const cuvect3f& axis, float angle, float* out) { mat3f_rot_from_axisangle(axis, angle, out); }

    static void ref_product(const float* a, const float* b, float* out) { ref_mult(a, b, out, false); }
    static void ref_raw_product(const float* a, const float* b, float* out) { ref_mult(a, b, out, true); }
    static cuvect3f ref_product(const float* m, const cuvect3f& v)
    {
        cuvect3f r;
        for (int i = 0; i < 3; ++i) r[i] = (m[i] * v[0] + m[i + 3] * v[1]) + m[i + 6] * v[2];
        return r;
    }
    static cuvect3f ref_raw_product(const float* m, const cuvect3f& v)
    {
        cuvect3f r;
        for (int i = 0; i < 3; ++i) r[i] = ((0.0f + m[i] * v[0]) + m[i + 3] * v[1]) + m[i + 6] * v[2];
        return r;
    }
};

cumat3f random_matrix(std::mt19937& gen) { return vect3_cases::random_matrix<kit>(gen); }

TEST(Cuvect3f, SubscriptFallsBackToX)
{
    vect3_cases::expect_subscript_falls_back_to_x<cuvect3f, float>();
    static_assert(sizeof(cuvect3f) == 3 * sizeof(float), "cuvect3f holds x, y, z and nothing else");
}

TEST(Cuvect3f, ConstOperandsAndScalarOnTheLeft) { vect3_cases::expect_const_operands_and_left_product<kit>(); }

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
    vect3_cases::expect_shared_vector_functions<kit>();
    struct vector_case {
        const char* what;
        cuvect3f got, want;
    };
    const vector_case cases[] = {
        // No scaling: the squared length underflows to 0.
        {"normalize(1e-30,0,0)", cuvect3f_normalize(cuvect3f(1e-30f, 0, 0)), cuvect3f()},
        // 41 * (1 / 41) is not 1 in float: the quotient must be a true division.
        {"(41,82,123) / 41", cuvect3f(41, 82, 123) / 41.0f, cuvect3f(1, 2, 3)},
        {"(1,2,3) + (4,5,6)", cuvect3f(1, 2, 3) + cuvect3f(4, 5, 6), cuvect3f(5, 7, 9)},
        {"(1,2,3) - (4,5,6)", cuvect3f(1, 2, 3) - cuvect3f(4, 5, 6), cuvect3f(-3, -3, -3)},
        {"(1,2,3) * 2", cuvect3f(1, 2, 3) * 2.0f, cuvect3f(2, 4, 6)},
    };
    for (const vector_case& c : cases) expect_vector(c.got, c.want, c.what);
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
    vect3_cases::expect_inverse_edge_cases<kit>();
    vect3_cases::expect_negation_flips_sign_bits<kit>();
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
    vect3_cases::expect_products_in_their_written_orders<kit>();
    vect3_cases::expect_transpose_and_copy<kit>();
}

// Products of negative zeros tell the orders apart: the members add the three
// products directly (-0 + -0 + -0 = -0), the raw functions start from +0.
TEST(Cumat3f, ProductsOfNegativeZerosShowTheLeadingZero)
{
    const cumat3f a(-1, -1, -1, -1, -1, -1, -1, -1, -1);
    const cumat3f zero;
    const cuvect3f v;
    float raw_a[9], raw_zero[9], raw_c[9];
    mat3f_copy(raw_a, a.data());
    mat3f_copy(raw_zero, zero.data());
    mat3f_mult(raw_a, raw_zero, raw_c);
    const cumat3f c = a * zero;
    cumat3f c_in_place = a;
    c_in_place *= zero;
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(bits(c.m[k]), bits(-0.0f)) << k;
        EXPECT_EQ(bits(c_in_place.m[k]), bits(-0.0f)) << k;
        EXPECT_EQ(bits(raw_c[k]), bits(0.0f)) << k;
    }
    const cuvect3f w = a * v;
    const cuvect3f w_raw = mat3f_mult(raw_a, v);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bits(w[i]), bits(-0.0f)) << i;
        EXPECT_EQ(bits(w_raw[i]), bits(0.0f)) << i;
    }
}

TEST(Cumat3f, HodgeDualsBothWays)
{
    const cuvect3f v(1, 2, 3);
    const float want[9] = {0, -3, 2, 3, 0, -1, -2, 1, 0};
    const cumat3f h = hodge_dual(v);
    expect_same_matrix(h.m, want, "hodge_dual((1,2,3))");
    expect_vector(hodge_dual(h), v, "hodge_dual of the dual");
    const cumat3f sym(1, 2, 3, 2, 5, 6, 3, 6, 9);
    expect_vector(hodge_dual(sym), cuvect3f(), "hodge_dual of a symmetric matrix");
    vect3_cases::expect_raw_hodge_duals<kit>();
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
    }
    vect3_cases::expect_raw_rotation_of_zero_axis_is_eye<kit>();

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

TEST(Cuvect3f, FunctionalTestOutput) { vect3_cases::expect_functional_output(test_cudavectf_logic1); }

TEST(Cuvect3f, DeviceAgreesWithHost)
{
    zefcu_test::expect_device_agrees(zefcu_test::survey3<float>{
        {2.0f, 1.0f, 0.5f, 0.25f, 3.0f, 1.0f, 1.0f, 0.5f, 4.0f}, {0.3f, -1.7f, 2.9f}, {0.2f, -0.9f, 0.4f}, 0.7f});
}

}  // namespace
