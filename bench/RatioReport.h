#pragma once

// A main for benchmarks that set the project's code beside a reference loop in the same
// program and print the ratio of their speeds themselves. Each run is repeated (5 times
// unless the command line says otherwise) in random interleaving, so a busy moment hits
// both sides alike, and the ratio is taken of the CPU-time medians, or made of the runs'
// counters by the bench itself.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace benchratio {

// Keeps the CPU time of every run (or the median aggregate when only aggregates arrive) and
// hands the runs on to the reporter --benchmark_format asks for.
class Recorder : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& context) override { return m_display->ReportContext(context); }
    void Finalize() override { m_display->Finalize(); }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Iteration) {
                m_times[name].push_back(run.GetAdjustedCPUTime());
                for (const auto& [counter, value] : run.counters) m_times[name + "#" + counter].push_back(value);
            } else if (run.aggregate_name == "median") {
                m_medians[name] = run.GetAdjustedCPUTime();
                for (const auto& [counter, value] : run.counters) m_medians[name + "#" + counter] = value;
            }
        }
        m_display->ReportRuns(runs);
    }

    // The median CPU time of a run name, or of "name#counter"; 0 when it did not run.
    double median(const std::string& name) const {
        if (auto it = m_medians.find(name); it != m_medians.end()) return it->second;
        auto it = m_times.find(name);
        if (it == m_times.end() || it->second.empty()) return 0;
        std::vector<double> times = it->second;
        std::sort(times.begin(), times.end());
        size_t n = times.size();
        return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    }

private:
    benchmark::BenchmarkReporter* m_display = benchmark::CreateDefaultDisplayReporter();  // the library's, never freed
    std::map<std::string, std::vector<double>> m_times;
    std::map<std::string, double> m_medians;
};

// One line of the table: speed of `project` over speed of `reference` (both count the same
// bytes per iteration, so it is the reference's time over the project's). A target of 0
// prints the ratio without one.
struct Ratio {
    std::string label;
    std::string project;    // run names as the console shows them, e.g. "BM_EncodeAES/188"
    std::string reference;
    double target = 0;
    // The target is a ceiling (e.g. a share of a core), not a floor.
    bool atMost = false;
    // When set, the ratio is what this makes of the runs (e.g. a counter of a run that timed
    // both sides itself, call by call); `project` and `reference` are not read. 0 when the
    // runs it needs were filtered out.
    std::function<double(const Recorder&)> compute{};
};

// A `compute` for Ratio: the median of one run's value, e.g. "BM_Paired/min_time:1.000#ratio"
// (a counter of a run that timed both sides itself).
inline std::function<double(const Recorder&)> medianOf(const std::string& name) {
    return [name](const Recorder& runs) { return runs.median(name); };
}

// A `compute` for Ratio: the median of one counter of the project's run over that of the
// reference's (e.g. "items_per_second", which sums the threads of a threaded run).
inline std::function<double(const Recorder&)> counterRatio(const std::string& project, const std::string& reference,
                                                            const std::string& counter) {
    return [project = project + "#" + counter, reference = reference + "#" + counter](const Recorder& runs) {
        const double p = runs.median(project), r = runs.median(reference);
        return p > 0 && r > 0 ? p / r : 0.0;
    };
}

inline bool hasFlag(const std::vector<char*>& args, std::string_view flag) {
    for (const char* arg : args)
        if (std::string_view(arg).substr(0, flag.size()) == flag) return true;
    return false;
}

// Runs the registered benchmarks and prints the ratio table.
inline int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_display_aggregates_only=true";
    if (!hasFlag(args, "--benchmark_repetitions")) args.push_back(repetitions);
    if (!hasFlag(args, "--benchmark_enable_random_interleaving")) args.push_back(interleave);
    if (!hasFlag(args, "--benchmark_display_aggregates_only") && !hasFlag(args, "--benchmark_report_aggregates_only"))
        args.push_back(aggregates);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    // Beside JSON or CSV on stdout the table goes to stderr.
    FILE* out = hasFlag(args, "--benchmark_format=") && !hasFlag(args, "--benchmark_format=console") ? stderr : stdout;
    std::fprintf(out, "\nproject / reference speed (CPU-time medians; 1.00 = as fast as the reference)\n");
    for (const Ratio& ratio : ratios) {
        double value = 0;
        if (ratio.compute) {
            value = ratio.compute(recorder);
            if (value <= 0) continue;  // filtered out
        } else {
            double project = recorder.median(ratio.project), reference = recorder.median(ratio.reference);
            if (project <= 0 || reference <= 0) continue;  // filtered out
            value = reference / project;
        }
        std::fprintf(out, "  %-52s %5.2f", ratio.label.c_str(), value);
        if (ratio.target > 0) {
            const bool meets = ratio.atMost ? value <= ratio.target : value >= ratio.target;
            std::fprintf(out, "   target %s %.2f  %s", ratio.atMost ? "<=" : ">=", ratio.target, meets ? "meets" : "misses");
        }
        std::fprintf(out, "\n");
    }
    return 0;
}

}  // namespace benchratio
