// The decoder: finds a backend that accepts the input, then converts its frames to the requested
// format, layout and rate through a data converter.
#include "brivane.h"

#include "conversion/sinc_resampler.h"
#include "core/format.h"
#include "core/memory.h"
#include "decoding/builtin_backends.h"
#include "decoding/decoder_internal.h"

#include <cstring>
#include <cwchar>

namespace {

using namespace bv::decoding;

// Data source face of the decoder.
bv_result ds_read(bv_data_source* pDataSource, void* pFramesOut, uint64_t frameCount,
                  uint64_t* pFramesRead) {
    // The read function reports a bare count, so a count of 0 is what becomes BV_AT_END here. A
    // short but nonzero read is still a success, and the end shows up on the following call.
    const uint64_t framesRead =
        bv_decoder_read_pcm_frames(static_cast<bv_decoder*>(pDataSource), pFramesOut, frameCount);
    if (pFramesRead != nullptr) *pFramesRead = framesRead;
    return framesRead == 0 ? BV_AT_END : BV_SUCCESS;
}

bv_result ds_seek(bv_data_source* pDataSource, uint64_t frameIndex) {
    return bv_decoder_seek_to_pcm_frame(static_cast<bv_decoder*>(pDataSource), frameIndex);
}

// Reports the converted output side, not what the backend yields. Each pointer may be null when
// the caller does not need that value.
bv_result ds_get_data_format(bv_data_source* pDataSource, bv_format* pFormat, uint32_t* pChannels,
                             uint32_t* pSampleRate) {
    const auto* pDecoder = static_cast<const bv_decoder*>(pDataSource);
    if (pFormat != nullptr) *pFormat = pDecoder->outputFormat;
    if (pChannels != nullptr) *pChannels = pDecoder->outputChannels;
    if (pSampleRate != nullptr) *pSampleRate = pDecoder->outputSampleRate;
    return BV_SUCCESS;
}

bv_result ds_get_cursor(bv_data_source* pDataSource, uint64_t* pCursor) {
    return bv_decoder_get_cursor_in_pcm_frames(static_cast<bv_decoder*>(pDataSource), pCursor);
}

// The length function uses 0 for a length it cannot tell, so 0 turns into BV_NOT_IMPLEMENTED here.
// A stream that is really empty gives the same answer.
bv_result ds_get_length(bv_data_source* pDataSource, uint64_t* pLength) {
    *pLength = bv_decoder_get_length_in_pcm_frames(static_cast<bv_decoder*>(pDataSource));
    return *pLength == 0 ? BV_NOT_IMPLEMENTED : BV_SUCCESS;
}

constexpr bv_data_source_ops kDecoderDataSourceOps = {
    ds_read, ds_seek, nullptr, nullptr, ds_get_data_format, ds_get_cursor, ds_get_length,
};

// The backend's own format, before conversion. Callers pass null for the values they do not need.
bool backend_format(bv_decoder* pDecoder, bv_format* pFormat, uint32_t* pChannels,
                    uint32_t* pSampleRate) {
    return bv_data_source_get_data_format(pDecoder->pBackend, pFormat, pChannels, pSampleRate) ==
           BV_SUCCESS;
}

// Straight from the backend's own read, which is all a decoder needs (no looping).
uint64_t read_backend(bv_decoder* pDecoder, void* pFramesOut, uint64_t frameCount) {
    // The cast relies on a backend object beginning with its bv_data_source_base, which custom
    // backends must respect too.
    const auto* base = static_cast<const bv_data_source_base*>(pDecoder->pBackend);
    if (base->ops.onRead == nullptr) return 0;
    uint64_t framesRead = 0;
    base->ops.onRead(pDecoder->pBackend, pFramesOut, frameCount, &framesRead);
    // The backend's result code is dropped and the frame count alone decides. The count is capped
    // at the request, so a backend that claims too much cannot push the caller's position past the
    // frames it asked for.
    return framesRead < frameCount ? framesRead : frameCount;
}

// File conversion wants the sinc resampler's output aligned with its input and its tail flushed
// (the linear resampler keeps its frame counts as they are): the converter's sinc resampler, or
// null.
bv_sinc_resampler* aligned_resampler(bv_decoder* pDecoder) {
    // A non-null result switches on three things elsewhere: alignment to an output frame after
    // init and seek, flushing at the end of the input, and the choice of the backend frame to seek
    // to.
    const bv_data_converter& converter = pDecoder->converter;
    if (!converter.hasResampler ||
        converter.resampler.config.algorithm != bv_resample_algorithm_sinc) {
        return nullptr;
    }
    return converter.resampler.pSinc;
}

// Clears the decoder and stores what every form shares. *pConfig receives the caller's config, or
// zeros for none.
bv_result common_start(const bv_decoder_config* pConfigIn, bv_decoder* pDecoder,
                       bv_decoder_config* pConfig) {
    *pConfig = bv_decoder_config_init_copy(pConfigIn);
    // Checked after the config copy, so *pConfig is filled in even when there is no decoder.
    if (pDecoder == nullptr) return BV_INVALID_ARGS;
    // The rest of the file leans on these zeros: a null pBackend makes reads return 0 and uninit
    // skip the backend, and a null file handle means there is nothing to close. It also means that
    // a decoder still in use must be uninitialised before it is initialised again, or its backend
    // and file are lost.
    std::memset(pDecoder, 0, sizeof(*pDecoder));

    bv_data_source_config dsConfig = bv_data_source_config_init();
    dsConfig.pOps = &kDecoderDataSourceOps;
    const bv_result result = bv_data_source_init(&dsConfig, &pDecoder->ds);
    if (result != BV_SUCCESS) return result;

    // The decoder keeps its own copy of the callbacks. The backend is created and later released
    // with that same copy, so both ends use one allocator.
    if (!bv::copy_allocation_callbacks(&pConfig->allocationCallbacks,
                                       &pDecoder->allocationCallbacks)) {
        return BV_INVALID_ARGS;
    }
    return BV_SUCCESS;
}

// Each backend probe consumes input, so the next candidate needs the stream back at its first
// byte. The decoder's seek proc answers nonzero for success, unlike the bv_result functions.
bool rewind(bv_decoder* pDecoder) {
    return pDecoder->onSeek(pDecoder, 0, bv_seek_origin_start) != 0;
}

// A custom backend is asked for the output format itself; a built-in one for the format that
// builtin_request_format picks.
bv_result try_backend(bv_decoder* pDecoder, const bv_decoder_config& config,
                      const bv_decoding_backend_ops* pOps, void* pOpsUserData,
                      bv_format preferredFormat) {
    const bv_decoding_backend_config backendConfig =
        bv_decoding_backend_config_init(preferredFormat);
    bv_data_source* pBackend = nullptr;
    // Memory input gets its own read callback; other sources share the general one. In both cases
    // the decoder itself is the user data handed to the stream callbacks, so it must stay at the
    // same address for as long as the backend lives.
    const bv_read_proc onRead =
        pDecoder->onRead == memory_read ? backend_read_memory : backend_read;
    const bv_result result =
        pOps->onInit(pOpsUserData, onRead, backend_seek, backend_tell, pDecoder, &backendConfig,
                     &pDecoder->allocationCallbacks, &pBackend);
    if (result != BV_SUCCESS) return result;
    if (pBackend == nullptr) return BV_ERROR; // a custom table that claims success with nothing
    // The backend is recorded only once its init has succeeded. After a refusal pBackend stays
    // null, and a later uninit has no backend to release.
    pDecoder->pBackend = pBackend;
    pDecoder->pBackendOps = pOps;
    pDecoder->pBackendUserData = config.pCustomBackendUserData;
    return BV_SUCCESS;
}

bool try_custom_backends(bv_decoder* pDecoder, const bv_decoder_config& config) {
    if (config.ppCustomBackendOps != nullptr) {
        for (uint32_t i = 0; i < config.customBackendCount; ++i) {
            const bv_decoding_backend_ops* pOps = config.ppCustomBackendOps[i];
            // Empty slots and tables without a stream init are skipped and do not end the search.
            if (pOps == nullptr || pOps->onInit == nullptr) continue;
            if (try_backend(pDecoder, config, pOps, config.pCustomBackendUserData, config.format) ==
                BV_SUCCESS) {
                return true;
            }
            // If the input cannot go back to its start, the remaining candidates would see it from
            // the middle, so the search stops.
            if (!rewind(pDecoder)) break;
        }
    }
    // Leaves the input at its start for whichever probe comes next, including when the list was
    // empty or the loop broke off.
    rewind(pDecoder);
    return false;
}

// BV_NO_BACKEND when the format has no built-in backend (yet).
bv_result try_builtin(bv_decoder* pDecoder, const bv_decoder_config& config,
                      bv_encoding_format format) {
    const bv_decoding_backend_ops* pOps = builtin_backend_ops(format);
    if (pOps == nullptr || pOps->onInit == nullptr) return BV_NO_BACKEND;
    // Built-in tables get no user data. The request may differ from the output format: for s24
    // output the backend is asked for s32, for u8 it is asked for s16, and the data converter
    // narrows the samples afterwards.
    const bv_result result =
        try_backend(pDecoder, config, pOps, nullptr, builtin_request_format(config.format));
    // The backend's own error is returned rather than the result of the rewind, so the caller of
    // the init sees why the input was refused.
    if (result != BV_SUCCESS) rewind(pDecoder);
    return result;
}

// Maps just A to Z, independent of the locale: 'W' becomes 'w', while digits and accented letters
// stay as they are. The template serves both narrow and wide paths.
template <typename Char> Char ascii_lower(Char c) {
    return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <typename Char> bool ascii_equal_ignoring_case(const Char* a, const Char* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
    }
    // At least one string has ended here, so this holds only when both have. "wav" against "wave"
    // compares 0 with 'e' and fails.
    return *a == *b;
}

// The text after the last '.' of the file name (after the last '/' or '\'); null for none.
template <typename Char> const Char* extension_of(const Char* pPath) {
    // Finding the file name first keeps dots in directory names out of the search.
    // "music.d/take.1.WAV" gives "WAV", "music.d/take" gives null, and "take." gives an empty
    // string, which is not null but matches no entry.
    const Char* name = pPath;
    for (const Char* p = pPath; *p != 0; ++p) {
        if (*p == Char('/') || *p == Char('\\')) name = p + 1;
    }
    const Char* dot = nullptr;
    for (const Char* p = name; *p != 0; ++p) {
        if (*p == Char('.')) dot = p;
    }
    return dot != nullptr ? dot + 1 : nullptr;
}

// A narrow path takes precedence over a wide one. With neither, as for memory or callback input,
// nothing matches.
bool extension_matches(const builtin_backend& backend, const char* pPath, const wchar_t* pPathW) {
    if (pPath != nullptr) {
        const char* extension = extension_of(pPath);
        return extension != nullptr && ascii_equal_ignoring_case(extension, backend.extension);
    }
    if (pPathW != nullptr) {
        const wchar_t* extension = extension_of(pPathW);
        return extension != nullptr && ascii_equal_ignoring_case(extension, backend.extensionW);
    }
    return false;
}

// A forced format tries only its own backend: custom backends could not be used anyway, since a
// forced format that its backend refuses ends in BV_NO_BACKEND.
bv_result select_backend(bv_decoder* pDecoder, const bv_decoder_config& config, const char* pPath,
                         const wchar_t* pPathW) {
    // The order for an unforced input is custom backends, the one the extension names, custom
    // backends again, then each built-in in table order. For "a.flac" that nothing accepts, the
    // built-in attempts are flac, then wav, flac and mp3. The first success ends the search, and
    // failed attempts rewind the input, so each candidate starts from the first byte.
    if (config.encodingFormat != bv_encoding_format_unknown) {
        if (config.encodingFormat == bv_encoding_format_wav ||
            config.encodingFormat == bv_encoding_format_flac ||
            config.encodingFormat == bv_encoding_format_mp3) {
            if (try_builtin(pDecoder, config, config.encodingFormat) == BV_SUCCESS) {
                return BV_SUCCESS;
            }
        }
        return BV_NO_BACKEND;
    }

    if (try_custom_backends(pDecoder, config)) return BV_SUCCESS;

    const bool named = pPath != nullptr || pPathW != nullptr;
    if (named) {
        for (const builtin_backend& backend : kBuiltinBackends) {
            if (!extension_matches(backend, pPath, pPathW)) continue;
            if (try_builtin(pDecoder, config, backend.format) == BV_SUCCESS) return BV_SUCCESS;
            // The extension is a hint and not a verdict: when the named backend refuses the data,
            // the search goes on, so a misnamed file can still be opened by the full probe below.
            break; // only one extension can match
        }
        // Custom backends get a second try before the built-in ones are probed.
        if (try_custom_backends(pDecoder, config)) return BV_SUCCESS;
    }

    // On total failure the caller gets the error of the last built-in tried, not of the one the
    // extension named. BV_NO_BACKEND remains if there was none to try.
    bv_result result = BV_NO_BACKEND;
    for (const builtin_backend& backend : kBuiltinBackends) {
        if (backend.ops == nullptr) continue;
        result = try_builtin(pDecoder, config, backend.format);
        if (result == BV_SUCCESS) return BV_SUCCESS;
    }
    return result;
}

bv_result setup_output(bv_decoder* pDecoder, const bv_decoder_config& config) {
    bv_format backendFormat = bv_format_unknown;
    uint32_t backendChannels = 0;
    uint32_t backendRate = 0;
    // Checks what the backend reports before anything is sized by it. The channel limit protects
    // the fixed-size map below, and a rate of 0 would leave the resampling ratio without meaning.
    if (!backend_format(pDecoder, &backendFormat, &backendChannels, &backendRate) ||
        backendFormat <= bv_format_unknown || backendFormat >= bv_format_count ||
        backendChannels < 1 || backendChannels > BV_MAX_CHANNELS || backendRate == 0) {
        return BV_INVALID_DATA;
    }

    // Starts zeroed, so entries the backend leaves alone are 0. A backend without a channel map
    // function gets the standard Microsoft layout for its channel count.
    bv_channel backendMap[BV_MAX_CHANNELS] = {};
    if (pDecoder->pBackendOps->onGetChannelMap != nullptr) {
        pDecoder->pBackendOps->onGetChannelMap(pDecoder->pBackendUserData, pDecoder->pBackend,
                                               backendMap, BV_MAX_CHANNELS);
    } else {
        bv_get_standard_channel_map(bv_standard_channel_map_microsoft, backendChannels, backendMap);
    }

    // bv_decoder_config_init clamps the channel count, but a caller can also fill in the field
    // directly. The copies into outputChannelMap below depend on this limit.
    if (config.channels > BV_MAX_CHANNELS) return BV_INVALID_ARGS;
    // A zero or unknown field means "as the backend has it". With a 44100 Hz stereo backend and a
    // config asking just for 48000 Hz, the output stays stereo in the backend's format and only
    // the rate changes.
    pDecoder->outputFormat = config.format != bv_format_unknown ? config.format : backendFormat;
    pDecoder->outputChannels = config.channels != 0 ? config.channels : backendChannels;
    pDecoder->outputSampleRate = config.sampleRate != 0 ? config.sampleRate : backendRate;

    // One nonzero entry among the output channels makes the whole map the caller's, with its zero
    // entries kept as given. Entries beyond the output channel count are not looked at.
    bool customMap = false;
    for (uint32_t i = 0; i < pDecoder->outputChannels; ++i)
        customMap |= config.channelMap[i] != 0;
    if (customMap) {
        std::memcpy(pDecoder->outputChannelMap, config.channelMap,
                    pDecoder->outputChannels * sizeof(bv_channel));
    } else {
        bv_get_standard_channel_map(bv_standard_channel_map_microsoft, pDecoder->outputChannels,
                                    pDecoder->outputChannelMap);
    }

    // The converter runs from the backend's actual format, which can differ from the one
    // requested, to the output fields settled above. If the two sides agree it can become a
    // passthrough, which the read function takes as a shortcut.
    bv_data_converter_config converterConfig = bv_data_converter_config_init(
        backendFormat, pDecoder->outputFormat, backendChannels, pDecoder->outputChannels,
        backendRate, pDecoder->outputSampleRate);
    std::memcpy(converterConfig.channelMapIn, backendMap, sizeof(backendMap));
    std::memcpy(converterConfig.channelMapOut, pDecoder->outputChannelMap,
                sizeof(pDecoder->outputChannelMap));
    converterConfig.channelMixMode = config.channelMixMode;
    converterConfig.ditherMode = config.ditherMode;
    converterConfig.resampling.algorithm = config.resampling.algorithm;
    converterConfig.resampling.linear.lpfOrder = config.resampling.linear.lpfOrder;
    converterConfig.resampling.externalQuality = config.resampling.externalQuality;
    converterConfig.resampling.sinc.quality = config.resampling.sinc.quality;
    // The ratio is fixed for the life of the decoder. The read, seek and length functions all
    // derive positions from the two rates set here.
    converterConfig.resampling.variableRate = BV_FALSE;
    const bv_result result = bv_data_converter_init(&converterConfig, &pDecoder->converter);
    if (result != BV_SUCCESS) return result;
    // Lines the first output frame up with the first input frame before anything is read. Seeking
    // does the same for its target frame.
    if (bv_sinc_resampler* pSinc = aligned_resampler(pDecoder)) bv::sinc::align(*pSinc, 0);
    return BV_SUCCESS;
}

// Backend selection and output setup; any failure after a backend was chosen releases it (and a
// file the decoder opened) through bv_decoder_uninit.
bv_result finish_init(bv_decoder* pDecoder, const bv_decoder_config& config, const char* pPath,
                      const wchar_t* pPathW) {
    bv_result result = select_backend(pDecoder, config, pPath, pPathW);
    if (result == BV_SUCCESS) {
        const builtin_backend* pBuiltin = builtin_backend_of(pDecoder->pBackendOps);
        // Done as soon as the backend is chosen and before any frames are read, since the size
        // affects how the backend skips. In the built-in table only the wav entry has this hook.
        if (pBuiltin != nullptr && pBuiltin->setInputSize != nullptr) {
            pBuiltin->setInputSize(pDecoder->pBackend, input_size(pDecoder));
        }
        result = setup_output(pDecoder, config);
    }
    // By this point a file opened by init_vfs is already stored in the decoder, so this one call
    // closes it along with the backend. Callers of a failed init have nothing left to release.
    if (result != BV_SUCCESS) bv_decoder_uninit(pDecoder);
    return result;
}

bv_result init_vfs(bv_vfs* pVFS, const char* pPath, const wchar_t* pPathW,
                   const bv_decoder_config* pConfigIn, bv_decoder* pDecoder) {
    bv_decoder_config config;
    const bv_result start = common_start(pConfigIn, pDecoder, &config);
    if (start != BV_SUCCESS) return start;
    // An empty path is refused in the same way as a missing one, before the file system is asked.
    if ((pPath == nullptr && pPathW == nullptr) || (pPath != nullptr && pPath[0] == 0) ||
        (pPathW != nullptr && pPathW[0] == 0)) {
        return BV_INVALID_ARGS;
    }
    // Set before the open because onRead also marks the kind of input: uninit compares it with
    // vfs_read to decide whether there is a file to close.
    pDecoder->onRead = vfs_read;
    pDecoder->onSeek = vfs_seek;
    pDecoder->onTell = vfs_tell;

    bv_vfs_file file = nullptr;
    const bv_result opened = pPath != nullptr
                                 ? bv_vfs_or_default_open(pVFS, pPath, BV_OPEN_MODE_READ, &file)
                                 : bv_vfs_or_default_open_w(pVFS, pPathW, BV_OPEN_MODE_READ, &file);
    // Nothing has been acquired yet, so a plain return is enough. From the next two assignments
    // on, failures go through finish_init, which closes the file.
    if (opened != BV_SUCCESS) return opened;
    pDecoder->data.vfs.pVFS = pVFS;
    pDecoder->data.vfs.file = file;
    // The path goes along just for its extension; the data is read through the open file.
    return finish_init(pDecoder, config, pPath, pPathW);
}

// Works on a copy, so the caller's config keeps its own encodingFormat. A null config becomes a
// zeroed one with the format set.
bv_decoder_config forced(const bv_decoder_config* pConfig, bv_encoding_format format) {
    bv_decoder_config config = bv_decoder_config_init_copy(pConfig);
    config.encodingFormat = format;
    return config;
}

} // namespace

extern "C" {

// True only for a format with a built-in table. Custom backends belong to a single decoder's
// config and do not count here.
BV_API bv_bool32 bv_is_decoding_backend_enabled(bv_encoding_format format) {
    return format != bv_encoding_format_unknown && builtin_backend_ops(format) != nullptr
               ? BV_TRUE
               : BV_FALSE;
}

// Passing unknown or 0 leaves that property to the backend when the decoder is set up. A channel
// count above BV_MAX_CHANNELS is lowered to that limit without an error.
BV_API bv_decoder_config bv_decoder_config_init(bv_format outputFormat, uint32_t outputChannels,
                                                uint32_t outputSampleRate) {
    bv_decoder_config config{};
    config.format = outputFormat;
    config.channels = outputChannels < BV_MAX_CHANNELS ? outputChannels : BV_MAX_CHANNELS;
    config.sampleRate = outputSampleRate;
    config.resampling.linear.lpfOrder = 4;
    config.resampling.externalQuality = 3;
    config.resampling.sinc.quality = 2;
    return config;
}

BV_API bv_decoder_config bv_decoder_config_init_default(void) {
    return bv_decoder_config_init(bv_format_unknown, 0, 0);
}

// Null gives an all-zero config, not the result of bv_decoder_config_init_default, so the
// resampling settings of 4, 3 and 2 made there are absent. The copy is shallow: ppCustomBackendOps
// still points to the caller's array.
BV_API bv_decoder_config bv_decoder_config_init_copy(const bv_decoder_config* pConfig) {
    bv_decoder_config config{};
    if (pConfig != nullptr) config = *pConfig;
    return config;
}

// The procs are checked after common_start, so even a call that fails here leaves the decoder
// cleared. No tell proc can be passed in this form, and onTell stays null. Without a path there is
// no extension hint, so custom backends are tried once and then the built-in ones in order.
BV_API bv_result bv_decoder_init(bv_decoder_read_proc onRead, bv_decoder_seek_proc onSeek,
                                 void* pUserData, const bv_decoder_config* pConfig,
                                 bv_decoder* pDecoder) {
    bv_decoder_config config;
    const bv_result start = common_start(pConfig, pDecoder, &config);
    if (start != BV_SUCCESS) return start;
    if (onRead == nullptr || onSeek == nullptr) return BV_INVALID_ARGS;
    pDecoder->onRead = onRead;
    pDecoder->onSeek = onSeek;
    pDecoder->pUserData = pUserData;
    return finish_init(pDecoder, config, nullptr, nullptr);
}

// The bytes are not copied, just pointed to, so the caller must keep them in place until the
// decoder is uninitialised.
BV_API bv_result bv_decoder_init_memory(const void* pData, size_t dataSize,
                                        const bv_decoder_config* pConfig, bv_decoder* pDecoder) {
    bv_decoder_config config;
    const bv_result start = common_start(pConfig, pDecoder, &config);
    if (start != BV_SUCCESS) return start;
    if (pData == nullptr || dataSize == 0) return BV_INVALID_ARGS;
    pDecoder->onRead = memory_read;
    pDecoder->onSeek = memory_seek;
    pDecoder->onTell = memory_tell;
    pDecoder->data.memory.pData = static_cast<const uint8_t*>(pData);
    pDecoder->data.memory.dataSize = dataSize;
    pDecoder->data.memory.currentReadPos = 0;
    return finish_init(pDecoder, config, nullptr, nullptr);
}

BV_API bv_result bv_decoder_init_vfs(bv_vfs* pVFS, const char* pFilePath,
                                     const bv_decoder_config* pConfig, bv_decoder* pDecoder) {
    return init_vfs(pVFS, pFilePath, nullptr, pConfig, pDecoder);
}

BV_API bv_result bv_decoder_init_vfs_w(bv_vfs* pVFS, const wchar_t* pFilePath,
                                       const bv_decoder_config* pConfig, bv_decoder* pDecoder) {
    return init_vfs(pVFS, nullptr, pFilePath, pConfig, pDecoder);
}

BV_API bv_result bv_decoder_init_file(const char* pFilePath, const bv_decoder_config* pConfig,
                                      bv_decoder* pDecoder) {
    return bv_decoder_init_vfs(nullptr, pFilePath, pConfig, pDecoder);
}

BV_API bv_result bv_decoder_init_file_w(const wchar_t* pFilePath, const bv_decoder_config* pConfig,
                                        bv_decoder* pDecoder) {
    return bv_decoder_init_vfs_w(nullptr, pFilePath, pConfig, pDecoder);
}

// Generates the six init forms of one format: callbacks, memory, and narrow and wide paths, each
// with and without a virtual file system. They differ from the plain forms only in the config
// copy, whose forced format makes select_backend try that one backend and skip the custom ones.
// The local copy may go out of scope on return, because common_start has taken its own.
#define BV_DECODER_FORCED_FORMS(name, format)                                                      \
    BV_API bv_result bv_decoder_init_##name(                                                       \
        bv_decoder_read_proc onRead, bv_decoder_seek_proc onSeek, void* pUserData,                 \
        const bv_decoder_config* pConfig, bv_decoder* pDecoder) {                                  \
        const bv_decoder_config config = forced(pConfig, format);                                  \
        return bv_decoder_init(onRead, onSeek, pUserData, &config, pDecoder);                      \
    }                                                                                              \
    BV_API bv_result bv_decoder_init_memory_##name(const void* pData, size_t dataSize,             \
                                                   const bv_decoder_config* pConfig,               \
                                                   bv_decoder* pDecoder) {                         \
        const bv_decoder_config config = forced(pConfig, format);                                  \
        return bv_decoder_init_memory(pData, dataSize, &config, pDecoder);                         \
    }                                                                                              \
    BV_API bv_result bv_decoder_init_vfs_##name(bv_vfs* pVFS, const char* pFilePath,               \
                                                const bv_decoder_config* pConfig,                  \
                                                bv_decoder* pDecoder) {                            \
        const bv_decoder_config config = forced(pConfig, format);                                  \
        return bv_decoder_init_vfs(pVFS, pFilePath, &config, pDecoder);                            \
    }                                                                                              \
    BV_API bv_result bv_decoder_init_vfs_##name##_w(bv_vfs* pVFS, const wchar_t* pFilePath,        \
                                                    const bv_decoder_config* pConfig,              \
                                                    bv_decoder* pDecoder) {                        \
        const bv_decoder_config config = forced(pConfig, format);                                  \
        return bv_decoder_init_vfs_w(pVFS, pFilePath, &config, pDecoder);                          \
    }                                                                                              \
    BV_API bv_result bv_decoder_init_file_##name(                                                  \
        const char* pFilePath, const bv_decoder_config* pConfig, bv_decoder* pDecoder) {           \
        const bv_decoder_config config = forced(pConfig, format);                                  \
        return bv_decoder_init_vfs(nullptr, pFilePath, &config, pDecoder);                         \
    }                                                                                              \
    BV_API bv_result bv_decoder_init_file_##name##_w(                                              \
        const wchar_t* pFilePath, const bv_decoder_config* pConfig, bv_decoder* pDecoder) {        \
        const bv_decoder_config config = forced(pConfig, format);                                  \
        return bv_decoder_init_vfs_w(nullptr, pFilePath, &config, pDecoder);                       \
    }

// This line defines bv_decoder_init_wav, bv_decoder_init_memory_wav, bv_decoder_init_file_wav_w
// and the other three. A new format needs one more such line, an entry in kBuiltinBackends and a
// place in the forced-format check of select_backend.
BV_DECODER_FORCED_FORMS(wav, bv_encoding_format_wav)
BV_DECODER_FORCED_FORMS(flac, bv_encoding_format_flac)
BV_DECODER_FORCED_FORMS(mp3, bv_encoding_format_mp3)
#undef BV_DECODER_FORCED_FORMS

// No Vorbis backend exists; these touch nothing.
BV_API bv_result bv_decoder_init_vorbis(bv_decoder_read_proc, bv_decoder_seek_proc, void*,
                                        const bv_decoder_config*, bv_decoder*) {
    // The decoder is not even cleared, unlike in the other init forms, so after this result a
    // fresh one must not be passed to bv_decoder_uninit.
    return BV_NO_BACKEND;
}
BV_API bv_result bv_decoder_init_memory_vorbis(const void*, size_t, const bv_decoder_config*,
                                               bv_decoder*) {
    return BV_NO_BACKEND;
}
BV_API bv_result bv_decoder_init_vfs_vorbis(bv_vfs*, const char*, const bv_decoder_config*,
                                            bv_decoder*) {
    return BV_NO_BACKEND;
}
BV_API bv_result bv_decoder_init_vfs_vorbis_w(bv_vfs*, const wchar_t*, const bv_decoder_config*,
                                              bv_decoder*) {
    return BV_NO_BACKEND;
}
BV_API bv_result bv_decoder_init_file_vorbis(const char*, const bv_decoder_config*, bv_decoder*) {
    return BV_NO_BACKEND;
}
BV_API bv_result bv_decoder_init_file_vorbis_w(const wchar_t*, const bv_decoder_config*,
                                               bv_decoder*) {
    return BV_NO_BACKEND;
}

// The order matters: the backend reads through the decoder's stream callbacks, so it is released
// while the file is still open, and the file is closed after it. finish_init also calls this for a
// decoder that is only partly set up, which is why each step checks what is there.
BV_API bv_result bv_decoder_uninit(bv_decoder* pDecoder) {
    if (pDecoder == nullptr) return BV_INVALID_ARGS;
    if (pDecoder->pBackend != nullptr && pDecoder->pBackendOps != nullptr &&
        pDecoder->pBackendOps->onUninit != nullptr) {
        pDecoder->pBackendOps->onUninit(pDecoder->pBackendUserData, pDecoder->pBackend,
                                        &pDecoder->allocationCallbacks);
    }
    // Once cleared, later read, seek and length calls find no backend and return early.
    pDecoder->pBackend = nullptr;
    pDecoder->pBackendOps = nullptr;
    // data.vfs has meaning only for input opened by init_vfs. For memory or callback input the
    // comparison with vfs_read fails and nothing is closed, so a caller's own stream stays the
    // caller's to close.
    if (pDecoder->onRead == vfs_read && pDecoder->data.vfs.file != nullptr) {
        bv_vfs_or_default_close(pDecoder->data.vfs.pVFS, pDecoder->data.vfs.file);
        pDecoder->data.vfs.file = nullptr;
    }
    bv_data_converter_uninit(&pDecoder->converter);
    return BV_SUCCESS;
}

BV_API uint64_t bv_decoder_read_pcm_frames(bv_decoder* pDecoder, void* pFramesOut,
                                           uint64_t frameCount) {
    if (pDecoder == nullptr || pDecoder->pBackend == nullptr) return 0;
    bv_data_converter& converter = pDecoder->converter;

    uint64_t delivered = 0;
    // The backend can fill, or skip, the output directly when there is nothing to convert. A skip
    // (null pFramesOut) also goes this way without a resampler, because input and output frames
    // then match one to one. With a resampler even a skip must run through the converter, whose
    // state has to advance with the input.
    if (converter.isPassthrough || (pFramesOut == nullptr && !converter.hasResampler)) {
        delivered = read_backend(pDecoder, pFramesOut, frameCount);
    } else {
        // The converter holds the backend's format, which never changes after init.
        const uint32_t bytesPerFrameIn =
            bv_get_bytes_per_frame(converter.config.formatIn, converter.config.channelsIn);
        const uint32_t bytesPerFrameOut =
            bv_get_bytes_per_frame(pDecoder->outputFormat, pDecoder->outputChannels);
        // Guards the division that sizes the staging buffer below.
        if (bytesPerFrameIn == 0) return 0;

        alignas(64) unsigned char buffer[4096];
        // The buffer limits how much input one pass can take: with 4-byte frames that is 1024.
        // Larger requests are served by going round the loop again.
        const uint64_t capacityIn = sizeof(buffer) / bytesPerFrameIn;
        auto* out = static_cast<unsigned char*>(pFramesOut);
        bv_sinc_resampler* pSinc = aligned_resampler(pDecoder);
        while (delivered < frameCount) {
            uint64_t wanted = frameCount - delivered;
            // Past the input's end an aligned resampler is fed silence until the stream's
            // closed-form length has come out.
            const bool flushing = pSinc != nullptr && bv::sinc::input_ended(*pSinc);
            if (flushing) {
                // The total output length follows from the number of input frames and the two
                // rates. If it comes to 2000 and 1990 frames are already out, a request for 64 is
                // cut to 10, and the call after that stops at once. Without this limit the silence
                // would go on producing output for as long as the caller kept reading.
                const uint64_t length = bv_calculate_frame_count_after_resampling(
                    converter.config.sampleRateOut, converter.config.sampleRateIn,
                    bv::sinc::input_end(*pSinc));
                const uint64_t at = pDecoder->readCursor + delivered;
                if (at >= length) break;
                if (wanted > length - at) wanted = length - at;
            }
            // A resampler consumes a different number of frames than it yields, so the converter
            // is asked how many it needs. This can be 0 when it already holds enough input, and
            // the backend is then not read in that pass.
            uint64_t framesIn =
                converter.hasResampler
                    ? bv_data_converter_get_required_input_frame_count(&converter, wanted)
                    : wanted;
            if (framesIn > capacityIn) framesIn = capacityIn;

            uint64_t framesRead = 0;
            if (flushing) {
                bv_silence_pcm_frames(buffer, framesIn, converter.config.formatIn,
                                      converter.config.channelsIn);
                framesRead = framesIn;
            } else if (framesIn > 0) {
                framesRead = read_backend(pDecoder, buffer, framesIn);
                // No frames from a nonempty request means the input is over. Marking the end and
                // going round again, instead of stopping, moves the next pass into the flushing
                // branch, which brings out the tail still held in the filter. Other converters
                // fall through with 0 frames.
                if (framesRead == 0 && pSinc != nullptr) {
                    bv::sinc::end_input(*pSinc);
                    continue;
                }
            }
            // Both counts go in as limits and come back as what was really used and made. A null
            // target discards the output while the converter still advances.
            uint64_t consumed = framesRead;
            uint64_t produced = wanted;
            void* target = out != nullptr ? out + delivered * bytesPerFrameOut : nullptr;
            if (bv_data_converter_process_pcm_frames(&converter, buffer, &consumed, target,
                                                     &produced) != BV_SUCCESS) {
                break;
            }
            delivered += produced;
            // Without progress on either side a further pass would repeat this one forever. This
            // is how the loop ends for converters without an aligned resampler once the backend
            // runs dry.
            if (consumed == 0 && produced == 0) break;
        }
    }
    // The cursor counts output frames, including skipped ones, so it is in the same unit that seek
    // and length use. Frames delivered before a conversion error are counted as well.
    pDecoder->readCursor += delivered;
    return delivered;
}

// frameIndex is in output frames and must be translated to the backend's rate before the backend
// can seek.
BV_API bv_result bv_decoder_seek_to_pcm_frame(bv_decoder* pDecoder, uint64_t frameIndex) {
    if (pDecoder == nullptr || pDecoder->pBackend == nullptr) return BV_INVALID_ARGS;
    const auto* base = static_cast<const bv_data_source_base*>(pDecoder->pBackend);
    if (base->ops.onGetDataFormat == nullptr || base->ops.onSeek == nullptr) {
        return BV_NOT_IMPLEMENTED;
    }
    uint32_t backendRate = 0;
    const bv_result formatResult =
        bv_data_source_get_data_format(pDecoder->pBackend, nullptr, nullptr, &backendRate);
    if (formatResult != BV_SUCCESS) return formatResult;

    // An aligned resampler restarts from the first input frame of the target's filter window,
    // so the frames after a seek are those of a straight decode.
    bv_sinc_resampler* pSinc = aligned_resampler(pDecoder);
    uint64_t backendIndex = frameIndex;
    if (pSinc != nullptr) {
        backendIndex = bv::sinc::aligned_first_input(*pSinc, frameIndex);
    } else if (backendRate != pDecoder->outputSampleRate) {
        // The rates are passed the other way round than in the length function, to go from output
        // frames back to input frames. With 48000 Hz output from a 24000 Hz backend, output frame
        // 48000 lands near backend frame 24000.
        backendIndex = bv_calculate_frame_count_after_resampling(
            backendRate, pDecoder->outputSampleRate, frameIndex);
    }
    const bv_result result = bv_data_source_seek_to_pcm_frame(pDecoder->pBackend, backendIndex);
    if (result != BV_SUCCESS) return result;
    // Comes after the backend has moved, so a failed seek leaves both the resampler and the cursor
    // as they were.
    if (pSinc != nullptr) bv::sinc::align(*pSinc, frameIndex);
    pDecoder->readCursor = frameIndex;
    return result;
}

BV_API bv_result bv_decoder_get_cursor_in_pcm_frames(bv_decoder* pDecoder, uint64_t* pCursor) {
    // The cursor is zeroed before the decoder is checked, so a null decoder still leaves a defined
    // value behind.
    if (pCursor == nullptr) return BV_INVALID_ARGS;
    *pCursor = 0;
    if (pDecoder == nullptr) return BV_INVALID_ARGS;
    *pCursor = pDecoder->readCursor;
    return BV_SUCCESS;
}

// A return of 0 covers a missing decoder or backend, a backend that cannot tell its length, and an
// empty stream. Otherwise the backend's length is scaled to the output rate: 1000 frames at 24000
// Hz come to about 2000 at 48000 Hz.
BV_API uint64_t bv_decoder_get_length_in_pcm_frames(bv_decoder* pDecoder) {
    if (pDecoder == nullptr || pDecoder->pBackend == nullptr) return 0;
    uint64_t length = 0;
    if (bv_data_source_get_length_in_pcm_frames(pDecoder->pBackend, &length) != BV_SUCCESS) {
        return 0;
    }
    uint32_t backendRate = 0;
    if (!backend_format(pDecoder, nullptr, nullptr, &backendRate)) return 0;
    if (backendRate == pDecoder->outputSampleRate) return length;
    return bv_calculate_frame_count_after_resampling(pDecoder->outputSampleRate, backendRate,
                                                     length);
}

BV_API bv_result bv_decoder_get_stream_info(bv_decoder* pDecoder, bv_decoder_stream_info* pInfo) {
    // Filled in before the checks, so on an error the names are still empty strings that can be
    // printed, not null pointers.
    if (pInfo != nullptr) {
        *pInfo = bv_decoder_stream_info{};
        pInfo->pContainerName = "";
        pInfo->pEncodingName = "";
    }
    if (pDecoder == nullptr || pInfo == nullptr) return BV_INVALID_ARGS;
    if (pDecoder->pBackend == nullptr) return BV_INVALID_OPERATION;
    // These describe the source before conversion: channels, rate and length are the backend's,
    // not those of the output. The results are not checked, and an unknown length does not make
    // the call fail.
    backend_format(pDecoder, nullptr, &pInfo->channels, &pInfo->sampleRate);
    bv_data_source_get_length_in_pcm_frames(pDecoder->pBackend, &pInfo->lengthInPCMFrames);
    // Starts out equal to the reported length. The describe function runs afterwards and may
    // replace it, as the wav one can when the input's size is known.
    pInfo->storedLengthInPCMFrames = pInfo->lengthInPCMFrames;
    const builtin_backend* pBuiltin = builtin_backend_of(pDecoder->pBackendOps);
    // For a custom backend the encoding format keeps its zero value and the names stay empty,
    // since there is no table entry to take them from.
    if (pBuiltin != nullptr) {
        pInfo->encodingFormat = pBuiltin->format;
        if (pBuiltin->describe != nullptr) {
            pBuiltin->describe(pDecoder->pBackend, input_size(pDecoder), pInfo);
        }
    }
    return BV_SUCCESS;
}

BV_API bv_result bv_decoder_get_available_frames(bv_decoder* pDecoder, uint64_t* pAvailableFrames) {
    if (pAvailableFrames == nullptr) return BV_INVALID_ARGS;
    *pAvailableFrames = 0;
    if (pDecoder == nullptr) return BV_INVALID_ARGS;
    // Both numbers are in output frames: with a length of 1000 and the cursor at 400, 600 remain.
    // A cursor beyond the end gives 0 instead of wrapping around, while an unknown length is
    // reported as an error and not as 0 frames left.
    const uint64_t length = bv_decoder_get_length_in_pcm_frames(pDecoder);
    if (length == 0) return BV_NOT_IMPLEMENTED;
    *pAvailableFrames = length > pDecoder->readCursor ? length - pDecoder->readCursor : 0;
    return BV_SUCCESS;
}

} // extern "C"
