// Side-by-side comparisons in one run: each comparison names two registered benchmarks and the
// items (frames, bytes) one iteration of each handles; after the run a table gives both rates and
// their ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bvbench {

struct comparison {
    std::string subject;   // ours
    std::string reference; // the peer or baseline it is measured against
    double itemsPerIteration;
};

inline std::vector<comparison>& comparisons() {
    static std::vector<comparison> list;
    return list;
}

// The usual console output, plus the CPU seconds per iteration of each run for the table. With
// --benchmark_repetitions the median of the repetitions is taken.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    ratio_reporter() : benchmark::ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations == 0) continue;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type != Run::RT_Iteration && !median) continue;
            const std::string name = r.run_name.function_name;
            if (median || medians_.count(name) == 0) {
                seconds_[name] = r.cpu_accumulated_time / static_cast<double>(r.iterations);
            }
            if (median) medians_[name] = true;
        }
        benchmark::ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios(const char* unit) const {
        if (comparisons().empty()) return;
        std::printf("\n%-48s %12s  %-44s %12s %7s\n", "subject", unit, "reference", unit, "ratio");
        for (const comparison& c : comparisons()) {
            const auto a = seconds_.find(c.subject);
            const auto b = seconds_.find(c.reference);
            if (a == seconds_.end() || b == seconds_.end()) continue;
            const double rateA = c.itemsPerIteration / a->second;
            const double rateB = c.itemsPerIteration / b->second;
            std::printf("%-48s %12.4g  %-44s %12.4g %7.2f\n", c.subject.c_str(), rateA,
                        c.reference.c_str(), rateB, rateA / rateB);
        }
    }

  private:
    std::map<std::string, double> seconds_;
    std::map<std::string, bool> medians_;
};

// A resampler benchmark's rate pair, labelled "44100_to_48000".
struct rates {
    uint32_t in, out;
    std::string label() const { return std::to_string(in) + "_to_" + std::to_string(out); }
};

// One second (or any length) of f32 stereo test audio for the resampler benchmarks: a sine with
// a little noise on the left, noise alone on the right.
inline std::vector<float> stereo_noise_and_tone(size_t frames) {
    std::vector<float> v(frames * 2);
    uint32_t state = 1;
    for (size_t i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        v[i * 2] =
            0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(i))) + 0.1f * noise;
        v[i * 2 + 1] = 0.1f * noise;
    }
    return v;
}

// Runs every registered benchmark, then prints the comparison table.
inline int run(int argc, char** argv, const char* unit) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios(unit);
    benchmark::Shutdown();
    return 0;
}

} // namespace bvbench
