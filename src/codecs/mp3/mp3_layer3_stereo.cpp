// Layer III stereo processing: mid/side and intensity stereo for two-channel joint-stereo frames.
#include "codecs/mp3/mp3_layer3_internal.h"

namespace bv::mp3 {

namespace {

constexpr float kSqrt2 = 1.41421356237309505f;

inline void mid_side(float* left, float* right, uint32_t start, uint32_t end) {
    for (uint32_t i = start; i < end; ++i) {
        const float m = left[i], s = right[i];
        left[i] = m + s;
        right[i] = m - s;
    }
}

} // namespace

uint32_t layer3_stereo(float* left, float* right, uint32_t lines, bool ms, bool intensity,
                       const l3_intensity_info& info) {
    if (!intensity) {
        if (ms) mid_side(left, right, 0, lines);
        return lines;
    }
    // Where the right channel ends: its last band with a non-zero line, per window for short
    // bands. A non-zero short line keeps the long part of a mixed block out of intensity coding.
    int lastLong = -1;
    int lastShort[3] = {-1, -1, -1};
    bool shortNonzero = false;
    for (uint32_t u = 0; u < info.unitCount; ++u) {
        const band_unit& unit = info.units[u];
        const uint32_t end = unit.end < lines ? unit.end : lines;
        bool nonzero = false;
        for (uint32_t i = unit.start; i < end && !nonzero; ++i)
            nonzero = right[i] != 0.0f;
        if (!nonzero) continue;
        if (unit.window == kLongWindow) {
            lastLong = unit.band;
        } else {
            shortNonzero = true;
            lastShort[unit.window] = unit.band;
        }
    }
    const l3_scalefactors& sf = *info.scalefactors;
    int previous[4] = {-1, -1, -1, -1}; // the last scale factor seen per window (3: long)
    for (uint32_t u = 0; u < info.unitCount; ++u) {
        const band_unit& unit = info.units[u];
        if (unit.start >= lines) break;
        const uint32_t end = unit.end < lines ? unit.end : lines;
        // A band without a scale factor takes the position of the band below it.
        int index = unit.scalefactor;
        if (index >= 0)
            previous[unit.window] = index;
        else
            index = previous[unit.window];
        const bool coded = unit.window == kLongWindow ? !shortNonzero && unit.band > lastLong
                                                      : unit.band > lastShort[unit.window];
        bool legal = false;
        float kL = 1.0f, kR = 1.0f;
        if (coded && index >= 0) {
            const uint32_t position = sf.value[index];
            if (info.mpeg1) {
                legal = position < 7;
                if (legal) {
                    kL = kIntensityMpeg1[position][0];
                    kR = kIntensityMpeg1[position][1];
                }
            } else {
                legal = position != sf.largest[index];
                if (legal) {
                    const uint32_t p = position < 30 ? position : 30;
                    kL = kIntensityLsf[info.intensityScale & 1][p][0];
                    kR = kIntensityLsf[info.intensityScale & 1][p][1];
                }
            }
        }
        if (legal) {
            if (ms) { // the gains carry 1/sqrt(2) for mid/side; intensity bands undo it
                kL *= kSqrt2;
                kR *= kSqrt2;
            }
            for (uint32_t i = unit.start; i < end; ++i) {
                const float x = left[i];
                left[i] = x * kL;
                right[i] = x * kR;
            }
        } else if (ms) {
            mid_side(left, right, unit.start, end);
        }
    }
    return lines;
}

} // namespace bv::mp3
