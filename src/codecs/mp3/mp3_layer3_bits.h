// The fast bit reader of the Layer III main data: it reads a buffer whose owner keeps
// kMainDataPadding zero bytes after the last valid byte, so that a peek near the end stays inside
// the buffer, and every bound is checked against bit positions instead.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bv::mp3 {

// Zero bytes that follow the main data in its buffer: more than the widest overrun of a pair
// decode (47 bits) or of the scale factors of one granule and channel (below 200 bits) plus a
// 4-byte peek.
constexpr size_t kMainDataPadding = 64;

// The next 32 bits at bit position pos of a padded buffer, first bit in the most significant.
inline uint32_t peek32(const uint8_t* p, uint32_t pos) {
    uint64_t word;
    std::memcpy(&word, p + (pos >> 3), sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return static_cast<uint32_t>((word << (pos & 7)) >> 32);
}

// n bits (1..24) at pos, advancing pos.
inline uint32_t read_bits(const uint8_t* p, uint32_t& pos, uint32_t n) {
    const uint32_t v = peek32(p, pos) >> (32 - n);
    pos += n;
    return v;
}

} // namespace bv::mp3
