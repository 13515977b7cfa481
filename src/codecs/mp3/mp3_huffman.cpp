// Layer III Huffman decoding of one granule and channel.
#include "codecs/mp3/mp3_huffman.h"

#include "codecs/mp3/mp3_huffman_lookup.h"

#include <cstring>

namespace bv::mp3 {

uint32_t huffman_decode_symbol(const uint8_t* pData, uint32_t* pPos, int table) {
    if (table < 0 || table >= 34 || kHuffmanLookups[table].entries == nullptr) return 0;
    return lookup_symbol(kHuffmanLookups[table], pData, *pPos);
}

namespace {

// One value of a pair: escape bits for 15 when the table has them, then the sign of a non-zero.
inline int32_t finish_value(uint32_t v, uint32_t linbits, const uint8_t* p, uint32_t& pos) {
    if (linbits != 0 && v == 15) v += read_bits(p, pos, linbits);
    if (v == 0) return 0;
    return read_bits(p, pos, 1) ? -static_cast<int32_t>(v) : static_cast<int32_t>(v);
}

} // namespace

uint32_t huffman_decode_granule(const uint8_t* p, uint32_t pos, uint32_t end,
                                const huffman_regions& regions, int32_t* is) {
    uint32_t line = 0;
    const uint32_t bigEnd = regions.bigValueLines < 576 ? regions.bigValueLines & ~1u : 576;
    const uint32_t bounds[3] = {regions.region1Start < bigEnd ? regions.region1Start : bigEnd,
                                regions.region2Start < bigEnd ? regions.region2Start : bigEnd,
                                bigEnd};
    bool ok = true;
    for (int r = 0; r < 3 && ok; ++r) {
        const uint32_t stop = bounds[r] > line ? bounds[r] : line;
        const int table = regions.tableSelect[r];
        const huffman_table_info& info = kHuffmanTables[table];
        if (table == 0) {
            for (; line < stop; ++line)
                is[line] = 0;
            continue;
        }
        if (info.values == 0) { // tables 4 and 14 do not exist
            ok = false;
            break;
        }
        const huffman_lookup& t = kHuffmanLookups[table];
        const uint32_t linbits = info.linbits;
        if (linbits == 0) {
            // No escapes: both signs come from one peek after the codeword.
            for (; line < stop; line += 2) {
                if (pos > end) {
                    ok = false;
                    break;
                }
                const uint32_t s = lookup_symbol(t, p, pos);
                const int32_t x = static_cast<int32_t>(s >> 4), y = static_cast<int32_t>(s & 15);
                uint32_t w = peek32(p, pos);
                int32_t vx = 0, vy = 0;
                if (x != 0) {
                    vx = (w >> 31) ? -x : x;
                    w <<= 1;
                    ++pos;
                }
                if (y != 0) {
                    vy = (w >> 31) ? -y : y;
                    ++pos;
                }
                is[line] = vx;
                is[line + 1] = vy;
            }
            continue;
        }
        for (; line < stop; line += 2) {
            if (pos > end) {
                ok = false;
                break;
            }
            const uint32_t s = lookup_symbol(t, p, pos);
            is[line] = finish_value(s >> 4, linbits, p, pos);
            is[line + 1] = finish_value(s & 15, linbits, p, pos);
        }
    }
    if (ok) {
        const huffman_lookup& t = kHuffmanLookups[32 + (regions.count1Table & 1)];
        while (line + 4 <= 576 && pos < end) {
            const uint32_t s = lookup_symbol(t, p, pos);
            int32_t q[4];
            for (int k = 0; k < 4; ++k) {
                q[k] = 0;
                if (s & (8u >> k)) q[k] = read_bits(p, pos, 1) ? -1 : 1;
            }
            if (pos > end) break; // the last quadruple ran past the granule's bits: dropped
            std::memcpy(is + line, q, sizeof q);
            line += 4;
        }
    }
    if (line < 576) std::memset(is + line, 0, (576 - line) * sizeof(int32_t));
    return line;
}

} // namespace bv::mp3
