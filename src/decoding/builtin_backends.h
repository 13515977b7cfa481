// The decoding backends built into the library, in probing order. Formats whose backend is not
// built in yet have a null table and are passed over.
#pragma once

#include "brivane.h"

#include <cstddef>

namespace bv::decoding {

const bv_decoding_backend_ops* wav_backend_ops();
// Fills the container and encoding names and the stored sample size of a backend made by the
// table above.
void wav_describe(bv_data_source* pBackend, bv_decoder_stream_info* pInfo);

struct builtin_backend {
    bv_encoding_format format;
    const char* extension; // compared without regard to ASCII case
    const wchar_t* extensionW;
    const bv_decoding_backend_ops* (*ops)(); // null while the format has no backend
    void (*describe)(bv_data_source* pBackend, bv_decoder_stream_info* pInfo);
};

inline constexpr builtin_backend kBuiltinBackends[] = {
    {bv_encoding_format_wav, "wav", L"wav", wav_backend_ops, wav_describe},
    {bv_encoding_format_flac, "flac", L"flac", nullptr, nullptr},
    {bv_encoding_format_mp3, "mp3", L"mp3", nullptr, nullptr},
};

inline const bv_decoding_backend_ops* builtin_backend_ops(bv_encoding_format format) {
    for (const builtin_backend& backend : kBuiltinBackends) {
        if (backend.format == format) return backend.ops != nullptr ? backend.ops() : nullptr;
    }
    return nullptr;
}

} // namespace bv::decoding
