// The FLAC decoding backend: bv_flac wraps the FLAC module as a data source yielding s16, s32 or
// f32, and its backend table lets the decoder create and destroy one.
#include "brivane.h"

#include "codecs/flac/flac.h"
#include "decoding/backend_table.h"
#include "decoding/builtin_backends.h"

#include <cstring>

using namespace bv::decoding;

namespace {

// Opens FLAC input from stream callbacks, a file path or a memory block, and then serves frames,
// seeks and format queries from the module's decoder. The init functions share init_common, which
// clears the object before anything is stored in it, and then keep the opened decoder in dec. A
// null dec means that nothing is open, and the format, cursor and length getters test for it. For
// stream input the module calls the two adapters declared here with the bv_flac as user data. The
// output format is fixed at init and selects the module's read function on each read.
constexpr auto on_module_read = read_stream<bv_flac>;
// The template arguments fit a seek to the module's callback: a 32-bit offset, and the module's
// own value for a seek relative to the current position.
constexpr auto on_module_seek =
    seek_stream<bv_flac, int32_t, flacdec_seek_origin, flacdec_seek_origin_current>;

using flac_data_source =
    backend_data_source<bv_flac, bv_flac_read_pcm_frames, bv_flac_seek_to_pcm_frame,
                        bv_flac_get_data_format, bv_flac_get_cursor_in_pcm_frames,
                        bv_flac_get_length_in_pcm_frames>;

// Clears the object, picks the output format and sets up the data source.
bv_result init_common(const bv_decoding_backend_config* pConfig, bv_flac* pFlac) {
    if (pFlac == nullptr) return BV_INVALID_ARGS;
    // The clear has to come first, because the next steps write the format and the data source
    // into the same object. It also leaves dec null, and dec stays null if a later step of the
    // init fails.
    std::memset(pFlac, 0, sizeof(*pFlac));
    pFlac->format = backend_output_format(pConfig);
    return flac_data_source::init(pFlac);
}

// The module refuses a record without onFree or without both allocators.
bv_allocation_callbacks module_callbacks(const bv_allocation_callbacks* pAllocationCallbacks) {
    return callbacks_or_default(pAllocationCallbacks);
}

// Answers 0 while no decoder is open, for example after a failed init or after bv_flac_uninit.
uint32_t channels_of(bv_flac* pFlac) {
    return pFlac->dec != nullptr ? pFlac->dec->channels : 0;
}

using flac_table = backend_table<bv_flac, bv_flac_init, bv_flac_init_file, bv_flac_init_file_w,
                                 bv_flac_init_memory, bv_flac_uninit, channels_of>;

} // namespace

namespace bv::decoding {

// ops is a static member of the table type, so the pointer stays valid for the whole run and
// nobody has to free it.
const bv_decoding_backend_ops* flac_backend_ops() {
    return &flac_table::ops;
}

// Call this on a backend whose init succeeded, because dec is dereferenced. The bit depth comes
// from the decoder and not from the chosen output format, so a 16-bit file decoded to f32 still
// reports 16.
void flac_describe(bv_data_source* pBackend, uint64_t /*inputSizeInBytes*/,
                   bv_decoder_stream_info* pInfo) {
    const flacdec* dec = static_cast<bv_flac*>(pBackend)->dec;
    pInfo->pContainerName = dec->container == flacdec_container_ogg ? "Ogg" : "FLAC";
    pInfo->pEncodingName = "FLAC";
    pInfo->bitsPerSample = dec->bitsPerSample;
}

} // namespace bv::decoding

extern "C" {

// onTell may be null and is just stored, while read and seek are required. The module gets pFlac
// as the user data of its callbacks, so the object has to stay at the same address while the
// decoder is open.
BV_API bv_result bv_flac_init(bv_read_proc onRead, bv_seek_proc onSeek, bv_tell_proc onTell,
                              void* pReadSeekTellUserData,
                              const bv_decoding_backend_config* pConfig,
                              const bv_allocation_callbacks* pAllocationCallbacks, bv_flac* pFlac) {
    const bv_result result = init_common(pConfig, pFlac);
    if (result != BV_SUCCESS) return result;
    // Tested after init_common, so an object refused here is already cleared and its dec is null.
    if (onRead == nullptr || onSeek == nullptr) return BV_INVALID_ARGS;
    // These fields are set before the open, since the module can call the adapters while it is
    // still opening the stream.
    pFlac->onRead = onRead;
    pFlac->onSeek = onSeek;
    pFlac->onTell = onTell;
    pFlac->pStreamUserData = pReadSeekTellUserData;
    const bv_allocation_callbacks callbacks = module_callbacks(pAllocationCallbacks);
    pFlac->dec = flacdec_open(on_module_read, on_module_seek, pFlac, &callbacks);
    return pFlac->dec != nullptr ? BV_SUCCESS : BV_INVALID_FILE;
}

BV_API bv_result bv_flac_init_file(const char* pFilePath, const bv_decoding_backend_config* pConfig,
                                   const bv_allocation_callbacks* pAllocationCallbacks,
                                   bv_flac* pFlac) {
    const bv_result result = init_common(pConfig, pFlac);
    if (result != BV_SUCCESS) return result;
    // The module opens the path itself, so the stream callbacks in the object keep the nulls from
    // init_common.
    if (pFilePath == nullptr) return BV_INVALID_FILE;
    const bv_allocation_callbacks callbacks = module_callbacks(pAllocationCallbacks);
    pFlac->dec = flacdec_open_file(pFilePath, &callbacks);
    return pFlac->dec != nullptr ? BV_SUCCESS : BV_INVALID_FILE;
}

BV_API bv_result bv_flac_init_file_w(const wchar_t* pFilePath,
                                     const bv_decoding_backend_config* pConfig,
                                     const bv_allocation_callbacks* pAllocationCallbacks,
                                     bv_flac* pFlac) {
    const bv_result result = init_common(pConfig, pFlac);
    if (result != BV_SUCCESS) return result;
    if (pFilePath == nullptr) return BV_INVALID_FILE;
    const bv_allocation_callbacks callbacks = module_callbacks(pAllocationCallbacks);
    pFlac->dec = flacdec_open_file_w(pFilePath, &callbacks);
    return pFlac->dec != nullptr ? BV_SUCCESS : BV_INVALID_FILE;
}

BV_API bv_result bv_flac_init_memory(const void* pData, size_t dataSize,
                                     const bv_decoding_backend_config* pConfig,
                                     const bv_allocation_callbacks* pAllocationCallbacks,
                                     bv_flac* pFlac) {
    const bv_result result = init_common(pConfig, pFlac);
    if (result != BV_SUCCESS) return result;
    // An empty block is refused like a null one, and both count as a bad file rather than a bad
    // argument.
    if (pData == nullptr || dataSize == 0) return BV_INVALID_FILE;
    const bv_allocation_callbacks callbacks = module_callbacks(pAllocationCallbacks);
    pFlac->dec = flacdec_open_memory(pData, dataSize, &callbacks);
    return pFlac->dec != nullptr ? BV_SUCCESS : BV_INVALID_FILE;
}

BV_API void bv_flac_uninit(bv_flac* pFlac,
                           const bv_allocation_callbacks* /*pAllocationCallbacks*/) {
    if (pFlac == nullptr) return;
    flacdec_close(pFlac->dec);
    // Marks the object as closed: channels_of then gives 0, and the getters refuse instead of
    // reading a decoder that is gone.
    pFlac->dec = nullptr;
}

// pFramesOut needs room for frameCount frames in the format picked at init. For 480 stereo frames
// that is 480 * 2 * 2 = 1920 bytes in s16, and 3840 bytes in s32 or f32.
BV_API bv_result bv_flac_read_pcm_frames(bv_flac* pFlac, void* pFramesOut, uint64_t frameCount,
                                         uint64_t* pFramesRead) {
    if (pFramesRead != nullptr) *pFramesRead = 0;
    if (pFlac == nullptr) return BV_INVALID_ARGS;
    uint64_t framesRead = 0;
    switch (pFlac->format) {
        case bv_format_s16:
            framesRead = flacdec_read_pcm_frames_s16(pFlac->dec, frameCount,
                                                     static_cast<int16_t*>(pFramesOut));
            break;
        case bv_format_s32:
            framesRead = flacdec_read_pcm_frames_s32(pFlac->dec, frameCount,
                                                     static_cast<int32_t*>(pFramesOut));
            break;
        case bv_format_f32:
            framesRead = flacdec_read_pcm_frames_f32(pFlac->dec, frameCount,
                                                     static_cast<float*>(pFramesOut));
            break;
        default: return BV_INVALID_OPERATION;
    }
    if (pFramesRead != nullptr) *pFramesRead = framesRead;
    // A short read is a success, and the end is reported by a call that yields nothing. If 100 of
    // 256 requested frames arrive, the caller gets BV_SUCCESS with 100.
    return framesRead == 0 ? BV_AT_END : BV_SUCCESS;
}

BV_API bv_result bv_flac_seek_to_pcm_frame(bv_flac* pFlac, uint64_t frameIndex) {
    if (pFlac == nullptr) return BV_INVALID_ARGS;
    return flacdec_seek_to_pcm_frame(pFlac->dec, frameIndex) ? BV_SUCCESS : BV_ERROR;
}

BV_API bv_result bv_flac_get_data_format(bv_flac* pFlac, bv_format* pFormat, uint32_t* pChannels,
                                         uint32_t* pSampleRate, bv_channel* pChannelMap,
                                         size_t channelMapCap) {
    // The outputs are optional and are reset before the object is checked, so after a failure they
    // hold an unknown format and zeros instead of stale values.
    if (pFormat != nullptr) *pFormat = bv_format_unknown;
    if (pChannels != nullptr) *pChannels = 0;
    if (pSampleRate != nullptr) *pSampleRate = 0;
    if (pChannelMap != nullptr) std::memset(pChannelMap, 0, channelMapCap * sizeof(bv_channel));
    if (pFlac == nullptr || pFlac->dec == nullptr) return BV_INVALID_OPERATION;
    if (pFormat != nullptr) *pFormat = pFlac->format;
    if (pChannels != nullptr) *pChannels = pFlac->dec->channels;
    if (pSampleRate != nullptr) *pSampleRate = pFlac->dec->sampleRate;
    if (pChannelMap != nullptr) fill_standard_map(pFlac->dec->channels, pChannelMap, channelMapCap);
    return BV_SUCCESS;
}

BV_API bv_result bv_flac_get_cursor_in_pcm_frames(bv_flac* pFlac, uint64_t* pCursor) {
    if (pCursor == nullptr) return BV_INVALID_ARGS;
    *pCursor = 0;
    if (pFlac == nullptr || pFlac->dec == nullptr) return BV_INVALID_ARGS;
    *pCursor = pFlac->dec->currentPCMFrame;
    return BV_SUCCESS;
}

BV_API bv_result bv_flac_get_length_in_pcm_frames(bv_flac* pFlac, uint64_t* pLength) {
    if (pLength == nullptr) return BV_INVALID_ARGS;
    *pLength = 0;
    // A total of 0 held by the decoder is passed on with BV_SUCCESS, so the result code, not the
    // 0, tells a caller that nothing is open.
    if (pFlac == nullptr || pFlac->dec == nullptr) return BV_INVALID_ARGS;
    *pLength = pFlac->dec->totalPCMFrameCount;
    return BV_SUCCESS;
}

} // extern "C"
