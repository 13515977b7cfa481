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

// A pair without escapes whose lookup entry e is that of the codeword at the front of the cache:
// its sign bits follow the codeword, and codeword and signs are consumed in one step.
inline void plain_pair(uint32_t e, bit_cache& c, int32_t* out) {
    const uint32_t length = entry_length(e);
    const uint32_t x = (e >> 4) & 15, y = e & 15;
    const uint64_t signs = c.bits << length;
    out[0] = apply_sign(x, front_sign(signs));
    out[1] = apply_sign(y, front_sign(signs << ((x + 15) >> 4)));
    c.skip(length + entry_signs(e));
}

} // namespace

// One refill leaves 56 bits: enough for two pairs without escapes (a codeword of at most 19 bits
// and two signs each), for one pair with escapes (a 17-bit codeword, two 13-bit escapes and two
// signs: 47) and for five quadruples (6 + 4 bits each).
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
        const huffman_lookup t = kHuffmanLookups[table]; // a copy: stores to `is` may not alias it
        const uint32_t linbits = info.linbits;
        if (linbits == 0) {
            while (line < stop && ok) {
                c.refill();
                for (int k = 0; k < 2 && line < stop; ++k, line += 2) {
                    if (c.position() > end) {
                        ok = false;
                        break;
                    }
                    plain_pair(lookup_entry(t, c.bits), c, is + line);
                }
            }
            continue;
        }
        for (; line < stop; line += 2) {
            c.refill();
            if (c.position() > end) {
                ok = false;
                break;
            }
            const uint32_t e = lookup_entry(t, c.bits);
            const uint32_t x = (e >> 4) & 15, y = e & 15;
            if (x != 15 && y != 15) {
                plain_pair(e, c, is + line);
                continue;
            }
            c.skip(entry_length(e));
            is[line] = escaped_value(x, linbits, c);
            is[line + 1] = escaped_value(y, linbits, c);
        }
    }
    if (ok) {
        const uint16_t* quads = kCount1Quads[regions.count1Table & 1];
        bool more = true;
        while (more && line + 4 <= 576) {
            c.refill();
            for (int k = 0; k < 5 && line + 4 <= 576; ++k) {
                if (c.position() >= end) {
                    more = false;
                    break;
                }
                const uint32_t e = quads[c.bits >> 54];
                c.skip(e >> 8);
                if (c.position() > end) { // the last quadruple ran past the granule's bits: dropped
                    more = false;
                    break;
                }
                for (uint32_t v = 0; v < 4; ++v)
                    is[line + v] = static_cast<int32_t>(e << (30 - 2 * v)) >> 30;
                line += 4;
            }
        }
    }
    if (line < 576) std::memset(is + line, 0, (576 - line) * sizeof(int32_t));
    return line;
}

} // namespace bv::mp3
