/*
 * Turns descriptions of frames and metadata into FLAC bytes. build_stream writes the marker and
 * the metadata blocks, then hands each frame_spec to encode_frame, which decorrelates the channels
 * and passes them to write_subframe and, for predicted subframes, on to write_residual. One
 * bit_writer carries a frame through all these steps. The header must be the first thing in it,
 * because its CRC-8 covers everything written so far, and finish_frame must come last, because it
 * pads to a byte and appends the CRC-16 of the whole. hand_frame keeps that beginning and end but
 * lets a callback write the subframes.
 */
#include "codecs/flac/flac_stream_writer.h"

#include "support/byte_writer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace flactest {

namespace {

// Folds signed values into unsigned ones so that small magnitudes stay small: 0, -1, 1, -2 become
// 0, 1, 2, 3. Negating v + 1 rather than v keeps the most negative int64_t from overflowing.
uint64_t zigzag(int64_t v) {
    return v >= 0 ? static_cast<uint64_t>(v) << 1 : (static_cast<uint64_t>(-(v + 1)) << 1) | 1;
}

} // namespace

// Takes the bits from the top of the field down, at most one byte's remainder per round. With 3
// bits free, a 5-bit value puts its upper 3 bits into the current byte and its lower 2 at the top
// of a new one. Bits of value above the field are masked off, which put_signed and put_rice rely
// on.
void bit_writer::put(uint64_t value, unsigned bits) {
    while (bits > 0) {
        if (free_ == 0) {
            // A new byte starts as zero, since the bits below are only ever ORed in; align relies
            // on it for its zero padding.
            bytes_.push_back(0);
            free_ = 8;
        }
        const unsigned take = std::min(bits, free_);
        const uint64_t part = (value >> (bits - take)) & ((uint64_t{1} << take) - 1);
        bytes_.back() = static_cast<uint8_t>(bytes_.back() | (part << (free_ - take)));
        free_ -= take;
        bits -= take;
    }
}

void bit_writer::put_unary(uint64_t zeros) {
    // Long runs go out 32 zeros at a time, so at most 31 are left and the final put, zeros and
    // stop bit together, is at most 32 bits wide.
    for (; zeros >= 32; zeros -= 32)
        put(0, 32);
    put(1, static_cast<unsigned>(zeros) + 1);
}

// The quotient goes out in unary, then the low `parameter` bits. Residual -3 with parameter 1
// folds to 5: quotient 2 gives 001, the low bit gives 1, so 0011 is written.
void bit_writer::put_rice(int64_t residual, unsigned parameter) {
    const uint64_t u = zigzag(residual);
    put_unary(u >> parameter);
    put(u, parameter);
}

void bit_writer::align() {
    // Declaring the last byte full is enough: its unused bits are already zero, and the next put
    // opens a new byte. On a byte boundary this changes nothing.
    free_ = 0;
}

uint8_t crc8(const uint8_t* pData, size_t size) {
    unsigned crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= pData[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) : (crc << 1);
        // The shifts push bits above the register's 8; the test looks at bit 7 alone, so trimming
        // once per byte is enough.
        crc &= 0xFF;
    }
    return static_cast<uint8_t>(crc);
}

uint16_t crc16(const uint8_t* pData, size_t size) {
    unsigned crc = 0;
    for (size_t i = 0; i < size; ++i) {
        // The byte enters at the top of the 16-bit register, because the CRC runs most significant
        // bit first, starting from 0.
        crc ^= unsigned{pData[i]} << 8;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x8005) : (crc << 1);
        crc &= 0xFFFF;
    }
    return static_cast<uint16_t>(crc);
}

// Extends the UTF-8 scheme to 7 bytes, which hold 36 bits, so value must be below 2^36. For
// example, 0x80 needs 2 bytes: the tail is 0x80 | 0 = 0x80, 2 remains, and the lead is 0xC0 | 2,
// giving C2 80.
std::vector<uint8_t> coded_number(uint64_t value) {
    if (value < 0x80) return {static_cast<uint8_t>(value)};
    // Payload bits of the lead byte for 2 to 7 bytes; 7 bytes (lead 0xFE) carry none.
    static constexpr unsigned kLeadBits[] = {0, 0, 5, 4, 3, 2, 1, 0};
    unsigned bytes = 2;
    // A length of n bytes holds the lead's bits plus 6 for each following byte: 5 + 6 = 11 bits
    // for 2 bytes, so 2047 still fits and 2048 takes 3.
    while (bytes < 7 && value >= (uint64_t{1} << (kLeadBits[bytes] + 6 * (bytes - 1))))
        ++bytes;
    std::vector<uint8_t> out(bytes);
    // Filled from the back, so that what is left of value after the loop is just the lead byte's
    // payload.
    for (unsigned i = bytes - 1; i > 0; --i) {
        out[i] = static_cast<uint8_t>(0x80 | (value & 0x3F));
        value >>= 6;
    }
    const unsigned mark = (0xFF00u >> bytes) & 0xFF; // `bytes` leading ones
    out[0] = static_cast<uint8_t>(mark | value);
    return out;
}

namespace {

// Row n holds the FIXED predictor of order n, with the factor of the most recent sample first, the
// same layout as the LPC coefficients. Unused places are 0.
constexpr int32_t kFixedRows[5][4] = {{0}, {1}, {2, -1}, {3, -3, 1}, {4, -6, 4, -1}};

// The fewest bits of a two's complement field that hold every value (0 when all are 0).
unsigned raw_bits_for(const int64_t* pValues, size_t count) {
    // The width only grows across the values, so one pass finds the widest need: {3, -4} gives 3
    // bits (-4 to 3), while 4 would need 4. The test for bits == 0 comes first in the loop
    // condition to avoid a shift by a negative count.
    unsigned bits = 0;
    for (size_t i = 0; i < count; ++i) {
        const int64_t v = pValues[i];
        while (v != 0 &&
               (bits == 0 || v < -(int64_t{1} << (bits - 1)) || v > (int64_t{1} << (bits - 1)) - 1))
            ++bits;
    }
    return bits;
}

// Must match put_rice bit for bit: the quotient's zeros, the stop bit, then the parameter's low
// bits.
uint64_t rice_cost(const int64_t* pValues, size_t count, unsigned parameter) {
    uint64_t bits = 0;
    for (size_t i = 0; i < count; ++i)
        bits += (zigzag(pValues[i]) >> parameter) + 1 + parameter;
    return bits;
}

// Residuals of the predictor over a block (warm-up positions hold 0).
std::vector<int64_t> residuals(const std::vector<int64_t>& x, const int32_t* pCoefficients,
                               unsigned order, int shift) {
    std::vector<int64_t> r(x.size(), 0);
    // Starts after the warm-up samples, so x[k - 1 - j] never reaches before the block. An order
    // equal to the block size leaves every residual 0.
    for (size_t k = order; k < x.size(); ++k) {
        int64_t sum = 0;
        for (unsigned j = 0; j < order; ++j)
            sum += int64_t{pCoefficients[j]} * x[k - 1 - j];
        // The prediction is shifted as a whole, after summing in 64 bits, and a negative sum
        // rounds down: -3 >> 1 is -2. Shifting each product instead would give other residuals.
        r[k] = x[k] - (sum >> shift);
    }
    return r;
}

bool residual_fits(const std::vector<int64_t>& r) {
    for (int64_t v : r) {
        // A folded value within 32 bits means a residual between -2^31 and 2^31 - 1.
        if (zigzag(v) > 0xFFFFFFFFu) return false;
    }
    return true;
}

// The cheapest Rice parameter below the escape code.
unsigned best_parameter(const int64_t* pValues, size_t count, unsigned escapeCode) {
    // The strict comparison below keeps the smaller parameter on a tie, and an empty partition
    // gives 0.
    unsigned best = 0;
    for (unsigned k = 1; k < escapeCode; ++k) {
        if (rice_cost(pValues, count, k) < rice_cost(pValues, count, best)) best = k;
    }
    return best;
}

// The values of partition p; *pPos is where it starts and moves to where the next one starts.
struct partition_span {
    // Points into the residual vector given to partition_at, so the span must not outlive it.
    const int64_t* values;
    size_t count;
};
partition_span partition_at(const std::vector<int64_t>& r, unsigned partitionOrder, unsigned order,
                            size_t p, size_t* pPos) {
    const size_t perPartition = r.size() >> partitionOrder;
    // The first partition is shorter by the warm-up samples, which have no residual. A block of
    // 4096 with partition order 3 and predictor order 2 gives 510 values, then seven times 512.
    const size_t count = p == 0 ? (perPartition >= order ? perPartition - order : 0) : perPartition;
    // When the order exceeds a partition's size, the first partition is empty and the later ones
    // can reach past the block. Clamping the start here and the count below keeps the span inside
    // r.
    const size_t start = std::min(*pPos, r.size());
    *pPos += count;
    return {r.data() + start, std::min(count, r.size() - start)};
}

void write_residual(bit_writer& w, const residual_spec& spec, const std::vector<int64_t>& r,
                    unsigned order) {
    const size_t partitions = size_t{1} << spec.partitionOrder;
    unsigned method = spec.method == 1 ? 1 : 0;
    // The method applies to the whole subframe, so it is settled in a pass of its own before any
    // partition is written. Parameter 14 is the largest that 4 bits can hold beside the escape
    // code 15.
    if (spec.method < 0) {
        size_t pos = order;
        for (size_t p = 0; p < partitions; ++p) {
            const partition_span part = partition_at(r, spec.partitionOrder, order, p, &pos);
            if (best_parameter(part.values, part.count, 31) > 14) method = 1;
        }
    }
    const unsigned paramBits = method == 1 ? 5 : 4;
    const int escapeCode = (1 << paramBits) - 1;
    w.put(method, 2);
    w.put(spec.partitionOrder, 4);
    // The second pass starts over from the end of the warm-up, since the first pass had its own
    // position.
    size_t pos = order;
    for (size_t p = 0; p < partitions; ++p) {
        const partition_span part = partition_at(r, spec.partitionOrder, order, p, &pos);
        const int64_t* v = part.values;
        const size_t n = part.count;
        int kind = p < spec.partitions.size() ? spec.partitions[p] : kRiceAuto;
        if (kind == kRiceAuto) {
            // The search stops below this method's escape code, so an automatic choice is never
            // mistaken for an escape.
            kind = static_cast<int>(best_parameter(v, n, static_cast<unsigned>(escapeCode)));
        }
        if (kind == kEscape || kind == escapeCode) {
            // A forced width is used as it stands: values too wide for it lose their upper bits in
            // put_signed.
            const unsigned bits =
                spec.escapeBits >= 0 ? static_cast<unsigned>(spec.escapeBits) : raw_bits_for(v, n);
            w.put(static_cast<uint64_t>(escapeCode), paramBits);
            w.put(bits, 5);
            // With width 0 the partition has no data at all; the width field alone stands for its
            // zeros.
            if (bits > 0) {
                for (size_t i = 0; i < n; ++i)
                    w.put_signed(v[i], bits);
            }
        } else {
            const auto k = static_cast<unsigned>(kind);
            w.put(k, paramBits);
            for (size_t i = 0; i < n; ++i)
                w.put_rice(v[i], k);
        }
    }
}

// Takes spec and x by value because it adjusts both: the order is limited, the type may change and
// the wasted bits are shifted out of the samples.
void write_subframe(bit_writer& w, subframe_spec spec, std::vector<int64_t> x, unsigned bits,
                    bool automatic) {
    const unsigned blockSize = static_cast<unsigned>(x.size());
    if (spec.type == subframe_type::fixed) spec.order = std::min(spec.order, 4u);
    if (spec.type == subframe_type::constant || spec.type == subframe_type::verbatim)
        spec.order = 0;
    // The reference decoder wants a residual sample after the warm-up; explicit layouts keep
    // their order so that tests can write what it refuses.
    spec.order = std::min(spec.order, automatic && blockSize > 0 ? blockSize - 1 : blockSize);
    std::vector<int32_t> coefficients;
    int shift = 0;
    if (spec.type == subframe_type::fixed) {
        coefficients.assign(kFixedRows[spec.order], kFixedRows[spec.order] + 4);
    } else if (spec.type == subframe_type::lpc) {
        coefficients = spec.coefficients;
        // Missing coefficients become 0 and surplus ones are dropped, so the number written always
        // matches the order in the type code.
        coefficients.resize(spec.order, 0);
        shift = spec.shift;
    }
    // Must happen before prediction, because warm-up samples and residuals are both coded at the
    // reduced scale. With 2 wasted bits, 12 is coded as 3.
    for (int64_t& v : x)
        v >>= spec.wastedBits;
    // A negative shift is predicted with as 0, but the header below still gets the value from the
    // spec.
    const std::vector<int64_t> r =
        residuals(x, coefficients.data(), spec.order, shift < 0 ? 0 : shift);
    // Full-scale 32-bit samples can leave order 2 residuals beyond 32 bits: x[k] - 2x[k-1] +
    // x[k-2] can reach about four times the sample peak. Only automatic subframes switch to
    // verbatim; an explicit layout is kept. This must precede the choice of the type code.
    if (automatic && spec.type == subframe_type::fixed && !residual_fits(r)) {
        spec.type = subframe_type::verbatim;
    }
    const unsigned size = bits > spec.wastedBits ? bits - spec.wastedBits : 0; // 0: malformed
    unsigned typeCode = 1;
    switch (spec.type) {
        case subframe_type::constant: typeCode = 0; break;
        case subframe_type::verbatim: typeCode = 1; break;
        // The order is part of the type code: FIXED order 2 gives 10, and LPC order 8 gives 39.
        case subframe_type::fixed: typeCode = 8 + spec.order; break;
        case subframe_type::lpc: typeCode = 32 + spec.order - 1; break;
    }
    // Replaces only the 6 bits in the header; the body that follows is still the one spec.type
    // asks for.
    if (spec.rawTypeCode >= 0) typeCode = static_cast<unsigned>(spec.rawTypeCode);
    put_subframe_header(w, typeCode, spec.wastedBits);
    switch (spec.type) {
        // Only the first sample is written, so the caller must make sure that the block really is
        // constant.
        case subframe_type::constant: w.put_signed(x.empty() ? 0 : x[0], size); break;
        case subframe_type::verbatim:
            for (int64_t v : x)
                w.put_signed(v, size);
            break;
        case subframe_type::fixed:
        case subframe_type::lpc:
            for (unsigned i = 0; i < spec.order; ++i)
                w.put_signed(x[i], size);
            if (spec.type == subframe_type::lpc) {
                // Stored less one: precision 15 is written as 14.
                w.put(spec.precision - 1, 4);
                w.put_signed(spec.shift, 5);
                for (int32_t c : coefficients)
                    w.put_signed(c, spec.precision);
            }
            write_residual(w, spec.residual, r, spec.order);
            break;
    }
}

// Codes 2 to 5 stand for 576 to 4608 and codes 8 to 15 for 256 to 32768, doubling each time, so
// 4096 gives 12. Other sizes get code 6 or 7, which makes put_frame_header append the size itself.
int block_size_code(unsigned blockSize) {
    if (blockSize == 192) return 1;
    for (int c = 2; c <= 5; ++c) {
        if (blockSize == 576u << (c - 2)) return c;
    }
    for (int c = 8; c <= 15; ++c) {
        if (blockSize == 256u << (c - 8)) return c;
    }
    return blockSize <= 256 ? 6 : 7;
}

int sample_size_code(unsigned bits) {
    switch (bits) {
        case 8: return 1;
        case 12: return 2;
        case 16: return 4;
        case 20: return 5;
        case 24: return 6;
        // Code 0 sends the decoder to STREAMINFO, so a frame with a size not listed here must
        // share the stream's.
        default: return 0;
    }
}

// The frame header up to and including its CRC-8.
void put_frame_header(bit_writer& w, const frame_spec& frame, unsigned blockSize, unsigned bits,
                      int assignment) {
    // The sync code and the next two bits fill two bytes: FF F8 for fixed block sizes, FF F9 for
    // variable ones.
    w.put(0x3FFE, 14);
    w.put(frame.reservedBit ? 1 : 0, 1);
    w.put(frame.variableBlockSize ? 1 : 0, 1);
    const int bsCode = frame.blockSizeCode >= 0 ? frame.blockSizeCode : block_size_code(blockSize);
    w.put(static_cast<uint64_t>(bsCode), 4);
    w.put(static_cast<uint64_t>(frame.sampleRateCode >= 0 ? frame.sampleRateCode : 0), 4);
    w.put(static_cast<uint64_t>(frame.channelAssignmentCode >= 0 ? frame.channelAssignmentCode
                                                                 : assignment),
          4);
    w.put(static_cast<uint64_t>(frame.sampleSizeCode >= 0 ? frame.sampleSizeCode
                                                          : sample_size_code(bits)),
          3);
    w.put(0, 1);
    const std::vector<uint8_t> number =
        frame.codedNumberRaw.empty() ? coded_number(frame.number) : frame.codedNumberRaw;
    for (uint8_t b : number)
        w.put(b, 8);
    // The code actually written decides whether a size follows, so a forced code 7 also brings its
    // 16 bits: 4096 is stored as 4095.
    if (bsCode == 6) w.put(blockSize - 1, 8);
    if (bsCode == 7) w.put(blockSize - 1, 16);
    // Code 12 counts in kHz, 13 in Hz and 14 in tens of Hz, so 44100 under code 14 is stored as
    // 4410. Digits below the unit are lost.
    if (frame.sampleRateCode == 12) w.put(frame.sampleRateValue / 1000, 8);
    if (frame.sampleRateCode == 13) w.put(frame.sampleRateValue, 16);
    if (frame.sampleRateCode == 14) w.put(frame.sampleRateValue / 10, 16);
    // The fixed fields add up to 32 bits and the rest are whole bytes, so the writer is on a byte
    // boundary here. It must have been empty on entry, or the CRC would cover foreign bytes.
    uint8_t c8 = crc8(w.bytes().data(), w.bytes().size());
    // XOR with a nonzero constant guarantees that the corrupted CRC differs from the right one.
    w.put(frame.corruptCrc8 ? c8 ^ 0x5A : c8, 8);
}

// The frame so far, padded to a byte, with its CRC-16.
std::vector<uint8_t> finish_frame(bit_writer& w, bool corruptCrc16) {
    // Padding comes before the CRC-16, which covers the padded bytes as well as the header with
    // its CRC-8.
    w.align();
    std::vector<uint8_t> out = w.bytes();
    uint16_t c16 = crc16(out.data(), out.size());
    if (corruptCrc16) c16 ^= 0x1234;
    out.push_back(static_cast<uint8_t>(c16 >> 8));
    out.push_back(static_cast<uint8_t>(c16));
    return out;
}

} // namespace

// The first channel sets the block size, and the others must be as long. The header is written
// from the undecorrelated depth and the assignment; each coded channel then follows with a width
// of its own.
std::vector<uint8_t> encode_frame(const stream_info& info, const frame_spec& frame) {
    const unsigned blockSize =
        frame.channels.empty() ? 0 : static_cast<unsigned>(frame.channels[0].size());
    const unsigned bits = frame.bitsPerSample != 0 ? frame.bitsPerSample : info.bitsPerSample;
    // Independent channels are coded as their count less one, so stereo gives 1.
    const int assignment = frame.channelAssignment >= 0
                               ? frame.channelAssignment
                               : static_cast<int>(frame.channels.size()) - 1;
    bit_writer w;
    put_frame_header(w, frame, blockSize, bits, assignment);

    // Coded channels after decorrelation; the side channel carries one more bit.
    std::vector<std::vector<int64_t>> coded;
    std::vector<unsigned> codedBits;
    for (const auto& ch : frame.channels) {
        coded.emplace_back(ch.begin(), ch.end());
        codedBits.push_back(bits);
    }
    if (assignment >= 8 && assignment <= 10 && coded.size() == 2) {
        // The side channel needs the extra bit because 16-bit samples can differ by 32767 -
        // (-32768) = 65535, which takes 17 bits.
        std::vector<int64_t> side(blockSize), other(blockSize);
        for (unsigned i = 0; i < blockSize; ++i) {
            const int64_t l = coded[0][i], r = coded[1][i];
            side[i] = l - r;
            // Halving drops the low bit of l + r, but l - r has the same parity, so nothing is
            // lost: l = 5, r = 2 give mid 3 and side 3, and 2 * 3 + 1 = 7 restores the sum.
            other[i] = assignment == 8 ? l : (assignment == 9 ? r : ((l + r) >> 1));
        }
        if (assignment == 9) {
            // Right/side puts the side channel first, unlike the other two modes, so samples and
            // widths must be swapped together.
            coded = {side, other};
            codedBits = {bits + 1, bits};
        } else {
            coded = {other, side};
            codedBits = {bits, bits + 1};
        }
    }
    for (size_t c = 0; c < coded.size(); ++c) {
        const bool automatic = c >= frame.subframes.size();
        write_subframe(w, automatic ? subframe_spec{} : frame.subframes[c], coded[c], codedBits[c],
                       automatic);
    }
    return finish_frame(w, frame.corruptCrc16);
}

void put_subframe_header(bit_writer& w, unsigned typeCode, unsigned wastedBits) {
    w.put(0, 1);
    w.put(typeCode, 6);
    if (wastedBits > 0) {
        w.put(1, 1);
        // The flag bit already says that there is at least one wasted bit, so the unary part
        // counts the rest: 3 wasted bits give 1, then 001.
        w.put_unary(wastedBits - 1);
    } else {
        w.put(0, 1);
    }
}

std::vector<uint8_t> hand_frame(unsigned blockSize, unsigned assignment, unsigned sampleSizeCode,
                                uint64_t number, const std::function<void(bit_writer&)>& body) {
    frame_spec frame;
    frame.number = number;
    frame.blockSizeCode = 7;
    frame.sampleSizeCode = static_cast<int>(sampleSizeCode);
    bit_writer w;
    // A depth of 0 does no harm, because the sample size code set above takes precedence over the
    // one derived from it.
    put_frame_header(w, frame, blockSize, 0, static_cast<int>(assignment));
    body(w);
    return finish_frame(w, false);
}

std::vector<uint8_t> metadata_block(unsigned type, const std::vector<uint8_t>& data, bool last) {
    // Sized first: g++ 12 at -O3 misreads the growth from push_back to insert as an over-read.
    std::vector<uint8_t> out;
    out.reserve(4 + data.size());
    // The top bit marks the last metadata block and the lower 7 hold the type, so a final block of
    // type 4 starts with 0x84. The length that follows has 3 bytes and leaves out this 4-byte
    // header.
    out.push_back(static_cast<uint8_t>((last ? 0x80 : 0) | (type & 0x7F)));
    bvtest::put_be(out, data.size(), 3);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The fields come to 144 bits, and the 128 zero bits after them make 34 bytes, so no align is
// needed. Values go in as info states them; nothing is checked against the frames.
std::vector<uint8_t> streaminfo_data(const stream_info& info) {
    bit_writer w;
    w.put(info.minBlockSize, 16);
    w.put(info.maxBlockSize, 16);
    w.put(info.minFrameSize, 24);
    w.put(info.maxFrameSize, 24);
    w.put(info.sampleRate, 20);
    // Channels and sample depth are stored less one, so stereo at 16 bits is written as 1 and 15;
    // neither may be 0.
    w.put(info.channels - 1, 3);
    w.put(info.bitsPerSample - 1, 5);
    w.put(info.totalPCMFrameCount, 36);
    for (int i = 0; i < 4; ++i)
        w.put(0, 32); // MD5: not computed, never checked
    return w.bytes();
}

std::vector<uint8_t> seektable_data(const std::vector<seek_point>& points) {
    bit_writer w;
    for (const seek_point& p : points) {
        // Each point takes 64 + 64 + 16 bits, exactly 18 bytes, so the points follow one another
        // without padding.
        w.put(p.firstPCMFrame, 64);
        w.put(p.byteOffset, 64);
        w.put(p.pcmFrameCount, 16);
    }
    return w.bytes();
}

std::vector<uint8_t> id3v2_tag(uint32_t size, bool footer) {
    std::vector<uint8_t> out = {'I', 'D', '3', 4, 0, static_cast<uint8_t>(footer ? 0x10 : 0)};
    // The size is stored 7 bits to a byte with the top bit clear, so it must be below 2^28: 300
    // becomes 0, 0, 2, 44. It counts the body alone, not the 10-byte header or footer.
    for (int shift = 21; shift >= 0; shift -= 7)
        out.push_back((size >> shift) & 0x7F);
    out.resize(out.size() + size, 0);
    if (footer) {
        const std::vector<uint8_t> tail = {'3', 'D', 'I', 4, 0, 0x10};
        out.insert(out.end(), tail.begin(), tail.end());
        for (int shift = 21; shift >= 0; shift -= 7)
            out.push_back((size >> shift) & 0x7F);
    }
    return out;
}

std::vector<uint8_t> stream_header(const stream_info& info) {
    std::vector<uint8_t> out = {'f', 'L', 'a', 'C'};
    const std::vector<uint8_t> block = metadata_block(0, streaminfo_data(info), true);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

stream build_stream(const stream_info& info, const std::vector<frame_spec>& frames,
                    const std::vector<metadata_spec>& extraBlocks) {
    stream s;
    s.bytes = {'f', 'L', 'a', 'C'};
    // STREAMINFO comes first and is flagged as last only when no other block follows; otherwise
    // the final extra block carries the flag.
    s.metadata.push_back(metadata_block(0, streaminfo_data(info), extraBlocks.empty()));
    for (size_t i = 0; i < extraBlocks.size(); ++i) {
        s.metadata.push_back(
            metadata_block(extraBlocks[i].type, extraBlocks[i].data, i + 1 == extraBlocks.size()));
    }
    for (const auto& block : s.metadata)
        s.bytes.insert(s.bytes.end(), block.begin(), block.end());
    s.firstFramePos = s.bytes.size();
    for (const frame_spec& f : frames) {
        // Recorded before the frame is appended, so it is the position of the frame's first byte.
        s.frameOffsets.push_back(s.bytes.size());
        s.frames.push_back(encode_frame(info, f));
        // Ends accumulate: blocks of 4096 and 1000 samples give 4096 and 5096. A frame without
        // channels repeats the previous end.
        const uint64_t before = s.frameEnds.empty() ? 0 : s.frameEnds.back();
        s.frameEnds.push_back(before + (f.channels.empty() ? 0 : f.channels[0].size()));
        s.bytes.insert(s.bytes.end(), s.frames.back().begin(), s.frames.back().end());
    }
    return s;
}

std::vector<frame_spec> split_into_frames(const std::vector<int32_t>& interleaved,
                                          unsigned channels,
                                          const std::vector<unsigned>& blockSizes,
                                          bool variableBlockSize,
                                          const std::vector<subframe_spec>& subframes) {
    std::vector<frame_spec> out;
    // channels must not be 0, and samples that do not fill a whole interleaved frame at the end
    // are left out.
    const size_t total = interleaved.size() / channels;
    size_t pos = 0;
    for (size_t index = 0; pos < total; ++index) {
        // Ten frames with sizes {4, 3} are cut into 4, 3 and 3, numbered 0, 4, 7 when variable and
        // 0, 1, 2 when fixed. The last size must not be 0, or pos would stop advancing and the
        // loop would never end.
        const size_t size =
            std::min<size_t>(blockSizes[std::min(index, blockSizes.size() - 1)], total - pos);
        frame_spec f;
        f.channels.assign(channels, std::vector<int32_t>(size));
        for (size_t i = 0; i < size; ++i) {
            for (unsigned c = 0; c < channels; ++c) {
                f.channels[c][i] = interleaved[(pos + i) * channels + c];
            }
        }
        f.variableBlockSize = variableBlockSize;
        f.number = variableBlockSize ? pos : index;
        f.subframes = subframes;
        out.push_back(std::move(f));
        pos += size;
    }
    return out;
}

std::vector<int32_t> test_signal(size_t frames, unsigned channels, unsigned bitsPerSample,
                                 uint32_t seed) {
    std::vector<int32_t> v(frames * channels);
    const double top = std::ldexp(1.0, static_cast<int>(bitsPerSample) - 1);
    const auto hi = static_cast<int64_t>(top - 1);
    const auto lo = static_cast<int64_t>(-top);
    uint32_t x = seed;
    for (size_t i = 0; i < v.size(); ++i) {
        // The unsigned arithmetic wraps at 2^32, so a given seed repeats the same noise sequence
        // on any platform.
        x = x * 1664525u + 1013904223u;
        const double t = static_cast<double>(i / channels);
        // Each channel gets a slightly different frequency, so the channels are not copies of one
        // another. Sine and noise together stay within 0.75 of full scale.
        const double s = 0.6 * std::sin(t * (0.01 + 0.003 * static_cast<double>(i % channels))) +
                         0.3 * (static_cast<double>(x) / 4294967296.0 - 0.5);
        auto value = static_cast<int64_t>(std::floor(s * top));
        // Puts the extreme values into the signal at regular places, counted over the interleaved
        // samples. At index 0 both conditions hold and the minimum wins.
        if (i % 1009 == 0) value = hi;
        if (i % 1013 == 0) value = lo;
        v[i] = static_cast<int32_t>(std::clamp(value, lo, hi));
    }
    return v;
}

} // namespace flactest
