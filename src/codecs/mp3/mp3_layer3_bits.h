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
// decode (47 bits) or of the scale factors of one granule and channel (below 200 bits) plus an
// 8-byte peek or a bit cache's refill (15 bytes past the byte of the position).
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

// The next bits of a padded buffer in a 64-bit register, first bit in the most significant, for
// the tight loops that read many short fields: a refill loads 8 bytes without a branch and leaves
// at least 56 bits. The bits below `count` are the stream's own following bits too, so that a
// refill may OR the same bits in again. A refill reads at most 15 bytes past the byte that holds
// the next bit.
struct bit_cache {
    uint64_t bits;
    uint32_t count; // valid bits at the top of `bits`, 0..63
    const uint8_t* next;
    const uint8_t* base;

    bit_cache(const uint8_t* p, uint32_t pos) : bits(0), count(0), next(p + (pos >> 3)), base(p) {
        refill();
        skip(pos & 7);
    }
    void refill() {
        uint64_t word;
        std::memcpy(&word, next, sizeof word);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        bits |= word >> count;
        next += (63 - count) >> 3;
        count |= 56;
    }
    // Bit position in the buffer.
    uint32_t position() const { return static_cast<uint32_t>(next - base) * 8 - count; }
    // The top n bits (1..32) without consuming them.
    uint32_t peek(uint32_t n) const { return static_cast<uint32_t>(bits >> (64 - n)); }
    void skip(uint32_t n) {
        bits <<= n;
        count -= n;
    }
    // n bits (1..32), consumed.
    uint32_t take(uint32_t n) {
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }
};

} // namespace bv::mp3
