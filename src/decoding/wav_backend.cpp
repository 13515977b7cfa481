// The WAV decoding backend: bv_wav wraps the WAV reader as a data source yielding s16, s32 or f32,
// and its backend table lets the decoder create and destroy one.
#include "brivane.h"

#include "codecs/wav/wav_adpcm.h"
#include "codecs/wav/wavio.h"
#include "core/memory.h"
#include "decoding/backend_table.h"
#include "decoding/builtin_backends.h"

#include <cstring>
#include <new>

// Runs a wavio reader that is stored inside the bv_wav object and offers it to the decoder as a
// data source. Each init goes through init_common, which clears the object, constructs the reader
// and picks the output format, then checks its own arguments and lets the reader parse the input.
// Later calls reach the reader through reader_of and turn its answers into result codes. Two
// functions also deal with the size of the input: wav_describe uses it to limit the stored length
// to the data really present, and wav_set_input_size hands it to the reader.
static_assert(sizeof(wavio) <= sizeof(bv_wav::reader), "bv_wav::reader must hold the reader");
// reader_of and the placement new in init_common use this storage as a wavio, which is valid only
// if its alignment, taken to be that of uint64_t, is enough.
static_assert(alignof(wavio) <= alignof(uint64_t), "bv_wav::reader must align the reader");

using namespace bv::decoding;

namespace {

// Gives the wavio that placement new built in the raw storage. std::launder is needed because the
// storage itself has a different type, and the result is meaningful only once init_common has run.
wavio* reader_of(bv_wav* pWav) {
    return std::launder(reinterpret_cast<wavio*>(&pWav->reader));
}

constexpr auto on_reader_read = read_stream<bv_wav>;
// This reader takes 64-bit seek offsets, where the FLAC and MP3 adapters use 32-bit ones.
constexpr auto on_reader_seek =
    seek_stream<bv_wav, int64_t, wavio_seek_origin, wavio_seek_origin_current>;

using wav_data_source =
    backend_data_source<bv_wav, bv_wav_read_pcm_frames, bv_wav_seek_to_pcm_frame,
                        bv_wav_get_data_format, bv_wav_get_cursor_in_pcm_frames,
                        bv_wav_get_length_in_pcm_frames>;

// Clears the object, picks the output format and sets up the data source. Returns the callbacks
// the reader gets: the given record, or the defaults for none.
bv_result init_common(const bv_decoding_backend_config* pConfig,
                      const bv_allocation_callbacks* pAllocationCallbacks, bv_wav* pWav,
                      bv_allocation_callbacks* pReaderCallbacks) {
    if (pWav == nullptr) return BV_INVALID_ARGS;
    // Everything below writes into the cleared object, so the order matters: a memset after the
    // placement new or after the data source's init would wipe out their work.
    std::memset(pWav, 0, sizeof(*pWav));
    new (&pWav->reader) wavio{};

    pWav->format = backend_output_format(pConfig);

    const bv_result result = wav_data_source::init(pWav);
    if (result != BV_SUCCESS) return result;

    *pReaderCallbacks = callbacks_or_default(pAllocationCallbacks);
    return BV_SUCCESS;
}

// The count is the reader's own field, so the object must have been through init_common before the
// table asks.
uint32_t channels_of(bv_wav* pWav) {
    return reader_of(pWav)->channels;
}

using wav_table = backend_table<bv_wav, bv_wav_init, bv_wav_init_file, bv_wav_init_file_w,
                                bv_wav_init_memory, bv_wav_uninit, channels_of>;

} // namespace

namespace bv::decoding {

const bv_decoding_backend_ops* wav_backend_ops() {
    return &wav_table::ops;
}

// pInfo must arrive with storedLengthInPCMFrames already filled in, because the end of this
// function compares with it and can only lower it.
void wav_describe(bv_data_source* pBackend, uint64_t inputSizeInBytes,
                  bv_decoder_stream_info* pInfo) {
    const wavio* reader = reader_of(static_cast<bv_wav*>(pBackend));
    switch (reader->container) {
        case wavio_container_riff: pInfo->pContainerName = "RIFF"; break;
        case wavio_container_rf64: pInfo->pContainerName = "RF64"; break;
        case wavio_container_w64: pInfo->pContainerName = "Wave64"; break;
    }
    switch (reader->resolvedFormatTag) {
        case WAVIO_FORMAT_PCM: pInfo->pEncodingName = "PCM"; break;
        case WAVIO_FORMAT_IEEE_FLOAT: pInfo->pEncodingName = "IEEE float"; break;
        case WAVIO_FORMAT_ALAW: pInfo->pEncodingName = "A-law"; break;
        case WAVIO_FORMAT_MULAW: pInfo->pEncodingName = "mu-law"; break;
        case WAVIO_FORMAT_ADPCM: pInfo->pEncodingName = "Microsoft ADPCM"; break;
        case WAVIO_FORMAT_DVI_ADPCM: pInfo->pEncodingName = "IMA ADPCM"; break;
        // For other tags pEncodingName keeps what the caller put there.
        default: break;
    }
    pInfo->bitsPerSample = reader->bitsPerSample;

    // Uncompressed data holds a whole frame in every bytes_per_frame bytes, so the bytes after the
    // data chunk's start tell how many frames are really there. (ADPCM blocks can end anywhere;
    // their reads say it.)
    const uint16_t tag = reader->resolvedFormatTag;
    const bool uncompressed = tag == WAVIO_FORMAT_PCM || tag == WAVIO_FORMAT_IEEE_FLOAT ||
                              tag == WAVIO_FORMAT_ALAW || tag == WAVIO_FORMAT_MULAW;
    // UINT64_MAX stands for a size that is not known, and then the stored length is left as it
    // came.
    if (uncompressed && inputSizeInBytes != UINT64_MAX) {
        // The comparison guards the unsigned subtraction: an input that ends before the data chunk
        // starts gives 0 bytes instead of wrapping round to a huge number.
        const uint64_t present =
            inputSizeInBytes > reader->dataChunkPos ? inputSizeInBytes - reader->dataChunkPos : 0;
        // The smaller value wins, so chunks that follow the audio data are not counted as frames.
        const uint64_t bytes = present < reader->dataChunkSize ? present : reader->dataChunkSize;
        // Division drops an incomplete last frame. With an input of 1046 bytes, data starting at
        // 44, a chunk size of 4000 and 4 bytes per frame, 1002 bytes are present and give 250
        // frames, so a stored length of 1000 becomes 250.
        const uint64_t frames = bytes / bv::wav::bytes_per_frame(*reader);
        if (frames < pInfo->storedLengthInPCMFrames) pInfo->storedLengthInPCMFrames = frames;
    }
}

// Overwrites the size held in the reader. wav_describe does not look at that field but takes the
// size as its own argument, so a caller has to supply both.
void wav_set_input_size(bv_data_source* pBackend, uint64_t inputSizeInBytes) {
    reader_of(static_cast<bv_wav*>(pBackend))->inputSizeInBytes = inputSizeInBytes;
}

} // namespace bv::decoding

extern "C" {

BV_API bv_result bv_wav_init(bv_read_proc onRead, bv_seek_proc onSeek, bv_tell_proc onTell,
                             void* pReadSeekTellUserData, const bv_decoding_backend_config* pConfig,
                             const bv_allocation_callbacks* pAllocationCallbacks, bv_wav* pWav) {
    // Left unset until init_common succeeds, which is why the result is tested before the record
    // is used.
    bv_allocation_callbacks callbacks;
    const bv_result result = init_common(pConfig, pAllocationCallbacks, pWav, &callbacks);
    if (result != BV_SUCCESS) return result;
    // onTell is not required. The check comes after init_common, so even a refused object is left
    // cleared and with a constructed reader.
    if (onRead == nullptr || onSeek == nullptr) return BV_INVALID_ARGS;
    pWav->onRead = onRead;
    pWav->onSeek = onSeek;
    pWav->onTell = onTell;
    pWav->pStreamUserData = pReadSeekTellUserData;
    // Allocation callbacks that the codec cannot use are refused before the reader starts, and are
    // reported as a bad file, unlike the missing stream callbacks above.
    if (!codec_callbacks_usable(callbacks)) return BV_INVALID_FILE;
    // The reader receives pWav as user data for its callbacks and is itself part of pWav, so the
    // object must keep its address while it is open.
    if (!wavio_init(reader_of(pWav), on_reader_read, on_reader_seek, pWav, &callbacks)) {
        return BV_INVALID_FILE;
    }
    return BV_SUCCESS;
}

BV_API bv_result bv_wav_init_file(const char* pFilePath, const bv_decoding_backend_config* pConfig,
                                  const bv_allocation_callbacks* pAllocationCallbacks,
                                  bv_wav* pWav) {
    bv_allocation_callbacks callbacks;
    const bv_result result = init_common(pConfig, pAllocationCallbacks, pWav, &callbacks);
    if (result != BV_SUCCESS) return result;
    // Both tests come before the reader is touched, so a null path does not reach wavio_init_file.
    if (pFilePath == nullptr || !codec_callbacks_usable(callbacks)) return BV_INVALID_FILE;
    return wavio_init_file(reader_of(pWav), pFilePath, &callbacks) ? BV_SUCCESS : BV_INVALID_FILE;
}

BV_API bv_result bv_wav_init_file_w(const wchar_t* pFilePath,
                                    const bv_decoding_backend_config* pConfig,
                                    const bv_allocation_callbacks* pAllocationCallbacks,
                                    bv_wav* pWav) {
    bv_allocation_callbacks callbacks;
    const bv_result result = init_common(pConfig, pAllocationCallbacks, pWav, &callbacks);
    if (result != BV_SUCCESS) return result;
    if (pFilePath == nullptr || !codec_callbacks_usable(callbacks)) return BV_INVALID_FILE;
    return wavio_init_file_w(reader_of(pWav), pFilePath, &callbacks) ? BV_SUCCESS : BV_INVALID_FILE;
}

BV_API bv_result bv_wav_init_memory(const void* pData, size_t dataSize,
                                    const bv_decoding_backend_config* pConfig,
                                    const bv_allocation_callbacks* pAllocationCallbacks,
                                    bv_wav* pWav) {
    bv_allocation_callbacks callbacks;
    const bv_result result = init_common(pConfig, pAllocationCallbacks, pWav, &callbacks);
    if (result != BV_SUCCESS) return result;
    // A block of zero bytes is treated like a missing one and does not reach the reader.
    if (pData == nullptr || dataSize == 0 || !codec_callbacks_usable(callbacks)) {
        return BV_INVALID_FILE;
    }
    return wavio_init_memory(reader_of(pWav), pData, dataSize, &callbacks) ? BV_SUCCESS
                                                                           : BV_INVALID_FILE;
}

// The reader is cleaned up in place and the bv_wav itself is not freed. The callbacks argument is
// ignored, as wavio_uninit takes none.
BV_API void bv_wav_uninit(bv_wav* pWav, const bv_allocation_callbacks* /*pAllocationCallbacks*/) {
    if (pWav == nullptr) return;
    wavio_uninit(reader_of(pWav));
}

BV_API bv_result bv_wav_read_pcm_frames(bv_wav* pWav, void* pFramesOut, uint64_t frameCount,
                                        uint64_t* pFramesRead) {
    if (pFramesRead != nullptr) *pFramesRead = 0;
    if (pWav == nullptr) return BV_INVALID_ARGS;
    wavio* reader = reader_of(pWav);
    uint64_t framesRead = 0;
    // The reader converts while reading, so pFramesOut must fit the output format and not the
    // file's: 480 stereo frames of an 8-bit file still need 480 * 2 * 4 = 3840 bytes in f32.
    switch (pWav->format) {
        case bv_format_s16:
            framesRead =
                wavio_read_pcm_frames_s16(reader, frameCount, static_cast<int16_t*>(pFramesOut));
            break;
        case bv_format_s32:
            framesRead =
                wavio_read_pcm_frames_s32(reader, frameCount, static_cast<int32_t*>(pFramesOut));
            break;
        // Any format other than s16 and s32 is read as f32, so this function has no
        // BV_INVALID_OPERATION answer as the FLAC and MP3 ones have.
        default:
            framesRead =
                wavio_read_pcm_frames_f32(reader, frameCount, static_cast<float*>(pFramesOut));
            break;
    }
    if (pFramesRead != nullptr) *pFramesRead = framesRead;
    // Fewer frames than requested is still a success. The end shows as a call that delivers none,
    // so callers should go by the count.
    return framesRead == 0 ? BV_AT_END : BV_SUCCESS;
}

BV_API bv_result bv_wav_seek_to_pcm_frame(bv_wav* pWav, uint64_t frameIndex) {
    if (pWav == nullptr) return BV_INVALID_ARGS;
    return wavio_seek_to_pcm_frame(reader_of(pWav), frameIndex) ? BV_SUCCESS : BV_ERROR;
}

BV_API bv_result bv_wav_get_data_format(bv_wav* pWav, bv_format* pFormat, uint32_t* pChannels,
                                        uint32_t* pSampleRate, bv_channel* pChannelMap,
                                        size_t channelMapCap) {
    // Outputs may be null one by one. Those given are reset before pWav is tested, so a failure
    // leaves no old values in them.
    if (pFormat != nullptr) *pFormat = bv_format_unknown;
    if (pChannels != nullptr) *pChannels = 0;
    if (pSampleRate != nullptr) *pSampleRate = 0;
    // channelMapCap is a number of entries, so it is multiplied by the entry size to get bytes.
    if (pChannelMap != nullptr) std::memset(pChannelMap, 0, channelMapCap * sizeof(bv_channel));
    if (pWav == nullptr) return BV_INVALID_OPERATION;
    const wavio* reader = reader_of(pWav);
    if (pFormat != nullptr) *pFormat = pWav->format;
    if (pChannels != nullptr) *pChannels = reader->channels;
    if (pSampleRate != nullptr) *pSampleRate = reader->sampleRate;
    if (pChannelMap != nullptr) fill_standard_map(reader->channels, pChannelMap, channelMapCap);
    return BV_SUCCESS;
}

BV_API bv_result bv_wav_get_cursor_in_pcm_frames(bv_wav* pWav, uint64_t* pCursor) {
    if (pCursor == nullptr) return BV_INVALID_ARGS;
    *pCursor = 0;
    // *pCursor is already 0 at this point, so it has a defined value on failure too.
    if (pWav == nullptr) return BV_INVALID_ARGS;
    *pCursor = reader_of(pWav)->readCursor;
    return BV_SUCCESS;
}

BV_API bv_result bv_wav_get_length_in_pcm_frames(bv_wav* pWav, uint64_t* pLength) {
    if (pLength == nullptr) return BV_INVALID_ARGS;
    *pLength = 0;
    if (pWav == nullptr) return BV_INVALID_ARGS;
    *pLength = reader_of(pWav)->totalFrameCount;
    return BV_SUCCESS;
}

} // extern "C"
