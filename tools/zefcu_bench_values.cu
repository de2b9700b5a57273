// Benchmark of the value types on the host against their peers, in one
// process on the same data: the complex numbers against std::complex, the
// vectors and matrices against GLM and Eigen (each where the build found it).
// Every case maps arrays of inputs to an array of results, so that the loop is
// bound by throughput and nothing folds to a constant.  The peers run twice:
// compiled in this translation unit, that is with the floating-point flags
// that the library's targets give their users (-fno-fast-math, and
// -ffp-contract=off with compilers other than GCC 12 and later), and compiled
// as their own users compile them (-O3
// -march=native, default contraction, zefcu_bench_values_usual.cpp).  The
// second set must agree with the first within a bound that allows for fused
// multiply-adds before anything is timed.  After the run, two tables of one
// line per operation: the library's time, each peer's, and the ratio of the
// library's time to the fastest peer's.
#include <zefculib2.hpp>

#include "zefcu_bench_report.hpp"
#include "zefcu_bench_values_peers.hpp"
#include "zefcu_tool.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>


namespace {

using namespace zefcu_bench_values;
using zefcuda::cmp::cucomp128;
using zefcuda::cmp::cucomp64;

std::vector<double> raw_numbers(int which, int count, int per, int dim)
{
    std::mt19937_64 g(static_cast<unsigned long long>(which));
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::vector<double> out(static_cast<std::size_t>(count) * static_cast<std::size_t>(per));
    for (int k = 0; k < count; ++k) {
        double* p = &out[static_cast<std::size_t>(k) * static_cast<std::size_t>(per)];
        for (int j = 0; j < per; ++j) p[j] = u(g);
        for (int i = 0; i < dim; ++i) p[i * (dim + 1)] += 4.0;
    }
    return out;
}

cucomp128 lib128_from(const double* p) { return zefcuda::cmp::dtocomp(p[0], p[1]); }
cucomp64 lib64_from(const double* p)
{
    return zefcuda::cmp::dtocomp64(static_cast<float>(p[0]), static_cast<float>(p[1]));
}

// The library's matrices: storage index k holds raw number k.
template <typename T, typename M, int Dim>
M lib_matrix_from(const double* p)
{
    M m;
    for (int k = 0; k < Dim * Dim; ++k) m[k] = static_cast<T>(p[k]);
    return m;
}

void library_cases(case_list& list)
{
    using namespace zefcuda;
    case_maker c(list, raw_numbers, "zefculib2");
    c.complex_cases<cucomp128>("c128", lib128_from);
    c.complex_cases<cucomp64>("c64", lib64_from);
    c.vect3_cases<cuvect3>(
        "v3d", vect3_from<double, cuvect3>, [](const cuvect3& a, const cuvect3& b) { return cuvect3_dot(a, b); },
        [](const cuvect3& a, const cuvect3& b) { return cuvect3_cross(a, b); },
        [](const cuvect3& a) { return cuvect3_normalize(a); });
    c.vect3_cases<cuvect3f>(
        "v3f", vect3_from<float, cuvect3f>, [](const cuvect3f& a, const cuvect3f& b) { return cuvect3f_dot(a, b); },
        [](const cuvect3f& a, const cuvect3f& b) { return cuvect3f_cross(a, b); },
        [](const cuvect3f& a) { return cuvect3f_normalize(a); });
    const auto mul = [](const auto& a, const auto& b) { return a * b; };
    const auto inverse = [](const auto& a) { return a.inverse(); };
    c.matrix_cases<cumat3>("m3d", 3, lib_matrix_from<double, cumat3, 3>, mul, inverse);
    c.matrix_cases<cumat3f>("m3f", 3, lib_matrix_from<float, cumat3f, 3>, mul, inverse);
    c.matrix_cases<cumat4>("m4d", 4, lib_matrix_from<double, cumat4, 4>, mul, inverse);
    c.matrix_cases<cumat4f>("m4f", 4, lib_matrix_from<float, cumat4f, 4>, mul, inverse);
}

// The peers at the usual flags are named impl + usual_suffix.
const char usual_suffix[] = "_usual";

// Every case: the library's, the peers' with the library's flags, the peers'
// at the usual flags.
case_list& cases()
{
    static case_list list;
    return list;
}

// The operations in the order of the program, for the summary.
std::vector<std::string> operations()
{
    std::vector<std::string> ops;
    for (const auto& c : cases())
        if (std::find(ops.begin(), ops.end(), c->op()) == ops.end()) ops.push_back(c->op());
    return ops;
}

std::string name_of(const value_case& c, bool usual)
{
    return c.op() + "/" + c.impl() + (usual ? usual_suffix : "");
}

// A peer's results at the usual flags against the same peer's at the
// library's: contraction may change the last bits of a product and what
// follows from it, so each part agrees within a relative 1e-10 (double) or
// 1e-4 (float) of its magnitude, at least 1; NaNs agree with NaNs.
bool usual_peers_agree(const case_list& same, const case_list& usual)
{
    bool agree = true;
    for (const auto& u : usual) {
        const auto s = std::find_if(same.begin(), same.end(), [&](const auto& c) {
            return c->op() == u->op() && c->impl() == u->impl();
        });
        if (s == same.end()) continue;
        (*s)->pass();
        u->pass();
        const std::vector<double> a = u->results(), b = (*s)->results();
        const bool single = u->op().compare(0, 3, "c64") == 0 || u->op()[2] == 'f';
        const double bound = single ? 1e-4 : 1e-10;
        for (std::size_t k = 0; k < a.size() || k < b.size(); ++k) {
            const bool same_value = k < a.size() && k < b.size()
                                    && ((std::isnan(a[k]) && std::isnan(b[k]))
                                        || a[k] == b[k]
                                        || std::fabs(a[k] - b[k]) <= bound * std::max(1.0, std::fabs(b[k])));
            if (!same_value) {
                std::fprintf(stderr, "zefcu_bench_values: %s at -O3 -march=native differs from %s at the library's "
                                     "flags in result part %zu of %zu\n",
                             name_of(*u, true).c_str(), name_of(**s, false).c_str(), k, b.size());
                agree = false;
                break;
            }
        }
    }
    return agree;
}

// Registered operation by operation, library first, so that the peers of one
// operation run next to each other.
void register_cases(std::size_t first_usual)
{
    for (const std::string& op : operations())
        for (std::size_t k = 0; k < cases().size(); ++k) {
            value_case* c = cases()[k].get();
            if (c->op() != op) continue;
            benchmark::RegisterBenchmark(name_of(*c, k >= first_usual).c_str(), [c](benchmark::State& state) {
                for (auto _ : state) {
                    c->pass();
                    benchmark::ClobberMemory();
                }
                state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c->size()));
            });
        }
}

// The console report: two tables, the peers with the library's flags, then at
// the usual flags, with per operation the time of one element of the arrays
// and the largest coefficient of variation of its cases after the run.
class summary_reporter : public zefcu_bench::median_reporter {
public:
    void print_summary() const
    {
        table("peers with the library's flags", "");
        table("peers at -O3 -march=native", usual_suffix);
    }

private:
    void table(const char* title, const char* suffix) const
    {
        static const char* const peers[] = {"std", "glm", "eigen"};
        std::FILE* out = text();
        if (repetitions() > 1)
            std::fprintf(out, "value types, %s: ns per operation (median of %d repetitions), ratio = zefculib2 / fastest peer\n",
                        title, repetitions());
        else
            std::fprintf(out, "value types, %s: ns per operation (one run), ratio = zefculib2 / fastest peer\n", title);
        std::fprintf(out, "%-14s %10s %10s %10s %10s %8s %8s\n", "operation", "zefculib2", "std", "glm", "eigen", "ratio",
                    "max cv");
        for (const std::string& op : operations()) {
            const std::string lib_name = op + "/zefculib2";
            double lib = 0;
            if (!ns(lib_name, &lib)) continue;  // filtered out
            std::fprintf(out, "%-14s %10.3f", op.c_str(), lib);
            double fastest = 0, max_cv = -1;
            cv(lib_name, &max_cv);
            for (const char* peer : peers) {
                const std::string name = op + "/" + peer + suffix;
                double t = 0;
                if (!ns(name, &t)) {
                    std::fprintf(out, " %10s", "-");
                    continue;
                }
                std::fprintf(out, " %10.3f", t);
                if (fastest == 0 || t < fastest) fastest = t;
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
    "the peers compiled once with zefculib2's floating-point flags and once at -O3\n"
    "-march=native, then prints a table for each: one line per operation with nanoseconds\n"
    "per operation of each, the ratio of zefculib2's time to the fastest peer's, and the\n"
    "largest coefficient of variation over repetitions (--benchmark_repetitions=N).\n"
    "Writes no file.\n"
    "Exit status: 0 after the run, 1 when the report could not be written or a peer at\n"
    "-O3 -march=native disagrees with itself at zefculib2's flags, 2 for a bad argument.\n";

}  // namespace

int main(int argc, char** argv)
{
    const int status = zefcu_bench::start("zefcu_bench_values", help, &argc, argv);
    if (status >= 0) return status;
    case_list same, usual = zefcu_bench_usual_peers(raw_numbers);
    peer_cases(same, raw_numbers);
    if (!usual_peers_agree(same, usual)) return 1;
    library_cases(cases());
    for (auto& c : same) cases().push_back(std::move(c));
    const std::size_t first_usual = cases().size();
    for (auto& c : usual) cases().push_back(std::move(c));
    register_cases(first_usual);
    summary_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.print_summary();
    return zefcu_bench::finish("zefcu_bench_values");
}
