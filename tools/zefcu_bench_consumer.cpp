// What linking zefculib2 costs a consumer's own loops: the same saxpy and
// scale-add, built -O3 -march=native in a translation unit that includes and
// links the library (with_library::) and in one that does not (plain::).
// 1024 elements stay in the first-level cache, so the loops' code sets the
// time; 65 536 come from the second-level cache.  Prints the ratios after the
// run.
#include <benchmark/benchmark.h>

#define ZEFCU_CONSUMER_NS with_library
#include "zefcu_consumer_loops.hpp"
#undef ZEFCU_CONSUMER_NS
#define ZEFCU_CONSUMER_NS plain
#include "zefcu_consumer_loops.hpp"
#undef ZEFCU_CONSUMER_NS

#include "zefcu_bench_report.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void saxpy_case(benchmark::State& state, void (*saxpy)(float, const float*, float*, std::size_t),
                std::size_t n)
{
    std::vector<float> x(n, 1.0f), y(n, 0.0f);
    for (auto _ : state) {
        saxpy(0.5f, x.data(), y.data(), n);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}

void scale_add_case(benchmark::State& state, void (*scale_add)(double, const double*, double, double*, std::size_t),
                    std::size_t n)
{
    std::vector<double> x(n, 1.0), y(n, 0.0);
    for (auto _ : state) {
        scale_add(0.5, x.data(), 0.25, y.data(), n);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}

const char* const sizes[] = {"1024", "65536"};

const char* const help =
    "usage: zefcu_bench_consumer [--help] [--version] [Google Benchmark options]\n"
    "Times a saxpy and a scale-add built -O3 -march=native twice, in a translation unit\n"
    "that includes and links zefculib2 and in one that does not, then prints one line per\n"
    "loop and size: the time with the library over the time without it.  Writes no file.\n"
    "Exit status: 0 after the run, 1 when the report could not be written, 2 for a bad argument.\n";

// The ratio lines after the table, where the tools' own lines go.
class ratio_reporter : public zefcu_bench::median_reporter {
public:
    void print_ratios() const
    {
        for (const char* loop : {"saxpy", "scale_add"})
            for (const char* size : sizes) {
                const std::string name = std::string(loop) + "/" + size;
                double with = 0, without = 0;
                if (seconds(name + "/with_library", &with) && seconds(name + "/plain", &without))
                    std::fprintf(text(), "%s: with the library %.3fx the plain unit\n", name.c_str(), with / without);
            }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const int status = zefcu_bench::start("zefcu_bench_consumer", help, &argc, argv);
    if (status >= 0) return status;
    for (const char* size : sizes) {
        const std::size_t n = std::stoul(size);
        const std::string at = std::string("/") + size;
        benchmark::RegisterBenchmark(("saxpy" + at + "/with_library").c_str(), saxpy_case, with_library::saxpy, n);
        benchmark::RegisterBenchmark(("saxpy" + at + "/plain").c_str(), saxpy_case, plain::saxpy, n);
        benchmark::RegisterBenchmark(("scale_add" + at + "/with_library").c_str(), scale_add_case,
                                     with_library::scale_add, n);
        benchmark::RegisterBenchmark(("scale_add" + at + "/plain").c_str(), scale_add_case, plain::scale_add, n);
    }
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.print_ratios();
    return zefcu_bench::finish("zefcu_bench_consumer");
}
