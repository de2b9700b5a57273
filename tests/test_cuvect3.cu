#include "support/zefcu_test.hpp"
#include "support/device_agreement.hpp"
#include "support/vect3_cases.hpp"

#include <cmath>
#include <random>
#include <string>

using namespace zefcuda;
using zefcu_test::bits;
using vect3_cases::expect_same_matrix;
using vect3_cases::expect_vector;

namespace {

// Rows as the reader writes them, stored column-major.
cumat3 from_rows(const double (&r)[9])
{
    cumat3 a;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a(i, j) = r[3 * i + j];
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

struct kit {
    using real = double;
    using vect = cuvect3;
    using mat = cumat3;
    using generator = std::mt19937_64;
    static constexpr const char* raw = "mat3";
    static constexpr double nan = zefcuda::nan;
    static constexpr double inf = zefcuda::inf;
    static constexpr double pi = zefcuda::pi;

    ZEFCU_HD static cuvect3 cross(const cuvect3& a, const cuvect3& b) { return cuvect3_cross(a, b); }
    ZEFCU_HD static double dot(const cuvect3& a, const cuvect3& b) { return cuvect3_dot(a, b); }
    ZEFCU_HD static double norm(const cuvect3& a) { return cuvect3_norm(a); }
    ZEFCU_HD static cuvect3 normalize(const cuvect3& a) { return cuvect3_normalize(a); }
    ZEFCU_HD static cuvect3 proj(const cuvect3& a, const cuvect3& b) { return cuvect3_proj(a, b); }

    static cumat3 from_rows(const double (&r)[9]) { return ::from_rows(r); }
    static double det_raw(const double* m) { return mat3_det(m); }
    static void inverse_raw(double* m) { mat3_inverse(m); }
    static void mult_raw(const double* a, const double* b, double* out) { mat3_mult(a, b, out); }
    static cuvect3 mult_raw(const double* m, const cuvect3& v) { return mat3_mult(m, v); }
    static void transpose_raw(double* m) { mat3_transpose(m); }
    static void copy_raw(double* dst, const double* src) { mat3_copy(dst, src); }
    static void hodge_raw(const cuvect3& v, double* out) { mat3_hodgedual(v, out); }
    static void hodge_raw(const double* m, cuvect3& v) { mat3_hodgedual(m, v); }
    static cumat3 hodge(const cuvect3& u)
    {
        cumat3 h;
        mat3_hodgedual(u, h.m);
        return h;
    }
    static void rot_raw(const cuvect3& axis, double angle, double* out) { mat3_rot_from_axisangle(axis, angle, out); }

    // The members and the raw functions share one order here.
    static void ref_product(const double* a, const double* b, double* out) { ref_mult(a, b, out); }
    static void ref_raw_product(const double* a, const double* b, double* out) { ref_mult(a, b, out); }
    static cuvect3 ref_product(const double* m, const cuvect3& v) { return ref_mult(m, v); }
    static cuvect3 ref_raw_product(const double* m, const cuvect3& v) { return ref_mult(m, v); }
};

cumat3 random_matrix(std::mt19937_64& gen) { return vect3_cases::random_matrix<kit>(gen); }

TEST(Cuvect3, SubscriptNeverLeavesTheVector)
{
    vect3_cases::expect_subscript_falls_back_to_x<cuvect3, double>();
    cuvect3 v(1.0, 2.0, 3.0);
    v[3] = 7.0;
    EXPECT_EQ(v.x, 7.0);
    static_assert(sizeof(cuvect3) == 3 * sizeof(double), "cuvect3 holds x, y, z and nothing else");
}

TEST(Cuvect3, ConstOperandsAndScalarOnTheLeft) { vect3_cases::expect_const_operands_and_left_product<kit>(); }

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
    vect3_cases::expect_shared_vector_functions<kit>();
    // 49 * (1 / 49) is not 1: the quotient must be a true division.
    expect_vector(cuvect3(49, 98, 147) / 49.0, cuvect3(1, 2, 3), "(49,98,147) / 49");

    const cuvect3 n = -cuvect3(0, 1, -2);
    EXPECT_EQ(bits(n.x), bits(-0.0));
    expect_vector(n, cuvect3(0, -1, 2), "-(0,1,-2)");
    vect3_cases::expect_negation_flips_sign_bits<kit>();
}

TEST(Cumat3, InverseEdgeCases) { vect3_cases::expect_inverse_edge_cases<kit>(); }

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
    vect3_cases::expect_products_in_their_written_orders<kit>();
    vect3_cases::expect_transpose_and_copy<kit>();
}

TEST(Mat3, HodgeDualsBothWays) { vect3_cases::expect_raw_hodge_duals<kit>(); }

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

    vect3_cases::expect_raw_rotation_of_zero_axis_is_eye<kit>();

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

TEST(Cuvect3, FunctionalTestOutput) { vect3_cases::expect_functional_output(test_cudavect_logic1); }

TEST(Cuvect3, DeviceAgreesWithHost)
{
    zefcu_test::expect_device_agrees(zefcu_test::survey3<double>{
        {2.0, 0.25, 1.0, 1.0, 3.0, 0.5, 0.5, 1.0, 4.0}, {0.3, -1.7, 2.9}, {0.2, -0.9, 0.4}, 0.7});
}

}  // namespace
