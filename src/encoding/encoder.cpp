// The encoder: PCM frames, unchanged, into a RIFF WAV stream through the application's callbacks
// or a file it opens itself. The format-specific work sits behind three operations so that the
// public functions stay format-neutral.
#include "brivane.h"

#include "codecs/wav/wavio.h"
#include "core/memory.h"
#include "core/os.h"

#include <cstdio>

namespace {

constexpr uint64_t kMaxU32 = 0xFFFFFFFFu;

bool is_wav(bv_encoding_format encodingFormat) {
    // Unknown selects the only encoding; naming it explicitly is just as natural.
    return encodingFormat == bv_encoding_format_unknown || encodingFormat == bv_encoding_format_wav;
}

size_t wav_on_write(void* pUserData, const void* pData, size_t bytesToWrite) {
    auto* pEncoder = static_cast<bv_encoder*>(pUserData);
    return pEncoder->onWrite(pEncoder, pData, bytesToWrite);
}

// The application's seek takes 32-bit offsets; the writer only ever seeks back into its 44-byte
// header, and an offset that does not fit is refused rather than truncated.
bool wav_on_seek(void* pUserData, int64_t offset, wavio_seek_origin origin) {
    if (offset < INT32_MIN || offset > INT32_MAX) return false;
    auto* pEncoder = static_cast<bv_encoder*>(pUserData);
    const bv_seek_origin from =
        origin == wavio_seek_origin_current ? bv_seek_origin_current : bv_seek_origin_start;
    return pEncoder->onSeek(pEncoder, static_cast<int32_t>(offset), from) != BV_FALSE;
}

bv_result wav_init(bv_encoder* pEncoder) {
    const bv_allocation_callbacks& callbacks = pEncoder->config.allocationCallbacks;
    auto* pWav = static_cast<wavio*>(bv::allocate(callbacks, sizeof(wavio)));
    if (pWav == nullptr) return BV_OUT_OF_MEMORY;

    wavio_data_format format{};
    format.container = wavio_container_riff;
    format.formatTag =
        pEncoder->config.format == bv_format_f32 ? WAVIO_FORMAT_IEEE_FLOAT : WAVIO_FORMAT_PCM;
    format.channels = pEncoder->config.channels;
    format.sampleRate = pEncoder->config.sampleRate;
    format.bitsPerSample = 8 * bv_get_bytes_per_sample(pEncoder->config.format);
    // The preinit checks leave the header write as the only way for the writer to fail.
    if (!wavio_init_write(pWav, &format, wav_on_write, wav_on_seek, pEncoder, &callbacks)) {
        bv::release(callbacks, pWav);
        return BV_IO_ERROR;
    }
    pEncoder->pInternalEncoder = pWav;
    return BV_SUCCESS;
}

void wav_uninit(bv_encoder* pEncoder) {
    auto* pWav = static_cast<wavio*>(pEncoder->pInternalEncoder);
    if (pWav == nullptr) return;
    // Pads the data and patches the sizes through wav_on_seek.
    wavio_uninit(pWav);
    bv::release(pEncoder->config.allocationCallbacks, pWav);
    pEncoder->pInternalEncoder = nullptr;
}

uint64_t wav_write_pcm_frames(bv_encoder* pEncoder, const void* pFramesIn, uint64_t frameCount) {
    return wavio_write_pcm_frames(static_cast<wavio*>(pEncoder->pInternalEncoder), frameCount,
                                  pFramesIn);
}

// After a failed init: nothing left that a later uninit could release twice.
void abandon(bv_encoder* pEncoder) {
    pEncoder->onWrite = nullptr;
    pEncoder->onSeek = nullptr;
    pEncoder->onInit = nullptr;
    pEncoder->onUninit = nullptr;
    pEncoder->onWritePCMFrames = nullptr;
    pEncoder->pUserData = nullptr;
    pEncoder->pInternalEncoder = nullptr;
    pEncoder->file = nullptr;
}

// Shared tail of both file inits: the file is the encoder's from here and closed on failure.
bv_result init_with_file(void* pFile, bv_encoder* pEncoder) {
    pEncoder->file = pFile;
    const bv_result result = bv_encoder_init__internal(
        bv_encoder__on_write_stdio, bv_encoder__on_seek_stdio, nullptr, pEncoder);
    if (result != BV_SUCCESS) {
        std::fclose(static_cast<FILE*>(pFile));
        abandon(pEncoder);
    }
    return result;
}

} // namespace

extern "C" {

BV_API bv_encoder_config bv_encoder_config_init(bv_encoding_format encodingFormat, bv_format format,
                                                uint32_t channels, uint32_t sampleRate) {
    bv_encoder_config config{};
    config.encodingFormat = encodingFormat;
    config.format = format;
    config.channels = channels;
    config.sampleRate = sampleRate;
    return config;
}

BV_API bv_result bv_encoder_preinit(const bv_encoder_config* pConfig, bv_encoder* pEncoder) {
    if (pEncoder == nullptr) return BV_INVALID_ARGS;
    *pEncoder = bv_encoder{};
    if (pConfig == nullptr) return BV_INVALID_ARGS;
    // Zero bytes per sample covers unknown and out-of-table formats alike. The header stores the
    // channel count and block size in 16 bits and the byte rate in 32.
    const uint64_t bytesPerSample = bv_get_bytes_per_sample(pConfig->format);
    if (bytesPerSample == 0 || pConfig->channels == 0 || pConfig->channels > 0xFFFF ||
        pConfig->sampleRate == 0) {
        return BV_INVALID_ARGS;
    }
    const uint64_t blockAlign = bytesPerSample * pConfig->channels;
    if (blockAlign > 0xFFFF || blockAlign * pConfig->sampleRate > kMaxU32) return BV_INVALID_ARGS;

    pEncoder->config = *pConfig;
    if (!bv::copy_allocation_callbacks(&pConfig->allocationCallbacks,
                                       &pEncoder->config.allocationCallbacks)) {
        *pEncoder = bv_encoder{};
        return BV_INVALID_ARGS;
    }
    return BV_SUCCESS;
}

BV_API bv_result bv_encoder_init__internal(bv_encoder_write_proc onWrite,
                                           bv_encoder_seek_proc onSeek, void* pUserData,
                                           bv_encoder* pEncoder) {
    if (pEncoder == nullptr || onWrite == nullptr || onSeek == nullptr) return BV_INVALID_ARGS;
    if (!is_wav(pEncoder->config.encodingFormat)) return BV_INVALID_ARGS;
    pEncoder->onWrite = onWrite;
    pEncoder->onSeek = onSeek;
    pEncoder->pUserData = pUserData;
    pEncoder->onInit = wav_init;
    pEncoder->onUninit = wav_uninit;
    pEncoder->onWritePCMFrames = wav_write_pcm_frames;
    const bv_result result = pEncoder->onInit(pEncoder);
    if (result != BV_SUCCESS) {
        // The caller's file, if any, is closed by the caller.
        void* pFile = pEncoder->file;
        abandon(pEncoder);
        pEncoder->file = pFile;
    }
    return result;
}

BV_API bv_result bv_encoder_init(bv_encoder_write_proc onWrite, bv_encoder_seek_proc onSeek,
                                 void* pUserData, const bv_encoder_config* pConfig,
                                 bv_encoder* pEncoder) {
    const bv_result result = bv_encoder_preinit(pConfig, pEncoder);
    if (result != BV_SUCCESS) return result;
    return bv_encoder_init__internal(onWrite, onSeek, pUserData, pEncoder);
}

BV_API bv_result bv_encoder_init_file(const char* pFilePath, const bv_encoder_config* pConfig,
                                      bv_encoder* pEncoder) {
    bv_result result = bv_encoder_preinit(pConfig, pEncoder);
    if (result != BV_SUCCESS) return result;
    // Checked before the open so that a refused encoding creates no file.
    if (pFilePath == nullptr || !is_wav(pConfig->encodingFormat)) return BV_INVALID_ARGS;
    void* pFile = nullptr;
    result = bv_fopen(&pFile, pFilePath, "wb");
    if (result != BV_SUCCESS) return result;
    return init_with_file(pFile, pEncoder);
}

BV_API bv_result bv_encoder_init_file_w(const wchar_t* pFilePath, const bv_encoder_config* pConfig,
                                        bv_encoder* pEncoder) {
    bv_result result = bv_encoder_preinit(pConfig, pEncoder);
    if (result != BV_SUCCESS) return result;
    if (pFilePath == nullptr || !is_wav(pConfig->encodingFormat)) return BV_INVALID_ARGS;
    void* pFile = nullptr;
    result = bv_wfopen(&pFile, pFilePath, L"wb");
    if (result != BV_SUCCESS) return result;
    return init_with_file(pFile, pEncoder);
}

BV_API size_t bv_encoder__on_write_stdio(bv_encoder* pEncoder, const void* pBufferIn,
                                         size_t bytesToWrite) {
    if (pEncoder == nullptr || pEncoder->file == nullptr) return 0;
    return std::fwrite(pBufferIn, 1, bytesToWrite, static_cast<FILE*>(pEncoder->file));
}

BV_API bv_bool32 bv_encoder__on_seek_stdio(bv_encoder* pEncoder, int32_t offset,
                                           bv_seek_origin origin) {
    if (pEncoder == nullptr || pEncoder->file == nullptr) return BV_FALSE;
    const int from = origin == bv_seek_origin_current ? 1 : 0;
    return bv::os::stream_seek(pEncoder->file, offset, from) == BV_SUCCESS ? BV_TRUE : BV_FALSE;
}

BV_API void bv_encoder_uninit(bv_encoder* pEncoder) {
    if (pEncoder == nullptr) return;
    if (pEncoder->onUninit != nullptr) pEncoder->onUninit(pEncoder);
    if (pEncoder->onWrite == bv_encoder__on_write_stdio && pEncoder->file != nullptr) {
        std::fclose(static_cast<FILE*>(pEncoder->file));
    }
    abandon(pEncoder);
}

BV_API uint64_t bv_encoder_write_pcm_frames(bv_encoder* pEncoder, const void* pFramesIn,
                                            uint64_t frameCount) {
    if (pEncoder == nullptr || pFramesIn == nullptr || pEncoder->onWritePCMFrames == nullptr) {
        return 0;
    }
    return pEncoder->onWritePCMFrames(pEncoder, pFramesIn, frameCount);
}

} // extern "C"
