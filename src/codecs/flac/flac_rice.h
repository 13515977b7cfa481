// Rice decoding fused with prediction, shared by the scalar file and the one built with SSE4.1.
// Everything here has internal linkage, so that no copy compiled for SSE4.1 can stand in for the
// scalar one at link time.
#pragma once

#include "codecs/flac/flac_bitreader.h"
#include "codecs/flac/flac_predict.h"

#include <cstdint>
#include <utility>

namespace bv::flac {

using fused_fn = bool (*)(flacdec_bs* bs, uint32_t param, int32_t* s, uint32_t begin, uint32_t end,
                          const int32_t* coefs, uint32_t shift);

// The SSE4.1 forms of the 32-bit fused loop for orders 0 to 12; null entries (and a null table
// where the build has none) fall back to the scalar ones. Identical results.
const fused_fn* sse41_fused_narrow_table();
inline constexpr uint32_t kSse41MaxOrder = 12;

namespace {

inline int32_t unfold(uint32_t u) {
    return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1)));
}

// A Rice code that does not end in the current word. The line-buffer word is taken inline; the
// general reader serves only an empty line buffer and the bytes at the end of the data.
inline bool read_rice_crossing(flacdec_bs* bs, uint32_t param, uint32_t* pFolded) {
    uint32_t quotient = 0;
    for (;;) {
        if (bs->cache != 0) {
            const uint32_t zeros = leading_zeros(bs->cache);
            quotient += zeros;
            bs->cache <<= zeros;
            bs->cache <<= 1;
            bs->consumedBits += zeros + 1;
            break;
        }
        quotient += 64 - bs->consumedBits;
        bs->consumedBits = 64;
        if (!refill_cache(bs)) return false;
    }
    uint32_t low = 0;
    if (param > 0) {
        const uint32_t available = 64 - bs->consumedBits;
        if (param <= available) {
            low = static_cast<uint32_t>(bs->cache >> (64 - param));
            bs->cache <<= param;
            bs->consumedBits += param;
        } else {
            const uint32_t high =
                available > 0 ? static_cast<uint32_t>(bs->cache >> (64 - available)) : 0;
            const uint32_t rest = param - available;
            bs->cache = 0;
            bs->consumedBits = 64;
            if (!refill_cache(bs)) return false;
            if (rest <= 64 - bs->consumedBits) {
                low = (high << rest) | static_cast<uint32_t>(bs->cache >> (64 - rest));
                bs->cache <<= rest;
                bs->consumedBits += rest;
            } else {
                uint32_t tail;
                if (!read_bits(bs, rest, &tail)) return false;
                low = (high << rest) | tail;
            }
        }
    }
    *pFolded = (quotient << param) | low;
    return true;
}

// The sum over the older samples (coefficients 1 to Order - 1) in 32-bit wrap-around arithmetic.
template <uint32_t Order> struct scalar_terms {
    const uint32_t* c;
    explicit scalar_terms(const uint32_t* coefficients) : c(coefficients) {}
    uint32_t sum(const int32_t* s, uint32_t i) const {
        if constexpr (Order > 1) {
            return older_terms(c, s + i - 1, std::make_index_sequence<Order - 1>{});
        } else {
            return 0;
        }
    }
};

// Rice decoding fused with the prediction of 32-bit samples: each residual becomes a sample
// while it is in a register, and the two dependency chains (the bit position and the previous
// sample) overlap. Wide forms the sum in 64-bit arithmetic.
template <uint32_t Order, bool Wide, template <uint32_t> class Terms = scalar_terms>
BV_FLAC_SCALAR_LOOP bool decode_rice_fused(flacdec_bs* bs, uint32_t param, int32_t* s,
                                           uint32_t begin, uint32_t end, const int32_t* coefs,
                                           uint32_t shift) {
    uint32_t c[Order > 0 ? Order : 1] = {};
    for (uint32_t j = 0; j < Order; ++j)
        c[j] = static_cast<uint32_t>(coefs[j]);
    [[maybe_unused]] const Terms<Order> older(c);
    uint32_t newest = Order > 0 ? static_cast<uint32_t>(s[begin - 1]) : 0;
    uint64_t cache = bs->cache;
    uint32_t consumed = bs->consumedBits;
    for (uint32_t i = begin; i < end; ++i) {
        uint32_t folded;
        const uint32_t zeros = leading_zeros(cache);
        if (zeros + 1 + param <= 64 - consumed) {
            cache <<= zeros;
            cache <<= 1;
            const uint32_t low = static_cast<uint32_t>((cache >> 1) >> (63 - param));
            cache <<= param;
            consumed += zeros + 1 + param;
            folded = (zeros << param) | low;
        } else {
            bs->cache = cache;
            bs->consumedBits = consumed;
            if (!read_rice_crossing(bs, param, &folded)) return false;
            cache = bs->cache;
            consumed = bs->consumedBits;
        }
        uint32_t value = static_cast<uint32_t>(unfold(folded));
        if constexpr (Order > 0) {
            if constexpr (Wide) {
                value += predict_one<Order, true>(c, s + i - 2, newest, shift);
            } else {
                const uint32_t sum = older.sum(s, i) + c[0] * newest;
                value += static_cast<uint32_t>(static_cast<int32_t>(sum) >> shift);
            }
        }
        s[i] = static_cast<int32_t>(value);
        newest = value;
    }
    bs->cache = cache;
    bs->consumedBits = consumed;
    return true;
}

} // namespace

} // namespace bv::flac
