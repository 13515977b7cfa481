// FLAC checksums: CRC-8 (polynomial 0x07) over frame headers and CRC-16 (polynomial 0x8005) over
// whole frames, both most significant bit first with initial value 0, table driven.
#pragma once

#include <array>
#include <cstdint>

namespace bv::flac {

constexpr std::array<uint8_t, 256> make_crc8_table() {
    std::array<uint8_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) : (crc << 1);
        table[i] = static_cast<uint8_t>(crc);
    }
    return table;
}

constexpr std::array<uint16_t, 256> make_crc16_table() {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x8005) : (crc << 1);
        }
        table[i] = static_cast<uint16_t>(crc);
    }
    return table;
}

inline constexpr std::array<uint8_t, 256> kCRC8Table = make_crc8_table();
inline constexpr std::array<uint16_t, 256> kCRC16Table = make_crc16_table();

// Slicing by eight: table k gives the CRC of a byte followed by k zero bytes, so that the eight
// bytes of a word fold with independent look-ups.
constexpr std::array<std::array<uint16_t, 256>, 8> make_crc16_slices() {
    std::array<std::array<uint16_t, 256>, 8> slices{};
    slices[0] = make_crc16_table();
    for (size_t k = 1; k < 8; ++k) {
        for (size_t b = 0; b < 256; ++b) {
            const uint16_t prev = slices[k - 1][b];
            slices[k][b] = static_cast<uint16_t>((prev << 8) ^ slices[0][prev >> 8]);
        }
    }
    return slices;
}
inline constexpr std::array<std::array<uint16_t, 256>, 8> kCRC16Slices = make_crc16_slices();

// Internal linkage: the file built with SSE4.1 includes these too, and its copies must not stand
// in for the others at link time.
namespace {

inline uint8_t crc8_byte(uint8_t crc, uint8_t byte) {
    return kCRC8Table[static_cast<uint8_t>(crc ^ byte)];
}

inline uint16_t crc16_byte(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>((crc << 8) ^ kCRC16Table[static_cast<uint8_t>((crc >> 8) ^ byte)]);
}

// Folds all eight bytes of a word held in stream order (first byte on top).
inline uint16_t crc16_word(uint16_t crc, uint64_t word) {
    const uint64_t x = word ^ (uint64_t{crc} << 48);
    return static_cast<uint16_t>(
        kCRC16Slices[7][(x >> 56) & 0xFF] ^ kCRC16Slices[6][(x >> 48) & 0xFF] ^
        kCRC16Slices[5][(x >> 40) & 0xFF] ^ kCRC16Slices[4][(x >> 32) & 0xFF] ^
        kCRC16Slices[3][(x >> 24) & 0xFF] ^ kCRC16Slices[2][(x >> 16) & 0xFF] ^
        kCRC16Slices[1][(x >> 8) & 0xFF] ^ kCRC16Slices[0][x & 0xFF]);
}

// Folds bytes [firstByte, endByte) of a word held in stream order (first byte on top).
inline uint16_t crc16_word_bytes(uint16_t crc, uint64_t word, uint32_t firstByte,
                                 uint32_t endByte) {
    for (uint32_t i = firstByte; i < endByte; ++i) {
        crc = crc16_byte(crc, static_cast<uint8_t>(word >> (56 - 8 * i)));
    }
    return crc;
}

} // namespace

} // namespace bv::flac
