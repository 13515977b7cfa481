// Inline fast paths of the bit reader: reads served from the cache word, with the general reload
// and the reads that straddle words out of line (flac_bitreader.cpp).
#pragma once

#include "codecs/flac/flac.h"
#include "codecs/flac/flac_crc.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace bv::flac {

// Makes the next word current (consumedBits is 64). False at the end of the data.
bool reload_cache(flacdec_bs* bs);
// A read of 1 to 32 bits that the cache word cannot serve alone.
bool read_bits_slow(flacdec_bs* bs, uint32_t bitCount, uint32_t* pResult);

// Internal linkage: the file built with SSE4.1 includes these too, and its copies must not stand
// in for the others at link time.
namespace {

// The next word in stream order (first byte on top) from the line buffer.
inline uint64_t load_line_word(const flacdec_bs* bs, uint32_t index) {
    uint64_t word;
    std::memcpy(&word, &bs->cacheLines[index], sizeof(word));
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
}

// Folds the bytes of the finished word that the CRC-16 has not taken yet.
inline void fold_finished_word(flacdec_bs* bs) {
    bs->crc16 = bs->crc16SkippedBytes == 0
                    ? crc16_word(bs->crc16, bs->crc16Word)
                    : crc16_word_bytes(bs->crc16, bs->crc16Word, bs->crc16SkippedBytes, 8);
    bs->crc16SkippedBytes = 0;
}

// reload_cache with the common case, a word left in the line buffer, inline.
inline bool refill_cache(flacdec_bs* bs) {
    if (bs->nextCacheLine < FLACDEC_CACHE_LINE_WORDS) {
        fold_finished_word(bs);
        const uint64_t word = load_line_word(bs, bs->nextCacheLine);
        bs->nextCacheLine += 1;
        bs->cache = word;
        bs->crc16Word = word;
        bs->consumedBits = 0;
        return true;
    }
    return reload_cache(bs);
}
// Zeros above the first set bit; 64 for zero.
inline uint32_t leading_zeros(uint64_t word) {
    return static_cast<uint32_t>(std::countl_zero(word));
}

inline bool read_bits(flacdec_bs* bs, uint32_t bitCount, uint32_t* pResult) {
    if (bitCount <= 64 - bs->consumedBits) {
        *pResult = static_cast<uint32_t>(bs->cache >> (64 - bitCount));
        bs->cache <<= bitCount;
        bs->consumedBits += bitCount;
        return true;
    }
    return read_bits_slow(bs, bitCount, pResult);
}

inline bool read_signed_bits(flacdec_bs* bs, uint32_t bitCount, int32_t* pResult) {
    uint32_t value;
    if (!read_bits(bs, bitCount, &value)) return false;
    if (bitCount < 32) {
        const uint32_t sign = 1u << (bitCount - 1);
        value = (value ^ sign) - sign;
    }
    *pResult = static_cast<int32_t>(value);
    return true;
}

// 1 to 64 bits, sign-extended.
inline bool read_signed_bits64(flacdec_bs* bs, uint32_t bitCount, int64_t* pResult) {
    uint64_t value = 0;
    if (bitCount > 32) {
        uint32_t hi, lo;
        if (!read_bits(bs, bitCount - 32, &hi) || !read_bits(bs, 32, &lo)) return false;
        value = (static_cast<uint64_t>(hi) << 32) | lo;
    } else {
        uint32_t lo;
        if (!read_bits(bs, bitCount, &lo)) return false;
        value = lo;
    }
    if (bitCount < 64) {
        const uint64_t sign = uint64_t{1} << (bitCount - 1);
        value = (value ^ sign) - sign;
    }
    *pResult = static_cast<int64_t>(value);
    return true;
}

// Bits left until the next byte boundary.
inline uint32_t bits_to_byte_boundary(const flacdec_bs* bs) {
    return (64 - bs->consumedBits) & 7;
}

} // namespace

} // namespace bv::flac
