// How far a device result may lie from the host's when the device compiler
// contracts multiplications and additions into fused multiply-adds, which it
// may do anywhere, in any pattern.
//
// A contraction skips the rounding of one product, so it moves a result by at
// most a rounding of that product, carried through the rest of the formula.
// The bound is therefore relative to the magnitudes of the terms, not to the
// result: |host - device| <= K u t, where u is the unit roundoff of the type
// and t sums, through the formula, the magnitude of every rounded
// intermediate (a dot product of two vectors gets sum |a_i b_i| plus its
// partial sums; a quotient the relative terms of both operands).  A result
// that cancels to almost nothing keeps the large t of its terms.  t is worked
// out on the host, in double, by `tracked` arithmetic that mirrors the formula.
// Plain C++ (host side only); tests/fp_contract's contraction probe checks
// the bound over random inputs with contraction forced on.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

namespace zefcu_test {

// A value of a formula, the term magnitude t that its error bound scales, and
// the unit roundoff u of the type it is computed in.
struct tracked {
    double v;
    double t;
    double u;
};

template <typename T>
double unit_roundoff()
{
    return std::numeric_limits<T>::epsilon() / 2;
}

// Units of u per unit of t that a device result may differ by: each rounding
// of the host and each of the device (or its absence) counts once, and the
// propagation through products and quotients is in t.  tests/fp_contract's
// probe prints the largest ratio it meets (about 1.3).
constexpr double contraction_roundings = 4;

// An input of the formula's type T: exact, nothing rounded yet.  Constants of
// the formula (0.5, 1) are exact in every type and carry no u.
template <typename T>
tracked exact(T x)
{
    return {double(x), 0, std::is_floating_point<T>::value ? unit_roundoff<T>() : 0};
}
inline tracked constant(double x) { return {x, 0, 0}; }

inline tracked operator+(tracked a, tracked b)
{
    const double v = a.v + b.v;
    return {v, a.t + b.t + std::fabs(v), std::fmax(a.u, b.u)};
}
inline tracked operator-(tracked a, tracked b)
{
    const double v = a.v - b.v;
    return {v, a.t + b.t + std::fabs(v), std::fmax(a.u, b.u)};
}
inline tracked operator-(tracked a) { return {-a.v, a.t, a.u}; }
inline tracked operator*(tracked a, tracked b)
{
    const double v = a.v * b.v;
    return {v, a.t * std::fabs(b.v) + std::fabs(a.v) * b.t + std::fabs(v), std::fmax(a.u, b.u)};
}
// A denominator that its own bound does not resolve from zero (a determinant
// lost to cancellation) leaves the quotient unbounded.
inline tracked operator/(tracked a, tracked b)
{
    const double v = a.v / b.v, u = std::fmax(a.u, b.u);
    if (2 * contraction_roundings * u * b.t >= std::fabs(b.v))
        return {v, std::numeric_limits<double>::infinity(), u};
    return {v, (a.t + std::fabs(v) * b.t) / std::fabs(b.v) + std::fabs(v), u};
}
inline tracked sqrt(tracked a)
{
    const double v = std::sqrt(a.v);
    return {v, v > 0 ? a.t / (2 * v) + v : 0, a.u};
}
// The device's sine and cosine are within 2 ulp (4 u) of the exact value.
inline tracked cos(tracked a)
{
    return {std::cos(a.v), std::fabs(std::sin(a.v)) * a.t + 4 * std::fabs(std::cos(a.v)), a.u};
}
inline tracked sin(tracked a)
{
    return {std::sin(a.v), std::fabs(std::cos(a.v)) * a.t + 4 * std::fabs(std::sin(a.v)), a.u};
}

// True when dev is within the bound of host, both NaN, or both the same
// infinity.
template <typename T>
bool within_contraction_bound(T host, T dev, double t)
{
    if (std::isnan(host) || std::isnan(dev)) return std::isnan(host) && std::isnan(dev);
    if (std::isinf(host) || std::isinf(dev)) return host == dev;
    const double tiny = std::numeric_limits<T>::denorm_min();
    return std::fabs(double(host) - double(dev)) <= contraction_roundings * unit_roundoff<T>() * t + tiny;
}

// |host - dev| in units of u t: the bound holds while this is at most
// contraction_roundings.
template <typename T>
double contraction_ratio(T host, T dev, double t)
{
    const double d = std::fabs(double(host) - double(dev));
    if (d == 0) return 0;
    return d / (unit_roundoff<T>() * t);
}

// ---- vectors and column-major matrices of tracked values (element (i, j) at
// i + N j), mirroring the library's operations
template <int N>
struct tvec {
    tracked e[N];
    tracked& operator[](int i) { return e[i]; }
    const tracked& operator[](int i) const { return e[i]; }
};
template <int N>
struct tmat {
    tracked e[N * N];
    tracked& operator[](int k) { return e[k]; }
    const tracked& operator[](int k) const { return e[k]; }
};

template <int N, typename T>
tmat<N> exact_matrix(const T* m)
{
    tmat<N> r;
    for (int k = 0; k < N * N; ++k) r[k] = exact(m[k]);
    return r;
}

template <int N>
tmat<N> transpose(const tmat<N>& a)
{
    tmat<N> r;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) r[i + N * j] = a[j + N * i];
    return r;
}

template <int N>
tracked dot(const tvec<N>& a, const tvec<N>& b)
{
    tracked s = a[0] * b[0];
    for (int i = 1; i < N; ++i) s = s + a[i] * b[i];
    return s;
}

template <int N>
tvec<N> scaled(const tvec<N>& a, tracked s)
{
    tvec<N> r;
    for (int i = 0; i < N; ++i) r[i] = a[i] * s;
    return r;
}

template <int N>
tvec<N> divided(const tvec<N>& a, tracked s)
{
    tvec<N> r;
    for (int i = 0; i < N; ++i) r[i] = a[i] / s;
    return r;
}

template <int N>
tracked norm(const tvec<N>& a)
{
    return sqrt(dot(a, a));
}

// The zero vector when the length is 0, as in the library.
template <int N>
tvec<N> normalize(const tvec<N>& a)
{
    const tracked n = norm(a);
    if (!(n.v > 0)) return tvec<N>{};
    return divided(a, n);
}

template <int N>
tvec<N> proj(const tvec<N>& a, const tvec<N>& b)
{
    const tvec<N> u = normalize(b);
    return scaled(u, dot(a, u));
}

inline tvec<3> cross(const tvec<3>& a, const tvec<3>& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

inline tracked cross(const tvec<2>& a, const tvec<2>& b) { return a[0] * b[1] - a[1] * b[0]; }

template <int N>
tmat<N> mult(const tmat<N>& a, const tmat<N>& b)
{
    tmat<N> r;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            tracked s = a[i] * b[N * j];
            for (int k = 1; k < N; ++k) s = s + a[i + N * k] * b[k + N * j];
            r[i + N * j] = s;
        }
    return r;
}

template <int N>
tvec<N> mult(const tmat<N>& a, const tvec<N>& v)
{
    tvec<N> r;
    for (int i = 0; i < N; ++i) {
        tracked s = a[i] * v[0];
        for (int k = 1; k < N; ++k) s = s + a[i + N * k] * v[k];
        r[i] = s;
    }
    return r;
}

// The determinant as the sum over permutations (the library's 2-, 3- and 4-D
// formulas are such sums, in other orders).
template <int N>
tracked det(const tmat<N>& a)
{
    std::array<int, N> p;
    for (int i = 0; i < N; ++i) p[i] = i;
    tracked s{0, 0, 0};
    bool first = true;
    do {
        int inversions = 0;
        for (int i = 0; i < N; ++i)
            for (int j = i + 1; j < N; ++j) inversions += p[i] > p[j];
        tracked prod = a[0 + N * p[0]];
        for (int i = 1; i < N; ++i) prod = prod * a[i + N * p[i]];
        if (inversions % 2) prod = -prod;
        s = first ? prod : s + prod;
        first = false;
    } while (std::next_permutation(p.begin(), p.end()));
    return s;
}

// The adjugate over the determinant: element (i, j) is the cofactor of (j, i)
// over det(a).
template <int N>
tmat<N> inverse(const tmat<N>& a)
{
    const tracked d = det(a);
    tmat<N> r;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            tmat<N - 1> minor;
            for (int c = 0, mc = 0; c < N; ++c) {
                if (c == i) continue;
                for (int row = 0, mr = 0; row < N; ++row) {
                    if (row == j) continue;
                    minor[mr + (N - 1) * mc] = a[row + N * c];
                    ++mr;
                }
                ++mc;
            }
            tracked cof = det(minor);
            if ((i + j) % 2) cof = -cof;
            r[i + N * j] = cof / d;
        }
    return r;
}

// H with H(i, j) = eps_ijk v_k, and the vector of a matrix's antisymmetric
// part, as the library forms them.
inline tmat<3> hodge_of_vector(const tvec<3>& v)
{
    const tracked z = constant(0);
    return {z, v[2], -v[1], -v[2], z, v[0], v[1], -v[0], z};
}

inline tvec<3> hodge_of_matrix(const tmat<3>& m)
{
    const tracked half = constant(0.5);
    return {(m[7] - m[5]) * half, (m[2] - m[6]) * half, (m[3] - m[1]) * half};
}

// Rodrigues' rotation about the normalized axis, I + s H + (1 - c) H^2 formed
// element by element from s H, I + H^2 and c H^2.
inline tmat<3> rotation(const tvec<3>& axis, tracked angle)
{
    const tmat<3> h = hodge_of_vector(normalize(axis)), h2 = mult(h, h);
    const tracked s = sin(angle), c = cos(angle);
    tmat<3> r;
    for (int k = 0; k < 9; ++k) r[k] = (s * h[k] + (constant(k % 4 == 0 ? 1 : 0) + h2[k])) - c * h2[k];
    return r;
}

inline tmat<2> rotation(tracked angle)
{
    const tracked c = cos(angle), s = sin(angle);
    return {c, s, -s, c};
}

}  // namespace zefcu_test
