// The console report of the benchmarks, remembering per case the wall-clock
// time per iteration that their summaries use: the single run, or with
// repetitions the median aggregate (Google Benchmark computes it and hands it
// to this reporter), and the coefficient of variation.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class median_reporter : public benchmark::ConsoleReporter {
public:
    using benchmark::ConsoleReporter::ConsoleReporter;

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
        ConsoleReporter::ReportRuns(runs);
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

    std::map<std::string, double> seconds_;
    std::map<std::string, double> cv_;
    int repetitions_ = 1;
};
