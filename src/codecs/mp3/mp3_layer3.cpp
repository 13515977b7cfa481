// Layer III is not decodable yet: every frame is refused.
#include "codecs/mp3/mp3_layer3.h"

int mp3_decode_layer3(mp3dec_decoder* /*pDecoder*/, const mp3_frame_header* /*pHeader*/,
                      const uint8_t* /*pFrame*/, int16_t* /*pPCM*/) {
    return MP3_FRAME_REFUSED;
}
