// The sinc resampler's five levels, and the linear resampler at its defaults, beside soxr (quick,
// low, medium, high, very high) and libsamplerate's sinc converters (fastest, medium, best), on
// f32 stereo 44100 -> 48000 and 48000 -> 44100 fed in 1024-frame blocks. Before timing, each
// converter's stopband is measured with tones: going up, what is left of the output once the tone
// itself is fitted away (the images of tones at 0.5 to 0.95 of the input's Nyquist frequency,
// which land at 1.05 to 1.5 of it); going down, the whole output for tones at 1.01 to 1.085 of the
// output's Nyquist frequency (aliases). The worst tone gives the figure, in dB against the tone.
// Each peer is then compared with the fastest of ours whose measured stopband is at least as
// deep. Rates are input frames per second.
#include "bench_support.h"
#include "brivane.h"

#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kChannels = 2;
constexpr size_t kBlock = 1024;

using bvbench::rates;

// One streaming converter: process() takes a block of input, writes what it can and reports
// frames used and made.
struct converter {
    virtual ~converter() = default;
    virtual void process(const float* in, size_t inFrames, size_t* used, float* out,
                         size_t outFrames, size_t* made) = 0;
};

// A sinc level, or the linear resampler at its defaults (level kLinear).
constexpr uint32_t kLinear = UINT32_MAX;

struct ours final : converter {
    bv_resampler r{};
    ours(rates rt, uint32_t level) {
        bv_resampler_config c = bv_resampler_config_init(
            bv_format_f32, kChannels, rt.in, rt.out,
            level == kLinear ? bv_resample_algorithm_linear : bv_resample_algorithm_sinc);
        if (level != kLinear) c.sincQuality = level;
        if (bv_resampler_init(&c, &r) != BV_SUCCESS) std::abort();
    }
    ~ours() override { bv_resampler_uninit(&r); }
    void process(const float* in, size_t inFrames, size_t* used, float* out, size_t outFrames,
                 size_t* made) override {
        uint64_t i = inFrames;
        uint64_t o = outFrames;
        bv_resampler_process_pcm_frames(&r, in, &i, out, &o);
        *used = static_cast<size_t>(i);
        *made = static_cast<size_t>(o);
    }
};

struct soxr_converter final : converter {
    soxr_t sx = nullptr;
    soxr_converter(rates rt, unsigned long recipe) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
        soxr_error_t error = nullptr;
        sx = soxr_create(rt.in, rt.out, kChannels, &error, &io, &quality, nullptr);
        if (sx == nullptr) std::abort();
    }
    ~soxr_converter() override { soxr_delete(sx); }
    void process(const float* in, size_t inFrames, size_t* used, float* out, size_t outFrames,
                 size_t* made) override {
        soxr_process(sx, in, inFrames, used, out, outFrames, made);
    }
};

struct src_converter final : converter {
    SRC_STATE* src = nullptr;
    double ratio;
    src_converter(rates rt, int type) : ratio(static_cast<double>(rt.out) / rt.in) {
        int error = 0;
        src = src_new(type, kChannels, &error);
        if (src == nullptr) std::abort();
    }
    ~src_converter() override { src_delete(src); }
    void process(const float* in, size_t inFrames, size_t* used, float* out, size_t outFrames,
                 size_t* made) override {
        SRC_DATA data{};
        data.data_in = in;
        data.input_frames = static_cast<long>(inFrames);
        data.data_out = out;
        data.output_frames = static_cast<long>(outFrames);
        data.src_ratio = ratio;
        src_process(src, &data);
        *used = static_cast<size_t>(data.input_frames_used);
        *made = static_cast<size_t>(data.output_frames_gen);
    }
};

using factory = std::function<std::unique_ptr<converter>(rates)>;

// The linear resampler and the five levels, first in the list of entries.
constexpr size_t kOurs = 6;

struct entry {
    std::string name;
    factory make;
    bool isOurs;
};

std::vector<entry> entries() {
    std::vector<entry> e;
    e.push_back({"linear", [](rates r) { return std::make_unique<ours>(r, kLinear); }, true});
    for (uint32_t level = 0; level <= 4; ++level) {
        e.push_back({"sinc_level_" + std::to_string(level),
                     [level](rates r) { return std::make_unique<ours>(r, level); }, true});
    }
    const std::pair<const char*, unsigned long> soxrs[] = {
        {"soxr_quick", SOXR_QQ}, {"soxr_low", SOXR_LQ},        {"soxr_medium", SOXR_MQ},
        {"soxr_high", SOXR_HQ},  {"soxr_very_high", SOXR_VHQ},
    };
    for (const auto& [name, recipe] : soxrs) {
        const unsigned long q = recipe;
        e.push_back({name, [q](rates r) { return std::make_unique<soxr_converter>(r, q); }, false});
    }
    const std::pair<const char*, int> srcs[] = {
        {"libsamplerate_sinc_fastest", SRC_SINC_FASTEST},
        {"libsamplerate_sinc_medium", SRC_SINC_MEDIUM_QUALITY},
        {"libsamplerate_sinc_best", SRC_SINC_BEST_QUALITY},
    };
    for (const auto& [name, type] : srcs) {
        const int t = type;
        e.push_back({name, [t](rates r) { return std::make_unique<src_converter>(r, t); }, false});
    }
    return e;
}

// Streams the whole input through the converter in blocks; returns every output frame.
std::vector<float> stream(converter& c, const std::vector<float>& in, size_t outCapacity) {
    std::vector<float> out(outCapacity * kChannels);
    const size_t frames = in.size() / kChannels;
    size_t done = 0;
    size_t produced = 0;
    while (done < frames && produced < outCapacity) {
        size_t used = 0;
        size_t made = 0;
        c.process(in.data() + done * kChannels, std::min(kBlock, frames - done), &used,
                  out.data() + produced * kChannels, outCapacity - produced, &made);
        done += used;
        produced += made;
        if (used == 0 && made == 0) break;
    }
    out.resize(produced * kChannels);
    return out;
}

std::vector<float> stereo_tone(double frequency, uint32_t rate, size_t frames, double amplitude) {
    std::vector<float> v(frames * kChannels);
    for (size_t i = 0; i < frames; ++i) {
        const auto x = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
        v[i * 2] = x;
        v[i * 2 + 1] = x;
    }
    return v;
}

// Residual power of channel 0 over the middle of the output against the tone's power, after a
// least-squares fit of the tone at `frequency` (none for an alias: the ideal output is silence).
double residual_db(const std::vector<float>& y, uint32_t rateOut, double frequency, bool fit,
                   double amplitude) {
    const size_t frames = y.size() / kChannels;
    const size_t skip = rateOut / 4;
    if (frames < 3 * skip) return 0;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    const double w = 2 * std::numbers::pi * frequency / rateOut;
    for (size_t j = skip; j < frames - skip; ++j) {
        const double s = std::sin(w * static_cast<double>(j));
        const double c = std::cos(w * static_cast<double>(j));
        const double v = y[j * kChannels];
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += v * s;
        yc += v * c;
    }
    double a = 0, b = 0;
    if (fit) {
        const double det = ss * cc - sc * sc;
        a = (ys * cc - yc * sc) / det;
        b = (yc * ss - ys * sc) / det;
    }
    double power = 0;
    for (size_t j = skip; j < frames - skip; ++j) {
        const double e = y[j * kChannels] - a * std::sin(w * static_cast<double>(j)) -
                         b * std::cos(w * static_cast<double>(j));
        power += e * e;
    }
    power /= static_cast<double>(frames - 2 * skip);
    return 10 * std::log10(std::max(power, 1e-30) / (amplitude * amplitude / 2));
}

double measured_stopband_db(const factory& make, rates r) {
    const double amplitude = 0.5;
    const double nyIn = 0.5 * r.in;
    const double nyOut = 0.5 * r.out;
    const bool up = r.out > r.in;
    const std::vector<double> points = up ? std::vector<double>{0.5, 0.8, 0.9, 0.95}
                                          : std::vector<double>{1.01, 1.03, 1.06, 1.085};
    double worst = -400;
    for (const double p : points) {
        const double frequency = (up ? nyIn : nyOut) * p;
        const std::vector<float> x = stereo_tone(frequency, r.in, r.in + r.in / 2, amplitude);
        auto c = make(r);
        const std::vector<float> y = stream(*c, x, static_cast<size_t>(r.out) * 2);
        worst = std::max(worst, residual_db(y, r.out, frequency, up, amplitude));
    }
    return worst;
}

void run_converter(benchmark::State& state, factory make, rates r, double stopbandDb) {
    const std::vector<float> in = bvbench::stereo_noise_and_tone(r.in);
    std::vector<float> out((kBlock * r.out / r.in + 64) * kChannels);
    auto c = make(r);
    for (auto _ : state) {
        for (size_t done = 0; done < r.in;) {
            size_t used = 0;
            size_t made = 0;
            c->process(in.data() + done * kChannels, std::min(kBlock, r.in - done), &used,
                       out.data(), out.size() / kChannels, &made);
            done += used;
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * r.in);
    state.counters["stopband_dB"] = stopbandDb;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<entry> all = entries();
    for (const rates r : {rates{44100, 48000}, rates{48000, 44100}}) {
        std::printf("measured stopband, f32 stereo %s:\n", r.label().c_str());
        std::vector<double> stop(all.size());
        for (size_t k = 0; k < all.size(); ++k) {
            stop[k] = measured_stopband_db(all[k].make, r);
            std::printf("  %-28s %7.1f dB\n", all[k].name.c_str(), stop[k]);
            const std::string name = all[k].name + "/f32_stereo/" + r.label();
            benchmark::RegisterBenchmark(name.c_str(), run_converter, all[k].make, r, stop[k]);
        }
        // Each peer against the fastest of ours that matches it: the linear resampler, then the
        // levels, get slower as they rise, so that is the first whose stopband is at least as
        // deep (else level 4).
        const size_t ourCount = kOurs;
        for (size_t p = 0; p < all.size(); ++p) {
            if (all[p].isOurs) continue;
            size_t match = ourCount;
            for (size_t k = 0; k < ourCount && match == ourCount; ++k) {
                if (stop[k] <= stop[p]) match = k;
            }
            if (match == ourCount) {
                std::printf("  no level reaches %s's %.1f dB; level 4 stands in below\n",
                            all[p].name.c_str(), stop[p]);
                match = ourCount - 1;
            }
            bvbench::comparisons().push_back({all[match].name + "/f32_stereo/" + r.label(),
                                              all[p].name + "/f32_stereo/" + r.label(),
                                              static_cast<double>(r.in)});
        }
    }
    std::fflush(stdout);
    return bvbench::run(argc, argv, "frames/s");
}
