// Kaiser-windowed sinc design for the band-limited resampler.
#include "conversion/sinc_design.h"

#include "conversion/sinc_dot.h"
#include "core/memory.h"

#include <cmath>

namespace bv::sinc {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The passbands and attenuations of the documented levels; the phase counts keep the
// interpolated tables' error (pi^2 / (8 P^2) of full scale at the passband edge) below each
// level's stopband.
constexpr level kLevels[kMaxQuality + 1] = {
    {0.82, 97.0, 512},   {0.88, 113.0, 2048}, {0.925, 136.0, 4096},
    {0.95, 139.0, 4096}, {0.97, 141.0, 4096},
};

// Kaiser's estimates: beta for the attenuation, and the transition width (cycles per frame)
// that n taps reach at it.
double kaiser_beta(double attenuationDb) {
    return 0.1102 * (attenuationDb - 8.7);
}

double transition_for_taps(double attenuationDb, uint32_t taps) {
    return (attenuationDb - 7.95) / (14.36 * (taps - 1));
}

// 1 / k^2 for the series below: multiplying keeps the divisions out of its dependency chain.
struct inverse_squares {
    double v[96];
    constexpr inverse_squares() : v() {
        for (int k = 1; k < 96; ++k)
            v[k] = 1.0 / (static_cast<double>(k) * k);
    }
};
constexpr inverse_squares kInverseSquares;

// The modified Bessel function of the first kind, order 0, by its power series, to a relative
// 1e-15 (for the window's arguments, at most the largest beta of 14.6, within 60 terms).
double bessel_i0(double x) {
    const double q = x * x / 4.0;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 96 && term > sum * 1e-15; ++k) {
        term *= q * kInverseSquares.v[k];
        sum += term;
    }
    return sum;
}

// The fraction of the input rate below which the output has room: out / in when going down.
double scale(uint32_t in, uint32_t out) {
    return out < in ? static_cast<double>(out) / in : 1.0;
}

} // namespace

const level& quality_level(uint32_t quality) {
    return kLevels[quality <= kMaxQuality ? quality : kMaxQuality];
}

uint32_t taps_for(uint32_t quality, uint32_t in, uint32_t out) {
    const level& l = quality_level(quality);
    const double transition = (1.0 - l.passband) * 0.5 * scale(in, out);
    const double taps = (l.attenuationDb - 7.95) / (14.36 * transition) + 1.0;
    const auto n = static_cast<uint32_t>(std::ceil(taps));
    return (n + 15u) / 16u * 16u;
}

uint32_t interpolated_phases(uint32_t quality, uint32_t in, uint32_t out) {
    const double p = std::ceil(quality_level(quality).phases * scale(in, out));
    return p < 16.0 ? 16u : static_cast<uint32_t>(p);
}

kernel design(uint32_t quality, uint32_t in, uint32_t out, uint32_t taps) {
    const level& l = quality_level(quality);
    const double stopband = 0.5 * scale(in, out);
    double transition = transition_for_taps(l.attenuationDb, taps);
    if (transition > 0.5 * stopband) transition = 0.5 * stopband;
    return {stopband - 0.5 * transition, kaiser_beta(l.attenuationDb), taps};
}

namespace {

// Each stage of the two is designed this much deeper than the level, so that the sum of their
// leaks stays below the level's attenuation.
constexpr double kTwoStageMarginDb = 10.0;

double stage_attenuation(uint32_t quality) {
    return quality_level(quality).attenuationDb + kTwoStageMarginDb;
}

// The passband edge of the level for the rate pair, cycles per stage frame, and its stopband edge.
double stage_stopband(uint32_t in, uint32_t out, uint32_t factor) {
    return 0.5 * scale(in, out) / factor;
}

uint32_t odd_taps(double taps, uint32_t factor) {
    const auto half = static_cast<uint32_t>(std::ceil((taps - 1.0) * 0.5 / factor)) * factor;
    return 2 * half + 1;
}

double interpolator_transition(double attenuationDb, uint32_t taps) {
    const double t = transition_for_taps(attenuationDb, taps);
    return t < 0.5 ? t : 0.5;
}

} // namespace

uint32_t prefilter_taps(uint32_t quality, uint32_t in, uint32_t out, uint32_t factor) {
    const level& l = quality_level(quality);
    const double attenuation = stage_attenuation(quality);
    const double transition = (1.0 - l.passband) * stage_stopband(in, out, factor);
    return odd_taps((attenuation - 7.95) / (14.36 * transition) + 1.0, factor);
}

uint32_t interpolator_taps(uint32_t quality, uint32_t in, uint32_t out, uint32_t factor) {
    const level& l = quality_level(quality);
    const double attenuation = stage_attenuation(quality);
    const double stopband = stage_stopband(in, out, factor);
    const double transition = 1.0 - stopband - l.passband * stopband;
    const auto n =
        static_cast<uint32_t>(std::ceil((attenuation - 7.95) / (14.36 * transition) + 1.0));
    return (n + kDotQuantum - 1) / kDotQuantum * kDotQuantum;
}

two_stage_kernels two_stage(uint32_t quality, uint32_t in, uint32_t out, uint32_t factor,
                            uint32_t taps, uint32_t interpolatorTaps) {
    const double attenuation = stage_attenuation(quality);
    const double beta = kaiser_beta(attenuation);
    const double stopband = stage_stopband(in, out, factor);
    double transition = transition_for_taps(attenuation, taps);
    if (transition > 0.5 * stopband) transition = 0.5 * stopband;
    // The interpolator's transition band runs from the passband edge to the first image of the
    // low-pass's stopband edge, at 1 - stopband: where it is too narrow for the interpolator's
    // taps, the passband gives way.
    const double room = 1.0 - stopband - interpolator_transition(attenuation, interpolatorTaps);
    double passband = stopband - transition;
    if (passband > room) passband = room;
    return {{stopband - 0.5 * (stopband - passband), beta, taps},
            {0.5 * (1.0 + passband - stopband), beta, interpolatorTaps}};
}

void kaiser_sinc(double cutoff, double beta, uint32_t taps, float* pOut) {
    const double centre = 0.5 * (taps - 1);
    const double norm = 1.0 / bessel_i0(beta);
    const double w = 2.0 * kPi * cutoff;
    for (uint32_t i = 0; i < taps; ++i) {
        const double t = i - centre;
        const double u = centre > 0.0 ? t / centre : 0.0;
        const double a = 1.0 - u * u;
        const double window = a > 0.0 ? bessel_i0(beta * std::sqrt(a)) * norm : norm;
        const double sinc = t == 0.0 ? 1.0 : std::sin(w * t) / (w * t);
        pOut[i] = static_cast<float>(sinc * window);
    }
}

bool fill_table(const kernel& k, uint32_t phases, uint32_t rows, float* pTable) {
    // Tap i of row r lies t = i + 1 - r / phases - taps / 2 frames from the kernel's centre. A row
    // is computed tap-parallel: the window's series runs a fixed number of terms over the whole
    // row (independent chains the compiler vectorises), and the sine steps along the row by
    // rotation (its error grows by about 1e-16 a tap).
    const bv_allocation_callbacks cb = default_allocation_callbacks();
    auto* pScratch = static_cast<double*>(allocate(cb, sizeof(double) * 3 * size_t{k.taps}));
    if (pScratch == nullptr) return false;
    double* value = pScratch;
    double* arg = pScratch + k.taps;
    double* term = pScratch + 2 * size_t{k.taps};
    const double half = 0.5 * k.taps;
    const double norm = 1.0 / bessel_i0(k.beta);
    // Terms enough for the largest argument (the centre, q = beta^2 / 4).
    const double qMax = k.beta * k.beta / 4.0;
    int terms = 1;
    for (double t = 1.0, sum = 1.0; terms < 95 && t > sum * 1e-16; ++terms) {
        t *= qMax * kInverseSquares.v[terms];
        sum += t;
    }
    const double w = 2.0 * kPi * k.cutoff; // radians per frame of the sinc's sine
    const double stepSin = std::sin(w);
    const double stepCos = std::cos(w);
    for (uint32_t r = 0; r < rows; ++r) {
        const double t0 = static_cast<double>(phases - r) / phases - half;
        for (uint32_t i = 0; i < k.taps; ++i) {
            const double u = (t0 + i) / half;
            const double a = 1.0 - u * u;
            arg[i] = a > 0.0 ? qMax * a : 0.0;
            value[i] = 1.0;
            term[i] = 1.0;
        }
        for (int n = 1; n < terms; ++n) {
            const double c = kInverseSquares.v[n];
            for (uint32_t i = 0; i < k.taps; ++i) {
                term[i] *= arg[i] * c;
                value[i] += term[i];
            }
        }
        double sine = std::sin(w * t0);
        double cosine = std::cos(w * t0);
        double sum = 0.0;
        for (uint32_t i = 0; i < k.taps; ++i) {
            const double t = t0 + i;
            const double window = arg[i] > 0.0 ? value[i] * norm : 0.0;
            const double sinc = std::fabs(w * t) < 1e-12 ? 1.0 : sine / (w * t);
            value[i] = sinc * window;
            sum += value[i];
            const double next = sine * stepCos + cosine * stepSin;
            cosine = cosine * stepCos - sine * stepSin;
            sine = next;
        }
        const double gain = sum != 0.0 ? 1.0 / sum : 0.0;
        float* row = pTable + static_cast<size_t>(r) * k.taps;
        for (uint32_t i = 0; i < k.taps; ++i)
            row[i] = static_cast<float>(value[i] * gain);
    }
    release(cb, pScratch);
    return true;
}

} // namespace bv::sinc
