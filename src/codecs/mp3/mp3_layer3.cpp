// Layer III frames: the spectral decoding of mp3_layer3_frame, then the polyphase synthesis of
// each granule and channel.
#include "codecs/mp3/mp3_layer3.h"

#include "codecs/mp3/mp3_layer3_frame.h"

int mp3_decode_layer3(mp3dec_decoder* pDecoder, const mp3_frame_header* pHeader,
                      const uint8_t* pFrame, int16_t* pPCM) {
    using namespace bv::mp3;
    if (pPCM == nullptr) {
        const layer3_status status =
            layer3_decode_frame(pDecoder->layer3, pFrame, pHeader->frameBytes, nullptr);
        if (status == layer3_status::refused) return MP3_FRAME_REFUSED;
        return status == layer3_status::decoded ? static_cast<int>(pHeader->samplesPerFrame) : 0;
    }
    layer3_output out;
    const layer3_status status =
        layer3_decode_frame(pDecoder->layer3, pFrame, pHeader->frameBytes, &out);
    if (status == layer3_status::refused) return MP3_FRAME_REFUSED;
    if (status == layer3_status::no_samples) return 0;
    const uint32_t channels = out.channels;
    for (uint32_t gr = 0; gr < out.granules; ++gr)
        for (uint32_t ch = 0; ch < channels; ++ch)
            mp3_synthesis(&pDecoder->synthesis, ch, out.subbands[gr][ch], 1, MP3_SUBBANDS, 18,
                          pPCM + size_t{gr} * 576 * channels + ch, channels);
    return static_cast<int>(576 * out.granules);
}
