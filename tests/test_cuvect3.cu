#include "support/zefcu_test.hpp"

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

const double dinf = zefcuda::inf;
const double dnan = zefcuda::nan;

// Equal bit patterns (so +0 and -0 differ), or both NaN whatever their payload.
bool same_double(double a, double b) { return (a != a && b != b) || bits(a) == bits(b); }

void expect_same_matrix(const double* got, const double* want, const std::string& what)
{
    for (int k = 0; k < 9; ++k)
        EXPECT_TRUE(same_double(got[k], want[k]))
            << what << ", storage index " << k << ": " << got[k] << " instead of " << want[k];
}

void expect_vector(const cuvect3& got, const cuvect3& want, const std::string& what)
{
    for (int n = 0; n < 3; ++n) EXPECT_EQ(got[n], want[n]) << what << ", component " << n;
}

// Rows as the reader writes them, stored column-major.
cumat3 from_rows(const double (&r)[9])
{
    cumat3 a;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a(i, j) = r[3 * i + j];
    return a;
}

cumat3 random_matrix(std::mt19937_64& gen)
{
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    cumat3 a;
    for (double& e : a.m) e = u(gen);
    return a;
}

// Independent evaluations of the written orders, in row/column terms.
double ref_det(const double* m)
{
    auto M = [m](int i, int j) { return m[i + 3 * j]; };
    double d = M(0, 0) * M(1, 1) * M(2, 2) + 0.0;
    d = d + M(0, 1) * M(1, 2) * M(2, 0);
    d = d + M(0, 2) * M(1, 0) * M(2, 1);
    d = d - M(0, 0) * M(1, 2) * M(2, 1);
    d = d - M(0, 1) * M(1, 0) * M(2, 2);
    d = d - M(0, 2) * M(1, 1) * M(2, 0);
    return d;
}

// Cofactor C(i, j) / d placed at (j, i): the adjugate over the determinant.
void ref_inverse(const double* m, double* out)
{
    auto M = [m](int i, int j) { return m[i + 3 * j]; };
    const double d = ref_det(m);
    double C[3][3];
    C[0][0] = M(1, 1) * M(2, 2) - M(1, 2) * M(2, 1);
    C[0][1] = -(M(1, 0) * M(2, 2) - M(1, 2) * M(2, 0));
    C[0][2] = M(1, 0) * M(2, 1) - M(1, 1) * M(2, 0);
    C[1][0] = -(M(0, 1) * M(2, 2) - M(0, 2) * M(2, 1));
    C[1][1] = M(0, 0) * M(2, 2) - M(0, 2) * M(2, 0);
    C[1][2] = -(M(0, 0) * M(2, 1) - M(0, 1) * M(2, 0));
    C[2][0] = M(0, 1) * M(1, 2) - M(0, 2) * M(1, 1);
    C[2][1] = -(M(0, 0) * M(1, 2) - M(0, 2) * M(1, 0));
    C[2][2] = M(0, 0) * M(1, 1) - M(0, 1) * M(1, 0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[j + 3 * i] = C[i][j] / d;
}

// r_i <- M(i, j) v_j + r_i from r = 0.
cuvect3 ref_mult(const double* m, const cuvect3& v)
{
    cuvect3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i] = m[i + 3 * j] * v[j] + r[i];
    return r;
}

void ref_mult(const double* a, const double* b, double* out)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double c = 0.0;
            for (int k = 0; k < 3; ++k) c = a[i + 3 * k] * b[k + 3 * j] + c;
            out[i + 3 * j] = c;
        }
}

void ref_rotation(cuvect3 axis, double angle, double* out)
{
    const double len = std::sqrt((axis.x * axis.x + axis.y * axis.y) + axis.z * axis.z);
    const cuvect3 n = len > 0 ? cuvect3(axis.x / len, axis.y / len, axis.z / len) : cuvect3();
    const double H[9] = {0.0, -n.z, n.y, n.z, 0.0, -n.x, -n.y, n.x, 0.0};
    double H2[9];
    ref_mult(H, H, H2);
    const double s = std::sin(angle), c = std::cos(angle);
    for (int k = 0; k < 9; ++k) {
        const double I = (k == 0 || k == 4 || k == 8) ? 1.0 : 0.0;
        out[k] = (s * H[k] + (I + H2[k])) - c * H2[k];
    }
}

TEST(Cuvect3, SubscriptNeverLeavesTheVector)
{
    using component_ptr = double cuvect3::*;
    struct subscript_case {
        int i;
        component_ptr component;
    };
    const subscript_case cases[] = {
        {0, &cuvect3::x}, {1, &cuvect3::y}, {2, &cuvect3::z}, {3, &cuvect3::x}, {100, &cuvect3::x}, {-1, &cuvect3::x},
    };
    cuvect3 v(1.0, 2.0, 3.0);
    const cuvect3& cv = v;
    for (const subscript_case& c : cases) {
        EXPECT_EQ(&v[c.i], &(v.*c.component)) << "index " << c.i;
        EXPECT_EQ(&cv[c.i], &(v.*c.component)) << "const, index " << c.i;
    }
    v[3] = 7.0;
    EXPECT_EQ(v.x, 7.0);
    static_assert(sizeof(cuvect3) == 3 * sizeof(double), "cuvect3 holds x, y, z and nothing else");
}

TEST(Cumat3, AccessorsReadColumnMajorStorage)
{
    static_assert(sizeof(cumat3) == 9 * sizeof(double), "cumat3 holds m and nothing else");
    cumat3 a;
    for (int k = 0; k < 9; ++k) EXPECT_EQ(bits(a.m[k]), 0u) << "default element " << k;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(&a(i, j), &a.m[i + 3 * j]) << i << "," << j;
            EXPECT_EQ(&a.at(i, j), &a.m[i + 3 * j]) << i << "," << j;
            EXPECT_EQ(&a[i + 3 * j], &a.m[i + 3 * j]);
        }
    const cumat3 b = from_rows({1, 2, 3, 4, 5, 6, 7, 8, 9});
    const double want[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
    expect_same_matrix(b.m, want, "rows (1 2 3) (4 5 6) (7 8 9)");
}

TEST(Cuvect3, VectorFunctions)
{
    struct vector_case {
        const char* what;
        cuvect3 got, want;
    };
    const cuvect3 X(1, 0, 0), Y(0, 1, 0), zero;
    const vector_case cases[] = {
        {"cross(x, y)", cuvect3_cross(X, Y), cuvect3(0, 0, 1)},
        {"cross(y, x)", cuvect3_cross(Y, X), cuvect3(0, 0, -1)},
        {"cross((1,0,1), (0,1,-1))", cuvect3_cross(cuvect3(1, 0, 1), cuvect3(0, 1, -1)), cuvect3(-1, 1, 1)},
        {"normalize(0)", cuvect3_normalize(zero), zero},
        {"normalize(3,0,4)", cuvect3_normalize(cuvect3(3, 0, 4)), cuvect3(0.6, 0, 0.8)},
        {"normalize(NaN,1,1)", cuvect3_normalize(cuvect3(dnan, 1, 1)), zero},
        {"proj((1,2,3), (0,0,5))", cuvect3_proj(cuvect3(1, 2, 3), cuvect3(0, 0, 5)), cuvect3(0, 0, 3)},
        {"proj onto 0", cuvect3_proj(cuvect3(1, 2, 3), zero), zero},
        // 49 * (1 / 49) is not 1: the quotient must be a true division.
        {"(49,98,147) / 49", cuvect3(49, 98, 147) / 49.0, cuvect3(1, 2, 3)},
    };
    for (const vector_case& c : cases) expect_vector(c.got, c.want, c.what);

    EXPECT_EQ(cuvect3_dot(cuvect3(1, 2, 3), cuvect3(4, -5, 6)), 12.0);
    EXPECT_EQ(cuvect3_norm(cuvect3(2, 3, 6)), 7.0);
    const cuvect3 n = -cuvect3(0, 1, -2);
    EXPECT_EQ(bits(n.x), bits(-0.0));
    expect_vector(n, cuvect3(0, -1, 2), "-(0,1,-2)");
    cumat3 a = from_rows({0, 1, -2, 3, 4, 5, 6, 7, dnan});
    const cumat3 na = -a;
    for (int k = 0; k < 9; ++k) EXPECT_EQ(bits(na.m[k]), bits(a.m[k]) ^ 0x8000000000000000ull) << k;
}

TEST(Cumat3, InverseEdgeCases)
{
    struct inverse_case {
        const char* what;
        double rows[9];
        double det;
        double inverse[9];      // inverse()
        double raw_inverse[9];  // mat3_inverse, storage order
    };
    const double Inf = dinf;
    const inverse_case cases[] = {
        {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0,
         {Inf, Inf, Inf, Inf, Inf, Inf, Inf, Inf, Inf},
         {dnan, dnan, dnan, dnan, dnan, dnan, dnan, dnan, dnan}},
        {"rows 1..9", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.0,
         {Inf, Inf, Inf, Inf, Inf, Inf, Inf, Inf, Inf},
         {-Inf, Inf, -Inf, Inf, -Inf, Inf, -Inf, Inf, -Inf}},
        {"diag(2,4,8)", {2, 0, 0, 0, 4, 0, 0, 0, 8}, 64.0,
         {0.5, -0.0, 0.0, -0.0, 0.25, -0.0, 0.0, -0.0, 0.125},
         {0.5, -0.0, 0.0, -0.0, 0.25, -0.0, 0.0, -0.0, 0.125}},
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0,
         {1, -0.0, 0.0, -0.0, 1, -0.0, 0.0, -0.0, 1},
         {1, -0.0, 0.0, -0.0, 1, -0.0, 0.0, -0.0, 1}},
        {"NaN at (1,1)", {2, 0, 0, 0, dnan, 0, 0, 0, 8}, dnan,
         {dnan, dnan, dnan, dnan, dnan, dnan, dnan, dnan, dnan},
         {dnan, dnan, dnan, dnan, dnan, dnan, dnan, dnan, dnan}},
    };
    for (const inverse_case& c : cases) {
        cumat3 a = from_rows(c.rows);
        const cumat3 before = a;
        EXPECT_TRUE(same_double(a.det(), c.det)) << c.what << ": det " << a.det();
        EXPECT_TRUE(same_double(mat3_det(a.m), c.det)) << c.what << ": mat3_det";
        expect_same_matrix(a.inverse().m, c.inverse, std::string(c.what) + " inverse()");
        expect_same_matrix(a.m, before.m, std::string(c.what) + " left unchanged");
        mat3_inverse(a.m);
        expect_same_matrix(a.m, c.raw_inverse, std::string(c.what) + " mat3_inverse");
    }
}

TEST(Cumat3, DetAndInversesFollowTheWrittenOrderBitForBit)
{
    std::mt19937_64 gen(31);
    for (int t = 0; t < 500; ++t) {
        cumat3 a = random_matrix(gen);
        const std::string what = "matrix " + std::to_string(t);
        const double d = ref_det(a.m);
        EXPECT_EQ(bits(a.det()), bits(d)) << what;
        EXPECT_EQ(bits(mat3_det(a.m)), bits(d)) << what;
        double want[9];
        ref_inverse(a.m, want);
        expect_same_matrix(a.inverse().m, want, what + " inverse()");
        mat3_inverse(a.m);
        expect_same_matrix(a.m, want, what + " mat3_inverse");
    }
}

TEST(Cumat3, ProductsTransposeAndCopy)
{
    std::mt19937_64 gen(7);
    for (int t = 0; t < 100; ++t) {
        cumat3 a = random_matrix(gen), b = random_matrix(gen);
        const std::string what = "pair " + std::to_string(t);
        double want[9];
        ref_mult(a.m, b.m, want);
        expect_same_matrix((a * b).m, want, what + " A * B");
        double out[9];
        mat3_mult(a.m, b.m, out);
        expect_same_matrix(out, want, what + " mat3_mult");
        cumat3 left = a, right = b;
        mat3_mult(left.m, b.m, left.m);
        expect_same_matrix(left.m, want, what + " mat3_mult into a");
        mat3_mult(a.m, right.m, right.m);
        expect_same_matrix(right.m, want, what + " mat3_mult into b");

        const cuvect3 v(b.m[0], b.m[1], b.m[2]);
        const cuvect3 wv = ref_mult(a.m, v);
        const cuvect3 av = a * v, rv = mat3_mult(a.m, v);
        for (int n = 0; n < 3; ++n) {
            EXPECT_EQ(bits(av[n]), bits(wv[n])) << what << " A * v, component " << n;
            EXPECT_EQ(bits(rv[n]), bits(wv[n])) << what << " mat3_mult(m, v), component " << n;
        }
    }

    cumat3 a = from_rows({1, 2, 3, 4, 5, 6, 7, 8, 9});
    const cumat3 t = a.transpose();
    const cumat3 want_t = from_rows({1, 4, 7, 2, 5, 8, 3, 6, 9});
    expect_same_matrix(t.m, want_t.m, "transpose()");
    cumat3 raw = a;
    mat3_transpose(raw.m);
    expect_same_matrix(raw.m, want_t.m, "mat3_transpose");
    mat3_transpose(raw.m);
    expect_same_matrix(raw.m, a.m, "mat3_transpose twice");

    double dst[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    const double untouched[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    mat3_copy(dst, nullptr);
    expect_same_matrix(dst, untouched, "mat3_copy from null");
    mat3_copy(nullptr, a.m);
    mat3_copy(dst, a.m);
    expect_same_matrix(dst, a.m, "mat3_copy");
}

TEST(Mat3, HodgeDualsBothWays)
{
    double h[9];
    mat3_hodgedual(cuvect3(1, 2, 3), h);
    const double want[9] = {0, -3, 2, 3, 0, -1, -2, 1, 0};
    expect_same_matrix(h, want, "dual of (1,2,3)");
    cuvect3 v(9, 9, 9);
    mat3_hodgedual(h, v);
    expect_vector(v, cuvect3(1, 2, 3), "dual of the dual");
    double sym[9] = {1, 2, 3, 2, 5, 6, 3, 6, 9};
    mat3_hodgedual(sym, v);
    expect_vector(v, cuvect3(0, 0, 0), "dual of a symmetric matrix");

    std::mt19937_64 gen(5);
    for (int t = 0; t < 50; ++t) {
        cumat3 r = random_matrix(gen);
        const cuvect3 u(r.m[0], r.m[1], r.m[2]), w(r.m[3], r.m[4], r.m[5]);
        cumat3 H;
        mat3_hodgedual(u, H.m);
        expect_vector(H * w, cuvect3_cross(w, u), "H(u) w == w x u, case " + std::to_string(t));
    }
}

TEST(Mat3, RotationFromAxisAngle)
{
    struct rotation_case {
        cuvect3 axis;
        cuvect3 v, image;
    };
    const rotation_case cases[] = {
        {cuvect3(0, 0, 2), cuvect3(1, 0, 0), cuvect3(0, -1, 0)},
        {cuvect3(0, 0, 1), cuvect3(0, 1, 0), cuvect3(1, 0, 0)},
        {cuvect3(3, 0, 0), cuvect3(0, 1, 0), cuvect3(0, 0, -1)},
    };
    for (const rotation_case& c : cases) {
        double R[9];
        mat3_rot_from_axisangle(c.axis, pi / 2.0, R);
        const cuvect3 got = mat3_mult(R, c.v);
        for (int n = 0; n < 3; ++n)
            EXPECT_NEAR(got[n], c.image[n], 1e-15) << "axis (" << c.axis.x << "," << c.axis.y << "," << c.axis.z
                                                   << "), component " << n;
    }
    double R[9];
    mat3_rot_from_axisangle(cuvect3(0, 0, 2), pi / 2.0, R);
    const double want[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(R[k], want[k], 1e-15) << k;

    const double eye[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (double angle : {0.0, 1.0, -3.0, pi}) {
        mat3_rot_from_axisangle(cuvect3(), angle, R);
        expect_same_matrix(R, eye, "zero axis, angle " + std::to_string(angle));
    }

    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> u(-4.0, 4.0);
    for (int t = 0; t < 100; ++t) {
        const cuvect3 axis(u(gen), u(gen), u(gen));
        const double angle = u(gen);
        double got[9], ref[9];
        mat3_rot_from_axisangle(axis, angle, got);
        ref_rotation(axis, angle, ref);
        expect_same_matrix(got, ref, "rotation " + std::to_string(t));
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

TEST(Cuvect3, FunctionalTestOutput)
{
    std::srand(2024);
    const std::vector<std::string> out = zefcu_test::lines(zefcu_test::capture_stdout(test_cudavect_logic1));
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
void expect_close_to_host(double host, double dev, int k)
{
    EXPECT_TRUE(zefcu_test::ulp_distance(host, dev) <= 4 || std::fabs(host - dev) <= 4 * DBL_EPSILON)
        << "result " << k << ": host " << host << ", device " << dev;
}

// The functional test's computations plus the matrix kit, for the host and a
// one-thread kernel.
struct survey_result {
    double v[80];
};

struct vect3_survey {
    double a[9];  // a well-conditioned matrix

    ZEFCU_HD survey_result operator()() const
    {
        survey_result r;
        int n = 0;
        auto put = [&](cuvect3 x) {
            r.v[n++] = x.x;
            r.v[n++] = x.y;
            r.v[n++] = x.z;
        };
        cuvect3 p(1, 0, 1), q(0, 1, -1);
        cuvect3 c = p + q;
        put(c);
        put(c / 2.0);
        c = cuvect3_cross(p, q);
        put(c);
        r.v[n++] = cuvect3_dot(c, p);
        r.v[n++] = cuvect3_norm(c);
        p = cuvect3_normalize(p);
        c = cuvect3_normalize(c);
        put(p);
        put(c);
        r.v[n++] = cuvect3_dot(c, p);
        put(cuvect3_proj(cuvect3(0.3, -1.7, 2.9), cuvect3(1.1, 0.4, -0.6)));

        cumat3 m;
        for (int k = 0; k < 9; ++k) m.m[k] = a[k];
        r.v[n++] = m.det();
        const cumat3 inv = m.inverse();
        for (int k = 0; k < 9; ++k) r.v[n++] = inv.m[k];
        double raw[9], prod[9];
        mat3_copy(raw, a);
        mat3_inverse(raw);
        mat3_mult(raw, m.m, prod);
        for (int k = 0; k < 9; ++k) r.v[n++] = prod[k];
        put(m * cuvect3(1.0, -2.0, 0.5));

        double rot[9];
        mat3_rot_from_axisangle(cuvect3(0.2, -0.9, 0.4), 0.7, rot);
        for (int k = 0; k < 9; ++k) r.v[n++] = rot[k];
        cuvect3 back;
        mat3_hodgedual(raw, back);
        put(back);
        while (n < 80) r.v[n++] = 0.0;
        return r;
    }
};

TEST(Cuvect3, DeviceAgreesWithHost)
{
    const vect3_survey survey{{2.0, 0.25, 1.0, 1.0, 3.0, 0.5, 0.5, 1.0, 4.0}};
    const survey_result host = survey();
    const survey_result dev = zefcu_test::on_device(survey);
    for (int k = 0; k < 80; ++k) expect_close_to_host(host.v[k], dev.v[k], k);
}

}  // namespace
