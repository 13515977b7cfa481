// Linear prediction: sample[i] = residual[i] + (sum of coefficient[j] * sample[i - 1 - j]) >>
// shift, one routine per order so that every sum is unrolled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace bv::flac {

// Internal linkage, as in flac_bitreader.h.
namespace {

// A serial recurrence gains nothing from vectorising its short dot product (SSE2 has no 32-bit
// multiply, and the shuffles lengthen the chain from one sample to the next).
#if defined(__GNUC__) && !defined(__clang__)
#define BV_FLAC_SCALAR_LOOP __attribute__((optimize("no-tree-vectorize")))
#else
#define BV_FLAC_SCALAR_LOOP
#endif

// The sum over the older samples in 32-bit wrap-around arithmetic, unrolled: coefficient j + 1
// times sample[i - 2 - j] (previous is sample[i - 1]).
template <size_t... J>
inline uint32_t older_terms(const uint32_t* c, const int32_t* previous, std::index_sequence<J...>) {
    return (0u + ... +
            (c[J + 1] * static_cast<uint32_t>(previous[-static_cast<ptrdiff_t>(J + 1)])));
}

// The same in 64-bit arithmetic over 32-bit samples (older is sample[i - 2]); each product fits,
// the sum wraps without undefined behaviour on corrupt data.
template <size_t... J>
inline uint64_t wide_older_terms(const uint32_t* c, const int32_t* older,
                                 std::index_sequence<J...>) {
    return (uint64_t{0} + ... +
            static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(c[J + 1])) *
                                  older[-static_cast<ptrdiff_t>(J)]));
}

// The sum in 64-bit arithmetic; Sample is int32_t, or int64_t for a 33-bit side channel.
template <uint32_t Order, typename Sample>
BV_FLAC_SCALAR_LOOP void predict_wide(Sample* s, uint32_t begin, uint32_t end, const int32_t* coefs,
                                      uint32_t shift) {
    for (uint32_t i = begin; i < end; ++i) {
        uint64_t sum = 0;
        for (uint32_t j = 0; j < Order; ++j) {
            // Unsigned products: a corrupt stream cannot make the arithmetic undefined.
            sum += static_cast<uint64_t>(static_cast<int64_t>(coefs[j])) *
                   static_cast<uint64_t>(static_cast<int64_t>(s[i - 1 - j]));
        }
        s[i] = static_cast<Sample>(static_cast<uint64_t>(static_cast<int64_t>(s[i])) +
                                   static_cast<uint64_t>(static_cast<int64_t>(sum) >> shift));
    }
}

// One predicted value, for the fused Rice loops: the older samples come from memory (older is
// sample[i - 2]), the newest from a register; the newest product is added last.
template <uint32_t Order, bool Wide>
inline uint32_t predict_one(const uint32_t* c, const int32_t* older, uint32_t newest,
                            uint32_t shift) {
    if constexpr (Wide) {
        uint64_t sum = 0;
        if constexpr (Order > 1) {
            sum = wide_older_terms(c, older, std::make_index_sequence<Order - 1>{});
        }
        sum += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(c[0])) *
                                     static_cast<int32_t>(newest));
        return static_cast<uint32_t>(static_cast<int64_t>(sum) >> shift);
    } else {
        uint32_t sum = 0;
        if constexpr (Order > 1)
            sum = older_terms(c, older + 1, std::make_index_sequence<Order - 1>{});
        sum += c[0] * newest;
        return static_cast<uint32_t>(static_cast<int32_t>(sum) >> shift);
    }
}

} // namespace

} // namespace bv::flac
