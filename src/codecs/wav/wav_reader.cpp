// The WAV reader's initialisation: container, chunk walk, fmt, data position and frame count.
//
// Every size in the stream is hostile until checked: the running position is kept below
// INT64_MAX, chunk extents are added without wrapping, and each step of the walk consumes at
// least one chunk header, so the walk ends with the stream.
#include "codecs/wav/wav_adpcm.h"
#include "codecs/wav/wavio.h"

#include "core/memory.h"
#include "core/os.h"

#include <cstdio>
#include <cstring>

namespace {

// The public inits clear the wavio, choose a byte source and go through init_reader, which stores
// the callbacks and runs parse. parse moves forward through the stream, taking the container
// header, the fmt chunk and then the chunks after it until no further header can be read. It then
// seeks back to the first data byte, so the next read starts on samples, and stores the format,
// data range and frame count in the wavio. A stream opened by path is closed by init_stream on
// failure and by wavio_uninit otherwise.
constexpr uint8_t kGuidRiff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                   0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr uint8_t kGuidWave[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                                   0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
// The last twelve bytes of the fmt, data and fact GUIDs; the first four spell the RIFF id.
constexpr uint8_t kGuidChunkTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                        0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
    // Each byte is widened before the shift; a top byte of 0x80 shifted by 24 as an int would
    // reach the sign bit.
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t le64(const uint8_t* p) {
    return uint64_t{le32(p)} | (uint64_t{le32(p + 4)} << 32);
}

// parse returns to the data by absolute offset, so pos must match what the callbacks consumed;
// read_exact and skip are the two places that advance it.
struct parser {
    wavio& w;
    uint64_t pos; // bytes consumed from the start of the stream
};

bool read_exact(parser& p, void* pDst, size_t bytes) {
    if (p.w.onRead(p.w.pUserData, pDst, bytes) != bytes) return false;
    p.pos += bytes;
    return true;
}

bool skip(parser& p, uint64_t bytes) {
    if (bytes == 0) return true;
    if (p.pos > kMaxOffset || bytes > kMaxOffset - p.pos) return false;
    if (!p.w.onSeek(p.w.pUserData, static_cast<int64_t>(bytes), wavio_seek_origin_current)) {
        return false;
    }
    p.pos += bytes;
    return true;
}

// A W64 size counts its own 24-byte header and bodies are padded to 8 bytes; RIFF and RF64 sizes
// cover the body alone, padded to 2. Either way sizeInBytes ends up as the body without padding.
bool read_chunk_header(parser& p, wavio_container container, wavio_chunk_header& h) {
    std::memset(&h, 0, sizeof(h));
    if (container == wavio_container_w64) {
        uint8_t b[24];
        if (!read_exact(p, b, sizeof(b))) return false;
        const uint64_t size = le64(b + 16);
        if (size < 24) return false;
        std::memcpy(h.id.guid, b, 16);
        h.sizeInBytes = size - 24;
        // The outer remainder turns 8 into 0: a body of 13 bytes gets 3 of padding, one of 16 gets
        // none.
        h.paddingSize = static_cast<uint32_t>((8 - h.sizeInBytes % 8) % 8);
        return true;
    }
    uint8_t b[8];
    if (!read_exact(p, b, sizeof(b))) return false;
    std::memcpy(h.id.fourcc, b, 4);
    h.sizeInBytes = le32(b + 4);
    h.paddingSize = static_cast<uint32_t>(h.sizeInBytes & 1);
    return true;
}

bool chunk_is(const wavio_chunk_header& h, wavio_container container, const char* fourcc) {
    if (std::memcmp(h.id.fourcc, fourcc, 4) != 0) return false;
    return container != wavio_container_w64 ||
           std::memcmp(h.id.guid + 4, kGuidChunkTail, sizeof(kGuidChunkTail)) == 0;
}

// Skips what is left of a chunk after `consumed` bytes of it; false when the skip fails or the
// extent does not fit a seek.
bool skip_rest(parser& p, const wavio_chunk_header& h, uint64_t consumed) {
    if (h.sizeInBytes > UINT64_MAX - h.paddingSize) return false;
    const uint64_t extent = h.sizeInBytes + h.paddingSize;
    // consumed may already include the padding, as with a RIFF fmt chunk of 17 bytes, where 18 are
    // read and the extent is 18.
    return consumed >= extent || skip(p, extent - consumed);
}

// The extensible tag is absent, so a sub-format that names it again is refused.
bool is_known_tag(uint16_t tag) {
    switch (tag) {
        case WAVIO_FORMAT_PCM:
        case WAVIO_FORMAT_ADPCM:
        case WAVIO_FORMAT_IEEE_FLOAT:
        case WAVIO_FORMAT_ALAW:
        case WAVIO_FORMAT_MULAW:
        case WAVIO_FORMAT_DVI_ADPCM: return true;
        default: return false;
    }
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
    return (b != 0 && a > UINT64_MAX / b) ? UINT64_MAX : a * b;
}

// (D - blocks × perBlockBytes) × 2 / N without overflow, the subtraction floored at 0 for data
// shorter than its block headers.
uint64_t block_count(uint64_t dataSize, uint32_t blockAlign) {
    // A trailing partial block counts, since it begins with a header too: 2500 bytes at 1024 give
    // 3. parse has refused a zero blockAlign.
    return dataSize / blockAlign + (dataSize % blockAlign != 0 ? 1 : 0);
}

uint64_t adpcm_frames(uint64_t dataSize, uint32_t blockAlign, uint32_t channels,
                      uint32_t perBlockBytes) {
    const uint64_t blocks = block_count(dataSize, blockAlign);
    const uint64_t headers = saturating_mul(blocks, perBlockBytes);
    const uint64_t rest = dataSize > headers ? dataSize - headers : 0;
    // Dividing before doubling avoids overflow without losing the remainder: 7 bytes in stereo
    // give 3 × 2 + 2 / 2 = 7 frames.
    return (rest / channels) * 2 + ((rest % channels) * 2) / channels;
}

// Up to and including fmt, a failed read or check refuses the stream; after it, a broken chunk
// only ends the walk, and what counts is whether a data chunk was found. The format fields are
// stored after the last check that can fail.
bool parse(wavio& w) {
    parser p{w, 0};
    uint8_t b[40];

    if (!read_exact(p, b, 4)) return false;
    wavio_container container;
    if (std::memcmp(b, "RIFF", 4) == 0) {
        container = wavio_container_riff;
    } else if (std::memcmp(b, "RF64", 4) == 0) {
        container = wavio_container_rf64;
    } else if (std::memcmp(b, "riff", 4) == 0) {
        container = wavio_container_w64;
        if (!read_exact(p, b + 4, 12) || std::memcmp(b, kGuidRiff, 16) != 0) return false;
    } else {
        return false;
    }

    if (container == wavio_container_w64) {
        if (!read_exact(p, b, 24)) return false;
        if (le64(b) < 80 || std::memcmp(b + 8, kGuidWave, 16) != 0) return false;
    } else {
        if (!read_exact(p, b, 8) || std::memcmp(b + 4, "WAVE", 4) != 0) return false;
        const uint32_t riffSize = le32(b);
        // riffSize is only checked here; the walk ends where headers stop, not at this size. RF64
        // must carry the 32-bit marker because its sizes come from ds64.
        if (container == wavio_container_riff ? riffSize < 36 : riffSize != 0xFFFFFFFFu) {
            return false;
        }
    }

    uint64_t ds64DataSize = 0;
    uint64_t sampleCount = 0;
    if (container == wavio_container_rf64) {
        if (!read_exact(p, b, 8) || std::memcmp(b, "ds64", 4) != 0) return false;
        const uint32_t bodySize = le32(b + 4);
        if (bodySize < 24) return false;
        if (!skip(p, 8) || !read_exact(p, b, 16)) return false;
        ds64DataSize = le64(b);
        sampleCount = le64(b + 8);
        // 24 bytes of the body are consumed: a size of 28 leaves 4 to skip, 25 leaves 1 and its
        // pad byte.
        if (!skip(p, uint64_t{bodySize} + (bodySize & 1u) - 24)) return false;
    }

    wavio_chunk_header h;
    for (;;) {
        if (!read_chunk_header(p, container, h)) return false;
        if (chunk_is(h, container, "fmt ")) break;
        // This drops a data chunk standing before fmt as well; only one after it is found.
        if (!skip_rest(p, h, 0)) return false;
    }

    // The fixed 16 bytes, the extension size, and for extensible exactly 22 bytes of extension.
    if (h.sizeInBytes < 16 || !read_exact(p, b, 16)) return false;
    wavio_fmt fmt{};
    fmt.formatTag = le16(b);
    fmt.channels = le16(b + 2);
    fmt.sampleRate = le32(b + 4);
    fmt.avgBytesPerSec = le32(b + 8);
    fmt.blockAlign = le16(b + 12);
    fmt.bitsPerSample = le16(b + 14);
    uint64_t consumed = 16;
    if (h.sizeInBytes > 16) {
        if (!read_exact(p, b, 2)) return false;
        fmt.extendedSize = le16(b);
        consumed = 18;
    }
    if (fmt.formatTag == WAVIO_FORMAT_EXTENSIBLE) {
        // The checks run before the read, so an extension of the wrong size is refused without
        // touching the next chunk.
        if (fmt.extendedSize != 22 || h.sizeInBytes < 40 || !read_exact(p, b, 22)) return false;
        fmt.validBitsPerSample = le16(b);
        fmt.channelMask = le32(b + 2);
        std::memcpy(fmt.subFormat, b + 6, 16);
        consumed = 40;
    }
    if (!skip_rest(p, h, consumed)) return false;

    if (fmt.sampleRate < 1 || fmt.sampleRate > 384000) return false;
    if (fmt.channels < 1 || fmt.channels > 256) return false;
    if (fmt.bitsPerSample < 1 || fmt.bitsPerSample > 64) return false;
    // blockAlign is a divisor in block_count, and in the frame count when samples are not whole
    // bytes.
    if (fmt.blockAlign == 0) return false;
    const uint16_t tag =
        fmt.formatTag == WAVIO_FORMAT_EXTENSIBLE ? le16(fmt.subFormat) : fmt.formatTag;
    // An unknown codec must not open as a silent stream: other decoders get their turn.
    if (!is_known_tag(tag)) return false;
    if (tag == WAVIO_FORMAT_ADPCM || tag == WAVIO_FORMAT_DVI_ADPCM) {
        // The ADPCM decoders' header buffers have room for two channels.
        if (fmt.channels > 2) return false;
        const uint32_t header = tag == WAVIO_FORMAT_ADPCM
                                    ? bv::wav::ms_adpcm_header_size(fmt.channels)
                                    : bv::wav::ima_adpcm_header_size(fmt.channels);
        // The decoders subtract the header size from blockAlign in unsigned arithmetic, which
        // would wrap.
        if (fmt.blockAlign < header) return false;
    }

    bool found = false;
    uint64_t dataSize = 0;
    uint64_t dataPos = 0;
    for (;;) {
        // Running out of headers is the normal end, so the loop breaks; it goes on past the data
        // because a fact chunk may follow.
        if (!read_chunk_header(p, container, h)) break;
        // Follows each header until the first data chunk, then stays on that chunk's first body
        // byte.
        if (!found) dataPos = p.pos;
        consumed = 0;
        if (chunk_is(h, container, "data")) {
            // RF64 writers leave the 32-bit size at 0xFFFFFFFF; the real one is in ds64.
            if (container == wavio_container_rf64 && h.sizeInBytes == 0xFFFFFFFFu) {
                h.sizeInBytes = ds64DataSize;
                h.paddingSize = static_cast<uint32_t>(ds64DataSize & 1);
            }
            if (!found) {
                found = true;
                dataSize = container == wavio_container_rf64 ? ds64DataSize : h.sizeInBytes;
            }
        } else if (chunk_is(h, container, "fact") && container != wavio_container_rf64) {
            // A fact body too short for its count is skipped rather than read into the next chunk.
            if (container == wavio_container_riff && h.sizeInBytes >= 4) {
                if (!read_exact(p, b, 4)) break;
                consumed = 4;
                // For RIFF the count is taken for Microsoft ADPCM alone; 0 means undeclared, and
                // the capacity then sets the length.
                sampleCount = tag == WAVIO_FORMAT_ADPCM ? le32(b) : 0;
            } else if (container == wavio_container_w64 && h.sizeInBytes >= 8) {
                if (!read_exact(p, b, 8)) break;
                consumed = 8;
                sampleCount = le64(b);
            }
        }
        // A data chunk cut short by the end of the input may fail here; it has been recorded
        // already, so the stream can still open.
        if (!skip_rest(p, h, consumed)) break;
    }
    if (!found || dataPos > kMaxOffset) return false;
    if (!w.onSeek(w.pUserData, static_cast<int64_t>(dataPos), wavio_seek_origin_start)) {
        return false;
    }

    w.container = container;
    w.fmt = fmt;
    w.sampleRate = fmt.sampleRate;
    w.channels = fmt.channels;
    w.bitsPerSample = fmt.bitsPerSample;
    w.resolvedFormatTag = tag;
    w.dataChunkSize = dataSize;
    w.dataChunkPos = dataPos;
    w.bytesRemaining = dataSize;
    w.readCursor = 0;

    // What the data chunk can hold bounds a declared count, so the length never promises frames
    // that reads would take from the chunks after the data.
    uint64_t capacity;
    if (tag == WAVIO_FORMAT_ADPCM) {
        // Six header bytes per channel, not seven: the header also gives two frames, as much as
        // one data byte per channel. A mono block of 1024 holds (1024 - 6) × 2 = 2036 frames.
        capacity = adpcm_frames(dataSize, fmt.blockAlign, fmt.channels, 6u * fmt.channels);
    } else if (tag == WAVIO_FORMAT_DVI_ADPCM) {
        const uint64_t blocks = block_count(dataSize, fmt.blockAlign);
        const uint64_t frames =
            adpcm_frames(dataSize, fmt.blockAlign, fmt.channels, 4u * fmt.channels);
        // Each IMA header adds one frame: a mono block of 1024 holds 2040 + 1 = 2041.
        capacity = frames > UINT64_MAX - blocks ? UINT64_MAX : frames + blocks;
    } else {
        capacity = dataSize / bv::wav::bytes_per_frame(w);
    }
    // A declared 1000 with room for 800 gives 800.
    w.totalFrameCount = sampleCount != 0 && sampleCount < capacity ? sampleCount : capacity;
    return true;
}

// Expects a wavio already cleared; it does not clear it itself, because wavio_init_memory fills
// memoryStream beforehand.
bool init_reader(wavio* pWav, wavio_read_proc onRead, wavio_seek_proc onSeek, void* pUserData,
                 uint64_t inputSizeInBytes, const bv_allocation_callbacks* pAllocationCallbacks) {
    if (onRead == nullptr || onSeek == nullptr) return false;
    if (!bv::copy_allocation_callbacks(pAllocationCallbacks, &pWav->allocationCallbacks)) {
        return false;
    }
    pWav->onRead = onRead;
    pWav->onSeek = onSeek;
    pWav->pUserData = pUserData;
    pWav->inputSizeInBytes = inputSizeInBytes;
    pWav->metadataTypes = 0;
    return parse(*pWav);
}

// Takes over pStream: a failed init closes it and clears the wavio, so wavio_uninit finds no
// handle to close again. A size that cannot be found is kept as UINT64_MAX.
bool init_stream(wavio* pWav, void* pStream, const bv_allocation_callbacks* pAllocationCallbacks) {
    uint64_t size = UINT64_MAX;
    if (bv::os::stream_size(pStream, &size) != BV_SUCCESS) size = UINT64_MAX;
    if (init_reader(pWav, wavio_file_read, wavio_file_seek, pStream, size, pAllocationCallbacks)) {
        return true;
    }
    std::fclose(static_cast<FILE*>(pStream));
    std::memset(pWav, 0, sizeof(*pWav));
    return false;
}

} // namespace

bool wavio_init(wavio* pWav, wavio_read_proc onRead, wavio_seek_proc onSeek, void* pUserData,
                const bv_allocation_callbacks* pAllocationCallbacks) {
    if (pWav == nullptr) return false;
    std::memset(pWav, 0, sizeof(*pWav));
    return init_reader(pWav, onRead, onSeek, pUserData, UINT64_MAX, pAllocationCallbacks);
}

bool wavio_init_file(wavio* pWav, const char* pFilePath,
                     const bv_allocation_callbacks* pAllocationCallbacks) {
    if (pWav == nullptr) return false;
    std::memset(pWav, 0, sizeof(*pWav));
    void* pStream = nullptr;
    if (pFilePath == nullptr || bv_fopen(&pStream, pFilePath, "rb") != BV_SUCCESS) return false;
    return init_stream(pWav, pStream, pAllocationCallbacks);
}

bool wavio_init_file_w(wavio* pWav, const wchar_t* pFilePath,
                       const bv_allocation_callbacks* pAllocationCallbacks) {
    if (pWav == nullptr) return false;
    std::memset(pWav, 0, sizeof(*pWav));
    void* pStream = nullptr;
    if (pFilePath == nullptr || bv_wfopen(&pStream, pFilePath, L"rb") != BV_SUCCESS) {
        return false;
    }
    return init_stream(pWav, pStream, pAllocationCallbacks);
}

// The block is read in place and must outlive the reader. The wavio is its own pUserData, so it
// must stay at the same address: a copy's callbacks would still move the original's position.
bool wavio_init_memory(wavio* pWav, const void* pData, size_t dataSize,
                       const bv_allocation_callbacks* pAllocationCallbacks) {
    if (pWav == nullptr) return false;
    std::memset(pWav, 0, sizeof(*pWav));
    if (pData == nullptr || dataSize == 0) return false;
    pWav->memoryStream.data = static_cast<const uint8_t*>(pData);
    pWav->memoryStream.dataSize = dataSize;
    pWav->memoryStream.currentReadPos = 0;
    return init_reader(pWav, wavio_memory_read, wavio_memory_seek, pWav, dataSize,
                       pAllocationCallbacks);
}

bv_result wavio_uninit(wavio* pWav) {
    if (pWav == nullptr) return BV_INVALID_ARGS;
    if (pWav->onWrite != nullptr) return wavio_uninit_write(pWav);
    if (pWav->pMetadata != nullptr) {
        bv::release(pWav->allocationCallbacks, pWav->pMetadata);
        pWav->pMetadata = nullptr;
        pWav->metadataCount = 0;
    }
    // The read callback marks a stream opened by path; other callbacks leave the handle to the
    // caller. Clearing the fields keeps a second call from closing it twice.
    if (pWav->onRead == wavio_file_read && pWav->pUserData != nullptr) {
        std::fclose(static_cast<FILE*>(pWav->pUserData));
        pWav->pUserData = nullptr;
        pWav->onRead = nullptr;
    }
    return BV_SUCCESS;
}
