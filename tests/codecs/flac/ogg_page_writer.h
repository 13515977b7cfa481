// Ogg pages built by the tests: any header type, granule and serial, a wrong checksum on demand,
// and FLAC streams of the tests' own writer laid out in pages the way a test needs (packets
// split across pages, pages on which no packet ends, foreign streams interleaved).
#pragma once

#include "codecs/flac/flac_stream_writer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flactest {

uint32_t ogg_crc32(const uint8_t* pData, size_t size); // polynomial 0x04C11DB7, no reflection

inline constexpr uint8_t kOggContinued = 1;
inline constexpr uint8_t kOggFirst = 2;
inline constexpr uint8_t kOggLast = 4;

struct ogg_page_spec {
    uint8_t headerType = 0;
    int64_t granule = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    std::vector<uint8_t> lacing; // the segment table; its sum is the body size
    std::vector<uint8_t> body;
    bool corruptChecksum = false;
};
std::vector<uint8_t> ogg_page(const ogg_page_spec& page);

struct ogg_packet {
    std::vector<uint8_t> data;
    int64_t granule = 0; // of the page on which the packet ends
};

struct ogg_layout {
    // A page closes after this many body bytes at most (a multiple of 255 splits cleanly); a
    // packet that does not fit continues on the next page.
    size_t maxBodyBytes = 255 * 255;
    // false: every packet starts a new page; true: packets share pages up to maxBodyBytes.
    bool packPackets = false;
};

// Pages of one logical stream: the first carries the first-page flag, the last the last-page
// flag; a page on which no packet ends has granule -1.
std::vector<std::vector<uint8_t>> ogg_pages(uint32_t serial, const std::vector<ogg_packet>& packets,
                                            const ogg_layout& layout = {});

// FLAC's Ogg mapping: the identification packet (0x7F "FLAC", version 1.0, the count of further
// header packets, "fLaC", the STREAMINFO block), one packet per further metadata block, then one
// packet per frame with the granule of the frame's end.
std::vector<ogg_packet> ogg_flac_packets(const stream& native);

std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& parts);

} // namespace flactest
