// A Layer I stream of the tests' own: frames of random allocations, scale factors and samples
// that fill each frame as the bit rate allows (no installed encoder writes Layer I). The content
// is noise, but every field is one a decoder must read right.
#pragma once

#include <cstdint>
#include <vector>

namespace bvtest {

struct layer1_stream {
    bool mpeg1 = true; // else the lower rates
    uint32_t sampleRateIndex = 0;
    uint32_t bitrateIndex = 8; // 0: free format, frames of freeFormatSlots slots
    uint32_t freeFormatSlots = 0;
    uint32_t mode = 0;          // 0 stereo, 1 joint, 2 dual, 3 single channel
    uint32_t modeExtension = 0; // joint stereo: bound 4, 8, 12, 16
    bool crc = false;
    uint32_t frames = 40;
    uint32_t seed = 1;
};

class bit_writer {
  public:
    void put(uint32_t value, uint32_t bits) {
        for (uint32_t i = bits; i-- > 0;) {
            if (used_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
            ++used_;
        }
    }
    uint32_t bits() const { return used_; }
    std::vector<uint8_t>& bytes() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    uint32_t used_ = 0;
};

// CRC-16 (polynomial 0x8005, start 0xFFFF) over bits [from, to) of the data, MSB first.
inline uint16_t mpeg_crc(const std::vector<uint8_t>& data, uint32_t from, uint32_t to) {
    uint32_t crc = 0xFFFF;
    for (uint32_t bit = from; bit < to; ++bit) {
        const uint32_t in = (data[bit / 8] >> (7 - bit % 8)) & 1;
        const uint32_t top = (crc >> 15) & 1;
        crc = (crc << 1) & 0xFFFF;
        if ((top ^ in) != 0) crc ^= 0x8005;
    }
    return static_cast<uint16_t>(crc);
}

inline std::vector<uint8_t> make_layer1_stream(const layer1_stream& s) {
    static const uint32_t kRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
    static const uint32_t kKbps[2][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}};
    const uint32_t rate = kRates[s.mpeg1 ? 0 : 1][s.sampleRateIndex];
    const uint32_t channels = s.mode == 3 ? 1 : 2;
    const uint32_t bound = s.mode == 1 ? 4 * (s.modeExtension + 1) : 32;
    uint32_t x = s.seed * 2654435761u + 1;
    auto next = [&x](uint32_t range) {
        x = x * 1664525u + 1013904223u;
        return static_cast<uint32_t>((uint64_t{x >> 8} * range) >> 24);
    };
    std::vector<uint8_t> out;
    uint64_t fraction = 0; // padding: slots carried between frames
    for (uint32_t f = 0; f < s.frames; ++f) {
        uint32_t slots = s.freeFormatSlots;
        bool padding = false;
        if (s.bitrateIndex != 0) {
            const uint64_t num = 12000ull * kKbps[s.mpeg1 ? 0 : 1][s.bitrateIndex];
            slots = static_cast<uint32_t>(num / rate);
            fraction += num % rate;
            if (fraction >= rate) {
                fraction -= rate;
                padding = true;
            }
        }
        const uint32_t frameBits = (slots + (padding ? 1 : 0)) * 32;

        // Random allocations, lowered until the frame holds them.
        uint32_t alloc[2][32] = {};
        for (uint32_t sb = 0; sb < 32; ++sb) {
            for (uint32_t ch = 0; ch < channels; ++ch) {
                if (sb >= bound && ch > 0) {
                    alloc[ch][sb] = alloc[0][sb]; // one field for both channels
                    continue;
                }
                alloc[ch][sb] = next(4) == 0 ? 0 : next(15);
            }
        }
        auto cost = [&]() {
            uint32_t bits = 32 + (s.crc ? 16 : 0);
            for (uint32_t sb = 0; sb < 32; ++sb) {
                for (uint32_t ch = 0; ch < channels; ++ch) {
                    const bool shared = sb >= bound && ch > 0;
                    if (!shared) bits += 4;
                    if (alloc[ch][sb] != 0) {
                        bits += 6;
                        if (!shared) bits += 12 * (alloc[ch][sb] + 1);
                    }
                }
            }
            return bits;
        };
        for (uint32_t round = 0; cost() > frameBits; ++round) {
            const uint32_t sb = 31 - round % 32;
            for (uint32_t ch = 0; ch < channels; ++ch) {
                if (alloc[ch][sb] > 0) --alloc[ch][sb];
            }
        }

        bit_writer w;
        w.put(0xFFF, 12);
        w.put(s.mpeg1 ? 1 : 0, 1);
        w.put(3, 2); // Layer I
        w.put(s.crc ? 0 : 1, 1);
        w.put(s.bitrateIndex, 4);
        w.put(s.sampleRateIndex, 2);
        w.put(padding ? 1 : 0, 1);
        w.put(0, 1);
        w.put(s.mode, 2);
        w.put(s.modeExtension, 2);
        w.put(0, 4);
        if (s.crc) w.put(0, 16);
        for (uint32_t sb = 0; sb < 32; ++sb) {
            for (uint32_t ch = 0; ch < channels; ++ch) {
                if (sb < bound || ch == 0) w.put(alloc[ch][sb], 4);
            }
        }
        const uint32_t allocationEnd = w.bits();
        for (uint32_t sb = 0; sb < 32; ++sb) {
            for (uint32_t ch = 0; ch < channels; ++ch) {
                if (alloc[ch][sb] != 0) w.put(12 + next(40), 6); // quiet enough never to clip
            }
        }
        for (uint32_t slot = 0; slot < 12; ++slot) {
            for (uint32_t sb = 0; sb < 32; ++sb) {
                for (uint32_t ch = 0; ch < channels; ++ch) {
                    const uint32_t a = alloc[ch][sb];
                    if (a == 0 || (sb >= bound && ch > 0)) continue;
                    const uint32_t bits = a + 1;
                    w.put(next((1u << bits) - 1), bits); // never the all-ones code
                }
            }
        }
        while (w.bits() < frameBits)
            w.put(0, 1);
        std::vector<uint8_t>& frame = w.bytes();
        if (s.crc) {
            // Over the header's last 16 bits and the allocation.
            bit_writer covered;
            for (uint32_t bit = 16; bit < allocationEnd; ++bit) {
                if (bit == 32) bit = 48; // the CRC field itself is not covered
                covered.put((frame[bit / 8] >> (7 - bit % 8)) & 1, 1);
            }
            const uint16_t value = mpeg_crc(covered.bytes(), 0, covered.bits());
            frame[4] = static_cast<uint8_t>(value >> 8);
            frame[5] = static_cast<uint8_t>(value);
        }
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

} // namespace bvtest
