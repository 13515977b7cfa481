// Frame headers and the frame search: validation, compatibility between neighbours, frame
// lengths, the free-format length measurement and the confirmation over following headers.
#include "codecs/mp3/mp3.h"
#include "codecs/mp3/mp3_tables.h"

namespace {

// Frame search limits: the distances tried for a free-format length, and the following headers
// that confirm a candidate.
constexpr int32_t kMaxFreeFormatDistance = 2304;
constexpr int kConfirmingHeaders = 10;

inline uint32_t layer_of(const uint8_t* h) {
    return 4 - ((h[1] >> 1) & 3); // 11 -> I, 10 -> II, 01 -> III
}
inline bool is_mpeg1(const uint8_t* h) {
    return (h[1] & 0x08) != 0;
}
inline bool is_mpeg25(const uint8_t* h) {
    return (h[1] & 0x10) == 0;
}
inline uint32_t bitrate_index(const uint8_t* h) {
    return h[2] >> 4;
}
inline uint32_t sample_rate_index(const uint8_t* h) {
    return (h[2] >> 2) & 3;
}
inline bool is_free_format(const uint8_t* h) {
    return bitrate_index(h) == 0;
}

uint32_t samples_per_frame(const uint8_t* h) {
    const uint32_t layer = layer_of(h);
    if (layer == 1) return 384;
    if (layer == 3 && !is_mpeg1(h)) return 576;
    return 1152;
}

uint32_t sample_rate(const uint8_t* h) {
    const uint32_t row = is_mpeg1(h) ? 0 : (is_mpeg25(h) ? 2 : 1);
    return kMp3SampleRates[row][sample_rate_index(h)];
}

uint32_t bitrate_kbps(const uint8_t* h) {
    return kMp3Bitrates[is_mpeg1(h) ? 0 : 1][layer_of(h) - 1][bitrate_index(h)];
}

uint32_t padding_bytes(const uint8_t* h) {
    if ((h[2] & 0x02) == 0) return 0;
    return layer_of(h) == 1 ? 4 : 1;
}

} // namespace

bool mp3_header_valid(const uint8_t* h) {
    if (h[0] != 0xFF) return false;
    const bool mpeg12 = h[1] >= 0xF0;
    const bool mpeg25 = h[1] == 0xE2 || h[1] == 0xE3;
    if (!mpeg12 && !mpeg25) return false;
    if (((h[1] >> 1) & 3) == 0) return false;
    return bitrate_index(h) != 15 && sample_rate_index(h) != 3;
}

bool mp3_headers_compatible(const uint8_t* a, const uint8_t* b) {
    if (!mp3_header_valid(a) || !mp3_header_valid(b)) return false;
    if (((a[1] ^ b[1]) & 0xFE) != 0) return false;
    if (sample_rate_index(a) != sample_rate_index(b)) return false;
    return is_free_format(a) == is_free_format(b);
}

uint32_t mp3_frame_length(const uint8_t* h, int32_t freeFormatBytes) {
    if (is_free_format(h)) {
        if (freeFormatBytes <= 0) return 0;
        return static_cast<uint32_t>(freeFormatBytes) + padding_bytes(h);
    }
    uint32_t bytes = samples_per_frame(h) * bitrate_kbps(h) * 125 / sample_rate(h);
    if (layer_of(h) == 1) bytes &= ~3u;
    return bytes + padding_bytes(h);
}

void mp3_parse_header(const uint8_t* h, int32_t freeFormatBytes, mp3_frame_header* pHeader) {
    mp3_frame_header& r = *pHeader;
    for (int i = 0; i < 4; ++i)
        r.bytes[i] = h[i];
    r.version = is_mpeg1(h) ? mp3_version_1 : (is_mpeg25(h) ? mp3_version_25 : mp3_version_2);
    r.layer = layer_of(h);
    r.hasCrc = (h[1] & 1) == 0;
    r.bitrateIndex = bitrate_index(h);
    r.sampleRateIndex = sample_rate_index(h);
    r.padding = (h[2] & 0x02) != 0;
    r.privateBit = (h[2] & 0x01) != 0;
    r.mode = static_cast<mp3_mode>(h[3] >> 6);
    r.modeExtension = (h[3] >> 4) & 3;
    r.copyright = (h[3] & 0x08) != 0;
    r.original = (h[3] & 0x04) != 0;
    r.emphasis = h[3] & 3;
    r.channels = r.mode == mp3_mode_mono ? 1 : 2;
    r.sampleRate = sample_rate(h);
    r.bitrateKbps = bitrate_kbps(h);
    r.samplesPerFrame = samples_per_frame(h);
    r.paddingBytes = padding_bytes(h);
    r.frameBytes = mp3_frame_length(h, freeFormatBytes);
    r.dataOffset = r.hasCrc ? 6 : 4;
}

namespace {

// Measures a free-format stream's frame length from the candidate at p (n bytes from it on): a
// compatible header at distance k and a third one where the second frame's own padding puts
// it. Returns the candidate's length with padding, 0 when none is found.
int32_t measure_free_format(mp3dec_decoder* pDecoder, const uint8_t* p, int32_t n) {
    const int32_t ownPadding = static_cast<int32_t>(padding_bytes(p));
    for (int32_t k = 4; k < kMaxFreeFormatDistance && k + 4 <= n; ++k) {
        if (!mp3_headers_compatible(p, p + k)) continue;
        const int32_t nextPadding = static_cast<int32_t>(padding_bytes(p + k));
        const int32_t third = k + (k - ownPadding + nextPadding);
        if (third + 4 > n || !mp3_headers_compatible(p, p + third)) continue;
        pDecoder->freeFormatBytes = k - ownPadding;
        return k;
    }
    return 0;
}

// Follows the chain of frames from the candidate at p. Accepted after kConfirmingHeaders
// compatible headers, or when the next header would lie beyond the data after at least one.
bool confirmed(const mp3dec_decoder* pDecoder, const uint8_t* p, int32_t n, int32_t length) {
    int32_t position = length;
    for (int matched = 0; matched < kConfirmingHeaders; ++matched) {
        if (position + 4 > n) return matched > 0;
        if (!mp3_headers_compatible(p, p + position)) return false;
        const int32_t next =
            static_cast<int32_t>(mp3_frame_length(p + position, pDecoder->freeFormatBytes));
        if (next <= 0) return false;
        position += next;
    }
    return true;
}

} // namespace

int32_t mp3dec_find_frame(mp3dec_decoder* pDecoder, const uint8_t* p, int32_t n,
                          int32_t* pFrameBytes) {
    *pFrameBytes = 0;
    for (int32_t i = 0; i < n - 4; ++i) {
        if (!mp3_header_valid(p + i)) continue;
        const uint8_t* h = p + i;
        int32_t length = 0;
        if (is_free_format(h) && pDecoder->freeFormatBytes == 0) {
            length = measure_free_format(pDecoder, h, n - i);
        } else {
            length = static_cast<int32_t>(mp3_frame_length(h, pDecoder->freeFormatBytes));
        }
        if (length > 0 && ((i == 0 && length == n) || confirmed(pDecoder, h, n - i, length))) {
            *pFrameBytes = length;
            return i;
        }
        pDecoder->freeFormatBytes = 0;
    }
    return n;
}
