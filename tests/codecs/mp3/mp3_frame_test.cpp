// The frame decoder's own rules: header validity and compatibility, the frame search with its
// confirmation and free-format measurement, the fast path, and the synthesis's scale, rounding
// and clamping against a direct evaluation of the standard's filterbank.
#include "codecs/mp3/layer1_writer.h"
#include "codecs/mp3/mp3.h"
#include "codecs/mp3/mp3_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// One header and the verdict expected of mp3_header_valid for it. The name is printed when a case
// fails.
struct header_case {
    const char* name;
    uint8_t bytes[4];
    bool valid;
};

// The second byte ends in two version bits, two layer bits and the protection bit. 0xFB is 1111
// 1011: version 11 (MPEG-1), layer 01 (Layer III), no CRC. 0xEB differs from it only in the
// version bits, 01, which are reserved, and 0xF9 only in the layer bits, 00. The last case also
// has layer bits 00. In the third byte the high four bits are the bitrate index and the next two
// the sample-rate index, so 0x9C is bitrate 9 with rate 3.
const header_case kHeaders[] = {
    {"MPEG-1 Layer III 128 kbps 44.1 kHz", {0xFF, 0xFB, 0x90, 0x44}, true},
    {"MPEG-1 Layer II with CRC", {0xFF, 0xFC, 0x94, 0x00}, true},
    {"MPEG-1 Layer I", {0xFF, 0xFF, 0x84, 0xC0}, true},
    {"MPEG-2 Layer III", {0xFF, 0xF3, 0x80, 0x00}, true},
    {"MPEG-2 Layer I", {0xFF, 0xF7, 0x80, 0x00}, true},
    {"MPEG-2.5 Layer III", {0xFF, 0xE3, 0x80, 0x00}, true},
    {"MPEG-2.5 Layer III with CRC", {0xFF, 0xE2, 0x80, 0x00}, true},
    {"MPEG-2.5 Layer II", {0xFF, 0xE4, 0x80, 0x00}, false},
    {"MPEG-2.5 Layer II with CRC", {0xFF, 0xE5, 0x80, 0x00}, false},
    {"MPEG-2.5 Layer I", {0xFF, 0xE6, 0x80, 0x00}, false},
    {"reserved version", {0xFF, 0xEB, 0x90, 0x00}, false},
    {"layer 00", {0xFF, 0xF9, 0x90, 0x00}, false},
    {"bitrate index 15", {0xFF, 0xFB, 0xF0, 0x00}, false},
    {"sample-rate index 3", {0xFF, 0xFB, 0x9C, 0x00}, false},
    {"free format", {0xFF, 0xFB, 0x00, 0x00}, true},
    {"no sync", {0xFE, 0xFB, 0x90, 0x00}, false},
    {"11-bit sync, MPEG-2.5 bits, 0xE0", {0xFF, 0xE0, 0x90, 0x00}, false},
};

TEST(Mp3Header, ValidityFollowsTheHeaderRules) {
    for (const header_case& tc : kHeaders) {
        EXPECT_EQ(mp3_header_valid(tc.bytes), tc.valid) << tc.name;
    }
}

// Compatible headers agree in version, layer and sample rate, and in whether they are free format.
// 0xA2 against the base's 0x90 changes the bitrate index from 9 to 10 and sets padding, which is
// allowed. 0x00 keeps version, layer and rate but has bitrate index 0, so it does not match a
// header with a listed bitrate.
TEST(Mp3Header, CompatibilityIgnoresProtectionPaddingBitrateAndMode) {
    const uint8_t base[4] = {0xFF, 0xFB, 0x90, 0x44};
    struct {
        const char* name;
        uint8_t bytes[4];
        bool compatible;
    } cases[] = {
        {"same", {0xFF, 0xFB, 0x90, 0x44}, true},
        {"CRC on", {0xFF, 0xFA, 0x90, 0x44}, true},
        {"other bitrate, padding", {0xFF, 0xFB, 0xA2, 0x44}, true},
        {"other mode", {0xFF, 0xFB, 0x90, 0xC0}, true},
        {"other layer", {0xFF, 0xFD, 0x90, 0x44}, false},
        {"other version", {0xFF, 0xF3, 0x90, 0x44}, false},
        {"other rate", {0xFF, 0xFB, 0x94, 0x44}, false},
        {"free format", {0xFF, 0xFB, 0x00, 0x44}, false},
        {"invalid", {0xFF, 0xFB, 0xF0, 0x44}, false},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(mp3_headers_compatible(base, tc.bytes), tc.compatible) << tc.name;
        // The relation must be symmetric, so the invalid header is also tried in the first
        // position.
        EXPECT_EQ(mp3_headers_compatible(tc.bytes, base), tc.compatible) << tc.name;
    }
}

TEST(Mp3Header, ParseFillsEveryField) {
    // MPEG-1 Layer II, CRC, 192 kbps, 48 kHz, padding, private, joint stereo, extension 2,
    // copyright, original, emphasis 3.
    const uint8_t h[4] = {0xFF, 0xFC, 0xA7, 0x6F};
    mp3_frame_header r;
    mp3_parse_header(h, 0, &r);
    EXPECT_EQ(r.version, mp3_version_1);
    EXPECT_EQ(r.layer, 2u);
    EXPECT_TRUE(r.hasCrc);
    EXPECT_EQ(r.bitrateIndex, 10u);
    EXPECT_EQ(r.bitrateKbps, 192u);
    EXPECT_EQ(r.sampleRateIndex, 1u);
    EXPECT_EQ(r.sampleRate, 48000u);
    EXPECT_TRUE(r.padding);
    EXPECT_TRUE(r.privateBit);
    EXPECT_EQ(r.mode, mp3_mode_joint_stereo);
    EXPECT_EQ(r.modeExtension, 2u);
    EXPECT_TRUE(r.copyright);
    EXPECT_TRUE(r.original);
    EXPECT_EQ(r.emphasis, 3u);
    EXPECT_EQ(r.channels, 2u);
    EXPECT_EQ(r.samplesPerFrame, 1152u);
    EXPECT_EQ(r.paddingBytes, 1u);
    // The factor 125 is 1000 / 8, from kilobits to bytes: 1152 * 192 * 125 / 48000 = 576, and the
    // padding byte makes 577.
    EXPECT_EQ(r.frameBytes, 1152u * 192 * 125 / 48000 + 1);
    // Four header bytes and the two bytes of the CRC.
    EXPECT_EQ(r.dataOffset, 6u);
}

// Layer I frames of the tests' writer: 32 kHz, 32 kbps, single channel, 48 bytes each.
std::vector<uint8_t> small_stream(uint32_t frames, uint32_t bitrateIndex = 1,
                                  uint32_t freeSlots = 0) {
    // The writer takes 12000 * 32 / 32000 = 12 slots of 4 bytes, which gives the 48. The division
    // leaves no remainder, so no frame gets padding and all are equally long, as the offsets in
    // the tests below assume. freeSlots has an effect only with bitrateIndex 0.
    bvtest::layer1_stream s;
    s.sampleRateIndex = 2;
    s.bitrateIndex = bitrateIndex;
    s.freeFormatSlots = freeSlots;
    s.mode = 3;
    s.frames = frames;
    return bvtest::make_layer1_stream(s);
}

// Returns the offset of the frame found and puts its length in *pLength. As the tests below
// expect, a failed search returns the size of the data and a length of 0.
int32_t find(mp3dec_decoder* pDecoder, const std::vector<uint8_t>& data, int32_t* pLength) {
    return mp3dec_find_frame(pDecoder, data.data(), static_cast<int32_t>(data.size()), pLength);
}

TEST(Mp3Search, SkipsJunkAndConfirmsWithFollowingHeaders) {
    const std::vector<uint8_t> frames = small_stream(12);
    std::vector<uint8_t> data(100, 0x49);
    // These four bytes equal the header of the real frames, so the search cannot reject them by
    // their fields. A 48-byte frame at offset 10 would need its successor at offset 58, where
    // there is only the filler 0x49.
    data[10] = 0xFF; // a valid header among the junk, not followed by another
    data[11] = 0xFF;
    data[12] = 0x18;
    data[13] = 0xC0;
    data.resize(100 + frames.size());
    std::copy(frames.begin(), frames.end(), data.begin() + 100);
    auto pDecoder = std::make_unique<mp3dec_decoder>();
    int32_t length = 0;
    EXPECT_EQ(find(pDecoder.get(), data, &length), 100);
    EXPECT_EQ(length, 48);

    // The decoder reports the junk and the frame as consumed.
    std::memset(pDecoder.get(), 0, sizeof(mp3dec_decoder));
    std::vector<int16_t> pcm(1152 * 2);
    mp3dec_frame_info info;
    EXPECT_EQ(mp3dec_decode_frame(pDecoder.get(), data.data(), static_cast<int32_t>(data.size()),
                                  pcm.data(), &info),
              384);
    // 100 bytes of junk and the 48 of the frame, so a caller that advances by frameBytes lands on
    // the next header.
    EXPECT_EQ(info.frameBytes, 148);
    EXPECT_EQ(info.layer, 1u);
    EXPECT_EQ(info.channels, 1u);
    EXPECT_EQ(info.sampleRate, 32000u);
    EXPECT_EQ(info.bitrateKbps, 32u);
}

TEST(Mp3Search, ALoneFrameIsAcceptedOnlyWhenItIsTheWholeInput) {
    const std::vector<uint8_t> one = small_stream(1);
    ASSERT_EQ(one.size(), 48u);
    auto pDecoder = std::make_unique<mp3dec_decoder>();
    int32_t length = 0;
    EXPECT_EQ(find(pDecoder.get(), one, &length), 0);
    EXPECT_EQ(length, 48);

    std::vector<uint8_t> followed = one;
    // The tail holds no 0xFF: i * 37 + 1 first reaches that value modulo 256 at i = 166. No header
    // can therefore begin in it, and the first byte after the frame, where the next header should
    // be, is 1.
    for (int i = 0; i < 60; ++i)
        followed.push_back(static_cast<uint8_t>(i * 37 + 1));
    EXPECT_EQ(find(pDecoder.get(), followed, &length), static_cast<int32_t>(followed.size()));
    EXPECT_EQ(length, 0);

    // A frame whose next header would lie beyond the data is not confirmed either.
    std::vector<uint8_t> cut = one;
    // Two sync-like bytes at offset 48 are less than the four of a header, so they can neither
    // confirm the frame nor make it the whole input.
    cut.push_back(0xFF);
    cut.push_back(0xFF);
    EXPECT_EQ(find(pDecoder.get(), cut, &length), static_cast<int32_t>(cut.size()));
}

TEST(Mp3Search, MeasuresAFreeFormatLengthFromThreeHeaders) {
    // Bitrate index 0 says nothing about the length, so the decoder has to find it from the
    // distance between headers: 30 slots of 4 bytes.
    const std::vector<uint8_t> three = small_stream(3, 0, 30); // 120-byte frames
    auto pDecoder = std::make_unique<mp3dec_decoder>();
    int32_t length = 0;
    EXPECT_EQ(find(pDecoder.get(), three, &length), 0);
    EXPECT_EQ(length, 120);
    EXPECT_EQ(pDecoder->freeFormatBytes, 120);

    // Two frames do not show a length: rejected, and nothing measured is kept.
    const std::vector<uint8_t> two(three.begin(), three.begin() + 240);
    // A decoder of its own, because the one above already holds a measured length of 120.
    auto pFresh = std::make_unique<mp3dec_decoder>();
    EXPECT_EQ(find(pFresh.get(), two, &length), 240);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(pFresh->freeFormatBytes, 0);

    // The measured length is kept for the frames that follow; a cleared state forgets it.
    std::vector<int16_t> pcm(1152 * 2);
    mp3dec_frame_info info;
    auto pStream = std::make_unique<mp3dec_decoder>();
    const std::vector<uint8_t> many = small_stream(8, 0, 30);
    int32_t position = 0;
    int decoded = 0;
    // With the last two frames there are fewer than three headers left, too few to measure from,
    // as the case above shows. Decoding all eight therefore depends on the length kept in pStream,
    // which must be the same object for the whole loop.
    while (position < static_cast<int32_t>(many.size())) {
        const int samples =
            mp3dec_decode_frame(pStream.get(), many.data() + position,
                                static_cast<int32_t>(many.size()) - position, pcm.data(), &info);
        // Without progress the position would stay the same and the loop would not end.
        if (info.frameBytes <= 0) break;
        position += info.frameBytes;
        decoded += samples > 0 ? 1 : 0;
        EXPECT_EQ(pStream->freeFormatBytes, 120);
    }
    EXPECT_EQ(decoded, 8);
}

TEST(Mp3Search, ANewSearchClearsTheState) {
    const std::vector<uint8_t> frames = small_stream(4);
    auto pDecoder = std::make_unique<mp3dec_decoder>();
    std::memset(pDecoder.get(), 0x55, sizeof(mp3dec_decoder)); // stale history everywhere
    // A stored header that does not start with 0xFF cannot match the frame, so the decoder has to
    // search instead of continuing from the last header.
    pDecoder->lastHeader[0] = 0;
    std::vector<int16_t> pcm(1152 * 2);
    mp3dec_frame_info info;
    ASSERT_EQ(mp3dec_decode_frame(pDecoder.get(), frames.data(),
                                  static_cast<int32_t>(frames.size()), pcm.data(), &info),
              384);
    std::vector<int16_t> fresh(1152 * 2);
    auto pClean = std::make_unique<mp3dec_decoder>();
    ASSERT_EQ(mp3dec_decode_frame(pClean.get(), frames.data(), static_cast<int32_t>(frames.size()),
                                  fresh.data(), &info),
              384);
    // Any history that survived the search would change the samples. Both vectors start at zero
    // and are compared whole, so writes past the 384 samples would show as well unless both runs
    // made the same ones.
    EXPECT_EQ(pcm, fresh);
    EXPECT_EQ(std::memcmp(pDecoder->lastHeader, frames.data(), 4), 0);
}

// The standard's synthesis evaluated directly in double precision: the matrixing into a
// 1024-entry V, the window over U, scaled by the window's 65536.
class reference_synthesis {
  public:
    // Takes the 32 subband samples of one slot and gives 32 output samples. The result depends on
    // the 15 slots before it through v_, so slots must be passed in stream order, one object per
    // channel.
    void slot(const double* s, double* out) {
        // The newest 64 values go to the front and the oldest 64 drop out. The ranges overlap, so
        // memcpy would not do.
        std::memmove(v_ + 64, v_, sizeof(double) * (1024 - 64));
        for (int i = 0; i < 64; ++i) {
            double sum = 0;
            for (int k = 0; k < 32; ++k)
                sum += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * s[k];
            v_[i] = sum;
        }
        for (int j = 0; j < 32; ++j) {
            double sum = 0;
            for (int m = 0; m < 16; ++m) {
                // The index into U, which is read from V without being stored. Each block of 64
                // takes its first half from V at 128 * block and its second half from 96 further
                // on. For j = 0, m = 1 gives u = 32 and reads v_[96], while m = 2 gives u = 64 and
                // reads v_[128].
                const int u = j + 32 * m;
                const int block = u / 64;
                const int offset = u % 64;
                const double value =
                    offset < 32 ? v_[128 * block + offset] : v_[128 * block + 96 + (offset - 32)];
                sum += value * static_cast<double>(kMp3SynthesisWindow[u]);
            }
            out[j] = sum;
        }
    }

  private:
    static constexpr double kPi = 3.14159265358979323846;
    double v_[1024] = {};
};

TEST(Mp3Synthesis, MatchesTheStandardsFilterbankAndRoundsAsStated) {
    auto pState = std::make_unique<mp3_synthesis_state>();
    reference_synthesis reference;
    uint32_t x = 99;
    int exact = 0;
    int compared = 0;
    for (int slot = 0; slot < 400; ++slot) {
        float s[32];
        double sd[32];
        // Loud enough in some slots to clamp.
        const double level = slot % 50 == 49 ? 3.0 : 0.15;
        for (int k = 0; k < 32; ++k) {
            x = x * 1664525u + 1013904223u;
            s[k] = static_cast<float>((static_cast<double>(x) / 4294967296.0 - 0.5) * level);
            // Widened from the float already rounded, so both filterbanks get exactly the same
            // input and differ only in their own arithmetic.
            sd[k] = static_cast<double>(s[k]);
        }
        int16_t out16[32];
        mp3_synthesis(pState.get(), 1, s, 1, 32, 1, out16, 1);
        double want[32];
        reference.slot(sd, want);
        for (int j = 0; j < 32; ++j) {
            const double clamped = std::fmin(32767.0, std::fmax(-32768.0, want[j]));
            EXPECT_LE(std::fabs(out16[j] - clamped), 1.0) << "slot " << slot << " sample " << j;
            // Away from a rounding boundary (farther than the float evaluation errs) the 16-bit
            // value is the rounded reference.
            const double fraction = want[j] - std::floor(want[j]);
            // A reference of 10.47 is skipped, since a small float error could push it over 10.5.
            // One of 10.40 must come out as exactly 10.
            if (std::fabs(fraction - 0.5) > 0.05) {
                ++compared;
                exact += out16[j] == static_cast<int16_t>(std::lround(clamped)) ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(exact, compared);
    // More than 11520 of the 12800 samples must have been compared, or the equality above could
    // hold by skipping too much.
    EXPECT_GT(compared, 400 * 32 * 9 / 10);
}

TEST(Mp3Synthesis, FloatOutputIsTheSixteenBitValueScaled) {
    // Each call changes the filter history, so the two output formats need separate states that
    // start equal.
    auto pA = std::make_unique<mp3_synthesis_state>();
    auto pB = std::make_unique<mp3_synthesis_state>();
    float s[2][32];
    for (int t = 0; t < 2; ++t) {
        for (int k = 0; k < 32; ++k)
            s[t][k] = 0.3f * std::sin(static_cast<float>(k * 7 + t));
    }
    int16_t out16[64];
    float outF[64];
    mp3_synthesis(pA.get(), 0, &s[0][0], 1, 32, 2, out16, 1);
    mp3_synthesis(pB.get(), 0, &s[0][0], 1, 32, 2, outF, 1);
    // Exact equality is right here: dividing a 16-bit integer by 32768 loses nothing in a float.
    // The float output thus carries the 16-bit rounding too.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(outF[i], static_cast<float>(out16[i]) / 32768.0f) << i;
}

TEST(Mp3Synthesis, OutputSamplesClampAndRoundTiesByPosition) {
    struct {
        float x;
        uint32_t j;
        int16_t want;
    } cases[] = {
        {2.5f, 1, 2},           {3.5f, 1, 4},
        {-2.5f, 5, -2},         {2.5f, 0, 3},
        {-2.5f, 0, -3},         {2.5f, 16, 3},
        {2.5f, 17, 2},          {2.49f, 0, 2},
        {32766.5f, 0, 32767},   {32766.5f, 3, 32766},
        {32767.4f, 3, 32767},   {1e9f, 0, 32767},
        {1e9f, 31, 32767},      {-32767.5f, 16, -32768},
        {-32767.5f, 2, -32768}, {-1e9f, 7, -32768},
        {-32768.4f, 0, -32768}, {0.5f, 9, 0},
        {-0.5f, 9, 0},          {0.5f, 16, 1},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(mp3_output_sample(tc.x, tc.j), tc.want) << tc.x << " at " << tc.j;
    }
}

} // namespace
