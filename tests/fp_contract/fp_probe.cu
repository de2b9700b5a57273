// The header functions' host results on a fixed set of inputs, as bit
// patterns.  The same source is built with the library targets' usage
// requirements only, once for the baseline x86-64 (no fused multiply-add exists
// there, so every operation is rounded as written) and once for each
// -march under test; the results must agree bit for bit.
//
//   fp_probe --write FILE      writes "<function> <index> <bits in hex>" lines
//   fp_probe --compare FILE    compares with such a file: one line per
//                              function that differs, exit 1 if any does
// The value headers only: this also builds as a plain .cpp caller of the CUDA
// backend, which cannot include the kernel helpers of zefcu_cudafunctions.hpp.
#include "zefcu_comp64.hpp"
#include "zefcu_random.hpp"
#include "zefcugeom.hpp"
#include "zefcumath.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace zefcuda;
using cmp::cucomp128;
using cmp::cucomp64;

std::uint64_t bits_of(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
std::uint64_t bits_of(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

using results = std::map<std::string, std::vector<std::uint64_t>>;

template <typename T>
void put(results& r, const std::string& name, T x)
{
    r[name].push_back(bits_of(x));
}

// Inputs in [-2, 2) with full 53-bit significands (so that products round),
// from a fixed integer sequence, the same in every build.
struct inputs {
    std::uint64_t state = 12345u;
    double next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) * 0x1p-51 - 2.0;
    }
    std::vector<double> take(int n)
    {
        std::vector<double> v(n);
        for (double& x : v) x = next();
        return v;
    }
};

constexpr int n = 2048;

// Complex arithmetic in plain loops over arrays: the shape in which the
// vectorizer pairs the real and the imaginary lanes.
template <typename C, typename T>
void complex_ops(results& r, const char* tag, const std::vector<double>& u)
{
    std::vector<C> a(n), b(n), prod(n), quot(n), e(n), l(n), p(n);
    for (int i = 0; i < n; ++i) {
        a[i] = C(static_cast<T>(u[4 * i]));
        a[i].im = static_cast<T>(u[4 * i + 1]);
        b[i] = C(static_cast<T>(u[4 * i + 2]));
        b[i].im = static_cast<T>(u[4 * i + 3]);
    }
    for (int i = 0; i < n; ++i) prod[i] = a[i] * b[i];
    for (int i = 0; i < n; ++i) quot[i] = a[i] / b[i];
    for (int i = 0; i < n; ++i) e[i] = exp(a[i]);
    for (int i = 0; i < n; ++i) l[i] = log(a[i]);
    for (int i = 0; i < n; ++i) p[i] = pow(a[i], b[i]);
    const std::string t = tag;
    const std::pair<const char*, const std::vector<C>*> all[] = {
        {"*", &prod}, {"/", &quot}, {"exp", &e}, {"log", &l}, {"pow", &p}};
    for (const auto& [name, values] : all)
        for (const C& z : *values) {
            put(r, t + " " + name, z.re);
            put(r, t + " " + name, z.im);
        }
}

// The hashes' coordinates, each an integer over a power of ten: one division,
// nothing that this file's own code could contract into a multiply-add.
void hashes(results& r)
{
    for (int i = 0; i < 46; ++i)
        for (int j = 0; j < 46; ++j)
            for (int k = 0; k < 46; ++k)
                put(r, "fhash3d_su",
                    fhash3d_su((37 * i - 700) / 100.0f, (113 * j + 50) / 100.0f, (37 * k - 800) / 10.0f));
    for (int i = 0; i < 4096; ++i) {
        put(r, "fhash1d_su", fhash1d_su((731 * i - 1500000) / 1000.0f));
        put(r, "fhash4d_su", fhash4d_su(i / 10.0f, (100 - i) / 100.0f, (i % 17) / 2.0f, -(i % 29) / 4.0f));
    }
    int s32 = 133;
    long s64 = 133;
    for (int i = 0; i < 4096; ++i) {
        put(r, "dpr32_randnf", dpr32_randnf(&s32));
        put(r, "dpr64_randd", dpr64_randd(&s64));
    }
}

template <typename M>
void fill(M& m, inputs& in)
{
    for (auto& e : m.m) e = static_cast<std::remove_reference_t<decltype(e)>>(in.next());
}

void vectors(results& r, inputs& in)
{
    for (int i = 0; i < 512; ++i) {
        // Braces: their initialisers are read in order, where a call's
        // arguments are in an order of the compiler's choosing, and the
        // inputs must be the same in every build.
        const cuvect3 a{in.next(), in.next(), in.next()}, b{in.next(), in.next(), in.next()};
        const cuvect3f af(a.x, a.y, a.z), bf(b.x, b.y, b.z);
        for (int c = 0; c < 3; ++c) {
            put(r, "cuvect3_cross", cuvect3_cross(a, b)[c]);
            put(r, "cuvect3_proj", cuvect3_proj(a, b)[c]);
            put(r, "cuvect3f_cross", cuvect3f_cross(af, bf)[c]);
            put(r, "cuvect3f_proj", cuvect3f_proj(af, bf)[c]);
        }
        const cuvect4 a4(a.x, a.y, a.z, b.x), b4(b.y, b.z, a.x, a.y);
        put(r, "cuvect4_norm", cuvect4_norm(a4));
        put(r, "cuvect4_dot", cuvect4_dot(a4, b4));
        put(r, "cuvect2_cross", cuvect2_cross(cuvect2(a.x, a.y), cuvect2(b.x, b.y)));
        put(r, "cuvect2f_dot", cuvect2f_dot(cuvect2f(af.x, af.y), cuvect2f(bf.x, bf.y)));
    }
    for (int i = 0; i < 256; ++i) {
        cumat2 m2;
        cumat3 m3;
        cumat3f m3f;
        cumat4 m4;
        cumat4f m4f;
        fill(m2, in);
        fill(m3, in);
        fill(m3f, in);
        fill(m4, in);
        fill(m4f, in);
        const cuvect3 axis{in.next(), in.next(), in.next()};
        const double angle = in.next();
        double rot[9], raw[9], prod[9];
        float rotf[9];
        mat3_rot_from_axisangle(axis, angle, rot);
        mat3f_rot_from_axisangle(cuvect3f(axis.x, axis.y, axis.z), static_cast<float>(angle), rotf);
        const cumat3f rotm = rotmat_from_axisangle(cuvect3f(axis.x, axis.y, axis.z), static_cast<float>(angle));
        mat3_copy(raw, m3.m);
        mat3_inverse(raw);
        mat3_mult(m3.m, raw, prod);
        const cumat2 i2 = m2.inverse();
        const cumat3 i3 = m3.inverse();
        const cumat3f i3f = m3f.inverse(), p3f = m3f * m3f;
        const cumat4 i4 = minverse(m4), p4 = m4 * m4;
        const cumat4f i4f = minverse(m4f);
        put(r, "cumat2 det", m2.det());
        put(r, "cumat3 det", m3.det());
        put(r, "cumat3f det", m3f.det());
        put(r, "mat3f_det", mat3f_det(m3f.m));
        put(r, "cumat4 det", m4.det());
        put(r, "cumat4f det", m4f.det());
        for (int k = 0; k < 4; ++k) put(r, "cumat2 inverse", i2.m[k]);
        for (int k = 0; k < 9; ++k) {
            put(r, "mat3_rot_from_axisangle", rot[k]);
            put(r, "mat3f_rot_from_axisangle", rotf[k]);
            put(r, "rotmat_from_axisangle", rotm.m[k]);
            put(r, "mat3_inverse, mat3_mult", prod[k]);
            put(r, "cumat3 inverse", i3.m[k]);
            put(r, "cumat3f inverse", i3f.m[k]);
            put(r, "cumat3f product", p3f.m[k]);
        }
        for (int k = 0; k < 16; ++k) {
            put(r, "minverse cumat4", i4.m[k]);
            put(r, "cumat4 product", p4.m[k]);
            put(r, "minverse cumat4f", i4f.m[k]);
        }
    }
}

// A product the library returns, entering the caller's own sum: it must be the
// library's rounded product, not fused with the caller's addition.  Loops over
// arrays, as the vectorizer likes them; V has `parts` elements in [].
template <typename V, typename S>
void scaled_sums(results& r, const char* name, int parts, inputs& in)
{
    const int count = 512;
    std::vector<V> a(count), b(count), c(count);
    std::vector<S> s(count);
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < parts; ++k) {
            a[i][k] = static_cast<S>(in.next());
            b[i][k] = static_cast<S>(in.next());
        }
        s[i] = static_cast<S>(in.next());
    }
    for (int i = 0; i < count; ++i) c[i] = a[i] * s[i] + b[i];
    for (const V& v : c)
        for (int k = 0; k < parts; ++k) put(r, name, v[k]);
}

template <typename C, typename T>
void scaled_complex_sums(results& r, const std::string& tag, inputs& in)
{
    const int count = 512;
    std::vector<C> a(count), b(count), c(count);
    std::vector<T> s(count);
    for (int i = 0; i < count; ++i) {
        a[i] = C(static_cast<T>(in.next()));
        a[i].im = static_cast<T>(in.next());
        b[i] = C(static_cast<T>(in.next()));
        b[i].im = static_cast<T>(in.next());
        s[i] = static_cast<T>(in.next());
    }
    for (int i = 0; i < count; ++i) c[i] = a[i] * s[i] + b[i];
    for (const C& z : c) {
        put(r, tag + " * s + b", z.re);
        put(r, tag + " * s + b", z.im);
    }
}

void returned_products(results& r, inputs& in)
{
    scaled_sums<cuvect2f, float>(r, "cuvect2f * s + b", 2, in);
    scaled_sums<cuvect3, double>(r, "cuvect3 * s + b", 3, in);
    scaled_sums<cuvect3f, float>(r, "cuvect3f * s + b", 3, in);
    scaled_sums<cuvect4, double>(r, "cuvect4 * s + b", 4, in);
    scaled_sums<cumat3, double>(r, "cumat3 * s + b", 9, in);
    scaled_sums<cumat4f, float>(r, "cumat4f * s + b", 16, in);
    scaled_complex_sums<cucomp128, double>(r, "cucomp128", in);
    scaled_complex_sums<cucomp64, float>(r, "cucomp64", in);
}

void scalars(results& r, inputs& in)
{
    for (int i = 0; i < 2048; ++i) {
        const double x = in.next(), y = in.next(), z = in.next();
        double az, el;
        get_azel(x, y, z, &az, &el);
        put(r, "arg", arg(x, y));
        put(r, "get_azel az", az);
        put(r, "get_azel el", el);
        put(r, "mod", mod(x * 100.0, 7.0));
    }
}

results probe()
{
    results r;
    inputs in;
    const std::vector<double> u = in.take(4 * n);
    complex_ops<cucomp128, double>(r, "cucomp128", u);
    complex_ops<cucomp64, float>(r, "cucomp64", u);
    hashes(r);
    vectors(r, in);
    scalars(r, in);
    returned_products(r, in);
    return r;
}

bool write(const results& r, const char* path)
{
    std::FILE* f = std::fopen(path, "w");
    if (!f) {
        std::fprintf(stderr, "fp_probe: cannot write %s\n", path);
        return false;
    }
    for (const auto& [name, values] : r)
        for (size_t i = 0; i < values.size(); ++i)
            std::fprintf(f, "%s\t%zu\t%" PRIx64 "\n", name.c_str(), i, values[i]);
    return std::fclose(f) == 0;
}

bool read(results& r, const char* path)
{
    std::FILE* f = std::fopen(path, "r");
    if (!f) {
        std::fprintf(stderr, "fp_probe: cannot read %s\n", path);
        return false;
    }
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        char* tab1 = std::strchr(line, '\t');
        char* tab2 = tab1 ? std::strchr(tab1 + 1, '\t') : nullptr;
        if (!tab2) continue;
        r[std::string(line, tab1)].push_back(std::strtoull(tab2 + 1, nullptr, 16));
    }
    std::fclose(f);
    return true;
}

int compare(const results& got, const char* path)
{
    results want;
    if (!read(want, path)) return 2;
    int differing = 0;
    for (const auto& [name, expected] : want) {
        auto it = got.find(name);
        const std::vector<std::uint64_t> none;
        const std::vector<std::uint64_t>& actual = it == got.end() ? none : it->second;
        size_t diff = 0, first = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            if (i >= actual.size() || actual[i] != expected[i]) {
                if (diff++ == 0) first = i;
            }
        if (diff == 0 && actual.size() == expected.size()) continue;
        ++differing;
        std::printf("%s: %zu of %zu values differ, the first at %zu: %" PRIx64 " instead of %" PRIx64 "\n",
                    name.c_str(), diff, expected.size(), first,
                    first < actual.size() ? actual[first] : 0, expected[first]);
    }
    std::printf("%d of %zu functions differ from %s\n", differing, want.size(), path);
    return differing ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) return write(probe(), argv[2]) ? 0 : 2;
    if (argc == 3 && std::strcmp(argv[1], "--compare") == 0) return compare(probe(), argv[2]);
    std::fprintf(stderr, "usage: fp_probe --write FILE | --compare FILE\n");
    return 2;
}
