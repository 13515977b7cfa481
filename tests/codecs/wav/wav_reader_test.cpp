// The WAV reader against streams built byte by byte: containers, the chunk walk, fmt checks, frame
// counts, the conversion rules, ADPCM block handling, seeking, and hostile headers.
#include "codecs/wav/wavio.h"

#include "support/byte_writer.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<uint8_t>;

using bvtest::put_id;
using bvtest::put_le16;
using bvtest::put_le32;
using bvtest::put_le64;

// `more` must be a different vector from `b`, because inserting a vector's own range into itself
// is undefined.
void append(bytes& b, const bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}

// Builds the 16-byte fmt body: tag, channels, rate, bytes per second, block align, bits. The
// values are written as given, without checks, so the tests can ask for impossible formats such as
// 0 channels.
bytes fmt_body(uint16_t tag, uint16_t channels, uint16_t blockAlign, uint16_t bits,
               uint32_t rate = 8000) {
    bytes b;
    put_le16(b, tag);
    put_le16(b, channels);
    put_le32(b, rate);
    // The byte rate is derived from the other two fields, so no test row can set it apart. 8000 Hz
    // with a block align of 4 gives 32000.
    put_le32(b, rate * blockAlign);
    put_le16(b, blockAlign);
    put_le16(b, bits);
    return b;
}

// A 40-byte extensible fmt whose sub-format starts with `subTag`.
bytes fmt_extensible(uint16_t subTag, uint16_t channels, uint16_t blockAlign, uint16_t bits,
                     uint16_t extendedSize = 22) {
    // The outer tag says extensible and the real format sits in the sub-format. The 16 basic bytes
    // plus 2 + 2 + 4 + 2 + 14 make 40.
    bytes b = fmt_body(WAVIO_FORMAT_EXTENSIBLE, channels, blockAlign, bits);
    // Just the field changes with `extendedSize`; the bytes that follow stay the same. A row
    // passing 20 therefore tests the reader's check of the field, not a shorter body.
    put_le16(b, extendedSize);
    put_le16(b, bits);
    put_le32(b, 0);
    put_le16(b, subTag);
    // These 14 bytes complete the 16-byte sub-format that `subTag` begins.
    const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), tail, tail + 14);
    return b;
}

// A chunk to be written by `riff`, `rf64` or `w64`. Keeping `declared` apart from `body` lets a
// header claim more or fewer bytes than really follow.
struct chunk {
    std::string id;
    bytes body;
    uint64_t declared = UINT64_MAX; // the size written in the header; the body's own by default
};

// Resolves the UINT64_MAX marker for the RIFF and RF64 builders. `w64` does this itself, since its
// default must also count the 24-byte chunk header.
uint64_t declared_size(const chunk& c) {
    return c.declared == UINT64_MAX ? c.body.size() : c.declared;
}

// Writes the chunks in the given order behind a 12-byte header. A `riffSize` of 0 means the true
// size, so a test can't request a literal 0 in that field.
bytes riff(const std::vector<chunk>& chunks, uint32_t riffSize = 0) {
    bytes b;
    put_id(b, "RIFF");
    // Placeholder, patched below once the length of the whole file is known.
    put_le32(b, 0);
    put_id(b, "WAVE");
    for (const chunk& c : chunks) {
        put_id(b, c.id.c_str());
        // The field is 32 bits wide, so a larger declared size would lose its upper half here.
        put_le32(b, static_cast<uint32_t>(declared_size(c)));
        append(b, c.body);
        // The pad byte follows the real body length, even when the declared size differs, and
        // isn't counted in the chunk's size field. A 5-byte body takes 8 + 5 + 1 = 14 bytes.
        if (c.body.size() % 2 != 0) b.push_back(0);
    }
    // The RIFF size leaves out the id and the size field itself. A 16-byte fmt and 8 bytes of data
    // make 12 + 24 + 16 = 52 bytes, so 44 is stored.
    const uint32_t size = riffSize != 0 ? riffSize : static_cast<uint32_t>(b.size() - 8);
    // Little-endian by shifts, so the result doesn't depend on the host's byte order.
    for (int i = 0; i < 4; ++i)
        b[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
    return b;
}

// RF64 with a 28-byte ds64; the data chunk's own size field is 0xFFFFFFFF as writers leave it.
bytes rf64(uint64_t dataSize, uint64_t sampleCount, const std::vector<chunk>& chunks,
           uint32_t riffSize = 0xFFFFFFFFu) {
    // The 64-bit sizes travel in a ds64 chunk placed directly after the 12-byte header, so its id
    // starts at offset 12. `ContainerHeaders` spoils that byte to test the order.
    bytes b;
    put_id(b, "RF64");
    put_le32(b, riffSize);
    put_id(b, "WAVE");
    put_id(b, "ds64");
    // Three 64-bit values and one 32-bit table length: 8 + 8 + 8 + 4 = 28.
    put_le32(b, 28);
    // The 64-bit RIFF size is left at 0 in these files; the tests vary the data size and the
    // sample count.
    put_le64(b, 0);
    put_le64(b, dataSize);
    put_le64(b, sampleCount);
    // No table entries follow, so the next chunk starts right behind this field.
    put_le32(b, 0);
    for (const chunk& c : chunks) {
        put_id(b, c.id.c_str());
        // For the data chunk, `declared` is ignored: its size is the `dataSize` argument in ds64.
        // Other chunks keep their ordinary 32-bit size.
        put_le32(b, c.id == "data" ? 0xFFFFFFFFu : static_cast<uint32_t>(declared_size(c)));
        append(b, c.body);
        if (c.body.size() % 2 != 0) b.push_back(0);
    }
    return b;
}

// The 16-byte id that opens a Wave64 file. The comparison covers all of it: `ContainerHeaders`
// alters byte 15 alone and expects a refusal.
const uint8_t kW64Riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                              0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const uint8_t kW64Wave[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                              0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
// The same bytes as the last 12 of `kW64Wave`. A chunk id is four characters followed by this
// tail.
const uint8_t kW64Tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                              0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// Wave64: chunk sizes include the 24-byte header, bodies are padded to 8 bytes.
bytes w64(const std::vector<chunk>& chunks) {
    // The file header is 16 + 8 + 16 = 40 bytes, with the size at offset 16.
    bytes b(kW64Riff, kW64Riff + 16);
    put_le64(b, 0);
    b.insert(b.end(), kW64Wave, kW64Wave + 16);
    for (const chunk& c : chunks) {
        put_id(b, c.id.c_str());
        b.insert(b.end(), kW64Tail, kW64Tail + 12);
        // An explicit `declared` is written unchanged, so it must already include the 24-byte
        // header. With the default, a 3-byte body gives 27.
        put_le64(b, c.declared == UINT64_MAX ? c.body.size() + 24 : c.declared);
        append(b, c.body);
        // Padding by total length works because the 40-byte file header and the 24-byte chunk
        // headers are multiples of 8. A 3-byte body gets 5 zero bytes, which the chunk size
        // doesn't count.
        while (b.size() % 8 != 0)
            b.push_back(0);
    }
    // Unlike the RIFF size, this one covers the complete file, its own header included.
    const uint64_t size = b.size();
    for (int i = 0; i < 8; ++i)
        b[16 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
    return b;
}

// Repeatable pseudo-random samples: the same seed gives the same bytes, so a test can call this
// again to get its expected data. Unsigned arithmetic makes the wraparound well defined.
bytes pcm16(size_t samples, uint32_t seed = 1) {
    bytes b;
    uint32_t x = seed;
    for (size_t i = 0; i < samples; ++i) {
        x = x * 1664525u + 1013904223u;
        // Takes the upper half of the state, since the low bits of such a generator repeat after
        // short periods.
        put_le16(b, x >> 16);
    }
    return b;
}

// Like `pcm16` but byte by byte, for data whose sample layout doesn't matter. The cast keeps bits
// 23 to 30 of the state.
bytes noise(size_t n, uint32_t seed) {
    bytes b;
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b.push_back(static_cast<uint8_t>(x >> 23));
    }
    return b;
}

// Valid ADPCM blocks: sane headers and arbitrary nibbles (every nibble is a valid code).
bytes ms_adpcm_blocks(uint16_t channels, uint16_t blockAlign, size_t blocks, uint32_t seed) {
    // A block starts with 7 header bytes per channel, grouped by field and not by channel: all
    // predictor indices, all deltas, all first samples, all second samples. `blockAlign` must be
    // at least 7 × channels, or the unsigned subtraction for the noise length wraps to a huge
    // number.
    bytes b;
    for (size_t k = 0; k < blocks; ++k) {
        // The remainder keeps the index in 0 to 6. `InvalidAdpcmBlocksAreSkipped` relies on 7
        // being the first bad value.
        for (uint16_t c = 0; c < channels; ++c)
            b.push_back(static_cast<uint8_t>((k + c) % 7));
        // The deltas differ from block to block, 16 then 56 then 96, so state carried over from
        // the wrong block would change the output.
        for (uint16_t c = 0; c < channels; ++c)
            put_le16(b, static_cast<uint32_t>(16 + 40 * k));
        for (uint16_t c = 0; c < channels; ++c)
            put_le16(b, static_cast<uint32_t>(1000 * c + k));
        // The negative value goes through unsigned arithmetic and keeps its two's complement low
        // 16 bits. Block 1 of channel 1 stores -501.
        for (uint16_t c = 0; c < channels; ++c)
            put_le16(b, static_cast<uint32_t>(-500 * c - k));
        // Shifting the seed by the block number gives each block different nibbles.
        append(b, noise(blockAlign - 7u * channels, seed + static_cast<uint32_t>(k)));
    }
    return b;
}

bytes ima_adpcm_blocks(uint16_t channels, uint16_t blockAlign, size_t blocks, uint32_t seed) {
    // The header here is 4 bytes per channel, kept together: sample, step index and a zero byte.
    // `blockAlign` must be at least 4 × channels for the subtraction below to hold.
    bytes b;
    for (size_t k = 0; k < blocks; ++k) {
        for (uint16_t c = 0; c < channels; ++c) {
            put_le16(b, static_cast<uint32_t>(300 * c + k));
            // The remainder keeps the step index in 0 to 88, the size of the step table.
            b.push_back(static_cast<uint8_t>((11 * k + c) % 89));
            b.push_back(0);
        }
        append(b, noise(blockAlign - 4u * channels, seed + static_cast<uint32_t>(k)));
    }
    return b;
}

// A reader over an exact-size heap copy, so any read past the end is a sanitizer error.
struct reader {
    // Must outlive `w`. The destructor body runs before the members are destroyed, so the buffer
    // still exists during the uninit.
    std::unique_ptr<uint8_t[]> block;
    size_t size = 0;
    wavio w{};
    bool ok = false;
    // Empty input still allocates one byte, but the init is given a null pointer and size 0.
    // Truncation to length 0 takes this path.
    explicit reader(const bytes& b) : block(new uint8_t[b.empty() ? 1 : b.size()]), size(b.size()) {
        if (!b.empty()) std::memcpy(block.get(), b.data(), b.size());
        ok = wavio_init_memory(&w, b.empty() ? nullptr : block.get(), size, nullptr);
    }
    ~reader() {
        // A failed init leaves nothing to release, so the uninit depends on `ok`.
        if (ok) wavio_uninit(&w);
    }
    // A copy would uninit the same `wavio` a second time. Deleting the copy operations also leaves
    // the type without implicit moves.
    reader(const reader&) = delete;
    reader& operator=(const reader&) = delete;
};

// Like a file: seeking past the end succeeds, reads there return nothing. With `clamp`, like a
// stream whose seeks stop at its end and still succeed. Counts calls so that a runaway loop
// shows as a failure rather than a hang, and the bytes read.
struct loose_stream {
    // Must stay the first member: tests write `loose_stream s{bytes}` and leave the other fields
    // at their defaults.
    bytes data;
    uint64_t pos = 0;
    uint64_t calls = 0;
    bool clamp = false;
    uint64_t bytesRead = 0;
};

// Past 100000 calls it reports the end of the data, which breaks a loop that never stops asking.
// The tests then see the count and fail.
size_t loose_read(void* pUserData, void* pOut, size_t n) {
    auto* s = static_cast<loose_stream*>(pUserData);
    if (++s->calls > 100000) return 0;
    // Comes before the subtraction, because `pos` may lie beyond the end after a seek and `left`
    // would wrap.
    if (s->pos >= s->data.size()) return 0;
    const uint64_t left = s->data.size() - s->pos;
    // A request across the end gives a short read: 10 bytes asked with 4 left returns 4.
    const size_t m = n < left ? n : static_cast<size_t>(left);
    std::memcpy(pOut, s->data.data() + s->pos, m);
    s->pos += m;
    s->bytesRead += m;
    return m;
}

// An origin other than current counts from the start. A refused seek leaves `pos` unchanged.
bool loose_seek(void* pUserData, int64_t offset, wavio_seek_origin origin) {
    auto* s = static_cast<loose_stream*>(pUserData);
    if (++s->calls > 100000) return false;
    const int64_t base = origin == wavio_seek_origin_current ? static_cast<int64_t>(s->pos) : 0;
    // `base` is never negative here, so a positive offset is the one way the sum can overflow. The
    // check must precede the addition, as signed overflow is undefined.
    if (offset > 0 && base > INT64_MAX - offset) return false;
    if (base + offset < 0) return false;
    s->pos = static_cast<uint64_t>(base + offset);
    if (s->clamp && s->pos > s->data.size()) s->pos = s->data.size();
    return true;
}

// Reads from the current position to the end in the form chosen by `T`. `limit` counts single
// values, not frames, and is tested before each call, so the result can exceed it by up to 333 ×
// channels values.
template <typename T> std::vector<T> read_all(wavio& w, uint64_t limit = 1 << 20) {
    std::vector<T> out;
    std::vector<T> buf(static_cast<size_t>(333) * w.channels);
    while (out.size() < limit) {
        uint64_t got;
        // Resolved at compile time, because the three read functions take different pointer types
        // and the unused branches wouldn't compile for another `T`.
        if constexpr (std::is_same_v<T, int16_t>) {
            got = wavio_read_pcm_frames_s16(&w, 333, buf.data());
        } else if constexpr (std::is_same_v<T, float>) {
            got = wavio_read_pcm_frames_f32(&w, 333, buf.data());
        } else {
            got = wavio_read_pcm_frames_s32(&w, 333, buf.data());
        }
        // A short but non-zero count doesn't end the loop; 0 does. A call that stops early after
        // delivering frames is thus followed by another.
        if (got == 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(got * w.channels));
    }
    return out;
}

// Size of a stored frame: from the sample width when it is whole bytes, otherwise the block align.
// Stereo 16-bit gives 4, while 12-bit stereo with a block align of 6 gives 6. Zero bits gives 0,
// so callers that divide must check.
uint32_t frame_bytes(const wavio& w) {
    return w.bitsPerSample % 8 == 0 ? w.channels * w.bitsPerSample / 8u : w.fmt.blockAlign;
}

// Reads everything there is in every form, seeks around; only the absence of faults and of
// runaway counts is checked.
void exercise(wavio& w) {
    // Corrupt headers can claim billions of frames, so each form stops at about 65536 values.
    const uint64_t cap = 1 << 16;
    EXPECT_LE(read_all<int16_t>(w, cap).size(), cap + 333u * w.channels);
    // Seek results are ignored on purpose: on damaged input a seek may fail, and the reads that
    // follow must cope with either position.
    wavio_seek_to_pcm_frame(&w, 0);
    read_all<float>(w, cap);
    wavio_seek_to_pcm_frame(&w, 0);
    read_all<int32_t>(w, cap);
    wavio_seek_to_pcm_frame(&w, w.totalFrameCount / 2);
    wavio_read_pcm_frames_s16(&w, 1000, nullptr);
    wavio_seek_to_pcm_frame(&w, UINT64_MAX);
    // Large enough for one frame of the widest input that opens, since `FmtChecks` expects more
    // than 256 channels to be refused.
    int16_t one[256];
    wavio_read_pcm_frames_s16(&w, 1, one);
    uint8_t raw[4096];
    wavio_seek_to_pcm_frame(&w, 1);
    const uint64_t bpf = frame_bytes(w);
    // Excludes frames of size 0, which would divide by zero, and frames that don't fit the buffer.
    // For stereo 16-bit this asks for 4096 / 4 = 1024 frames.
    if (bpf > 0 && bpf <= sizeof(raw)) wavio_read_pcm_frames(&w, sizeof(raw) / bpf, raw);
}

// 100 stereo frames of 16 bits: 44 header bytes, then 400 bytes of audio. `FileSources` computes
// its offsets from this layout.
bytes pcm_file() {
    return riff({{"fmt ", fmt_body(1, 2, 4, 16)}, {"data", pcm16(2 * 100)}});
}

// ----------------------------------------------------------------------------------------------

TEST(WavReader, ContainerHeaders) {
    // Four mono 16-bit frames, 8 bytes of data. The accepted rows must all give these frames back,
    // whatever the container.
    const std::vector<chunk> body = {{"fmt ", fmt_body(1, 1, 2, 16)}, {"data", pcm16(4)}};
    bytes wrongWave = riff(body);
    wrongWave[8] = 'w';
    bytes unknownMagic = riff(body);
    unknownMagic[0] = 'X';
    bytes badW64Guid = w64(body);
    badW64Guid[15] = 1;
    bytes smallW64 = w64(body);
    // The low byte of the 64-bit file size at offset 16; the `memset` clears the seven above it.
    // 79 and 80 then sit on either side of the smallest accepted size.
    smallW64[16] = 79;
    std::memset(smallW64.data() + 17, 0, 7);
    bytes w64At80 = smallW64;
    w64At80[16] = 80;
    // The ds64 sample count of 0 doesn't mean an empty file: the valid rf64 row with the same
    // arguments expects 4 frames, from 8 data bytes at 2 per frame.
    bytes dataFirst = rf64(8, 0, body);
    dataFirst[12] = 'D'; // ds64 must come first

    struct row {
        const char* name;
        bytes file;
        bool opens;
        wavio_container container;
    } rows[] = {
        {"riff size 35", riff(body, 35), false, wavio_container_riff},
        {"riff size 36", riff(body, 36), true, wavio_container_riff},
        {"riff", riff(body), true, wavio_container_riff},
        {"wrong WAVE", wrongWave, false, wavio_container_riff},
        {"unknown magic", unknownMagic, false, wavio_container_riff},
        {"rf64", rf64(8, 0, body), true, wavio_container_rf64},
        {"rf64 riff size not all ones", rf64(8, 0, body, 100), false, wavio_container_rf64},
        {"rf64 without ds64", dataFirst, false, wavio_container_rf64},
        {"w64", w64(body), true, wavio_container_w64},
        {"w64 wrong guid", badW64Guid, false, wavio_container_w64},
        {"w64 size 79", smallW64, false, wavio_container_w64},
        {"w64 size 80", w64At80, true, wavio_container_w64},
    };
    for (const row& r : rows) {
        reader rd(r.file);
        EXPECT_EQ(rd.ok, r.opens) << r.name;
        // Also tests `r.opens`, so a file that opened unexpectedly reports that one failure and
        // isn't held to contents it was never meant to have.
        if (rd.ok && r.opens) {
            EXPECT_EQ(rd.w.container, r.container) << r.name;
            EXPECT_EQ(rd.w.totalFrameCount, 4u) << r.name;
            const std::vector<int16_t> got = read_all<int16_t>(rd.w);
            ASSERT_EQ(got.size(), 4u) << r.name;
            // Compares decoded integers with the stored little-endian bytes, which matches on a
            // little-endian host. Other `memcmp` checks of samples here do the same.
            EXPECT_EQ(std::memcmp(got.data(), pcm16(4).data(), 8), 0) << r.name;
        }
    }

    wavio w;
    // A valid pointer, so that the size of 0 is what gets refused in the first call and the null
    // reader in the third.
    const uint8_t one = 0;
    EXPECT_FALSE(wavio_init_memory(&w, &one, 0, nullptr));
    EXPECT_FALSE(wavio_init_memory(&w, nullptr, 10, nullptr));
    EXPECT_FALSE(wavio_init_memory(nullptr, &one, 1, nullptr));
    // A null reader is reported through the result code.
    EXPECT_EQ(wavio_uninit(nullptr), BV_INVALID_ARGS);
}

TEST(WavReader, ChunkWalk) {
    const bytes fmt = fmt_body(1, 1, 2, 16);
    const bytes audio = pcm16(6);
    // 6 bytes against the 12 of `audio`, with another seed, so that taking the wrong data chunk
    // shows in both the size and the samples.
    const bytes other = pcm16(3, 9);
    // `dataPos` is the offset of the first audio byte. In "extra chunks": 12 for the header, LIST
    // 8 + 5 + 1, JUNK 8 + 4, fmt 8 + 16, JUNK 8 + 3 + 1, data header 8, in total 82. In the Wave64
    // row: 40 + (24 + 3 + 5) + (24 + 16) + 24 = 136.
    struct row {
        const char* name;
        bytes file;
        bool opens;
        uint64_t dataPos;
    } rows[] = {
        // LIST (odd, padded) and JUNK around the chunks of interest.
        {"extra chunks",
         riff({{"LIST", bytes(5, 7)},
               {"JUNK", bytes(4)},
               {"fmt ", fmt},
               {"JUNK", bytes(3)},
               {"data", audio},
               {"LIST", bytes(9)}}),
         true, 12 + 14 + 12 + 24 + 12 + 8},
        {"data before fmt only", riff({{"data", audio}, {"fmt ", fmt}}), false, 0},
        {"data before and after fmt", riff({{"data", other}, {"fmt ", fmt}, {"data", audio}}), true,
         12 + 14 + 24 + 8},
        {"second data ignored", riff({{"fmt ", fmt}, {"data", audio}, {"data", other}}), true,
         12 + 24 + 8},
        {"no data", riff({{"fmt ", fmt}, {"JUNK", bytes(8)}}), false, 0},
        {"no fmt", riff({{"JUNK", bytes(8)}, {"data", audio}}), false, 0},
        // Wave64: a 27-byte chunk (3-byte body) is followed by 5 padding bytes.
        {"w64 size 27", w64({{"junk", bytes(3)}, {"fmt ", fmt}, {"data", audio}}), true,
         40 + 32 + 40 + 24},
    };
    for (const row& r : rows) {
        reader rd(r.file);
        // An assertion, since the reads below need the reader to be in the expected state.
        ASSERT_EQ(rd.ok, r.opens) << r.name;
        if (!rd.ok) continue;
        EXPECT_EQ(rd.w.dataChunkPos, r.dataPos) << r.name;
        EXPECT_EQ(rd.w.dataChunkSize, audio.size()) << r.name;
        std::vector<int16_t> got(6);
        ASSERT_EQ(wavio_read_pcm_frames_s16(&rd.w, 6, got.data()), 6u) << r.name;
        EXPECT_EQ(std::memcmp(got.data(), audio.data(), audio.size()), 0) << r.name;
        // A second read gives 0, so bytes of a chunk after the audio never come out as samples.
        EXPECT_EQ(wavio_read_pcm_frames_s16(&rd.w, 6, got.data()), 0u) << r.name;
    }
}

TEST(WavReader, FmtChecks) {
    // The JUNK chunk behind fmt shows whether the reader steps over the unread rest of an fmt body
    // and its padding. If it stopped a byte off, the data chunk wouldn't be found.
    auto with_fmt = [](const bytes& fmt) {
        return riff({{"fmt ", fmt}, {"JUNK", bytes(2)}, {"data", pcm16(8)}});
    };
    bytes shortFmt = fmt_body(1, 1, 2, 16);
    shortFmt.resize(14);
    // 18 bytes: the basic body plus an extension size of 0.
    bytes ext18 = fmt_body(1, 1, 2, 16);
    put_le16(ext18, 0);
    // One stray byte where a two-byte extension size would be. `riff` adds a pad byte after it,
    // and the file is still expected to open.
    bytes ext17 = fmt_body(1, 1, 2, 16);
    ext17.push_back(0x22);
    bytes longExt = fmt_body(1, 1, 2, 16); // claims 300 extension bytes in an 20-byte body
    put_le16(longExt, 300);
    put_le16(longExt, 0);
    // The extension size field still says 22 while the body ends after 30 of its 40 bytes.
    bytes extTruncated = fmt_extensible(1, 1, 2, 16);
    extTruncated.resize(30);
    bytes extNoExtension = fmt_body(WAVIO_FORMAT_EXTENSIBLE, 1, 2, 16);
    // Limits come in pairs, the last accepted value and the first refused one: rate 384000 and
    // 384001, channels 256 and 257, bits 64 and 65. For stereo ADPCM the smallest block is its
    // header: 2 × 7 = 14 bytes for tag 2, 2 × 4 = 8 for tag 0x11.
    struct row {
        const char* name;
        bytes fmt;
        bool opens;
        // The tag after the sub-format has replaced the extensible one. Rows that don't open carry
        // 0, which isn't compared.
        uint16_t resolved;
    } rows[] = {
        {"plain", fmt_body(1, 1, 2, 16), true, 1},
        {"body 14", shortFmt, false, 0},
        {"body 17", ext17, true, 1},
        {"body 18", ext18, true, 1},
        {"extension longer than body", longExt, true, 1},
        {"extensible float", fmt_extensible(3, 1, 4, 32), true, 3},
        {"extensible pcm", fmt_extensible(1, 1, 2, 16), true, 1},
        {"extensible size 20", fmt_extensible(1, 1, 2, 16, 20), false, 0},
        {"extensible body 30", extTruncated, false, 0},
        {"extensible body 16", extNoExtension, false, 0},
        {"extensible gsm", fmt_extensible(0x31, 1, 65, 0), false, 0},
        {"rate 0", fmt_body(1, 1, 2, 16, 0), false, 0},
        {"rate 384000", fmt_body(1, 1, 2, 16, 384000), true, 1},
        {"rate 384001", fmt_body(1, 1, 2, 16, 384001), false, 0},
        {"channels 0", fmt_body(1, 0, 2, 16), false, 0},
        {"channels 256", fmt_body(1, 256, 2, 8), true, 1},
        {"channels 257", fmt_body(1, 257, 2, 16), false, 0},
        {"channels 65535", fmt_body(1, 65535, 2, 16), false, 0},
        {"bits 0", fmt_body(1, 1, 2, 0), false, 0},
        {"bits 64", fmt_body(1, 1, 8, 64), true, 1},
        {"bits 65", fmt_body(1, 1, 2, 65), false, 0},
        {"block align 0", fmt_body(1, 1, 0, 16), false, 0},
        {"gsm", fmt_body(0x31, 1, 65, 0), false, 0},
        {"mp3", fmt_body(0x55, 1, 1, 0), false, 0},
        {"tag 0", fmt_body(0, 1, 2, 16), false, 0},
        {"ms adpcm 3 channels", fmt_body(2, 3, 256, 4), false, 0},
        {"ima adpcm 6 channels", fmt_body(0x11, 6, 256, 4), false, 0},
        {"ms adpcm block below header", fmt_body(2, 2, 13, 4), false, 0},
        {"ms adpcm block at header", fmt_body(2, 2, 14, 4), true, 2},
        {"ima adpcm block below header", fmt_body(0x11, 2, 7, 4), false, 0},
        {"ima adpcm block at header", fmt_body(0x11, 2, 8, 4), true, 0x11},
    };
    for (const row& r : rows) {
        reader rd(with_fmt(r.fmt));
        EXPECT_EQ(rd.ok, r.opens) << r.name;
        if (rd.ok) {
            EXPECT_EQ(rd.w.resolvedFormatTag, r.resolved) << r.name;
            // 16 bytes are the 8 samples written by `with_fmt`, which proves the walk reached the
            // right chunk.
            EXPECT_EQ(rd.w.dataChunkSize, 16u) << r.name;
            exercise(rd.w);
        }
    }
}

TEST(WavReader, FrameCounts) {
    bytes fact;
    put_le32(fact, 700);
    bytes bigFact;
    put_le32(bigFact, 1000000);
    bytes w64Fact;
    // In Wave64 this count is written with 8 bytes, against 4 in the RIFF rows.
    put_le64(w64Fact, 3);
    // Two frames come from the header and two from each further byte: 2 + 2 × (256 - 7) = 500.
    const bytes ms = ms_adpcm_blocks(1, 256, 3, 5);      // 500 frames a block
    // One frame comes from the header and one from each further byte, as two nibbles serve two
    // channels: 1 + (512 - 8) = 505.
    const bytes ima = ima_adpcm_blocks(2, 512, 2, 6);    // 505 frames a block
    const bytes msShort = ms_adpcm_blocks(1, 256, 1, 7); // 500 frames, then a 20-byte block
    bytes msTail = msShort;
    // The cut block still counts: 2 + 2 × (20 - 7) = 28 frames, which the row writes as 2 × (20 -
    // 6).
    append(msTail, bytes(ms.begin(), ms.begin() + 20));
    // Uncompressed reads run to the end of the data chunk even when a count promises less.
    struct row {
        const char* name;
        bytes file;
        // The value expected in `totalFrameCount`. Incomplete frames are dropped: 1001 bytes at 2
        // per frame count as 500.
        uint64_t frames;
        uint64_t readable = UINT64_MAX; // the frame count by default
    } rows[] = {
        {"1001 bytes mono 16-bit", riff({{"fmt ", fmt_body(1, 1, 2, 16)}, {"data", bytes(1001)}}),
         500},
        {"12-bit counts by block align",
         riff({{"fmt ", fmt_body(1, 2, 6, 12)}, {"data", bytes(60)}}), 10},
        {"ms adpcm computed", riff({{"fmt ", fmt_body(2, 1, 256, 4)}, {"data", ms}}), 1500},
        {"ms adpcm fact after data",
         riff({{"fmt ", fmt_body(2, 1, 256, 4)}, {"data", ms}, {"fact", fact}}), 700},
        {"ms adpcm fact beyond the blocks",
         riff({{"fmt ", fmt_body(2, 1, 256, 4)}, {"fact", bigFact}, {"data", ms}}), 1500},
        {"ms adpcm partial block", riff({{"fmt ", fmt_body(2, 1, 256, 4)}, {"data", msTail}}),
         500 + 2 * (20 - 6)},
        {"ima adpcm ignores fact",
         riff({{"fmt ", fmt_body(0x11, 2, 512, 4)}, {"fact", fact}, {"data", ima}}), 1010},
        {"pcm fact ignored",
         riff({{"fmt ", fmt_body(1, 1, 2, 16)}, {"fact", fact}, {"data", bytes(20)}}), 10},
        {"pcm short fact",
         riff({{"fmt ", fmt_body(1, 1, 2, 16)}, {"fact", bytes(2)}, {"data", bytes(20)}}), 10},
        {"w64 fact counts for pcm",
         w64({{"fmt ", fmt_body(1, 1, 2, 16)}, {"fact", w64Fact}, {"data", bytes(20)}}), 3, 10},
        {"w64 fact beyond data is clamped",
         w64({{"fmt ", fmt_body(1, 1, 2, 16)}, {"fact", bigFact}, {"data", bytes(20)}}), 10},
        {"rf64 ds64 count", rf64(20, 4, {{"fmt ", fmt_body(1, 1, 2, 16)}, {"data", bytes(20)}}), 4,
         10},
        {"rf64 ds64 count beyond data",
         rf64(20, 99, {{"fmt ", fmt_body(1, 1, 2, 16)}, {"data", bytes(20)}}), 10},
        {"ms adpcm data shorter than a header",
         riff({{"fmt ", fmt_body(2, 2, 512, 4)}, {"data", bytes(5)}}), 0},
    };
    for (const row& r : rows) {
        reader rd(r.file);
        ASSERT_TRUE(rd.ok) << r.name;
        EXPECT_EQ(rd.w.totalFrameCount, r.frames) << r.name;
        // The two numbers part where a stored count is lower than the data: the Wave64 row
        // promises 3 frames, yet 20 bytes at 2 per frame let 10 be read.
        const uint64_t readable = r.readable == UINT64_MAX ? r.frames : r.readable;
        EXPECT_EQ(read_all<int16_t>(rd.w).size(), readable * rd.w.channels) << r.name;
    }
}

// One stored frame of each kind, read in all three forms.
TEST(WavReader, ConversionRules) {
    // Copies the float's bits in host order, which equals the file's order on a little-endian
    // machine.
    auto f32bytes = [](float x) {
        bytes b(4);
        std::memcpy(b.data(), &x, 4);
        return b;
    };
    auto f64bytes = [](double x) {
        bytes b(8);
        std::memcpy(b.data(), &x, 8);
        return b;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each row's data is one sample as stored, and the three results are independent expectations.
    // Wider integers keep their upper bits: 24-bit 0x007FFF becomes 0x7F in 16 bits and 0x7FFF00
    // in 32.
    struct row {
        const char* name;
        uint16_t tag;
        uint16_t bits;
        uint16_t blockAlign;
        bytes sample;
        // The float rows follow (x + 1) × 32767.5, cut to an integer, minus 32768, after clamping
        // x to -1 to 1. For 0.5 that is 49151 - 32768 = 16383; for 0 it is 32767 - 32768 = -1, so
        // silence isn't 0 here.
        int16_t s16;
        // Not clamped for float input: 1.5 stays 1.5, though both integer forms saturate.
        float f32;
        // Float input is scaled by 2^31 and cut toward zero, so 0.3 gives 644245094. NaN gives 0.
        int32_t s32;
    } rows[] = {
        {"u8 0x80", 1, 8, 1, {0x80}, 0, 128 * 0.007843138f - 1.0f, 0},
        {"u8 0x00", 1, 8, 1, {0x00}, -32768, -1.0f, INT32_MIN},
        {"u8 0xFF", 1, 8, 1, {0xFF}, 32512, 255 * 0.007843138f - 1.0f, 127 << 24},
        {"s16 min", 1, 16, 2, {0x00, 0x80}, -32768, -1.0f, INT32_MIN},
        {"s16 -1", 1, 16, 2, {0xFF, 0xFF}, -1, -1.0f / 32768, -65536},
        {"s24 min", 1, 24, 3, {0x00, 0x00, 0x80}, -32768, -1.0f, INT32_MIN},
        {"s24 small", 1, 24, 3, {0xFF, 0x7F, 0x00}, 0x7F, 32767.0f / 8388608, 0x7FFF00},
        {"s32 max", 1, 32, 4, {0xFF, 0xFF, 0xFF, 0x7F}, 32767, 1.0f, INT32_MAX},
        {"s32 odd",
         1,
         32,
         4,
         {0x01, 0x00, 0x01, 0x80},
         -32767,
         static_cast<float>(-2147418111 / 2147483648.0),
         -2147418111},
        {"s40",
         1,
         40,
         5,
         {0x12, 0x34, 0x56, 0x78, 0x9A},
         static_cast<int16_t>(0x9A78),
         static_cast<float>(static_cast<int64_t>(0x9A78563412000000ull)) * 0x1p-63f,
         static_cast<int32_t>(0x9A785634u)},
        // 0x4007060504030201 rounds to the float 0x400706 × 2^40.
        {"s64", 1, 64, 8, {1, 2, 3, 4, 5, 6, 7, 0x40}, 0x4007, 0x400706 / 8388608.0f, 0x40070605},
        {"pcm 9 bytes yields 0", 1, 12, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 0.0f, 0},
        {"f32 1", 3, 32, 4, f32bytes(1.0f), 32767, 1.0f, INT32_MAX},
        {"f32 0", 3, 32, 4, f32bytes(0.0f), -1, 0.0f, 0},
        {"f32 -1", 3, 32, 4, f32bytes(-1.0f), -32768, -1.0f, INT32_MIN},
        {"f32 1.5 clamps", 3, 32, 4, f32bytes(1.5f), 32767, 1.5f, INT32_MAX},
        {"f32 -3 clamps", 3, 32, 4, f32bytes(-3.0f), -32768, -3.0f, INT32_MIN},
        {"f32 0.5", 3, 32, 4, f32bytes(0.5f), 16383, 0.5f, 1073741824},
        {"f32 -0.25", 3, 32, 4, f32bytes(-0.25f), -8193, -0.25f, -536870912},
        {"f32 nan", 3, 32, 4, f32bytes(nan), -1, nan, 0},
        {"f64 0.3", 3, 64, 8, f64bytes(0.3), 9829, 0.3f, 644245094},
        {"f64 -1e-10", 3, 64, 8, f64bytes(-1e-10), -1, static_cast<float>(-1e-10), 0},
        {"f64 2", 3, 64, 8, f64bytes(2.0), 32767, 2.0f, INT32_MAX},
        {"float 2 bytes yields 0", 3, 16, 2, {0x00, 0x3C}, 0, 0.0f, 0},
        {"alaw 0x00", 6, 8, 1, {0x00}, -5504, -5504.0f / 32768, -5504 * 65536},
        {"alaw 0xD5", 6, 8, 1, {0xD5}, 8, 8.0f / 32768, 8 * 65536},
        {"mulaw 0x00", 7, 8, 1, {0x00}, -32124, -32124.0f / 32768, -32124 * 65536},
        {"mulaw 0xFF", 7, 8, 1, {0xFF}, 0, 0.0f, 0},
        {"mulaw 0x80", 7, 8, 1, {0x80}, 32124, 32124.0f / 32768, 32124 * 65536},
    };
    for (const row& r : rows) {
        // One mono frame whose size is the block align, which the count of 1 below confirms.
        reader rd(riff({{"fmt ", fmt_body(r.tag, 1, r.blockAlign, r.bits)}, {"data", r.sample}}));
        ASSERT_TRUE(rd.ok) << r.name;
        ASSERT_EQ(rd.w.totalFrameCount, 1u) << r.name;
        // A value that no row expects, so an output left unwritten fails the comparison.
        int16_t s16 = 12345;
        float f32 = 12345;
        int32_t s32 = 12345;
        EXPECT_EQ(wavio_read_pcm_frames_s16(&rd.w, 1, &s16), 1u) << r.name;
        // The file has a single frame and the read just consumed it, so each form needs a rewind
        // first.
        ASSERT_TRUE(wavio_seek_to_pcm_frame(&rd.w, 0));
        EXPECT_EQ(wavio_read_pcm_frames_f32(&rd.w, 1, &f32), 1u) << r.name;
        ASSERT_TRUE(wavio_seek_to_pcm_frame(&rd.w, 0));
        EXPECT_EQ(wavio_read_pcm_frames_s32(&rd.w, 1, &s32), 1u) << r.name;
        EXPECT_EQ(s16, r.s16) << r.name;
        // NaN compares unequal to itself, so it needs its own check.
        if (std::isnan(r.f32)) {
            EXPECT_TRUE(std::isnan(f32)) << r.name;
        } else {
            EXPECT_EQ(f32, r.f32) << r.name;
        }
        EXPECT_EQ(s32, r.s32) << r.name;
    }
}

// Frames wider than their samples (bits not a multiple of 8, or block align beyond the samples)
// and a bytes-per-sample of 0 neither divide by zero nor misplace channels.
TEST(WavReader, OddFrameLayouts) {
    // 12-bit stereo in 5-byte blocks: 2-byte samples and one byte of slack per frame.
    bytes data;
    // The frames are (1, -2), (101, -102) and (201, -202). With distinct values per channel and
    // frame, a shift by one sample or by the slack byte can't go unnoticed.
    for (int f = 0; f < 3; ++f) {
        put_le16(data, static_cast<uint32_t>(100 * f + 1));
        put_le16(data, static_cast<uint32_t>(-100 * f - 2));
        data.push_back(0x55);
    }
    reader wide(riff({{"fmt ", fmt_body(1, 2, 5, 12)}, {"data", data}}));
    ASSERT_TRUE(wide.ok);
    // 5 / 2 gives 2 bytes per sample; the reader must advance by 5 and not by 2 × 2.
    EXPECT_EQ(read_all<int16_t>(wide.w), (std::vector<int16_t>{1, -2, 101, -102, 201, -202}));

    // 4-bit PCM, 2 channels in a 1-byte block: 0 bytes per sample.
    reader zero(riff({{"fmt ", fmt_body(1, 2, 1, 4)}, {"data", bytes(7, 0x77)}}));
    ASSERT_TRUE(zero.ok);
    EXPECT_EQ(zero.w.totalFrameCount, 7u);
    // The stored bytes are 0x77, so the 14 zeros show that output was filled in without taking it
    // from the data.
    EXPECT_EQ(read_all<float>(zero.w), std::vector<float>(14, 0.0f));
    ASSERT_TRUE(wavio_seek_to_pcm_frame(&zero.w, 3));
    // 7 - 3 = 4 frames remain, times 2 channels.
    EXPECT_EQ(read_all<int32_t>(zero.w), std::vector<int32_t>(8, 0));
    uint8_t raw[7];
    ASSERT_TRUE(wavio_seek_to_pcm_frame(&zero.w, 0));
    // The as-stored form needs no sample width: it delivers 7 frames of one byte each.
    EXPECT_EQ(wavio_read_pcm_frames(&zero.w, 7, raw), 7u);

    // Frames wider than the 4096-byte scratch block yield nothing in the converting reads.
    reader huge(riff({{"fmt ", fmt_body(1, 1, 5000, 12)}, {"data", bytes(10000)}}));
    ASSERT_TRUE(huge.ok);
    // The count is unaffected: 10000 / 5000 = 2 frames exist although the converting form returns
    // none of them.
    EXPECT_EQ(huge.w.totalFrameCount, 2u);
    float f[1];
    EXPECT_EQ(wavio_read_pcm_frames_f32(&huge.w, 1, f), 0u);
}

TEST(WavReader, SixteenBitIsDeliveredAsStored) {
    const bytes audio = pcm16(2 * 1000, 3);
    reader rd(riff({{"fmt ", fmt_body(1, 2, 4, 16)}, {"data", audio}}));
    ASSERT_TRUE(rd.ok);
    const std::vector<int16_t> got = read_all<int16_t>(rd.w);
    // Two bytes per value. Checked first, because the `memcmp` covers the whole of `audio`.
    ASSERT_EQ(got.size() * 2, audio.size());
    EXPECT_EQ(std::memcmp(got.data(), audio.data(), audio.size()), 0);
    ASSERT_TRUE(wavio_seek_to_pcm_frame(&rd.w, 0));
    const std::vector<float> f = read_all<float>(rd.w);
    // Exact equality is fine: a 16-bit integer divided by a power of two has no rounding in a
    // float.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(f[i], got[i] / 32768.0f) << i;
}

TEST(WavReader, MsAdpcmBlockOrderAndArithmetic) {
    // Stereo: coefficient sets 0, deltas 16, sample1 (100, 200), sample2 (300, 400), then one
    // byte: left nibble 1, right nibble 0.
    bytes stereo = {0, 0};
    // The order is both deltas, both first samples, both second samples. Swapping field and
    // channel order here would build a different, still decodable block.
    for (uint32_t v : {16u, 16u, 100u, 200u, 300u, 400u})
        put_le16(stereo, v);
    stereo.push_back(0x10);
    // 15 bytes are the 14 of the stereo header and one data byte, which holds one nibble per
    // channel: 2 + 1 = 3 frames.
    reader st(riff({{"fmt ", fmt_body(2, 2, 15, 4)}, {"data", stereo}}));
    ASSERT_TRUE(st.ok);
    EXPECT_EQ(st.w.totalFrameCount, 3u);
    // The second sample is the older one and comes out first: 300, 400, then 100, 200. Set 0
    // predicts the previous sample, so the left nibble adds 1 × 16 to 100 and the right one adds 0
    // to 200.
    EXPECT_EQ(read_all<int16_t>(st.w), (std::vector<int16_t>{300, 400, 100, 200, 116, 200}));

    // Mono, set 1 (512, -256), delta 20, sample1 1000, sample2 900; byte 0x1F:
    // +1: (1000×512 − 900×256) >> 8 = 1100, + 20 → 1120; delta (20×230) >> 8 = 17.
    // −1: (1120×512 − 1000×256) >> 8 = 1240, − 17 → 1223.
    bytes mono = {1};
    for (uint32_t v : {20u, 1000u, 900u})
        put_le16(mono, v);
    mono.push_back(0x1F);
    reader mo(riff({{"fmt ", fmt_body(2, 1, 8, 4)}, {"data", mono}}));
    ASSERT_TRUE(mo.ok);
    EXPECT_EQ(read_all<int16_t>(mo.w), (std::vector<int16_t>{900, 1000, 1120, 1223}));
    // Decoding again after the rewind must reload the block header; predictor state left from the
    // first pass would change the result.
    ASSERT_TRUE(wavio_seek_to_pcm_frame(&mo.w, 0));
    // ADPCM decodes to 16 bits, and the 32-bit form places that in the upper half.
    EXPECT_EQ(read_all<int32_t>(mo.w),
              (std::vector<int32_t>{900 << 16, 1000 << 16, 1120 << 16, 1223 << 16}));
    ASSERT_TRUE(wavio_seek_to_pcm_frame(&mo.w, 0));
    EXPECT_EQ(read_all<float>(mo.w), (std::vector<float>{900 / 32768.0f, 1000 / 32768.0f,
                                                         1120 / 32768.0f, 1223 / 32768.0f}));
}

TEST(WavReader, ImaAdpcmArithmetic) {
    // Sample 0, step index 0 (step 7). Nibble 7: 0 + 1 + 3 + 7 = 11, index 8 (step 16);
    // nibble 0: +2 → 13, index 7 (step 14); nibble 8: −1 → 12, index 6 (13); nibble 0: +1 → 13.
    bytes block = {0, 0, 0, 0, 0x07, 0x08, 0x00, 0x00};
    reader rd(riff({{"fmt ", fmt_body(0x11, 1, 8, 4)}, {"data", block}}));
    ASSERT_TRUE(rd.ok);
    // One sample from the header and 2 from each of 4 data bytes: 1 + 8 = 9.
    EXPECT_EQ(rd.w.totalFrameCount, 9u);
    const std::vector<int16_t> got = read_all<int16_t>(rd.w);
    ASSERT_EQ(got.size(), 9u);
    // Just the five values worked out above are compared; the remaining four are covered by the
    // count alone.
    EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + 5),
              (std::vector<int16_t>{0, 11, 13, 12, 13}));

    // Stereo groups: 4 bytes of the left channel, then 4 of the right, low nibble first.
    bytes st = {0, 0, 0, 0, 0, 0, 0, 0};
    // 0x07 holds nibble 7 first and 0x70 holds it second, so the jump to 11 falls on frame 1 at
    // the left and frame 2 at the right. A decoder with the nibbles or the groups swapped puts it
    // elsewhere.
    append(st, {0x07, 0, 0, 0, 0x70, 0, 0, 0});
    reader sr(riff({{"fmt ", fmt_body(0x11, 2, 16, 4)}, {"data", st}}));
    ASSERT_TRUE(sr.ok);
    const std::vector<int16_t> s = read_all<int16_t>(sr.w);
    // 9 frames of 2 interleaved values, so `s[2 * frame + channel]` is the sample looked at below.
    ASSERT_EQ(s.size(), 18u);
    EXPECT_EQ(s[2], 11); // frame 1 left: nibble 7
    EXPECT_EQ(s[3], 0);  // frame 1 right: nibble 0 gives 7 >> 3 = 0
    EXPECT_EQ(s[5], 11); // frame 2 right: nibble 7
}

// A bad block header passes over its block and ends the call; the next call goes on.
TEST(WavReader, InvalidAdpcmBlocksAreSkipped) {
    struct row {
        const char* name;
        uint16_t tag;
        uint16_t channels;
        uint16_t blockAlign;
        bytes blocks;
        // An offset into the data that lands in the second block's header. 40 + 6 skips one
        // 40-byte block, then the 4 header bytes of the left channel and the 2 sample bytes of the
        // right.
        size_t badHeaderByte;
        uint8_t badValue;
        // For the 36-byte mono block: 1 + 2 × 32 = 65. For the 44-byte stereo block with tag 2: 2
        // + (44 - 14) = 32.
        uint64_t framesPerBlock;
    } rows[] = {
        {"ima step index 89", 0x11, 1, 36, ima_adpcm_blocks(1, 36, 3, 1), 36 + 2, 89, 65},
        {"ima stereo right step index 200", 0x11, 2, 40, ima_adpcm_blocks(2, 40, 3, 1), 40 + 6, 200,
         33},
        {"ms coefficient index 7", 2, 1, 38, ms_adpcm_blocks(1, 38, 3, 1), 38, 7, 64},
        {"ms stereo right index 7", 2, 2, 44, ms_adpcm_blocks(2, 44, 3, 1), 44 + 1, 7, 32},
    };
    for (const row& r : rows) {
        const uint16_t channels = r.channels;
        reader good(
            riff({{"fmt ", fmt_body(r.tag, channels, r.blockAlign, 4)}, {"data", r.blocks}}));
        ASSERT_TRUE(good.ok) << r.name;
        const std::vector<int16_t> all = read_all<int16_t>(good.w);
        // Makes sure the unspoiled blocks decode in full, since parts of `all` serve as the
        // expected output.
        ASSERT_EQ(all.size(), 3 * r.framesPerBlock * channels) << r.name;

        bytes bad = r.blocks;
        bad[r.badHeaderByte] = r.badValue;
        reader rd(riff({{"fmt ", fmt_body(r.tag, channels, r.blockAlign, 4)}, {"data", bad}}));
        ASSERT_TRUE(rd.ok) << r.name;
        // Room for 1000 frames against at most 195 in the file, so a call ends because of the data
        // and not because the request was met.
        std::vector<int16_t> buf(1000 * channels);
        EXPECT_EQ(wavio_read_pcm_frames_s16(&rd.w, 1000, buf.data()), r.framesPerBlock) << r.name;
        buf.resize(r.framesPerBlock * channels);
        EXPECT_EQ(buf, std::vector<int16_t>(all.begin(),
                                            all.begin() + static_cast<ptrdiff_t>(buf.size())))
            << r.name;
        // The third block decodes as it did in the good stream.
        std::vector<int16_t> third(1000 * channels);
        // Possible because blocks don't depend on each other: the third header restarts the
        // decoder, so losing the second block leaves no trace.
        ASSERT_EQ(wavio_read_pcm_frames_s16(&rd.w, 1000, third.data()), r.framesPerBlock) << r.name;
        third.resize(r.framesPerBlock * channels);
        EXPECT_EQ(third,
                  std::vector<int16_t>(all.end() - static_cast<ptrdiff_t>(third.size()), all.end()))
            << r.name;
    }
}

// The fixtures of the sample formats, for the seek and skip tables.
struct format_case {
    // Used in failure messages, since all formats run through the same test body.
    const char* name;
    bytes file;
};

std::vector<format_case> format_cases() {
    std::vector<format_case> cases;
    // The LIST chunk after the audio is filled with 0x55, so a read past the data picks up visible
    // values. Its 8 + 64 = 72 bytes are subtracted by name of that number in
    // `CutOffInputsSkipAndSeekNoFurtherThanTheirData`; change both together.
    auto add = [&](const char* name, const bytes& fmt, const bytes& data) {
        cases.push_back({name, riff({{"fmt ", fmt}, {"data", data}, {"LIST", bytes(64, 0x55)}})});
    };
    add("u8 mono", fmt_body(1, 1, 1, 8), noise(3001, 1));
    add("s16 stereo", fmt_body(1, 2, 4, 16), noise(4 * 2500, 2));
    // The shortest case with 700 frames. `SeekMatchesSequentialRead` needs more than 600 in each.
    add("s24 6ch", fmt_body(1, 6, 18, 24), noise(18 * 700, 3));
    add("s32 stereo", fmt_body(1, 2, 8, 32), noise(8 * 900, 4));
    // Random bits can form NaN, which the users of these fixtures must allow for when they compare
    // floats.
    add("f32 stereo", fmt_body(3, 2, 8, 32), noise(8 * 900, 11));
    add("f64 mono", fmt_body(3, 1, 8, 64), noise(8 * 900, 12));
    add("alaw stereo", fmt_body(6, 2, 2, 8), noise(2 * 3000, 5));
    add("mulaw mono", fmt_body(7, 1, 1, 8), noise(5000, 6));
    add("ms adpcm mono", fmt_body(2, 1, 256, 4), ms_adpcm_blocks(1, 256, 9, 7));
    add("ms adpcm stereo", fmt_body(2, 2, 512, 4), ms_adpcm_blocks(2, 512, 5, 8));
    add("ima adpcm mono", fmt_body(0x11, 1, 256, 4), ima_adpcm_blocks(1, 256, 9, 9));
    add("ima adpcm stereo", fmt_body(0x11, 2, 512, 4), ima_adpcm_blocks(2, 512, 5, 10));
    return cases;
}

TEST(WavReader, SeekMatchesSequentialRead) {
    for (const format_case& fc : format_cases()) {
        reader rd(fc.file);
        ASSERT_TRUE(rd.ok) << fc.name;
        // The 32-bit integer form turns NaN into 0, so all samples can be compared with plain
        // equality.
        const std::vector<int32_t> all = read_all<int32_t>(rd.w);
        const uint64_t n = rd.w.totalFrameCount;
        const uint32_t ch = rd.w.channels;
        ASSERT_EQ(all.size(), n * ch) << fc.name;
        // The highest fixed target is 400 and 100 frames are read from it, so the fixed targets
        // must all lie well inside the file.
        ASSERT_GT(n, 600u) << fc.name;
        // Forward, inside the first ADPCM block, past the end, then backwards.
        const uint64_t targets[] = {0, 1, 37, 250, n - 1, n, n + 5, UINT64_MAX, 400, 2, 0, 300};
        for (uint64_t t : targets) {
            ASSERT_TRUE(wavio_seek_to_pcm_frame(&rd.w, t)) << fc.name << " " << t;
            // A seek at or beyond the end succeeds and lands on the last frame. With n = 700,
            // target 705 gives position 699, from where one frame can be read.
            const uint64_t at = t >= n ? n - 1 : t;
            EXPECT_EQ(rd.w.readCursor, at) << fc.name;
            std::vector<int32_t> got(100 * ch);
            const uint64_t expected = n - at < 100 ? n - at : 100;
            ASSERT_EQ(wavio_read_pcm_frames_s32(&rd.w, 100, got.data()), expected)
                << fc.name << " " << t;
            for (size_t i = 0; i < expected * ch; ++i) {
                ASSERT_EQ(got[i], all[static_cast<size_t>(at * ch + i)]) << fc.name << " " << t;
            }
        }
    }
}

// A null output consumes frames in every format and read form; what follows is unchanged.
TEST(WavReader, NullOutputSkips) {
    for (const format_case& fc : format_cases()) {
        reader ref(fc.file);
        ASSERT_TRUE(ref.ok) << fc.name;
        // The sequential read that the part after the skips is compared with.
        const std::vector<float> all = read_all<float>(ref.w);
        const uint32_t ch = ref.w.channels;
        // Forms 0 to 2 are the converting reads; 3 is the as-stored read.
        for (int form = 0; form < 4; ++form) {
            reader rd(fc.file);
            ASSERT_TRUE(rd.ok);
            uint64_t skipped = 0;
            // Several skips of uneven sizes, crossing ADPCM blocks and scratch blocks.
            for (uint64_t k : {1u, 7u, 300u, 1u}) {
                // The four skips add up to 309 frames, fewer than any of the fixtures holds, so
                // each one can be met in full.
                uint64_t got = 0;
                switch (form) {
                    case 0: got = wavio_read_pcm_frames_s16(&rd.w, k, nullptr); break;
                    case 1: got = wavio_read_pcm_frames_f32(&rd.w, k, nullptr); break;
                    case 2: got = wavio_read_pcm_frames_s32(&rd.w, k, nullptr); break;
                    default: got = wavio_read_pcm_frames(&rd.w, k, nullptr); break;
                }
                const bool adpcm = rd.w.resolvedFormatTag == 2 || rd.w.resolvedFormatTag == 0x11;
                if (form == 3 && adpcm) {
                    EXPECT_EQ(got, 0u) << fc.name; // the as-stored form serves stored samples
                    // Nothing was consumed, so `skipped` stays 0 and the checks below then expect
                    // the entire file from this reader.
                    continue;
                }
                EXPECT_EQ(got, k) << fc.name << " form " << form;
                skipped += got;
            }
            EXPECT_EQ(rd.w.readCursor, skipped) << fc.name;
            const std::vector<float> rest = read_all<float>(rd.w);
            // Skipped and remaining values together must make up the whole: none lost, none
            // delivered twice.
            ASSERT_EQ(rest.size() + skipped * ch, all.size()) << fc.name << " form " << form;
            for (size_t i = 0; i < rest.size(); ++i) {
                // The float fixtures contain random bit patterns, and NaN would fail the equality
                // even when the bits agree.
                if (std::isnan(rest[i])) continue;
                ASSERT_EQ(rest[i], all[skipped * ch + i]) << fc.name << " form " << form;
            }
        }
    }
}

// An input cut off inside its data chunk, on every kind of input: skipping (a null output)
// consumes exactly the frames that reads deliver, by seeking where the input's size vouches for
// the bytes; a seek to a frame that is not there fails and leaves the reader where it was.
TEST(WavReader, CutOffInputsSkipAndSeekNoFurtherThanTheirData) {
    // The kinds differ in what a seek past the end reports and in whether the reader knows the
    // input size. A successful seek alone therefore doesn't prove that the bytes exist.
    enum class kind { memory, file_like, clamping, file_like_sized, understated };
    const struct {
        kind k;
        const char* name;
    } kinds[] = {
        {kind::memory, "memory"},
        {kind::file_like, "seeks past the end, size unknown"},
        {kind::clamping, "seeks stop at the end, size unknown"},
        {kind::file_like_sized, "seeks past the end, size known"},
        {kind::understated, "size known but 100 bytes short (the input grew)"},
    };
    // Holds a reader over the first `length` bytes of a file, of one kind of input.
    struct opened {
        std::unique_ptr<reader> memory;
        // Its address is handed to the init as user data, so an `opened` must stay where it was
        // built. The declared destructor and the `unique_ptr` already rule out copies and moves.
        loose_stream stream;
        wavio loose{};
        // Stays null if the init failed; otherwise it points into `memory` or at `loose`.
        wavio* w = nullptr;
        opened(kind k, const bytes& file, size_t length) {
            const bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(length));
            if (k == kind::memory) {
                // The inner `reader` does its own uninit, which is why the destructor below
                // handles `loose` alone.
                memory = std::make_unique<reader>(cut);
                if (memory->ok) w = &memory->w;
                return;
            }
            stream.data = cut;
            stream.clamp = k == kind::clamping;
            if (!wavio_init(&loose, loose_read, loose_seek, &stream, nullptr)) return;
            // Set after the init, since the callback interface offers no argument for it. The two
            // "size unknown" kinds keep what the init left there.
            if (k == kind::file_like_sized) loose.inputSizeInBytes = length;
            // The test avoids wrapping below zero for the shortest inputs of 44 and 45 bytes.
            if (k == kind::understated) loose.inputSizeInBytes = length > 100 ? length - 100 : 0;
            w = &loose;
        }
        ~opened() {
            if (w == &loose) wavio_uninit(&loose);
        }
    };

    for (const format_case& fc : format_cases()) {
        // 12 + 8 + 16 + 8. Holds because the fixtures use plain 16-byte fmt bodies and put nothing
        // between fmt and data.
        const size_t dataStart = 44; // RIFF header, 16-byte fmt, data header
        const size_t dataSize = fc.file.size() - dataStart - 72; // the LIST chunk follows
        // No audio at all, a single byte, a cut one byte past a third, and two thirds. For the
        // 16-bit stereo fixture the third length keeps 3334 of 10000 bytes: 833 frames and half of
        // another.
        for (const size_t length : {dataStart, dataStart + 1, dataStart + dataSize / 3 + 1,
                                    dataStart + dataSize * 2 / 3}) {
            for (const auto& kd : kinds) {
                const std::string what = std::string(fc.name) + ", " + kd.name + ", " +
                                         std::to_string(length) + " bytes";
                opened ref(kd.k, fc.file, length);
                ASSERT_NE(ref.w, nullptr) << what;
                const std::vector<int32_t> all = read_all<int32_t>(*ref.w);
                const uint32_t ch = ref.w->channels;
                const uint64_t stored = all.size() / ch;
                const uint64_t declared = ref.w->totalFrameCount;
                // Guarantees that `stored + 1` and `declared - 1`, used as seek targets below, are
                // frames that the header promises and the input lacks.
                ASSERT_LT(stored + 1, declared) << what;
                const bool adpcm = ref.w->resolvedFormatTag == WAVIO_FORMAT_ADPCM ||
                                   ref.w->resolvedFormatTag == WAVIO_FORMAT_DVI_ADPCM;
                if (!adpcm) {
                    // An incomplete last frame must not be delivered. ADPCM is left out, since its
                    // frame count depends on blocks and not on a fixed frame size.
                    EXPECT_EQ(stored, (length - dataStart) / frame_bytes(*ref.w)) << what;
                }

                // One skip over everything, then in uneven steps.
                opened a(kd.k, fc.file, length);
                // Taken after the init, which has already read the headers. The memory kind
                // doesn't use the stream and stays at 0.
                const uint64_t readBefore = a.stream.bytesRead;
                EXPECT_EQ(wavio_read_pcm_frames_s16(a.w, 100000, nullptr), stored) << what;
                EXPECT_EQ(a.w->readCursor, stored) << what;
                if (kd.k == kind::file_like_sized && !adpcm) {
                    // With a known size the reader can tell that the frames exist and may skip
                    // without reading one byte of them.
                    EXPECT_EQ(a.stream.bytesRead, readBefore) << what << ": skipped by seeking";
                }
                EXPECT_EQ(wavio_read_pcm_frames_f32(a.w, 1, nullptr), 0u) << what;
                opened b(kd.k, fc.file, length);
                uint64_t skipped = 0;
                // Ends at the first call that returns 0, so the sum must not depend on how the
                // skip is divided.
                for (uint64_t got; (got = wavio_read_pcm_frames_s32(b.w, 97, nullptr)) != 0;) {
                    skipped += got;
                }
                EXPECT_EQ(skipped, stored) << what;

                // Seeks: into the data, beyond it (refused, nothing moves), to its end.
                opened c(kd.k, fc.file, length);
                const uint64_t middle = stored / 2;
                ASSERT_TRUE(wavio_seek_to_pcm_frame(c.w, middle)) << what;
                std::vector<int32_t> got(2 * ch);
                // Near the end fewer than two frames may be left. With the shortest input `stored`
                // is 0, and so are `middle` and `two`.
                const uint64_t two = stored - middle < 2 ? stored - middle : 2;
                ASSERT_EQ(wavio_read_pcm_frames_s32(c.w, 2, got.data()), two) << what;
                const uint64_t at = middle + two;
                // In a complete file a target beyond the end lands on the last frame. Here that
                // last frame is missing, so UINT64_MAX has to fail as well.
                for (const uint64_t beyond : {stored + 1, declared - 1, UINT64_MAX}) {
                    EXPECT_FALSE(wavio_seek_to_pcm_frame(c.w, beyond)) << what << " to " << beyond;
                    EXPECT_EQ(c.w->readCursor, at) << what;
                }
                if (at < stored) {
                    // The cursor alone could be right while the stream had moved, so one more
                    // frame is read and compared.
                    ASSERT_EQ(wavio_read_pcm_frames_s32(c.w, 1, got.data()), 1u) << what;
                    for (uint32_t i = 0; i < ch; ++i)
                        EXPECT_EQ(got[i], all[at * ch + i]) << what;
                }
                // The position right behind the last stored frame is still a valid target,
                // although nothing can be read there.
                EXPECT_TRUE(wavio_seek_to_pcm_frame(c.w, stored)) << what;
                EXPECT_EQ(c.w->readCursor, stored) << what;
                EXPECT_EQ(wavio_read_pcm_frames_s32(c.w, 1, got.data()), 0u) << what;
                EXPECT_LT(c.stream.calls, 100000u) << what;
            }
        }
    }
}

// Every prefix of a file, and the file with each header byte corrupted, either opens and reads
// what is there or fails to open; never a fault or a runaway loop.
TEST(WavReader, TruncationAndCorruption) {
    bytes fact;
    put_le32(fact, 20);
    // Between them these files hold the three containers, an odd-sized chunk, an extensible fmt,
    // fact chunks and both ADPCM kinds, so the cuts and corrupt bytes below hit most parsing
    // paths.
    const bytes files[] = {
        riff({{"LIST", bytes(3, 1)},
              {"fmt ", fmt_extensible(1, 2, 4, 16)},
              {"fact", fact},
              {"data", pcm16(40)}}),
        riff({{"fmt ", fmt_body(2, 2, 64, 4)},
              {"fact", fact},
              {"data", ms_adpcm_blocks(2, 64, 2, 3)}}),
        riff({{"fmt ", fmt_body(0x11, 1, 36, 4)}, {"data", ima_adpcm_blocks(1, 36, 2, 4)}}),
        w64({{"fmt ", fmt_body(3, 1, 4, 32)}, {"data", bytes(40, 0x3F)}}),
        rf64(40, 20, {{"fmt ", fmt_body(1, 1, 2, 16)}, {"data", pcm16(20)}}),
    };
    for (const bytes& file : files) {
        // Runs from the empty input to the complete file, both included.
        for (size_t len = 0; len <= file.size(); ++len) {
            reader rd(bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(len)));
            if (rd.ok) exercise(rd.w);
            // The same bytes through callbacks that accept seeks past the end. Truncation shows up
            // there as a short read, not as a failed seek.
            loose_stream s{bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(len))};
            wavio w;
            if (wavio_init(&w, loose_read, loose_seek, &s, nullptr)) {
                exercise(w);
                wavio_uninit(&w);
            }
            EXPECT_LT(s.calls, 100000u);
        }
        // 100 bytes take in the headers of the first file, which end at 12 + 12 + 48 + 12 + 8 =
        // 92, and the start of its audio.
        for (size_t at = 0; at < 100 && at < file.size(); ++at) {
            // In the top byte of a 32-bit size, 0x7F alone claims over two billion bytes, while
            // 0x81 and 0xFF set the sign bit of a signed reading.
            for (uint8_t v : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x7F}, uint8_t{0x81}}) {
                bytes bad = file;
                bad[at] = v;
                reader rd(bad);
                if (rd.ok) exercise(rd.w);
                loose_stream s{bad};
                wavio w;
                if (wavio_init(&w, loose_read, loose_seek, &s, nullptr)) {
                    exercise(w);
                    wavio_uninit(&w);
                }
                EXPECT_LT(s.calls, 100000u);
            }
        }
    }
}

TEST(WavReader, HostileSizes) {
    const bytes fmt = fmt_body(1, 1, 2, 16);
    const uint64_t huge = UINT64_MAX - 1; // UINT64_MAX would mean the body's own size
    // Two stereo blocks of 64 bytes. The row that uses them keeps 64 + 30, giving 2 + 50 and 2 +
    // 16 frames.
    const bytes msBlocks = ms_adpcm_blocks(2, 64, 2, 1);
    struct row {
        const char* name;
        bytes file;
        bool opens;
        // Counts what the bytes present allow. With the Wave64 size of 2^64-2, 20 bytes of audio
        // and 4 of padding give 12 frames; with a fact chunk of 24 + 8 bytes behind them, 56 bytes
        // give 28.
        uint64_t framesReadable;
    } rows[] = {
        {"data larger than the file", riff({{"fmt ", fmt}, {"data", pcm16(10), 0xFFFFFFF0u}}), true,
         10},
        {"junk larger than the file before fmt",
         riff({{"JUNK", bytes(4), 0xFFFFFFFFu}, {"fmt ", fmt}, {"data", pcm16(10)}}), false, 0},
        {"junk larger than the file after data",
         riff({{"fmt ", fmt}, {"data", pcm16(10)}, {"JUNK", bytes(4), 0xFFFFFFFFu}}), true, 10},
        {"w64 junk of 2^64-2", w64({{"junk", bytes(8), huge}, {"fmt ", fmt}, {"data", pcm16(4)}}),
         false, 0},
        // A declared Wave64 size runs over the 8-byte padding and whatever follows to the end.
        {"w64 data of 2^64-2", w64({{"fmt ", fmt}, {"data", pcm16(10), huge}}), true, 12},
        {"w64 data of 2^63", w64({{"fmt ", fmt}, {"data", pcm16(10), (1ull << 63) + 24}}), true,
         12},
        {"w64 fmt of 2^64-2", w64({{"fmt ", fmt, huge}, {"data", pcm16(4)}}), false, 0},
        {"w64 chunk size below 24", w64({{"fmt ", fmt}, {"data", pcm16(4), 23}}), false, 0},
        {"w64 fact after huge data",
         w64({{"fmt ", fmt}, {"data", pcm16(10), huge - 100}, {"fact", bytes(8, 0xFF)}}), true, 28},
        {"rf64 ds64 data beyond the file",
         rf64(1ull << 40, 0, {{"fmt ", fmt}, {"data", pcm16(10)}}), true, 10},
        {"rf64 ds64 data of 2^64-1",
         rf64(UINT64_MAX, UINT64_MAX, {{"fmt ", fmt}, {"data", pcm16(10)}}), true, 10},
        {"rf64 ds64 count beyond the file",
         rf64(20, 1ull << 50, {{"fmt ", fmt}, {"data", pcm16(10)}}), true, 10},
        {"ms adpcm fact larger than the data",
         riff({{"fmt ", fmt_body(2, 1, 64, 4)},
               {"fact", {0xFF, 0xFF, 0xFF, 0x7F}},
               {"data", ms_adpcm_blocks(1, 64, 2, 1), 0xFFFFFF00u}}),
         true, 2 * 116},
        {"ms adpcm blocks not dividing the data",
         riff({{"fmt ", fmt_body(2, 2, 64, 4)},
               {"data", bytes(msBlocks.begin(), msBlocks.begin() + 64 + 30)}}),
         true, 52 + 2 + 16},
        {"ima block leaving a partial group",
         riff(
             {{"fmt ", fmt_body(0x11, 2, 8 + 16 + 5, 4)}, {"data", ima_adpcm_blocks(2, 29, 3, 1)}}),
         true, 3 * (1 + 16)},
    };
    for (const row& r : rows) {
        reader rd(r.file);
        ASSERT_EQ(rd.ok, r.opens) << r.name;
        if (rd.ok) {
            const std::vector<int16_t> got = read_all<int16_t>(rd.w);
            EXPECT_EQ(got.size(), r.framesReadable * rd.w.channels) << r.name;
            exercise(rd.w);
        }
        loose_stream s{r.file};
        wavio w;
        // Whether the stream opens isn't compared with `r.opens`; if it does, the number of
        // readable frames must match the memory reader.
        const bool ok = wavio_init(&w, loose_read, loose_seek, &s, nullptr);
        if (ok) {
            EXPECT_EQ(read_all<int16_t>(w).size(), r.framesReadable * w.channels) << r.name;
            exercise(w);
            wavio_uninit(&w);
        }
        EXPECT_LT(s.calls, 100000u) << r.name;
    }
}

// Crafted MS ADPCM whose delta grows without bound: clamped arithmetic, no overflow.
TEST(WavReader, MsAdpcmDeltaRunaway) {
    bytes block = {0};
    put_le16(block, 0x7FFF); // delta
    put_le16(block, 0x7FFF);
    // The two samples are the extremes 32767 and -32768, so the prediction starts at the edge of
    // the range.
    put_le16(block, 0x8000);
    // Adaptation 768 over 256 triples the delta per nibble. Starting from 32767, it would exceed a
    // 32-bit integer after 11 of the 8000 nibbles if it weren't clamped.
    append(block, bytes(4000, 0x88)); // -8 nibbles: adaptation 768 each time
    reader rd(riff({{"fmt ", fmt_body(2, 1, 4007, 4)}, {"data", block}}));
    ASSERT_TRUE(rd.ok);
    const std::vector<int16_t> got = read_all<int16_t>(rd.w);
    // 2 header frames and 2 × 4000 from the data.
    ASSERT_EQ(got.size(), 8002u);
    // Steps of -8 × delta drive the output to the lower limit, where it must saturate and not wrap
    // to positive values.
    EXPECT_EQ(got.back(), -32768);
}

TEST(WavReader, HugeRequestsStayInTheData) {
    const bytes audio = pcm16(2 * 50);
    reader rd(riff({{"fmt ", fmt_body(1, 2, 4, 16)}, {"data", audio}, {"LIST", bytes(64, 1)}}));
    ASSERT_TRUE(rd.ok);
    // Exactly as large as the audio, so one byte too many would overrun the buffer.
    std::vector<uint8_t> raw(audio.size());
    // UINT64_MAX × 4 bytes doesn't fit 64 bits, so the request must be limited to the remaining
    // frames before it is multiplied.
    EXPECT_EQ(wavio_read_pcm_frames(&rd.w, UINT64_MAX, raw.data()), 50u);
    EXPECT_EQ(raw, audio);
    EXPECT_EQ(wavio_read_pcm_frames(&rd.w, UINT64_MAX, raw.data()), 0u);
    ASSERT_TRUE(wavio_seek_to_pcm_frame(&rd.w, 10));
    // 50 - 10 = 40: the seek restored the remaining byte count that the first read had used up.
    EXPECT_EQ(wavio_read_pcm_frames_s16(&rd.w, UINT64_MAX, nullptr), 40u);
    EXPECT_EQ(rd.w.bytesRemaining, 0u);
    EXPECT_EQ(wavio_read_pcm_frames_s16(&rd.w, 0, nullptr), 0u);
    // A null reader gives 0 frames, and false for the seek, instead of a crash.
    EXPECT_EQ(wavio_read_pcm_frames_s16(nullptr, 5, nullptr), 0u);
    EXPECT_FALSE(wavio_seek_to_pcm_frame(nullptr, 0));
}

TEST(WavReader, FileSources) {
    const bvtest::scratch_dir scratch;
    const fs::path dir = scratch.root();
    const fs::path path = dir / "tone.wav";
    const bytes file = pcm_file();
    ASSERT_TRUE(bvtest::write_file(path, file.data(), file.size()));
    wavio w;
    ASSERT_TRUE(wavio_init_file(&w, path.string().c_str(), nullptr));
    EXPECT_EQ(w.totalFrameCount, 100u);
    ASSERT_TRUE(wavio_seek_to_pcm_frame(&w, 60));
    std::vector<int16_t> tail(80);
    EXPECT_EQ(wavio_read_pcm_frames_s16(&w, 40, tail.data()), 40u);
    // Frame 60 starts 60 × 4 = 240 bytes into the audio, behind the 44 header bytes. 40 frames are
    // 160 bytes.
    EXPECT_EQ(std::memcmp(tail.data(), file.data() + 44 + 240, 160), 0);
    // Needed before `w` is used for the next init, which would otherwise lose the open file.
    EXPECT_EQ(wavio_uninit(&w), BV_SUCCESS);

    // The wide-character path must lead to the same file and the same 200 values.
    ASSERT_TRUE(wavio_init_file_w(&w, path.wstring().c_str(), nullptr));
    EXPECT_EQ(read_all<int16_t>(w).size(), 200u);
    EXPECT_EQ(wavio_uninit(&w), BV_SUCCESS);

    EXPECT_FALSE(wavio_init_file(&w, (dir / "missing.wav").string().c_str(), nullptr));
    EXPECT_FALSE(wavio_init_file_w(&w, (dir / "missing.wav").wstring().c_str(), nullptr));
    // A file that does not parse is closed by the init (the directory can then be removed).
    const fs::path junk = dir / "junk.wav";
    {
        // The inner scope ends the stream's life, so the text is written out and the file closed
        // before the reader opens it.
        std::ofstream out(junk, std::ios::binary);
        out << "RIFX and some more bytes to make it long enough";
    }
    EXPECT_FALSE(wavio_init_file(&w, junk.string().c_str(), nullptr));
    // On Windows a file that is still open can't be removed, so a handle left by the failed init
    // shows up as an error here. The `error_code` form reports it without throwing.
    std::error_code ec;
    fs::remove_all(dir, ec);
    EXPECT_FALSE(ec);
}

TEST(WavReader, AllocationCallbacksAreChecked) {
    const bytes file = pcm_file();
    wavio w;
    // Value initialization leaves the remaining callbacks null, so each set lacks exactly what its
    // name says.
    bv_allocation_callbacks noFree{};
    noFree.onMalloc = [](size_t n, void*) { return std::malloc(n); };
    // Refused at the init although the file is valid: memory obtained from a custom malloc would
    // have no matching free.
    EXPECT_FALSE(wavio_init_memory(&w, file.data(), file.size(), &noFree));
    bv_allocation_callbacks freeOnly{};
    freeOnly.onFree = [](void* p, void*) { std::free(p); };
    EXPECT_FALSE(wavio_init_memory(&w, file.data(), file.size(), &freeOnly));
    // Completes the first set with the missing half. Together the same two functions are accepted.
    bv_allocation_callbacks both = noFree;
    both.onFree = freeOnly.onFree;
    EXPECT_TRUE(wavio_init_memory(&w, file.data(), file.size(), &both));
    EXPECT_EQ(wavio_uninit(&w), BV_SUCCESS);
}

} // namespace
