#include "support/zefcu_test.hpp"
#include "support/device_agreement.hpp"

#include <climits>
#include <cmath>
#include <random>
#include <set>

using namespace zefcuda;

namespace {

using zefcu_test::expect_bits;

// The double and the float kit under one set of names, so that one table of
// cases runs through both.
struct prec_double {
    using T = double;
    using vec = cuvect4;
    using mat = cumat4;
    static constexpr const char* name = "double";
    ZEFCU_HD static T dot(vec a, vec b) { return cuvect4_dot(a, b); }
    ZEFCU_HD static T norm(vec a) { return cuvect4_norm(a); }
    ZEFCU_HD static vec normalize(vec a) { return cuvect4_normalize(a); }
    ZEFCU_HD static vec proj(vec a, vec b) { return cuvect4_proj(a, b); }
    // x / s differs from x * (1 / s) here; big + 1 rounds back to big.
    static constexpr T div_x = 3, div_s = 10, div_q = 0.3, big = 1e16;
    static constexpr double eps = 0x1p-52;
};

struct prec_float {
    using T = float;
    using vec = cuvect4f;
    using mat = cumat4f;
    static constexpr const char* name = "float";
    ZEFCU_HD static T dot(vec a, vec b) { return cuvect4f_dot(a, b); }
    ZEFCU_HD static T norm(vec a) { return cuvect4f_norm(a); }
    ZEFCU_HD static vec normalize(vec a) { return cuvect4f_normalize(a); }
    ZEFCU_HD static vec proj(vec a, vec b) { return cuvect4f_proj(a, b); }
    static constexpr T div_x = 3, div_s = 7, div_q = 0.42857143f, big = 1e8f;
    static constexpr double eps = 0x1p-23;
};

template <typename P>
class Cuvect4 : public ::testing::Test {};

using precisions = ::testing::Types<prec_double, prec_float>;
TYPED_TEST_SUITE(Cuvect4, precisions, zefcu_test::type_names);

// A matrix from its rows, as they are written.
template <typename P>
typename P::mat mat_of_rows(const double (&rows)[4][4])
{
    typename P::mat a;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) a(i, j) = static_cast<typename P::T>(rows[i][j]);
    return a;
}

template <typename P>
typename P::mat diag(double a, double b, double c, double d)
{
    const double rows[4][4] = {{a, 0, 0, 0}, {0, b, 0, 0}, {0, 0, c, 0}, {0, 0, 0, d}};
    return mat_of_rows<P>(rows);
}

template <typename T, typename V>
void expect_vec_bits(V actual, double x, double y, double z, double w, const std::string& what)
{
    const double expected[4] = {x, y, z, w};
    for (int i = 0; i < 4; i++) expect_bits<T>(actual[i], expected[i], what + " [" + std::to_string(i) + "]");
}

template <typename T, typename M>
void expect_same_matrix(const M& actual, const M& expected, const std::string& what)
{
    for (int k = 0; k < 16; k++)
        EXPECT_EQ(zefcu_test::bits(actual.m[k]), zefcu_test::bits(expected.m[k]))
            << what << " [" << k << "]: " << actual.m[k] << " expected " << expected.m[k];
}

// ---- the test's own evaluation of the written expansions

// One signed product; factor f is element (row[f], col[f]), multiplied in the
// order listed.
struct term {
    bool negative;
    int n;
    int row[4], col[4];
};

// Parses "+03.12.21.30 -02.13.21.30 ...": a sign, then the row and column
// digits of each factor.
std::vector<term> parse_terms(const std::string& text)
{
    std::vector<term> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        term t{word[0] == '-', 0, {}, {}};
        for (size_t p = 1; p + 1 < word.size(); p += 3) {
            t.row[t.n] = word[p] - '0';
            t.col[t.n] = word[p + 1] - '0';
            t.n++;
        }
        out.push_back(t);
    }
    return out;
}

// The first term starts the sum; the others are added or subtracted one by one.
template <typename T>
T evaluate(const std::vector<term>& terms, const T* m)
{
    T sum = 0;
    for (size_t k = 0; k < terms.size(); k++) {
        const term& t = terms[k];
        T p = m[t.row[0] + 4 * t.col[0]];
        for (int f = 1; f < t.n; f++) p = p * m[t.row[f] + 4 * t.col[f]];
        if (k == 0)
            sum = t.negative ? -p : p;
        else
            sum = t.negative ? sum - p : sum + p;
    }
    return sum;
}

// Checks that the transcription is a Leibniz expansion of the minor without
// row skip_row and column skip_col (-1: the whole matrix), with overall sign
// flip: every permutation once, rows in order, each sign the parity's.
void check_expansion(const std::vector<term>& terms, int skip_row, int skip_col, bool flip,
                     const std::string& what)
{
    const int n = skip_row < 0 ? 4 : 3;
    ASSERT_EQ(terms.size(), n == 4 ? 24u : 6u) << what;
    std::set<std::vector<int>> seen;
    for (const term& t : terms) {
        ASSERT_EQ(t.n, n) << what;
        std::vector<int> cols;
        int inversions = 0;
        for (int f = 0; f < n; f++) {
            EXPECT_EQ(t.row[f], f + (skip_row >= 0 && f >= skip_row)) << what;
            EXPECT_NE(t.col[f], skip_col) << what;
            EXPECT_LT(t.col[f], 4) << what;
            for (int g = 0; g < f; g++) inversions += t.col[g] > t.col[f];
            cols.push_back(t.col[f]);
        }
        EXPECT_EQ(t.negative, (inversions % 2 == 1) != flip) << what;
        EXPECT_TRUE(seen.insert(cols).second) << what;
    }
}

const char* const det_text =
    "+03.12.21.30 -02.13.21.30 -03.11.22.30 +01.13.22.30 +02.11.23.30 -01.12.23.30 "
    "-03.12.20.31 +02.13.20.31 +03.10.22.31 -00.13.22.31 -02.10.23.31 +00.12.23.31 "
    "+03.11.20.32 -01.13.20.32 -03.10.21.32 +00.13.21.32 +01.10.23.32 -00.11.23.32 "
    "-02.11.20.33 +01.12.20.33 +02.10.21.33 -00.12.21.33 -01.10.22.33 +00.11.22.33";

// Result element (i, j) is the numerator over the determinant.
struct cofactor_row {
    int i, j;
    const char* text;
};
const cofactor_row cofactor_rows[16] = {
    {0, 0, "+12.23.31 -13.22.31 +13.21.32 -11.23.32 -12.21.33 +11.22.33"},
    {0, 1, "+03.22.31 -02.23.31 -03.21.32 +01.23.32 +02.21.33 -01.22.33"},
    {0, 2, "+02.13.31 -03.12.31 +03.11.32 -01.13.32 -02.11.33 +01.12.33"},
    {0, 3, "+03.12.21 -02.13.21 -03.11.22 +01.13.22 +02.11.23 -01.12.23"},
    {1, 0, "+13.22.30 -12.23.30 -13.20.32 +10.23.32 +12.20.33 -10.22.33"},
    {1, 1, "+02.23.30 -03.22.30 +03.20.32 -00.23.32 -02.20.33 +00.22.33"},
    {1, 2, "+03.12.30 -02.13.30 -03.10.32 +00.13.32 +02.10.33 -00.12.33"},
    {1, 3, "+02.13.20 -03.12.20 +03.10.22 -00.13.22 -02.10.23 +00.12.23"},
    {2, 0, "+11.23.30 -13.21.30 +13.20.31 -10.23.31 -11.20.33 +10.21.33"},
    {2, 1, "+03.21.30 -01.23.30 -03.20.31 +00.23.31 +01.20.33 -00.21.33"},
    {2, 2, "+01.13.30 -03.11.30 +03.10.31 -00.13.31 -01.10.33 +00.11.33"},
    {2, 3, "+03.11.20 -01.13.20 -03.10.21 +00.13.21 +01.10.23 -00.11.23"},
    {3, 0, "+12.21.30 -11.22.30 -12.20.31 +10.22.31 +11.20.32 -10.21.32"},
    {3, 1, "+01.22.30 -02.21.30 +02.20.31 -00.22.31 -01.20.32 +00.21.32"},
    {3, 2, "+02.11.30 -01.12.30 -02.10.31 +00.12.31 +01.10.32 -00.11.32"},
    {3, 3, "+01.12.20 -02.11.20 +02.10.21 -00.12.21 -01.10.22 +00.11.22"},
};

struct reference4 {
    std::vector<term> det;
    std::vector<term> cofactor[16];  // by storage index of the result

    reference4()
    {
        det = parse_terms(det_text);
        for (const cofactor_row& r : cofactor_rows) cofactor[r.i + 4 * r.j] = parse_terms(r.text);
    }

    // The zero matrix unless the square of the determinant, in the element
    // precision and then widened, exceeds 1e-30.
    template <typename M>
    M inverse(M a) const
    {
        using T = std::remove_reference_t<decltype(a.m[0])>;
        const T d = evaluate(det, a.m);
        M r;
        if (!(static_cast<double>(d * d) > 1e-30)) return r;
        for (int k = 0; k < 16; k++) r.m[k] = evaluate(cofactor[k], a.m) / d;
        return r;
    }
};

TEST(Cuvect4Reference, TranscriptionsAreExpansions)
{
    const reference4 ref;
    check_expansion(ref.det, -1, -1, false, "det");
    for (const cofactor_row& r : cofactor_rows)
        check_expansion(ref.cofactor[r.i + 4 * r.j], r.j, r.i, (r.i + r.j) % 2 == 1,
                        "R(" + std::to_string(r.i) + "," + std::to_string(r.j) + ")");
}

// Uniform elements in [-1, 1], or (every third matrix) elements from
// {-2, -1, -0, 0, 1, 2}, where signed zeros and exact cancellations test the
// order of the sums.
template <typename M>
M random_matrix(std::mt19937& gen, int index)
{
    using T = std::remove_reference_t<decltype(std::declval<M&>().m[0])>;
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> pick(0, 5);
    const double small[6] = {-2, -1, -0.0, 0, 1, 2};
    M a;
    for (int k = 0; k < 16; k++) a.m[k] = static_cast<T>(index % 3 == 2 ? small[pick(gen)] : u(gen));
    return a;
}

// ---- tests

TYPED_TEST(Cuvect4, AccessorsShareColumnMajorStorage)
{
    typename TypeParam::mat a;
    const typename TypeParam::T zero = 0;
    for (int k = 0; k < 16; k++) EXPECT_EQ(zefcu_test::bits(a[k]), zefcu_test::bits(zero));
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) a.at(i, j) = static_cast<typename TypeParam::T>(10 * i + j);
    EXPECT_EQ(a[9], 12);
    EXPECT_EQ(a[2], 20);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            EXPECT_EQ(a[i + 4 * j], 10 * i + j);
            EXPECT_EQ(&a(i, j), &a.at(i, j));
        }
}

TYPED_TEST(Cuvect4, ConstOperandsAndScalarOnTheLeft)
{
    using T = typename TypeParam::T;
    using vec = typename TypeParam::vec;
    typename TypeParam::mat a;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) a.at(i, j) = static_cast<T>(10 * i + j);
    const typename TypeParam::mat c = a;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            EXPECT_EQ(&c(i, j), &c.m[i + 4 * j]);
            EXPECT_EQ(&c.at(i, j), &c.m[i + 4 * j]);
            EXPECT_EQ(&c[i + 4 * j], &c.m[i + 4 * j]);
        }
    const vec v(1, -2, 0.5, -0.0);
    const vec twice = T(2) * v, by_int = 2 * v;
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(zefcu_test::bits(twice[i]), zefcu_test::bits(T(2) * v[i])) << i;
        EXPECT_EQ(zefcu_test::bits(by_int[i]), zefcu_test::bits(twice[i])) << i;
    }
    zefcu_test::expect_left_product_is_right_product<4>(vec(-2, 1, 0.5, 3), T(inf), "by +infinity");
}

TYPED_TEST(Cuvect4, VectorSubscriptOutsideOneToThreeSelectsX)
{
    using vec = typename TypeParam::vec;
    struct sub_case {
        int i, component;
    };
    const sub_case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {-1, 0}, {INT_MIN, 0}, {INT_MAX, 0}};
    for (const sub_case& c : cases) {
        vec v(1, 2, 3, 4);
        const vec& cv = v;
        const auto* expected = c.component == 0   ? &v.x
                               : c.component == 1 ? &v.y
                               : c.component == 2 ? &v.z
                                                  : &v.w;
        EXPECT_EQ(&v[c.i], expected) << c.i;
        EXPECT_EQ(&cv[c.i], expected) << c.i;
        EXPECT_EQ(cv[c.i], c.component + 1) << c.i;
    }
    expect_vec_bits<typename TypeParam::T>(vec(), 0, 0, 0, 0, "default");
}

TYPED_TEST(Cuvect4, InverseOfListedMatrices)
{
    using T = typename TypeParam::T;
    using mat = typename TypeParam::mat;
    const double N = std::nan("");
    const double equal_rows[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 3, 4}, {2, 0, 1, 3}};
    const double with_nan[4][4] = {{1, 2, 3, 4}, {5, N, 7, 8}, {9, 1, 3, 2}, {2, 0, 1, 3}};
    struct inv_case {
        const char* what;
        mat a;
        double det;
        mat inverse;  // zero: the singular fallback
        bool exact;   // bit for bit, otherwise within a few ULP
    };
    const inv_case cases[] = {
        {"identity", diag<TypeParam>(1, 1, 1, 1), 1, diag<TypeParam>(1, 1, 1, 1), true},
        {"diag(2, 4, 5, 10)", diag<TypeParam>(2, 4, 5, 10), 400, diag<TypeParam>(0.5, 0.25, 0.2, 0.1), true},
        {"two equal rows", mat_of_rows<TypeParam>(equal_rows), 0, mat(), true},
        {"zero", mat(), 0, mat(), true},
        {"NaN element", mat_of_rows<TypeParam>(with_nan), N, mat(), true},
        // The threshold is d * d > 1e-30, about |d| > 1e-15.
        {"1e-3 I", diag<TypeParam>(1e-3, 1e-3, 1e-3, 1e-3), 1e-12, diag<TypeParam>(1e3, 1e3, 1e3, 1e3),
         false},
        {"1e-4 I", diag<TypeParam>(1e-4, 1e-4, 1e-4, 1e-4), 1e-16, mat(), false},
        {"1.8e-4 I", diag<TypeParam>(1.8e-4, 1.8e-4, 1.8e-4, 1.8e-4), 1.04976e-15,
         diag<TypeParam>(1 / 1.8e-4, 1 / 1.8e-4, 1 / 1.8e-4, 1 / 1.8e-4), false},
        {"1.7e-4 I", diag<TypeParam>(1.7e-4, 1.7e-4, 1.7e-4, 1.7e-4), 8.3521e-16, mat(), false},
        {"negative determinant", diag<TypeParam>(-1e-3, 1e-3, 1e-3, 1e-3), -1e-12,
         diag<TypeParam>(-1e3, 1e3, 1e3, 1e3), false},
    };
    for (const inv_case& c : cases) {
        mat a = c.a;
        const mat inv = minverse(a);
        if (c.exact) {
            expect_bits<T>(a.det(), c.det, std::string(c.what) + " det");
            expect_same_matrix<T>(inv, c.inverse, std::string(c.what));
        } else {
            EXPECT_NEAR(a.det(), c.det, 8 * TypeParam::eps * std::fabs(c.det)) << c.what;
            for (int k = 0; k < 16; k++)
                EXPECT_NEAR(inv.m[k], c.inverse.m[k], 8 * TypeParam::eps * std::fabs(c.inverse.m[k]))
                    << c.what << " [" << k << "]";
        }
        expect_same_matrix<T>(a.inverse(), inv, std::string(c.what) + " inverse()");
        expect_same_matrix<T>(a, c.a, std::string(c.what) + " unchanged");
    }
}

TYPED_TEST(Cuvect4, DeterminantAndInverseFollowTheWrittenOrder)
{
    using T = typename TypeParam::T;
    using mat = typename TypeParam::mat;
    const reference4 ref;
    std::mt19937 gen(20261221);
    for (int n = 0; n < 400; n++) {
        const mat a = random_matrix<mat>(gen, n);
        const std::string what = "matrix " + std::to_string(n);
        EXPECT_EQ(zefcu_test::bits(a.det()), zefcu_test::bits(evaluate(ref.det, a.m))) << what;
        const mat inv = minverse(a);
        expect_same_matrix<T>(inv, ref.inverse(a), what);
        expect_same_matrix<T>(a.inverse(), inv, what + " inverse()");
    }
}

TYPED_TEST(Cuvect4, ProductWithInverseIsNearIdentity)
{
    using mat = typename TypeParam::mat;
    std::mt19937 gen(7);
    const double tol = 64 * TypeParam::eps;
    for (int n = 0; n < 200; n++) {
        // Diagonally dominant, hence well conditioned.
        const mat a = random_matrix<mat>(gen, 0) + diag<TypeParam>(4, 4, 4, 4);
        const mat b = random_matrix<mat>(gen, 0) + diag<TypeParam>(4, 4, 4, 4);
        mat p = a * minverse(a);
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                EXPECT_NEAR(p(i, j), i == j ? 1 : 0, tol) << n << " (" << i << "," << j << ")";
        const double d = a.det() * b.det();
        EXPECT_NEAR((a * b).det(), d, tol * std::fabs(d)) << n;
    }
}

TYPED_TEST(Cuvect4, ProductsReadColumnMajorAndSumFromZero)
{
    using T = typename TypeParam::T;
    using vec = typename TypeParam::vec;
    using mat = typename TypeParam::mat;
    mat a;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) a(i, j) = static_cast<T>(10 * i + j);
    expect_vec_bits<T>(a * vec(1, 2, 3, 4), 20, 120, 220, 320, "A v");

    // B sends column j of A to column j + 1 (mod 4).
    mat b;
    for (int j = 0; j < 4; j++) b(j, (j + 1) % 4) = 1;
    mat ab = a * b;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) EXPECT_EQ(ab(i, j), 10 * i + (j + 3) % 4) << i << "," << j;

    const double minus_ones[4][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}};
    const mat neg = mat_of_rows<TypeParam>(minus_ones);
    expect_vec_bits<T>(neg * vec(), 0, 0, 0, 0, "every product -0");
    expect_same_matrix<T>(neg * mat(), mat(), "every product -0");

    const mat t = a.transpose();
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) EXPECT_EQ(t.m[i + 4 * j], a.m[j + 4 * i]);
}

TYPED_TEST(Cuvect4, ElementwiseArithmeticAndUnaryMinus)
{
    using T = typename TypeParam::T;
    using vec = typename TypeParam::vec;
    using mat = typename TypeParam::mat;
    const vec a(1, 2, 3, 4), b(8, 6, 4, 2);
    expect_vec_bits<T>(a + b, 9, 8, 7, 6, "+");
    expect_vec_bits<T>(a - b, -7, -4, -1, 2, "-");
    expect_vec_bits<T>(a * T(-2), -2, -4, -6, -8, "*");
    const T x = TypeParam::div_x, q = TypeParam::div_q;
    expect_vec_bits<T>(vec(x, -x, 0, 2 * x) / TypeParam::div_s, q, -q, 0, 2 * q, "true division");
    expect_vec_bits<T>(-vec(), -0.0, -0.0, -0.0, -0.0, "-(0, 0, 0, 0)");

    mat m, n;
    for (int k = 0; k < 16; k++) {
        m.m[k] = static_cast<T>(k);
        n.m[k] = static_cast<T>(2 * k);
    }
    const mat sum = m + n, diff = m - n, scaled = m * T(3), divided = n / T(4), minus = -m;
    for (int k = 0; k < 16; k++) {
        EXPECT_EQ(sum.m[k], 3 * k);
        EXPECT_EQ(diff.m[k], -k);
        EXPECT_EQ(scaled.m[k], 3 * k);
        EXPECT_EQ(divided.m[k], T(k) / 2);
        expect_bits<T>(minus.m[k], k == 0 ? -0.0 : -k, "unary minus");
    }
}

TYPED_TEST(Cuvect4, DotNormNormalizeAndProjection)
{
    using T = typename TypeParam::T;
    using vec = typename TypeParam::vec;
    const T N = static_cast<T>(std::nan("")), big = TypeParam::big;
    EXPECT_EQ(TypeParam::dot(vec(1, 2, 3, 4), vec(5, 6, 7, 8)), 70);
    // ((big + 1) - big) + 1: the 1 added to big is lost, the last one is not.
    EXPECT_EQ(TypeParam::dot(vec(big, 1, -big, 1), vec(1, 1, 1, 1)), 1);
    EXPECT_EQ(TypeParam::norm(vec(1, 1, 1, 1)), 2);

    struct norm_case {
        vec a;
        double x, y, z, w;
    };
    const norm_case norms[] = {{vec(0, 0, 0, 0), 0, 0, 0, 0},
                               {vec(1, 1, 1, 1), 0.5, 0.5, 0.5, 0.5},
                               {vec(0, 0, -3, 0), 0, 0, -1, 0},
                               {vec(1, N, 0, 0), 0, 0, 0, 0}};
    for (const norm_case& c : norms)
        expect_vec_bits<T>(TypeParam::normalize(c.a), c.x, c.y, c.z, c.w, "normalize");

    struct proj_case {
        vec a, b;
        double x, y, z, w;
    };
    const proj_case projs[] = {{vec(1, 2, 3, 4), vec(0, 0, 0, 2), 0, 0, 0, 4},
                               {vec(1, 2, 3, 4), vec(0, 0, 0, 0), 0, 0, 0, 0},
                               {vec(1, 2, 3, 4), vec(0, N, 0, 0), 0, 0, 0, 0},
                               {vec(1, 2, 3, 4), vec(0, -5, 0, 0), -0.0, 2, -0.0, -0.0}};
    for (const proj_case& c : projs)
        expect_vec_bits<T>(TypeParam::proj(c.a, c.b), c.x, c.y, c.z, c.w, "proj");
}

TYPED_TEST(Cuvect4, DeviceAgreesWithHost)
{
    using T = typename TypeParam::T;
    using mat = typename TypeParam::mat;
    std::mt19937 gen(4);
    const mat a = random_matrix<mat>(gen, 0) + diag<TypeParam>(4, 4, 4, 4), b = random_matrix<mat>(gen, 0);
    zefcu_test::survey4<T> survey{};
    for (int k = 0; k < 16; k++) {
        survey.a[k] = a.m[k];
        survey.b[k] = b.m[k];
    }
    const T v[4] = {T(0.3f), T(-1.2f), T(0.7f), T(2.1f)};
    for (int i = 0; i < 4; i++) survey.v[i] = v[i];
    zefcu_test::expect_device_agrees(survey);
}

}  // namespace
