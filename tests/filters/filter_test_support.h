// Shared pieces of the filter tests: deterministic test signals, reference recurrences written
// independently of the library (64-bit integer arithmetic wrapped afterwards), and frequency
// response helpers.
#pragma once

#include "brivane.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bvfilt {

constexpr double kPi = 3.14159265358979323846;

// xorshift32: independent of the library's own generator.
struct rng {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Uniform in [-1, 1).
    double uniform() { return next() / 2147483648.0 - 1.0; }
};

// Noise plus two tones per channel, different on every channel, peaking near 0.9.
inline std::vector<float> f32_signal(uint32_t channels, size_t frames, uint32_t seed = 1) {
    std::vector<float> out(frames * channels);
    rng r{seed * 2654435761u + 12345u};
    for (size_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < channels; ++c) {
            const double t = static_cast<double>(f);
            const double v = 0.4 * std::sin(2 * kPi * (220.0 + 97.0 * c) * t / 48000 + c) +
                             0.25 * std::sin(2 * kPi * (5100.0 + 311.0 * c) * t / 48000) +
                             0.25 * r.uniform();
            out[f * channels + c] = static_cast<float>(v);
        }
    }
    return out;
}

// The same shape at 16-bit scale, with the extreme codes sprinkled in so that every path meets
// -32768 and 32767.
inline std::vector<int16_t> s16_signal(uint32_t channels, size_t frames, uint32_t seed = 1) {
    const std::vector<float> shape = f32_signal(channels, frames, seed);
    std::vector<int16_t> out(shape.size());
    for (size_t i = 0; i < shape.size(); ++i) {
        const long v = std::lround(shape[i] * 32767.0);
        out[i] = static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
    }
    for (size_t i = 17; i < out.size(); i += 97) {
        out[i] = (i / 97) % 2 == 0 ? int16_t{32767} : int16_t{-32768};
    }
    return out;
}

inline int32_t wrap32(int64_t v) {
    const auto u = static_cast<uint32_t>(static_cast<uint64_t>(v));
    return u >= 0x80000000u ? static_cast<int32_t>(static_cast<int64_t>(u) - 4294967296LL)
                            : static_cast<int32_t>(u);
}

inline int16_t saturate16(int64_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

inline int16_t low16(int64_t v) {
    const auto u = static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFFu);
    return u >= 0x8000u ? static_cast<int16_t>(static_cast<int32_t>(u) - 65536)
                        : static_cast<int16_t>(u);
}

// Floor division by a positive divisor, the meaning of an arithmetic shift.
inline int64_t floor_div(int64_t v, int64_t divisor) {
    return v >= 0 ? v / divisor : -((-v + divisor - 1) / divisor);
}

inline int64_t shift14(int64_t v) {
    return floor_div(v, 16384);
}

// One section of any kind, the library's coefficients copied out of the object, state per
// channel. Each kind runs the recurrence the filter documents, per sample, in plain code.
struct section_ref {
    enum class kind { biquad, lpf1, hpf1 } type = kind::biquad;
    bv_biquad_coefficient b0{}, b1{}, b2{}, a1{}, a2{}; // a sits in b0 for the one-poles
    std::vector<int64_t> r1, r2;                        // s16 state (already wrapped to 32 bits)
    std::vector<float> f1, f2;                          // f32 state

    static section_ref of(const bv_biquad& bq) {
        section_ref s;
        s.b0 = bq.b0;
        s.b1 = bq.b1;
        s.b2 = bq.b2;
        s.a1 = bq.a1;
        s.a2 = bq.a2;
        return s;
    }
    static section_ref of(const bv_lpf1& f) {
        section_ref s;
        s.type = kind::lpf1;
        s.b0 = f.a;
        return s;
    }
    static section_ref of(const bv_hpf1& f) {
        section_ref s;
        s.type = kind::hpf1;
        s.b0 = f.a;
        return s;
    }

    int16_t step_s16(int16_t x16, uint32_t c) {
        if (r1.size() <= c) {
            r1.resize(c + 1, 0);
            r2.resize(c + 1, 0);
        }
        const int64_t x = x16;
        switch (type) {
            case kind::biquad: {
                const int64_t y = shift14(wrap32(int64_t{b0.s32} * x + r1[c]));
                r1[c] = wrap32(int64_t{b1.s32} * x - int64_t{a1.s32} * y + r2[c]);
                r2[c] = wrap32(int64_t{b2.s32} * x - int64_t{a2.s32} * y);
                return saturate16(y);
            }
            case kind::lpf1: {
                const int64_t a = b0.s32;
                const int64_t y = shift14(wrap32(x * (16384 - a) + a * r1[c]));
                r1[c] = y;
                return low16(y);
            }
            case kind::hpf1: {
                // g = (16384 + a) / 32768; the state keeps the output's fraction at 2^-15 and the
                // pole's product is truncated toward zero; a = 1 passes x and clears the state.
                const int64_t a = b0.s32;
                if (a >= 16384) {
                    r1[c] = 0;
                    return x16;
                }
                const int64_t g = 16384 + a;
                const int64_t y = g * x + r1[c];
                const int64_t product = a * y;
                const int64_t truncated = product >= 0 ? product / 16384 : -((-product) / 16384);
                // Kept in 64 bits: a state outside the library's 32-bit slot shows as a mismatch.
                r1[c] = truncated - g * x;
                return saturate16(floor_div(y + 16384, 32768));
            }
        }
        return 0;
    }

    float step_f32(float x, uint32_t c) {
        if (f1.size() <= c) {
            f1.resize(c + 1, 0.0f);
            f2.resize(c + 1, 0.0f);
        }
        switch (type) {
            case kind::biquad: {
                const float y = x * b0.f32 + f1[c];
                f1[c] = (x * b1.f32 - y * a1.f32) + f2[c];
                f2[c] = x * b2.f32 - y * a2.f32;
                return y;
            }
            case kind::lpf1: {
                const float a = b0.f32;
                const float y = (1.0f - a) * x + a * f1[c];
                f1[c] = y;
                return y;
            }
            case kind::hpf1: {
                const float a = b0.f32;
                if (!(a < 1.0f)) {
                    f1[c] = 0;
                    return x;
                }
                const float g = 0.5f * (1.0f + a);
                const float y = g * x + f1[c];
                f1[c] = a * y - g * x;
                return y;
            }
        }
        return 0;
    }
};

// Runs interleaved frames through a chain of reference sections, in order.
template <class Sample>
std::vector<Sample> run_reference(std::vector<section_ref> chain, const std::vector<Sample>& in,
                                  uint32_t channels) {
    std::vector<Sample> out = in;
    for (size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<uint32_t>(i % channels);
        for (section_ref& s : chain) {
            if constexpr (sizeof(Sample) == 2) {
                out[i] = s.step_s16(out[i], c);
            } else {
                out[i] = s.step_f32(out[i], c);
            }
        }
    }
    return out;
}

inline bool same_bytes(const void* a, const void* b, size_t bytes) {
    return std::memcmp(a, b, bytes) == 0;
}

// Reference sections of a cascade, in processing order.
template <class First, class Second>
std::vector<section_ref> cascade_chain(uint32_t firstCount, const First* pFirst,
                                       uint32_t secondCount, const Second* pSecond) {
    std::vector<section_ref> chain;
    for (uint32_t i = 0; i < firstCount; ++i) {
        chain.push_back(section_ref::of(pFirst[i]));
    }
    for (uint32_t i = 0; i < secondCount; ++i) {
        chain.push_back(section_ref::of(pSecond[i].bq));
    }
    return chain;
}

// |H(e^jw)| of the f32 coefficients of a chain of sections.
inline double chain_magnitude(const std::vector<section_ref>& chain, double frequency,
                              double sampleRate) {
    const double w = 2 * kPi * frequency / sampleRate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    double gain = 1;
    for (const section_ref& s : chain) {
        std::complex<double> h;
        switch (s.type) {
            case section_ref::kind::biquad:
                h = (double{s.b0.f32} + double{s.b1.f32} * z1 + double{s.b2.f32} * z2) /
                    (1.0 + double{s.a1.f32} * z1 + double{s.a2.f32} * z2);
                break;
            case section_ref::kind::lpf1:
                h = double{1.0f - s.b0.f32} / (1.0 - double{s.b0.f32} * z1);
                break;
            case section_ref::kind::hpf1: {
                const double g = 0.5f * (1.0f + s.b0.f32);
                h = g * (1.0 - z1) / (1.0 - double{s.b0.f32} * z1);
                break;
            }
        }
        gain *= std::abs(h);
    }
    return gain;
}

// A stored coefficient as the number it stands for in the section's format.
inline double coefficient_value(const bv_biquad& bq, bv_biquad_coefficient c) {
    return bq.format == bv_format_f32 ? double{c.f32} : c.s32 / 16384.0;
}

// The largest pole radius of a stored section: the roots of z^2 + a1 z + a2, the larger real root
// taken in the form that does not cancel.
inline double pole_radius(const bv_biquad& bq) {
    const double a1 = coefficient_value(bq, bq.a1);
    const double a2 = coefficient_value(bq, bq.a2);
    const double discriminant = a1 * a1 - 4 * a2;
    if (discriminant < 0) return std::sqrt(a2);
    const double big = -(a1 + std::copysign(std::sqrt(discriminant), a1)) / 2;
    if (big == 0) return 0;
    return std::fmax(std::fabs(big), std::fabs(a2 / big));
}

inline double biquad_magnitude(const bv_biquad& bq, double frequency, double sampleRate) {
    return chain_magnitude({section_ref::of(bq)}, frequency, sampleRate);
}

inline double to_db(double gain) {
    return 20 * std::log10(gain);
}

// Steady-state gain at one tone: a 0.5 amplitude sine runs for two seconds through process(buf,
// frames) (mono, f32) and the RMS of the second second (a whole number of periods for an integer
// frequency) is compared with the input's.
template <class Process>
double tone_gain_db(Process process, uint32_t sampleRate, double frequency) {
    const size_t frames = 2 * static_cast<size_t>(sampleRate);
    std::vector<float> in(frames);
    for (size_t i = 0; i < frames; ++i) {
        in[i] = static_cast<float>(
            0.5 * std::sin(2 * kPi * frequency * static_cast<double>(i) / sampleRate));
    }
    std::vector<float> out(frames);
    process(out.data(), in.data(), static_cast<uint64_t>(frames));
    double sumIn = 0, sumOut = 0;
    for (size_t i = frames / 2; i < frames; ++i) {
        sumIn += double{in[i]} * in[i];
        sumOut += double{out[i]} * out[i];
    }
    return 10 * std::log10(sumOut / sumIn);
}

} // namespace bvfilt
