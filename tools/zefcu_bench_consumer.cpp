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
#include <unistd.h>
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

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (const char* size : sizes) {
        const std::size_t n = std::stoul(size);
        const std::string at = std::string("/") + size;
        benchmark::RegisterBenchmark(("saxpy" + at + "/with_library").c_str(), saxpy_case, with_library::saxpy, n);
        benchmark::RegisterBenchmark(("saxpy" + at + "/plain").c_str(), saxpy_case, plain::saxpy, n);
        benchmark::RegisterBenchmark(("scale_add" + at + "/with_library").c_str(), scale_add_case,
                                     with_library::scale_add, n);
        benchmark::RegisterBenchmark(("scale_add" + at + "/plain").c_str(), scale_add_case, plain::scale_add, n);
    }
    median_reporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                    : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* loop : {"saxpy", "scale_add"})
        for (const char* size : sizes) {
            const std::string name = std::string(loop) + "/" + size;
            double with = 0, without = 0;
            if (reporter.seconds(name + "/with_library", &with) && reporter.seconds(name + "/plain", &without))
                std::printf("%s: with the library %.3fx the plain unit\n", name.c_str(), with / without);
        }
    benchmark::Shutdown();
    return 0;
}
