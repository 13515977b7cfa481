// Bit readers for Layer III. The side information is read through a bounded reader that never
// looks past the frame; the main data is read through a fast reader over a buffer whose owner
// keeps kMainDataPadding zero bytes after the last valid byte, so that a peek near the end stays
// inside the buffer and every bound is checked against bit positions instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bv::mp3 {

// Zero bytes that follow the main data in its buffer: more than the widest overrun of a pair
// decode (47 bits) or of the scale factors of one granule and channel (below 200 bits) plus a
// 4-byte peek.
constexpr size_t kMainDataPadding = 64;

// Reads MSB-first from p[0..sizeBytes-1]; a read past the end gives zero bits and sets overrun.
struct bounded_bits {
    const uint8_t* p = nullptr;
    uint32_t pos = 0;   // in bits
    uint32_t limit = 0; // in bits
    bool overrun = false;

    bounded_bits(const uint8_t* pData, size_t sizeBytes)
        : p(pData), limit(static_cast<uint32_t>(sizeBytes * 8)) {}

    // n in 0..24.
    uint32_t get(uint32_t n) {
        if (n == 0) return 0;
        if (pos + n > limit) {
            overrun = true;
            pos = limit;
            return 0;
        }
        uint32_t v = 0;
        uint32_t bit = pos;
        for (uint32_t left = n; left > 0;) {
            const uint32_t inByte = 8 - (bit & 7);
            const uint32_t take = left < inByte ? left : inByte;
            const uint32_t byte = p[bit >> 3];
            v = (v << take) | ((byte >> (inByte - take)) & ((1u << take) - 1));
            bit += take;
            left -= take;
        }
        pos = bit;
        return v;
    }
};

// The next 32 bits at bit position pos of a padded buffer, first bit in the most significant.
inline uint32_t peek32(const uint8_t* p, uint32_t pos) {
    const uint8_t* b = p + (pos >> 3);
    const uint32_t word =
        (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
    const uint32_t shift = pos & 7;
    return shift == 0 ? word : (word << shift) | (uint32_t{b[4]} >> (8 - shift));
}

// n bits (1..24) at pos, advancing pos.
inline uint32_t read_bits(const uint8_t* p, uint32_t& pos, uint32_t n) {
    const uint32_t v = peek32(p, pos) >> (32 - n);
    pos += n;
    return v;
}

} // namespace bv::mp3
