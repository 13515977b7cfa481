// Subframes (CONSTANT, VERBATIM, FIXED, LPC), partitioned Rice residuals and prediction.
#include "codecs/flac/flac_subframe.h"

#include "codecs/flac/flac_bitreader.h"
#include "codecs/flac/flac_predict.h"
#include "codecs/flac/flac_rice.h"

#include <array>
#include <utility>

namespace bv::flac {
namespace {

// Partition orders the format allows.
constexpr uint32_t kMaxPartitionOrder = 15;

// Row n holds the predictor of order n, newest sample first. Order 2 predicts 2 * s[i - 1] - s[i -
// 2], so after samples 10 and 13 it expects 16 and the residual is added to that.
constexpr int32_t kFixedCoefficients[5][4] = {
    {0, 0, 0, 0}, {1, 0, 0, 0}, {2, -1, 0, 0}, {3, -3, 1, 0}, {4, -6, 4, -1},
};

// ---- Rice codes ---------------------------------------------------------------------------------

// count Rice-coded residuals into out, served from locals while the cache word holds whole codes.
template <typename Sample>
bool decode_rice(flacdec_bs* bs, uint32_t param, Sample* out, uint32_t count) {
    // The reader's cache and bit count live in locals during the loop, so bs is stale until they
    // are written back. Whatever else touches bs in between needs that write first.
    uint64_t cache = bs->cache;
    uint32_t consumed = bs->consumedBits;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t zeros = leading_zeros(cache);
        // The whole code must lie in the unconsumed bits: the zero run, its closing 1 and param
        // low bits. With a parameter of 2, the bits 00110 give zeros = 2 and low = 2, so the
        // folded value is (2 << 2) | 2 = 10 and 5 bits are consumed.
        if (zeros + 1 + param <= 64 - consumed) {
            // Two shifts, because a run of 63 zeros plus the closing 1 would make a single shift
            // by 64, which is undefined.
            cache <<= zeros;
            cache <<= 1;
            // (x >> 1) >> (63 - param) is 0 for a parameter of 0, without a shift by 64.
            const uint32_t low = static_cast<uint32_t>((cache >> 1) >> (63 - param));
            cache <<= param;
            consumed += zeros + 1 + param;
            out[i] = unfold((zeros << param) | low);
            continue;
        }
        // The code runs past the cached word. The slow reader works on bs itself, so the locals
        // are stored before the call and loaded again after it.
        bs->cache = cache;
        bs->consumedBits = consumed;
        uint32_t folded;
        if (!read_rice_crossing(bs, param, &folded)) return false;
        out[i] = unfold(folded);
        cache = bs->cache;
        consumed = bs->consumedBits;
    }
    bs->cache = cache;
    bs->consumedBits = consumed;
    return true;
}

// Expands to one instantiation per index, entry 0 included, so that a predictor order indexes the
// table directly.
template <bool Wide, size_t... I>
constexpr std::array<fused_fn, sizeof...(I)> fused_table(std::index_sequence<I...>) {
    return {&decode_rice_fused<static_cast<uint32_t>(I), Wide>...};
}

constexpr auto kFusedNarrow =
    fused_table<false>(std::make_index_sequence<FLACDEC_MAX_LPC_ORDER + 1>{});
constexpr auto kFusedWide =
    fused_table<true>(std::make_index_sequence<FLACDEC_MAX_LPC_ORDER + 1>{});

// The SSE4.1 form where the processor has it and the order has one, else the scalar form.
fused_fn narrow_fused(uint32_t order) {
    // The order is tested first because the vector table ends at kSse41MaxOrder. The table can be
    // null in a build without SSE4.1, and its entries are null for orders below 5, so both cases
    // drop to the scalar table.
    if (order <= kSse41MaxOrder && flacdec_cpu().sse41) {
        const fused_fn* vector = sse41_fused_narrow_table();
        if (vector != nullptr && vector[order] != nullptr) return vector[order];
    }
    return kFusedNarrow[order];
}

// Reads each code through the general reader and discards the value. The codes have no stored
// length, so even a skip must find where each one ends.
bool skip_rice(flacdec_bs* bs, uint32_t param, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t folded;
        if (!read_rice_crossing(bs, param, &folded)) return false;
    }
    return true;
}

// ---- prediction ---------------------------------------------------------------------------------

template <typename Sample>
using predict_fn = void (*)(Sample* s, uint32_t begin, uint32_t end, const int32_t* coefs,
                            uint32_t shift);

template <typename Sample, size_t... I>
constexpr std::array<predict_fn<Sample>, sizeof...(I)> wide_table(std::index_sequence<I...>) {
    return {&predict_wide<static_cast<uint32_t>(I), Sample>...};
}

constexpr auto kWide32 = wide_table<int32_t>(std::make_index_sequence<FLACDEC_MAX_LPC_ORDER + 1>{});
constexpr auto kWide64 = wide_table<int64_t>(std::make_index_sequence<FLACDEC_MAX_LPC_ORDER + 1>{});

// What decode_residual needs to know about a subframe's predictor. It does not own coefs, which
// point to the fixed table or to an array local to decode_body, so it must not outlive that call.
struct predictor {
    uint32_t order;
    // Right shift applied to the sum of products; 0 for the fixed predictors.
    uint32_t shift;
    bool narrow; // the sum fits 32-bit arithmetic
    const int32_t* coefs;
};

// In 64-bit arithmetic: escape partitions, whose raw residuals are not bounded by the sample
// size, and the 33-bit side channel.
void predict_wide(int32_t* s, uint32_t begin, uint32_t end, const predictor& p) {
    // With order 0 the residuals already are the samples. The range is empty when the warm-up
    // samples fill the whole first partition.
    if (p.order == 0 || begin >= end) return;
    kWide32[p.order](s, begin, end, p.coefs, p.shift);
}

void predict_wide(int64_t* s, uint32_t begin, uint32_t end, const predictor& p) {
    if (p.order == 0 || begin >= end) return;
    kWide64[p.order](s, begin, end, p.coefs, p.shift);
}

// ---- residual -----------------------------------------------------------------------------------

// Decodes the residual after the warm-up samples and applies the predictor partition by
// partition. False for an invalid layout or a read past the end; the caller does not report it.
template <typename Sample>
bool decode_residual(flacdec_bs* bs, uint32_t blockSize, const predictor& p, Sample* s) {
    uint32_t method, partitionOrder;
    if (!read_bits(bs, 2, &method) || method > 1) return false;
    if (!read_bits(bs, 4, &partitionOrder) || partitionOrder > kMaxPartitionOrder) return false;
    // The escape code is the all-ones parameter of its width, 15 in 4 bits or 31 in 5, so it can't
    // be used as a Rice parameter.
    const uint32_t paramBits = method == 0 ? 4 : 5;
    const uint32_t escapeCode = method == 0 ? 15 : 31;
    const uint32_t perPartition = blockSize >> partitionOrder;
    // The warm-up samples count as part of the first partition, so it must be at least as long as
    // the order; otherwise end - begin would wrap around below.
    if (perPartition < p.order) return false;

    uint32_t begin = p.order;
    const uint32_t partitions = 1u << partitionOrder;
    for (uint32_t partition = 0; partition < partitions; ++partition) {
        // Ends are counted from the start of the block, which makes only the first partition
        // shorter. A block of 4096 with partition order 3 has 512 per partition, and an order of 8
        // leaves 504 residuals in the first.
        const uint32_t end = (partition + 1) * perPartition;
        uint32_t param;
        if (!read_bits(bs, paramBits, &param)) return false;
        if (param != escapeCode) {
            // 32-bit samples are decoded and predicted in one fused loop. 64-bit samples take two
            // passes: residuals go into s, then prediction turns them into samples in place.
            if constexpr (sizeof(Sample) == 4) {
                const fused_fn fused = p.narrow ? narrow_fused(p.order) : kFusedWide[p.order];
                if (!fused(bs, param, s, begin, end, p.coefs, p.shift)) return false;
            } else {
                if (!decode_rice(bs, param, s + begin, end - begin)) return false;
                predict_wide(s, begin, end, p);
            }
        } else {
            uint32_t rawBits;
            if (!read_bits(bs, 5, &rawBits)) return false;
            for (uint32_t i = begin; i < end; ++i) {
                // A raw width of 0 stores no bits at all, and every residual of the partition is
                // then this 0.
                int32_t residual = 0;
                if (rawBits > 0 && !read_signed_bits(bs, rawBits, &residual)) return false;
                s[i] = residual;
            }
            // Must finish before the next partition starts, since that one uses the last p.order
            // samples here as its history.
            predict_wide(s, begin, end, p);
        }
        begin = end;
    }
    return true;
}

bool skip_residual(flacdec_bs* bs, uint32_t blockSize, uint32_t order) {
    uint32_t method, partitionOrder;
    if (!read_bits(bs, 2, &method) || method > 1) return false;
    if (!read_bits(bs, 4, &partitionOrder) || partitionOrder > kMaxPartitionOrder) return false;
    const uint32_t paramBits = method == 0 ? 4 : 5;
    const uint32_t escapeCode = method == 0 ? 15 : 31;
    const uint32_t perPartition = blockSize >> partitionOrder;
    if (perPartition <= order) return false;
    // Only the first partition gives up places to the warm-up samples; count is reset to the full
    // length after it.
    uint32_t count = perPartition - order;
    const uint32_t partitions = 1u << partitionOrder;
    for (uint32_t partition = 0; partition < partitions; ++partition) {
        uint32_t param;
        if (!read_bits(bs, paramBits, &param)) return false;
        if (param != escapeCode) {
            if (!skip_rice(bs, param, count)) return false;
        } else {
            uint32_t rawBits;
            if (!read_bits(bs, 5, &rawBits)) return false;
            // Raw residuals have a fixed width, so the whole partition is one jump, with the
            // product formed in 64 bits.
            if (!flacdec_bs_skip_bits(bs, uint64_t{count} * rawBits)) return false;
        }
        count = perPartition;
    }
    return true;
}

// ---- subframe -----------------------------------------------------------------------------------

struct subframe_header {
    uint8_t type;
    uint8_t order;
    uint32_t wastedBits;
};

bool read_subframe_header(flacdec_bs* bs, subframe_header* pHeader) {
    uint32_t byte;
    if (!read_bits(bs, 8, &byte) || (byte & 0x80) != 0) return false;
    // Six type bits sit between the zero top bit and the wasted-bits flag. Byte 0x4E gives code
    // 39, which is LPC of order (39 & 31) + 1 = 8, with no wasted bits.
    const uint32_t code = (byte >> 1) & 0x3F;
    if (code == 0) {
        pHeader->type = FLACDEC_SUBFRAME_CONSTANT;
        pHeader->order = 0;
    } else if (code == 1) {
        pHeader->type = FLACDEC_SUBFRAME_VERBATIM;
        pHeader->order = 0;
    } else if (code >= 32) {
        pHeader->type = FLACDEC_SUBFRAME_LPC;
        pHeader->order = static_cast<uint8_t>((code & 31) + 1);
    } else if ((code & 8) != 0 && (code & 7) <= 4) {
        pHeader->type = FLACDEC_SUBFRAME_FIXED;
        pHeader->order = static_cast<uint8_t>(code & 7);
    } else {
        return false;
    }
    pHeader->wastedBits = 0;
    if ((byte & 1) != 0) {
        // The count is unary: the zeros before the first 1, plus one. Bits 001 mean 3 wasted bits,
        // and a lone 1 means 1.
        uint32_t zeros = 0;
        for (;;) {
            uint32_t bit;
            if (!read_bits(bs, 1, &bit)) return false;
            if (bit != 0) break;
            // Wasted bits beyond every sample size fail the subframe below anyway.
            if (++zeros > 64) return false;
        }
        pHeader->wastedBits = zeros + 1;
    }
    return true;
}

// Picks the reader by the sample type, as a 33-bit side channel value does not fit the 32-bit one.
template <typename Sample> bool read_signed_sample(flacdec_bs* bs, uint32_t bits, Sample* pValue) {
    if constexpr (sizeof(Sample) == 8) {
        return read_signed_bits64(bs, bits, pValue);
    } else {
        return read_signed_bits(bs, bits, pValue);
    }
}

// The body after the header; false for a read past the end or an invalid field (not reported).
template <typename Sample>
bool decode_body(flacdec_bs* bs, const subframe_header& h, uint32_t blockSize, uint32_t bits,
                 uint32_t shiftBudget, Sample* s) {
    if (h.type == FLACDEC_SUBFRAME_CONSTANT) {
        Sample value;
        if (!read_signed_sample(bs, bits, &value)) return false;
        for (uint32_t i = 0; i < blockSize; ++i)
            s[i] = value;
        return true;
    }
    if (h.type == FLACDEC_SUBFRAME_VERBATIM) {
        for (uint32_t i = 0; i < blockSize; ++i) {
            if (!read_signed_sample(bs, bits, &s[i])) return false;
        }
        return true;
    }
    // Warm-up samples are stored unpredicted at full width and give the predictor its first
    // history. Order 0 has none.
    for (uint32_t i = 0; i < h.order; ++i) {
        if (!read_signed_sample(bs, bits, &s[i])) return false;
    }
    predictor p{h.order, 0, bits <= shiftBudget, nullptr};
    int32_t coefs[FLACDEC_MAX_LPC_ORDER] = {};
    if (h.type == FLACDEC_SUBFRAME_FIXED) {
        p.coefs = kFixedCoefficients[h.order];
        return decode_residual(bs, blockSize, p, s);
    }
    uint32_t precision, shiftField;
    // The field holds the precision less one, so 11 means 12-bit coefficients; 15 is invalid.
    if (!read_bits(bs, 4, &precision) || precision == 15) return false;
    precision += 1;
    if (!read_bits(bs, 5, &shiftField) || (shiftField & 0x10) != 0) return false; // negative
    for (uint32_t j = 0; j < h.order; ++j) {
        if (!read_signed_bits(bs, precision, &coefs[j])) return false;
    }
    p.shift = shiftField;
    // The shift adds to the width the sum needs before it is scaled down. 16-bit samples with a
    // shift of 12 need 28 and stay narrow; 24-bit samples need 36 and go wide.
    p.narrow = bits + shiftField <= shiftBudget;
    p.coefs = coefs;
    return decode_residual(bs, blockSize, p, s);
}

} // namespace

bool decode_subframe(flacdec* pFlac, uint32_t channelIndex, uint32_t sampleSize, bool wide) {
    flacdec_frame& frame = pFlac->currentFrame;
    const uint32_t blockSize = frame.header.blockSize;
    subframe_header h;
    if (!read_subframe_header(&pFlac->bs, &h)) return false;
    // Keeps at least one bit per stored sample, and keeps the warm-up samples inside this
    // channel's slice. Both checks precede any write to the frame's subframe entry.
    if (h.wastedBits >= sampleSize || h.order > blockSize) return false;
    // A sample wider than 32 bits needs the wide area, which only 32-bit stereo streams have.
    if (sampleSize > 32 && (!wide || pFlac->pWideSideSamples == nullptr)) return false;

    flacdec_subframe& sub = frame.subframes[channelIndex];
    sub.subframeType = h.type;
    sub.wastedBitsPerSample = static_cast<uint8_t>(h.wastedBits);
    sub.lpcOrder = h.order;
    // Samples are read and predicted without their wasted bits. They are left unshifted here, with
    // the count recorded in the subframe entry.
    const uint32_t bits = sampleSize - h.wastedBits;
    // Exactly one of the two sample pointers is set, so a non-null one tells which area holds the
    // channel.
    if (wide) {
        sub.pSamplesS64 = pFlac->pWideSideSamples;
        sub.pSamplesS32 = nullptr;
        decode_body(&pFlac->bs, h, blockSize, bits, 32, sub.pSamplesS64);
    } else {
        // Slices follow each other at blockSize intervals, so their place depends on the current
        // frame's block size.
        sub.pSamplesS32 = pFlac->pDecodedSamples + size_t{channelIndex} * blockSize;
        sub.pSamplesS64 = nullptr;
        decode_body(&pFlac->bs, h, blockSize, bits, 32, sub.pSamplesS32);
    }
    return true;
}

bool skip_subframe(flacdec_bs* bs, uint32_t blockSize, uint32_t sampleSize) {
    subframe_header h;
    if (!read_subframe_header(bs, &h)) return false;
    if (h.wastedBits >= sampleSize) return false;
    const uint64_t bits = sampleSize - h.wastedBits;
    switch (h.type) {
        case FLACDEC_SUBFRAME_CONSTANT: return flacdec_bs_skip_bits(bs, bits);
        case FLACDEC_SUBFRAME_VERBATIM: return flacdec_bs_skip_bits(bs, bits * blockSize);
        case FLACDEC_SUBFRAME_FIXED:
            // Steps over the warm-up samples first, as the residual header comes right after them.
            return flacdec_bs_skip_bits(bs, bits * h.order) &&
                   skip_residual(bs, blockSize, h.order);
        default: {
            uint32_t precision;
            if (!flacdec_bs_skip_bits(bs, bits * h.order) || !read_bits(bs, 4, &precision) ||
                precision == 15) {
                return false;
            }
            // Jumps the 5-bit shift field and all coefficients together. A stored precision of 11
            // with order 8 makes 12 * 8 + 5 = 101 bits.
            return flacdec_bs_skip_bits(bs, uint64_t{precision + 1} * h.order + 5) &&
                   skip_residual(bs, blockSize, h.order);
        }
    }
}

} // namespace bv::flac
