// The MP3 decoding backend: bv_mp3 wraps the MP3 stream reader as a data source yielding s16 or
// f32, and its backend table lets the decoder create and destroy one.
#include "brivane.h"

#include "codecs/mp3/mp3dec.h"
#include "decoding/backend_table.h"
#include "decoding/builtin_backends.h"

#include <cstring>
#include <new>

// Keeps an mp3dec reader inside the bv_mp3 object itself and forwards reads, seeks and queries to
// it. Each init runs init_common, which clears the object, constructs the reader in its storage
// and chooses the output format, and then calls the mp3dec_init variant for its kind of input. For
// stream input the reader calls back through the adapters with the bv_mp3 as user data. The length
// getter asks the reader for a count, while the cursor is read straight from its field. The
// assertions here stop the build if the reader outgrows the storage reserved for it.
static_assert(sizeof(mp3dec) <= sizeof(bv_mp3::dec), "bv_mp3::dec must hold the reader");
// The storage is counted on for the alignment of uint64_t and no more. Constructing a type with
// stricter needs there would be undefined behaviour.
static_assert(alignof(mp3dec) <= alignof(uint64_t), "bv_mp3::dec must align the reader");

using namespace bv::decoding;

namespace {

// The storage is declared with a type other than the reader's, so std::launder is needed to reach
// the object that placement new made there. Use this only on an object that init_common has set
// up.
mp3dec* reader_of(bv_mp3* pMP3) {
    return std::launder(reinterpret_cast<mp3dec*>(&pMP3->dec));
}

constexpr auto on_reader_read = read_stream<bv_mp3>;
constexpr auto on_reader_seek =
    seek_stream<bv_mp3, int32_t, mp3dec_seek_origin, mp3dec_seek_origin_current>;

using mp3_data_source =
    backend_data_source<bv_mp3, bv_mp3_read_pcm_frames, bv_mp3_seek_to_pcm_frame,
                        bv_mp3_get_data_format, bv_mp3_get_cursor_in_pcm_frames,
                        bv_mp3_get_length_in_pcm_frames>;

// Clears the object, picks the output format (s16 when preferred, else f32) and sets up the
// data source. BV_INVALID_FILE for allocation callbacks the reader cannot use.
bv_result init_common(const bv_decoding_backend_config* pConfig,
                      const bv_allocation_callbacks* pAllocationCallbacks, bv_mp3* pMP3,
                      bv_allocation_callbacks* pReaderCallbacks) {
    if (pMP3 == nullptr) return BV_INVALID_ARGS;
    std::memset(pMP3, 0, sizeof(*pMP3));
    // Construction follows the memset, because clearing afterwards would overwrite the members of
    // a live reader.
    new (&pMP3->dec) mp3dec{};
    // A null config and a request for s32 also end up as f32, as the read function has no s32
    // branch.
    pMP3->format = bv_format_f32;
    if (pConfig != nullptr && pConfig->preferredFormat == bv_format_s16) {
        pMP3->format = bv_format_s16;
    }
    const bv_result result = mp3_data_source::init(pMP3);
    if (result != BV_SUCCESS) return result;
    *pReaderCallbacks = callbacks_or_default(pAllocationCallbacks);
    return BV_SUCCESS;
}

// The reader is part of the object, so there is no pointer to test first as there is for FLAC.
uint32_t channels_of(bv_mp3* pMP3) {
    return reader_of(pMP3)->channels;
}

using mp3_table = backend_table<bv_mp3, bv_mp3_init, bv_mp3_init_file, bv_mp3_init_file_w,
                                bv_mp3_init_memory, bv_mp3_uninit, channels_of>;

} // namespace

namespace bv::decoding {

const bv_decoding_backend_ops* mp3_backend_ops() {
    return &mp3_table::ops;
}

// The values come from the first frame alone. In a file with variable bitrate, bitrateInKbps is
// therefore that frame's rate and not an average.
void mp3_describe(bv_data_source* pBackend, uint64_t /*inputSizeInBytes*/,
                  bv_decoder_stream_info* pInfo) {
    const mp3dec_frame_info& first = reader_of(static_cast<bv_mp3*>(pBackend))->firstFrameInfo;
    // A version outside these three leaves pContainerName as the caller set it.
    switch (first.version) {
        case mp3_version_1: pInfo->pContainerName = "MPEG-1"; break;
        case mp3_version_2: pInfo->pContainerName = "MPEG-2"; break;
        case mp3_version_25: pInfo->pContainerName = "MPEG-2.5"; break;
    }
    static const char* const kLayers[] = {"", "Layer I", "Layer II", "Layer III"};
    // The layer number is the index, so entry 0 is a filler. The test keeps a number above 3 from
    // reading past the four entries.
    pInfo->pEncodingName = first.layer <= 3 ? kLayers[first.layer] : "";
    pInfo->bitrateInKbps = first.bitrateKbps;
}

} // namespace bv::decoding

extern "C" {

BV_API bv_result bv_mp3_init(bv_read_proc onRead, bv_seek_proc onSeek, bv_tell_proc onTell,
                             void* pReadSeekTellUserData, const bv_decoding_backend_config* pConfig,
                             const bv_allocation_callbacks* pAllocationCallbacks, bv_mp3* pMP3) {
    // init_common fills this only when it succeeds, so it must not be read before the result has
    // been checked.
    bv_allocation_callbacks callbacks;
    const bv_result result = init_common(pConfig, pAllocationCallbacks, pMP3, &callbacks);
    if (result != BV_SUCCESS) return result;
    if (onRead == nullptr || onSeek == nullptr) return BV_INVALID_ARGS;
    // Stored before mp3dec_init, which can already call the adapters, and these look up the
    // callbacks in pMP3.
    pMP3->onRead = onRead;
    pMP3->onSeek = onSeek;
    pMP3->onTell = onTell;
    pMP3->pStreamUserData = pReadSeekTellUserData;
    // The reader lives inside pMP3 and also gets its address as user data, so an open object must
    // not be moved or copied to another place.
    return mp3dec_init(reader_of(pMP3), on_reader_read, on_reader_seek, pMP3, &callbacks)
               ? BV_SUCCESS
               : BV_INVALID_FILE;
}

BV_API bv_result bv_mp3_init_file(const char* pFilePath, const bv_decoding_backend_config* pConfig,
                                  const bv_allocation_callbacks* pAllocationCallbacks,
                                  bv_mp3* pMP3) {
    bv_allocation_callbacks callbacks;
    const bv_result result = init_common(pConfig, pAllocationCallbacks, pMP3, &callbacks);
    if (result != BV_SUCCESS) return result;
    // The reader opens the path itself, and the stream callbacks in the object stay null.
    return mp3dec_init_file(reader_of(pMP3), pFilePath, &callbacks) ? BV_SUCCESS : BV_INVALID_FILE;
}

BV_API bv_result bv_mp3_init_file_w(const wchar_t* pFilePath,
                                    const bv_decoding_backend_config* pConfig,
                                    const bv_allocation_callbacks* pAllocationCallbacks,
                                    bv_mp3* pMP3) {
    bv_allocation_callbacks callbacks;
    const bv_result result = init_common(pConfig, pAllocationCallbacks, pMP3, &callbacks);
    if (result != BV_SUCCESS) return result;
    return mp3dec_init_file_w(reader_of(pMP3), pFilePath, &callbacks) ? BV_SUCCESS
                                                                      : BV_INVALID_FILE;
}

BV_API bv_result bv_mp3_init_memory(const void* pData, size_t dataSize,
                                    const bv_decoding_backend_config* pConfig,
                                    const bv_allocation_callbacks* pAllocationCallbacks,
                                    bv_mp3* pMP3) {
    bv_allocation_callbacks callbacks;
    const bv_result result = init_common(pConfig, pAllocationCallbacks, pMP3, &callbacks);
    if (result != BV_SUCCESS) return result;
    return mp3dec_init_memory(reader_of(pMP3), pData, dataSize, &callbacks) ? BV_SUCCESS
                                                                            : BV_INVALID_FILE;
}

// Hands the reader its cleanup but does not free the bv_mp3. The allocation callbacks passed here
// have no effect, since mp3dec_uninit takes none.
BV_API void bv_mp3_uninit(bv_mp3* pMP3, const bv_allocation_callbacks* /*pAllocationCallbacks*/) {
    if (pMP3 == nullptr) return;
    mp3dec_uninit(reader_of(pMP3));
}

BV_API bv_result bv_mp3_read_pcm_frames(bv_mp3* pMP3, void* pFramesOut, uint64_t frameCount,
                                        uint64_t* pFramesRead) {
    if (pFramesRead != nullptr) *pFramesRead = 0;
    if (pMP3 == nullptr) return BV_INVALID_ARGS;
    mp3dec* reader = reader_of(pMP3);
    uint64_t framesRead = 0;
    // The format chosen at init decides the sample type written, so pFramesOut must be sized for
    // it: 1152 stereo frames take 1152 * 2 * 2 = 4608 bytes in s16 and 9216 bytes in f32.
    switch (pMP3->format) {
        case bv_format_s16:
            framesRead =
                mp3dec_read_pcm_frames_s16(reader, frameCount, static_cast<int16_t*>(pFramesOut));
            break;
        case bv_format_f32:
            framesRead =
                mp3dec_read_pcm_frames_f32(reader, frameCount, static_cast<float*>(pFramesOut));
            break;
        // init_common picks one of the two formats above, so this answers for an object whose
        // format holds something else. The frame count has already been set to 0.
        default: return BV_INVALID_OPERATION;
    }
    if (pFramesRead != nullptr) *pFramesRead = framesRead;
    // BV_AT_END means that no frame at all was delivered. A partly filled buffer is a success, and
    // the caller has to use the count.
    return framesRead == 0 ? BV_AT_END : BV_SUCCESS;
}

BV_API bv_result bv_mp3_seek_to_pcm_frame(bv_mp3* pMP3, uint64_t frameIndex) {
    if (pMP3 == nullptr) return BV_INVALID_ARGS;
    return mp3dec_seek_to_pcm_frame(reader_of(pMP3), frameIndex) ? BV_SUCCESS : BV_ERROR;
}

BV_API bv_result bv_mp3_get_data_format(bv_mp3* pMP3, bv_format* pFormat, uint32_t* pChannels,
                                        uint32_t* pSampleRate, bv_channel* pChannelMap,
                                        size_t channelMapCap) {
    if (pFormat != nullptr) *pFormat = bv_format_unknown;
    if (pChannels != nullptr) *pChannels = 0;
    if (pSampleRate != nullptr) *pSampleRate = 0;
    // The whole capacity is cleared, which leaves 0 in entries that the standard map does not
    // fill.
    if (pChannelMap != nullptr) std::memset(pChannelMap, 0, channelMapCap * sizeof(bv_channel));
    // A null object gives BV_INVALID_OPERATION here, while the read, seek, cursor and length
    // functions answer BV_INVALID_ARGS.
    if (pMP3 == nullptr) return BV_INVALID_OPERATION;
    const mp3dec* reader = reader_of(pMP3);
    if (pFormat != nullptr) *pFormat = pMP3->format;
    if (pChannels != nullptr) *pChannels = reader->channels;
    if (pSampleRate != nullptr) *pSampleRate = reader->sampleRate;
    if (pChannelMap != nullptr) {
        fill_standard_map(reader->channels, pChannelMap, channelMapCap);
    }
    return BV_SUCCESS;
}

BV_API bv_result bv_mp3_get_cursor_in_pcm_frames(bv_mp3* pMP3, uint64_t* pCursor) {
    if (pCursor == nullptr) return BV_INVALID_ARGS;
    *pCursor = 0;
    if (pMP3 == nullptr) return BV_INVALID_ARGS;
    *pCursor = reader_of(pMP3)->currentPCMFrame;
    return BV_SUCCESS;
}

BV_API bv_result bv_mp3_get_length_in_pcm_frames(bv_mp3* pMP3, uint64_t* pLength) {
    if (pLength == nullptr) return BV_INVALID_ARGS;
    *pLength = 0;
    if (pMP3 == nullptr) return BV_INVALID_ARGS;
    uint64_t length = 0;
    // A count that the reader cannot give is reported as length 0 with BV_SUCCESS. The local
    // variable keeps a value left behind by a failed call out of *pLength.
    if (mp3dec_get_pcm_frame_count(reader_of(pMP3), &length)) *pLength = length;
    return BV_SUCCESS;
}

} // extern "C"
