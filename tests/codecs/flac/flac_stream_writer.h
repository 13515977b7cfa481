// A small FLAC encoder of the tests' own. It writes what no encoder on the machine writes
// (escape-coded partitions, variable block sizes, wasted bits, any predictor and partition
// layout) and every malformed variant a test needs, so that decoding tests compare against the
// very samples they encoded. Nothing here is tuned for size: a frame is written exactly as its
// description says, and the description is the test's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace flactest {

// Big-endian bit packer, most significant bit first, as FLAC stores everything.
class bit_writer {
  public:
    void put(uint64_t value, unsigned bits); // the low `bits` bits of value, 0 to 64
    void put_signed(int64_t value, unsigned bits) { put(static_cast<uint64_t>(value), bits); }
    void put_unary(uint64_t zeros);                      // `zeros` 0 bits, then a 1 bit
    void put_rice(int64_t residual, unsigned parameter); // a signed residual's Rice code
    void align();                                        // zero bits up to the next byte boundary
    size_t bit_count() const { return bytes_.size() * 8 - free_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    unsigned free_ = 0; // unused low bits of the last byte
};

uint8_t crc8(const uint8_t* pData, size_t size);   // polynomial 0x07
uint16_t crc16(const uint8_t* pData, size_t size); // polynomial 0x8005

struct stream_info {
    uint32_t sampleRate = 44100;
    unsigned channels = 2;
    unsigned bitsPerSample = 16;
    uint16_t minBlockSize = 4096;
    uint16_t maxBlockSize = 4096;
    uint32_t minFrameSize = 0;
    uint32_t maxFrameSize = 0;
    uint64_t totalPCMFrameCount = 0; // 0: not stated
};

enum class subframe_type { constant, verbatim, fixed, lpc };

// Partition kinds in residual_spec::partitions.
inline constexpr int kRiceAuto = -1; // the cheapest Rice parameter the method can code
inline constexpr int kEscape = -2;   // raw values of residual_spec::escapeBits bits

struct residual_spec {
    // 0: 4-bit parameters (escape 15), 1: 5-bit parameters (escape 31); -1: 1 when some
    // partition's cheapest parameter needs 5 bits, else 0.
    int method = -1;
    unsigned partitionOrder = 0;
    // Per partition: a Rice parameter (>= 0), kRiceAuto or kEscape; missing entries are
    // kRiceAuto. A parameter equal to the method's escape code writes that code: the test then
    // states what follows through escapeBits.
    std::vector<int> partitions;
    int escapeBits = -1; // -1: the fewest bits that hold the partition's values; else forced
};

struct subframe_spec {
    subframe_type type = subframe_type::fixed;
    unsigned order = 2;                // FIXED 0 to 4, LPC 1 to 32 (reduced to the block size)
    unsigned precision = 15;           // LPC coefficient precision, 1 to 15
    int shift = 0;                     // LPC shift, written as 5 signed bits
    std::vector<int32_t> coefficients; // LPC, coefficient 1 first (multiplies the last sample)
    unsigned wastedBits = 0;           // the samples must be multiples of 2^wastedBits
    residual_spec residual;
    int rawTypeCode = -1; // >= 0: write this 6-bit type code instead (malformed subframes)
};

struct frame_spec {
    // Samples per output channel (left first), as the decoder must deliver them.
    std::vector<std::vector<int32_t>> channels;
    int channelAssignment = -1; // -1: independent channels; 8 left/side, 9 right/side, 10 mid/side
    bool variableBlockSize = false;
    uint64_t number = 0; // frame number (fixed block size) or first sample (variable)
    // One per coded channel; missing ones are FIXED order 2 with automatic Rice parameters.
    std::vector<subframe_spec> subframes;
    unsigned bitsPerSample = 0; // 0: the stream's
    // Header codes; -1 lets the writer choose (block size: a table code when one fits, else
    // 8- or 16-bit; sample rate: 0, from STREAMINFO; sample size: the code for bitsPerSample).
    int blockSizeCode = -1;
    int sampleRateCode = -1;
    uint32_t sampleRateValue = 0; // the value written after sample rate codes 12 to 14
    int sampleSizeCode = -1;
    int channelAssignmentCode = -1;      // >= 0: written instead of channelAssignment
    std::vector<uint8_t> codedNumberRaw; // non-empty: written instead of the coded number
    bool reservedBit = false;            // sets the first reserved bit
    bool corruptCrc8 = false;
    bool corruptCrc16 = false;
};

// The coded frame or sample number (1 to 7 bytes).
std::vector<uint8_t> coded_number(uint64_t value);

std::vector<uint8_t> encode_frame(const stream_info& info, const frame_spec& frame);

// A subframe header: type code (0 CONSTANT, 1 VERBATIM, 8 + order FIXED, 31 + order LPC) and
// wasted bits (0: none) in unary.
void put_subframe_header(bit_writer& w, unsigned typeCode, unsigned wastedBits);

// A frame whose subframes `body` writes bit by bit, for what a subframe_spec cannot state
// (predictors longer than their block, hand-set partitions and escapes): a fixed-block-size
// header with the block size in 16 bits, the stream's sample rate, the given channel assignment,
// sample size code (0: the stream's) and frame number; then the body, padding and the CRC-16.
std::vector<uint8_t> hand_frame(unsigned blockSize, unsigned assignment, unsigned sampleSizeCode,
                                uint64_t number, const std::function<void(bit_writer&)>& body);

std::vector<uint8_t> metadata_block(unsigned type, const std::vector<uint8_t>& data, bool last);
std::vector<uint8_t> streaminfo_data(const stream_info& info);

// "fLaC" and STREAMINFO as the only metadata block.
std::vector<uint8_t> stream_header(const stream_info& info);

struct seek_point {
    uint64_t firstPCMFrame; // UINT64_MAX: placeholder
    uint64_t byteOffset;    // from the first frame
    uint16_t pcmFrameCount;
};
std::vector<uint8_t> seektable_data(const std::vector<seek_point>& points);

// An ID3v2 tag of `size` body bytes (zeros), with a footer when asked.
std::vector<uint8_t> id3v2_tag(uint32_t size, bool footer);

// A whole native stream: "fLaC", STREAMINFO, further metadata blocks in order, then frames.
struct stream {
    std::vector<uint8_t> bytes;
    std::vector<size_t> frameOffsets; // byte position of each frame in `bytes`
    size_t firstFramePos = 0;
    std::vector<std::vector<uint8_t>> frames;   // each frame's bytes
    std::vector<uint64_t> frameEnds;            // the sample position after each frame
    std::vector<std::vector<uint8_t>> metadata; // each metadata block, header included
};
struct metadata_spec {
    unsigned type;
    std::vector<uint8_t> data;
};
stream build_stream(const stream_info& info, const std::vector<frame_spec>& frames,
                    const std::vector<metadata_spec>& extraBlocks = {});

// Interleaved frames of the stream's channels cut into frames of the given block sizes (the last
// size repeats), numbered by frame (fixed) or by first sample (variable), each coded with the
// given subframe layout. `blockSizes` must not be empty.
std::vector<frame_spec> split_into_frames(const std::vector<int32_t>& interleaved,
                                          unsigned channels,
                                          const std::vector<unsigned>& blockSizes,
                                          bool variableBlockSize,
                                          const std::vector<subframe_spec>& subframes = {});

// Reproducible test signals: a sine with noise, full scale for the sample size.
std::vector<int32_t> test_signal(size_t frames, unsigned channels, unsigned bitsPerSample,
                                 uint32_t seed);

} // namespace flactest
