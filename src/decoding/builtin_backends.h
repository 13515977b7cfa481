// The decoding backends built into the library, in probing order. Formats whose backend is not
// built in yet have a null table and are passed over.
#pragma once

#include "brivane.h"

#include <cstddef>
#include <cstdint>

namespace bv::decoding {

const bv_decoding_backend_ops* wav_backend_ops();
// Fills the container and encoding names and the stored sample size of a backend made by the
// table above, and, for uncompressed data when the input's size is known (inputSizeInBytes not
// UINT64_MAX), the frames the input really holds.
void wav_describe(bv_data_source* pBackend, uint64_t inputSizeInBytes,
                  bv_decoder_stream_info* pInfo);
// Tells a backend made by the table above how many bytes its input holds (UINT64_MAX: not
// known), so that it can skip by seeking as far as that without checking that the bytes exist.
void wav_set_input_size(bv_data_source* pBackend, uint64_t inputSizeInBytes);
const bv_decoding_backend_ops* mp3_backend_ops();
// Fills the MPEG version (as the container name), the layer and the first frame's bit rate.
void mp3_describe(bv_data_source* pBackend, uint64_t inputSizeInBytes,
                  bv_decoder_stream_info* pInfo);

const bv_decoding_backend_ops* flac_backend_ops();
// Fills the container ("FLAC" or "Ogg"), the encoding name and the stored sample size.
void flac_describe(bv_data_source* pBackend, uint64_t inputSizeInBytes,
                   bv_decoder_stream_info* pInfo);

struct builtin_backend {
    bv_encoding_format format;
    const char* extension; // compared without regard to ASCII case
    const wchar_t* extensionW;
    const bv_decoding_backend_ops* (*ops)(); // null while the format has no backend
    void (*describe)(bv_data_source* pBackend, uint64_t inputSizeInBytes,
                     bv_decoder_stream_info* pInfo);
    void (*setInputSize)(bv_data_source* pBackend, uint64_t inputSizeInBytes); // may be null
};

inline constexpr builtin_backend kBuiltinBackends[] = {
    {bv_encoding_format_wav, "wav", L"wav", wav_backend_ops, wav_describe, wav_set_input_size},
    {bv_encoding_format_flac, "flac", L"flac", flac_backend_ops, flac_describe, nullptr},
    {bv_encoding_format_mp3, "mp3", L"mp3", mp3_backend_ops, mp3_describe, nullptr},
};

// The format the decoder asks of a built-in backend for a requested output format. A built-in
// backend yields s16, s32 or f32 and answers f32 to anything else, but f32 reaches s24 and u8
// through the asymmetric float scales (x / 2^23 out, x * 8388607 back) and moves samples by a
// step. Asked for the integer width above, the data converter narrows by a plain shift (s32 >> 8,
// s16 >> 8 + 128), so an integer stream decoded to its own width keeps every sample.
inline bv_format builtin_request_format(bv_format outputFormat) {
    switch (outputFormat) {
        case bv_format_s24: return bv_format_s32;
        case bv_format_u8: return bv_format_s16;
        default: return outputFormat;
    }
}

// The built-in entry whose table is pOps; null for a custom backend.
inline const builtin_backend* builtin_backend_of(const bv_decoding_backend_ops* pOps) {
    for (const builtin_backend& backend : kBuiltinBackends) {
        if (backend.ops != nullptr && backend.ops() == pOps) return &backend;
    }
    return nullptr;
}

inline const bv_decoding_backend_ops* builtin_backend_ops(bv_encoding_format format) {
    for (const builtin_backend& backend : kBuiltinBackends) {
        if (backend.format == format) return backend.ops != nullptr ? backend.ops() : nullptr;
    }
    return nullptr;
}

} // namespace bv::decoding
