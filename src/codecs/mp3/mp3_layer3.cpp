// Layer III frames: the spectral decoding of mp3_layer3_frame, then the polyphase synthesis of
// each granule and channel.
#include "codecs/mp3/mp3_layer3.h"

#include "codecs/mp3/mp3_layer3_frame.h"

namespace {

struct synthesis_target {
    mp3_synthesis_state* pState;
    int16_t* pPCM;
};

// One granule of one channel through the synthesis into its place in the interleaved output.
void synthesize_granule(void* pUserData, uint32_t granule, uint32_t channel, uint32_t channels,
                        const float* pSubbands) {
    const synthesis_target& target = *static_cast<const synthesis_target*>(pUserData);
    mp3_synthesis(target.pState, channel, pSubbands, 1, MP3_SUBBANDS, 18,
                  target.pPCM + size_t{granule} * 576 * channels + channel, channels);
}

} // namespace

int mp3_decode_layer3(mp3dec_decoder* pDecoder, const mp3_frame_header* pHeader,
                      const uint8_t* pFrame, int16_t* pPCM) {
    using namespace bv::mp3;
    synthesis_target target{&pDecoder->synthesis, pPCM};
    const layer3_sink sink{synthesize_granule, &target};
    const layer3_status status = layer3_decode_frame(pDecoder->layer3, pFrame, pHeader->frameBytes,
                                                     pPCM != nullptr ? &sink : nullptr);
    if (status == layer3_status::refused) return MP3_FRAME_REFUSED;
    return status == layer3_status::decoded ? static_cast<int>(pHeader->samplesPerFrame) : 0;
}
