// Decoding one frame: find it (the fast path after a decoded frame, else the search), describe
// it, and hand it to the decoder of its layer.
#include "codecs/mp3/mp3.h"
#include "codecs/mp3/mp3_layer3.h"

#include <cstring>

namespace {

// The fast path: the input starts with a header compatible with the last frame's, and is that
// frame exactly or continues with another compatible header. Returns the frame's length, or 0.
int32_t continuing_frame(const mp3dec_decoder* pDecoder, const uint8_t* p, int32_t n) {
    if (n <= 4 || pDecoder->lastHeader[0] == 0) return 0;
    if (!mp3_headers_compatible(p, pDecoder->lastHeader)) return 0;
    const int32_t length = static_cast<int32_t>(mp3_frame_length(p, pDecoder->freeFormatBytes));
    if (length <= 0) return 0;
    if (n == length) return length;
    if (n >= length + 4 && mp3_headers_compatible(p, p + length)) return length;
    return 0;
}

} // namespace

int mp3dec_decode_frame(mp3dec_decoder* pDecoder, const uint8_t* pInput, int32_t inputBytes,
                        int16_t* pPCM, mp3dec_frame_info* pInfo) {
    std::memset(pInfo, 0, sizeof(*pInfo));
    if (inputBytes <= 0) return 0;

    int32_t offset = 0;
    int32_t length = continuing_frame(pDecoder, pInput, inputBytes);
    if (length == 0) {
        std::memset(pDecoder, 0, sizeof(*pDecoder));
        offset = mp3dec_find_frame(pDecoder, pInput, inputBytes, &length);
        if (length == 0 || length > inputBytes - offset) {
            pInfo->frameBytes = offset;
            return 0;
        }
    }

    const uint8_t* pFrame = pInput + offset;
    mp3_frame_header header;
    mp3_parse_header(pFrame, pDecoder->freeFormatBytes, &header);
    header.frameBytes = static_cast<uint32_t>(length);
    std::memcpy(pDecoder->lastHeader, pFrame, 4);
    pInfo->frameBytes = offset + length;
    pInfo->channels = header.channels;
    pInfo->sampleRate = header.sampleRate;
    pInfo->layer = header.layer;
    pInfo->bitrateKbps = header.bitrateKbps;
    if (header.bitrateKbps == 0) { // free format: the rate the measured length carries
        const uint64_t bits = static_cast<uint64_t>(header.frameBytes - header.paddingBytes) * 8;
        pInfo->bitrateKbps =
            static_cast<uint32_t>(bits * header.sampleRate / (header.samplesPerFrame * 1000ull));
    }
    pInfo->version = header.version;

    if (header.frameBytes < header.dataOffset) {
        pDecoder->lastHeader[0] = 0;
        return 0;
    }
    int samples = 0;
    if (header.layer == 3) {
        samples = mp3_decode_layer3(pDecoder, &header, pFrame, pPCM);
    } else if (pPCM == nullptr) {
        samples = static_cast<int>(header.samplesPerFrame);
    } else {
        samples = mp3_decode_layer12(pDecoder, &header, pFrame, pPCM);
    }
    if (samples < 0) {
        pDecoder->lastHeader[0] = 0;
        return 0;
    }
    return samples;
}
