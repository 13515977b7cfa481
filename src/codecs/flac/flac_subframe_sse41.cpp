// The fused Rice and prediction loop with the older samples' products formed four at a time by
// SSE4.1's 32-bit multiply, for orders 5 to 12. Built with -msse4.1 and called only after the
// processor was found to have SSE4.1; the sums are the scalar loop's, bit for bit.
#include "codecs/flac/flac_rice.h"

#if defined(__SSE4_1__)
#include <smmintrin.h>

#include <array>

namespace bv::flac {
namespace {

// Coefficients 1 to Order - 1 against the 4 * Vectors samples before sample[i - 1], in memory
// order, zero where the predictor is shorter.
template <uint32_t Order> struct sse41_terms {
    static constexpr uint32_t Vectors = (Order - 1 + 3) / 4;
    static constexpr uint32_t Span = 4 * Vectors;
    __m128i cv[Vectors];
    scalar_terms<Order> scalar;

    explicit sse41_terms(const uint32_t* c) : scalar(c) {
        for (uint32_t v = 0; v < Vectors; ++v) {
            alignas(16) uint32_t lanes[4];
            for (uint32_t l = 0; l < 4; ++l) {
                const uint32_t j = Span - (4 * v + l); // sample[i - 1 - j] sits in this lane
                lanes[l] = j <= Order - 1 ? c[j] : 0;
            }
            cv[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
        }
    }

    uint32_t sum(const int32_t* s, uint32_t i) const {
        if (i < Span + 1) return scalar.sum(s, i); // the first samples of the block
        const int32_t* base = s + i - 1 - Span;
        __m128i acc =
            _mm_mullo_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base)), cv[0]);
        for (uint32_t v = 1; v < Vectors; ++v) {
            acc = _mm_add_epi32(
                acc, _mm_mullo_epi32(
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 4 * v)), cv[v]));
        }
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
    }
};

// Below order 5 the scalar products are as cheap.
constexpr uint32_t kMinOrder = 5;

template <size_t I> constexpr fused_fn entry() {
    if constexpr (I >= kMinOrder) {
        return &decode_rice_fused<static_cast<uint32_t>(I), false, sse41_terms>;
    } else {
        return nullptr;
    }
}

template <size_t... I>
constexpr std::array<fused_fn, sizeof...(I)> table(std::index_sequence<I...>) {
    return {entry<I>()...};
}

constexpr auto kTable = table(std::make_index_sequence<kSse41MaxOrder + 1>{});

} // namespace

const fused_fn* sse41_fused_narrow_table() {
    return kTable.data();
}

} // namespace bv::flac

#else

namespace bv::flac {

const fused_fn* sse41_fused_narrow_table() {
    return nullptr;
}

} // namespace bv::flac

#endif
