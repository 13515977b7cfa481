// Frame headers (sync search, fields, CRC-8), frame decoding with the CRC-16 check, and the
// cheaper walk over a frame that seeking uses.
#include "codecs/flac/flac.h"

#include "codecs/flac/flac_bitreader.h"
#include "codecs/flac/flac_crc.h"
#include "codecs/flac/flac_subframe.h"

#include <cstring>

using namespace bv::flac;

namespace {

// Finds and validates frame headers, then decodes or walks over the frame behind them.
// flacdec_read_next_frame_header stores an accepted header in currentFrame, and
// flacdec_decode_frame, flacdec_skip_frame and flacdec_first_pcm_frame_of_header work from it, so
// it has to succeed before they are called. Decoding and skipping both take the subframes in
// channel order from the shared bit reader and end at the footer check, which leaves the reader
// just behind the frame.
constexpr uint32_t kSampleRates[12] = {0,     88200, 176400, 192000, 8000,  16000,
                                       22050, 24000, 32000,  44100,  48000, 96000};
// Sample-size codes 3 (reserved) map to 0 and are refused; code 7 is 32 bits.
constexpr uint8_t kSampleSizes[8] = {0, 8, 12, 0, 16, 20, 24, 32};

// Assignments 0 to 7 are independent channels, one more than the value; these three mark stereo
// pairs with a side channel, and anything above kMidSide is refused.
constexpr uint32_t kLeftSide = 8;
constexpr uint32_t kRightSide = 9;
constexpr uint32_t kMidSide = 10;

// A rejected header makes the caller search on, while at_end stops it.
enum class parse { accepted, rejected, at_end };

// Takes fields of 8 or 16 bits; for 16 the high byte is folded first, to match stream order.
bool read_byte(flacdec_bs* bs, uint32_t bits, uint32_t* pValue, uint8_t* pCRC) {
    if (!read_bits(bs, bits, pValue)) return false;
    if (bits == 16) *pCRC = crc8_byte(*pCRC, static_cast<uint8_t>(*pValue >> 8));
    *pCRC = crc8_byte(*pCRC, static_cast<uint8_t>(*pValue));
    return true;
}

// The fields after the 14-bit sync code.
parse parse_header(flacdec* pFlac, flacdec_frame_header* h) {
    flacdec_bs* bs = &pFlac->bs;
    // The sync search has already consumed the first 14 bits, so their share of the CRC-8 is
    // rebuilt here: 0xFF, then 0xF8 combined with the two bits read next.
    uint8_t crc = crc8_byte(0, 0xFF);
    uint32_t value;
    if (!read_bits(bs, 2, &value)) return parse::at_end;
    crc = crc8_byte(crc, static_cast<uint8_t>(0xF8 | value));
    if ((value & 2) != 0) return parse::rejected; // reserved bit
    const bool variable = (value & 1) != 0;

    if (!read_byte(bs, 8, &value, &crc)) return parse::at_end;
    const uint32_t blockSizeCode = value >> 4;
    const uint32_t sampleRateCode = value & 0xF;
    if (blockSizeCode == 0) return parse::rejected;

    if (!read_byte(bs, 8, &value, &crc)) return parse::at_end;
    const uint32_t assignment = value >> 4;
    const uint32_t sampleSizeCode = (value >> 1) & 7;
    if (assignment > kMidSide || sampleSizeCode == 3 || (value & 1) != 0) {
        return parse::rejected;
    }

    uint64_t number;
    const flacdec_result coded = flacdec_bs_read_coded_number(bs, &number, &crc);
    if (coded == FLACDEC_AT_END) return parse::at_end;
    if (coded != FLACDEC_SUCCESS) return parse::rejected;
    // The coded number counts samples in a variable block size stream and frames otherwise. The
    // unused field is set to 0, which flacdec_first_pcm_frame_of_header relies on to tell them
    // apart.
    if (variable) {
        h->pcmFrameNumber = number;
        h->flacFrameNumber = 0;
    } else {
        h->pcmFrameNumber = 0;
        h->flacFrameNumber = static_cast<uint32_t>(number);
    }

    if (blockSizeCode == 1) {
        h->blockSize = 192;
    } else if (blockSizeCode <= 5) {
        // Codes 2 to 5 give 576, 1152, 2304 and 4608.
        h->blockSize = 576u << (blockSizeCode - 2);
    } else if (blockSizeCode == 6 || blockSizeCode == 7) {
        // These extra bytes follow the coded number and precede those of the sample rate, so the
        // two blocks cannot change places.
        if (!read_byte(bs, blockSizeCode == 6 ? 8 : 16, &value, &crc)) return parse::at_end;
        h->blockSize = value + 1; // 65536 needs the 32-bit field
    } else {
        // Codes 8 to 15 give the powers of two from 256 to 32768.
        h->blockSize = 256u << (blockSizeCode - 8);
    }

    if (sampleRateCode <= 11) {
        h->sampleRate = kSampleRates[sampleRateCode];
    } else if (sampleRateCode == 12) {
        if (!read_byte(bs, 8, &value, &crc)) return parse::at_end;
        // Code 12 stores kHz, code 13 Hz and code 14 tens of Hz, so 4410 under code 14 means
        // 44100.
        h->sampleRate = value * 1000;
    } else if (sampleRateCode == 13) {
        if (!read_byte(bs, 16, &value, &crc)) return parse::at_end;
        h->sampleRate = value;
    } else if (sampleRateCode == 14) {
        if (!read_byte(bs, 16, &value, &crc)) return parse::at_end;
        h->sampleRate = value * 10;
    } else {
        return parse::rejected;
    }

    h->channelAssignment = static_cast<uint8_t>(assignment);
    // Code 0 means that the frame takes the sample size of the stream.
    h->bitsPerSample = sampleSizeCode == 0 ? pFlac->bitsPerSample : kSampleSizes[sampleSizeCode];

    // Read with read_bits rather than read_byte, since the stored checksum must not be folded into
    // the one it is compared with.
    if (!read_bits(bs, 8, &value)) return parse::at_end;
    h->crc8 = static_cast<uint8_t>(value);
    return value == crc ? parse::accepted : parse::rejected;
}

uint32_t channels_of(uint32_t assignment) {
    return assignment <= 7 ? assignment + 1 : 2;
}

// Which subframe of a decorrelated pair is the side channel (one bit wider); -1 for none.
int side_channel_of(uint32_t assignment) {
    if (assignment == kLeftSide || assignment == kMidSide) return 1;
    if (assignment == kRightSide) return 0;
    return -1;
}

// Padding to the byte boundary, then the CRC-16 footer.
flacdec_result check_footer(flacdec_bs* bs) {
    uint32_t value;
    const uint32_t pad = bits_to_byte_boundary(bs);
    if (pad > 0 && !read_bits(bs, pad, &value)) return FLACDEC_AT_END;
    // The padding belongs to the CRC-16 but the footer does not, so the flush has to stand between
    // the two reads.
    const uint16_t computed = flacdec_bs_flush_crc16(bs);
    if (!read_bits(bs, 16, &value)) return FLACDEC_AT_END;
    return value == computed ? FLACDEC_SUCCESS : FLACDEC_CRC_MISMATCH;
}

} // namespace

bool flacdec_read_next_frame_header(flacdec* pFlac) {
    for (;;) {
        if (!flacdec_bs_find_next_sync(&pFlac->bs)) return false;
        // Parsed into a local, so that a rejected candidate leaves currentFrame.header untouched.
        flacdec_frame_header header{};
        switch (parse_header(pFlac, &header)) {
            case parse::accepted: pFlac->currentFrame.header = header; return true;
            case parse::at_end: return false;
            // Leaves only the switch; the loop then looks for the next sync.
            case parse::rejected: break;
        }
    }
}

flacdec_result flacdec_decode_frame(flacdec* pFlac) {
    flacdec_frame& frame = pFlac->currentFrame;
    std::memset(frame.subframes, 0, sizeof(frame.subframes));
    const flacdec_frame_header& h = frame.header;
    // A frame that does not fit the stream's block size or channel count is refused before a
    // subframe is read.
    if (h.blockSize > pFlac->maxBlockSize) return FLACDEC_ERROR;
    const uint32_t channels = channels_of(h.channelAssignment);
    if (channels != pFlac->channels) return FLACDEC_ERROR;
    const int side = side_channel_of(h.channelAssignment);
    for (uint32_t i = 0; i < channels; ++i) {
        const bool isSide = static_cast<int>(i) == side;
        // A side channel holds a difference of two samples and needs one more bit: 25 for 24-bit
        // audio. For 32-bit audio it is 33, more than 32 bits can hold, which the last argument of
        // decode_subframe flags.
        const uint32_t size = h.bitsPerSample + (isSide ? 1u : 0u);
        if (!decode_subframe(pFlac, i, size, isSide && size > 32)) return FLACDEC_ERROR;
    }
    const flacdec_result footer = check_footer(&pFlac->bs);
    if (footer != FLACDEC_SUCCESS) return footer;
    // Set only once the footer has matched; after an error it keeps its former value.
    frame.pcmFramesRemaining = h.blockSize;
    return FLACDEC_SUCCESS;
}

flacdec_result flacdec_skip_frame(flacdec* pFlac) {
    const flacdec_frame_header& h = pFlac->currentFrame.header;
    const uint32_t channels = channels_of(h.channelAssignment);
    const int side = side_channel_of(h.channelAssignment);
    for (uint32_t i = 0; i < channels; ++i) {
        const uint32_t size = h.bitsPerSample + (static_cast<int>(i) == side ? 1u : 0u);
        // The header gives no frame length, so each subframe has to be walked to find the end.
        if (!skip_subframe(&pFlac->bs, h.blockSize, size)) return FLACDEC_ERROR;
    }
    return check_footer(&pFlac->bs);
}

uint64_t flacdec_first_pcm_frame_of_header(const flacdec* pFlac) {
    const flacdec_frame_header& h = pFlac->currentFrame.header;
    // A sample number of 0 falls through and still gives 0, because flacFrameNumber is 0 in that
    // case too.
    if (h.pcmFrameNumber != 0) return h.pcmFrameNumber;
    // Takes every earlier frame to be maxBlockSize long: frame 10 at 4096 starts at 40960.
    // Widening first keeps the product from wrapping at 32 bits.
    return uint64_t{h.flacFrameNumber} * pFlac->maxBlockSize;
}
