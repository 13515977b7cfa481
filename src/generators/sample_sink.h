// Where the generators put their double-precision values: one writer per output form, chosen once
// per read so that the generating loops carry no format decision.
#pragma once

#include "brivane.h"

#include <cstdint>

namespace bv {

// The 16-bit form scales without clamping: levels above full scale wrap around. Going through a
// saturated int32 and keeping the low 16 bits gives that wrap a defined value for any input.
inline int16_t generator_f32_to_s16(float x) {
    const float scaled = x * 32767.0f;
    int32_t wide = 0;
    if (scaled >= 2147483648.0f) {
        wide = INT32_MAX;
    } else if (scaled <= -2147483648.0f) {
        wide = INT32_MIN;
    } else if (scaled == scaled) {
        wide = static_cast<int32_t>(scaled);
    }
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(wide)));
}

struct f32_sink {
    float* p;
    void put(double v) { *p++ = static_cast<float>(v); }
    void put_repeated(double v, uint32_t count) {
        const auto s = static_cast<float>(v);
        for (uint32_t i = 0; i < count; ++i)
            *p++ = s;
    }
    void finish() {}
};

struct s16_sink {
    int16_t* p;
    void put(double v) { *p++ = generator_f32_to_s16(static_cast<float>(v)); }
    void put_repeated(double v, uint32_t count) {
        const int16_t s = generator_f32_to_s16(static_cast<float>(v));
        for (uint32_t i = 0; i < count; ++i)
            *p++ = s;
    }
    void finish() {}
};

// Every other format: single-precision values are gathered and handed to the library's own
// conversion from f32 in blocks, which without dither equals converting them one at a time.
// Formats outside the table are converted to nothing.
struct converting_sink {
    static constexpr uint32_t kBlock = 256;

    unsigned char* p;
    bv_format format;
    uint32_t bytesPerSample;
    uint32_t pending = 0;
    float block[kBlock];

    converting_sink(void* out, bv_format f)
        : p(static_cast<unsigned char*>(out)), format(f),
          bytesPerSample(bv_get_bytes_per_sample(f)) {}
    void put(double v) {
        block[pending++] = static_cast<float>(v);
        if (pending == kBlock) finish();
    }
    void put_repeated(double v, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            put(v);
    }
    void finish() {
        if (pending == 0) return;
        bv_pcm_convert(p, format, block, bv_format_f32, pending, bv_dither_mode_none);
        p += static_cast<uint64_t>(pending) * bytesPerSample;
        pending = 0;
    }
};

} // namespace bv
