// Linear prediction over decoded residuals: sample[i] = residual[i] + (sum of coefficient[j] *
// sample[i - 1 - j]) >> shift, in place, one routine per order so that every sum is unrolled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace bv::flac {

// A serial recurrence gains nothing from vectorising the short dot product (SSE2 has no 32-bit
// multiply); the vector forms are written by hand where they pay.
#if defined(__GNUC__) && !defined(__clang__)
#define BV_FLAC_SCALAR_LOOP __attribute__((optimize("no-tree-vectorize")))
#else
#define BV_FLAC_SCALAR_LOOP
#endif

// The sum in 32-bit wrap-around arithmetic (the sample size plus the shift fit 32 bits). The
// newest sample stays in a register and its product is added last, so that consecutive samples
// depend on each other through one multiply, two adds and a shift, not through a store and a
// load.
//
// The sum over the older samples, unrolled: coefficient j + 1 times sample[i - 2 - j].
template <size_t... J>
inline uint32_t older_terms(const uint32_t* c, const int32_t* previous, std::index_sequence<J...>) {
    return (0u + ... +
            (c[J + 1] * static_cast<uint32_t>(previous[-static_cast<ptrdiff_t>(J + 1)])));
}

template <uint32_t Order>
BV_FLAC_SCALAR_LOOP void predict_narrow(int32_t* s, uint32_t begin, uint32_t end,
                                        const int32_t* coefs, uint32_t shift) {
    if constexpr (Order > 0) {
        uint32_t c[Order];
        for (uint32_t j = 0; j < Order; ++j)
            c[j] = static_cast<uint32_t>(coefs[j]);
        uint32_t newest = static_cast<uint32_t>(s[begin - 1]);
        for (uint32_t i = begin; i < end; ++i) {
            uint32_t sum = older_terms(c, s + i - 1, std::make_index_sequence<Order - 1>{});
            sum += c[0] * newest;
            newest = static_cast<uint32_t>(s[i]) +
                     static_cast<uint32_t>(static_cast<int32_t>(sum) >> shift);
            s[i] = static_cast<int32_t>(newest);
        }
    }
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

using predict_narrow_fn = void (*)(int32_t* s, uint32_t begin, uint32_t end, const int32_t* coefs,
                                   uint32_t shift);

// SSE4.1 forms for orders 1 to 12 (null where the build has none); identical results.
predict_narrow_fn sse41_predict_narrow(uint32_t order);

} // namespace bv::flac
