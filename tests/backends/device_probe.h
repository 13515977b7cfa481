// What the device tests of the system backends share: callbacks that play a tone and keep what
// they capture, with counters the test thread reads, and the tone's measures.
#pragma once

#include "brivane.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace bvtest {

using clock_type = std::chrono::steady_clock;

inline double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// What the callbacks saw, read by the test thread while the main loop's thread writes.
struct observed {
    std::atomic<uint64_t> playbackFrames{0};
    std::atomic<uint64_t> captureFrames{0};
    std::atomic<uint32_t> stops{0};
    std::atomic<bool> record{false};
    double phase = 0.0;
    double frequency = 1000.0;
    uint32_t rate = 48000;
    std::vector<float> captured; // sized before the device starts; never grows on the audio path
    std::atomic<size_t> capturedCount{0};
};

inline void on_data(bv_device* pDevice, void* pOutput, const void* pInput, uint32_t frameCount) {
    auto* pSeen = static_cast<observed*>(pDevice->pUserData);
    if (pOutput != nullptr && pDevice->playback.format == bv_format_f32) {
        auto* pOut = static_cast<float*>(pOutput);
        const uint32_t channels = pDevice->playback.channels;
        for (uint32_t f = 0; f < frameCount; ++f) {
            const auto sample = static_cast<float>(0.5 * std::sin(pSeen->phase));
            pSeen->phase += 2.0 * M_PI * pSeen->frequency / pSeen->rate;
            if (pSeen->phase > 2.0 * M_PI) pSeen->phase -= 2.0 * M_PI;
            for (uint32_t c = 0; c < channels; ++c)
                pOut[f * channels + c] = sample;
        }
    }
    if (pOutput != nullptr) pSeen->playbackFrames += frameCount;
    if (pInput != nullptr) {
        pSeen->captureFrames += frameCount;
        const size_t at = pSeen->capturedCount.load();
        if (pSeen->record.load() && pDevice->capture.format == bv_format_f32 &&
            at + frameCount <= pSeen->captured.size()) {
            const auto* pIn = static_cast<const float*>(pInput);
            const uint32_t channels = pDevice->capture.channels;
            for (uint32_t f = 0; f < frameCount; ++f)
                pSeen->captured[at + f] = pIn[f * channels];
            pSeen->capturedCount.store(at + frameCount);
        }
    }
}

inline void on_stop(bv_device* pDevice) {
    static_cast<observed*>(pDevice->pUserData)->stops += 1;
}

// The power of one frequency in the signal (Goertzel), normalised by the length.
inline double tone_power(const std::vector<float>& signal, double frequency, double rate) {
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
    double s1 = 0.0;
    double s2 = 0.0;
    for (float x : signal) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    const auto n = static_cast<double>(signal.size());
    return power / (n * n);
}

// The strongest frequency between 100 and 5000 Hz, in steps of 10 Hz.
inline double dominant_frequency(const std::vector<float>& signal, double rate) {
    double best = 0.0;
    double bestPower = -1.0;
    for (double f = 100.0; f <= 5000.0; f += 10.0) {
        const double power = tone_power(signal, f, rate);
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

inline bool wait_for(const std::function<bool()>& done, double seconds) {
    const auto start = clock_type::now();
    while (!done()) {
        if (seconds_since(start) > seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace bvtest
