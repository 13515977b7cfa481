// Ogg encapsulation: page headers and their CRC-32, the search for the next page of the FLAC
// logical stream, the logical byte stream the bit reader reads through, and finding the FLAC
// stream when a file is opened.
#include "codecs/flac/flac_ogg.h"

#include <array>
#include <cstring>
#include <new>

namespace {

// Presents the pages of one Ogg logical stream as a contiguous FLAC byte stream behind ordinary
// read and seek callbacks. Opening walks the leading pages until FLAC's identification page turns
// up, records its serial number and position, and swaps the callbacks in the open info for the Ogg
// ones. Later reads and seeks use up pageData by lowering pageBytesLeft; at zero the next page is
// loaded by finding a capture pattern, parsing the header, then comparing serial number and CRC.
// The physical position is counted by hand, so a successful read or seek on the source has to be
// added to it.
constexpr uint32_t kMaxSeekStep = 0x7fffffff;
constexpr uint8_t kCapture[4] = {'O', 'g', 'g', 'S'};
constexpr size_t kIdentificationPageBody = 51; // 0x7F "FLAC", versions, count, "fLaC", STREAMINFO

// Entry i is the remainder after pushing byte i through the register from the top, most
// significant bit first. For i = 1, seven plain shifts bring the bit to 0x80000000 and the eighth
// shifts it out, leaving 0x04C11DB7.
constexpr std::array<uint32_t, 256> make_crc32_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        table[i] = crc;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrc32Table = make_crc32_table();

// The bytes are widened before shifting, because a plain uint8_t would promote to int and a top
// byte of 0x80 or more would shift into the sign bit.
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// A short read counts as failure, and how much was consumed is not reported. Zero bytes succeed
// without calling the source.
bool read_all(const flacdec_ogg_source& source, void* pBuffer, size_t bytes) {
    return bytes == 0 || source.onRead(source.pUserData, pBuffer, bytes) == bytes;
}

// Reads up to and including the next capture pattern, dropping the bytes before it one at a time.
bool find_capture(const flacdec_ogg_source& source, uint64_t* pPosition) {
    uint8_t window[4];
    if (!read_all(source, window, 4)) return false;
    *pPosition += 4;
    // The window slides by one byte, so a pattern that overlaps a false start is still found: for
    // "OOggS" the first window "OOgg" fails and the next one, "OggS", matches.
    while (std::memcmp(window, kCapture, 4) != 0) {
        std::memmove(window, window + 1, 3);
        if (!read_all(source, window + 3, 1)) return false;
        *pPosition += 1;
    }
    return true;
}

// The callback takes a signed 32-bit offset, so long moves are split: 3000000000 becomes
// 2147483647 and then 852516353. The position grows after each step that succeeds, which keeps it
// right when a later step fails.
bool seek_steps(const flacdec_ogg_source& source, uint64_t offset, uint64_t* pPosition) {
    while (offset > 0) {
        const uint64_t step = offset < kMaxSeekStep ? offset : kMaxSeekStep;
        if (!source.onSeek(source.pUserData, static_cast<int32_t>(step),
                           flacdec_seek_origin_current)) {
            return false;
        }
        *pPosition += step;
        offset -= step;
    }
    return true;
}

} // namespace

// The result can be passed back in as crc, so a page can be summed in pieces: capture pattern,
// header, segment table, body. There is no final inversion.
uint32_t flacdec_ogg_crc32_update(uint32_t crc, const uint8_t* pData, size_t size) {
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ kCrc32Table[((crc >> 24) ^ pData[i]) & 0xFF];
    return crc;
}

uint32_t flacdec_ogg_page_body_size(const flacdec_ogg_page_header& header) {
    // At most 255 values of 255 are added, 65025 in total, so the sum cannot overflow. Lacing
    // values 255, 255, 10 give a body of 520 bytes.
    uint32_t size = 0;
    for (uint32_t i = 0; i < header.segmentCount; ++i)
        size += header.segmentTable[i];
    return size;
}

flacdec_result flacdec_ogg_read_page_header(const flacdec_ogg_source& source,
                                            flacdec_ogg_page_header* pHeader, uint32_t* pBytesRead,
                                            uint32_t* pCRC32) {
    // The fixed page header is 27 bytes and the caller has already consumed the four capture
    // bytes, so the offsets below are four less than those within the page.
    uint8_t data[23];
    if (!read_all(source, data, sizeof(data))) return FLACDEC_AT_END;
    *pBytesRead += sizeof(data);
    std::memcpy(&pHeader->capturePattern, kCapture, 4);
    pHeader->structureVersion = data[0];
    pHeader->headerType = data[1];
    pHeader->granulePosition = uint64_t{le32(data + 2)} | (uint64_t{le32(data + 6)} << 32);
    pHeader->serialNumber = le32(data + 10);
    pHeader->sequenceNumber = le32(data + 14);
    pHeader->checksum = le32(data + 18);
    pHeader->segmentCount = data[22];
    std::memset(data + 18, 0, 4); // the checksum covers the page with its own field as zeros
    *pCRC32 = flacdec_ogg_crc32_update(*pCRC32, data, sizeof(data));
    // If the source ends inside the segment table, the 23 bytes before it are already counted in
    // *pBytesRead.
    if (!read_all(source, pHeader->segmentTable, pHeader->segmentCount)) return FLACDEC_AT_END;
    *pBytesRead += pHeader->segmentCount;
    *pCRC32 = flacdec_ogg_crc32_update(*pCRC32, pHeader->segmentTable, pHeader->segmentCount);
    return FLACDEC_SUCCESS;
}

bool flacdec_ogg_goto_next_page(flacdec_oggbs* pOggbs, flacdec_ogg_crc_mode mode) {
    const flacdec_ogg_source& source = pOggbs->source;
    // Cleared first, because pageData may be overwritten before the load fails; a failed search
    // then leaves nothing of the old page to hand out.
    pOggbs->pageBytesLeft = 0;
    bool passedBadPage = false;
    for (;;) {
        if (!find_capture(source, &pOggbs->currentBytePos)) return false;
        flacdec_ogg_page_header header;
        uint32_t headerBytes = 0;
        uint32_t crc = FLACDEC_OGG_CAPTURE_CRC;
        const flacdec_result result =
            flacdec_ogg_read_page_header(source, &header, &headerBytes, &crc);
        // Added before the result is tested, so the position also covers a header that was cut
        // short.
        pOggbs->currentBytePos += headerBytes;
        if (result != FLACDEC_SUCCESS) return false;
        const uint32_t bodySize = flacdec_ogg_page_body_size(header);
        if (bodySize > FLACDEC_OGG_MAX_PAGE_BODY) continue;
        // Pages of other streams are skipped by seeking, without reading their body or comparing
        // their checksum.
        if (header.serialNumber != pOggbs->serialNumber) {
            if (!seek_steps(source, bodySize, &pOggbs->currentBytePos)) return false;
            continue;
        }
        if (!read_all(source, pOggbs->pageData, bodySize)) return false;
        pOggbs->currentBytePos += bodySize;
        // crc already covers the capture pattern and header, so only the body is added here. After
        // a mismatch the search goes on behind the body just read.
        if (flacdec_ogg_crc32_update(crc, pOggbs->pageData, bodySize) != header.checksum) {
            passedBadPage = passedBadPage || mode == flacdec_ogg_crc_strict;
            continue;
        }
        // The header and sizes are stored only once the checksum has matched, so a rejected page
        // never becomes the current one.
        pOggbs->currentPageHeader = header;
        pOggbs->pageDataSize = bodySize;
        pOggbs->pageBytesLeft = bodySize;
        // In strict mode a good page found after a bad one is still loaded, yet the call returns
        // false, since the logical position has lost the bad page's bytes.
        return !passedBadPage;
    }
}

bool flacdec_ogg_seek_physical(flacdec_oggbs* pOggbs, uint64_t offset, flacdec_seek_origin origin) {
    const flacdec_ogg_source& source = pOggbs->source;
    if (origin != flacdec_seek_origin_start) {
        return seek_steps(source, offset, &pOggbs->currentBytePos);
    }
    // The first leg is absolute and the rest is relative, as one callback cannot carry an offset
    // above 31 bits. The loaded page is left alone here, so a caller that wants data from the new
    // place must load a page next.
    const uint64_t first = offset < kMaxSeekStep ? offset : kMaxSeekStep;
    if (!source.onSeek(source.pUserData, static_cast<int32_t>(first), flacdec_seek_origin_start)) {
        return false;
    }
    pOggbs->currentBytePos = first;
    return seek_steps(source, offset - first, &pOggbs->currentBytePos);
}

uint64_t flacdec_ogg_current_page_start(const flacdec_oggbs* pOggbs) {
    // Holds while the source stands right behind the loaded page's body. With currentBytePos
    // 10000, a body of 4000 and 17 segments, the page starts at 10000 - 4000 - 17 - 27 = 5956.
    return pOggbs->currentBytePos - pOggbs->pageDataSize - pOggbs->currentPageHeader.segmentCount -
           27;
}

size_t flacdec__on_read_ogg(void* pUserData, void* pBufferOut, size_t bytesToRead) {
    auto* pOggbs = static_cast<flacdec_oggbs*>(pUserData);
    auto* pOut = static_cast<uint8_t*>(pBufferOut);
    size_t copied = 0;
    while (copied < bytesToRead) {
        // Testing again after a load also handles pages with an empty body. When no further page
        // can be loaded, the bytes copied so far are returned as a short read.
        if (pOggbs->pageBytesLeft == 0) {
            if (!flacdec_ogg_goto_next_page(pOggbs, flacdec_ogg_crc_resync)) break;
            continue;
        }
        const size_t wanted = bytesToRead - copied;
        const size_t take = pOggbs->pageBytesLeft < wanted ? pOggbs->pageBytesLeft : wanted;
        // The unread part sits at the end of the body: with 4000 bytes of which 1500 are left,
        // copying starts at 2500.
        std::memcpy(pOut + copied,
                    pOggbs->pageData + (pOggbs->pageDataSize - pOggbs->pageBytesLeft), take);
        pOggbs->pageBytesLeft -= static_cast<uint32_t>(take);
        copied += take;
    }
    return copied;
}

bool flacdec__on_seek_ogg(void* pUserData, int32_t offset, flacdec_seek_origin origin) {
    auto* pOggbs = static_cast<flacdec_oggbs*>(pUserData);
    if (offset < 0) return false;
    if (origin == flacdec_seek_origin_start) {
        // Logical offset 0 is the first byte of the identification packet, so a start-relative
        // seek goes back to that page, reloads it and counts forward from there.
        if (!flacdec_ogg_seek_physical(pOggbs, pOggbs->firstBytePos, flacdec_seek_origin_start) ||
            !flacdec_ogg_goto_next_page(pOggbs, flacdec_ogg_crc_strict)) {
            // A strict load can fail with a later page already in place, so that page is emptied
            // here.
            pOggbs->pageBytesLeft = 0;
            return false;
        }
    }
    auto remaining = static_cast<uint32_t>(offset);
    while (remaining > 0) {
        // Strict mode is needed while counting, because a dropped page would shift every later
        // logical offset. An offset that ends exactly on a page's end loads nothing further:
        // seeking to 51 uses up the identification page and the next read fetches the following
        // one.
        if (pOggbs->pageBytesLeft == 0) {
            if (!flacdec_ogg_goto_next_page(pOggbs, flacdec_ogg_crc_strict)) return false;
            continue;
        }
        const uint32_t take = pOggbs->pageBytesLeft < remaining ? pOggbs->pageBytesLeft : remaining;
        pOggbs->pageBytesLeft -= take;
        remaining -= take;
    }
    return true;
}

size_t flacdec_ogg_state_size() {
    return sizeof(flacdec_oggbs);
}

bool flacdec_ogg_open(flacdec_open_info* pInfo) {
    auto* pOggbs = new (pInfo->oggState) flacdec_oggbs{};
    // The physical callbacks are saved here before the end of this function replaces them in
    // pInfo.
    pOggbs->source = {pInfo->onRead, pInfo->onSeek, pInfo->pUserData};
    const flacdec_ogg_source& source = pOggbs->source;
    uint64_t position = pInfo->runningFilePos; // just after a capture pattern
    flacdec_ogg_page_header header;
    uint8_t body[kIdentificationPageBody];
    for (;;) {
        const uint64_t pageStart = position - 4;
        uint32_t headerBytes = 0;
        uint32_t crc = FLACDEC_OGG_CAPTURE_CRC;
        if (flacdec_ogg_read_page_header(source, &header, &headerBytes, &crc) != FLACDEC_SUCCESS) {
            return false;
        }
        position += headerBytes;
        // Only the first pages of the streams may come before FLAC's identification page.
        if ((header.headerType & FLACDEC_OGG_FIRST_PAGE) == 0) return false;
        const uint32_t bodySize = flacdec_ogg_page_body_size(header);
        // Only a body of exactly 51 bytes can be the identification packet: 13 bytes up to and
        // including the native marker, 4 of block header and 34 of STREAMINFO. Other sizes are
        // skipped unread.
        if (bodySize == kIdentificationPageBody) {
            if (!read_all(source, body, bodySize)) return false;
            position += bodySize;
            if (body[0] == 0x7F && std::memcmp(body + 1, "FLAC", 4) == 0) {
                // A damaged identification page is not trusted with the stream's format.
                if (flacdec_ogg_crc32_update(crc, body, bodySize) != header.checksum) return false;
                pOggbs->firstBytePos = pageStart;
                break;
            }
        } else if (!seek_steps(source, bodySize, &position)) {
            return false;
        }
        if (!find_capture(source, &position)) return false;
    }

    // Mapping version 1.x; then the header-packet count, the native marker and STREAMINFO.
    const uint8_t* packet = body + 5;
    const uint8_t* blockHeader = packet + 8;
    if (packet[0] != 1 || std::memcmp(packet + 4, "fLaC", 4) != 0) return false;
    const uint32_t blockLength =
        (uint32_t{blockHeader[1]} << 16) | (uint32_t{blockHeader[2]} << 8) | blockHeader[3];
    if ((blockHeader[0] & 0x7F) != 0 || blockLength != 34) return false;
    flacdec_decode_streaminfo(blockHeader + 4, &pInfo->streaminfo);

    pOggbs->serialNumber = header.serialNumber;
    pOggbs->firstPageHeader = header;
    pOggbs->currentPageHeader = header;
    pOggbs->currentBytePos = position; // the physical source stands after the first page
    pOggbs->pageBytesLeft = 0;         // the next read loads the next page of the stream
    pOggbs->pageDataSize = 0;

    pInfo->container = flacdec_container_ogg;
    // The metadata blocks that follow STREAMINFO come as packets of their own; when STREAMINFO
    // is the last block, the first frame follows it directly.
    pInfo->streaminfoIsLast = (blockHeader[0] & 0x80) != 0;
    // Logical positions count from the identification packet's first byte, so the first
    // frame's position is exact: 9 bytes of mapping header, "fLaC", the block header, STREAMINFO.
    pInfo->runningFilePos = kIdentificationPageBody;
    pInfo->onRead = flacdec__on_read_ogg;
    pInfo->onSeek = flacdec__on_seek_ogg;
    // This points into the open info's own buffer, so flacdec_open has to redirect the bit reader
    // once it has copied the state into the decoder's block.
    pInfo->pUserData = pOggbs;
    return true;
}
