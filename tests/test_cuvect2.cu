#include "support/zefcu_test.hpp"
#include "support/device_agreement.hpp"

#include <climits>
#include <cmath>

using namespace zefcuda;

namespace {

using zefcu_test::expect_bits;

// The double and the float kit under one set of names, so that one table of
// cases runs through both.
struct prec_double {
    using T = double;
    using vec = cuvect2;
    using mat = cumat2;
    static constexpr const char* name = "double";
    ZEFCU_HD static T infinity() { return inf; }
    ZEFCU_HD static T dot(vec a, vec b) { return cuvect2_dot(a, b); }
    ZEFCU_HD static T cross(vec a, vec b) { return cuvect2_cross(a, b); }
    ZEFCU_HD static T norm(vec a) { return cuvect2_norm(a); }
    ZEFCU_HD static vec normalize(vec a) { return cuvect2_normalize(a); }
    ZEFCU_HD static vec proj(vec a, vec b) { return cuvect2_proj(a, b); }
    ZEFCU_HD static void copy(T* dst, const T* src) { mat2_copy(dst, src); }
    ZEFCU_HD static void transpose(T* m) { mat2_transpose(m); }
    ZEFCU_HD static void inverse(T* m) { mat2_inverse(m); }
    ZEFCU_HD static void rot(T angle, T* m) { mat2_rot_from_angle(angle, m); }
    ZEFCU_HD static void mult(const T* a, const T* b, T* out) { mat2_mult(a, b, out); }
    ZEFCU_HD static vec mult(const T* m, vec v) { return mat2_mult(m, v); }
    static void self_test() { test_cuvect2_1(); }
    // x / s differs from x * (1 / s) here.
    static constexpr T div_x = 3, div_s = 10, div_q = 0.3;
};

struct prec_float {
    using T = float;
    using vec = cuvect2f;
    using mat = cumat2f;
    static constexpr const char* name = "float";
    ZEFCU_HD static T infinity() { return finf; }
    ZEFCU_HD static T dot(vec a, vec b) { return cuvect2f_dot(a, b); }
    ZEFCU_HD static T cross(vec a, vec b) { return cuvect2f_cross(a, b); }
    ZEFCU_HD static T norm(vec a) { return cuvect2f_norm(a); }
    ZEFCU_HD static vec normalize(vec a) { return cuvect2f_normalize(a); }
    ZEFCU_HD static vec proj(vec a, vec b) { return cuvect2f_proj(a, b); }
    ZEFCU_HD static void copy(T* dst, const T* src) { mat2f_copy(dst, src); }
    ZEFCU_HD static void transpose(T* m) { mat2f_transpose(m); }
    ZEFCU_HD static void inverse(T* m) { mat2f_inverse(m); }
    ZEFCU_HD static void rot(T angle, T* m) { mat2f_rot_from_angle(angle, m); }
    ZEFCU_HD static void mult(const T* a, const T* b, T* out) { mat2f_mult(a, b, out); }
    ZEFCU_HD static vec mult(const T* m, vec v) { return mat2f_mult(m, v); }
    static void self_test() { test_cuvect2f_1(); }
    static constexpr T div_x = 3, div_s = 7, div_q = 0.42857143f;
};

template <typename P>
class Cuvect2 : public ::testing::Test {};

using precisions = ::testing::Types<prec_double, prec_float>;
TYPED_TEST_SUITE(Cuvect2, precisions, zefcu_test::type_names);

// A matrix from its four elements in storage order.
template <typename P>
typename P::mat mat_of(const double (&s)[4])
{
    typename P::mat a;
    for (int k = 0; k < 4; k++) a.m[k] = static_cast<typename P::T>(s[k]);
    return a;
}

template <typename T, typename V>
void expect_vec_bits(V actual, double x, double y, const std::string& what)
{
    expect_bits<T>(actual.x, x, what + " x");
    expect_bits<T>(actual.y, y, what + " y");
}

template <typename T>
void expect_array_bits(const T* actual, const double (&expected)[4], const std::string& what)
{
    for (int k = 0; k < 4; k++) expect_bits<T>(actual[k], expected[k], what + " [" + std::to_string(k) + "]");
}

TYPED_TEST(Cuvect2, AccessorsShareColumnMajorStorage)
{
    using mat = typename TypeParam::mat;
    struct slot {
        int i, j, k;
    };
    const slot slots[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 2}, {1, 1, 3}};
    for (const slot& s : slots)
        for (int writer = 0; writer < 3; writer++) {
            mat a;
            if (writer == 0) a(s.i, s.j) = 5;
            if (writer == 1) a.at(s.i, s.j) = 5;
            if (writer == 2) a[s.k] = 5;
            const std::string what = "(" + std::to_string(s.i) + "," + std::to_string(s.j) +
                                     ") by writer " + std::to_string(writer);
            EXPECT_EQ(a(s.i, s.j), 5) << what;
            EXPECT_EQ(a.at(s.i, s.j), 5) << what;
            for (int k = 0; k < 4; k++) EXPECT_EQ(a[k], k == s.k ? 5 : 0) << what << " [" << k << "]";
        }
}

TYPED_TEST(Cuvect2, VectorSubscriptOutsideOneSelectsX)
{
    using vec = typename TypeParam::vec;
    struct sub_case {
        int i;
        bool selects_y;
    };
    const sub_case cases[] = {{1, true}, {0, false}, {2, false}, {7, false}, {-1, false},
                              {INT_MIN, false}, {INT_MAX, false}};
    for (const sub_case& c : cases) {
        vec v(10, 20);
        const vec& cv = v;
        EXPECT_EQ(&v[c.i], c.selects_y ? &v.y : &v.x) << c.i;
        EXPECT_EQ(&cv[c.i], c.selects_y ? &v.y : &v.x) << c.i;
        v[c.i] = 7;
        EXPECT_EQ(v.x, c.selects_y ? 10 : 7) << c.i;
        EXPECT_EQ(v.y, c.selects_y ? 7 : 20) << c.i;
    }
    const vec zero;
    EXPECT_EQ(zefcu_test::bits(zero.x), 0u);
    EXPECT_EQ(zefcu_test::bits(zero.y), 0u);
}

TYPED_TEST(Cuvect2, DeterminantAndInverse)
{
    using T = typename TypeParam::T;
    const double I = TypeParam::infinity(), N = std::nan("");
    struct inv_case {
        const char* what;
        double storage[4];
        double det;
        double inverse[4];
    };
    const inv_case cases[] = {
        {"rows (1,2) (3,4)", {1, 3, 2, 4}, -2, {-2, 1.5, 1, -0.5}},
        {"diag(2,4)", {2, 0, 0, 4}, 8, {0.5, -0.0, -0.0, 0.25}},
        {"singular rows (1,2) (2,4)", {1, 2, 2, 4}, 0, {I, I, I, I}},
        {"zero", {0, 0, 0, 0}, 0, {I, I, I, I}},
        // (-1 * 0 + 0) - 0 is +0; without the + 0 it would be -0.
        {"negative zero product", {-1, 0, 0, 0}, 0, {I, I, I, I}},
        {"NaN element", {N, 1, 2, 3}, N, {N, N, N, N}},
    };
    for (const inv_case& c : cases) {
        auto a = mat_of<TypeParam>(c.storage);
        expect_bits<T>(a.det(), c.det, std::string(c.what) + " det");
        expect_array_bits<T>(a.inverse().m, c.inverse, std::string(c.what) + " inverse");
        expect_array_bits<T>(a.m, c.storage, std::string(c.what) + " unchanged");
    }
}

TYPED_TEST(Cuvect2, RawCopyTransposeAndInverse)
{
    using T = typename TypeParam::T;
    const double I = TypeParam::infinity();
    struct raw_case {
        double in[4];
        double inverse[4];
    };
    // No test of the determinant: a singular array gets the IEEE quotients.
    const raw_case cases[] = {
        {{1, 2, 3, 4}, {-2, 1, 1.5, -0.5}},
        {{2, 0, 0, 4}, {0.5, -0.0, -0.0, 0.25}},
        {{1, 2, 2, 4}, {I, -I, -I, I}},
    };
    for (const raw_case& c : cases) {
        T m[4], copy[4];
        for (int k = 0; k < 4; k++) m[k] = static_cast<T>(c.in[k]);
        TypeParam::copy(copy, m);
        expect_array_bits<T>(copy, c.in, "copy");
        TypeParam::transpose(copy);
        expect_array_bits<T>(copy, {c.in[0], c.in[2], c.in[1], c.in[3]}, "transpose");
        TypeParam::inverse(m);
        expect_array_bits<T>(m, c.inverse, "inverse");
    }
}

TYPED_TEST(Cuvect2, ProductsReadColumnMajorAndSumFromZero)
{
    using T = typename TypeParam::T;
    using vec = typename TypeParam::vec;
    auto a = mat_of<TypeParam>({1, 3, 2, 4});  // rows (1, 2) and (3, 4)
    auto b = mat_of<TypeParam>({5, 7, 6, 8});  // rows (5, 6) and (7, 8)
    expect_vec_bits<T>(a * vec(5, 6), 17, 39, "A v");
    expect_array_bits<T>((a * b).m, {19, 43, 22, 50}, "A B");

    // Every product is -0; a sum started from +0 stays +0, the raw product
    // adds the two -0 directly.
    auto neg = mat_of<TypeParam>({-1, -1, -1, -1});
    expect_vec_bits<T>(neg * vec(0, 0), 0.0, 0.0, "-1 times zero vector");
    expect_array_bits<T>((neg * typename TypeParam::mat()).m, {0.0, 0.0, 0.0, 0.0}, "-1 times zero matrix");
    expect_vec_bits<T>(TypeParam::mult(neg.m, vec(0, 0)), -0.0, -0.0, "raw -1 times zero vector");
}

TYPED_TEST(Cuvect2, RawProductReadsRowMajor)
{
    using T = typename TypeParam::T;
    using vec = typename TypeParam::vec;
    T a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8}, out[4];
    TypeParam::mult(a, b, out);
    expect_array_bits<T>(out, {19, 22, 43, 50}, "a b");
    expect_vec_bits<T>(TypeParam::mult(a, vec(5, 6)), 17, 39, "a v");

    // Handed cumat2 storage, the raw product gives the transposed reading.
    auto ma = mat_of<TypeParam>({1, 2, 3, 4}), mb = mat_of<TypeParam>({5, 6, 7, 8});
    const auto ba = mb * ma;
    expect_array_bits<T>(out, {ba.m[0], ba.m[1], ba.m[2], ba.m[3]}, "a b as B A");
    const vec mtv = ma.transpose() * vec(5, 6);
    expect_vec_bits<T>(TypeParam::mult(a, vec(5, 6)), mtv.x, mtv.y, "a v as Mt v");
}

TYPED_TEST(Cuvect2, RawProductInPlaceAndWithNullPointers)
{
    using T = typename TypeParam::T;
    struct alias_case {
        const char* what;
        int out_is;  // 0: a, 1: b, 2: both inputs and the output are a
        double result[4];
    };
    const alias_case aliases[] = {{"into a", 0, {19, 22, 43, 50}},
                                  {"into b", 1, {19, 22, 43, 50}},
                                  {"a a into a", 2, {7, 10, 15, 22}}};
    for (const alias_case& c : aliases) {
        T a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
        if (c.out_is == 0) TypeParam::mult(a, b, a);
        if (c.out_is == 1) TypeParam::mult(a, b, b);
        if (c.out_is == 2) TypeParam::mult(a, a, a);
        expect_array_bits<T>(c.out_is == 1 ? b : a, c.result, c.what);
    }

    for (int null_mask = 1; null_mask < 8; null_mask++) {
        T a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8}, out[4] = {-9, -9, -9, -9};
        TypeParam::mult(null_mask & 1 ? nullptr : a, null_mask & 2 ? nullptr : b,
                        null_mask & 4 ? nullptr : out);
        const std::string what = "null mask " + std::to_string(null_mask);
        expect_array_bits<T>(out, {-9, -9, -9, -9}, what + " out");
        expect_array_bits<T>(a, {1, 2, 3, 4}, what + " a");
        expect_array_bits<T>(b, {5, 6, 7, 8}, what + " b");
    }
}

TYPED_TEST(Cuvect2, RotationTurnsClockwiseThroughRawProduct)
{
    using T = typename TypeParam::T;
    using vec = typename TypeParam::vec;
    struct rot_case {
        double angle, x, y;  // (1, 0) turned clockwise by angle
    };
    const rot_case cases[] = {
        {pi / 2, 0, -1}, {pi / 6, std::sqrt(3.0) / 2, -0.5}, {pi, -1, 0}, {-pi / 3, 0.5, std::sqrt(3.0) / 2},
        {0, 1, 0}};
    const double tol = sizeof(T) == 8 ? 1e-15 : 1e-6;
    for (const rot_case& c : cases) {
        const T angle = static_cast<T>(c.angle);
        T m[4];
        TypeParam::rot(angle, m);
        const T co = std::cos(angle), si = std::sin(angle);
        const vec cw = TypeParam::mult(m, vec(1, 0));
        EXPECT_EQ(cw.x, co) << c.angle;
        EXPECT_EQ(cw.y, -si) << c.angle;
        EXPECT_NEAR(cw.x, c.x, tol) << c.angle;
        EXPECT_NEAR(cw.y, c.y, tol) << c.angle;

        // Read column-major the same storage turns counter-clockwise.
        typename TypeParam::mat r;
        TypeParam::copy(r.m, m);
        const vec ccw = r * vec(1, 0);
        EXPECT_EQ(ccw.x, co) << c.angle;
        EXPECT_EQ(ccw.y, si) << c.angle;
    }
}

TYPED_TEST(Cuvect2, ScalarProducts)
{
    using vec = typename TypeParam::vec;
    EXPECT_EQ(TypeParam::cross(vec(1, 0), vec(0, 1)), 1);
    EXPECT_EQ(TypeParam::cross(vec(0, 1), vec(1, 0)), -1);
    EXPECT_EQ(TypeParam::cross(vec(2, 3), vec(4, 6)), 0);
    EXPECT_EQ(TypeParam::dot(vec(1, 2), vec(3, -4)), -5);
    EXPECT_EQ(TypeParam::norm(vec(3, -4)), 5);
}

TYPED_TEST(Cuvect2, ConstOperandsAndScalarOnTheLeft)
{
    using T = typename TypeParam::T;
    using vec = typename TypeParam::vec;
    const vec a(3, -4), b(1, 2);
    expect_vec_bits<T>(a + b, 4, -2, "const a + b");
    expect_vec_bits<T>(a - b, 2, -6, "const a - b");
    expect_vec_bits<T>(a / T(2), 1.5, -2, "const a / 2");
    expect_vec_bits<T>(T(2) * a, 6, -8, "2 * const a");
    expect_vec_bits<T>(2 * a, 6, -8, "int 2 * const a");
    zefcu_test::expect_left_product_is_right_product<2>(vec(-2, 5), T(inf), "by +infinity");
    zefcu_test::expect_left_product_is_right_product<2>(vec(-0.0, 3), T(-1.5), "-0 and 3 by -1.5");

    const typename TypeParam::mat m = mat_of<TypeParam>({1, 3, 2, 4});
    EXPECT_EQ(m(0, 1), 2);
    EXPECT_EQ(m.at(1, 0), 3);
    EXPECT_EQ(m[3], 4);
    expect_vec_bits<T>(m * vec(1, 1), 3, 7, "const M * (1, 1)");
    expect_array_bits<T>((m * m).m, {7, 15, 10, 22}, "const M * M");
    const T raw[4] = {1, 2, 3, 4};
    T out[4];
    TypeParam::mult(raw, raw, out);
    expect_array_bits<T>(out, {7, 10, 15, 22}, "raw product of const arrays");
}

TYPED_TEST(Cuvect2, NormalizeAndProjection)
{
    using T = typename TypeParam::T;
    using vec = typename TypeParam::vec;
    const T N = static_cast<T>(std::nan(""));
    struct norm_case {
        vec a;
        double x, y;
    };
    const norm_case norms[] = {{vec(0, 0), 0, 0}, {vec(3, 4), 0.6, 0.8}, {vec(-0.0, 0), 0, 0},
                               {vec(N, 1), 0, 0}, {vec(0, -2), 0, -1}};
    for (const norm_case& c : norms)
        expect_vec_bits<T>(TypeParam::normalize(c.a), c.x, c.y,
                           "normalize " + std::to_string(c.a.x) + "," + std::to_string(c.a.y));

    struct proj_case {
        vec a, b;
        double x, y;
    };
    const proj_case projs[] = {{vec(2, 3), vec(10, 0), 2, 0},
                               {vec(1, 1), vec(0, 0), 0, 0},
                               {vec(1, 1), vec(N, 0), 0, 0},
                               {vec(3, 4), vec(0, -5), -0.0, 4}};
    for (const proj_case& c : projs)
        expect_vec_bits<T>(TypeParam::proj(c.a, c.b), c.x, c.y,
                           "proj onto " + std::to_string(c.b.x) + "," + std::to_string(c.b.y));
}

TYPED_TEST(Cuvect2, ElementwiseArithmeticAndUnaryMinus)
{
    using T = typename TypeParam::T;
    using vec = typename TypeParam::vec;
    using mat = typename TypeParam::mat;
    vec a(1, 2);
    expect_vec_bits<T>(a + vec(3, 5), 4, 7, "+");
    expect_vec_bits<T>(a - vec(3, 5), -2, -3, "-");
    expect_vec_bits<T>(a * T(3), 3, 6, "*");
    // Two true divisions, no multiplication by the reciprocal.
    vec q(TypeParam::div_x, -TypeParam::div_x);
    expect_vec_bits<T>(q / TypeParam::div_s, TypeParam::div_q, -TypeParam::div_q, "/");
    expect_vec_bits<T>(-vec(0, 0), -0.0, -0.0, "-(0, 0)");
    expect_vec_bits<T>(-a, -1, -2, "-(1, 2)");

    mat m = mat_of<TypeParam>({1, 2, 3, 4}), n = mat_of<TypeParam>({4, 3, 2, 1});
    expect_array_bits<T>((m + n).m, {5, 5, 5, 5}, "M + N");
    expect_array_bits<T>((m - n).m, {-3, -1, 1, 3}, "M - N");
    expect_array_bits<T>((m * T(2)).m, {2, 4, 6, 8}, "M * 2");
    expect_array_bits<T>((m / T(4)).m, {0.25, 0.5, 0.75, 1}, "M / 4");
    expect_array_bits<T>((-mat()).m, {-0.0, -0.0, -0.0, -0.0}, "-zero");
    expect_array_bits<T>(m.transpose().m, {1, 3, 2, 4}, "transpose");
    expect_array_bits<T>(m.m, {1, 2, 3, 4}, "unchanged by transpose");
}

TYPED_TEST(Cuvect2, SelfTestPrintsNothing)
{
    EXPECT_EQ(zefcu_test::capture_stdout([] { TypeParam::self_test(); }), "");
}

TYPED_TEST(Cuvect2, DeviceAgreesWithHost)
{
    using T = typename TypeParam::T;
    zefcu_test::expect_device_agrees(
        zefcu_test::survey2<T>{{T(0.7), T(-1.3), T(2.9), T(0.45)}, T(1.1), T(-0.35), T(0.9)});
}

}  // namespace
