// What the device tests on the Windows test stage's PulseAudio server share: the names of its two
// null sinks and their monitors, the endpoint lookup, a bounded wait, and the tone detector that
// finds a played 1000 Hz sine again in a capture of a monitor.
#pragma once

#include "brivane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

namespace bvtest::sinks {

inline const std::string kNullSink = "Null Output";
inline const std::string kSecondSink = "Second Output \xC3\xA9";
inline const std::string kMonitorPrefix = "Monitor of ";
inline const char* const kServerHint =
    " (the Windows test stage's PulseAudio server with the sinks \"Null Output\" and \"Second "
    "Output \xC3\xA9\" must be running: scripts/test.sh windows)";

inline constexpr uint32_t kRate = 48000;
inline constexpr double kPi = 3.14159265358979323846;

// Polls until the predicate holds; false once the limit (a bound on a hang) has passed.
template <typename Predicate>
bool eventually(Predicate predicate,
                std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The id of the endpoint with this name; a zero id, with the failure recorded, when absent.
inline bv_device_id endpoint_id(bv_context* pContext, bv_device_type type,
                                const std::string& name) {
    bv_device_id id;
    std::memset(&id, 0, sizeof(id));
    bv_device_info* pPlayback = nullptr;
    bv_device_info* pCapture = nullptr;
    uint32_t playbackCount = 0;
    uint32_t captureCount = 0;
    EXPECT_EQ(
        bv_context_get_devices(pContext, &pPlayback, &playbackCount, &pCapture, &captureCount),
        BV_SUCCESS);
    const bool playback = type == bv_device_type_playback;
    bv_device_info* pInfos = playback ? pPlayback : pCapture;
    const uint32_t count = playback ? playbackCount : captureCount;
    for (uint32_t i = 0; i < count; ++i) {
        if (name == pInfos[i].name) return pInfos[i].id;
    }
    ADD_FAILURE() << "no endpoint \"" << name << "\"" << kServerHint;
    return id;
}

// Amplitude of a frequency in a block (Goertzel); exact for a whole number of cycles.
inline double amplitude_at(const float* pSamples, size_t count, double frequency, double rate) {
    const double coefficient = 2.0 * std::cos(2.0 * kPi * frequency / rate);
    double s1 = 0.0;
    double s2 = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double s0 = pSamples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count);
}

// The share of 10 ms blocks of a 48 kHz take that hold the tone (1000 Hz at 0.5) and little else
// at 1500 and 2500 Hz. Blocks, not the whole take, so that gaps in Wine's delivery cost only their
// blocks.
inline double tone_share(const float* pSamples, size_t count) {
    constexpr size_t kBlock = kRate / 100; // whole cycles of all three frequencies
    size_t blocks = 0;
    size_t matching = 0;
    for (size_t at = 0; at + kBlock <= count; at += kBlock) {
        const float* pBlock = pSamples + at;
        const double a = amplitude_at(pBlock, kBlock, 1000.0, kRate);
        const double other = std::max(amplitude_at(pBlock, kBlock, 1500.0, kRate),
                                      amplitude_at(pBlock, kBlock, 2500.0, kRate));
        ++blocks;
        if (std::fabs(a - 0.5) < 0.1 && other < 0.05) ++matching;
    }
    return blocks == 0 ? 0.0 : static_cast<double>(matching) / static_cast<double>(blocks);
}

} // namespace bvtest::sinks
