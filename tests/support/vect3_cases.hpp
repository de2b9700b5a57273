/*
 * Runs one set of assertions over a 3-D vector and matrix kit passed as the template argument K,
 * so two element types are held to the same expected results. The expect_ functions build operands
 * from literals or a seeded generator, call the kit's members and raw-array functions, and hand
 * the results to three small comparers at the top. Those comparers differ in strictness: one uses
 * ==, the other two look at bit patterns, and the choice decides whether signed zeros and NaN
 * matter. The last check instead captures the text a functional test prints and compares it line
 * by line. No state is shared between the checks, as generators and operands are local.
 */
#pragma once

// Checks that read the same for the double and the float 3-D kits. Each test
// file names its kit in a small struct K:
//   real, vect, mat, generator      the element, vector, matrix and RNG types
//   raw                             the prefix of the raw-array functions
//   nan inf pi                      the library's constants of that type
//   cross dot norm normalize proj   the vector functions (ZEFCU_HD)
//   from_rows(r)                    a matrix written row by row
//   det_raw inverse_raw transpose_raw copy_raw hodge_raw rot_raw
//   hodge(u)                        the dual of u as a matrix
//   ref_product ref_raw_product     the written orders of A * B, A * v and of
//                                   the raw products

#include "zefcu_test.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vect3_cases {

using zefcu_test::same_bits;

// Strict on signed zeros but not on NaN: same_bits accepts two NaNs of different payload, while +0
// against -0 fails. Both arrays must hold nine elements in the same storage order, because k is a
// storage index, not a row and column.
template <typename R>
void expect_same_matrix(const R* got, const R* want, const std::string& what)
{
    for (int k = 0; k < 9; ++k)
        EXPECT_TRUE(same_bits(got[k], want[k]))
            << what << ", storage index " << k << ": " << got[k] << " instead of " << want[k];
}

// Compares with ==, so -0 passes for +0 and a NaN never matches, not even another NaN. Use it
// where the sign of a zero is not part of the contract.
template <typename V>
void expect_vector(const V& got, const V& want, const std::string& what)
{
    for (int n = 0; n < 3; ++n) EXPECT_EQ(got[n], want[n]) << what << ", component " << n;
}

// Compares raw bits, so the sign of a zero counts, and so does a NaN's payload, unlike in
// expect_same_matrix.
template <typename V>
void expect_same_vector(const V& got, const V& want, const std::string& what)
{
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(zefcu_test::bits(got[n]), zefcu_test::bits(want[n])) << what << ", component " << n;
}

// Draws nine elements from [-2, 2) in storage order. The caller's generator advances, so
// successive calls give different matrices while a fixed seed repeats the sequence.
template <typename K>
typename K::mat random_matrix(typename K::generator& gen)
{
    std::uniform_real_distribution<typename K::real> u(-2, 2);
    typename K::mat a;
    for (typename K::real& e : a.m) e = u(gen);
    return a;
}

// Every index other than 1 and 2 lands on x.
template <typename V, typename R>
void expect_subscript_falls_back_to_x()
{
    using component_ptr = R V::*;
    struct subscript_case {
        int i;
        component_ptr component;
    };
    const subscript_case cases[] = {
        {0, &V::x}, {1, &V::y}, {2, &V::z}, {3, &V::x}, {-1, &V::x}, {100, &V::x},
    };
    V v(1, 2, 3);
    const V& cv = v;
    for (const subscript_case& c : cases) {
        // Comparing addresses shows that the subscript returns a reference to the member itself; a
        // copy holding an equal value would not do. The second check covers the const overload.
        EXPECT_EQ(&v[c.i], &(v.*c.component)) << "index " << c.i;
        EXPECT_EQ(&cv[c.i], &(v.*c.component)) << "const, index " << c.i;
    }
}

template <typename K>
void expect_shared_vector_functions()
{
    using V = typename K::vect;
    using R = typename K::real;
    struct vector_case {
        const char* what;
        V got, want;
    };
    const R NaN = K::nan;
    // The default constructor must zero its components, since zero serves both as an operand and
    // as an expected result.
    const V X(1, 0, 0), Y(0, 1, 0), zero;
    // The expected values are exact, with no tolerance. For proj((1,2,3), (0,0,5)) the dot product
    // is 15 and the squared length 25, so 15/25 * 5 gives 3 along z. A zero or NaN length must
    // yield the zero vector rather than spread NaN.
    const vector_case cases[] = {
        {"cross(x, y)", K::cross(X, Y), V(0, 0, 1)},
        {"cross(y, x)", K::cross(Y, X), V(0, 0, -1)},
        {"cross((1,0,1), (0,1,-1))", K::cross(V(1, 0, 1), V(0, 1, -1)), V(-1, 1, 1)},
        {"normalize(0)", K::normalize(zero), zero},
        {"normalize(3,0,4)", K::normalize(V(3, 0, 4)), V(R(0.6), 0, R(0.8))},
        {"normalize(NaN,1,1)", K::normalize(V(NaN, 1, 1)), zero},
        {"proj((1,2,3), (0,0,5))", K::proj(V(1, 2, 3), V(0, 0, 5)), V(0, 0, 3)},
        {"proj onto 0", K::proj(V(1, 2, 3), zero), zero},
    };
    for (const vector_case& c : cases) expect_vector(c.got, c.want, c.what);
    EXPECT_EQ(K::dot(V(1, 2, 3), V(4, -5, 6)), R(12));
    EXPECT_EQ(K::norm(V(2, 3, 6)), R(7));
}

// Unary minus flips the sign bit of every element, NaN included.
// The operations that modify nothing work through const objects and const raw
// arrays, and s * v is v * s bit for bit.
template <typename K>
void expect_const_operands_and_left_product()
{
    using R = typename K::real;
    using V = typename K::vect;
    const V a(1, -2, 3), b(4, 5, -6);
    expect_same_vector(a + b, V(5, 3, -3), "const a + b");
    expect_same_vector(a - b, V(-3, -7, 9), "const a - b");
    expect_same_vector(a / R(2), V(0.5, -1, 1.5), "const a / 2");
    expect_same_vector(R(2) * a, V(2, -4, 6), "2 * const a");
    // An int factor must be accepted on the left and give the same bits as a factor of the element
    // type.
    expect_same_vector(2 * a, V(2, -4, 6), "int 2 * const a");
    // No component is zero here, so the infinite factor yields infinities and no NaN, whose
    // payload the bitwise comparison would also test.
    zefcu_test::expect_left_product_is_right_product<3>(V(-2, 0.5, 7), K::inf, "by +infinity");
    zefcu_test::expect_left_product_is_right_product<3>(V(-0.0, 3, 1e-3), R(-1.5), "by -1.5");

    // The last element is 10 rather than 9, which makes the determinant -3 instead of 0.
    const typename K::mat m = K::from_rows({1, 2, 3, 4, 5, 6, 7, 8, 10});
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Storage is column by column: element (i, j) lives at i + 3 * j, so (0, 1) is m[3].
            // The three accessors must refer to that very element, hence the address comparison.
            EXPECT_EQ(&m(i, j), &m.m[i + 3 * j]) << i << "," << j;
            EXPECT_EQ(&m.at(i, j), &m.m[i + 3 * j]) << i << "," << j;
            EXPECT_EQ(&m[i + 3 * j], &m.m[i + 3 * j]) << i << "," << j;
        }
    // Going through a pointer to const makes the calls below compile only if the raw functions
    // take their inputs as const.
    const R* raw = m.m;
    EXPECT_TRUE(same_bits(K::det_raw(raw), m.det())) << "det of a const raw array";
    R product[9];
    K::mult_raw(raw, raw, product);
    R want[9];
    K::ref_raw_product(raw, raw, want);
    expect_same_matrix(product, want, "raw product of const arrays");
    expect_same_vector(K::mult_raw(raw, a), K::ref_raw_product(raw, a), "const raw array times vector");
    expect_same_vector(m * a, K::ref_product(raw, a), "const matrix times vector");
}

template <typename K>
void expect_negation_flips_sign_bits()
{
    using R = typename K::real;
    // The shifted 1 has the unsigned type that bits() returns, so the shift by 63 or 31 stays
    // within its width.
    const auto sign = decltype(zefcu_test::bits(R()))(1) << (8 * sizeof(R) - 1);
    // The leading 0 must become -0, which a subtraction 0 - x would not give. The NaN is why the
    // loop compares bits directly: same_bits would accept any NaN.
    const typename K::mat a = K::from_rows({0, 1, -2, 3, 4, 5, 6, 7, K::nan});
    const typename K::mat na = -a;
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(zefcu_test::bits(na.m[k]), zefcu_test::bits(a.m[k]) ^ sign) << "-A, element " << k;
}

template <typename K>
void expect_inverse_edge_cases()
{
    using R = typename K::real;
    // rows is written row by row, but both expected inverses are compared in storage order. They
    // are separate because the member and the raw function differ on singular input.
    struct inverse_case {
        const char* what;
        R rows[9];
        R det;
        R inverse[9];      // inverse()
        R raw_inverse[9];  // the raw inverse, storage order
    };
    const R Inf = K::inf, NaN = K::nan;
    // For a zero determinant inverse() fills the result with +infinity, while the raw inverse
    // gives what cofactors over zero give: 0/0 is NaN for the zero matrix, and the cofactors -3,
    // 6, -3, 6, -12 and so on of rows 1..9 become infinities of the same signs. The -0.0 entries
    // matter, as the comparison tells them from +0.
    const inverse_case cases[] = {
        {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0,
         {Inf, Inf, Inf, Inf, Inf, Inf, Inf, Inf, Inf},
         {NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN}},
        {"rows 1..9", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0,
         {Inf, Inf, Inf, Inf, Inf, Inf, Inf, Inf, Inf},
         {-Inf, Inf, -Inf, Inf, -Inf, Inf, -Inf, Inf, -Inf}},
        {"diag(2,4,8)", {2, 0, 0, 0, 4, 0, 0, 0, 8}, 64,
         {0.5, -0.0, 0.0, -0.0, 0.25, -0.0, 0.0, -0.0, 0.125},
         {0.5, -0.0, 0.0, -0.0, 0.25, -0.0, 0.0, -0.0, 0.125}},
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1,
         {1, -0.0, 0.0, -0.0, 1, -0.0, 0.0, -0.0, 1},
         {1, -0.0, 0.0, -0.0, 1, -0.0, 0.0, -0.0, 1}},
        {"NaN at (1,1)", {2, 0, 0, 0, NaN, 0, 0, 0, 8}, NaN,
         {NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN},
         {NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN}},
    };
    for (const inverse_case& c : cases) {
        typename K::mat a = K::from_rows(c.rows);
        const typename K::mat before = a;
        EXPECT_TRUE(same_bits(a.det(), c.det)) << c.what << ": det " << a.det();
        EXPECT_TRUE(same_bits(K::det_raw(a.m), c.det)) << c.what << ": " << K::raw << "_det";
        expect_same_matrix(a.inverse().m, c.inverse, std::string(c.what) + " inverse()");
        expect_same_matrix(a.m, before.m, std::string(c.what) + " left unchanged");
        // Comes last because the raw inverse overwrites its argument; the checks above still need
        // the original matrix.
        K::inverse_raw(a.m);
        expect_same_matrix(a.m, c.raw_inverse, std::string(c.what) + " " + K::raw + "_inverse");
    }
}

// A * B and A * v by the members and by the raw functions, the raw product
// also into either of its operands.
template <typename K>
void expect_products_in_their_written_orders()
{
    using R = typename K::real;
    using V = typename K::vect;
    const std::string raw_mult = std::string(K::raw) + "_mult";
    typename K::generator gen(7);
    for (int t = 0; t < 100; ++t) {
        typename K::mat a = random_matrix<K>(gen), b = random_matrix<K>(gen);
        const std::string what = "pair " + std::to_string(t);
        // Two references are kept because the member and raw products may add their terms in
        // different orders, which can change the last bits.
        R want[9], raw_want[9];
        K::ref_product(a.m, b.m, want);
        K::ref_raw_product(a.m, b.m, raw_want);
        expect_same_matrix((a * b).m, want, what + " A * B");
        R out[9];
        K::mult_raw(a.m, b.m, out);
        expect_same_matrix(out, raw_want, what + " " + raw_mult);
        // Only the copies are overwritten, so a and b stay valid for the later checks. An in-place
        // product that read an element after storing over it would fail here.
        typename K::mat left = a, right = b;
        K::mult_raw(left.m, b.m, left.m);
        expect_same_matrix(left.m, raw_want, what + " " + raw_mult + " into a");
        K::mult_raw(a.m, right.m, right.m);
        expect_same_matrix(right.m, raw_want, what + " " + raw_mult + " into b");

        // The first three stored elements are the first column of b.
        const V v(b.m[0], b.m[1], b.m[2]);
        expect_same_vector(a * v, K::ref_product(a.m, v), what + " A * v");
        expect_same_vector(K::mult_raw(a.m, v), K::ref_raw_product(a.m, v), what + " " + raw_mult + "(m, v)");
    }
}

template <typename K>
void expect_transpose_and_copy()
{
    using R = typename K::real;
    const std::string raw = K::raw;
    // Not const: the double kit's transpose() is not a const member.
    typename K::mat a = K::from_rows({1, 2, 3, 4, 5, 6, 7, 8, 9});
    const typename K::mat want_t = K::from_rows({1, 4, 7, 2, 5, 8, 3, 6, 9});
    expect_same_matrix(a.transpose().m, want_t.m, "transpose()");
    typename K::mat t = a;
    K::transpose_raw(t.m);
    expect_same_matrix(t.m, want_t.m, raw + "_transpose");
    K::transpose_raw(t.m);
    expect_same_matrix(t.m, a.m, raw + "_transpose twice");

    // The fill value -1 does not occur in a, so a write by the copy from null would show.
    R dst[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    const R untouched[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    K::copy_raw(dst, nullptr);
    expect_same_matrix(dst, untouched, raw + "_copy from null");
    // A null destination has no result to inspect; the check is that the call returns.
    K::copy_raw(nullptr, a.m);
    K::copy_raw(dst, a.m);
    expect_same_matrix(dst, a.m, raw + "_copy");
}

template <typename K>
void expect_raw_hodge_duals()
{
    using V = typename K::vect;
    const std::string raw = std::string(K::raw) + "_hodgedual";
    typename K::real h[9];
    K::hodge_raw(V(1, 2, 3), h);
    // In storage order, so the rows are (0,3,-2), (-3,0,1), (2,-1,0). Multiplying by w gives w x
    // u, the opposite sign to the common u x w matrix.
    const typename K::real want[9] = {0, -3, 2, 3, 0, -1, -2, 1, 0};
    expect_same_matrix(h, want, raw + " of (1,2,3)");
    // Starts at 9 so that a call that leaves v alone fails.
    V v(9, 9, 9);
    K::hodge_raw(h, v);
    expect_vector(v, V(1, 2, 3), raw + " of the dual");
    // A symmetric matrix has no antisymmetric part, so its dual is zero.
    typename K::real sym[9] = {1, 2, 3, 2, 5, 6, 3, 6, 9};
    K::hodge_raw(sym, v);
    expect_vector(v, V(0, 0, 0), raw + " of a symmetric matrix");

    typename K::generator gen(5);
    for (int t = 0; t < 50; ++t) {
        const typename K::mat r = random_matrix<K>(gen);
        const V u(r.m[0], r.m[1], r.m[2]), w(r.m[3], r.m[4], r.m[5]);
        expect_vector(K::hodge(u) * w, K::cross(w, u), "H(u) w == w x u, case " + std::to_string(t));
    }
}

template <typename K>
void expect_raw_rotation_of_zero_axis_is_eye()
{
    using R = typename K::real;
    const R eye[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Putting a zero axis into the usual axis-angle formula would leave cos(angle) on the
    // diagonal, about 0.54 for angle 1, so the nonzero angles show that this axis is handled
    // apart.
    for (R angle : {R(0), R(1), R(-3), K::pi}) {
        R rot[9];
        K::rot_raw(typename K::vect(), angle, rot);
        expect_same_matrix(rot, eye, std::string(K::raw) + "_rot_from_axisangle, zero axis, angle " +
                                         std::to_string(angle));
    }
}

// The groups follow from a = (1,0,1) and b = (0,1,-1): c is their sum, then half of it, then a x b
// = (-1,1,1), followed by dots and norms. The last five lines repeat this for unit vectors, where
// 0.577 is 1/sqrt(3).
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

// The random matrices print differently on every seed: their labels and the
// product's near-identity are checked; every other line is compared whole.
inline void expect_functional_output(void (*functional_test)())
{
    std::srand(2024);
    const std::vector<std::string> out = zefcu_test::lines(zefcu_test::capture_stdout(functional_test));
    const size_t nfixed = sizeof fixed_vector_lines / sizeof fixed_vector_lines[0];
    // Stops here on a wrong count, since the fixed indices below would run past the end. The
    // layout is a heading at 0, matrices at 1 to 27, vectors at 28 to 30 and the fixed lines from
    // 31, 47 in all.
    ASSERT_EQ(out.size(), 1 + 27 + 3 + nfixed);
    EXPECT_EQ(out[0], "3 dim vector and matrix functional tests on host side");

    const char* const names[] = {"ma", "mb", "mc"};
    for (int n = 0; n < 3; ++n)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // For example, mc[1,2] has n = 2, i = 1, j = 2 and sits at 1 + 18 + 3 + 2 = 24.
                const std::string& line = out[1 + 9 * n + 3 * i + j];
                const std::string label = std::string(names[n]) + "[" + std::to_string(i) + "," +
                                          std::to_string(j) + "] = ";
                // The label must match before the rest is parsed, because std::stod throws on text
                // that is not a number.
                ASSERT_EQ(line.compare(0, label.size(), label), 0) << line;
                if (n == 2) {
                    EXPECT_NEAR(std::stod(line.substr(label.size())), i == j ? 1.0 : 0.0, 1e-3) << line;
                }
            }
    for (int i = 0; i < 3; ++i) {
        // Here a is printed as exactly 1.000, but b is only near 1, so its value is parsed and
        // compared with a tolerance.
        const std::string& line = out[28 + i];
        const std::string label = "a[" + std::to_string(i) + "] = 1.000, b[" + std::to_string(i) + "] = ";
        ASSERT_EQ(line.compare(0, label.size(), label), 0) << line;
        EXPECT_NEAR(std::stod(line.substr(label.size())), 1.0, 1e-3) << line;
    }
    for (size_t k = 0; k < nfixed; ++k) EXPECT_EQ(out[31 + k], fixed_vector_lines[k]);
}

}  // namespace vect3_cases
