// The WAV module: reads RIFF, RF64 and Wave64 streams and writes RIFF, through caller callbacks.
// It knows nothing of files beyond its own FILE* and memory sources, and reports only success or
// failure; the WAV decoding backend and the encoder turn that into result codes.
//
// Seek offsets are 64-bit so that a skip over any chunk is one call: a corrupt 64-bit chunk size
// then costs one failed (or past-the-end) seek instead of billions of 2 GiB steps.
#pragma once

#include "brivane.h"

#include <cstddef>
#include <cstdint>

enum wavio_seek_origin : uint32_t {
    wavio_seek_origin_start = 0,
    wavio_seek_origin_current = 1,
};

// Bytes read; fewer than asked means the end of the stream or an error.
using wavio_read_proc = size_t (*)(void* pUserData, void* pBufferOut, size_t bytesToRead);
// Bytes written.
using wavio_write_proc = size_t (*)(void* pUserData, const void* pData, size_t bytesToWrite);
// True on success. The module never seeks from the end.
using wavio_seek_proc = bool (*)(void* pUserData, int64_t offset, wavio_seek_origin origin);

enum wavio_container : uint32_t {
    wavio_container_riff = 0,
    wavio_container_w64 = 1,
    wavio_container_rf64 = 2,
};

// Registered WAVE format codes the module knows.
inline constexpr uint16_t WAVIO_FORMAT_PCM = 0x1;
inline constexpr uint16_t WAVIO_FORMAT_ADPCM = 0x2; // Microsoft ADPCM
inline constexpr uint16_t WAVIO_FORMAT_IEEE_FLOAT = 0x3;
inline constexpr uint16_t WAVIO_FORMAT_ALAW = 0x6;
inline constexpr uint16_t WAVIO_FORMAT_MULAW = 0x7;
inline constexpr uint16_t WAVIO_FORMAT_DVI_ADPCM = 0x11; // IMA ADPCM
inline constexpr uint16_t WAVIO_FORMAT_EXTENSIBLE = 0xFFFE;

struct wavio_chunk_header {
    union {
        uint8_t fourcc[4];
        uint8_t guid[16];
    } id;
    uint64_t sizeInBytes; // body size
    uint32_t paddingSize; // bytes after the body before the next chunk
};

struct wavio_fmt {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t sampleRate;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extendedSize;
    uint16_t validBitsPerSample;
    uint32_t channelMask;
    uint8_t subFormat[16];
};

// The stream a writer creates.
struct wavio_data_format {
    wavio_container container; // the writer produces RIFF only
    uint32_t formatTag;        // WAVIO_FORMAT_PCM or WAVIO_FORMAT_IEEE_FLOAT
    uint32_t channels;
    uint32_t sampleRate;
    uint32_t bitsPerSample;
};

struct wavio {
    wavio_read_proc onRead;   // null for a writer
    wavio_write_proc onWrite; // null for a reader
    wavio_seek_proc onSeek;
    void* pUserData;
    bv_allocation_callbacks allocationCallbacks;
    wavio_container container;
    wavio_fmt fmt;
    uint32_t sampleRate;
    uint16_t channels;
    uint16_t bitsPerSample;
    uint16_t resolvedFormatTag; // fmt.formatTag, or the sub-format's tag for extensible
    uint64_t totalFrameCount;
    uint64_t dataChunkSize; // reader: declared body size; writer: sample bytes written so far
    uint64_t dataChunkPos;  // absolute position of the data chunk body
    uint64_t bytesRemaining;
    uint64_t readCursor;
    // Bytes the input holds, UINT64_MAX when that is not known. Skips by seek go this far without
    // looking; beyond it they read the last byte skipped, since a seek past the end of a file
    // succeeds.
    uint64_t inputSizeInBytes;

    // Writer: the data size promised up front by a sequential writer, which never seeks back.
    uint64_t dataChunkDataSizeTargetWrite;
    bool isSequentialWrite;

    // Metadata collection; no reader of this library asks for any, so pMetadata stays null.
    uint32_t metadataTypes;
    void* pMetadata;
    uint32_t metadataCount;

    struct {
        const uint8_t* data;
        uint64_t dataSize;
        uint64_t currentReadPos;
    } memoryStream;

    // Writer into a growing block owned by the caller once the writer is finished.
    struct {
        void** ppData;
        size_t* pDataSize;
        size_t dataSize;
        size_t dataCapacity;
        size_t currentWritePos;
    } memoryStreamWrite;

    struct {
        uint32_t blockBytesLeft;
        uint16_t coeffIndex[2];
        int32_t delta[2];
        int32_t pendingFrames[4]; // pending samples sit at the end
        uint32_t pendingCount;    // frames
        int32_t history[2][2];    // per channel: older, newer
    } msAdpcm;

    struct {
        uint32_t blockBytesLeft;
        int32_t predictor[2];
        int32_t stepIndex[2];
        int32_t pendingFrames[16]; // pending samples sit at the end
        uint32_t pendingCount;     // frames
    } imaAdpcm;
};

// Reader. Every init clears the object and returns false on any parse failure; the allocation
// callbacks must hold onFree and one of onMalloc and onRealloc. After success the stream sits at
// the first byte of the data chunk body. The memory and file forms know the input's size; after
// wavio_init it is unknown until the caller sets inputSizeInBytes.
bool wavio_init(wavio* pWav, wavio_read_proc onRead, wavio_seek_proc onSeek, void* pUserData,
                const bv_allocation_callbacks* pAllocationCallbacks);
bool wavio_init_file(wavio* pWav, const char* pFilePath,
                     const bv_allocation_callbacks* pAllocationCallbacks);
bool wavio_init_file_w(wavio* pWav, const wchar_t* pFilePath,
                       const bv_allocation_callbacks* pAllocationCallbacks);
bool wavio_init_memory(wavio* pWav, const void* pData, size_t dataSize,
                       const bv_allocation_callbacks* pAllocationCallbacks);

// Reader: frees metadata and closes a file the module opened. Writer: pads the data, patches the
// sizes (unless sequential), closes a file the module opened and hands over a memory block.
// BV_INVALID_ARGS for null, else BV_SUCCESS.
bv_result wavio_uninit(wavio* pWav);

// Frame reads return the frames delivered (0: nothing more). A null output skips frames.
uint64_t wavio_read_pcm_frames(wavio* pWav, uint64_t framesToRead, void* pBufferOut); // as stored
uint64_t wavio_read_pcm_frames_s16(wavio* pWav, uint64_t framesToRead, int16_t* pBufferOut);
uint64_t wavio_read_pcm_frames_f32(wavio* pWav, uint64_t framesToRead, float* pBufferOut);
uint64_t wavio_read_pcm_frames_s32(wavio* pWav, uint64_t framesToRead, int32_t* pBufferOut);
// A target at or beyond the end lands on the last frame.
bool wavio_seek_to_pcm_frame(wavio* pWav, uint64_t targetFrameIndex);

// Writer: RIFF WAVE of PCM or IEEE float; frames must already be in the stream's encoding. The
// 44-byte header is written by the init, which fails when it cannot be written whole.
bool wavio_init_write(wavio* pWav, const wavio_data_format* pFormat, wavio_write_proc onWrite,
                      wavio_seek_proc onSeek, void* pUserData,
                      const bv_allocation_callbacks* pAllocationCallbacks);
// Sequential: the final sizes for totalFrameCount frames go into the header up front and the
// writer never seeks, for outputs that cannot.
bool wavio_init_write_sequential(wavio* pWav, const wavio_data_format* pFormat,
                                 uint64_t totalFrameCount, wavio_write_proc onWrite,
                                 void* pUserData,
                                 const bv_allocation_callbacks* pAllocationCallbacks);
// Into a block grown with the allocation callbacks; *ppData and *pDataSize are set when the
// writer is finished, and the caller frees the block with the same callbacks.
bool wavio_init_memory_write(wavio* pWav, void** ppData, size_t* pDataSize,
                             const wavio_data_format* pFormat,
                             const bv_allocation_callbacks* pAllocationCallbacks);
bool wavio_init_file_write(wavio* pWav, const char* pFilePath, const wavio_data_format* pFormat,
                           const bv_allocation_callbacks* pAllocationCallbacks);
bool wavio_init_file_write_w(wavio* pWav, const wchar_t* pFilePath,
                             const wavio_data_format* pFormat,
                             const bv_allocation_callbacks* pAllocationCallbacks);
// Frames written; a short count means the output accepted fewer bytes.
uint64_t wavio_write_pcm_frames(wavio* pWav, uint64_t frameCount, const void* pData);

// Internal to the module: the writer's half of wavio_uninit, and the built-in sources, whose
// callbacks identify objects the module opened itself (their FILE* is the user data).
bv_result wavio_uninit_write(wavio* pWav);
size_t wavio_file_read(void* pUserData, void* pBufferOut, size_t bytesToRead);
size_t wavio_file_write(void* pUserData, const void* pData, size_t bytesToWrite);
bool wavio_file_seek(void* pUserData, int64_t offset, wavio_seek_origin origin);
size_t wavio_memory_read(void* pUserData, void* pBufferOut, size_t bytesToRead);   // user: wavio
bool wavio_memory_seek(void* pUserData, int64_t offset, wavio_seek_origin origin); // user: wavio
