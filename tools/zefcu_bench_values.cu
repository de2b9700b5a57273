// Benchmark of the value types on the host against their peers, in one
// process on the same data: the complex numbers against std::complex, the
// vectors and matrices against GLM and Eigen (each where the build found it).
// Every case maps arrays of inputs to an array of results, so that the loop is
// bound by throughput and nothing folds to a constant.  The peers are compiled
// in this translation unit, that is with the floating-point flags that the
// library's targets give their users (-ffp-contract=off -fno-fast-math).  After the run, one line per
// operation: the library's time, each peer's, and the ratio of the library's
// time to the fastest peer's.
#include <zefculib2.hpp>

#include "zefcu_bench_report.hpp"
#include "zefcu_tool.hpp"

#include <benchmark/benchmark.h>

#if ZEFCU_BENCH_HAVE_GLM
#include <glm/glm.hpp>
#endif
#if ZEFCU_BENCH_HAVE_EIGEN
#include <Eigen/Dense>
#endif

#include <algorithm>
#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <vector>


namespace {

using zefcuda::cmp::cucomp128;
using zefcuda::cmp::cucomp64;

// Vectors and complex numbers: 4096 of each operand.  Matrices: 1024, so that
// both operands and the results of the 4x4 double case stay in the L2 cache.
constexpr int n_values = 4096;
constexpr int n_matrices = 1024;

// Operand 1 or 2 of a case as count values of `per` raw numbers each, uniform
// in [-2, 2) from a fixed seed.  Matrices (dim > 0, per = dim * dim) add 4 to
// the diagonal, so that every one is well conditioned and passes the 4x4
// inverse's determinant test.  Every implementation builds its values from
// the same raw numbers with its own make().
template <typename V, typename Make>
std::vector<V> operand(int which, int count, int per, int dim, Make make)
{
    std::mt19937_64 g(static_cast<unsigned long long>(which));
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::vector<V> out;
    out.reserve(static_cast<std::size_t>(count));
    std::vector<double> p(static_cast<std::size_t>(per));
    for (int k = 0; k < count; ++k) {
        for (double& x : p) x = u(g);
        for (int i = 0; i < dim; ++i) p[static_cast<std::size_t>(i * (dim + 1))] += 4.0;
        out.push_back(make(p.data()));
    }
    return out;
}

// out[i] = f(a[i]) or f(a[i], b[i]) for every i, in each timed iteration.
template <typename In, typename F>
void map_unary(benchmark::State& state, const std::vector<In>& a, F f)
{
    std::vector<decltype(f(a[0]))> out(a.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < a.size(); ++i) out[i] = f(a[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(a.size()));
}

template <typename In, typename F>
void map_binary(benchmark::State& state, const std::vector<In>& a, const std::vector<In>& b, F f)
{
    std::vector<decltype(f(a[0], b[0]))> out(a.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < a.size(); ++i) out[i] = f(a[i], b[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(a.size()));
}

// The operations in the order of registration, for the summary.
std::vector<std::string>& operations()
{
    static std::vector<std::string> ops;
    return ops;
}

const char* const implementations[] = {"zefculib2", "std", "glm", "eigen"};

template <typename F>
void add(const std::string& op, const char* impl, F body)
{
    std::vector<std::string>& ops = operations();
    if (std::find(ops.begin(), ops.end(), op) == ops.end()) ops.push_back(op);
    benchmark::RegisterBenchmark((op + "/" + impl).c_str(), body);
}

// One unary and one binary case of an implementation: values of V from `per`
// raw numbers (dim for matrices, else 0).
template <typename V, typename Make, typename F>
void add_unary(const std::string& op, const char* impl, int count, int per, int dim, Make make, F f)
{
    add(op, impl, [=](benchmark::State& state) {
        map_unary(state, operand<V>(1, count, per, dim, make), f);
    });
}

template <typename V, typename Make, typename F>
void add_binary(const std::string& op, const char* impl, int count, int per, int dim, Make make, F f)
{
    add(op, impl, [=](benchmark::State& state) {
        map_binary(state, operand<V>(1, count, per, dim, make), operand<V>(2, count, per, dim, make), f);
    });
}

// ---- Complex numbers: the library's type and std::complex of the same
// part type.  The calls go by argument-dependent lookup, so one lambda serves
// both.  GCC compiles the std::complex product and quotient to __muldc3 and
// __divdc3 (__mulsc3, __divsc3 for float) without -fcx-limited-range, which
// the peers get as users compile them.

template <typename C, typename Make>
void complex_cases(const std::string& prefix, const char* impl, Make make)
{
    add_binary<C>(prefix + "_mul", impl, n_values, 2, 0, make, [](const C& a, const C& b) { return a * b; });
    add_binary<C>(prefix + "_div", impl, n_values, 2, 0, make, [](const C& a, const C& b) { return a / b; });
    add_unary<C>(prefix + "_exp", impl, n_values, 2, 0, make, [](const C& a) { return exp(a); });
    add_unary<C>(prefix + "_abs", impl, n_values, 2, 0, make, [](const C& a) { return abs(a); });
    add_unary<C>(prefix + "_sqrt", impl, n_values, 2, 0, make, [](const C& a) { return sqrt(a); });
}

template <typename T, typename C>
C complex_from(const double* p)
{
    return C(static_cast<T>(p[0]), static_cast<T>(p[1]));
}

cucomp128 lib128_from(const double* p) { return zefcuda::cmp::dtocomp(p[0], p[1]); }
cucomp64 lib64_from(const double* p)
{
    return zefcuda::cmp::dtocomp64(static_cast<float>(p[0]), static_cast<float>(p[1]));
}

// ---- Three-vectors: dot, cross and normalize.

template <typename V, typename Make, typename Dot, typename Cross, typename Normalize>
void vect3_cases(const std::string& prefix, const char* impl, Make make, Dot dot, Cross cross, Normalize normalize)
{
    add_binary<V>(prefix + "_dot", impl, n_values, 3, 0, make, dot);
    add_binary<V>(prefix + "_cross", impl, n_values, 3, 0, make, cross);
    add_unary<V>(prefix + "_normalize", impl, n_values, 3, 0, make, normalize);
}

template <typename T, typename V>
V vect3_from(const double* p)
{
    return V(static_cast<T>(p[0]), static_cast<T>(p[1]), static_cast<T>(p[2]));
}

// ---- Matrices: the product A B and the inverse, built column-major from
// dim * dim raw numbers (all three libraries store column-major).

template <typename M, typename Make, typename Mul, typename Inverse>
void matrix_cases(const std::string& prefix, const char* impl, int dim, Make make, Mul mul, Inverse inverse)
{
    add_binary<M>(prefix + "_mul", impl, n_matrices, dim * dim, dim, make, mul);
    add_unary<M>(prefix + "_inverse", impl, n_matrices, dim * dim, dim, make, inverse);
}

// A GLM matrix: column j is m[j], so element (i, j) is m[j][i].
template <typename T, typename M, int Dim>
M matrix_from(const double* p)
{
    M m;
    for (int j = 0; j < Dim; ++j)
        for (int i = 0; i < Dim; ++i) m[j][i] = static_cast<T>(p[i + Dim * j]);
    return m;
}

// The library's matrices: storage index k holds raw number k.
template <typename T, typename M, int Dim>
M lib_matrix_from(const double* p)
{
    M m;
    for (int k = 0; k < Dim * Dim; ++k) m[k] = static_cast<T>(p[k]);
    return m;
}

#if ZEFCU_BENCH_HAVE_EIGEN
template <typename M>
M eigen_from(const double* p)
{
    M m;
    for (int k = 0; k < m.size(); ++k) m.data()[k] = static_cast<typename M::Scalar>(p[k]);
    return m;
}
#endif

void register_cases()
{
    using namespace zefcuda;

    // Registered operation by operation, library first, so that the peers of
    // one operation run next to each other.
    complex_cases<cucomp128>("c128", "zefculib2", lib128_from);
    complex_cases<std::complex<double>>("c128", "std", complex_from<double, std::complex<double>>);
    complex_cases<cucomp64>("c64", "zefculib2", lib64_from);
    complex_cases<std::complex<float>>("c64", "std", complex_from<float, std::complex<float>>);

    vect3_cases<cuvect3>(
        "v3d", "zefculib2", vect3_from<double, cuvect3>,
        [](const cuvect3& a, const cuvect3& b) { return cuvect3_dot(a, b); },
        [](const cuvect3& a, const cuvect3& b) { return cuvect3_cross(a, b); },
        [](const cuvect3& a) { return cuvect3_normalize(a); });
    vect3_cases<cuvect3f>(
        "v3f", "zefculib2", vect3_from<float, cuvect3f>,
        [](const cuvect3f& a, const cuvect3f& b) { return cuvect3f_dot(a, b); },
        [](const cuvect3f& a, const cuvect3f& b) { return cuvect3f_cross(a, b); },
        [](const cuvect3f& a) { return cuvect3f_normalize(a); });
    const auto lib_mul = [](const auto& a, const auto& b) { return a * b; };
    const auto lib_inverse = [](const auto& a) { return a.inverse(); };
    matrix_cases<cumat3>("m3d", "zefculib2", 3, lib_matrix_from<double, cumat3, 3>, lib_mul, lib_inverse);
    matrix_cases<cumat3f>("m3f", "zefculib2", 3, lib_matrix_from<float, cumat3f, 3>, lib_mul, lib_inverse);
    matrix_cases<cumat4>("m4d", "zefculib2", 4, lib_matrix_from<double, cumat4, 4>, lib_mul, lib_inverse);
    matrix_cases<cumat4f>("m4f", "zefculib2", 4, lib_matrix_from<float, cumat4f, 4>, lib_mul, lib_inverse);

#if ZEFCU_BENCH_HAVE_GLM
    const auto glm_dot = [](const auto& a, const auto& b) { return glm::dot(a, b); };
    const auto glm_cross = [](const auto& a, const auto& b) { return glm::cross(a, b); };
    const auto glm_normalize = [](const auto& a) { return glm::normalize(a); };
    vect3_cases<glm::dvec3>("v3d", "glm", vect3_from<double, glm::dvec3>, glm_dot, glm_cross, glm_normalize);
    vect3_cases<glm::vec3>("v3f", "glm", vect3_from<float, glm::vec3>, glm_dot, glm_cross, glm_normalize);
    const auto glm_mul = [](const auto& a, const auto& b) { return a * b; };
    const auto glm_inverse = [](const auto& a) { return glm::inverse(a); };
    matrix_cases<glm::dmat3>("m3d", "glm", 3, matrix_from<double, glm::dmat3, 3>, glm_mul, glm_inverse);
    matrix_cases<glm::mat3>("m3f", "glm", 3, matrix_from<float, glm::mat3, 3>, glm_mul, glm_inverse);
    matrix_cases<glm::dmat4>("m4d", "glm", 4, matrix_from<double, glm::dmat4, 4>, glm_mul, glm_inverse);
    matrix_cases<glm::mat4>("m4f", "glm", 4, matrix_from<float, glm::mat4, 4>, glm_mul, glm_inverse);
#endif

#if ZEFCU_BENCH_HAVE_EIGEN
    // The results are evaluated into plain objects: the lambdas return
    // vectors and matrices, not expression templates.
    const auto eigen_dot = [](const auto& a, const auto& b) { return a.dot(b); };
    const auto eigen_cross = [](const auto& a, const auto& b) { return a.cross(b).eval(); };
    const auto eigen_normalize = [](const auto& a) { return a.normalized().eval(); };
    vect3_cases<Eigen::Vector3d>("v3d", "eigen", eigen_from<Eigen::Vector3d>, eigen_dot, eigen_cross, eigen_normalize);
    vect3_cases<Eigen::Vector3f>("v3f", "eigen", eigen_from<Eigen::Vector3f>, eigen_dot, eigen_cross, eigen_normalize);
    const auto eigen_mul = [](const auto& a, const auto& b) { return (a * b).eval(); };
    const auto eigen_inverse = [](const auto& a) { return a.inverse().eval(); };
    matrix_cases<Eigen::Matrix3d>("m3d", "eigen", 3, eigen_from<Eigen::Matrix3d>, eigen_mul, eigen_inverse);
    matrix_cases<Eigen::Matrix3f>("m3f", "eigen", 3, eigen_from<Eigen::Matrix3f>, eigen_mul, eigen_inverse);
    matrix_cases<Eigen::Matrix4d>("m4d", "eigen", 4, eigen_from<Eigen::Matrix4d>, eigen_mul, eigen_inverse);
    matrix_cases<Eigen::Matrix4f>("m4f", "eigen", 4, eigen_from<Eigen::Matrix4f>, eigen_mul, eigen_inverse);
#endif
}

// The console report, with per operation the time of one element of the
// arrays and the largest coefficient of variation of its cases after the run.
class summary_reporter : public zefcu_bench::median_reporter {
public:
    void print_summary() const
    {
        std::FILE* out = text();
        if (repetitions() > 1)
            std::fprintf(out, "value types: ns per operation (median of %d repetitions), ratio = zefculib2 / fastest peer\n",
                        repetitions());
        else
            std::fprintf(out, "value types: ns per operation (one run), ratio = zefculib2 / fastest peer\n");
        std::fprintf(out, "%-14s %10s %10s %10s %10s %8s %8s\n", "operation", "zefculib2", "std", "glm", "eigen", "ratio",
                    "max cv");
        for (const std::string& op : operations()) {
            double lib = 0;
            if (!ns(op + "/zefculib2", &lib)) continue;  // filtered out
            std::fprintf(out, "%-14s", op.c_str());
            double fastest = 0, max_cv = -1;
            for (const char* impl : implementations) {
                const std::string name = op + "/" + impl;
                double t = 0;
                if (!ns(name, &t)) {
                    std::fprintf(out, " %10s", "-");
                    continue;
                }
                std::fprintf(out, " %10.3f", t);
                if (impl != implementations[0] && (fastest == 0 || t < fastest)) fastest = t;
                double c = 0;
                if (cv(name, &c) && c > max_cv) max_cv = c;
            }
            if (fastest > 0)
                std::fprintf(out, " %8.3f", lib / fastest);
            else
                std::fprintf(out, " %8s", "-");
            if (max_cv >= 0)
                std::fprintf(out, " %7.1f%%\n", 100.0 * max_cv);
            else
                std::fprintf(out, " %8s\n", "-");
        }
    }

private:
    // Nanoseconds per element.
    bool ns(const std::string& name, double* out) const
    {
        if (!seconds(name, out)) return false;
        *out *= 1e9 / (name.compare(0, 1, "m") == 0 ? n_matrices : n_values);
        return true;
    }
};

const char help[] =
    "usage: zefcu_bench_values [Google Benchmark options]\n"
    "       zefcu_bench_values --help | --version\n"
    "Times the complex numbers, the 3-D vectors and the 3x3 and 4x4 matrices on the host\n"
    "against std::complex, GLM and Eigen (those found when it was built) on the same data,\n"
    "then prints one line per operation: nanoseconds per operation of each, the ratio of\n"
    "zefculib2's time to the fastest peer's, and the largest coefficient of variation over\n"
    "repetitions (--benchmark_repetitions=N).  Writes no file.\n"
    "Exit status: 0 after the run, 1 when the report could not be written, 2 for a bad argument.\n";

}  // namespace

int main(int argc, char** argv)
{
    const int status = zefcu_bench::start("zefcu_bench_values", help, &argc, argv);
    if (status >= 0) return status;
    register_cases();
    summary_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.print_summary();
    return zefcu_bench::finish("zefcu_bench_values");
}
