/*
 * Turns a native FLAC stream into Ogg pages in two steps: ogg_flac_packets lists the header and
 * frame packets with their granules, then ogg_pages cuts them into lacing segments and closes
 * pages as the layout demands. ogg_page serializes each page and computes its checksum last,
 * because that covers the whole page. Pages stay separate vectors, so a test can reorder or
 * interleave them before concat joins them.
 */
#include "codecs/flac/ogg_page_writer.h"

#include "support/byte_writer.h"

#include <algorithm>

namespace flactest {

// Works from the top bit down, starting at 0 with no final inversion, so the common zlib CRC-32 is
// no substitute.
uint32_t ogg_crc32(const uint8_t* pData, size_t size) {
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint32_t{pData[i]} << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

using bvtest::put_le;

std::vector<uint8_t> ogg_page(const ogg_page_spec& page) {
    std::vector<uint8_t> out = {'O', 'g', 'g', 'S', 0, page.headerType};
    put_le(out, static_cast<uint64_t>(page.granule), 8);
    put_le(out, page.serial, 4);
    put_le(out, page.sequence, 4);
    put_le(out, 0, 4); // checksum, filled below
    // The count is a single byte, so lacing may have at most 255 entries.
    out.push_back(static_cast<uint8_t>(page.lacing.size()));
    out.insert(out.end(), page.lacing.begin(), page.lacing.end());
    out.insert(out.end(), page.body.begin(), page.body.end());
    uint32_t crc = ogg_crc32(out.data(), out.size());
    if (page.corruptChecksum) crc ^= 0x00010000u;
    // The checksum sits at offset 22, after 4 capture bytes, version, header type, 8 bytes of
    // granule, 4 of serial and 4 of sequence.
    for (int i = 0; i < 4; ++i)
        out[22 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
    return out;
}

std::vector<std::vector<uint8_t>> ogg_pages(uint32_t serial, const std::vector<ogg_packet>& packets,
                                            const ogg_layout& layout) {
    std::vector<std::vector<uint8_t>> pages;
    ogg_page_spec page;
    page.serial = serial;
    page.granule = -1;
    auto flush = [&](uint8_t nextType) {
        if (pages.empty()) page.headerType |= kOggFirst;
        pages.push_back(ogg_page(page));
        page.sequence += 1;
        page.lacing.clear();
        page.body.clear();
        page.headerType = nextType;
        page.granule = -1;
    };
    for (const ogg_packet& packet : packets) {
        // The first packet has the first page to itself, as the mappings require.
        if ((!layout.packPackets || pages.empty()) && !page.lacing.empty()) flush(0);
        size_t pos = 0;
        // Only a segment shorter than 255 ends a packet, so 510 bytes are laced as 255, 255, 0 and
        // an empty packet as a single 0.
        for (bool ended = false; !ended;) {
            // Room is tested for a full segment even if less remains. maxBodyBytes must be at
            // least 255, or an empty page would already count as full and the loop would not end.
            if (page.lacing.size() == 255 || page.body.size() + 255 > layout.maxBodyBytes) {
                flush(pos > 0 ? kOggContinued : 0);
                continue;
            }
            const size_t chunk = std::min<size_t>(255, packet.data.size() - pos);
            page.lacing.push_back(static_cast<uint8_t>(chunk));
            page.body.insert(page.body.end(), packet.data.begin() + static_cast<ptrdiff_t>(pos),
                             packet.data.begin() + static_cast<ptrdiff_t>(pos + chunk));
            pos += chunk;
            if (chunk < 255) {
                ended = true;
                // When several packets end on one page, the last of them sets its granule.
                page.granule = packet.granule;
            }
        }
    }
    // The loop flushes only ahead of more data, so the final page is still open here.
    page.headerType |= kOggLast;
    flush(0);
    return pages;
}

std::vector<ogg_packet> ogg_flac_packets(const stream& native) {
    std::vector<ogg_packet> packets;
    ogg_packet first;
    first.data = {0x7F, 'F', 'L', 'A', 'C', 1, 0};
    // metadata must hold at least its first block, or this count wraps around.
    const size_t headers = native.metadata.size() - 1;
    first.data.push_back(static_cast<uint8_t>(headers >> 8));
    first.data.push_back(static_cast<uint8_t>(headers));
    first.data.insert(first.data.end(), {'f', 'L', 'a', 'C'});
    first.data.insert(first.data.end(), native.metadata[0].begin(), native.metadata[0].end());
    packets.push_back(first);
    for (size_t i = 1; i < native.metadata.size(); ++i)
        packets.push_back({native.metadata[i], 0});
    for (size_t i = 0; i < native.frames.size(); ++i) {
        packets.push_back({native.frames[i], static_cast<int64_t>(native.frameEnds[i])});
    }
    return packets;
}

std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace flactest
