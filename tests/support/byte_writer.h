// Integers appended to a byte vector in a file format's byte order, as the tests' hand-built
// files (RIFF, Ogg, FLAC metadata) store them.
#pragma once

#include <cstdint>
#include <vector>

namespace bvtest {

// The low `bytes` bytes of value, least significant first.
inline void put_le(std::vector<uint8_t>& out, uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The low `bytes` bytes of value, most significant first.
inline void put_be(std::vector<uint8_t>& out, uint64_t value, unsigned bytes) {
    for (unsigned i = bytes; i-- > 0;)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void put_le16(std::vector<uint8_t>& out, uint32_t value) {
    put_le(out, value, 2);
}
inline void put_le32(std::vector<uint8_t>& out, uint32_t value) {
    put_le(out, value, 4);
}
inline void put_le64(std::vector<uint8_t>& out, uint64_t value) {
    put_le(out, value, 8);
}

// A four-character chunk or page id.
inline void put_id(std::vector<uint8_t>& out, const char* id) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(id[i]));
}

} // namespace bvtest
