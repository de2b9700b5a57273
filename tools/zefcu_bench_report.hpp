// The command line and the report of the benchmarks.  Google Benchmark's own
// flags keep working: the report goes through the display reporter that
// --benchmark_format and --benchmark_color choose (colour only on a terminal
// by default), and the tool's own summary lines go to standard error when the
// report is not the console table, so that standard output stays JSON or CSV.
#pragma once

#include "zefcu_tool.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace zefcu_bench {

inline const char*& help_text()
{
    static const char* text = "";
    return text;
}

inline void print_help()
{
    std::fputs(help_text(), stdout);
    std::printf("\nGoogle Benchmark's options (--benchmark_format=json writes JSON to standard output,\n"
                "--benchmark_out=FILE a copy to FILE):\n");
    std::fflush(stdout);
    benchmark::PrintDefaultHelp();
}

// The value of --name=VALUE among the arguments, or null.
inline const char* flag_value(int argc, char** argv, const char* name)
{
    const std::size_t n = std::strlen(name);
    const char* value = nullptr;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') value = argv[i] + n + 1;
    return value;
}

// Reads the command line: --version, the tool's own --help followed by Google
// Benchmark's flags, and those flags.  Returns -1 when the tool goes on,
// otherwise its exit status: 0 after --version or --help, 2 for a bad
// argument (one line on standard error), 1 when the --benchmark_out file
// cannot be written (Google Benchmark would only say so and run nothing).
inline int start(const char* tool, const char* help, int* argc, char** argv)
{
    if (zefcu_tool_version(tool, *argc, argv)) return 0;
    for (const char* name : {"--benchmark_format", "--benchmark_out_format"}) {
        const char* v = flag_value(*argc, argv, name);
        if (v && std::strcmp(v, "console") != 0 && std::strcmp(v, "json") != 0 && std::strcmp(v, "csv") != 0)
            return zefcu_tool_usage_error(tool, std::string(name) + "=" + v + ": the formats are console, json and csv");
    }
    if (const char* out = flag_value(*argc, argv, "--benchmark_out")) {
        std::FILE* fp = std::fopen(out, "a");
        if (!fp || std::fclose(fp) != 0) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, out, std::strerror(errno));
            return 1;
        }
    }
    help_text() = help;
    benchmark::Initialize(argc, argv, print_help);  // --help: print_help, then exit 0
    if (*argc > 1) {
        return zefcu_tool_unknown_argument(tool, argv[1]);
    }
    return -1;
}

// The report: each run goes to Google Benchmark's display reporter; the
// wall-clock time per iteration that the summaries use is remembered per
// case: the single run, or with repetitions the median aggregate, and the
// coefficient of variation.
class median_reporter : public benchmark::BenchmarkReporter {
public:
    median_reporter() : display_(benchmark::CreateDefaultDisplayReporter()) {}

    bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With --benchmark_report_aggregates_only only the aggregates come.
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.run_name.function_name;
            repetitions_ = static_cast<int>(r.repetitions);
            if (r.run_type == Run::RT_Iteration) {
                if (r.repetitions <= 1) seconds_[name] = r.real_accumulated_time / static_cast<double>(r.iterations);
            } else if (r.aggregate_name == "median") {
                seconds_[name] = r.real_accumulated_time / static_cast<double>(r.iterations);
            } else if (r.aggregate_name == "cv") {
                // A fraction, not a time per iteration.
                cv_[name] = r.real_accumulated_time;
            }
        }
        display_->ReportRuns(runs);
    }

    void Finalize() override { display_->Finalize(); }

    // Where the tool's own lines go: standard output beside the console
    // table, standard error beside JSON or CSV.
    std::FILE* text() const
    {
        return dynamic_cast<benchmark::ConsoleReporter*>(display_) ? stdout : stderr;
    }

    // The seconds per iteration of a case; false when it did not run
    // (filtered out, or failed).
    bool seconds(const std::string& name, double* out) const { return find(seconds_, name, out); }

    // The coefficient of variation over the repetitions; false with one run.
    bool cv(const std::string& name, double* out) const { return find(cv_, name, out); }

    int repetitions() const { return repetitions_; }

private:
    static bool find(const std::map<std::string, double>& m, const std::string& name, double* out)
    {
        const auto it = m.find(name);
        if (it == m.end()) return false;
        *out = it->second;
        return true;
    }

    // Google Benchmark's own, made from the flags; it keeps ownership.
    benchmark::BenchmarkReporter* display_;
    std::map<std::string, double> seconds_;
    std::map<std::string, double> cv_;
    int repetitions_ = 1;
};

// The last step of a benchmark: the report reached standard output, or the
// exit status says it did not.
inline int finish(const char* tool)
{
    std::cout.flush();
    return zefcu_tool_output_written(tool) && std::cout.good() ? 0 : 1;
}

}  // namespace zefcu_bench
