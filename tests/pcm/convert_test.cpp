// Sample-format conversion through the exported routines: known values at the edges of every
// pair, NaN, and the format-dispatching entry points.
#include "brivane.h"
#include "pcm/convert_kernels.h"
#include "pcm/lcg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using routine = void (*)(void*, const void*, uint64_t, bv_dither_mode);

// Doubles as NaN input and as the result decode gives for a format it does not know. It equals
// nothing, itself included, so an equality check on such a result always fails.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

uint32_t bytes_of(bv_format f) {
    return bv_get_bytes_per_sample(f);
}

// A value of the given format, written as its sample bytes (integers exactly, floats rounded).
void encode(bv_format f, double v, unsigned char* p) {
    // The integer casts need v inside the range of the target type, since converting an
    // out-of-range double is undefined. The float cast keeps infinities and NaN, and 0x1p-149, the
    // smallest subnormal, survives it unrounded.
    switch (f) {
        case bv_format_u8: bv::pcm::write_u8(p, static_cast<uint8_t>(v)); break;
        case bv_format_s16: bv::pcm::write_s16(p, static_cast<int16_t>(v)); break;
        case bv_format_s24: bv::pcm::write_s24(p, static_cast<int32_t>(v)); break;
        case bv_format_s32: bv::pcm::write_s32(p, static_cast<int32_t>(v)); break;
        case bv_format_f32: bv::pcm::write_f32(p, static_cast<float>(v)); break;
        // FAIL() returns without a value, which compiles only in a void function; this is why the
        // sample goes out through p.
        default: FAIL();
    }
}

// Widening to double is exact for all five formats, so callers can compare results with plain
// equality and no tolerance.
double decode(bv_format f, const unsigned char* p) {
    switch (f) {
        case bv_format_u8: return bv::pcm::read_u8(p);
        case bv_format_s16: return bv::pcm::read_s16(p);
        case bv_format_s24: return bv::pcm::read_s24(p);
        case bv_format_s32: return bv::pcm::read_s32(p);
        case bv_format_f32: return bv::pcm::read_f32(p);
        default: return kNaN;
    }
}

// Double holds every s32 and every float exactly, so one type serves the inputs and outputs of all
// formats.
struct known_value {
    double in;
    double out;
};

// fn has to read samples of format `in` and write samples of format `out`: the buffers are sized
// and coded from these two fields, not from the routine.
struct known_pair {
    const char* name;
    routine fn;
    bv_format in;
    bv_format out;
    std::vector<known_value> values;
};

const std::vector<known_pair>& known_pairs() {
    constexpr double kMin32 = -2147483648.0;
    // Has to be a double: as a float it would round to 2147483648, which is beyond int32_t. The
    // f32_to_s32 rows need that precision too: 0x1p-31 times this is just under 1 and truncates to
    // 0, where a float product would round to 1.
    constexpr double kMax32 = 2147483647.0;
    // Built on the first call and shared by the tests that follow, so callers get a const
    // reference.
    static const std::vector<known_pair> pairs = {
        {"u8_to_s16",
         bv_pcm_u8_to_s16,
         bv_format_u8,
         bv_format_s16,
         {{0, -32768}, {127, -256}, {128, 0}, {255, 32512}}},
        {"u8_to_s24",
         bv_pcm_u8_to_s24,
         bv_format_u8,
         bv_format_s24,
         {{0, -8388608}, {128, 0}, {255, 8323072}}},
        {"u8_to_s32",
         bv_pcm_u8_to_s32,
         bv_format_u8,
         bv_format_s32,
         {{0, kMin32}, {129, 16777216}, {255, 2130706432}}},
        {"u8_to_f32",
         bv_pcm_u8_to_f32,
         bv_format_u8,
         bv_format_f32,
         {{0, -1.0}, {127, -0.0039215088f}, {128, 0.0039216280f}, {255, 1.0}}},
        {"s16_to_u8",
         bv_pcm_s16_to_u8,
         bv_format_s16,
         bv_format_u8,
         {{-32768, 0},
          {-257, 126},
          {-256, 127},
          {-1, 127},
          {0, 128},
          {255, 128},
          {256, 129},
          {32767, 255}}},
        {"s16_to_s24",
         bv_pcm_s16_to_s24,
         bv_format_s16,
         bv_format_s24,
         {{-32768, -8388608}, {-1, -256}, {32767, 8388352}}},
        {"s16_to_s32",
         bv_pcm_s16_to_s32,
         bv_format_s16,
         bv_format_s32,
         {{-32768, kMin32}, {-1, -65536}, {32767, 2147418112}}},
        {"s16_to_f32",
         bv_pcm_s16_to_f32,
         bv_format_s16,
         bv_format_f32,
         {{-32768, -1.0}, {-1, -0x1p-15}, {16384, 0.5}, {32767, 0.999969482421875}}},
        {"s24_to_u8",
         bv_pcm_s24_to_u8,
         bv_format_s24,
         bv_format_u8,
         {{-8388608, 0},
          {-65537, 126},
          {-65536, 127},
          {-1, 127},
          {65535, 128},
          {65536, 129},
          {8388607, 255}}},
        {"s24_to_s16",
         bv_pcm_s24_to_s16,
         bv_format_s24,
         bv_format_s16,
         {{-8388608, -32768},
          {-257, -2},
          {-256, -1},
          {-1, -1},
          {255, 0},
          {256, 1},
          {8388607, 32767}}},
        {"s24_to_s32",
         bv_pcm_s24_to_s32,
         bv_format_s24,
         bv_format_s32,
         {{-8388608, kMin32}, {-1, -256}, {8388607, 2147483392}}},
        {"s24_to_f32",
         bv_pcm_s24_to_f32,
         bv_format_s24,
         bv_format_f32,
         {{-8388608, -1.0}, {1, 0x1p-23}, {4194304, 0.5}}},
        {"s32_to_u8",
         bv_pcm_s32_to_u8,
         bv_format_s32,
         bv_format_u8,
         {{kMin32, 0}, {-1, 127}, {16777215, 128}, {16777216, 129}, {kMax32, 255}}},
        {"s32_to_s16",
         bv_pcm_s32_to_s16,
         bv_format_s32,
         bv_format_s16,
         {{kMin32, -32768}, {-65537, -2}, {-1, -1}, {65535, 0}, {65536, 1}, {kMax32, 32767}}},
        {"s32_to_s24",
         bv_pcm_s32_to_s24,
         bv_format_s32,
         bv_format_s24,
         {{kMin32, -8388608}, {-1, -1}, {255, 0}, {256, 1}, {kMax32, 8388607}}},
        // 2^24 + 1 and 2^24 + 3 are not floats: the nearest even ones are taken.
        {"s32_to_f32",
         bv_pcm_s32_to_f32,
         bv_format_s32,
         bv_format_f32,
         {{kMin32, -1.0},
          {kMax32, 1.0},
          {1, 0x1p-31},
          {16777217, 0x1p-7},
          {-16777219, -16777220 * 0x1p-31}}},
        {"f32_to_u8",
         bv_pcm_f32_to_u8,
         bv_format_f32,
         bv_format_u8,
         {{-1.0, 0},
          {-0.0, 127},
          {0.0, 127},
          {1.0, 255},
          {-2.0, 0},
          {2.0, 255},
          {0.5, 191},
          {-0.5, 63},
          {kInf, 255},
          {-kInf, 0},
          {kNaN, 128}}},
        {"f32_to_s16",
         bv_pcm_f32_to_s16,
         bv_format_f32,
         bv_format_s16,
         {{1.0, 32767},
          {-1.0, -32767},
          {1.5, 32767},
          {-1.5, -32767},
          {0.99999f, 32766},
          {0.5, 16383},
          {-0.5, -16383},
          {0x1p-149, 0},
          {kInf, 32767},
          {-kInf, -32767},
          {kNaN, 0}}},
        {"f32_to_s24",
         bv_pcm_f32_to_s24,
         bv_format_f32,
         bv_format_s24,
         {{1.0, 8388607},
          {-1.0, -8388607},
          {0.5, 4194303},
          {2.0, 8388607},
          {-kInf, -8388607},
          {kNaN, 0}}},
        {"f32_to_s32",
         bv_pcm_f32_to_s32,
         bv_format_f32,
         bv_format_s32,
         {{1.0, kMax32},
          {-1.0, -kMax32},
          {0.5, 1073741823},
          {-0.5, -1073741823},
          {0x1p-31, 0},
          {0x1p-30, 1},
          {2.0, kMax32},
          {-kInf, -kMax32},
          {kNaN, 0}}},
    };
    return pairs;
}

// Runs fn over `values` one sample at a time (the scalar path) and as one long buffer that
// repeats every value at every position of a vector block (vector body plus tail).
void check_known_values(const known_pair& p, bv_dither_mode mode) {
    // The expected values are undithered, so mode must be one that adds no dither.
    const uint32_t inBytes = bytes_of(p.in);
    const uint32_t outBytes = bytes_of(p.out);
    for (const known_value& v : p.values) {
        // Four bytes hold one sample of the widest formats, s32 and f32.
        unsigned char in[4];
        unsigned char out[4];
        encode(p.in, v.in, in);
        p.fn(out, in, 1, mode);
        EXPECT_EQ(decode(p.out, out), v.out) << p.name << " of " << v.in;
    }
    // Being odd, 67 adds no factor of two to n, so n is seldom a whole number of vector blocks: 3
    // values give 201 samples, and 8 give 536, which is 33 blocks of 16 and a tail of 8.
    constexpr size_t kRepeat = 67;
    const size_t n = p.values.size() * kRepeat;
    std::vector<unsigned char> in(n * inBytes);
    std::vector<unsigned char> out(n * outBytes);
    for (size_t i = 0; i < n; ++i)
        encode(p.in, p.values[i % p.values.size()].in, &in[i * inBytes]);
    p.fn(out.data(), in.data(), n, mode);
    for (size_t i = 0; i < n; ++i) {
        const known_value& v = p.values[i % p.values.size()];
        // Stops at the first mismatch, since one wrong value would otherwise be reported up to 67
        // times. The assertion leaves only this helper, so the caller goes on to the next pair.
        ASSERT_EQ(decode(p.out, &out[i * outBytes]), v.out)
            << p.name << " of " << v.in << " at " << i;
    }
}

} // namespace

TEST(PcmConvert, KnownValuesOfEveryPair) {
    for (const known_pair& p : known_pairs())
        check_known_values(p, bv_dither_mode_none);
}

// Any mode other than rectangle and triangle means no dither.
TEST(PcmConvert, UnknownDitherModeIsNone) {
    // A recognisable generator state: if any pair below drew even one dither number, the state
    // read back at the end would no longer be 777.
    bv::dither_lcg_store(bv_lcg{777});
    for (const known_pair& p : known_pairs())
        check_known_values(p, static_cast<bv_dither_mode>(3));
    EXPECT_EQ(bv::dither_lcg_take().state, 777);
}

// Every float-to-integer routine gives silence for every kind of NaN, dithered or not, in the
// scalar tail and in the vector body; dithered NaN samples still take their draws.
TEST(PcmConvert, NaNIsSilenceInEveryFloatToIntegerRoutine) {
    // Three quiet and three signalling NaNs, of both signs and with different payloads. All have
    // an exponent of all ones and a nonzero mantissa; a zero mantissa would be infinity, which
    // clamps instead.
    const uint32_t nanBits[] = {0x7fc00000u, 0xffc00000u, 0x7f800001u,
                                0xff800001u, 0x7fffffffu, 0x7fa5a5a5u};
    // `silence` is the output expected for NaN, 128 for u8 and 0 for the signed formats. `dithers`
    // is false for s24 and s32, which must leave the generator alone even when a dither mode is
    // passed.
    const struct {
        routine fn;
        bv_format out;
        double silence;
        bool dithers;
    } routines[] = {
        {bv_pcm_f32_to_u8, bv_format_u8, 128, true},
        {bv_pcm_f32_to_s16, bv_format_s16, 0, true},
        {bv_pcm_f32_to_s24, bv_format_s24, 0, false},
        {bv_pcm_f32_to_s32, bv_format_s32, 0, false},
    };
    const struct {
        bv_dither_mode mode;
        int32_t drawsPerSample;
    } modes[] = {
        {bv_dither_mode_none, 0}, {bv_dither_mode_rectangle, 1}, {bv_dither_mode_triangle, 2}};
    // Odd, so a vector block of any even width leaves a scalar tail.
    constexpr size_t n = 101;
    std::vector<unsigned char> in(n * 4);
    // Copied as raw bits, because passing a signalling NaN through a floating-point conversion can
    // turn it into a quiet one.
    for (size_t i = 0; i < n; ++i)
        std::memcpy(&in[i * 4], &nanBits[i % std::size(nanBits)], 4);
    for (const auto& r : routines) {
        for (const auto& m : modes) {
            const uint32_t outBytes = bytes_of(r.out);
            for (const size_t count : {size_t{1}, n}) {
                // The 0x5a fill decodes to silence in none of the output formats (as u8 it is 90),
                // so a sample left unwritten fails the check.
                std::vector<unsigned char> out(n * outBytes, 0x5a);
                // Reseeded for every run, so that the model below starts from the same state as
                // the routine.
                bv::dither_lcg_store(bv_lcg{BV_DEFAULT_LCG_SEED});
                r.fn(out.data(), in.data(), count, m.mode);
                for (size_t i = 0; i < count; ++i) {
                    ASSERT_EQ(decode(r.out, &out[i * outBytes]), r.silence)
                        << "mode " << m.mode << " sample " << i << " of " << count;
                }
                // A second generator, stepped by hand, predicts the final state. Triangle dither
                // over 101 samples takes 202 draws for u8 and s16 and none for s24 and s32. A
                // vector body that skipped the draws of NaN samples would end in a different
                // state.
                bv_lcg model{BV_DEFAULT_LCG_SEED};
                const int32_t draws =
                    r.dithers ? m.drawsPerSample * static_cast<int32_t>(count) : 0;
                for (int32_t k = 0; k < draws; ++k)
                    bv_lcg_rand_s32(&model);
                EXPECT_EQ(bv::dither_lcg_take().state, model.state);
            }
        }
    }
}

// Values at the clamping edges give the extreme result whatever the dither adds.
TEST(PcmConvert, ExtremesStayExtremeUnderDither) {
    // x is the input and y the required output. The integer inputs sit at the outer end of a
    // quantisation step: s16 values 32512 to 32767 all give u8 255, so dither that pulls 32767
    // inward by up to 255 changes nothing. Dither that pushes outward has to saturate, as wrapping
    // would jump to the opposite extreme.
    const struct {
        routine fn;
        bv_format in;
        bv_format out;
        double x;
        double y;
    } cases[] = {
        {bv_pcm_s16_to_u8, bv_format_s16, bv_format_u8, -32768, 0},
        {bv_pcm_s16_to_u8, bv_format_s16, bv_format_u8, 32767, 255},
        {bv_pcm_s32_to_s16, bv_format_s32, bv_format_s16, 2147483647, 32767},
        {bv_pcm_s32_to_s16, bv_format_s32, bv_format_s16, -2147483648.0, -32768},
        {bv_pcm_s32_to_u8, bv_format_s32, bv_format_u8, 2147483647, 255},
        {bv_pcm_s24_to_s16, bv_format_s24, bv_format_s16, 8388607, 32767},
        {bv_pcm_s24_to_u8, bv_format_s24, bv_format_u8, -8388608, 0},
        // Float dithers reach from 2 * lo - hi to hi, so only inputs beyond that stay at the ends.
        {bv_pcm_f32_to_s16, bv_format_f32, bv_format_s16, 1.001, 32767},
        {bv_pcm_f32_to_s16, bv_format_f32, bv_format_s16, -1.5, -32767},
        {bv_pcm_f32_to_u8, bv_format_f32, bv_format_u8, 1.5, 255},
        {bv_pcm_f32_to_u8, bv_format_f32, bv_format_u8, -1.1, 0},
    };
    // Every sample has the same input, so the run length only serves to meet many different draws.
    // The generator is not seeded here, because the result must hold from any state.
    constexpr size_t n = 5000;
    for (const auto& c : cases) {
        for (const bv_dither_mode mode : {bv_dither_mode_rectangle, bv_dither_mode_triangle}) {
            std::vector<unsigned char> in(n * bytes_of(c.in));
            std::vector<unsigned char> out(n * bytes_of(c.out));
            for (size_t i = 0; i < n; ++i)
                encode(c.in, c.x, &in[i * bytes_of(c.in)]);
            c.fn(out.data(), in.data(), n, mode);
            for (size_t i = 0; i < n; ++i) {
                // Exact equality: being one step away from the extreme is already a failure.
                ASSERT_EQ(decode(c.out, &out[i * bytes_of(c.out)]), c.y) << c.x << " mode " << mode;
            }
        }
    }
}

TEST(PcmConvert, SameFormatCopiesBytes) {
    // Indexed by bv_format value, so the order must follow the enum from u8 to f32; the null entry
    // fills slot 0, which the loop never reaches.
    const routine copies[] = {nullptr,           bv_pcm_u8_to_u8,   bv_pcm_s16_to_s16,
                              bv_pcm_s24_to_s24, bv_pcm_s32_to_s32, bv_pcm_f32_to_f32};
    std::vector<unsigned char> src(64);
    // The odd factor 37 makes all 64 bytes different, so a shifted or repeated copy shows up.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>(i * 37 + 11);
    // NaN payloads and negative zero survive a float copy.
    const uint32_t special[] = {0x7fa5a5a5u, 0x80000000u};
    // Covers the first eight bytes, which are samples 0 and 1 when the buffer is read as f32.
    std::memcpy(&src[0], special, sizeof special);
    for (int f = bv_format_u8; f <= bv_format_f32; ++f) {
        const auto format = static_cast<bv_format>(f);
        // Seven samples take 7 to 28 bytes, which leaves room in the 64-byte buffer for the guard
        // byte checked below.
        const size_t bytes = bytes_of(format) * 7u;
        for (int viaConvert = 0; viaConvert < 2; ++viaConvert) {
            std::vector<unsigned char> dst(src.size(), 0xee);
            if (viaConvert != 0) {
                // Triangle dither is requested on purpose: a same-format copy has to ignore it, or
                // the bytes would differ.
                bv_pcm_convert(dst.data(), format, src.data(), format, 7, bv_dither_mode_triangle);
            } else {
                copies[f](dst.data(), src.data(), 7, bv_dither_mode_triangle);
            }
            EXPECT_EQ(std::memcmp(dst.data(), src.data(), bytes), 0) << f;
            EXPECT_EQ(dst[bytes], 0xee) << f;
        }
        std::vector<unsigned char> inPlace = src;
        copies[f](inPlace.data(), inPlace.data(), 7, bv_dither_mode_none);
        // Compares all 64 bytes, so it also shows that nothing beyond the seven samples changed.
        EXPECT_EQ(inPlace, src);
    }
}

TEST(PcmConvert, ConvertDispatchesEveryPair) {
    std::vector<unsigned char> src(4 * 300);
    // Multiplying by 131 alone would repeat every 256 bytes; adding i / 7 breaks that period. The
    // bytes are read as whatever input format the pair has, so as f32 they are arbitrary bit
    // patterns.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>(i * 131 + i / 7);
    for (const known_pair& p : known_pairs()) {
        // Sized for 300 samples of the widest format plus one byte. Both buffers start with the
        // same fill, so comparing them whole also catches a dispatch that writes a different
        // number of bytes.
        std::vector<unsigned char> viaPair(4 * 300 + 1, 0x11);
        std::vector<unsigned char> viaConvert(viaPair.size(), 0x11);
        p.fn(viaPair.data(), src.data(), 299, bv_dither_mode_none);
        // Each buffer is followed by its own format, so the output format comes before the input
        // format.
        bv_pcm_convert(viaConvert.data(), p.out, src.data(), p.in, 299, bv_dither_mode_none);
        EXPECT_EQ(viaConvert, viaPair) << p.name;
    }
}

TEST(PcmConvert, UnknownOrInvalidFormatsWriteNothing) {
    const int formats[] = {bv_format_unknown, bv_format_u8,  bv_format_s16,   bv_format_s24,
                           bv_format_s32,     bv_format_f32, bv_format_count, 7};
    std::vector<unsigned char> src(64, 0x42);
    for (const int in : formats) {
        for (const int out : formats) {
            // Only pairs with both formats good are skipped, so a good input with a bad output is
            // tried as well as the reverse.
            const bool valid = in >= bv_format_u8 && in <= bv_format_f32 && out >= bv_format_u8 &&
                               out <= bv_format_f32;
            if (valid) continue;
            // Eight samples of at most four bytes need 32 bytes, so a stray write would land
            // inside this buffer and be seen. Both calls share it, the second asking for the same
            // eight samples as 4 frames of 2 channels.
            std::vector<unsigned char> dst(64, 0xee);
            bv_pcm_convert(dst.data(), static_cast<bv_format>(out), src.data(),
                           static_cast<bv_format>(in), 8, bv_dither_mode_none);
            bv_convert_pcm_frames_format(dst.data(), static_cast<bv_format>(out), src.data(),
                                         static_cast<bv_format>(in), 4, 2, bv_dither_mode_none);
            EXPECT_EQ(dst, std::vector<unsigned char>(64, 0xee)) << in << " -> " << out;
        }
    }
}

TEST(PcmConvert, FramesConvertFramesTimesChannelsSamples) {
    std::vector<int16_t> src(64);
    // The arithmetic is unsigned and wraps for i below 20; narrowing to int16_t brings back the
    // negative value, -20000 for i = 0. At most 7 * 6 = 42 samples are converted, and the last of
    // those is 21000.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<int16_t>(1000 * i - 20000);
    for (const uint32_t channels : {1u, 2u, 3u, 6u}) {
        const uint64_t frames = 7;
        const size_t samples = frames * channels;
        // No s16 sample converts to 9.0, as results stay within -1 and 1, so the fill marks
        // untouched elements.
        std::vector<float> dst(src.size(), 9.0f);
        bv_convert_pcm_frames_format(dst.data(), bv_format_f32, src.data(), bv_format_s16, frames,
                                     channels, bv_dither_mode_none);
        for (size_t i = 0; i < dst.size(); ++i) {
            // Dividing by 32768 is exact in float, hence the exact comparison. With 3 channels,
            // elements 0 to 20 are converted and 21 to 63 must still hold the fill.
            const float expected = i < samples ? static_cast<float>(src[i]) / 32768.0f : 9.0f;
            ASSERT_EQ(dst[i], expected) << channels << " channels, sample " << i;
        }
    }
}
