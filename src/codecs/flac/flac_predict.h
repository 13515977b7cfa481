// Linear prediction over decoded residuals: sample[i] = residual[i] + (sum of coefficient[j] *
// sample[i - 1 - j]) >> shift, in place, one routine per order so that every sum is unrolled.
#pragma once

#include <cstdint>

namespace bv::flac {

// The sum in 32-bit wrap-around arithmetic (the sample size plus the shift fit 32 bits).
template <uint32_t Order>
void predict_narrow(int32_t* s, uint32_t begin, uint32_t end, const int32_t* coefs,
                    uint32_t shift) {
    for (uint32_t i = begin; i < end; ++i) {
        uint32_t sum = 0;
        for (uint32_t j = 0; j < Order; ++j) {
            sum += static_cast<uint32_t>(coefs[j]) * static_cast<uint32_t>(s[i - 1 - j]);
        }
        s[i] = static_cast<int32_t>(static_cast<uint32_t>(s[i]) +
                                    static_cast<uint32_t>(static_cast<int32_t>(sum) >> shift));
    }
}

// The sum in 64-bit arithmetic; Sample is int32_t, or int64_t for a 33-bit side channel.
template <uint32_t Order, typename Sample>
void predict_wide(Sample* s, uint32_t begin, uint32_t end, const int32_t* coefs, uint32_t shift) {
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
