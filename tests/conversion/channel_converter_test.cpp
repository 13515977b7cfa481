/*
 * Exercises the channel converter, which turns interleaved PCM frames in one channel layout into
 * frames in another. A config made of a sample format, two channel maps and a mix mode goes
 * through init, which sets path flags and a weight matrix in the converter, and the process call
 * then uses both. Small helpers build converters, generate repeatable input and run it, and
 * clearing the path flags on a copy lets a special path be compared with the general matrix. Some
 * tests read flags and weights straight from the converter, while others judge only the output
 * bytes. The last ones cover extreme weights, null pointers and configs that init must refuse.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr bv_channel FL = BV_CHANNEL_FRONT_LEFT, FR = BV_CHANNEL_FRONT_RIGHT,
                     FC = BV_CHANNEL_FRONT_CENTER, LFE = BV_CHANNEL_LFE, BL = BV_CHANNEL_BACK_LEFT,
                     BR = BV_CHANNEL_BACK_RIGHT, SL = BV_CHANNEL_SIDE_LEFT,
                     SR = BV_CHANNEL_SIDE_RIGHT, MO = BV_CHANNEL_MONO, NO = BV_CHANNEL_NONE;
// The tests use disjoint aux numbers for input and output, so no position occurs on both sides and
// the expected weights cannot come from matching positions.
constexpr bv_channel A(int n) {
    return static_cast<bv_channel>(BV_CHANNEL_AUX_0 + n);
}

using layout = std::vector<bv_channel>;
// The order matters: the weight tables below refer to channels by index in these lists. In k51 the
// side pair is 4 and 5, but in k71 those are the back pair and the sides move to 6 and 7.
const layout kMono{MO}, kStereo{FL, FR}, k21{FL, FR, LFE}, kQuad{FL, FR, BL, BR},
    k51{FL, FR, FC, LFE, SL, SR}, k71{FL, FR, FC, LFE, BL, BR, SL, SR};

const bv_format kFormats[] = {bv_format_u8, bv_format_s16, bv_format_s24, bv_format_s32,
                              bv_format_f32};

bv_channel_converter make(bv_format format, const layout& in, const layout& out,
                          bv_channel_mix_mode mode = bv_channel_mix_mode_spatial) {
    bv_channel_converter_config cfg =
        bv_channel_converter_config_init(format, static_cast<uint32_t>(in.size()), in.data(),
                                         static_cast<uint32_t>(out.size()), out.data(), mode);
    bv_channel_converter c;
    // EXPECT is used because the ASSERT macros return without a value and so compile only in
    // functions returning void. A failed init is therefore reported, but the calling test goes on.
    EXPECT_EQ(bv_channel_converter_init(&cfg, &c), BV_SUCCESS);
    return c;
}

// Deterministic samples that cover the whole range of each format.
std::vector<uint8_t> random_frames(bv_format format, uint32_t channels, uint64_t frames,
                                   uint32_t seed) {
    const uint32_t bps = bv_get_bytes_per_sample(format);
    std::vector<uint8_t> bytes(frames * channels * bps);
    // A fixed seed makes the input repeat from run to run, so a mismatch can be reproduced.
    std::mt19937 rng(seed);
    if (format == bv_format_f32) {
        // Goes past the nominal -1 to 1 range, so float paths also meet samples above full scale.
        std::uniform_real_distribution<float> d(-1.2f, 1.2f);
        for (size_t i = 0; i < bytes.size() / 4; ++i) {
            const float v = d(rng);
            // Copied bytewise because the buffer is a byte vector; writing through a float pointer
            // would break the aliasing rules.
            std::memcpy(&bytes[i * 4], &v, 4);
        }
    } else {
        // Any byte pattern is a valid integer sample, so random bytes reach both extremes without
        // a branch for each width. The cast keeps the low 8 bits of each 32-bit draw.
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng());
    }
    return bytes;
}

std::vector<uint8_t> run(bv_channel_converter& c, const std::vector<uint8_t>& in, uint64_t frames) {
    const uint32_t bps = bv_get_bytes_per_sample(c.format);
    std::vector<uint8_t> out(frames * c.channelsOut * bps, 0xA5); // stale bytes must not survive
    EXPECT_EQ(bv_channel_converter_process_pcm_frames(&c, out.data(), in.data(), frames),
              BV_SUCCESS);
    return out;
}

// The converter forced onto its general matrix path.
bv_channel_converter as_matrix(bv_channel_converter c) {
    // The argument is a copy, so the caller's converter keeps its flags. Only the flags change:
    // the comparison relies on init having filled in the weights even when it picked a special
    // path.
    c.passthrough = c.shuffle = c.monoExpansion = c.stereoToMono = 0;
    return c;
}

} // namespace

// Checks which path init picks for a pair of maps. No row expects more than one flag, and a row
// with four false values means the weighted matrix.
TEST(ChannelConverter, Classification) {
    struct expectation {
        layout in, out;
        bool passthrough, shuffle, monoExpansion, stereoToMono;
    };
    const expectation cases[] = {
        {kStereo, kStereo, true, false, false, false},
        {kStereo, {NO, NO}, true, false, false, false}, // a blank map on either side
        {{NO, NO}, {SL, SR}, true, false, false, false},
        {kStereo, {FR, FL}, false, true, false, false},
        {kMono, kStereo, false, false, true, false},
        {kMono, {FL, FR, LFE}, false, false, false, false}, // an LFE output: weighted mix
        {kStereo, kMono, false, false, false, true},
        {{FL, LFE}, kMono, false, false, false, false},
        {k51, {SR, SL, LFE, FC, FR, FL}, false, true, false, false},
        // Not one-to-one: repeated or missing positions never take the shuffle.
        {{FL, FL}, {FL, FR}, false, false, false, false},
        {{NO, FL, NO}, {FL, NO, FR}, false, false, false, false},
        {{FL, FR}, {FL, SL}, false, false, false, false},
    };
    for (const auto& e : cases) {
        const bv_channel_converter c = make(bv_format_s16, e.in, e.out);
        EXPECT_EQ(c.passthrough != 0, e.passthrough);
        EXPECT_EQ(c.shuffle != 0, e.shuffle);
        EXPECT_EQ(c.monoExpansion != 0, e.monoExpansion);
        EXPECT_EQ(c.stereoToMono != 0, e.stereoToMono);
    }
    // Output 0 is FR, which is input 1, and output 1 is FL, which is input 0.
    const bv_channel_converter swap = make(bv_format_s16, kStereo, {FR, FL});
    EXPECT_EQ(swap.shuffleTable[0], 1);
    EXPECT_EQ(swap.shuffleTable[1], 0);
}

// Checks the matrix that spatial mode derives from the two maps. The expected values fit a model
// where a corner position is split evenly over two planes: FL and BL share one, giving 0.5 * 0.5 =
// 0.25, while SL lies wholly in one, so FL and SL give 0.5 * 1 = 0.5. A position found on both
// sides gets weight 1, and overlap is added only where one of the two channels has no match. In
// 5.1>quad, FL feeds BL at 0.25 because the input has no BL, yet FL to FR stays 0.
TEST(ChannelConverter, SpatialWeightsFollowThePlaneOverlap) {
    using weights = std::map<std::pair<int, int>, float>; // [in][out], all others zero
    // Mono output is an average over the inputs other than LFE, hence 1/5 = 0.2 for 5.1. Other
    // targets are not normalised: in 5.1>stereo the left output sums to 1 + 0.5 + 0.5 = 2, so loud
    // input can exceed full scale.
    const struct {
        const char* name;
        layout in, out;
        weights expected;
    } cases[] = {
        {"mono>stereo", kMono, kStereo, {{{0, 0}, 1}, {{0, 1}, 1}}},
        {"stereo>mono", kStereo, kMono, {{{0, 0}, 0.5f}, {{1, 0}, 0.5f}}},
        {"2.1>mono", k21, kMono, {{{0, 0}, 0.5f}, {{1, 0}, 0.5f}}},
        {"5.1>mono",
         k51,
         kMono,
         {{{0, 0}, 0.2f}, {{1, 0}, 0.2f}, {{2, 0}, 0.2f}, {{4, 0}, 0.2f}, {{5, 0}, 0.2f}}},
        {"mono>5.1", kMono, k51, {{{0, 0}, 1}, {{0, 1}, 1}, {{0, 2}, 1}, {{0, 4}, 1}, {{0, 5}, 1}}},
        {"5.1>stereo",
         k51,
         kStereo,
         {{{0, 0}, 1},
          {{1, 1}, 1},
          {{2, 0}, 0.5f},
          {{2, 1}, 0.5f},
          {{4, 0}, 0.5f},
          {{5, 1}, 0.5f}}},
        {"stereo>5.1",
         kStereo,
         k51,
         {{{0, 0}, 1},
          {{1, 1}, 1},
          {{0, 2}, 0.5f},
          {{1, 2}, 0.5f},
          {{0, 4}, 0.5f},
          {{1, 5}, 0.5f}}},
        {"2.1>stereo", k21, kStereo, {{{0, 0}, 1}, {{1, 1}, 1}}},
        {"quad>stereo",
         kQuad,
         kStereo,
         {{{0, 0}, 1}, {{1, 1}, 1}, {{2, 0}, 0.25f}, {{3, 1}, 0.25f}}},
        {"quad>5.1",
         kQuad,
         k51,
         {{{0, 0}, 1},
          {{1, 1}, 1},
          {{0, 2}, 0.5f},
          {{1, 2}, 0.5f},
          {{0, 4}, 0.5f},
          {{1, 5}, 0.5f},
          {{2, 0}, 0.25f},
          {{2, 4}, 0.5f},
          {{3, 1}, 0.25f},
          {{3, 5}, 0.5f}}},
        {"5.1>quad",
         k51,
         kQuad,
         {{{0, 0}, 1},
          {{1, 1}, 1},
          {{0, 2}, 0.25f},
          {{1, 3}, 0.25f},
          {{2, 0}, 0.5f},
          {{2, 1}, 0.5f},
          {{4, 0}, 0.5f},
          {{4, 2}, 0.5f},
          {{5, 1}, 0.5f},
          {{5, 3}, 0.5f}}},
        {"7.1>5.1",
         k71,
         k51,
         {{{0, 0}, 1},
          {{1, 1}, 1},
          {{2, 2}, 1},
          {{3, 3}, 1},
          {{6, 4}, 1},
          {{7, 5}, 1},
          {{4, 0}, 0.25f},
          {{4, 4}, 0.5f},
          {{5, 1}, 0.25f},
          {{5, 5}, 0.5f}}},
        {"5.1>7.1",
         k51,
         k71,
         {{{0, 0}, 1},
          {{1, 1}, 1},
          {{2, 2}, 1},
          {{3, 3}, 1},
          {{4, 6}, 1},
          {{5, 7}, 1},
          {{0, 4}, 0.25f},
          {{4, 4}, 0.5f},
          {{1, 5}, 0.25f},
          {{5, 5}, 0.5f}}},
        {"7.1>stereo",
         k71,
         kStereo,
         {{{0, 0}, 1},
          {{1, 1}, 1},
          {{2, 0}, 0.5f},
          {{2, 1}, 0.5f},
          {{4, 0}, 0.25f},
          {{5, 1}, 0.25f},
          {{6, 0}, 0.5f},
          {{7, 1}, 0.5f}}},
    };
    for (const auto& c : cases) {
        // The converter keeps float weights for f32 and fixed-point ones for s16, so both forms of
        // the same matrix are checked.
        for (bv_format format : {bv_format_f32, bv_format_s16}) {
            const bv_channel_converter conv = make(format, c.in, c.out);
            for (size_t i = 0; i < c.in.size(); ++i) {
                for (size_t j = 0; j < c.out.size(); ++j) {
                    // Looks up every input and output pair, not just the listed ones, so a stray
                    // weight fails too. LFE, input 3 in 5.1>stereo, has no entry and must be 0 for
                    // both outputs.
                    const auto it = c.expected.find({static_cast<int>(i), static_cast<int>(j)});
                    const float want = it == c.expected.end() ? 0.0f : it->second;
                    if (format == bv_format_f32) {
                        EXPECT_FLOAT_EQ(conv.weights.f32[i][j], want)
                            << c.name << " [" << i << "][" << j << "]";
                    } else {
                        // Q12 stores 1.0 as 4096 and the cast truncates: 0.25 becomes 1024, and
                        // 0.2 gives 819.2, stored as 819.
                        EXPECT_EQ(conv.weights.s16[i][j], static_cast<int32_t>(want * 4096))
                            << c.name << " Q12 [" << i << "][" << j << "]";
                    }
                }
            }
        }
    }
}

TEST(ChannelConverter, PlainAndWeightedModes) {
    // Plain mode pairs channels by index and ignores positions. With four inputs and two outputs,
    // inputs 2 and 3 have nowhere to go and their weights stay 0.
    const bv_channel_converter plain =
        make(bv_format_f32, {A(0), A(1), A(2), A(3)}, {A(4), A(5)}, bv_channel_mix_mode_plain);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 2; ++j) {
            EXPECT_EQ(plain.weights.f32[i][j], i == j ? 1.0f : 0.0f) << i << "," << j;
        }
    }
    // A u8 weighted mix with weight 1 reproduces every byte, including those below 128.
    bv_channel_converter_config cfg =
        bv_channel_converter_config_init(bv_format_u8, 1, layout{A(0)}.data(), 2,
                                         layout{A(1), A(2)}.data(), bv_channel_mix_mode_weighted);
    // Weights are indexed [in][out]. This is the only one set, so output 0 receives nothing and
    // output 1 gets the input unchanged.
    cfg.weights[0][1] = 1.0f;
    bv_channel_converter u8;
    ASSERT_EQ(bv_channel_converter_init(&cfg, &u8), BV_SUCCESS);
    // One mono frame for each possible u8 value, so the check is exhaustive.
    std::vector<uint8_t> in(256);
    for (int i = 0; i < 256; ++i)
        in[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    const std::vector<uint8_t> out = run(u8, in, 256);
    for (int i = 0; i < 256; ++i) {
        // With zero weight the output is silence, which in unsigned 8-bit audio is the midpoint
        // 128, not 0.
        EXPECT_EQ(out[2 * static_cast<size_t>(i)], 128);
        // Holds only if samples are centred before weighting and shifted back afterwards: 100
        // becomes -28, is multiplied by 1, and returns as 100.
        EXPECT_EQ(out[2 * static_cast<size_t>(i) + 1], i);
    }
}

TEST(ChannelConverter, StereoToMonoAverages) {
    // Converts one stereo frame and returns the raw bytes of the single mono sample, so one helper
    // serves formats of different widths.
    auto mono_of = [](bv_format format, const void* frame) {
        bv_channel_converter c = make(format, kStereo, kMono);
        // Confirms that the averaging path is chosen; otherwise the values below would test the
        // matrix, which can round differently.
        EXPECT_TRUE(c.stereoToMono);
        // Four bytes hold one sample of the widest formats, s32 and f32.
        uint8_t out[4] = {};
        EXPECT_EQ(bv_channel_converter_process_pcm_frames(&c, out, frame, 1), BV_SUCCESS);
        return std::vector<uint8_t>(out, out + bv_get_bytes_per_sample(format));
    };
    auto as_s16 = [](const std::vector<uint8_t>& b) {
        int16_t v;
        std::memcpy(&v, b.data(), 2);
        return v;
    };
    // The first pair sums to 7, and 7 / 2 truncates to 3. The extreme pair sums to -65536, which
    // does not fit in 16 bits, so the addition has to be done in a wider type.
    const int16_t a[] = {3, 4}, b[] = {-3, -4}, extreme[] = {-32768, -32768};
    EXPECT_EQ(as_s16(mono_of(bv_format_s16, a)), 3);
    EXPECT_EQ(as_s16(mono_of(bv_format_s16, b)), -3); // truncation toward zero
    EXPECT_EQ(as_s16(mono_of(bv_format_s16, extreme)), -32768);
    // The sum, 4000000000, exceeds the 32-bit maximum of 2147483647, so s32 averaging needs a
    // 64-bit intermediate.
    const int32_t big[] = {2000000000, 2000000000};
    int32_t s32;
    // The returned vector is a temporary, but it lives until the end of this statement, so its
    // data is still valid during the copy.
    std::memcpy(&s32, mono_of(bv_format_s32, big).data(), 4);
    EXPECT_EQ(s32, 2000000000);
    const uint8_t u8[] = {0, 1}; // (-128 + -127) / 2 = -127
    EXPECT_EQ(mono_of(bv_format_u8, u8)[0], 1);
    // Packed little-endian, three bytes per sample. The sum, 16777214, needs more than 24 signed
    // bits before it is halved.
    const uint8_t s24[] = {0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0x7F}; // two of 8388607
    EXPECT_EQ(mono_of(bv_format_s24, s24), (std::vector<uint8_t>{0xFF, 0xFF, 0x7F}));
    const float f[] = {0.25f, -1.0f};
    float f32;
    std::memcpy(&f32, mono_of(bv_format_f32, f).data(), 4);
    // Exact comparison works because 0.25, -1 and their average are all representable in binary
    // floating point.
    EXPECT_EQ(f32, -0.375f);
}

TEST(ChannelConverter, SpecialCasesMatchTheMatrix) {
    struct pair {
        layout in, out;
        std::vector<bv_format> formats; // where the special case is exactly the matrix
    };
    const std::vector<bv_format> all(std::begin(kFormats), std::end(kFormats));
    const pair pairs[] = {
        {kStereo, {FR, FL}, all},
        {k51, {SR, SL, LFE, FC, FR, FL}, all},
        {kMono, kStereo, all},
        {kMono, {FL, FR, FC}, all},
        // Integer averaging truncates the sum once, the matrix truncates each half.
        {kStereo, kMono, {bv_format_f32}},
    };
    for (const pair& p : pairs) {
        for (bv_format format : p.formats) {
            bv_channel_converter special = make(format, p.in, p.out);
            // Without a special path the test would compare the matrix with itself and pass
            // without proving anything.
            ASSERT_TRUE(special.shuffle || special.monoExpansion || special.stereoToMono);
            bv_channel_converter matrix = as_matrix(special);
            const uint64_t frames = 37;
            const auto in = random_frames(format, special.channelsIn, frames, 7);
            // Compares bytes, so f32 results must be bit-identical. That is realistic for the
            // average as well, since halving a normal float is exact and a * 0.5 + b * 0.5 rounds
            // just as (a + b) * 0.5 does.
            EXPECT_EQ(run(special, in, frames), run(matrix, in, frames))
                << bv_get_format_name(format) << " " << p.in.size() << ">" << p.out.size();
        }
    }
}

TEST(ChannelConverter, EveryStandardLayoutPairStaysInBounds) {
    // Exactly sized buffers: the sanitizer build catches any access outside them. Blocks of odd
    // sizes give the same output as one call.
    for (int sIn = 0; sIn <= 6; ++sIn) {
        for (uint32_t nIn = 1; nIn <= 8; ++nIn) {
            layout in(nIn);
            bv_get_standard_channel_map(static_cast<bv_standard_channel_map>(sIn), nIn, in.data());
            // The step of 3 tries only output maps 0, 3 and 6, which keeps the run to 7 * 8 * 3 *
            // 8 * 5 = 6720 converters.
            for (int sOut = 0; sOut <= 6; sOut += 3) {
                for (uint32_t nOut = 1; nOut <= 8; ++nOut) {
                    layout out(nOut);
                    bv_get_standard_channel_map(static_cast<bv_standard_channel_map>(sOut), nOut,
                                                out.data());
                    for (bv_format format : kFormats) {
                        bv_channel_converter c = make(format, in, out);
                        const uint64_t frames = 23;
                        // nOut stays below 31, so each pair of channel counts gets its own seed.
                        const auto input = random_frames(format, nIn, frames, nIn * 31 + nOut);
                        const auto whole = run(c, input, frames);
                        const uint32_t bps = bv_get_bytes_per_sample(format);
                        std::vector<uint8_t> pieces(whole.size());
                        uint64_t done = 0;
                        // Blocks grow as 1, 3, 5 and 7 frames, 16 in total; the next would be 9
                        // but is cut to the 7 that remain of 23.
                        for (uint64_t block = 1; done < frames; block += 2) {
                            const uint64_t n = std::min(block, frames - done);
                            // Copies just this block into its own allocation. Reading from the
                            // full input would let an overrun land in valid neighbouring frames
                            // and go unnoticed.
                            std::vector<uint8_t> src(
                                input.begin() + static_cast<long>(done * nIn * bps),
                                input.begin() + static_cast<long>((done + n) * nIn * bps));
                            std::vector<uint8_t> dst(n * nOut * bps);
                            ASSERT_EQ(bv_channel_converter_process_pcm_frames(&c, dst.data(),
                                                                              src.data(), n),
                                      BV_SUCCESS);
                            std::memcpy(&pieces[done * nOut * bps], dst.data(), dst.size());
                            done += n;
                        }
                        // Equality also shows that the converter carries nothing from one call to
                        // the next that would alter the output.
                        ASSERT_EQ(whole, pieces)
                            << sIn << "/" << nIn << " > " << sOut << "/" << nOut;
                    }
                }
            }
        }
    }
}

TEST(ChannelConverter, NonPermutationsWriteEveryOutput) {
    // Repeated input positions used to build a shuffle table that never wrote some outputs.
    for (const auto& [in, out] : {std::pair<layout, layout>{{NO, FL, NO}, {FL, NO, FR}},
                                  std::pair<layout, layout>{{FL, FL}, {FL, FR}}}) {
        bv_channel_converter c = make(bv_format_s16, in, out);
        const auto input = random_frames(bv_format_s16, c.channelsIn, 5, 3);
        const auto first = run(c, input, 5);
        // run() starts from 0xA5 and this buffer from 0x5A, so a byte the converter never writes
        // differs between the two results, whatever the input was.
        std::vector<uint8_t> second(first.size(), 0x5A); // other stale bytes
        ASSERT_EQ(bv_channel_converter_process_pcm_frames(&c, second.data(), input.data(), 5),
                  BV_SUCCESS);
        EXPECT_EQ(first, second);
    }
}

TEST(ChannelConverter, LargeAndNonFiniteWeightsAreSafe) {
    // The layouts are temporaries that die at the end of this statement, so the test relies on the
    // config keeping its own copy of the maps.
    bv_channel_converter_config cfg = bv_channel_converter_config_init(
        bv_format_s16, 3, layout{A(0), A(1), A(2)}.data(), 3, layout{A(3), A(4), A(5)}.data(),
        bv_channel_mix_mode_weighted);
    cfg.weights[0][0] = 20.0f;                                   // x * Q12 weight overflows 32 bits
    cfg.weights[1][1] = std::numeric_limits<float>::quiet_NaN(); // contributes nothing
    cfg.weights[2][2] = 1e30f;                                   // saturates
    cfg.weights[2][1] = -std::numeric_limits<float>::infinity();
    bv_channel_converter c;
    ASSERT_EQ(bv_channel_converter_init(&cfg, &c), BV_SUCCESS);
    // 20 in Q12 is 81920. Converting NaN or an out-of-range float to an integer is undefined in C,
    // so init has to map those weights to defined values: 0 for NaN and the nearest 32-bit limit
    // for the others.
    EXPECT_EQ(c.weights.s16[0][0], 20 * 4096);
    EXPECT_EQ(c.weights.s16[1][1], 0);
    EXPECT_EQ(c.weights.s16[2][2], INT32_MAX);
    EXPECT_EQ(c.weights.s16[2][1], INT32_MIN);
    // Each product needs 64 bits. 32767 * 81920 = 2684272640 is already past the 32-bit maximum,
    // and 2 * INT32_MIN, scaled down by 4096, is -1048576. The results must then be clamped to the
    // s16 range rather than wrapped.
    const int16_t in[3] = {32767, 1000, 2};
    int16_t out[3];
    ASSERT_EQ(bv_channel_converter_process_pcm_frames(&c, out, in, 1), BV_SUCCESS);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
    EXPECT_EQ(out[2], 32767);
}

TEST(ChannelConverter, SilenceAndMisuse) {
    bv_channel_converter u8 = make(bv_format_u8, kStereo, k51);
    uint8_t out[12];
    std::memset(out, 7, sizeof(out));
    // Null input is a request for silence, not an error. Two frames of six channels fill the 12
    // bytes exactly, and the earlier fill with 7 exposes any byte left unwritten.
    ASSERT_EQ(bv_channel_converter_process_pcm_frames(&u8, out, nullptr, 2), BV_SUCCESS);
    for (uint8_t b : out)
        EXPECT_EQ(b, 128);
    // A null converter or a null output is refused, in contrast to the null input above.
    EXPECT_EQ(bv_channel_converter_process_pcm_frames(nullptr, out, out, 1), BV_INVALID_ARGS);
    EXPECT_EQ(bv_channel_converter_process_pcm_frames(&u8, nullptr, out, 1), BV_INVALID_ARGS);

    bv_channel_converter c;
    EXPECT_EQ(bv_channel_converter_init(nullptr, &c), BV_INVALID_ARGS);
    bv_channel_converter_config cfg = bv_channel_converter_config_init(
        bv_format_s16, 2, nullptr, 2, nullptr, bv_channel_mix_mode_spatial);
    EXPECT_EQ(bv_channel_converter_init(&cfg, nullptr), BV_INVALID_ARGS);
    // Each case restarts from the valid config, so only one setting is wrong at a time.
    bv_channel_converter_config bad = cfg;
    // Written straight into the field because the initialiser would clamp it to 32 and init would
    // never see the bad count.
    bad.channelsIn = 33;
    EXPECT_EQ(bv_channel_converter_init(&bad, &c), BV_INVALID_ARGS);
    bad = cfg;
    bad.channelsOut = 0;
    EXPECT_EQ(bv_channel_converter_init(&bad, &c), BV_INVALID_ARGS);
    bad = cfg;
    // Mono stands for the whole signal, so a map that mixes it with another position is rejected.
    bad.channelMapIn[0] = MO; // {MONO, FR}
    EXPECT_EQ(bv_channel_converter_init(&bad, &c), BV_INVALID_ARGS);

    // The initialiser clamps counts to 32; the default maps fill in for null.
    const bv_channel_converter_config clamped = bv_channel_converter_config_init(
        bv_format_f32, 40, nullptr, 6, nullptr, bv_channel_mix_mode_spatial);
    EXPECT_EQ(clamped.channelsIn, 32u);
    // The default six-channel map puts LFE at index 3, the same place as in k51.
    EXPECT_EQ(clamped.channelMapOut[3], LFE);

    // Formats outside the table: nothing to mix with.
    bv_channel_converter_config unknown = bv_channel_converter_config_init(
        static_cast<bv_format>(9), 2, nullptr, 1, nullptr, bv_channel_mix_mode_spatial);
    // An unknown format does not fail at init. The error appears only when frames are processed,
    // so a caller has to check that result as well.
    ASSERT_EQ(bv_channel_converter_init(&unknown, &c), BV_SUCCESS);
    EXPECT_EQ(bv_channel_converter_process_pcm_frames(&c, out, out, 1), BV_INVALID_OPERATION);
}
