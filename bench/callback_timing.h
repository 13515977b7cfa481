// What the device benchmarks measure of a running stream: the times of its data callbacks,
// written by the audio thread into storage reserved beforehand, summarised as the intervals'
// p50, p99 and max, and printed as rows beside a peer's.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace bvbench {

using clock_type = std::chrono::steady_clock;

struct timeline {
    std::vector<int64_t> nanoseconds;
    std::atomic<size_t> count{0};
    explicit timeline(size_t capacity) : nanoseconds(capacity) {}
    void mark() {
        const size_t i = count.load(std::memory_order_relaxed);
        if (i == nanoseconds.size()) return;
        nanoseconds[i] = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             clock_type::now().time_since_epoch())
                             .count();
        count.store(i + 1, std::memory_order_release);
    }
};

struct summary {
    double p50 = 0, p99 = 0, max = 0; // milliseconds
    double roundTrip = -1;            // frames
    size_t callbacks = 0;
};

inline void summarise(const timeline& t, summary* pOut) {
    const size_t n = t.count.load(std::memory_order_acquire);
    pOut->callbacks = n;
    std::vector<double> intervals;
    for (size_t i = 1; i < n; ++i)
        intervals.push_back(static_cast<double>(t.nanoseconds[i] - t.nanoseconds[i - 1]) / 1e6);
    if (intervals.empty()) return;
    std::sort(intervals.begin(), intervals.end());
    pOut->p50 = intervals[intervals.size() / 2];
    pOut->p99 = intervals[std::min(intervals.size() - 1, intervals.size() * 99 / 100)];
    pOut->max = intervals.back();
}

inline void print_row(const char* metric, double ours, double theirs, const char* unit) {
    std::printf("%-28s %12.3f %12.3f %8.2f  %s\n", metric, ours, theirs,
                theirs != 0 ? ours / theirs : 0.0, unit);
}

} // namespace bvbench
