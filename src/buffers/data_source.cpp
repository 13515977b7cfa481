// The generic data source functions: dispatch through the object's own copy of its operations,
// and the looping read built once on an implementation's read and seek.
#include "core/format.h"

#include <cstring>

namespace {

// Forwards calls on an opaque data source to the callbacks held in its base record, which
// bv_data_source_init has to fill first. A null object gives BV_INVALID_ARGS and an empty callback
// slot gives BV_NOT_IMPLEMENTED, so an implementation supplies just the operations it supports.
// Reading does more than forward: when looping, it joins several onRead calls with rewinds through
// onSeek until the request is filled. Relative seeking is the same read with no destination
// buffer.
const bv_data_source_ops& ops_of(bv_data_source* pDataSource) {
    return static_cast<bv_data_source_base*>(pDataSource)->ops;
}

} // namespace

extern "C" {

BV_API bv_data_source_config bv_data_source_config_init(void) {
    bv_data_source_config config;
    config.pOps = nullptr;
    return config;
}

// Copies the operations by value, so later changes to the caller's table do not reach this object.
// A config without pOps still succeeds and leaves every slot null.
BV_API bv_result bv_data_source_init(const bv_data_source_config* pConfig,
                                     bv_data_source* pDataSource) {
    if (pDataSource == nullptr) return BV_INVALID_ARGS;
    auto* base = static_cast<bv_data_source_base*>(pDataSource);
    // Clears the base record alone, before the config check, so a null config still leaves empty
    // slots rather than stray pointers.
    std::memset(base, 0, sizeof(*base));
    if (pConfig == nullptr) return BV_INVALID_ARGS;
    base->pOps = pConfig->pOps;
    if (pConfig->pOps != nullptr) base->ops = *pConfig->pOps;
    return BV_SUCCESS;
}

// Nothing to release, because init allocates nothing.
BV_API void bv_data_source_uninit(bv_data_source* /*pDataSource*/) {}

BV_API bv_result bv_data_source_read_pcm_frames(bv_data_source* pDataSource, void* pFramesOut,
                                                uint64_t frameCount, uint64_t* pFramesRead,
                                                bv_bool32 loop) {
    // Zeroed before the checks, so an early return reports no frames.
    if (pFramesRead != nullptr) *pFramesRead = 0;
    if (pDataSource == nullptr) return BV_INVALID_ARGS;
    const bv_data_source_ops& ops = ops_of(pDataSource);
    if (ops.onRead == nullptr) return BV_NOT_IMPLEMENTED;

    bv_format format = bv_format_unknown;
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    // The looping path needs the frame size to move the output pointer between reads; without a
    // format, the request falls back to one plain read even if loop is set.
    const bool knowsFormat =
        ops.onGetDataFormat != nullptr &&
        ops.onGetDataFormat(pDataSource, &format, &channels, &sampleRate) == BV_SUCCESS;
    if (!loop || !knowsFormat) {
        uint64_t read = 0;
        const bv_result result = ops.onRead(pDataSource, pFramesOut, frameCount, &read);
        if (pFramesRead != nullptr) *pFramesRead = read;
        return result;
    }

    const uint64_t bytesPerFrame = bv_get_bytes_per_frame(format, channels);
    auto* out = static_cast<unsigned char*>(pFramesOut);
    uint64_t total = 0;
    bv_result result = BV_SUCCESS;
    bool justRewound = false;
    // For example, 10 frames from a 4-frame source take reads of 4, 4 and 2, with a rewind after
    // each of the first two.
    while (total < frameCount) {
        uint64_t read = 0;
        result = ops.onRead(pDataSource, out, frameCount - total, &read);
        // Counted before the result is checked, so frames delivered by a failing read are still
        // reported.
        total += read;
        // BV_AT_END is no error here; it leads to the rewind below.
        if (result != BV_SUCCESS && result != BV_AT_END) break;
        // Nothing right after a rewind: the source is empty, and looping would never progress.
        if (read == 0 && justRewound) {
            result = BV_AT_END;
            break;
        }
        justRewound = false;
        // total already includes read, so the right-hand side is what this call asked for. A short
        // read counts as the end even when the source reports success.
        if (read < frameCount - (total - read) || result == BV_AT_END) {
            if (ops.onSeek == nullptr || ops.onSeek(pDataSource, 0) != BV_SUCCESS) break;
            justRewound = true;
        }
        // A null destination stays null, so each onRead call sees the discard request.
        if (out != nullptr) out += read * bytesPerFrame;
    }
    if (pFramesRead != nullptr) *pFramesRead = total;
    return result;
}

// Moves forward by frameCount from the current position, with the same looping and counting as a
// read. It relies on onRead accepting a null buffer.
BV_API bv_result bv_data_source_seek_pcm_frames(bv_data_source* pDataSource, uint64_t frameCount,
                                                uint64_t* pFramesSeeked, bv_bool32 loop) {
    return bv_data_source_read_pcm_frames(pDataSource, nullptr, frameCount, pFramesSeeked, loop);
}

// frameIndex is absolute, and checking it against the length is left to onSeek.
BV_API bv_result bv_data_source_seek_to_pcm_frame(bv_data_source* pDataSource,
                                                  uint64_t frameIndex) {
    if (pDataSource == nullptr) return BV_INVALID_ARGS;
    const bv_data_source_ops& ops = ops_of(pDataSource);
    if (ops.onSeek == nullptr) return BV_NOT_IMPLEMENTED;
    return ops.onSeek(pDataSource, frameIndex);
}

// The early returns leave both outputs untouched, unlike the getters below.
BV_API bv_result bv_data_source_map(bv_data_source* pDataSource, void** ppFramesOut,
                                    uint64_t* pFrameCount) {
    if (pDataSource == nullptr) return BV_INVALID_ARGS;
    const bv_data_source_ops& ops = ops_of(pDataSource);
    if (ops.onMap == nullptr) return BV_NOT_IMPLEMENTED;
    return ops.onMap(pDataSource, ppFramesOut, pFrameCount);
}

BV_API bv_result bv_data_source_unmap(bv_data_source* pDataSource, uint64_t frameCount) {
    if (pDataSource == nullptr) return BV_INVALID_ARGS;
    const bv_data_source_ops& ops = ops_of(pDataSource);
    if (ops.onUnmap == nullptr) return BV_NOT_IMPLEMENTED;
    return ops.onUnmap(pDataSource, frameCount);
}

BV_API bv_result bv_data_source_get_data_format(bv_data_source* pDataSource, bv_format* pFormat,
                                                uint32_t* pChannels, uint32_t* pSampleRate) {
    if (pFormat != nullptr) *pFormat = bv_format_unknown;
    if (pChannels != nullptr) *pChannels = 0;
    if (pSampleRate != nullptr) *pSampleRate = 0;
    if (pDataSource == nullptr) return BV_INVALID_ARGS;
    const bv_data_source_ops& ops = ops_of(pDataSource);
    if (ops.onGetDataFormat == nullptr) return BV_NOT_IMPLEMENTED;
    // Locals keep values from a failing callback away from the caller, and let the caller pass
    // null for outputs it does not want while the callback still gets valid pointers.
    bv_format format = bv_format_unknown;
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    const bv_result result = ops.onGetDataFormat(pDataSource, &format, &channels, &sampleRate);
    if (result != BV_SUCCESS) return result;
    if (pFormat != nullptr) *pFormat = format;
    if (pChannels != nullptr) *pChannels = channels;
    if (pSampleRate != nullptr) *pSampleRate = sampleRate;
    return BV_SUCCESS;
}

BV_API bv_result bv_data_source_get_cursor_in_pcm_frames(bv_data_source* pDataSource,
                                                         uint64_t* pCursor) {
    // The output is mandatory here, so it is checked first and zeroed before the object is looked
    // at.
    if (pCursor == nullptr) return BV_INVALID_ARGS;
    *pCursor = 0;
    if (pDataSource == nullptr) return BV_INVALID_ARGS;
    const bv_data_source_ops& ops = ops_of(pDataSource);
    if (ops.onGetCursor == nullptr) return BV_NOT_IMPLEMENTED;
    return ops.onGetCursor(pDataSource, pCursor);
}

BV_API bv_result bv_data_source_get_length_in_pcm_frames(bv_data_source* pDataSource,
                                                         uint64_t* pLength) {
    if (pLength == nullptr) return BV_INVALID_ARGS;
    *pLength = 0;
    if (pDataSource == nullptr) return BV_INVALID_ARGS;
    const bv_data_source_ops& ops = ops_of(pDataSource);
    if (ops.onGetLength == nullptr) return BV_NOT_IMPLEMENTED;
    // The callback writes straight into the caller's variable, so after a callback failure it
    // holds whatever the callback left there.
    return ops.onGetLength(pDataSource, pLength);
}

} // extern "C"
