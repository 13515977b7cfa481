// The f32 designs and outputs of every filter type against scipy (tests/filters/scipy_oracle.py),
// run by Debian's /usr/bin/python3. Native builds only: the Windows build runs under Wine, which
// cannot start the Linux interpreter.
#ifndef _WIN32

#include "filter_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// An absolute path keeps a python3 found earlier on PATH, such as one in a virtual environment,
// from being used. It goes into the shell command unquoted, so it must not contain spaces.
const char* const kPython = "/usr/bin/python3";
// f32_signal gives each channel its own tones, so filter state leaking from one channel to another
// shows up as output error.
constexpr uint32_t kChannels = 3;
// Frames per channel: the interleaved buffers hold 8192 * 3 = 24576 floats, while the process
// calls take the frame count.
constexpr size_t kFrames = 8192;

// Tolerances. A float coefficient is the double design rounded once, so it lies within 2^-24
// (6e-8) of it; 1.5e-7 leaves room for the oracle's own last-bit differences in sin, exp and pow.
// The same rounding moves the response of the even-order cascades by a few 1e-4 dB at most where
// the Butterworth response is above -100 dB. Odd orders carry a one-pole section whose pole is
// exp(-2 pi fc / fs) rather than the bilinear transform's; over the passband and the first octave
// of the transition the odd-order low-pass at 2 kHz of 48 kHz stays within 0.221 dB of butter,
// and every odd-order cascade, low- or high-pass, is held to that.
constexpr double kCoefficientTolerance = 1.5e-7;
constexpr double kButterworthDbTolerance = 1e-3;
constexpr double kOddButterworthDbTolerance = 0.25;
// The f32 recurrence against the same recurrence in double: the states' rounding noise reaches the
// output amplified by the noise gain of the poles, so well-placed sections keep about 140 dB of
// signal-to-error ratio minus that gain (measured: 138 to 148 dB across every case). The test
// asks for 130 dB minus the noise gain, and never less than 100 dB for sections whose noise gain
// stays below 30 dB, the ordinary designs.
constexpr double kSnrPlusNoiseGainDb = 130;
constexpr double kOrdinarySnrDb = 100;
constexpr double kOrdinaryNoiseGainDb = 30;

// The name doubles as file stem, first manifest field and key of the result line. It must
// therefore be unique within its group and free of whitespace, because the result lines are split
// on whitespace.
struct oracle_case {
    std::string name;
    std::string type;
    uint32_t sampleRate;
    // run_library reads these by position without checking the count, so a case must list every
    // value its type uses.
    std::vector<double> params; // in the order scipy_oracle.py documents
};

struct oracle_group {
    // Becomes part of the scratch directory's name and the suffix of the gtest name, so only
    // letters, digits and underscores are allowed, and no two groups may share it.
    const char* name;
    std::vector<oracle_case> cases;
};

// Hexadecimal floating point is exact, and so is the widening to double, so the text carries every
// bit of the coefficient and no decimal rounding enters the 1.5e-7 comparison. 0.5f, for instance,
// is written as 0x1p-1.
std::string hex(float v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%a", static_cast<double>(v));
    return buf;
}

// Reads the f32 member of each coefficient, so the filter must have been initialised with
// bv_format_f32. There is no a0 to write, as the recurrence takes it as 1.
void dump(std::ostream& out, const bv_biquad& bq) {
    out << "biquad " << hex(bq.b0.f32) << ' ' << hex(bq.b1.f32) << ' ' << hex(bq.b2.f32) << ' '
        << hex(bq.a1.f32) << ' ' << hex(bq.a2.f32) << '\n';
}

// Writes the one-pole sections before the second-order ones, the order cascade_chain also uses. An
// order 5 low-pass gives one lpf1 line and then two biquad lines. The tag is passed in because the
// two one-pole kinds both store just a coefficient a but use it differently.
template <class First, class Second>
void dump_cascade(std::ostream& out, const char* firstName, uint32_t firstCount,
                  const First* pFirst, uint32_t secondCount, const Second* pSecond) {
    for (uint32_t i = 0; i < firstCount; ++i) {
        out << firstName << ' ' << hex(pFirst[i].a.f32) << '\n';
    }
    for (uint32_t i = 0; i < secondCount; ++i) {
        dump(out, pSecond[i].bq);
    }
}

// Builds the f32 filter of a case, writes its sections and runs the input through it.
void run_library(const oracle_case& c, std::ostream& sections, const std::vector<float>& in,
                 std::vector<float>& out) {
    const bv_format f = bv_format_f32;
    const auto& p = c.params;
    const uint32_t fs = c.sampleRate;
    // Generic over the filter type, so each branch only passes its object and process function.
    // The lambda returns void because ASSERT_EQ needs that, and out must already have its full
    // size because process writes straight into it.
    auto run = [&](auto* filter, auto process) {
        ASSERT_EQ(process(filter, out.data(), in.data(), kFrames), BV_SUCCESS) << c.name;
    };
    if (c.type == "biquad") {
        bv_biquad x;
        // Six raw coefficients go in with a0 in fourth place, and five are dumped. For
        // biquad_negative_a0, dividing by a0 = -1.5 turns b0 = -0.3 into 0.2 and a1 = 0.6 into
        // -0.4.
        const bv_biquad_config cfg =
            bv_biquad_config_init(f, kChannels, p[0], p[1], p[2], p[3], p[4], p[5]);
        ASSERT_EQ(bv_biquad_init(&cfg, &x), BV_SUCCESS);
        dump(sections, x);
        run(&x, bv_biquad_process_pcm_frames);
    } else if (c.type == "lpf1") {
        bv_lpf1 x;
        const bv_lpf1_config cfg = bv_lpf1_config_init(f, kChannels, fs, p[0]);
        ASSERT_EQ(bv_lpf1_init(&cfg, &x), BV_SUCCESS);
        sections << "lpf1 " << hex(x.a.f32) << '\n';
        run(&x, bv_lpf1_process_pcm_frames);
    } else if (c.type == "hpf1") {
        bv_hpf1 x;
        const bv_hpf1_config cfg = bv_hpf1_config_init(f, kChannels, fs, p[0]);
        ASSERT_EQ(bv_hpf1_init(&cfg, &x), BV_SUCCESS);
        sections << "hpf1 " << hex(x.a.f32) << '\n';
        run(&x, bv_hpf1_process_pcm_frames);
    } else if (c.type == "lpf2") {
        bv_lpf2 x;
        const bv_lpf2_config cfg = bv_lpf2_config_init(f, kChannels, fs, p[0], p[1]);
        ASSERT_EQ(bv_lpf2_init(&cfg, &x), BV_SUCCESS);
        dump(sections, x.bq);
        run(&x, bv_lpf2_process_pcm_frames);
    } else if (c.type == "hpf2") {
        bv_hpf2 x;
        const bv_hpf2_config cfg = bv_hpf2_config_init(f, kChannels, fs, p[0], p[1]);
        ASSERT_EQ(bv_hpf2_init(&cfg, &x), BV_SUCCESS);
        dump(sections, x.bq);
        run(&x, bv_hpf2_process_pcm_frames);
    } else if (c.type == "bpf2") {
        bv_bpf2 x;
        const bv_bpf2_config cfg = bv_bpf2_config_init(f, kChannels, fs, p[0], p[1]);
        ASSERT_EQ(bv_bpf2_init(&cfg, &x), BV_SUCCESS);
        dump(sections, x.bq);
        run(&x, bv_bpf2_process_pcm_frames);
    } else if (c.type == "notch2") {
        bv_notch2 x;
        // Here Q comes first and the frequency second, the reverse of the lpf2, hpf2 and bpf2
        // cases: {8, 60} is a Q of 8 at 60 Hz.
        const bv_notch2_config cfg = bv_notch2_config_init(f, kChannels, fs, p[0], p[1]);
        ASSERT_EQ(bv_notch2_init(&cfg, &x), BV_SUCCESS);
        dump(sections, x.bq);
        run(&x, bv_notch2_process_pcm_frames);
    } else if (c.type == "peak2") {
        bv_peak2 x;
        // Gain in dB, then Q, then frequency: {-15, 0.5, 9000} cuts 15 dB at 9 kHz. The two
        // shelves also put the gain first and the frequency last.
        const bv_peak2_config cfg = bv_peak2_config_init(f, kChannels, fs, p[0], p[1], p[2]);
        ASSERT_EQ(bv_peak2_init(&cfg, &x), BV_SUCCESS);
        dump(sections, x.bq);
        run(&x, bv_peak2_process_pcm_frames);
    } else if (c.type == "loshelf2") {
        bv_loshelf2 x;
        const bv_loshelf2_config cfg = bv_loshelf2_config_init(f, kChannels, fs, p[0], p[1], p[2]);
        ASSERT_EQ(bv_loshelf2_init(&cfg, &x), BV_SUCCESS);
        dump(sections, x.bq);
        run(&x, bv_loshelf2_process_pcm_frames);
    } else if (c.type == "hishelf2") {
        bv_hishelf2 x;
        const bv_hishelf2_config cfg = bv_hishelf2_config_init(f, kChannels, fs, p[0], p[1], p[2]);
        ASSERT_EQ(bv_hishelf2_init(&cfg, &x), BV_SUCCESS);
        dump(sections, x.bq);
        run(&x, bv_hishelf2_process_pcm_frames);
    } else if (c.type == "lpf") {
        bv_lpf x;
        // The order travels as a double along with the other parameters; small whole numbers are
        // exact in a double, so the cast loses nothing.
        const bv_lpf_config cfg =
            bv_lpf_config_init(f, kChannels, fs, p[0], static_cast<uint32_t>(p[1]));
        ASSERT_EQ(bv_lpf_init(&cfg, &x), BV_SUCCESS);
        dump_cascade(sections, "lpf1", x.lpf1Count, x.lpf1, x.lpf2Count, x.lpf2);
        run(&x, bv_lpf_process_pcm_frames);
    } else if (c.type == "hpf") {
        bv_hpf x;
        const bv_hpf_config cfg =
            bv_hpf_config_init(f, kChannels, fs, p[0], static_cast<uint32_t>(p[1]));
        ASSERT_EQ(bv_hpf_init(&cfg, &x), BV_SUCCESS);
        dump_cascade(sections, "hpf1", x.hpf1Count, x.hpf1, x.hpf2Count, x.hpf2);
        run(&x, bv_hpf_process_pcm_frames);
    } else if (c.type == "bpf") {
        bv_bpf x;
        const bv_bpf_config cfg =
            bv_bpf_config_init(f, kChannels, fs, p[0], static_cast<uint32_t>(p[1]));
        ASSERT_EQ(bv_bpf_init(&cfg, &x), BV_SUCCESS);
        // A band-pass cascade has second-order sections only, which is why the table lists just
        // even orders for it.
        for (uint32_t i = 0; i < x.bpf2Count; ++i) {
            dump(sections, x.bpf2[i].bq);
        }
        run(&x, bv_bpf_process_pcm_frames);
    } else {
        // Catches a mistyped type in the table, which would otherwise leave the output buffer at
        // its initial zeros.
        FAIL() << "unknown case type " << c.type;
    }
}

// One case per order from firstOrder up to 8. The defaults give orders 1 to 8; a start of 1 with a
// step of 2 gives 1, 3, 5 and 7. The name holds the cutoff cut to a whole number, as in
// hpf_2000_order3, so cutoffs that differ only in their fraction would collide.
std::vector<oracle_case> butterworth_cases(const char* type, uint32_t fs, double cutoff,
                                           int firstOrder = 1, int orderStep = 1) {
    std::vector<oracle_case> cases;
    for (int order = firstOrder; order <= 8; order += orderStep) {
        cases.push_back({std::string(type) + "_" + std::to_string(static_cast<int>(cutoff)) +
                             "_order" + std::to_string(order),
                         type,
                         fs,
                         {cutoff, static_cast<double>(order)}});
    }
    return cases;
}

// Takes the first list by value and appends to that copy, so calls can be nested and braced lists
// passed directly.
std::vector<oracle_case> concat(std::vector<oracle_case> a, const std::vector<oracle_case>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each group becomes one test with a single run of the oracle, so the interpreter starts once per
// group and not once per case.
std::vector<oracle_group> groups() {
    return {
        {"Biquad",
         {{"biquad_lowpassish", "biquad", 48000, {0.21, 0.35, 0.12, 1.1, -0.65, 0.27}},
          {"biquad_resonant", "biquad", 48000, {0.5, -0.97, 0.48, 2.0, -3.9, 1.93}},
          {"biquad_negative_a0", "biquad", 48000, {-0.3, 0.1, 0.2, -1.5, 0.6, -0.3}}}},
        {"LowPass", concat({{"lpf1_1k", "lpf1", 48000, {1000}},
                            {"lpf1_5k_44k", "lpf1", 44100, {5000}},
                            {"lpf2_1k", "lpf2", 48000, {1000, 0.707107}},
                            {"lpf2_8k_q2", "lpf2", 48000, {8000, 2}},
                            {"lpf2_150_q05", "lpf2", 44100, {150, 0.5}}},
                           butterworth_cases("lpf", 48000, 2000))},
        // The odd orders also at the low-pass cutoff, 2 kHz, where their one-pole departs most.
        {"HighPass", concat(concat({{"hpf1_300", "hpf1", 48000, {300}},
                                    {"hpf1_3k_44k", "hpf1", 44100, {3000}},
                                    {"hpf2_1k", "hpf2", 48000, {1000, 0.707107}},
                                    {"hpf2_100_q3", "hpf2", 44100, {100, 3}}},
                                   butterworth_cases("hpf", 48000, 500)),
                            butterworth_cases("hpf", 48000, 2000, 1, 2))},
        {"BandPass",
         {{"bpf2_1k", "bpf2", 48000, {1000, 0.707107}},
          {"bpf2_3k_q4", "bpf2", 44100, {3000, 4}},
          {"bpf_order2", "bpf", 48000, {1500, 2}},
          {"bpf_order4", "bpf", 48000, {1500, 4}},
          {"bpf_order6", "bpf", 48000, {1500, 6}},
          {"bpf_order8", "bpf", 48000, {1500, 8}}}},
        {"Equalizer",
         {{"notch2_1k", "notch2", 48000, {1, 1000}},
          {"notch2_60_q8", "notch2", 44100, {8, 60}},
          {"peak2_plus6", "peak2", 48000, {6, 1, 2000}},
          {"peak2_minus6", "peak2", 48000, {-6, 1, 2000}},
          {"peak2_plus12_q4", "peak2", 44100, {12, 4, 300}},
          {"peak2_minus15_q05", "peak2", 48000, {-15, 0.5, 9000}},
          {"loshelf2_plus6", "loshelf2", 48000, {6, 1, 300}},
          {"loshelf2_minus9_s05", "loshelf2", 44100, {-9, 0.5, 800}},
          {"hishelf2_plus6", "hishelf2", 48000, {6, 1, 5000}},
          {"hishelf2_minus4_s07", "hishelf2", 48000, {-4, 0.7, 2000}}}},
    };
}

// Raw samples in host byte order with no header; a reader needs the channel and frame counts from
// the manifest. T must be trivially copyable.
template <class T> void write_binary(const fs::path& path, const std::vector<T>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size() * sizeof(T)));
}

// A file that cannot be opened yields an empty string, so this can be used in a failure message
// even when no log was written.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// "-" is a column that does not apply to the case.
bool parse(const std::string& field, double* value) {
    // On false the value is left untouched. The caller then skips the check for an optional column
    // and fails the test for a required one.
    if (field == "-") return false;
    *value = field == "inf" ? std::numeric_limits<double>::infinity() : std::stod(field);
    return true;
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// oracle_group. Without it, gtest would print a failing parameter as raw bytes.
void PrintTo(const oracle_group& group, std::ostream* out) {
    *out << group.name;
}

class FilterOracle : public testing::TestWithParam<oracle_group> {};

// Runs every case of the group through the library, leaving sections, input and output in a
// scratch directory along with a manifest. It then starts the oracle once on that directory and
// checks the line it returns for each case against the tolerances above.
TEST_P(FilterOracle, F32DesignsAndOutputsMatchScipy) {
    const oracle_group& group = GetParam();
    ASSERT_TRUE(fs::exists(kPython))
        << "missing " << kPython << ": the oracle needs Debian's python3 with python3-scipy and "
        << "python3-numpy";
    // The script is looked up beside this source file, so the source tree must still be in place
    // when the test runs.
    const fs::path script = fs::path(__FILE__).parent_path() / "scipy_oracle.py";
    ASSERT_TRUE(fs::exists(script)) << "missing oracle script " << script;

    // The random suffix keeps test processes running at the same time out of each other's
    // directories.
    std::random_device entropy;
    const fs::path dir =
        fs::temp_directory_path() /
        ("brivane_filter_oracle_" + std::string(group.name) + "_" + std::to_string(entropy()));
    fs::create_directories(dir);

    // The fixed seed makes the signal the same on every run, so a failure can be reproduced.
    const std::vector<float> input = bvfilt::f32_signal(kChannels, kFrames, 7);
    {
        // The enclosing block closes the manifest, and with it flushes the text to disk, before
        // the oracle is started. Each sections file is likewise closed at the end of its loop
        // pass.
        std::ofstream manifest(dir / "cases.txt");
        for (const oracle_case& c : group.cases) {
            std::ofstream sections(dir / (c.name + ".sections"));
            std::vector<float> out(input.size());
            run_library(c, sections, input, out);
            write_binary(dir / (c.name + ".in.f32"), input);
            write_binary(dir / (c.name + ".out.f32"), out);
            manifest << c.name << ' ' << c.type << ' ' << kChannels << ' ' << kFrames << ' '
                     << c.sampleRate;
            for (double v : c.params) {
                char buf[40];
                // 17 significant digits bring a double back exactly, so the oracle designs from
                // the same parameters as the library.
                std::snprintf(buf, sizeof(buf), " %.17g", v);
                manifest << buf;
            }
            manifest << '\n';
        }
    }

    // The quotes keep paths with spaces in one piece. 2>&1 must follow the redirection to the log,
    // so that a Python traceback lands there too.
    const std::string command = std::string(kPython) + " '" + script.string() + "' '" +
                                dir.string() + "' > '" + (dir / "oracle.log").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not a plain exit code, but zero still means that the
    // shell ran and the script succeeded.
    ASSERT_EQ(status, 0) << "the scipy oracle failed (python3-scipy and python3-numpy are "
                         << "required):\n"
                         << read_text(dir / "oracle.log");

    std::map<std::string, std::vector<std::string>> results;
    {
        std::ifstream in(dir / "results.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::vector<std::string> f;
            std::string v;
            while (fields >> v)
                f.push_back(v);
            // The six fields are name, coefficient error, error against scipy's design, butter
            // deviation in dB, SNR and noise gain. A line with another count is dropped, and its
            // case then fails below for lack of a result.
            if (f.size() == 6) results[f[0]] = f;
        }
    }
    for (const oracle_case& c : group.cases) {
        SCOPED_TRACE(c.name);
        const auto it = results.find(c.name);
        ASSERT_NE(it, results.end()) << "no result from the oracle";
        const std::vector<std::string>& r = it->second;
        double coef = 0, scipyRel = 0, butterDb = 0, snr = 0, noiseGain = 0;
        ASSERT_TRUE(parse(r[1], &coef));
        // A NaN from the oracle fails here as well, because a comparison with NaN is false.
        EXPECT_LE(coef, kCoefficientTolerance) << "coefficients against the formulas";
        if (parse(r[2], &scipyRel)) {
            EXPECT_LE(scipyRel, kCoefficientTolerance) << "coefficients against scipy's design";
        }
        if (parse(r[3], &butterDb)) {
            // The second parameter is the order only for the lpf, hpf and bpf cascades, so the
            // butter column has to be "-" for every other type. Order 3 gets the 0.25 dB limit,
            // order 4 the 0.001 dB one.
            const bool odd = static_cast<uint32_t>(c.params[1]) % 2 == 1;
            EXPECT_LE(butterDb, odd ? kOddButterworthDbTolerance : kButterworthDbTolerance)
                << "response against scipy butter";
        }
        ASSERT_TRUE(parse(r[4], &snr));
        ASSERT_TRUE(parse(r[5], &noiseGain));
        // A noise gain of 10 dB demands 120 dB of SNR, one of 45 dB only 85 dB. An output
        // identical to the reference can be reported as inf, which passes.
        EXPECT_GE(snr, kSnrPlusNoiseGainDb - noiseGain)
            << "output against sosfilt, noise gain " << noiseGain << " dB";
        if (noiseGain < kOrdinaryNoiseGainDb) {
            EXPECT_GE(snr, kOrdinarySnrDb) << "output against sosfilt";
        }
        std::cout << "  " << c.name << ": coefficients " << r[1] << ", scipy design " << r[2]
                  << ", butter dB " << r[3] << ", SNR dB " << r[4] << ", noise gain dB " << r[5]
                  << '\n';
    }
    // After a failure the directory stays for inspection. A failed ASSERT in this body returns
    // before reaching this line, so it keeps the files too.
    if (!HasFailure()) fs::remove_all(dir);
}

std::string group_name(const testing::TestParamInfo<oracle_group>& param) {
    return param.param.name;
}

// groups() is evaluated while gtest registers the tests, before any of them runs, so it should do
// no more than build the table.
INSTANTIATE_TEST_SUITE_P(Scipy, FilterOracle, testing::ValuesIn(groups()), group_name);

} // namespace

#endif // _WIN32
