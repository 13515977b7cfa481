// The MP3 stream reader: pulls bytes from callbacks, a file or a memory block, hands them to the
// frame decoder (mp3.h) and delivers the PCM frame by frame as s16 or f32, keeping a cursor in
// PCM frames. It seeks by rewinding and decoding forward, and counts the stream's length by
// walking every frame. Used by one thread at a time.
#pragma once

#include "brivane.h"
#include "codecs/mp3/mp3.h"

#include <cstddef>
#include <cstdint>

enum mp3dec_seek_origin : uint32_t {
    mp3dec_seek_origin_start = 0,
    mp3dec_seek_origin_current = 1,
};

// Bytes produced; 0 means the data has ended.
using mp3dec_read_proc = size_t (*)(void* pUserData, void* pBufferOut, size_t bytesToRead);
// True on success. The reader itself only ever seeks to offset 0 from the start.
using mp3dec_seek_proc = bool (*)(void* pUserData, int32_t offset, mp3dec_seek_origin origin);

struct mp3dec {
    mp3dec_decoder decoder;
    uint32_t channels;   // of the first frame: they describe the stream
    uint32_t sampleRate; // of the first frame
    mp3dec_read_proc onRead;
    mp3dec_seek_proc onSeek;
    void* pUserData;
    bv_allocation_callbacks allocationCallbacks; // for the input buffer
    uint32_t mp3FrameChannels;                   // of the frame held in pcmFrames
    uint32_t mp3FrameSampleRate;
    uint32_t pcmFramesConsumedInMP3Frame;
    uint32_t pcmFramesRemainingInMP3Frame;
    int16_t pcmFrames[MP3_MAX_SAMPLES_PER_FRAME * MP3_MAX_CHANNELS];
    mp3dec_frame_info firstFrameInfo; // layer, version and bit rate of the first frame, for display
    uint64_t currentPCMFrame;         // index of the next frame delivered
    uint64_t streamCursor;            // bytes read from the callbacks since the last rewind
    uint64_t dataSize;                // bytes buffered and not yet consumed
    uint64_t dataCapacity;
    uint64_t dataConsumed; // offset of the first unconsumed byte
    uint8_t* pData;        // the input buffer; null until first needed
    bool atEnd;            // the callbacks have reported the end of the data
    struct {
        const uint8_t* pData; // not owned; null unless the reader is over memory
        uint64_t dataSize;
        uint64_t currentReadPos;
    } memory;
};

// Each init clears the object, then decodes the first frame; false when there is none (nothing
// then stays allocated or open). A null pAllocationCallbacks selects the default allocators; a
// record without onFree, or with neither onMalloc nor onRealloc, fails the init.
bool mp3dec_init(mp3dec* pMP3, mp3dec_read_proc onRead, mp3dec_seek_proc onSeek, void* pUserData,
                 const bv_allocation_callbacks* pAllocationCallbacks);
bool mp3dec_init_file(mp3dec* pMP3, const char* pFilePath,
                      const bv_allocation_callbacks* pAllocationCallbacks);
bool mp3dec_init_file_w(mp3dec* pMP3, const wchar_t* pFilePath,
                        const bv_allocation_callbacks* pAllocationCallbacks);
// Decodes in place; the block must outlive the reader.
bool mp3dec_init_memory(mp3dec* pMP3, const void* pData, size_t dataSize,
                        const bv_allocation_callbacks* pAllocationCallbacks);
// Closes a file opened by path and frees the input buffer.
void mp3dec_uninit(mp3dec* pMP3);

// Frames delivered (0 without a read callback); a null output skips frames.
uint64_t mp3dec_read_pcm_frames_s16(mp3dec* pMP3, uint64_t framesToRead, int16_t* pBufferOut);
uint64_t mp3dec_read_pcm_frames_f32(mp3dec* pMP3, uint64_t framesToRead, float* pBufferOut);
// Rewinds and decodes forward; false when the input cannot rewind or ends before the target
// (the reader is then at the end of the stream).
bool mp3dec_seek_to_pcm_frame(mp3dec* pMP3, uint64_t frameIndex);
// Walks the whole stream on every call and restores the position.
bool mp3dec_get_pcm_frame_count(mp3dec* pMP3, uint64_t* pPCMFrameCount);
