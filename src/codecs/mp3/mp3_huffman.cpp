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

// v, negated when the sign bit is 1, without a branch (0 stays 0 whatever the bit).
inline int32_t apply_sign(uint32_t v, uint32_t sign) {
    return static_cast<int32_t>((v ^ (0u - sign)) + sign);
}

// The first of the bits, where a non-zero value's sign comes.
inline uint32_t front_sign(uint64_t bits) {
    return static_cast<uint32_t>(bits >> 63);
}

// One value of a pair with escapes: the linbits for 15, then the sign of a non-zero.
inline int32_t escaped_value(uint32_t v, uint32_t linbits, bit_cache& c) {
    if (v == 15) v += c.take(linbits);
    if (v == 0) return 0;
    return apply_sign(v, c.take(1));
}

} // namespace

// Each pair refills the cache once: the widest pair (a 19-bit codeword and two signs, or a 17-bit
// codeword with two 13-bit escapes and two signs) needs at most 47 of its 56 bits.
uint32_t huffman_decode_granule(const uint8_t* p, uint32_t pos, uint32_t end,
                                const huffman_regions& regions, int32_t* is) {
    uint32_t line = 0;
    const uint32_t bigEnd = regions.bigValueLines < 576 ? regions.bigValueLines & ~1u : 576;
    const uint32_t bounds[3] = {regions.region1Start < bigEnd ? regions.region1Start : bigEnd,
                                regions.region2Start < bigEnd ? regions.region2Start : bigEnd,
                                bigEnd};
    bit_cache c(p, pos);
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
            // No escapes: both signs sit right after the codeword.
            for (; line < stop; line += 2) {
                c.refill();
                if (c.position() > end) {
                    ok = false;
                    break;
                }
                const uint32_t s = lookup_symbol(t, c);
                const uint32_t x = s >> 4, y = s & 15;
                const uint32_t hasX = (x + 15) >> 4, hasY = (y + 15) >> 4; // 1 for 1..15
                const uint64_t b = c.bits;
                is[line] = apply_sign(x, front_sign(b));
                is[line + 1] = apply_sign(y, front_sign(b << hasX));
                c.skip(hasX + hasY);
            }
            continue;
        }
        for (; line < stop; line += 2) {
            c.refill();
            if (c.position() > end) {
                ok = false;
                break;
            }
            const uint32_t s = lookup_symbol(t, c);
            is[line] = escaped_value(s >> 4, linbits, c);
            is[line + 1] = escaped_value(s & 15, linbits, c);
        }
    }
    if (ok) {
        const huffman_lookup& t = kHuffmanLookups[32 + (regions.count1Table & 1)];
        while (line + 4 <= 576) {
            c.refill();
            if (c.position() >= end) break;
            const uint32_t s = lookup_symbol(t, c);
            uint64_t b = c.bits;
            uint32_t used = 0;
            int32_t q[4];
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t present = (s >> (3 - k)) & 1;
                q[k] = apply_sign(present, front_sign(b));
                b <<= present;
                used += present;
            }
            c.skip(used);
            if (c.position() > end)
                break; // the last quadruple ran past the granule's bits: dropped
            std::memcpy(is + line, q, sizeof q);
            line += 4;
        }
    }
    if (line < 576) std::memset(is + line, 0, (576 - line) * sizeof(int32_t));
    return line;
}

} // namespace bv::mp3
