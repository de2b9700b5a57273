// Checks the device-agreement bound (support/contraction_bound.hpp) where no
// GPU is needed: the surveys of the device-agreement tests, evaluated as the
// host evaluates them and with every multiply-add the compiler can contract
// fused (contraction_fused.cpp), over random inputs, many of them chosen to
// cancel.  Every result must lie within the bound of its terms.
//
//   zefcu_contraction_probe [inputs per survey]     (default 100000)
//
// Prints a line per survey with the failures and the largest difference in
// units of u t; exits 1 on any failure, 77 on a processor without FMA.
#include "support/agreement_surveys.hpp"

#include <cstdio>
#include <cstdlib>
#include <random>

using zefcu_test::survey2;
using zefcu_test::survey3;
using zefcu_test::survey4;

extern "C" {
void zefcu_fused_survey2d(const survey2<double>&, decltype(survey2<double>{}())&);
void zefcu_fused_survey2f(const survey2<float>&, decltype(survey2<float>{}())&);
void zefcu_fused_survey3d(const survey3<double>&, decltype(survey3<double>{}())&);
void zefcu_fused_survey3f(const survey3<float>&, decltype(survey3<float>{}())&);
void zefcu_fused_survey4d(const survey4<double>&, decltype(survey4<double>{}())&);
void zefcu_fused_survey4f(const survey4<float>&, decltype(survey4<float>{}())&);
}

namespace {

using gen = std::mt19937_64;

// Of order one, with a random binary exponent in [-4, 4].
template <typename T>
T value(gen& g)
{
    std::uniform_real_distribution<double> mant(-1, 1);
    std::uniform_int_distribution<int> e(-4, 4);
    return T(std::ldexp(mant(g), e(g)));
}

// x plus a relative perturbation of about 2^-k, k in [8, 40]: terms that
// nearly cancel against x's.
template <typename T>
T near(gen& g, T x)
{
    std::uniform_int_distribution<int> k(8, 40);
    std::uniform_real_distribution<double> d(-1, 1);
    return T(double(x) * (1 + std::ldexp(d(g), -k(g))));
}

// A matrix of random entries; one input in two has a last column that is
// nearly a multiple of the first, so that its determinant, its cofactors and
// the products with it cancel.
template <typename T, int N>
void matrix(gen& g, T* m, bool cancel)
{
    for (int k = 0; k < N * N; ++k) m[k] = value<T>(g);
    if (!cancel) return;
    const T s = value<T>(g);
    for (int i = 0; i < N; ++i) m[i + N * (N - 1)] = near(g, T(m[i] * s));
}

// A vector, nearly parallel to u when cancel is set (cross products cancel)
// or nearly orthogonal to it (dot products cancel), in turn.
template <typename T, int N>
void vector(gen& g, T* v, const T* u, bool cancel, bool parallel)
{
    for (int i = 0; i < N; ++i) v[i] = value<T>(g);
    if (!cancel) return;
    const T s = value<T>(g);
    if (parallel) {
        for (int i = 0; i < N; ++i) v[i] = near(g, T(u[i] * s));
        return;
    }
    // v - (v.u / u.u) u, then perturbed.
    double vu = 0, uu = 0;
    for (int i = 0; i < N; ++i) {
        vu += double(v[i]) * u[i];
        uu += double(u[i]) * u[i];
    }
    if (uu == 0) return;
    for (int i = 0; i < N; ++i) v[i] = near(g, T(v[i] - vu / uu * u[i]));
}

struct tally {
    long inputs = 0, results = 0, differing = 0, failures = 0;
    double worst = 0;
    int worst_result = -1;
};

template <typename S, typename F>
void check(const S& s, F fused, tally& t)
{
    const auto host = s();
    auto dev = host;
    fused(s, dev);
    double terms[sizeof host.v / sizeof host.v[0]];
    const int n = s.terms(terms);
    ++t.inputs;
    for (int k = 0; k < n; ++k) {
        if (!std::isfinite(host.v[k])) continue;
        ++t.results;
        t.differing += host.v[k] != dev.v[k];
        const double r = zefcu_test::contraction_ratio(host.v[k], dev.v[k], terms[k]);
        if (r > t.worst) {
            t.worst = r;
            t.worst_result = k;
        }
        if (!zefcu_test::within_contraction_bound(host.v[k], dev.v[k], terms[k])) {
            if (t.failures++ < 5)
                std::printf("  result %d: host %.17g, fused %.17g, terms %.17g\n", k, double(host.v[k]),
                            double(dev.v[k]), terms[k]);
        }
    }
}

bool report(const char* name, const tally& t)
{
    std::printf("%s: %ld inputs, %ld finite results, %ld differ, %ld outside the bound, "
                "largest difference %.3g u t (result %d, bound %g)\n",
                name, t.inputs, t.results, t.differing, t.failures, t.worst, t.worst_result,
                zefcu_test::contraction_roundings);
    // Nothing fused, nothing checked: the fused build must differ somewhere.
    if (t.differing == 0) std::printf("%s: no result differs, contraction did not happen\n", name);
    return t.failures == 0 && t.differing > 0;
}

template <typename T, typename F>
bool probe2(const char* name, long count, F fused)
{
    gen g(2);
    tally t;
    for (long i = 0; i < count; ++i) {
        const bool cancel = i % 2;
        survey2<T> s{};
        matrix<T, 2>(g, s.storage, cancel);
        T v[2];
        vector<T, 2>(g, v, s.storage, cancel, i % 4 == 1);
        s.vx = v[0];
        s.vy = v[1];
        s.angle = value<T>(g);
        check(s, fused, t);
    }
    return report(name, t);
}

template <typename T, typename F>
bool probe3(const char* name, long count, F fused)
{
    gen g(3);
    tally t;
    for (long i = 0; i < count; ++i) {
        const bool cancel = i % 2;
        survey3<T> s{};
        matrix<T, 3>(g, s.a, cancel);
        vector<T, 3>(g, s.axis, s.a, false, false);
        vector<T, 3>(g, s.v, s.axis, cancel, i % 4 == 1);
        s.angle = value<T>(g);
        check(s, fused, t);
    }
    return report(name, t);
}

template <typename T, typename F>
bool probe4(const char* name, long count, F fused)
{
    gen g(4);
    tally t;
    for (long i = 0; i < count; ++i) {
        const bool cancel = i % 2;
        survey4<T> s{};
        matrix<T, 4>(g, s.a, cancel);
        matrix<T, 4>(g, s.b, cancel);
        vector<T, 4>(g, s.v, s.a, cancel, i % 4 == 1);
        check(s, fused, t);
    }
    return report(name, t);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!__builtin_cpu_supports("fma")) {
        std::puts("zefcu_contraction_probe: this processor has no FMA, nothing to compare");
        return 77;
    }
    const long count = argc > 1 ? std::atol(argv[1]) : 100000;
    bool ok = true;
    ok &= probe2<double>("survey2 double", count, zefcu_fused_survey2d);
    ok &= probe2<float>("survey2 float", count, zefcu_fused_survey2f);
    ok &= probe3<double>("survey3 double", count, zefcu_fused_survey3d);
    ok &= probe3<float>("survey3 float", count, zefcu_fused_survey3f);
    ok &= probe4<double>("survey4 double", count, zefcu_fused_survey4d);
    ok &= probe4<float>("survey4 float", count, zefcu_fused_survey4f);
    return ok ? 0 : 1;
}
