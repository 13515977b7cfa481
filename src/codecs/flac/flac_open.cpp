// Opening a stream: ID3v2 tags, the stream marker, STREAMINFO, the metadata scan and the seek
// table, all placed in one allocation; and closing.
#include "codecs/flac/flac.h"

#include "core/memory.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Opens a FLAC stream, native or in Ogg, and builds the decoder in a single allocation. The stream
// is parsed first, with the findings held in flacdec_open_info and metadata_scan on the stack,
// because the sizes of the areas depend on them. Parsing goes through the callbacks in the info,
// which the Ogg open replaces, so the metadata scan is the same for both containers. Once the
// block exists, the bit reader is set up, the Ogg state is copied in, and a seek table is loaded,
// after which the source is moved back to the first frame. Closing releases that one block and any
// file the decoder reads through stdio.
constexpr uint32_t kBlockStreaminfo = 0;
constexpr uint32_t kBlockApplication = 2;
constexpr uint32_t kBlockSeektable = 3;
constexpr uint32_t kBlockVorbisComment = 4;
constexpr uint32_t kBlockCuesheet = 5;
constexpr uint32_t kBlockPicture = 6;
// Below this the decoded-sample area could not hold the warm-up samples of every predictor.
constexpr uint32_t kMinMaxBlockSize = 16;

uint32_t be24(const uint8_t* p) {
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

uint64_t be64(const uint8_t* p) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | p[i];
    return value;
}

// runningFilePos moves only on a full read. After a failure the source may stand elsewhere, which
// does no harm because the open is then given up.
bool read_exact(flacdec_open_info& info, void* pBuffer, size_t bytes) {
    if (info.onRead(info.pUserData, pBuffer, bytes) != bytes) return false;
    info.runningFilePos += bytes;
    return true;
}

bool skip_current(flacdec_open_info& info, uint32_t bytes) {
    if (bytes == 0) return true;
    if (!info.onSeek(info.pUserData, static_cast<int32_t>(bytes), flacdec_seek_origin_current)) {
        return false;
    }
    info.runningFilePos += bytes;
    return true;
}

// Skips ID3v2 tags; leaves the four bytes after them in marker.
bool skip_id3_tags(flacdec_open_info& info, uint8_t marker[4]) {
    if (!read_exact(info, marker, 4)) return false;
    // A loop, because several tags may follow one another; the read at its end refills marker with
    // the next four bytes.
    while (marker[0] == 'I' && marker[1] == 'D' && marker[2] == '3') {
        uint8_t header[6]; // minor version, flags, four 7-bit size bytes
        if (!read_exact(info, header, 6)) return false;
        uint32_t size = 0;
        // Each size byte carries seven bits: 0, 0, 2, 1 means 2 * 128 + 1 = 257. The largest size
        // is below 2^28, so it fits the signed offset of the seek callback even with the footer
        // added.
        for (int i = 2; i < 6; ++i)
            size = (size << 7) | (header[i] & 0x7F);
        if ((header[1] & 0x10) != 0) size += 10; // footer
        if (!skip_current(info, size) || !read_exact(info, marker, 4)) return false;
    }
    return true;
}

// Positions are in the byte stream the callbacks present: physical for native files, logical for
// Ogg. seektablePos is the first byte after the block header and means something only when
// hasSeektable is set.
struct metadata_scan {
    uint64_t firstFramePos;
    uint64_t seektablePos;
    uint32_t seektableSize;
    bool hasSeektable;
};

bool scan_metadata(flacdec_open_info& info, metadata_scan* pScan) {
    // The scan keeps its own position; info.runningFilePos stays at the byte after STREAMINFO.
    uint64_t pos = info.runningFilePos;
    for (;;) {
        uint8_t header[4];
        if (info.onRead(info.pUserData, header, 4) != 4) return false;
        pos += 4;
        // A 24-bit length is at most 16777215, so the cast to int32_t below keeps its value.
        const uint32_t length = be24(header + 1);
        const uint32_t type = header[0] & 0x7F;
        const bool last = (header[0] & 0x80) != 0;
        // A block too short for its fixed fields fails the scan and with it the open. Types
        // without a case here are passed over by their length alone.
        switch (type) {
            case kBlockApplication:
                if (length < 4) return false;
                break;
            case kBlockVorbisComment:
                if (length < 8) return false;
                break;
            case kBlockCuesheet:
                if (length < 396) return false;
                break;
            case kBlockPicture:
                if (length < 32) return false;
                break;
            case kBlockSeektable:
                // Only the place and size are noted, since the memory for the points does not
                // exist yet. If there are several tables, the last one is used.
                pScan->hasSeektable = true;
                pScan->seektablePos = pos;
                pScan->seektableSize = length;
                break;
            default: break;
        }
        // A source that cannot skip the block (a cut-off file) ends the scan here.
        if (length > 0 && !info.onSeek(info.pUserData, static_cast<int32_t>(length),
                                       flacdec_seek_origin_current)) {
            pos += length;
            break;
        }
        pos += length;
        if (last) break;
    }
    pScan->firstFramePos = pos;
    return true;
}

size_t round_up(size_t value, size_t alignment) {
    // Works for any alignment above zero, not just powers of two: 4600 rounded to 16 gives 288 *
    // 16 = 4608.
    return (value + alignment - 1) / alignment * alignment;
}

// Reads the seek table into its place; drops it when it cannot be reached or read whole.
void load_seektable(flacdec* pFlac, const metadata_scan& scan) {
    // Losing the table does not fail the open; the decoder goes on with no seek points.
    if (!flacdec_bs_seek_to_byte(&pFlac->bs, scan.seektablePos)) {
        pFlac->seekpointCount = 0;
        pFlac->pSeekpoints = nullptr;
        return;
    }
    for (uint32_t i = 0; i < pFlac->seekpointCount; ++i) {
        uint8_t raw[FLACDEC_SEEKPOINT_SIZE_IN_BYTES];
        // Entries are read through the callback directly, so the source ends up behind the table
        // and flacdec_open must seek to the first frame afterwards. A short read discards the
        // entries already stored too.
        if (pFlac->bs.onRead(pFlac->bs.pUserData, raw, sizeof(raw)) != sizeof(raw)) {
            pFlac->seekpointCount = 0;
            pFlac->pSeekpoints = nullptr;
            return;
        }
        flacdec_seekpoint& point = pFlac->pSeekpoints[i];
        point.firstPCMFrame = be64(raw);
        point.byteOffset = be64(raw + 8);
        point.pcmFrameCount = static_cast<uint16_t>((raw[16] << 8) | raw[17]);
    }
}

} // namespace

void flacdec_decode_streaminfo(const uint8_t* p, flacdec_streaminfo* pInfo) {
    pInfo->minBlockSize = static_cast<uint16_t>((p[0] << 8) | p[1]);
    pInfo->maxBlockSize = static_cast<uint16_t>((p[2] << 8) | p[3]);
    pInfo->minFrameSize = be24(p + 4);
    pInfo->maxFrameSize = be24(p + 7);
    // Packs 20 bits of sample rate, 3 of channels less one, 5 of bits per sample less one and 36
    // of total frames. Leading bytes 0A C4 42 F0 give 0x0AC44 = 44100 Hz, 1 + 1 = 2 channels and
    // 15 + 1 = 16 bits.
    const uint64_t packed = be64(p + 10);
    pInfo->sampleRate = static_cast<uint32_t>(packed >> 44);
    pInfo->channels = static_cast<uint8_t>(((packed >> 41) & 0x7) + 1);
    pInfo->bitsPerSample = static_cast<uint8_t>(((packed >> 36) & 0x1F) + 1);
    // Zero is kept as it is; in FLAC it means that the length is unknown.
    pInfo->totalPCMFrameCount = packed & 0xFFFFFFFFFull;
    std::memcpy(pInfo->md5, p + 18, 16);
}

// Returns null on failure, with any block released. pUserData is not closed in that case, so it
// stays the caller's to clean up, and the source is not rewound.
flacdec* flacdec_open(flacdec_read_proc onRead, flacdec_seek_proc onSeek, void* pUserData,
                      const bv_allocation_callbacks* pAllocationCallbacks) {
    if (onRead == nullptr || onSeek == nullptr) return nullptr;
    bv_allocation_callbacks callbacks = pAllocationCallbacks != nullptr
                                            ? *pAllocationCallbacks
                                            : bv::default_allocation_callbacks();
    // onFree is required because closing releases the block; either of the other two is enough to
    // obtain it.
    if (callbacks.onFree == nullptr ||
        (callbacks.onMalloc == nullptr && callbacks.onRealloc == nullptr)) {
        return nullptr;
    }
    flacdec_detect_cpu();

    // On the stack: the block is the one allocation an open makes.
    flacdec_open_info info;
    info.onRead = onRead;
    info.onSeek = onSeek;
    info.pUserData = pUserData;
    info.container = flacdec_container_unknown;
    info.runningFilePos = 0;
    info.streaminfoIsLast = false;

    flacdec* pFlac = nullptr;
    uint8_t marker[4];
    // Runs once; a break leads to the return with pFlac still null, as it is set only after the
    // allocation has succeeded.
    do {
        if (!skip_id3_tags(info, marker)) break;
        if (std::memcmp(marker, "fLaC", 4) == 0) {
            uint8_t header[4];
            if (!read_exact(info, header, 4)) break;
            // The first block must be STREAMINFO with its fixed length of 34 bytes, otherwise the
            // open fails.
            if ((header[0] & 0x7F) != kBlockStreaminfo || be24(header + 1) != 34) break;
            uint8_t block[34];
            if (!read_exact(info, block, 34)) break;
            flacdec_decode_streaminfo(block, &info.streaminfo);
            info.streaminfoIsLast = (header[0] & 0x80) != 0;
            info.container = flacdec_container_native;
        } else if (std::memcmp(marker, "OggS", 4) == 0) {
            if (!flacdec_ogg_open(&info)) break;
        } else {
            break;
        }
        const flacdec_streaminfo& si = info.streaminfo;
        if (si.maxBlockSize < kMinMaxBlockSize) break;

        // The first frame is taken to follow STREAMINFO directly; this value stands when no
        // further blocks are scanned.
        metadata_scan scan{info.runningFilePos, 0, 0, false};
        if (!info.streaminfoIsLast && !scan_metadata(info, &scan)) break;
        // Ogg streams get no seek points, so the load and the seek back to the first frame below
        // are skipped for them.
        if (info.container == flacdec_container_ogg) scan.hasSeektable = false;

        const size_t samplesPerChannel = round_up(si.maxBlockSize, 16);
        const size_t sampleBytes = size_t{si.channels} * samplesPerChannel * sizeof(int32_t);
        // 32-bit stereo has a 33-bit side channel.
        const bool wideSide = si.bitsPerSample == 32 && si.channels == 2;
        const size_t wideBytes = wideSide ? samplesPerChannel * sizeof(int64_t) : 0;
        // The division drops an incomplete entry at the end of the table.
        const uint32_t seekpointCount =
            scan.hasSeektable
                ? scan.seektableSize / static_cast<uint32_t>(FLACDEC_SEEKPOINT_SIZE_IN_BYTES)
                : 0;
        const size_t seekBytes = size_t{seekpointCount} * sizeof(flacdec_seekpoint);
        const size_t oggBytes =
            info.container == flacdec_container_ogg ? flacdec_ogg_state_size() : 0;

        // The object, then the sample area at the first 64-byte boundary after it, then the
        // wide side channel, the seek points and the Ogg state.
        const size_t objectBytes = sizeof(flacdec);
        const size_t wideOffset = sampleBytes;
        const size_t seekOffset = round_up(wideOffset + wideBytes, 16);
        const size_t oggOffset = round_up(seekOffset + seekBytes, 16);
        // The offsets count from the aligned sample area, not from the block. The extra 64 bytes
        // cover the padding before that area, which is at most 63.
        const size_t totalBytes = objectBytes + 64 + oggOffset + oggBytes;

        void* pBlock = bv::allocate(callbacks, totalBytes);
        if (pBlock == nullptr) break;
        auto* base = static_cast<uint8_t*>(pBlock);
        const uintptr_t objectEnd = reinterpret_cast<uintptr_t>(base + objectBytes);
        // If the object ends 40 bytes past a 64-byte boundary, 24 are added; if it ends on one,
        // the outer mask turns 64 into 0.
        uint8_t* areas = base + objectBytes + ((64 - (objectEnd & 63)) & 63);
        // The object has to sit at the very start of the block, because flacdec_close releases the
        // block through this pointer.
        pFlac = new (pBlock) flacdec{};
        pFlac->allocationCallbacks = callbacks;
        pFlac->sampleRate = si.sampleRate;
        pFlac->channels = si.channels;
        pFlac->bitsPerSample = si.bitsPerSample;
        pFlac->maxBlockSize = si.maxBlockSize;
        pFlac->totalPCMFrameCount = si.totalPCMFrameCount;
        pFlac->container = info.container;
        pFlac->firstFramePos = scan.firstFramePos;
        pFlac->pDecodedSamples = reinterpret_cast<int32_t*>(areas);
        // Samples that a malformed partition layout leaves unwritten read as zero, not as
        // leftovers of the allocator.
        std::memset(pFlac->pDecodedSamples, 0, sampleBytes + wideBytes);
        pFlac->pWideSideSamples =
            wideSide ? reinterpret_cast<int64_t*>(areas + wideOffset) : nullptr;
        flacdec_bs_init(&pFlac->bs, onRead, onSeek, pUserData);
        if (info.container == flacdec_container_ogg) {
            pFlac->pOggbs = areas + oggOffset;
            // The copy carries the page position reached during the scan. From here on only the
            // copy may be used, as both would move the same source.
            std::memcpy(pFlac->pOggbs, info.oggState, oggBytes);
            pFlac->bs.onRead = flacdec__on_read_ogg;
            pFlac->bs.onSeek = flacdec__on_seek_ogg;
            pFlac->bs.pUserData = pFlac->pOggbs;
        }
        if (seekpointCount > 0) {
            pFlac->seekpointCount = seekpointCount;
            pFlac->pSeekpoints = reinterpret_cast<flacdec_seekpoint*>(areas + seekOffset);
            load_seektable(pFlac, scan);
            // Loading the table has moved the source. If it cannot return to the first frame the
            // decoder is of no use, so the block is released and null is returned.
            if (!flacdec_bs_seek_to_byte(&pFlac->bs, pFlac->firstFramePos)) {
                bv::release(callbacks, pBlock);
                pFlac = nullptr;
            }
        }
    } while (false);

    return pFlac;
}

void flacdec_close(flacdec* pFlac) {
    if (pFlac == nullptr) return;
    // A file is closed only when the stdio callback reads it; other sources remain the caller's.
    if (pFlac->bs.onRead == flacdec__on_read_stdio) {
        std::fclose(static_cast<FILE*>(pFlac->bs.pUserData));
    } else if (pFlac->pOggbs != nullptr) {
        // For Ogg the bit reader holds the page reader's callback, so the file must be looked up
        // in the Ogg state. The cast relies on the source being the first member of that state.
        const auto* pSource = static_cast<const flacdec_ogg_source*>(pFlac->pOggbs);
        if (pSource->onRead == flacdec__on_read_stdio)
            std::fclose(static_cast<FILE*>(pSource->pUserData));
    }
    // Copied out first, because the original lies inside the block being released.
    const bv_allocation_callbacks callbacks = pFlac->allocationCallbacks;
    bv::release(callbacks, pFlac);
}
