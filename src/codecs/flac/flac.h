// The FLAC module (flacdec_): opens native and Ogg-encapsulated FLAC streams through byte-source
// callbacks, decodes frames into interleaved s32, s16 or f32, and seeks. It reports only its own
// small result set; the FLAC decoding backend turns that into bv_result values.
//
// Files of the module:
//   flac_source.cpp     byte sources over a FILE* and over memory, and the opens that use them
//   flac_bitreader.h/.cpp  the bit reader (line buffer, cache word, running CRC-16)
//   flac_crc.h          CRC-8 and CRC-16 tables
//   flac_cpu.cpp        processor features of the vector paths
//   flac_open.cpp       stream marker, ID3v2 skip, STREAMINFO, metadata scan, seek table, close
//   flac_frame.cpp      frame headers, frame decoding and skipping
//   flac_subframe.h/.cpp  subframes, residuals and prediction (scalar reference paths)
//   flac_predict.h      the prediction loops, one per order
//   flac_rice.h         Rice decoding fused with prediction
//   flac_subframe_sse41.cpp  the fused loop with SSE4.1 products, chosen at run time
//   flac_output.cpp     channel decorrelation and the s32/s16/f32 reads
//   flac_seek.cpp       seeking
//   flac_ogg.cpp        Ogg encapsulation (the byte source the bit reader reads through)
#pragma once

#include "brivane.h"

#include <cstddef>
#include <cstdint>

// ---- results ------------------------------------------------------------------------------------

using flacdec_result = int32_t;
inline constexpr flacdec_result FLACDEC_SUCCESS = 0;
inline constexpr flacdec_result FLACDEC_ERROR = -1;          // the frame cannot be decoded
inline constexpr flacdec_result FLACDEC_AT_END = -53;        // the byte source ran out
inline constexpr flacdec_result FLACDEC_CRC_MISMATCH = -128; // checksum or coded number broken

// ---- byte sources -------------------------------------------------------------------------------

enum flacdec_seek_origin : uint32_t {
    flacdec_seek_origin_start = 0,
    flacdec_seek_origin_current = 1,
};

// Bytes produced; fewer than asked means the data has ended.
using flacdec_read_proc = size_t (*)(void* pUserData, void* pBufferOut, size_t bytesToRead);
// True on success. The module only passes offsets >= 0; moves beyond 0x7fffffff bytes come as
// several calls, the later ones relative to the current position.
using flacdec_seek_proc = bool (*)(void* pUserData, int32_t offset, flacdec_seek_origin origin);

struct flacdec_memory_stream {
    const uint8_t* data; // not owned
    uint64_t dataSize;
    uint64_t currentReadPos; // never above dataSize
};

size_t flacdec__on_read_stdio(void* pUserData, void* pBufferOut, size_t bytesToRead);
bool flacdec__on_seek_stdio(void* pUserData, int32_t offset, flacdec_seek_origin origin);
size_t flacdec__on_read_memory(void* pUserData, void* pBufferOut, size_t bytesToRead);
bool flacdec__on_seek_memory(void* pUserData, int32_t offset, flacdec_seek_origin origin);

// ---- bit reader ---------------------------------------------------------------------------------

inline constexpr uint32_t FLACDEC_CACHE_LINE_WORDS = 512; // 4096 bytes per read from the source

struct flacdec_bs {
    flacdec_read_proc onRead;
    flacdec_seek_proc onSeek;
    void* pUserData;
    uint64_t tailByteCount; // bytes of a short read that did not fill a word; below 8
    uint64_t tailWord;      // those bytes, as they came from the source
    uint32_t nextCacheLine; // next unread word of cacheLines; FLACDEC_CACHE_LINE_WORDS: empty
    uint32_t consumedBits;  // of cache; 64: cache is empty
    uint64_t cacheLines[FLACDEC_CACHE_LINE_WORDS];
    uint64_t cache; // unread bits at the top, consumed ones shifted out (zeros below)
    uint16_t crc16;
    uint64_t crc16Word;         // the current word in stream byte order, first byte on top
    uint32_t crc16SkippedBytes; // leading bytes of crc16Word already folded or before the reset
};

// ---- stream description -------------------------------------------------------------------------

struct flacdec_streaminfo {
    uint16_t minBlockSize;
    uint16_t maxBlockSize;
    uint32_t minFrameSize;
    uint32_t maxFrameSize;
    uint32_t sampleRate;
    uint8_t channels;
    uint8_t bitsPerSample;
    uint64_t totalPCMFrameCount; // 0: unknown
    uint8_t md5[16];
};

// Decodes the 34 bytes of a STREAMINFO block.
void flacdec_decode_streaminfo(const uint8_t* pBlock34, flacdec_streaminfo* pInfo);

struct flacdec_seekpoint {
    uint64_t firstPCMFrame; // all ones: placeholder
    uint64_t byteOffset;    // from the first frame
    uint16_t pcmFrameCount;
};
inline constexpr size_t FLACDEC_SEEKPOINT_SIZE_IN_BYTES = 18;

enum flacdec_container : uint32_t {
    flacdec_container_native = 0,
    flacdec_container_ogg = 1,
    flacdec_container_unknown = 2,
};

// ---- frames -------------------------------------------------------------------------------------

struct flacdec_frame_header {
    uint64_t pcmFrameNumber;   // variable block size: the coded number, else 0
    uint32_t flacFrameNumber;  // fixed block size: the coded number, else 0
    uint32_t sampleRate;       // 0: STREAMINFO's
    uint32_t blockSize;        // up to 65536, so wider than the 16-bit field
    uint8_t channelAssignment; // 0 to 10
    uint8_t bitsPerSample;
    uint8_t crc8;
};

inline constexpr uint8_t FLACDEC_SUBFRAME_CONSTANT = 0;
inline constexpr uint8_t FLACDEC_SUBFRAME_VERBATIM = 1;
inline constexpr uint8_t FLACDEC_SUBFRAME_FIXED = 8;
inline constexpr uint8_t FLACDEC_SUBFRAME_LPC = 32;
inline constexpr uint8_t FLACDEC_SUBFRAME_RESERVED = 255;

inline constexpr uint32_t FLACDEC_MAX_CHANNELS = 8;
inline constexpr uint32_t FLACDEC_MAX_LPC_ORDER = 32;

struct flacdec_subframe {
    uint8_t subframeType;
    uint8_t wastedBitsPerSample;
    uint8_t lpcOrder; // the predictor order of FIXED and LPC
    int32_t* pSamplesS32;
    // The 33-bit side channel of 32-bit stereo is decoded into the wide area instead; null
    // otherwise.
    int64_t* pSamplesS64;
};

struct flacdec_frame {
    flacdec_frame_header header;
    uint32_t pcmFramesRemaining; // 0: no decoded frame pending
    flacdec_subframe subframes[FLACDEC_MAX_CHANNELS];
};

// ---- the decoder --------------------------------------------------------------------------------

struct flacdec {
    bv_allocation_callbacks allocationCallbacks;
    uint32_t sampleRate;
    uint8_t channels;
    uint8_t bitsPerSample;
    uint16_t maxBlockSize;
    uint64_t totalPCMFrameCount;
    flacdec_container container;
    uint32_t seekpointCount;
    flacdec_frame currentFrame;
    uint64_t currentPCMFrame; // the next frame to be delivered
    uint64_t firstFramePos;   // byte position of the first audio frame
    flacdec_memory_stream memoryStream;
    int32_t* pDecodedSamples;       // 64-byte aligned, inside the block
    int64_t* pWideSideSamples;      // 32-bit stereo only: room for one 33-bit channel; else null
    flacdec_seekpoint* pSeekpoints; // inside the block, or null
    void* pOggbs;                   // the Ogg state inside the block, or null
    flacdec_bs bs;                  // last
};

// Null for a stream the module cannot open. A null pAllocationCallbacks selects malloc, realloc
// and free; a given record needs onFree and one of onMalloc and onRealloc.
flacdec* flacdec_open(flacdec_read_proc onRead, flacdec_seek_proc onSeek, void* pUserData,
                      const bv_allocation_callbacks* pAllocationCallbacks);
flacdec* flacdec_open_file(const char* pFileName,
                           const bv_allocation_callbacks* pAllocationCallbacks);
flacdec* flacdec_open_file_w(const wchar_t* pFileName,
                             const bv_allocation_callbacks* pAllocationCallbacks);
// The block must outlive the decoder.
flacdec* flacdec_open_memory(const void* pData, size_t dataSize,
                             const bv_allocation_callbacks* pAllocationCallbacks);
// Closes a FILE the module opened and frees the block; null is ignored.
void flacdec_close(flacdec* pFlac);

// Frames delivered, interleaved in stream channel order. A null buffer discards. Zero for a null
// decoder or count.
uint64_t flacdec_read_pcm_frames_s32(flacdec* pFlac, uint64_t framesToRead, int32_t* pBufferOut);
uint64_t flacdec_read_pcm_frames_s16(flacdec* pFlac, uint64_t framesToRead, int16_t* pBufferOut);
uint64_t flacdec_read_pcm_frames_f32(flacdec* pFlac, uint64_t framesToRead, float* pBufferOut);

// On success currentPCMFrame is the target and the next read delivers it (flac_seek.cpp).
bool flacdec_seek_to_pcm_frame(flacdec* pFlac, uint64_t pcmFrameIndex);

// ---- internal operations shared by decoding, seeking and Ogg ------------------------------------

// Finds and parses the next valid frame header into currentFrame.header; false at end of data.
bool flacdec_read_next_frame_header(flacdec* pFlac);
// Decodes the subframes of the frame whose header is loaded and checks its CRC-16.
flacdec_result flacdec_decode_frame(flacdec* pFlac);
// Walks over the loaded frame without producing samples; pcmFramesRemaining is not changed.
flacdec_result flacdec_skip_frame(flacdec* pFlac);
// Advances by decoding; returns the frames actually passed (added to currentPCMFrame).
uint64_t flacdec_discard_pcm_frames(flacdec* pFlac, uint64_t pcmFramesToDiscard);
// First PCM frame of the loaded header: pcmFrameNumber, else flacFrameNumber * maxBlockSize.
uint64_t flacdec_first_pcm_frame_of_header(const flacdec* pFlac);

// Bit reader operations (false: the byte source ran out). Narrow and fast forms are in
// flac_bitreader.h.
bool flacdec_bs_read_uint(flacdec_bs* bs, uint32_t bitCount, uint32_t* pResult);   // 1 to 32 bits
bool flacdec_bs_read_int(flacdec_bs* bs, uint32_t bitCount, int32_t* pResult);     // 1 to 32 bits
bool flacdec_bs_read_uint64(flacdec_bs* bs, uint32_t bitCount, uint64_t* pResult); // 1 to 64
bool flacdec_bs_skip_bits(flacdec_bs* bs, uint64_t bitsToSkip);
bool flacdec_bs_find_next_sync(flacdec_bs* bs);
// Repositions the byte source from its start (offsetFromStart > 0) and empties the reader.
bool flacdec_bs_seek_to_byte(flacdec_bs* bs, uint64_t offsetFromStart);
flacdec_result flacdec_bs_read_coded_number(flacdec_bs* bs, uint64_t* pNumberOut, uint8_t* pCRCOut);
void flacdec_bs_reset_crc16(flacdec_bs* bs);
uint16_t flacdec_bs_flush_crc16(flacdec_bs* bs); // byte-aligned reader; returns the CRC so far
// An empty reader over the given source.
void flacdec_bs_init(flacdec_bs* bs, flacdec_read_proc onRead, flacdec_seek_proc onSeek,
                     void* pUserData);

// ---- Ogg hooks (flac_ogg.cpp) -------------------------------------------------------------------
//
// The Ogg state begins with the physical byte source; after open the bit reader reads and seeks
// through flacdec__on_read_ogg and flacdec__on_seek_ogg with the state (pOggbs) as user data, so
// the logical FLAC byte stream passes under the bit reader unchanged.

struct flacdec_ogg_source {
    flacdec_read_proc onRead;
    flacdec_seek_proc onSeek;
    void* pUserData;
};

// Room reserved in the open-time record for the Ogg state while the stream is being opened.
inline constexpr size_t FLACDEC_OGG_STATE_CAPACITY = 66 * 1024;

// What the open knows before the block exists.
struct flacdec_open_info {
    // The source the open reads: the physical one, then, once flacdec_ogg_open has redirected
    // it, the Ogg logical stream (the metadata scan runs over it).
    flacdec_read_proc onRead;
    flacdec_seek_proc onSeek;
    void* pUserData;
    flacdec_container container;
    uint64_t runningFilePos; // bytes read or skipped from the start of the source
    flacdec_streaminfo streaminfo;
    bool streaminfoIsLast;
    // Set by flacdec_ogg_open: the Ogg state, built in place here (it begins with a
    // flacdec_ogg_source), and copied behind the seek points once the block exists.
    alignas(16) unsigned char oggState[FLACDEC_OGG_STATE_CAPACITY];
};

// The Ogg path of the open, called after the four bytes "OggS" were read from the physical
// source: finds the FLAC logical stream and fills streaminfo, streaminfoIsLast, container,
// runningFilePos (the logical position after STREAMINFO, 51: logical positions count from the
// identification packet's first byte) and oggState (whose flacdec_ogg_source holds the
// physical source), and points onRead, onSeek and pUserData at flacdec__on_read_ogg and
// flacdec__on_seek_ogg over oggState. The open then scans the metadata through them, copies
// oggState behind the seek points (pOggbs) and points the bit reader there. False when no FLAC
// stream was found.
bool flacdec_ogg_open(flacdec_open_info* pInfo);
// Bytes of the Ogg state copied into the block.
size_t flacdec_ogg_state_size();
size_t flacdec__on_read_ogg(void* pUserData, void* pBufferOut, size_t bytesToRead);
bool flacdec__on_seek_ogg(void* pUserData, int32_t offset, flacdec_seek_origin origin);
bool flacdec_ogg_seek_to_pcm_frame(flacdec* pFlac, uint64_t pcmFrameIndex);

// ---- processor features -------------------------------------------------------------------------

struct flacdec_cpu_features {
    bool sse2;
    bool sse41;
    bool lzcnt;
};
// Detected once per process, at the first open.
const flacdec_cpu_features& flacdec_cpu();
void flacdec_detect_cpu();
// Replaces the detected flags (tests compare the scalar and vector paths with it).
void flacdec_set_cpu_features(const flacdec_cpu_features& features);
