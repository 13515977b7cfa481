// The compile-time lookup tables of the Huffman decoder, shared by the tables and the decoder.
#pragma once

#include "codecs/mp3/mp3_huffman.h"
#include "codecs/mp3/mp3_layer3_bits.h"

#include <cstdint>

namespace bv::mp3 {

struct huffman_lookup {
    const uint32_t* entries;
    unsigned rootBits;
};

// table_select 0..31, then count-1 tables A (32) and B (33); null entries for 0, 4 and 14.
extern const huffman_lookup kHuffmanLookups[34];

// Count-1 tables A and B indexed by the next 10 bits: the quadruple there with its signs, value k
// (v, w, x, y) in bits 2k..2k+1 as a 2-bit two's complement (0, 1 or -1), and the bits it takes
// (codeword and signs) in bits 8-11.
extern const uint16_t* const kCount1Quads[2];

// One codeword at pos of a padded buffer; advances pos by its length.
inline uint32_t lookup_symbol(const huffman_lookup& t, const uint8_t* p, uint32_t& pos) {
    const uint32_t w = peek32(p, pos);
    uint32_t e = t.entries[w >> (32 - t.rootBits)];
    uint32_t depth = t.rootBits;
    while (e & 0x80000000u) {
        const uint32_t bits = e & 31;
        e = t.entries[((e >> 8) & 0x7FFFFFu) + ((w << depth) >> (32 - bits))];
        depth += bits;
    }
    pos += (e >> 8) & 31;
    return e & 0xFF;
}

// The leaf entry of the codeword at the front of w (at least 19 bits): the symbol in bits 0-7,
// the codeword's length in bits 8-12 and its count of sign bits in bits 13-15.
inline uint32_t lookup_entry(const huffman_lookup& t, uint64_t w) {
    uint32_t e = t.entries[w >> (64 - t.rootBits)];
    uint32_t depth = t.rootBits;
    while (e & 0x80000000u) {
        const uint32_t bits = e & 31;
        e = t.entries[((e >> 8) & 0x7FFFFFu) + static_cast<uint32_t>((w << depth) >> (64 - bits))];
        depth += bits;
    }
    return e;
}

inline uint32_t entry_length(uint32_t e) {
    return (e >> 8) & 31;
}
inline uint32_t entry_signs(uint32_t e) {
    return (e >> 13) & 7;
}

} // namespace bv::mp3
