// Hand-built FLAC streams for what the reference encoder never writes: escape partitions,
// predictors longer than their block, odd partition layouts, extreme wasted bits, oversized
// blocks. The checksums are computed bit by bit here, apart from the module's tables.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace bvtest::flac {

inline uint8_t crc8_bitwise(const uint8_t* p, size_t n) {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) & 0xFF : (crc << 1) & 0xFF;
    }
    return static_cast<uint8_t>(crc);
}

inline uint16_t crc16_bitwise(const uint8_t* p, size_t n) {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t{p[i]} << 8;
        for (int b = 0; b < 8; ++b) {
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x8005) & 0xFFFF : (crc << 1) & 0xFFFF;
        }
    }
    return static_cast<uint16_t>(crc);
}

struct bit_writer {
    std::vector<uint8_t> bytes;
    uint32_t pending = 0; // bits in the last byte
    void put(uint64_t value, uint32_t bits) {
        for (uint32_t i = bits; i-- > 0;) {
            if (pending == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80u >> pending);
            pending = (pending + 1) & 7;
        }
    }
    void put_signed(int64_t value, uint32_t bits) { put(static_cast<uint64_t>(value), bits); }
    void zeros(uint64_t count) {
        for (uint64_t i = 0; i < count; ++i)
            put(0, 1);
    }
    void align() {
        if (pending != 0) put(0, 8 - pending);
    }
    // A Rice code of a signed residual.
    void rice(int64_t residual, uint32_t param) {
        const uint64_t u = residual >= 0 ? static_cast<uint64_t>(residual) << 1
                                         : (static_cast<uint64_t>(-(residual + 1)) << 1) | 1;
        zeros(u >> param);
        put(1, 1);
        if (param > 0) put(u & ((uint64_t{1} << param) - 1), param);
    }
};

// "fLaC" and a STREAMINFO block that is the last metadata block.
inline std::vector<uint8_t> stream_header(uint32_t channels, uint32_t bits, uint32_t minBlock,
                                          uint32_t maxBlock, uint64_t totalFrames,
                                          uint32_t rate = 44100) {
    bit_writer w;
    for (char c : {'f', 'L', 'a', 'C'})
        w.put(static_cast<uint8_t>(c), 8);
    w.put(0x80, 8); // last block, STREAMINFO
    w.put(34, 24);
    w.put(minBlock, 16);
    w.put(maxBlock, 16);
    w.put(0, 24);
    w.put(0, 24);
    w.put(rate, 20);
    w.put(channels - 1, 3);
    w.put(bits - 1, 5);
    w.put(totalFrames, 36);
    w.zeros(128); // MD5
    return w.bytes;
}

struct frame_spec {
    uint32_t blockSize;      // written with code 7 (16 bits + 1)
    uint32_t assignment;     // 0 to 10
    uint32_t sampleSizeCode; // 0: STREAMINFO's
    uint32_t frameNumber;    // below 128
};

// One frame: header with its CRC-8, the subframes the callback writes, padding and the CRC-16.
inline std::vector<uint8_t> frame(const frame_spec& f,
                                  const std::function<void(bit_writer&)>& body) {
    bit_writer w;
    w.put(0xFFF8, 16); // sync, reserved 0, fixed block size
    w.put(7, 4);       // block size: 16 bits + 1 follow
    w.put(0, 4);       // sample rate: STREAMINFO's
    w.put(f.assignment, 4);
    w.put(f.sampleSizeCode, 3);
    w.put(0, 1);
    w.put(f.frameNumber, 8);
    w.put(f.blockSize - 1, 16);
    w.put(crc8_bitwise(w.bytes.data(), w.bytes.size()), 8);
    body(w);
    w.align();
    const uint16_t crc = crc16_bitwise(w.bytes.data(), w.bytes.size());
    w.put(crc, 16);
    return w.bytes;
}

// Subframe headers: type code (0 CONSTANT, 1 VERBATIM, 8 + order FIXED, 31 + order LPC), and
// wasted bits (0: none) in unary.
inline void subframe_header(bit_writer& w, uint32_t typeCode, uint32_t wastedBits) {
    w.put(0, 1);
    w.put(typeCode, 6);
    w.put(wastedBits > 0 ? 1 : 0, 1);
    if (wastedBits > 0) {
        w.zeros(wastedBits - 1);
        w.put(1, 1);
    }
}

} // namespace bvtest::flac
