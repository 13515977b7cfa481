// The sinc resampler's quality measured by numpy (tests/conversion/resampler_oracle.py, run by
// Debian's /usr/bin/python3): the frequency response rebuilt from impulse responses, and tones
// against their ideal band-limited resampling, for every quality level at five rate pairs. soxr's
// high-quality setting goes through the same measurements (tools built with libsoxr) and level 2
// must do at least as well. Native builds only: the Windows build runs under Wine, which cannot
// start the Linux interpreter.
#ifndef _WIN32

#include "brivane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <numeric>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kPython = "/usr/bin/python3";

// The figures the header documents for each level: passband edge (fraction of the lower Nyquist
// frequency, where the response has fallen 0.01 dB), peak-to-peak ripple below it, and the
// stopband attenuation from the lower Nyquist frequency up.
struct level_figures {
    double passband;
    double rippleDb;
    double stopbandDb;
};
constexpr level_figures kLevels[] = {
    {0.82, 0.001, 96},  {0.88, 0.001, 112}, {0.925, 0.001, 135},
    {0.95, 0.001, 138}, {0.97, 0.001, 140},
};
// A tone's error against its ideal resampling also carries the f32 arithmetic's rounding over
// hundreds of taps, measured at -136 to -143 dB of the tone at levels 2 to 4 (soxr's high
// quality, in f32 too, shows the same floor on its aliases); the error is held to the level's
// stopband or to this floor, whichever is higher, and so is a comparison with soxr that both
// pass below it.
constexpr double kToneErrorFloorDb = -135;

struct rate_pair {
    uint32_t in;
    uint32_t out;
    bool impulses; // the reduced input rate is small enough to rebuild the kernel's grid
};
constexpr rate_pair kPairs[] = {
    {44100, 48000, true}, {48000, 44100, true},  {96000, 44100, true},
    {8000, 48000, true},  {44100, 44101, false},
};

struct tone {
    const char* label;
    double frequency;
    bool alias; // above the lower Nyquist frequency: the ideal output is silence
};

// In the passband: low, and near the level's edge (level 2's for soxr: 0.879 of Nyquist, below
// soxr's own edge); above it, when going down, near and far aliases.
std::vector<tone> tones_for(const rate_pair& p, double passband) {
    const double ny = 0.5 * std::min(p.in, p.out);
    std::vector<tone> t = {{"low", 0.3 * ny, false}, {"edge", 0.95 * passband * ny, false}};
    if (p.out < p.in) {
        const double inNy = 0.5 * p.in;
        t.push_back({"alias_near", ny + 0.1 * (inNy - ny), true});
        t.push_back({"alias_far", ny + 0.9 * (inNy - ny), true});
    }
    return t;
}

// "l<level>_": case names per level.
std::string level_prefix(uint32_t level) {
    std::string s = "l";
    s += static_cast<char>('0' + level);
    s += '_';
    return s;
}

std::string pair_label(const rate_pair& p) {
    return std::to_string(p.in) + "_" + std::to_string(p.out);
}

void write_f32(const fs::path& path, const std::vector<float>& v) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()),
            static_cast<std::streamsize>(v.size() * sizeof(float)));
}

std::vector<float> read_f32(const fs::path& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<size_t>(f.tellg());
    std::vector<float> v(bytes / sizeof(float));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(bytes));
    return v;
}

uint32_t spacing_for(uint32_t support, uint32_t reducedIn) {
    uint32_t s = 2 * support + 8;
    while (std::gcd(s, reducedIn) != 1)
        ++s;
    return s;
}

std::vector<float> impulses(uint32_t spacing, uint32_t reducedIn) {
    std::vector<float> x(static_cast<size_t>(spacing) * (reducedIn + 1), 0.0f);
    for (size_t n = spacing / 2; n < x.size(); n += spacing)
        x[n] = 1.0f;
    return x;
}

std::vector<float> sine(double frequency, double rate, size_t frames) {
    std::vector<float> x(frames);
    for (size_t n = 0; n < frames; ++n)
        x[n] = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / rate));
    return x;
}

// The whole input through one sinc resampler, mono f32.
std::vector<float> ours(const rate_pair& p, uint32_t level, const std::vector<float>& x,
                        uint64_t* pLatency) {
    bv_resampler_config c =
        bv_resampler_config_init(bv_format_f32, 1, p.in, p.out, bv_resample_algorithm_sinc);
    c.sincQuality = level;
    bv_resampler r;
    EXPECT_EQ(bv_resampler_init(&c, &r), BV_SUCCESS);
    *pLatency = bv_resampler_get_input_latency(&r);
    uint64_t in = x.size();
    uint64_t out = bv_resampler_get_expected_output_frame_count(&r, in);
    std::vector<float> y(out);
    EXPECT_EQ(bv_resampler_process_pcm_frames(&r, x.data(), &in, y.data(), &out), BV_SUCCESS);
    bv_resampler_uninit(&r);
    y.resize(out);
    return y;
}

struct oracle_run {
    fs::path dir;
    std::ofstream cases;
    std::map<std::string, std::vector<std::string>> results;

    explicit oracle_run(const std::string& name)
        : dir(fs::temp_directory_path() / "brivane_sinc_oracle" /
              (name + "." + std::to_string(::getpid()))) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        cases.open(dir / "cases.txt");
    }
    ~oracle_run() { fs::remove_all(dir); }

    void add(const std::string& caseName, const std::vector<float>& y, const std::string& line) {
        write_f32(dir / (caseName + ".out.f32"), y);
        cases << caseName << ' ' << line << '\n';
    }

    // Runs the oracle; a missing tool is a failure, never a skip.
    void run() {
        cases.close();
        ASSERT_TRUE(fs::exists(kPython)) << "missing " << kPython
                                         << ": the oracle needs Debian's python3 with "
                                            "python3-numpy";
        const fs::path script = fs::path(__FILE__).parent_path() / "resampler_oracle.py";
        ASSERT_TRUE(fs::exists(script)) << "missing oracle script " << script;
        std::ostringstream command;
        command << kPython << " '" << script.string() << "' '" << dir.string() << "'";
        const std::string cmd = command.str();
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "oracle failed: " << cmd;
        std::ifstream f(dir / "results.txt");
        std::string line;
        while (std::getline(f, line)) {
            std::istringstream s(line);
            std::string name, field;
            s >> name;
            while (s >> field)
                results[name].push_back(field);
        }
    }

    double value(const std::string& caseName, size_t column) {
        const auto it = results.find(caseName);
        if (it == results.end() || column >= it->second.size()) {
            ADD_FAILURE() << "no oracle result for " << caseName;
            return NAN;
        }
        return std::strtod(it->second[column].c_str(), nullptr);
    }
};

// soxr at its high-quality setting through the tool built with libsoxr (flushed to the end).
std::vector<float> soxr_hq(const fs::path& dir, const rate_pair& p, const std::vector<float>& x) {
    const std::string tool = BRIVANE_SOXR_REFERENCE;
    EXPECT_FALSE(tool.empty()) << "the soxr reference tool was not built: install libsoxr-dev";
    if (tool.empty()) return {};
    const fs::path in = dir / "soxr_in.f32";
    const fs::path out = dir / "soxr_out.f32";
    write_f32(in, x);
    std::ostringstream command;
    command << "'" << tool << "' " << p.in << ' ' << p.out << " HQ '" << in.string() << "' '"
            << out.string() << "'";
    const std::string cmd = command.str();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_f32(out);
}

class SincOracle : public testing::TestWithParam<rate_pair> {};

TEST_P(SincOracle, EveryLevelMeetsItsFiguresAndLevel2MatchesSoxrHighQuality) {
    const rate_pair p = GetParam();
    oracle_run oracle(pair_label(p));
    const double ny = 0.5 * std::min(p.in, p.out);
    const uint32_t reducedIn = p.in / std::gcd(p.in, p.out);
    const size_t toneFrames = 3 * static_cast<size_t>(p.in);

    for (uint32_t level = 0; level < 5; ++level) {
        uint64_t latency = 0;
        const std::string prefix = level_prefix(level);
        if (p.impulses) {
            bv_resampler_config c =
                bv_resampler_config_init(bv_format_f32, 1, p.in, p.out, bv_resample_algorithm_sinc);
            c.sincQuality = level;
            bv_resampler probe;
            ASSERT_EQ(bv_resampler_init(&c, &probe), BV_SUCCESS);
            const auto support = static_cast<uint32_t>(bv_resampler_get_input_latency(&probe) + 1);
            bv_resampler_uninit(&probe);
            const uint32_t spacing = spacing_for(support, reducedIn);
            const std::vector<float> y = ours(p, level, impulses(spacing, reducedIn), &latency);
            std::ostringstream line;
            line << "impulse " << p.in << ' ' << p.out << ' ' << latency << ' ' << spacing << ' '
                 << kLevels[level].passband << ' ' << support;
            oracle.add(prefix + "impulse", y, line.str());
        }
        for (const tone& t : tones_for(p, kLevels[level].passband)) {
            const std::vector<float> y =
                ours(p, level, sine(t.frequency, p.in, toneFrames), &latency);
            std::ostringstream line;
            line.precision(17);
            line << "tone " << p.in << ' ' << p.out << ' ' << latency << ' ' << t.frequency
                 << " 0.5 " << toneFrames;
            oracle.add(prefix + t.label, y, line.str());
        }
    }
    // soxr aligns its output with its input (latency 0); its kernel is given room of 3000 frames.
    if (p.impulses) {
        const uint32_t support = 3000;
        const uint32_t spacing = spacing_for(support, reducedIn);
        std::ostringstream line;
        line << "impulse " << p.in << ' ' << p.out << " 0 " << spacing << ' ' << kLevels[2].passband
             << ' ' << support;
        oracle.add("soxr_impulse", soxr_hq(oracle.dir, p, impulses(spacing, reducedIn)),
                   line.str());
    }
    const std::vector<tone> soxrTones = tones_for(p, kLevels[2].passband);
    for (const tone& t : soxrTones) {
        std::ostringstream line;
        line.precision(17);
        line << "tone " << p.in << ' ' << p.out << " 0 " << t.frequency << " 0.5 " << toneFrames;
        oracle.add(std::string("soxr_") + t.label,
                   soxr_hq(oracle.dir, p, sine(t.frequency, p.in, toneFrames)), line.str());
    }
    oracle.run();
    if (HasFatalFailure()) return;

    for (uint32_t level = 0; level < 5; ++level) {
        const level_figures& f = kLevels[level];
        const std::string prefix = level_prefix(level);
        SCOPED_TRACE("level " + std::to_string(level));
        if (p.impulses) {
            const double ripple = oracle.value(prefix + "impulse", 0);
            const double stop = oracle.value(prefix + "impulse", 1);
            const double edge = oracle.value(prefix + "impulse", 2);
            std::printf("%s level %u: ripple %.6f dB, stopband %.1f dB, passband to %.4f\n",
                        pair_label(p).c_str(), level, ripple, stop, edge);
            EXPECT_LE(ripple, f.rippleDb);
            EXPECT_LE(stop, -f.stopbandDb);
            EXPECT_GE(edge, f.passband);
        }
        for (const tone& t : tones_for(p, f.passband)) {
            const double error = oracle.value(prefix + t.label, 1);
            std::printf("%s level %u tone %s (%.0f Hz, %.3f of Nyquist): error %.1f dB\n",
                        pair_label(p).c_str(), level, t.label, t.frequency, t.frequency / ny,
                        error);
            EXPECT_LE(error, std::max(-f.stopbandDb, kToneErrorFloorDb)) << t.label;
            if (!t.alias) {
                EXPECT_LE(std::fabs(oracle.value(prefix + t.label, 0)), f.rippleDb) << t.label;
            }
        }
    }

    SCOPED_TRACE("level 2 against soxr's high quality");
    if (p.impulses) {
        const double soxrStop = oracle.value("soxr_impulse", 1);
        const double soxrEdge = oracle.value("soxr_impulse", 2);
        std::printf("%s soxr HQ: ripple %.6f dB, stopband %.1f dB, passband to %.4f\n",
                    pair_label(p).c_str(), oracle.value("soxr_impulse", 0), soxrStop, soxrEdge);
        EXPECT_LE(oracle.value("l2_impulse", 1), soxrStop);
        EXPECT_GE(oracle.value("l2_impulse", 2), soxrEdge);
    }
    for (const tone& t : soxrTones) {
        const double soxrError = oracle.value(std::string("soxr_") + t.label, 1);
        std::printf("%s soxr HQ tone %s: error %.1f dB\n", pair_label(p).c_str(), t.label,
                    soxrError);
        EXPECT_LE(oracle.value(std::string("l2_") + t.label, 1),
                  std::max(soxrError, kToneErrorFloorDb))
            << t.label;
    }
}

std::string case_name(const testing::TestParamInfo<rate_pair>& pairInfo) {
    return "from_" + pair_label(pairInfo.param);
}

INSTANTIATE_TEST_SUITE_P(RatePairs, SincOracle, testing::ValuesIn(kPairs), case_name);

} // namespace

#endif
