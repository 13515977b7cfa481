// The real FFT against numpy's rfft/irfft (tests/conversion/fft_oracle.py, run by Debian's
// /usr/bin/python3) over every size, its round trip and packed products, the vector forms against
// the scalar one bit for bit, and the sizes it refuses.
#include "conversion/fft.h"

#include "conversion/fft_kernels.h"
#include "pcm/convert_simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

std::vector<uint32_t> all_sizes() {
    std::vector<uint32_t> sizes;
    for (uint32_t n = bv::fft::kMinSize; n <= bv::fft::kMaxSize; n *= 2)
        sizes.push_back(n);
    return sizes;
}

std::vector<float> noise(uint32_t count, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (float& x : v)
        x = u(gen);
    return v;
}

struct plan_deleter {
    void operator()(bv::fft::real_plan* p) const { bv::fft::destroy(p); }
};
using plan_ptr = std::unique_ptr<bv::fft::real_plan, plan_deleter>;

plan_ptr make_plan(uint32_t n) {
    bv::fft::real_plan* p = nullptr;
    EXPECT_EQ(bv::fft::create(n, &p), BV_SUCCESS) << n;
    return plan_ptr(p);
}

double rms(const std::vector<double>& v) {
    double s = 0;
    for (double x : v)
        s += x * x;
    return std::sqrt(s / static_cast<double>(v.size()));
}

// Max and RMS of (got - want), relative to want's RMS.
struct error_figures {
    double maxRel;
    double rmsRel;
};
error_figures compare(const std::vector<float>& got, const std::vector<double>& want) {
    std::vector<double> err(want.size());
    double worst = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        err[i] = static_cast<double>(got[i]) - want[i];
        worst = std::max(worst, std::fabs(err[i]));
    }
    const double scale = rms(want);
    return {worst / scale, rms(err) / scale};
}

// A rounding error grows like the square root of the passes: the RMS error of a transform is held
// to kRmsBound * sqrt(log2 n) and the largest to kMaxBound * sqrt(log2 n), relative to the RMS of
// the exact result (float's epsilon is 1.19e-7).
constexpr double kRmsBound = 1e-7;
constexpr double kMaxBound = 5e-7;

double log2_size(uint32_t n) {
    return std::log2(static_cast<double>(n));
}

#ifndef _WIN32
// Native builds only: the Windows build runs under Wine, which cannot start the Linux interpreter.
const char* const kPython = "/usr/bin/python3";

// The packed layout of a numpy rfft (n / 2 + 1 complex bins, interleaved).
std::vector<double> pack(const std::vector<double>& bins, uint32_t n) {
    std::vector<double> packed(n);
    packed[0] = bins[0];
    packed[1] = bins[n];
    for (uint32_t k = 1; k < n / 2; ++k) {
        packed[2 * k] = bins[2 * k];
        packed[2 * k + 1] = bins[2 * k + 1];
    }
    return packed;
}

void write_f32(const fs::path& path, const std::vector<float>& v) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
}

std::vector<double> read_f64(const fs::path& path, size_t count) {
    std::vector<double> v(count);
    std::ifstream f(path, std::ios::binary);
    f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(count * 8));
    EXPECT_EQ(static_cast<size_t>(f.gcount()), count * 8) << path;
    return v;
}

// A directory of inputs for the oracle, removed afterwards.
struct oracle_dir {
    fs::path dir = fs::temp_directory_path() / ("brivane_fft_oracle." + std::to_string(::getpid()));
    oracle_dir() {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~oracle_dir() { fs::remove_all(dir); }

    // A missing tool is a failure, never a skip.
    void run() const {
        ASSERT_TRUE(fs::exists(kPython))
            << "missing " << kPython << ": the oracle needs Debian's python3 with python3-numpy";
        const fs::path script = fs::path(__FILE__).parent_path() / "fft_oracle.py";
        ASSERT_TRUE(fs::exists(script)) << "missing oracle script " << script;
        const std::string cmd =
            std::string(kPython) + " '" + script.string() + "' '" + dir.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "oracle failed: " << cmd;
    }
};

TEST(Fft, MatchesNumpyForwardAndInverse) {
    oracle_dir oracle;
    const std::vector<uint32_t> sizes = all_sizes();
    for (uint32_t n : sizes) {
        write_f32(oracle.dir / ("signal_" + std::to_string(n) + ".f32"), noise(n, n));
        write_f32(oracle.dir / ("spectrum_" + std::to_string(n) + ".f32"), noise(n, n + 1));
    }
    oracle.run();
    if (HasFatalFailure()) return;
    for (uint32_t n : sizes) {
        SCOPED_TRACE(n);
        const plan_ptr plan = make_plan(n);
        std::vector<float> scratch(bv::fft::scratch_floats(*plan));
        const double bound = std::sqrt(log2_size(n));

        std::vector<float> spectrum(n);
        bv::fft::forward(*plan, noise(n, n).data(), spectrum.data(), scratch.data());
        const std::vector<double> bins =
            read_f64(oracle.dir / ("rfft_" + std::to_string(n) + ".f64"), n + 2);
        const error_figures f = compare(spectrum, pack(bins, n));
        EXPECT_LE(f.maxRel, kMaxBound * bound) << "forward";
        EXPECT_LE(f.rmsRel, kRmsBound * bound) << "forward";

        std::vector<float> signal(n);
        bv::fft::inverse(*plan, noise(n, n + 1).data(), signal.data(), scratch.data());
        const error_figures g =
            compare(signal, read_f64(oracle.dir / ("irfft_" + std::to_string(n) + ".f64"), n));
        EXPECT_LE(g.maxRel, kMaxBound * bound) << "inverse";
        EXPECT_LE(g.rmsRel, kRmsBound * bound) << "inverse";
        std::printf("n = %5u: forward error max %.2e rms %.2e, inverse max %.2e rms %.2e "
                    "(relative to the RMS of the exact result)\n",
                    n, f.maxRel, f.rmsRel, g.maxRel, g.rmsRel);
    }
}
#endif

// inverse(forward(x)) is n x, transformed in place, with the data and the scratch one float off
// any vector alignment (the transforms take buffers of any alignment).
TEST(Fft, RoundTripGivesNTimesTheInput) {
    for (uint32_t n : all_sizes()) {
        SCOPED_TRACE(n);
        const plan_ptr plan = make_plan(n);
        ASSERT_EQ(bv::fft::size(*plan), n);
        std::vector<float> scratch(bv::fft::scratch_floats(*plan) + 1);
        const std::vector<float> x = noise(n, 7 * n);
        std::vector<double> want(n);
        for (uint32_t i = 0; i < n; ++i)
            want[i] = static_cast<double>(n) * x[i];
        std::vector<float> buffer(n + 1);
        std::copy(x.begin(), x.end(), buffer.begin() + 1);
        float* y = buffer.data() + 1;
        bv::fft::forward(*plan, y, y, scratch.data() + 1);
        bv::fft::inverse(*plan, y, y, scratch.data() + 1);
        const error_figures f = compare(std::vector<float>(y, y + n), want);
        EXPECT_LE(f.maxRel, 2 * kMaxBound * std::sqrt(log2_size(n)));
        EXPECT_LE(f.rmsRel, 2 * kRmsBound * std::sqrt(log2_size(n)));
    }
}

// The packed product against the complex product in double, and in place on either operand.
TEST(Fft, MultiplyIsTheBinByBinProduct) {
    for (uint32_t n : {2u, 16u, 18u, 1024u, 4096u + 6u}) {
        SCOPED_TRACE(n);
        const std::vector<float> a = noise(n, 3 * n);
        const std::vector<float> b = noise(n, 3 * n + 1);
        std::vector<float> out(n);
        bv::fft::multiply(a.data(), b.data(), out.data(), n);
        const auto near = [](double got, double want) {
            return std::fabs(got - want) <= 2.5e-7 * 2; // |a|, |b| < sqrt(2): |a b| < 2
        };
        EXPECT_EQ(out[0], a[0] * b[0]);
        EXPECT_EQ(out[1], a[1] * b[1]);
        for (uint32_t k = 2; k < n; k += 2) {
            const std::complex<double> p =
                std::complex<double>(a[k], a[k + 1]) * std::complex<double>(b[k], b[k + 1]);
            ASSERT_TRUE(near(out[k], p.real()) && near(out[k + 1], p.imag())) << k;
        }
        std::vector<float> inA = a;
        bv::fft::multiply(inA.data(), b.data(), inA.data(), n);
        EXPECT_EQ(inA, out);
        std::vector<float> inB = b;
        bv::fft::multiply(a.data(), inB.data(), inB.data(), n);
        EXPECT_EQ(inB, out);
    }
}

// The n-point spectrum repeated to 2n points (bin k is bin k mod n), as the definition has it.
std::vector<float> repeated(const std::vector<float>& a) {
    const auto n = static_cast<uint32_t>(a.size());
    std::vector<float> r(2 * n);
    r[0] = a[0];
    r[1] = a[0]; // bin n is bin 0
    for (uint32_t k = 1; k < n / 2; ++k) {
        r[2 * k] = a[2 * k];
        r[2 * k + 1] = a[2 * k + 1];
        r[2 * (n - k)] = a[2 * k]; // bin n - k is the conjugate of bin k
        r[2 * (n - k) + 1] = -a[2 * k + 1];
    }
    r[n] = a[1]; // bin n / 2, real
    r[n + 1] = 0.0f;
    return r;
}

// The product with the repeated spectrum is multiply() of it bit for bit, also in place on either
// operand; and the repeated spectrum is the zero-stuffed signal's: through the 2n-point inverse it
// gives 2n times that signal.
TEST(Fft, MultiplyRepeatedIsTheProductWithTheSpectrumTwiceOver) {
    for (uint32_t n : {2u, 16u, 18u, 1024u, 4096u + 6u}) {
        SCOPED_TRACE(n);
        const std::vector<float> a = noise(n, 11 * n);
        const std::vector<float> b = noise(2 * n, 11 * n + 1);
        std::vector<float> want(2 * n);
        bv::fft::multiply(repeated(a).data(), b.data(), want.data(), 2 * n);
        std::vector<float> out(2 * n);
        bv::fft::multiply_repeated(a.data(), b.data(), out.data(), n);
        EXPECT_EQ(out, want);
        std::vector<float> inA = a;
        inA.resize(2 * n);
        bv::fft::multiply_repeated(inA.data(), b.data(), inA.data(), n);
        EXPECT_EQ(inA, want);
        std::vector<float> inB = b;
        bv::fft::multiply_repeated(a.data(), inB.data(), inB.data(), n);
        EXPECT_EQ(inB, want);
    }
    for (uint32_t n : {16u, 1024u, 8192u}) {
        SCOPED_TRACE(n);
        const plan_ptr half = make_plan(n);
        const plan_ptr full = make_plan(2 * n);
        std::vector<float> scratch(bv::fft::scratch_floats(*full));
        const std::vector<float> x = noise(n, 13 * n);
        std::vector<float> y(2 * n);
        bv::fft::forward(*half, x.data(), y.data(), scratch.data());
        std::vector<float> ones(2 * n, 1.0f);
        for (uint32_t k = 3; k < 2 * n; k += 2)
            ones[k] = 0.0f; // bins of 1 + 0i
        bv::fft::multiply_repeated(y.data(), ones.data(), y.data(), n);
        bv::fft::inverse(*full, y.data(), y.data(), scratch.data());
        std::vector<double> want(2 * n, 0.0);
        for (uint32_t i = 0; i < n; ++i)
            want[2 * i] = 2.0 * n * x[i];
        const error_figures f = compare(y, want);
        EXPECT_LE(f.maxRel, 2 * kMaxBound * std::sqrt(log2_size(2 * n)));
        EXPECT_LE(f.rmsRel, 2 * kRmsBound * std::sqrt(log2_size(2 * n)));
    }
}

// Every vector form built and runnable here gives the scalar form's output bit for bit, for every
// size, out of place and in place, and for the product.
TEST(Fft, VectorFormsMatchTheScalarForm) {
    std::vector<std::pair<const char*, const bv::fft::kernels*>> forms;
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
    ASSERT_NE(bv::fft::sse2_kernels_built(), nullptr) << "SSE2 is the x86 baseline";
#endif
    if (bv::fft::sse2_kernels_built() != nullptr)
        forms.emplace_back("SSE2", bv::fft::sse2_kernels_built());
    struct wide_form {
        const char* name;
        const bv::fft::kernels* built;
        bool cpuRunsIt;
    };
    for (const wide_form& f :
         {wide_form{"AVX2", bv::fft::avx2_kernels_built(), bv::pcm::cpu_supports_avx2()},
          wide_form{"AVX-512F", bv::fft::avx512_kernels_built(),
                    bv::pcm::cpu_supports_avx512f()}}) {
        if (f.built != nullptr && f.cpuRunsIt)
            forms.emplace_back(f.name, f.built);
        else
            std::printf("%s form not run: %s\n", f.name,
                        f.built == nullptr ? "not built" : "this CPU lacks it");
    }
    std::printf("forms compared with the scalar one:");
    for (const auto& form : forms)
        std::printf(" %s", form.first);
    std::printf("\n");
    const bv::fft::kernels& scalar = bv::fft::kScalarKernels;
    for (uint32_t n : all_sizes()) {
        SCOPED_TRACE(n);
        const plan_ptr plan = make_plan(n);
        std::vector<float> scratch(bv::fft::scratch_floats(*plan));
        const std::vector<float> x = noise(n, 5 * n);
        std::vector<float> wantSpectrum(n);
        bv::fft::forward_with(scalar, *plan, x.data(), wantSpectrum.data(), scratch.data());
        std::vector<float> wantSignal(n);
        bv::fft::inverse_with(scalar, *plan, x.data(), wantSignal.data(), scratch.data());
        std::vector<float> wantProduct(n);
        scalar.multiply(x.data(), wantSpectrum.data(), wantProduct.data(), n);
        const std::vector<float> wide = noise(2 * n, 5 * n + 1);
        std::vector<float> wantRepeated(2 * n);
        scalar.multiplyRepeated(x.data(), wide.data(), wantRepeated.data(), n);
        for (const auto& [name, form] : forms) {
            SCOPED_TRACE(name);
            std::vector<float> y(n);
            bv::fft::forward_with(*form, *plan, x.data(), y.data(), scratch.data());
            EXPECT_EQ(std::memcmp(y.data(), wantSpectrum.data(), n * 4), 0) << "forward";
            y = x;
            bv::fft::forward_with(*form, *plan, y.data(), y.data(), scratch.data());
            EXPECT_EQ(std::memcmp(y.data(), wantSpectrum.data(), n * 4), 0) << "forward in place";
            bv::fft::inverse_with(*form, *plan, x.data(), y.data(), scratch.data());
            EXPECT_EQ(std::memcmp(y.data(), wantSignal.data(), n * 4), 0) << "inverse";
            y = x;
            bv::fft::inverse_with(*form, *plan, y.data(), y.data(), scratch.data());
            EXPECT_EQ(std::memcmp(y.data(), wantSignal.data(), n * 4), 0) << "inverse in place";
            form->multiply(x.data(), wantSpectrum.data(), y.data(), n);
            EXPECT_EQ(std::memcmp(y.data(), wantProduct.data(), n * 4), 0) << "multiply";
            std::vector<float> z(2 * n);
            form->multiplyRepeated(x.data(), wide.data(), z.data(), n);
            EXPECT_EQ(std::memcmp(z.data(), wantRepeated.data(), n * 8), 0) << "multiply repeated";
        }
    }
    // The products' tails, shorter than a register of any form.
    for (uint32_t n : {2u, 6u, 18u, 38u, 70u, 4096u + 30u}) {
        SCOPED_TRACE(n);
        const std::vector<float> a = noise(n, 17 * n);
        const std::vector<float> b = noise(2 * n, 17 * n + 1);
        std::vector<float> wantProduct(n), wantRepeated(2 * n);
        scalar.multiply(a.data(), b.data(), wantProduct.data(), n);
        scalar.multiplyRepeated(a.data(), b.data(), wantRepeated.data(), n);
        for (const auto& [name, form] : forms) {
            SCOPED_TRACE(name);
            std::vector<float> y(n), z(2 * n);
            form->multiply(a.data(), b.data(), y.data(), n);
            EXPECT_EQ(std::memcmp(y.data(), wantProduct.data(), n * 4), 0) << "multiply";
            form->multiplyRepeated(a.data(), b.data(), z.data(), n);
            EXPECT_EQ(std::memcmp(z.data(), wantRepeated.data(), n * 8), 0) << "multiply repeated";
        }
    }
}

TEST(Fft, RefusesSizesOutsideThePowersOfTwoFrom16To65536) {
    for (uint32_t n : {0u, 1u, 2u, 8u, 15u, 17u, 24u, 1000u, 65535u, 131072u, 0x80000000u}) {
        bv::fft::real_plan* p = reinterpret_cast<bv::fft::real_plan*>(&n);
        EXPECT_EQ(bv::fft::create(n, &p), BV_INVALID_ARGS) << n;
        EXPECT_EQ(p, nullptr) << n;
    }
    EXPECT_EQ(bv::fft::create(1024, nullptr), BV_INVALID_ARGS);
    bv::fft::destroy(nullptr);
}

} // namespace
