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

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

template <void (*Saxpy)(float, const float*, float*, std::size_t)>
void BM_saxpy(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<float> x(n, 1.0f), y(n, 0.0f);
    for (auto _ : state) {
        Saxpy(0.5f, x.data(), y.data(), n);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}

template <void (*ScaleAdd)(double, const double*, double, double*, std::size_t)>
void BM_scale_add(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<double> x(n, 1.0), y(n, 0.0);
    for (auto _ : state) {
        ScaleAdd(0.5, x.data(), 0.25, y.data(), n);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}

// Keeps each run's time per iteration, to print the library's ratio to the
// plain unit after the run.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
                times_[r.run_name.function_name + "/" + r.run_name.args].push_back(r.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios() const
    {
        for (const char* loop : {"saxpy", "scale_add"})
            for (const char* n : {"1024", "65536"}) {
                const std::string at = std::string(">/") + n;
                const auto with = times_.find(std::string("BM_") + loop + "<with_library::" + loop + at);
                const auto without = times_.find(std::string("BM_") + loop + "<plain::" + loop + at);
                if (with == times_.end() || without == times_.end()) continue;
                std::printf("%s/%s: with the library %.3fx the plain unit\n", loop, n,
                            with->second.back() / without->second.back());
            }
    }

private:
    std::map<std::string, std::vector<double>> times_;
};

}  // namespace

BENCHMARK(BM_saxpy<with_library::saxpy>)->Arg(1024)->Arg(65536);
BENCHMARK(BM_saxpy<plain::saxpy>)->Arg(1024)->Arg(65536);
BENCHMARK(BM_scale_add<with_library::scale_add>)->Arg(1024)->Arg(65536);
BENCHMARK(BM_scale_add<plain::scale_add>)->Arg(1024)->Arg(65536);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
