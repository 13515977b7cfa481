// The WAV reader against sox and ffmpeg: files written by the tools from a fixed full-scale signal,
// decoded by the tools and by the reader, compared sample for sample, in sequence and after
// seeks. Where the tools' own conversion rule differs from the reader's (8-bit and float sources),
// the tool supplies the exact stored values and the reader's rule is applied to them.
#ifndef _WIN32

#include "codecs/wav/wavio.h"
#include "support/host_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Saves raw signals in a scratch directory, lets sox or ffmpeg turn them into WAV, RF64 or Wave64
// files, and compares what wavio reads with what the tools decode. The kCases table drives the
// main test: an entry gives the command, the expected container and tag, and a family that selects
// the source signal and the comparison rule. Each family's branch also leaves an s32 reference,
// which must be complete before expect_seeks reopens the file for random access. Two smaller tests
// cover the G.711 codes and the refusal of six-channel ADPCM.
constexpr uint32_t kFrames = 10007; // several ADPCM blocks and scratch blocks, not a multiple

std::string q(const std::string& s) {
    return bvtest::shell_quote(s);
}

bool run(const std::string& command) {
    return bvtest::run_tool(command);
}

// Copies the bytes as they are, so the host must be little-endian like the tools' output. Bytes
// left over after the last whole sample are dropped, and an empty file skips memcpy, whose
// pointers might be null.
template <typename T> std::vector<T> load(const std::string& path) {
    const std::vector<uint8_t> b = bvtest::read_file(path);
    std::vector<T> v(b.size() / sizeof(T));
    if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * sizeof(T));
    return v;
}

// Writes the samples in memory order, which matches the little-endian input options of the
// commands only on a little-endian host.
template <typename T> bool save(const std::string& path, const std::vector<T>& v) {
    return bvtest::write_file(path, v.data(), v.size() * sizeof(T));
}

// Full scale: both extremes, zero, a loud sine and uniform noise.
std::vector<int32_t> signal_s32(uint32_t channels) {
    std::vector<int32_t> v(size_t{kFrames} * channels);
    uint32_t x = 12345;
    for (size_t i = 0; i < v.size(); ++i) {
        // A linear congruential step modulo 2^32 from a fixed seed, so each run makes the same
        // noise.
        x = x * 1664525u + 1013904223u;
        // i / channels is the frame and i % channels the channel, used as a phase in radians.
        // Channels therefore differ, and a swapped pair would show up in the comparison.
        const double s =
            std::sin(static_cast<double>(i / channels) * 0.05 + static_cast<double>(i % channels));
        // The noise term spans ±0.3, so with the 0.7 sine the sum just reaches ±1.
        const double mixed = 0.7 * s + 0.6 * (static_cast<double>(x) / 4294967296.0 - 0.5);
        double clamped = mixed > 1 ? 1 : (mixed < -1 ? -1 : mixed);
        if (i % 97 == 0) clamped = 1;
        // Runs after the line for 97, so it wins where both divide i: sample 0 is -1, not 1.
        if (i % 89 == 0) clamped = -1;
        // Scaling by 2147483647 keeps +1 inside int32_t; -1 becomes -2147483647.
        v[i] = static_cast<int32_t>(clamped * 2147483647.0);
    }
    return v;
}

// Floats beyond ±1 to exercise the clamps, exact ±1 and 0, and tiny values.
std::vector<float> signal_f32(uint32_t channels) {
    std::vector<float> v(size_t{kFrames} * channels);
    uint32_t x = 777;
    for (size_t i = 0; i < v.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        // Uniform noise from -1.25 up to 1.25, so about a fifth of the samples lie beyond ±1.
        v[i] = static_cast<float>(2.5 * (static_cast<double>(x) / 4294967296.0 - 0.5));
        if (i % 31 == 0) v[i] = 1.0f;
        if (i % 37 == 0) v[i] = -1.0f;
        if (i % 41 == 0) v[i] = 0.0f;
        // The last assignment wins: sample 0 matches all four conditions and ends up tiny. The
        // product stays below about 4.3e-6.
        if (i % 43 == 0) v[i] = static_cast<float>(x) * 1e-15f;
    }
    return v;
}

// What the reader reported and delivered for one file. If opening fails, ok stays false and the
// vectors stay empty. formatTag is the tag in the file's fmt chunk; resolvedTag is the one that
// tells the ADPCM kinds apart.
struct ours {
    bool ok = false;
    uint64_t frames = 0;
    uint32_t channels = 0;
    uint16_t formatTag = 0;
    uint16_t resolvedTag = 0;
    uint16_t bits = 0;
    uint16_t blockAlign = 0;
    wavio_container container = wavio_container_riff;
    std::vector<int16_t> s16;
    std::vector<float> f32;
    std::vector<int32_t> s32;
};

// Reads in uneven pieces so that every scratch-block boundary is crossed somewhere.
template <typename T, typename F> std::vector<T> read_pieces(wavio& w, F read) {
    std::vector<T> all;
    // 1237 frames is the largest piece the loop can ask for, since a remainder of at most 1236 has
    // 1 added.
    std::vector<T> buf(size_t{1237} * w.channels);
    // The sizes run 1, 4, 13, 40, 121, 364, 1093, 806 and so on. Adding 1 keeps a piece from being
    // zero, which would look like the end of the file and stop the loop early.
    for (uint64_t piece = 1;; piece = piece * 3 % 1237 + 1) {
        const uint64_t got = read(&w, piece, buf.data());
        if (got == 0) break;
        // The readers count frames, while the vector holds samples, hence the factor of channels.
        all.insert(all.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(got * w.channels));
    }
    return all;
}

ours decode(const std::string& path) {
    ours o;
    wavio w;
    // An unopened file returns before any field is read; callers check ok first.
    if (!wavio_init_file(&w, path.c_str(), nullptr)) return o;
    o.ok = true;
    o.frames = w.totalFrameCount;
    o.channels = w.channels;
    o.formatTag = w.fmt.formatTag;
    o.resolvedTag = w.resolvedFormatTag;
    o.bits = w.bitsPerSample;
    o.blockAlign = w.fmt.blockAlign;
    o.container = w.container;
    o.s16 = read_pieces<int16_t>(w, wavio_read_pcm_frames_s16);
    // The pass before has read to the end, so without this rewind the next format would get no
    // frames. The same holds for the seek before the s32 pass.
    EXPECT_TRUE(wavio_seek_to_pcm_frame(&w, 0));
    o.f32 = read_pieces<float>(w, wavio_read_pcm_frames_f32);
    EXPECT_TRUE(wavio_seek_to_pcm_frame(&w, 0));
    o.s32 = read_pieces<int32_t>(w, wavio_read_pcm_frames_s32);
    wavio_uninit(&w);
    return o;
}

// The reader's float rules, applied to values the tool decoded.
int16_t rule_s16(double x, bool single) {
    // Single-precision sources are computed in float throughout, because the same formula in
    // double can round to the other side of an integer before floor.
    if (single) {
        const float f = static_cast<float>(x);
        const float c = f > 1.0f ? 1.0f : (f < -1.0f ? -1.0f : f);
        return static_cast<int16_t>(static_cast<int32_t>(std::floor((c + 1.0f) * 32767.5f)) -
                                    32768);
    }
    const double c = x > 1.0 ? 1.0 : (x < -1.0 ? -1.0 : x);
    // Maps -1 to 1 onto 0 to 65535 and shifts down by 32768. 1.0 gives 32767 and -1.0 gives
    // -32768, while 0.0 gives floor(32767.5) - 32768 = -1.
    return static_cast<int16_t>(static_cast<int32_t>(std::floor((c + 1.0) * 32767.5)) - 32768);
}
// Scales by 2^31 and truncates toward zero: 0.5 gives 1073741824. The limits are tested before the
// cast, since converting an out-of-range double to int32_t is undefined; 1.0 would be one too
// large and becomes INT32_MAX.
int32_t rule_s32(double x) {
    const double d = x * 2147483648.0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

template <typename T>
void expect_same(const std::vector<T>& got, const std::vector<T>& want, const std::string& what) {
    // The sizes must agree before the loop indexes both vectors. A fatal assertion leaves only
    // this helper, so the caller has to test for failure itself.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], want[i]) << what << " at sample " << i;
    }
}

// After each seek the frames read are those of the reference at that position.
void expect_seeks(const std::string& path, const std::vector<int32_t>& reference, uint32_t channels,
                  const std::string& what) {
    wavio w;
    ASSERT_TRUE(wavio_init_file(&w, path.c_str(), nullptr)) << what;
    const uint64_t n = w.totalFrameCount;
    // Kept apart from n because a tool may decode fewer frames than the reader reports, as with
    // the padding of ADPCM blocks.
    const uint64_t have = reference.size() / channels;
    // Mixes forward and backward jumps, the last frame, a target past the end, and a return to the
    // start area after it.
    const uint64_t targets[] = {0, 1, 100, 2100, n / 2, n - 1, n + 10, 3, 5000, 1};
    for (uint64_t t : targets) {
        ASSERT_TRUE(wavio_seek_to_pcm_frame(&w, t)) << what << " seek " << t;
        // A seek past the end must succeed and land on the last frame: with n = 10007, target
        // 10017 reads from 10006.
        const uint64_t at = t < n ? t : n - 1;
        std::vector<int32_t> got(size_t{64} * channels);
        const uint64_t frames = wavio_read_pcm_frames_s32(&w, 64, got.data());
        // Near the end fewer than 64 frames remain; from the last frame exactly one is expected.
        ASSERT_EQ(frames, n - at < 64 ? n - at : 64) << what << " seek " << t;
        for (uint64_t i = 0; i < frames * channels; ++i) {
            if (at * channels + i >= have * channels) break; // padding frames past the tool's end
            ASSERT_EQ(got[i], reference[at * channels + i]) << what << " seek " << t << " +" << i;
        }
    }
    wavio_uninit(&w);
}

// Selects how a case is judged. integer and u8 are compared with both tools directly, apart from
// the f32 form of u8; floating applies the rule functions to the stored values; adpcm compares the
// frames that both decoders have.
enum class family { integer, u8, floating, adpcm };

// One file to make and what the reader must report about it. formatTag is the tag as written in
// the file, which may be the extensible 0xFFFE.
struct tool_case {
    const char* name;
    family kind;
    uint32_t channels;
    const char* command; // {in} the raw source, {ch}, {out}
    wavio_container container;
    uint16_t formatTag;
};

// Both paths are quoted for the shell here, so the command templates must leave their placeholders
// unquoted.
std::string expand(const std::string& text, const std::string& in, uint32_t channels,
                   const std::string& out) {
    return bvtest::fill_in(
        text, {{"{in}", q(in)}, {"{out}", q(out)}, {"{ch}", std::to_string(channels)}});
}

// Input halves of the commands, joined to the output options as adjacent string literals; the
// space at the end of each keeps the two apart. The sox option -D turns dither off, which would
// otherwise alter samples, and the ffmpeg option -y overwrites the file of the case before.
#define SOX_S32 "sox -D -t raw -e signed-integer -b 32 -L -c {ch} -r 44100 {in} "
#define FF_S32  "ffmpeg -v error -y -f s32le -ar 44100 -ac {ch} -i {in} "
#define SOX_F32 "sox -D -t raw -e floating-point -b 32 -L -c {ch} -r 44100 {in} "
#define FF_F32  "ffmpeg -v error -y -f f32le -ar 44100 -ac {ch} -i {in} "

// The expected tag depends on the tool as well as the format: f32 stereo has tag 3 from sox but
// 0xFFFE from ffmpeg. A new entry needs the tag its own tool writes.
const tool_case kCases[] = {
    {"u8 mono, sox", family::u8, 1, SOX_S32 "-e unsigned-integer -b 8 {out}", wavio_container_riff,
     1},
    {"u8 6ch, ffmpeg", family::u8, 6, FF_S32 "-c:a pcm_u8 {out}", wavio_container_riff, 0xFFFE},
    {"s16 stereo, ffmpeg", family::integer, 2, FF_S32 "-c:a pcm_s16le {out}", wavio_container_riff,
     1},
    {"s16 6ch, sox", family::integer, 6, SOX_S32 "-e signed-integer -b 16 {out}",
     wavio_container_riff, 0xFFFE},
    {"s24 mono, sox", family::integer, 1, SOX_S32 "-e signed-integer -b 24 {out}",
     wavio_container_riff, 0xFFFE},
    {"s24 6ch, ffmpeg", family::integer, 6, FF_S32 "-c:a pcm_s24le {out}", wavio_container_riff,
     0xFFFE},
    {"s32 stereo, ffmpeg", family::integer, 2, FF_S32 "-c:a pcm_s32le {out}", wavio_container_riff,
     0xFFFE},
    {"s16 stereo rf64, ffmpeg", family::integer, 2, FF_S32 "-rf64 always -c:a pcm_s16le {out}",
     wavio_container_rf64, 1},
    {"s24 6ch rf64, ffmpeg", family::integer, 6, FF_S32 "-rf64 always -c:a pcm_s24le {out}",
     wavio_container_rf64, 0xFFFE},
    {"s24 stereo w64, ffmpeg", family::integer, 2, FF_S32 "-f w64 -c:a pcm_s24le {out}",
     wavio_container_w64, 0xFFFE},
    {"s16 6ch w64, sox", family::integer, 6, SOX_S32 "-t w64 -e signed-integer -b 16 {out}",
     wavio_container_w64, 1},
    {"u8 mono w64, sox", family::u8, 1, SOX_S32 "-t w64 -e unsigned-integer -b 8 {out}",
     wavio_container_w64, 1},
    {"alaw stereo, sox", family::integer, 2, SOX_S32 "-e a-law -b 8 {out}", wavio_container_riff,
     6},
    {"alaw 6ch, ffmpeg", family::integer, 6, FF_S32 "-c:a pcm_alaw {out}", wavio_container_riff,
     0xFFFE},
    {"mulaw mono, ffmpeg", family::integer, 1, FF_S32 "-c:a pcm_mulaw {out}", wavio_container_riff,
     7},
    {"mulaw stereo, sox", family::integer, 2, SOX_S32 "-e mu-law -b 8 {out}", wavio_container_riff,
     7},
    {"f32 stereo, sox", family::floating, 2, SOX_F32 "-e floating-point -b 32 {out}",
     wavio_container_riff, 3},
    {"f64 mono, sox", family::floating, 1, SOX_F32 "-e floating-point -b 64 {out}",
     wavio_container_riff, 3},
    {"f32 stereo, ffmpeg", family::floating, 2, FF_F32 "-c:a pcm_f32le {out}", wavio_container_riff,
     0xFFFE},
    {"f64 mono, ffmpeg", family::floating, 1, FF_F32 "-c:a pcm_f64le {out}", wavio_container_riff,
     0xFFFE},
    {"f32 6ch extensible, ffmpeg", family::floating, 6, FF_F32 "-c:a pcm_f32le {out}",
     wavio_container_riff, 0xFFFE},
    {"f64 stereo rf64, ffmpeg", family::floating, 2, FF_F32 "-rf64 always -c:a pcm_f64le {out}",
     wavio_container_rf64, 0xFFFE},
    {"f32 6ch w64, ffmpeg", family::floating, 6, FF_F32 "-f w64 -c:a pcm_f32le {out}",
     wavio_container_w64, 0xFFFE},
    {"f64 stereo w64, ffmpeg", family::floating, 2, FF_F32 "-f w64 -c:a pcm_f64le {out}",
     wavio_container_w64, 0xFFFE},
    {"ima mono, sox", family::adpcm, 1, SOX_S32 "-e ima-adpcm {out}", wavio_container_riff, 0x11},
    {"ima stereo, sox", family::adpcm, 2, SOX_S32 "-e ima-adpcm {out}", wavio_container_riff, 0x11},
    {"ima stereo, ffmpeg encoder", family::adpcm, 2, FF_S32 "-c:a adpcm_ima_wav {out}",
     wavio_container_riff, 0x11},
    {"ms mono, sox", family::adpcm, 1, SOX_S32 "-e ms-adpcm {out}", wavio_container_riff, 2},
    {"ms stereo, sox", family::adpcm, 2, SOX_S32 "-e ms-adpcm {out}", wavio_container_riff, 2},
    {"ms stereo, ffmpeg encoder", family::adpcm, 2, FF_S32 "-c:a adpcm_ms {out}",
     wavio_container_riff, 2},
};

// The tool's decode, as raw little-endian samples of the given ffmpeg or sox form.
std::string ffmpeg_decode(const std::string& in, const std::string& dir, const char* form) {
    // form serves as file suffix, ffmpeg container name and, after pcm_, codec name, so it must be
    // valid as each, as s16le is. Another call with the same form and directory overwrites the
    // file, so load it first.
    const std::string out = dir + "/ref." + form;
    run("ffmpeg -v error -y -i " + q(in) + " -f " + form + " -c:a pcm_" + form + " " + q(out));
    return out;
}
std::string sox_decode(const std::string& in, const std::string& dir, int bits) {
    // The bit depth is part of the name, so 16-bit and 32-bit references do not overwrite each
    // other.
    const std::string out = dir + "/ref" + std::to_string(bits) + ".raw";
    run("sox -D " + q(in) + " -t raw -e signed-integer -b " + std::to_string(bits) + " -L " +
        q(out));
    return out;
}

TEST(WavOracle, ToolFilesDecodeExactly) {
    BVTEST_REQUIRE_TOOL("sox");
    BVTEST_REQUIRE_TOOL("ffmpeg");
    bvtest::scratch_dir dir;
    for (const tool_case& tc : kCases) {
        SCOPED_TRACE(tc.name);
        const std::string src = dir.path("src.raw");
        // sox tells Wave64 by the file name.
        const std::string wav =
            dir.path(tc.container == wavio_container_w64 ? "case.w64" : "case.wav");
        if (tc.kind == family::floating) {
            ASSERT_TRUE(save(src, signal_f32(tc.channels)));
        } else {
            ASSERT_TRUE(save(src, signal_s32(tc.channels)));
        }
        ASSERT_TRUE(run(expand(tc.command, src, tc.channels, wav)));

        const ours o = decode(wav);
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.container, tc.container);
        EXPECT_EQ(o.formatTag, tc.formatTag);
        ASSERT_EQ(o.channels, tc.channels);
        // Ties the frame count from the header to the samples delivered, and lets the later loops
        // index all three vectors by one count.
        ASSERT_EQ(o.s16.size(), o.frames * o.channels);
        ASSERT_EQ(o.f32.size(), o.s16.size());
        ASSERT_EQ(o.s32.size(), o.s16.size());

        // Filled by whichever branch runs; expect_seeks uses it after the switch.
        std::vector<int32_t> seekReference;
        switch (tc.kind) {
            case family::integer:
            case family::u8: {
                // Both tools give the stored value at the top of 32 bits; the two must agree.
                const std::vector<int32_t> bySox = load<int32_t>(sox_decode(wav, dir.path(), 32));
                const std::vector<int32_t> byFfmpeg =
                    load<int32_t>(ffmpeg_decode(wav, dir.path(), "s32le"));
                expect_same(o.s32, bySox, "s32 against sox");
                expect_same(o.s32, byFfmpeg, "s32 against ffmpeg");
                expect_same(o.s16, load<int16_t>(ffmpeg_decode(wav, dir.path(), "s16le")),
                            "s16 against ffmpeg");
                if (tc.kind == family::integer) {
                    expect_same(o.f32, load<float>(ffmpeg_decode(wav, dir.path(), "f32le")),
                                "f32 against ffmpeg");
                } else {
                    // 8-bit to f32 is x × (2/255 in single precision) − 1 on the stored byte.
                    std::vector<float> want(bySox.size());
                    for (size_t i = 0; i < want.size(); ++i) {
                        // The shift brings the top byte back as -128 to 127, and adding 128
                        // restores the stored byte. Byte 0 gives -1, and a sample of 127 << 24 is
                        // byte 255, giving about 1.
                        want[i] = static_cast<float>((bySox[i] >> 24) + 128) * 0.007843138f - 1.0f;
                    }
                    expect_same(o.f32, want, "f32 by the 8-bit rule");
                }
                seekReference = bySox;
                break;
            }
            case family::floating: {
                // The stored values exactly (f64 files also as doubles); the integer forms follow
                // the reader's rules in the stored precision.
                const std::vector<float> f = load<float>(ffmpeg_decode(wav, dir.path(), "f32le"));
                expect_same(o.f32, f, "f32 against ffmpeg");
                const bool single = o.bits == 32;
                // Widening float to double is exact, so rule_s16 gets the same float back when it
                // narrows the value.
                std::vector<double> stored(f.begin(), f.end());
                // A 64-bit file is decoded again as doubles, so that the integer rules start from
                // the full stored precision.
                if (!single) stored = load<double>(ffmpeg_decode(wav, dir.path(), "f64le"));
                ASSERT_EQ(stored.size(), f.size());
                std::vector<int16_t> s16(stored.size());
                std::vector<int32_t> s32(stored.size());
                for (size_t i = 0; i < stored.size(); ++i) {
                    s16[i] = rule_s16(stored[i], single);
                    s32[i] = rule_s32(stored[i]);
                }
                expect_same(o.s16, s16, "s16 by the float rule");
                expect_same(o.s32, s32, "s32 by the float rule");
                seekReference = s32;
                break;
            }
            case family::adpcm: {
                // The lengths differ by the padding frames of the last block: the reader takes MS
                // lengths from the fact chunk and IMA lengths from the data size, sox the other
                // way round. The frames both have must agree.
                std::vector<int16_t> ref = load<int16_t>(sox_decode(wav, dir.path(), 16));
                const uint32_t n = o.channels;
                // Frames per block: the bytes after the channel headers hold two 4-bit codes each,
                // shared among the channels, and the header itself supplies two frames for MS and
                // one for IMA. A 256-byte mono block gives 249 * 2 + 2 = 500 or 252 * 2 + 1 = 505.
                const size_t perBlock = o.resolvedTag == 2 ? (o.blockAlign - 7u * n) * 2u / n + 2
                                                           : (o.blockAlign - 4u * n) * 2u / n + 1;
                const size_t longer = o.s16.size() > ref.size() ? o.s16.size() : ref.size();
                // The sum less the longer length is the shorter one, the samples both decoders
                // produced.
                const size_t common = o.s16.size() + ref.size() - longer;
                // Padding can only fill up the last block, so a difference of a whole block or
                // more is an error.
                EXPECT_LT(longer - common, perBlock * n);
                // The shared part must still cover all the source frames, or the comparison could
                // pass on truncated output.
                EXPECT_GE(common, size_t{kFrames} * n);
                ref.resize(common);
                const std::vector<int16_t> prefix(o.s16.begin(),
                                                  o.s16.begin() + static_cast<ptrdiff_t>(common));
                expect_same(prefix, ref, "s16 against sox");
                for (size_t i = 0; i < o.s16.size(); ++i) {
                    // The wider forms must be exact rescalings of the s16 value. The product fits
                    // in 32 bits even for -32768, which gives -2147483648.
                    ASSERT_EQ(o.s32[i], o.s16[i] * 65536) << i;
                    ASSERT_EQ(o.f32[i], static_cast<float>(o.s16[i]) / 32768.0f) << i;
                }
                for (int16_t v : ref)
                    seekReference.push_back(v * 65536);
                break;
            }
        }
        // Fatal assertions inside the helpers return only from the helpers; without this check the
        // test would go on to seek against a reference already known to disagree.
        if (HasFatalFailure()) return;
        expect_seeks(wav, seekReference, tc.channels, tc.name);
    }
}

// Every A-law and mu-law code, against both tools; the two anchors of the tables by value.
TEST(WavOracle, G711TablesMatchTheTools) {
    BVTEST_REQUIRE_TOOL("sox");
    BVTEST_REQUIRE_TOOL("ffmpeg");
    bvtest::scratch_dir dir;
    // Each byte value once and in order, so the index of a decoded sample is its code.
    std::vector<uint8_t> codes(256);
    for (size_t i = 0; i < 256; ++i)
        codes[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(save(dir.path("codes.raw"), codes));
    for (const char* encoding : {"a-law", "mu-law"}) {
        SCOPED_TRACE(encoding);
        const std::string wav = dir.path("codes.wav");
        // sox stores the codes as given: decoding and re-encoding G.711 is the identity.
        ASSERT_TRUE(run("sox -D -t raw -e " + std::string(encoding) + " -b 8 -c 1 -r 8000 " +
                        q(dir.path("codes.raw")) + " " + q(wav)));
        const ours o = decode(wav);
        ASSERT_TRUE(o.ok);
        // One mono sample per code; this also keeps the index 0 below within range.
        ASSERT_EQ(o.s16.size(), 256u);
        const std::vector<int16_t> byFfmpeg =
            load<int16_t>(ffmpeg_decode(wav, dir.path(), "s16le"));
        expect_same(o.s16, byFfmpeg, "against ffmpeg");
        const std::vector<int16_t> bySox = load<int16_t>(sox_decode(wav, dir.path(), 16));
        expect_same(o.s16, bySox, "against sox");
        // Code 0 is pinned to a number for each law, which holds independently of what either tool
        // decodes.
        EXPECT_EQ(o.s16[0], encoding[0] == 'a' ? -5504 : -32124);
    }
}

TEST(WavOracle, SixChannelAdpcmFailsCleanly) {
    BVTEST_REQUIRE_TOOL("sox");
    bvtest::scratch_dir dir;
    // One six-channel source serves both encodings.
    ASSERT_TRUE(save(dir.path("src.raw"), signal_s32(6)));
    for (const char* encoding : {"ima-adpcm", "ms-adpcm"}) {
        const std::string wav = dir.path(std::string(encoding) + ".wav");
        ASSERT_TRUE(run(
            expand(SOX_S32 "-e " + std::string(encoding) + " {out}", dir.path("src.raw"), 6, wav)));
        wavio w;
        EXPECT_FALSE(wavio_init_file(&w, wav.c_str(), nullptr)) << encoding;
        const std::vector<uint8_t> bytes = bvtest::read_file(wav);
        // A plain PCM header takes 12 + 24 + 8 = 44 bytes. A larger file shows that sox did write
        // content, so the refusal is not just that of an empty file.
        ASSERT_GT(bytes.size(), 44u);
        // The same bytes must be refused through the memory entry point as well as the file one.
        EXPECT_FALSE(wavio_init_memory(&w, bytes.data(), bytes.size(), nullptr)) << encoding;
    }
}

} // namespace

#endif // _WIN32
