// The bit reader: 4096-byte reads into a line buffer of 512 words, bits served from one word,
// and a CRC-16 folded lazily a whole word at a time.
#include "codecs/flac/flac_bitreader.h"
#include "codecs/flac/flac_crc.h"

#include <cstring>

namespace bv::flac {

namespace {

// Serves most-significant-first bit reads from bytes fetched through onRead, with skipping, sync
// search, seeking and coded numbers built on them. Reads shift bits out of cache while
// consumedBits counts those gone; at 64, reload_cache folds the old word into the CRC-16, then
// takes a buffered word, a kept tail or a fresh read, in that order. crc16Word keeps an unshifted
// copy so that its bytes can still be folded later. flacdec_bs_init must run first, and
// flacdec_bs_reset_crc16 marks where a checksum starts.
void take_line_word(flacdec_bs* bs) {
    const uint64_t word = load_line_word(bs, bs->nextCacheLine);
    bs->nextCacheLine += 1;
    bs->cache = word;
    bs->crc16Word = word;
    bs->consumedBits = 0;
}

// The bytes of a short read that did not fill a word become the current word.
void take_tail(flacdec_bs* bs) {
    // reload_cache gets here only with 1 to 7 tail bytes, so the shifts below stay between 8 and
    // 56.
    const uint32_t count = static_cast<uint32_t>(bs->tailByteCount);
    uint64_t word = bs->tailWord;
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    word &= ~uint64_t{0} << (64 - 8 * count);
    bs->cache = word;
    // The missing bytes count as already consumed. With 3 tail bytes consumedBits becomes 40,
    // which leaves 24 bits to serve from the top of cache.
    bs->consumedBits = 64 - 8 * count;
    bs->crc16SkippedBytes = 8 - count;
    // For the CRC the bytes sit at the bottom instead, so that byte index consumedBits / 8 also
    // holds for a short word: 3 tail bytes are bytes 5 to 7, and the skip count of 5 passes over
    // the empty ones.
    bs->crc16Word = word >> bs->consumedBits;
    bs->tailByteCount = 0;
    bs->tailWord = 0;
}

} // namespace

bool reload_cache(flacdec_bs* bs) {
    // Must come first, because each path that loads a word overwrites crc16Word.
    fold_finished_word(bs);
    if (bs->nextCacheLine < FLACDEC_CACHE_LINE_WORDS) {
        take_line_word(bs);
        return true;
    }
    // A waiting tail precedes in the stream whatever onRead would return next, so it is used up
    // before another read.
    if (bs->tailByteCount == 0) {
        const size_t bytesRead = bs->onRead(bs->pUserData, bs->cacheLines, sizeof(bs->cacheLines));
        const size_t n = bytesRead <= sizeof(bs->cacheLines) ? bytesRead : sizeof(bs->cacheLines);
        if (n == sizeof(bs->cacheLines)) {
            bs->nextCacheLine = 0;
            take_line_word(bs);
            return true;
        }
        const size_t words = n / 8;
        const size_t tail = n % 8;
        bs->tailWord = 0;
        // The tail is saved before the move below, which can overwrite it: with 4092 bytes read,
        // the 511 whole words shift up by one word, over the 4 tail bytes.
        std::memcpy(&bs->tailWord, reinterpret_cast<const uint8_t*>(bs->cacheLines) + words * 8,
                    tail);
        bs->tailByteCount = tail;
        if (words > 0) {
            // Whole words are packed against the end of the buffer, so nextCacheLine reaching the
            // buffer size is the only test for empty. A read of 1003 bytes gives 125 words at 387
            // to 511 and a tail of 3 bytes.
            std::memmove(&bs->cacheLines[FLACDEC_CACHE_LINE_WORDS - words], bs->cacheLines,
                         words * 8);
            bs->nextCacheLine = static_cast<uint32_t>(FLACDEC_CACHE_LINE_WORDS - words);
            take_line_word(bs);
            return true;
        }
        bs->nextCacheLine = FLACDEC_CACHE_LINE_WORDS;
        if (tail == 0) {
            // Leaves the reader empty, so that a later read comes back here and asks onRead again.
            bs->cache = 0;
            bs->consumedBits = 64;
            return false;
        }
    }
    take_tail(bs);
    return true;
}

bool read_bits_slow(flacdec_bs* bs, uint32_t bitCount, uint32_t* pResult) {
    // A short tail word can hold fewer bits than asked, so gather word by word.
    uint64_t result = 0;
    uint32_t needed = bitCount;
    while (needed > 0) {
        // On failure the bits gathered so far are lost and *pResult is not written.
        if (bs->consumedBits == 64 && !refill_cache(bs)) return false;
        const uint32_t available = 64 - bs->consumedBits;
        const uint32_t take = needed < available ? needed : available;
        // For 12 bits with 4 left in the word, the first pass takes 4 and the second moves them up
        // by 8 and adds 8 from the next word. take is at least 1 here, so the right shift stays
        // below 64.
        result = (result << take) | (bs->cache >> (64 - take));
        bs->cache = take < 64 ? bs->cache << take : 0;
        bs->consumedBits += take;
        needed -= take;
    }
    *pResult = static_cast<uint32_t>(result);
    return true;
}

} // namespace bv::flac

using namespace bv::flac;

void flacdec_bs_init(flacdec_bs* bs, flacdec_read_proc onRead, flacdec_seek_proc onSeek,
                     void* pUserData) {
    std::memset(bs, 0, sizeof(*bs));
    bs->onRead = onRead;
    bs->onSeek = onSeek;
    bs->pUserData = pUserData;
    // An empty buffer and a fully consumed word send the first read to reload_cache.
    bs->nextCacheLine = FLACDEC_CACHE_LINE_WORDS;
    bs->consumedBits = 64;
}

bool flacdec_bs_read_uint(flacdec_bs* bs, uint32_t bitCount, uint32_t* pResult) {
    return read_bits(bs, bitCount, pResult);
}

bool flacdec_bs_read_int(flacdec_bs* bs, uint32_t bitCount, int32_t* pResult) {
    return read_signed_bits(bs, bitCount, pResult);
}

bool flacdec_bs_read_uint64(flacdec_bs* bs, uint32_t bitCount, uint64_t* pResult) {
    uint32_t hi = 0, lo = 0;
    // read_bits delivers at most 32 bits, so the upper part is read first: 36 bits are 4 into hi,
    // then 32 into lo.
    if (bitCount > 32) {
        if (!read_bits(bs, bitCount - 32, &hi) || !read_bits(bs, 32, &lo)) return false;
    } else if (!read_bits(bs, bitCount, &lo)) {
        return false;
    }
    *pResult = (static_cast<uint64_t>(hi) << 32) | lo;
    return true;
}

bool flacdec_bs_skip_bits(flacdec_bs* bs, uint64_t bitsToSkip) {
    const uint32_t available = 64 - bs->consumedBits;
    if (bitsToSkip <= available) {
        const uint32_t n = static_cast<uint32_t>(bitsToSkip);
        // Shifting a 64-bit value by 64 is undefined, hence the separate case for a whole word.
        bs->cache = n < 64 ? bs->cache << n : 0;
        bs->consumedBits += n;
        return true;
    }
    bitsToSkip -= available;
    bs->cache = 0;
    bs->consumedBits = 64;
    uint32_t scratch;
    // The rest goes through ordinary reads, so the skipped bytes still enter the CRC-16. Skipping
    // 100 bits with 10 available leaves 90: two reads of 32 and one of 26.
    while (bitsToSkip >= 32) {
        if (!read_bits(bs, 32, &scratch)) return false;
        bitsToSkip -= 32;
    }
    if (bitsToSkip > 0) return read_bits(bs, static_cast<uint32_t>(bitsToSkip), &scratch);
    return true;
}

bool flacdec_bs_find_next_sync(flacdec_bs* bs) {
    uint32_t value;
    const uint32_t pad = bits_to_byte_boundary(bs);
    if (pad > 0 && !read_bits(bs, pad, &value)) return false;
    for (;;) {
        // Restarted before each candidate byte, so that on success the CRC-16 covers the frame
        // from its 0xFF byte on.
        flacdec_bs_reset_crc16(bs);
        if (!read_bits(bs, 8, &value)) return false;
        if (value != 0xFF) continue;
        if (!read_bits(bs, 6, &value)) return false;
        // 0xFF and these six bits make up the 14-bit sync code; the two low bits of the second
        // byte are left for the header parser.
        if (value == 0x3E) return true;
        // Not a sync: realign and search on from the next byte.
        const uint32_t rest = bits_to_byte_boundary(bs);
        if (rest > 0 && !read_bits(bs, rest, &value)) return false;
    }
}

bool flacdec_bs_seek_to_byte(flacdec_bs* bs, uint64_t offsetFromStart) {
    // onSeek takes a signed 32-bit offset, so a larger target is reached by one seek from the
    // start and further relative ones. For 0x80000000 that is 0x7fffffff and then 1.
    constexpr uint64_t kStep = 0x7fffffff;
    if (offsetFromStart < kStep + 1) {
        if (!bs->onSeek(bs->pUserData, static_cast<int32_t>(offsetFromStart),
                        flacdec_seek_origin_start)) {
            return false;
        }
    } else {
        if (!bs->onSeek(bs->pUserData, static_cast<int32_t>(kStep), flacdec_seek_origin_start)) {
            return false;
        }
        uint64_t remaining = offsetFromStart - kStep;
        while (remaining > 0) {
            const uint64_t step = remaining < kStep ? remaining : kStep;
            if (!bs->onSeek(bs->pUserData, static_cast<int32_t>(step),
                            flacdec_seek_origin_current)) {
                return false;
            }
            remaining -= step;
        }
    }
    // Only after the seeks succeed is the buffered data dropped. crc16 itself is not cleared, so a
    // new checksum needs flacdec_bs_reset_crc16 first.
    bs->nextCacheLine = FLACDEC_CACHE_LINE_WORDS;
    bs->consumedBits = 64;
    bs->cache = 0;
    bs->tailByteCount = 0;
    bs->tailWord = 0;
    bs->crc16Word = 0;
    bs->crc16SkippedBytes = 0;
    return true;
}

flacdec_result flacdec_bs_read_coded_number(flacdec_bs* bs, uint64_t* pNumberOut,
                                            uint8_t* pCRCOut) {
    *pNumberOut = 0;
    uint32_t byte;
    if (!read_bits(bs, 8, &byte)) return FLACDEC_AT_END;
    // *pCRCOut is input as well as output: it carries the CRC-8 of the header bytes before the
    // number. It is left unchanged when the data ends.
    uint8_t crc = crc8_byte(*pCRCOut, static_cast<uint8_t>(byte));
    if (byte < 0x80) {
        *pNumberOut = byte;
        *pCRCOut = crc;
        return FLACDEC_SUCCESS;
    }
    // The leading one bits of the first byte give the length, as in UTF-8 but extended to seven
    // bytes, or 36 bits of value.
    uint32_t extraBytes;
    uint64_t value;
    if ((byte & 0xE0) == 0xC0) {
        extraBytes = 1;
        value = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
        extraBytes = 2;
        value = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
        extraBytes = 3;
        value = byte & 0x07;
    } else if ((byte & 0xFC) == 0xF8) {
        extraBytes = 4;
        value = byte & 0x03;
    } else if ((byte & 0xFE) == 0xFC) {
        extraBytes = 5;
        value = byte & 0x01;
    } else if (byte == 0xFE) {
        extraBytes = 6;
        value = 0;
    } else {
        *pCRCOut = crc;
        return FLACDEC_CRC_MISMATCH;
    }
    for (uint32_t i = 0; i < extraBytes; ++i) {
        if (!read_bits(bs, 8, &byte)) return FLACDEC_AT_END;
        crc = crc8_byte(crc, static_cast<uint8_t>(byte));
        // Each further byte adds its low six bits: 0xC3 0xA9 starts with 3 and gives 3 * 64 + 41 =
        // 233.
        value = (value << 6) | (byte & 0x3F);
    }
    *pNumberOut = value;
    *pCRCOut = crc;
    return FLACDEC_SUCCESS;
}

void flacdec_bs_reset_crc16(flacdec_bs* bs) {
    bs->crc16 = 0;
    // Bytes of the current word before this point stay out of the sum. The position must be on a
    // byte boundary, as the division drops a partly read byte.
    bs->crc16SkippedBytes = bs->consumedBits / 8;
}

uint16_t flacdec_bs_flush_crc16(flacdec_bs* bs) {
    const uint32_t endByte = bs->consumedBits / 8;
    if (endByte > bs->crc16SkippedBytes) {
        bs->crc16 = crc16_word_bytes(bs->crc16, bs->crc16Word, bs->crc16SkippedBytes, endByte);
        // Moving the mark keeps these bytes from being folded again by the next flush or reload.
        // With 2 bytes skipped and 40 bits consumed, bytes 2 to 4 are folded and the mark becomes
        // 5.
        bs->crc16SkippedBytes = endByte;
    }
    return bs->crc16;
}
