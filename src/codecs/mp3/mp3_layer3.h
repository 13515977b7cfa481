// Layer III frame decoding: side information, the bit reservoir, scale factors, Huffman
// decoding, requantisation, stereo processing, reordering, alias reduction, the IMDCT and
// overlap, and synthesis.
#pragma once

#include "codecs/mp3/mp3.h"

// Decodes the Layer III frame at pFrame (header included, pHeader->frameBytes long) into pPCM
// (interleaved s16, pHeader->channels wide); a null pPCM reads the side information and
// maintains the reservoir only. Returns the samples per channel (576 or 1152), 0 when the frame
// produced none (its main data reaches back further than the reservoir holds), or
// MP3_FRAME_REFUSED for an invalid frame.
int mp3_decode_layer3(mp3dec_decoder* pDecoder, const mp3_frame_header* pHeader,
                      const uint8_t* pFrame, int16_t* pPCM);
