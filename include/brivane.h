/*
 * brivane: cross-platform audio playback, capture, decoding and PCM processing.
 *
 * This is the library's one public header. It compiles as C99 and as C++.
 *
 * General rules for every function declared here:
 * - Nothing throws. Every failure is a returned bv_result (negative), or, for functions that
 *   return a count or a pointer, a zero count or a null pointer.
 * - Results: functions returning bv_result give BV_SUCCESS (0) or a negative code. Unless a
 *   comment says otherwise, a null object, config or required output pointer gives
 *   BV_INVALID_ARGS, and functions returning void, a count or a pointer do nothing and give 0
 *   or null for a null object. Section comments list the other codes.
 * - Threads: unless a function says otherwise it may be called from any thread, but one object
 *   is used by one thread at a time (no two calls on it overlap, _init and _uninit included).
 *   Functions that are thread-safe per object say so.
 * - The audio thread: a device's data callback runs in real time and may only call functions
 *   that neither allocate, lock nor do I/O. The sections marked "safe on the audio thread" hold
 *   such functions (PCM conversion, volume, filters, channel maps, converters, resamplers, ring
 *   buffers, data sources over memory, generators); anything that allocates, posts to a log,
 *   opens or writes files, or initialises objects is not.
 * - Objects live in memory that the caller provides and must stay in place until their _uninit.
 */
#ifndef BRIVANE_H
#define BRIVANE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(BRIVANE_BUILDING)
#define BV_API __declspec(dllexport)
#elif defined(BRIVANE_STATIC)
#define BV_API
#else
#define BV_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define BV_API __attribute__((visibility("default")))
#else
#define BV_API
#endif

/* Enumerations are 32-bit ints on both sides: in C++ they get int as their fixed underlying type,
 * so that any value a caller passes (including unknown ones, which the library handles) is
 * well-defined. */
#ifdef __cplusplus
#define BV_ENUM_BASE : int
#else
#define BV_ENUM_BASE
#endif

/* ============================================================================================
 * Foundation: version, result codes, formats, memory
 * ========================================================================================== */

#define BV_VERSION_MAJOR    0
#define BV_VERSION_MINOR    10
#define BV_VERSION_REVISION 42
#define BV_VERSION_STRING   "0.10.42"

typedef uint32_t bv_bool32;
typedef uint8_t bv_bool8;
#define BV_TRUE  1
#define BV_FALSE 0

/* Result codes: 0 is success, failures are negative. */
typedef int32_t bv_result;
#define BV_SUCCESS                        0
#define BV_ERROR                          -1
#define BV_INVALID_ARGS                   -2
#define BV_INVALID_OPERATION              -3
#define BV_OUT_OF_MEMORY                  -4
#define BV_OUT_OF_RANGE                   -5
#define BV_PERMISSION_DENIED              -6
#define BV_DOES_NOT_EXIST                 -7
#define BV_ALREADY_EXISTS                 -8
#define BV_TOO_MANY_OPEN_FILES            -9
#define BV_INVALID_FILE                   -10
#define BV_TOO_LARGE                      -11
#define BV_PATH_TOO_LONG                  -12
#define BV_NAME_TOO_LONG                  -13
#define BV_NOT_A_DIRECTORY                -14
#define BV_IS_A_DIRECTORY                 -15
#define BV_DIRECTORY_NOT_EMPTY            -16
#define BV_AT_END                         -17
#define BV_NO_SPACE                       -18
#define BV_BUSY                           -19
#define BV_IO_ERROR                       -20
#define BV_INTERRUPTED                    -21
#define BV_UNAVAILABLE                    -22
#define BV_ALREADY_IN_USE                 -23
#define BV_BAD_ADDRESS                    -24
#define BV_ILLEGAL_SEEK                   -25
#define BV_BROKEN_PIPE                    -26
#define BV_DEADLOCK                       -27
#define BV_TOO_MANY_LINKS                 -28
#define BV_NOT_IMPLEMENTED                -29
#define BV_NO_MESSAGE                     -30
#define BV_INVALID_MESSAGE                -31
#define BV_NO_DATA_AVAILABLE              -32
#define BV_INVALID_DATA                   -33
#define BV_TIMEOUT                        -34
#define BV_NETWORK_UNAVAILABLE            -35
#define BV_NOT_UNIQUE                     -36
#define BV_NOT_A_SOCKET                   -37
#define BV_DESTINATION_ADDRESS_REQUIRED   -38
#define BV_PROTOCOL_WRONG_TYPE            -39
#define BV_PROTOCOL_NOT_AVAILABLE         -40
#define BV_PROTOCOL_NOT_SUPPORTED         -41
#define BV_PROTOCOL_FAMILY_NOT_SUPPORTED  -42
#define BV_ADDRESS_FAMILY_NOT_SUPPORTED   -43
#define BV_SOCKET_TYPE_NOT_SUPPORTED      -44
#define BV_CONNECTION_RESET               -45
#define BV_ALREADY_CONNECTED              -46
#define BV_NOT_CONNECTED                  -47
#define BV_CONNECTION_REFUSED             -48
#define BV_NO_HOST                        -49
#define BV_IN_PROGRESS                    -50
#define BV_CANCELLED                      -51
#define BV_MEMORY_ALREADY_MAPPED          -52
#define BV_FORMAT_NOT_SUPPORTED           -100
#define BV_DEVICE_TYPE_NOT_SUPPORTED      -101
#define BV_SHARE_MODE_NOT_SUPPORTED       -102
#define BV_NO_BACKEND                     -103
#define BV_NO_DEVICE                      -104
#define BV_API_NOT_FOUND                  -105
#define BV_INVALID_DEVICE_CONFIG          -106
#define BV_DEVICE_NOT_INITIALIZED         -200
#define BV_DEVICE_ALREADY_INITIALIZED     -201
#define BV_DEVICE_NOT_STARTED             -202
#define BV_DEVICE_NOT_STOPPED             -203
#define BV_FAILED_TO_INIT_BACKEND         -300
#define BV_FAILED_TO_OPEN_BACKEND_DEVICE  -301
#define BV_FAILED_TO_START_BACKEND_DEVICE -302
#define BV_FAILED_TO_STOP_BACKEND_DEVICE  -303

/* Sample formats. Samples are little-endian; s24 is three bytes per sample, packed. */
typedef enum bv_format BV_ENUM_BASE {
    bv_format_unknown = 0, /* in configurations: use the native or default format */
    bv_format_u8 = 1,      /* 0..255, silence at 128 */
    bv_format_s16 = 2,
    bv_format_s24 = 3,
    bv_format_s32 = 4,
    bv_format_f32 = 5, /* nominal range -1..1 */
    bv_format_count
} bv_format;

#define BV_MIN_CHANNELS 1
#define BV_MAX_CHANNELS 32

/* The functions of this section keep no state: any thread, safe on the audio thread (the
 * allocation functions excepted: they are as safe as the callbacks or heap behind them). */

/* Stores 0, 10 and 42 through each pointer that is not null. */
BV_API void bv_version(uint32_t* pMajor, uint32_t* pMinor, uint32_t* pRevision);
/* Returns "0.10.42". */
BV_API const char* bv_version_string(void);
/* Returns the constant description of a result; "Unknown error" for codes without one. */
BV_API const char* bv_result_description(bv_result result);
/* Returns the constant name of a format; "Invalid" for values outside the format table. */
BV_API const char* bv_get_format_name(bv_format format);
/* Bytes per sample: 0 for bv_format_unknown and for values outside the table. */
BV_API uint32_t bv_get_bytes_per_sample(bv_format format);

/*
 * Allocation callbacks. Objects that keep callbacks store a copy: no record, or a record with all
 * four members null, means the process heap; a record must otherwise set onFree and at least one
 * of onMalloc and onRealloc. Callbacks run on whatever thread allocates, including device worker
 * threads, so they must be thread-safe when objects are used from several threads.
 */
typedef struct bv_allocation_callbacks {
    void* pUserData;
    void* (*onMalloc)(size_t sz, void* pUserData);
    void* (*onRealloc)(void* p, size_t sz, void* pUserData);
    void (*onFree)(void* p, void* pUserData);
} bv_allocation_callbacks;

/* With a null record: the process heap. Otherwise onMalloc, else onRealloc(NULL, size), else
 * NULL. */
BV_API void* bv_malloc(size_t sz, const bv_allocation_callbacks* pAllocationCallbacks);
/* With a null record: like realloc, but size 0 frees p and returns NULL. With a record: its
 * onRealloc, or NULL (p untouched) when it has none. */
BV_API void* bv_realloc(void* p, size_t sz, const bv_allocation_callbacks* pAllocationCallbacks);
/* With a null record: frees to the process heap. With a record: onFree when p and onFree are set.
 */
BV_API void bv_free(void* p, const bv_allocation_callbacks* pAllocationCallbacks);
/* A block of at least sz bytes at a multiple of alignment (a power of two), or NULL. Alignment 0,
 * or a size too large to pad, gives NULL. Free it with bv_aligned_free and the same record. */
BV_API void* bv_aligned_malloc(size_t sz, size_t alignment,
                               const bv_allocation_callbacks* pAllocationCallbacks);
BV_API void bv_aligned_free(void* p, const bv_allocation_callbacks* pAllocationCallbacks);

/* ============================================================================================
 * Foundation: string utilities
 *
 * The bounded routines return 0, 22 (bad argument or unterminated destination) or 34
 * (destination too small), the same numbers on every platform. Sizes count characters and
 * include the terminator; a count of SIZE_MAX means "truncate to fit". Any thread; all but the
 * two copy functions (which allocate) are safe on the audio thread.
 * ========================================================================================== */

BV_API int bv_strcpy_s(char* dst, size_t dstSizeInBytes, const char* src);
BV_API int bv_wcscpy_s(wchar_t* dst, size_t dstCap, const wchar_t* src);
BV_API int bv_strncpy_s(char* dst, size_t dstSizeInBytes, const char* src, size_t count);
BV_API int bv_strcat_s(char* dst, size_t dstSizeInBytes, const char* src);
BV_API int bv_strncat_s(char* dst, size_t dstSizeInBytes, const char* src, size_t count);
/* Radix 2..36, lower-case digits; a minus sign only for negative values in radix 10. 0 or 22. */
BV_API int bv_itoa_s(int32_t value, char* dst, size_t dstSizeInBytes, int radix);
/* Null-tolerant: equal pointers give 0, a null str1 -1, a null str2 1; else the byte difference. */
BV_API int bv_strcmp(const char* str1, const char* str2);
/* dst = srcA followed by srcB, each truncated to fit. */
BV_API int bv_strappend(char* dst, size_t dstSize, const char* srcA, const char* srcB);
/* A copy through the allocation callbacks (NULL record: process heap); free with bv_free. Null
 * for a null src or a failed allocation. */
BV_API char* bv_copy_string(const char* src, const bv_allocation_callbacks* pAllocationCallbacks);
BV_API wchar_t* bv_copy_string_w(const wchar_t* src,
                                 const bv_allocation_callbacks* pAllocationCallbacks);

/* ============================================================================================
 * Foundation: threads and synchronisation
 *
 * Mutex, event and semaphore are opaque records sized for the platform; they hold no heap memory.
 * Pass only initialised objects; null pointers give BV_INVALID_ARGS or do nothing. Lock, unlock,
 * wait, signal and release may be called from any thread at the same time; _init and _uninit
 * must not overlap any other use of the object.
 *
 * On the audio thread: spinlocks take no system lock (but spin while held elsewhere). Mutex
 * locks and the waits block. bv_event_signal and bv_semaphore_release never wait for another
 * thread's work, but on POSIX systems they hold the object's internal mutex for a few
 * instructions (Windows: one system call); they are the library's only way to wake a waiting
 * thread, so a callback that signals should do so sparingly.
 * ========================================================================================== */

#if defined(_WIN32)
#define BV_MUTEX_STORAGE_SIZE     8
#define BV_EVENT_STORAGE_SIZE     8
#define BV_SEMAPHORE_STORAGE_SIZE 8
#else
#define BV_MUTEX_STORAGE_SIZE     64
#define BV_EVENT_STORAGE_SIZE     128
#define BV_SEMAPHORE_STORAGE_SIZE 128
#endif

typedef uint32_t bv_spinlock; /* 0 free, 1 held; zeroed storage is a free spinlock */

typedef union bv_mutex {
    void* pHandle;
    uint64_t alignment;
    unsigned char opaque[BV_MUTEX_STORAGE_SIZE];
} bv_mutex; /* non-recursive lock */

typedef union bv_event {
    void* pHandle;
    uint64_t alignment;
    unsigned char opaque[BV_EVENT_STORAGE_SIZE];
} bv_event; /* auto-reset: one signal lets one present or future wait through */

typedef union bv_semaphore {
    void* pHandle;
    uint64_t alignment;
    unsigned char opaque[BV_SEMAPHORE_STORAGE_SIZE];
} bv_semaphore; /* counting, maximum 2147483647 */

typedef union bv_thread {
    void* pHandle;
    uint64_t id;
} bv_thread;

typedef enum bv_thread_priority BV_ENUM_BASE {
    BV_THREAD_PRIORITY_IDLE = -5,
    BV_THREAD_PRIORITY_LOWEST = -4,
    BV_THREAD_PRIORITY_LOW = -3,
    BV_THREAD_PRIORITY_NORMAL = -2,
    BV_THREAD_PRIORITY_HIGH = -1,
    BV_THREAD_PRIORITY_HIGHEST = 0,
    BV_THREAD_PRIORITY_REALTIME = 1,
    BV_THREAD_PRIORITY_DEFAULT = 0
} bv_thread_priority;

/* Spinlocks: BV_INVALID_ARGS for a null pointer, else BV_SUCCESS. */
BV_API bv_result bv_spinlock_lock(volatile bv_spinlock* pSpinlock);
BV_API bv_result bv_spinlock_lock_noyield(volatile bv_spinlock* pSpinlock);
BV_API bv_result bv_spinlock_unlock(volatile bv_spinlock* pSpinlock);

/* Init results: BV_SUCCESS, BV_INVALID_ARGS, or the translated system error. The void functions
 * do nothing for null. */
BV_API bv_result bv_mutex_init(bv_mutex* pMutex);
BV_API void bv_mutex_uninit(bv_mutex* pMutex);
BV_API void bv_mutex_lock(bv_mutex* pMutex);
BV_API void bv_mutex_unlock(bv_mutex* pMutex);

BV_API bv_result bv_event_init(bv_event* pEvent);
BV_API void bv_event_uninit(bv_event* pEvent);
/* Waits without limit: BV_SUCCESS or the translated system error (never BV_TIMEOUT). */
BV_API bv_result bv_event_wait(bv_event* pEvent);
/* BV_SUCCESS or the translated system error. Signals do not accumulate. */
BV_API bv_result bv_event_signal(bv_event* pEvent);

/* BV_INVALID_ARGS also for a negative initial value. */
BV_API bv_result bv_semaphore_init(int initialValue, bv_semaphore* pSemaphore);
BV_API void bv_semaphore_uninit(bv_semaphore* pSemaphore);
/* Waits without limit for a count above 0 and takes one. */
BV_API bv_result bv_semaphore_wait(bv_semaphore* pSemaphore);
/* Adds one; at the maximum count the translated system error (BV_OUT_OF_RANGE on POSIX). */
BV_API bv_result bv_semaphore_release(bv_semaphore* pSemaphore);

/* ============================================================================================
 * Foundation: logging
 *
 * A log fans messages out to up to four callbacks. Callbacks run on the posting thread with the
 * log's lock held: they must not post to, register on or unregister from the same log. Debug
 * messages are refused with BV_INVALID_ARGS and never delivered.
 *
 * Registering, unregistering and posting are serialised by the log's lock and may be called from
 * any thread at once; init and uninit must not overlap any other use. Posting locks (and long
 * formatted messages allocate): not from the audio thread.
 * ========================================================================================== */

#define BV_LOG_LEVEL_DEBUG       4
#define BV_LOG_LEVEL_INFO        3
#define BV_LOG_LEVEL_WARNING     2
#define BV_LOG_LEVEL_ERROR       1
#define BV_LOG_CALLBACK_CAPACITY 4

/* Runs on the posting thread, which may be a device's audio thread when a device reports an
 * error there; it should return promptly. */
typedef void (*bv_log_message_proc)(void* pUserData, uint32_t level, const char* pMessage);

typedef struct bv_log_callback {
    bv_log_message_proc onMessage;
    void* pUserData;
} bv_log_callback;

typedef struct bv_log {
    bv_log_callback callbacks[BV_LOG_CALLBACK_CAPACITY];
    uint32_t callbackCount;
    bv_allocation_callbacks allocationCallbacks;
    bv_mutex lock;
} bv_log;

/* "DEBUG", "INFO", "WARNING", or "ERROR" for every other value. */
BV_API const char* bv_log_level_to_string(uint32_t logLevel);
BV_API bv_log_callback bv_log_callback_init(bv_log_message_proc onMessage, void* pUserData);
/* BV_INVALID_ARGS for null, else the result of creating the lock. Unusable allocation callbacks
 * are not refused: long formatted messages then fail with BV_OUT_OF_MEMORY. */
BV_API bv_result bv_log_init(const bv_allocation_callbacks* pAllocationCallbacks, bv_log* pLog);
BV_API void bv_log_uninit(bv_log* pLog);
/* BV_INVALID_ARGS for a null log or onMessage; BV_OUT_OF_MEMORY when four callbacks are
 * registered already. */
BV_API bv_result bv_log_register_callback(bv_log* pLog, bv_log_callback callback);
/* Removes every entry with the same onMessage, whatever its user data. BV_SUCCESS also when
 * there was none; BV_INVALID_ARGS for a null log. */
BV_API bv_result bv_log_unregister_callback(bv_log* pLog, bv_log_callback callback);
/* BV_INVALID_ARGS for a null log or message or the debug level; else BV_SUCCESS. */
BV_API bv_result bv_log_post(bv_log* pLog, uint32_t level, const char* pMessage);
/* Messages below 1024 bytes are formatted on the stack; longer ones take one heap block.
 * Besides bv_log_post's results: BV_INVALID_OPERATION when formatting fails, BV_OUT_OF_MEMORY
 * when the block cannot be had. */
BV_API bv_result bv_log_postv(bv_log* pLog, uint32_t level, const char* pFormat, va_list args)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 0)))
#endif
    ;
BV_API bv_result bv_log_postf(bv_log* pLog, uint32_t level, const char* pFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* ============================================================================================
 * PCM: sample format conversion and dithering
 *
 * Counts are in samples. Only conversions from a wider format to u8 or s16 dither; they draw
 * from one process-wide generator (seeded 4321 at load) in sample order. NaN converts to 0
 * (128 for u8). Source and destination must not overlap, except that dst == src is allowed when
 * the output sample is not wider than the input sample.
 *
 * Every function of the PCM sections returns nothing or a plain value, allocates nothing and
 * takes no lock: any thread, safe on the audio thread. Dithering conversions on several threads
 * at once are safe, but their draws from the shared generator then have no defined order.
 * ========================================================================================== */

typedef enum bv_dither_mode BV_ENUM_BASE {
    bv_dither_mode_none = 0,
    bv_dither_mode_rectangle = 1,
    bv_dither_mode_triangle = 2
} bv_dither_mode;

#define BV_DEFAULT_LCG_SEED 4321

typedef struct bv_lcg {
    int32_t state;
} bv_lcg;

BV_API void bv_pcm_u8_to_u8(void* dst, const void* src, uint64_t count, bv_dither_mode ditherMode);
BV_API void bv_pcm_u8_to_s16(void* dst, const void* src, uint64_t count, bv_dither_mode ditherMode);
BV_API void bv_pcm_u8_to_s24(void* dst, const void* src, uint64_t count, bv_dither_mode ditherMode);
BV_API void bv_pcm_u8_to_s32(void* dst, const void* src, uint64_t count, bv_dither_mode ditherMode);
BV_API void bv_pcm_u8_to_f32(void* dst, const void* src, uint64_t count, bv_dither_mode ditherMode);
BV_API void bv_pcm_s16_to_u8(void* dst, const void* src, uint64_t count, bv_dither_mode ditherMode);
BV_API void bv_pcm_s16_to_s16(void* dst, const void* src, uint64_t count,
                              bv_dither_mode ditherMode);
BV_API void bv_pcm_s16_to_s24(void* dst, const void* src, uint64_t count,
                              bv_dither_mode ditherMode);
BV_API void bv_pcm_s16_to_s32(void* dst, const void* src, uint64_t count,
                              bv_dither_mode ditherMode);
BV_API void bv_pcm_s16_to_f32(void* dst, const void* src, uint64_t count,
                              bv_dither_mode ditherMode);
BV_API void bv_pcm_s24_to_u8(void* dst, const void* src, uint64_t count, bv_dither_mode ditherMode);
BV_API void bv_pcm_s24_to_s16(void* dst, const void* src, uint64_t count,
                              bv_dither_mode ditherMode);
BV_API void bv_pcm_s24_to_s24(void* dst, const void* src, uint64_t count,
                              bv_dither_mode ditherMode);
BV_API void bv_pcm_s24_to_s32(void* dst, const void* src, uint64_t count,
                              bv_dither_mode ditherMode);
BV_API void bv_pcm_s24_to_f32(void* dst, const void* src, uint64_t count,
                              bv_dither_mode ditherMode);
BV_API void bv_pcm_s32_to_u8(void* dst, const void* src, uint64_t count, bv_dither_mode ditherMode);
BV_API void bv_pcm_s32_to_s16(void* dst, const void* src, uint64_t count,
                              bv_dither_mode ditherMode);
BV_API void bv_pcm_s32_to_s24(void* dst, const void* src, uint64_t count,
                              bv_dither_mode ditherMode);
BV_API void bv_pcm_s32_to_s32(void* dst, const void* src, uint64_t count,
                              bv_dither_mode ditherMode);
BV_API void bv_pcm_s32_to_f32(void* dst, const void* src, uint64_t count,
                              bv_dither_mode ditherMode);
BV_API void bv_pcm_f32_to_u8(void* dst, const void* src, uint64_t count, bv_dither_mode ditherMode);
BV_API void bv_pcm_f32_to_s16(void* dst, const void* src, uint64_t count,
                              bv_dither_mode ditherMode);
BV_API void bv_pcm_f32_to_s24(void* dst, const void* src, uint64_t count,
                              bv_dither_mode ditherMode);
BV_API void bv_pcm_f32_to_s32(void* dst, const void* src, uint64_t count,
                              bv_dither_mode ditherMode);
BV_API void bv_pcm_f32_to_f32(void* dst, const void* src, uint64_t count,
                              bv_dither_mode ditherMode);

/* Equal formats copy bytes; a pair involving bv_format_unknown (or any invalid value) writes
 * nothing. */
BV_API void bv_pcm_convert(void* dst, bv_format formatOut, const void* src, bv_format formatIn,
                           uint64_t sampleCount, bv_dither_mode ditherMode);
BV_API void bv_convert_pcm_frames_format(void* dst, bv_format formatOut, const void* src,
                                         bv_format formatIn, uint64_t frameCount, uint32_t channels,
                                         bv_dither_mode ditherMode);

/* Interleaving writes dst[frame * channels + channel] = src[channel][frame]; deinterleaving is the
 * inverse. Samples are moved, not converted. */
BV_API void bv_pcm_interleave_u8(void* dst, const void** src, uint64_t frameCount,
                                 uint32_t channels);
BV_API void bv_pcm_interleave_s16(void* dst, const void** src, uint64_t frameCount,
                                  uint32_t channels);
BV_API void bv_pcm_interleave_s24(void* dst, const void** src, uint64_t frameCount,
                                  uint32_t channels);
BV_API void bv_pcm_interleave_s32(void* dst, const void** src, uint64_t frameCount,
                                  uint32_t channels);
BV_API void bv_pcm_interleave_f32(void* dst, const void** src, uint64_t frameCount,
                                  uint32_t channels);
BV_API void bv_pcm_deinterleave_u8(void** dst, const void* src, uint64_t frameCount,
                                   uint32_t channels);
BV_API void bv_pcm_deinterleave_s16(void** dst, const void* src, uint64_t frameCount,
                                    uint32_t channels);
BV_API void bv_pcm_deinterleave_s24(void** dst, const void* src, uint64_t frameCount,
                                    uint32_t channels);
BV_API void bv_pcm_deinterleave_s32(void** dst, const void* src, uint64_t frameCount,
                                    uint32_t channels);
BV_API void bv_pcm_deinterleave_f32(void** dst, const void* src, uint64_t frameCount,
                                    uint32_t channels);
/* Any format; nothing happens when either buffer pointer is null. */
BV_API void bv_interleave_pcm_frames(bv_format format, uint32_t channels, uint64_t frameCount,
                                     const void** ppDeinterleavedPCMFrames,
                                     void* pInterleavedPCMFrames);
BV_API void bv_deinterleave_pcm_frames(bv_format format, uint32_t channels, uint64_t frameCount,
                                       const void* pInterleavedPCMFrames,
                                       void** ppDeinterleavedPCMFrames);

/* ============================================================================================
 * PCM: frames, volume and gain
 *
 * Any thread, safe on the audio thread (see the section above).
 * ========================================================================================== */

/* 32-bit arithmetic: keep frames x 1000 and milliseconds x rate below 2^32. 0 for a rate of 0. */
BV_API uint32_t bv_calculate_buffer_size_in_milliseconds_from_frames(uint32_t bufferSizeInFrames,
                                                                     uint32_t sampleRate);
BV_API uint32_t bv_calculate_buffer_size_in_frames_from_milliseconds(
    uint32_t bufferSizeInMilliseconds, uint32_t sampleRate);
/* base x scale in single precision, truncated; never 0. */
BV_API uint32_t bv_scale_buffer_size(uint32_t baseBufferSize, float scale);

/* Copies frames; nothing when dst == src. Other overlaps are not supported. */
BV_API void bv_copy_pcm_frames(void* dst, const void* src, uint64_t frameCount, bv_format format,
                               uint32_t channels);
/* 128 for u8, zero bytes otherwise. */
BV_API void bv_silence_pcm_frames(void* p, uint64_t frameCount, bv_format format,
                                  uint32_t channels);
BV_API void* bv_offset_pcm_frames_ptr(void* p, uint64_t offsetInFrames, bv_format format,
                                      uint32_t channels);
BV_API const void* bv_offset_pcm_frames_const_ptr(const void* p, uint64_t offsetInFrames,
                                                  bv_format format, uint32_t channels);
/* Limits samples to -1..1 in place; NaN stays. */
BV_API void bv_clip_samples_f32(float* p, uint64_t sampleCount);

/* Volume: y = x x factor per sample, truncating toward zero for integers; no clipping (integer
 * results beyond the format's range saturate). dst may equal src; null buffers do nothing. */
BV_API void bv_copy_and_apply_volume_factor_u8(uint8_t* pSamplesOut, const uint8_t* pSamplesIn,
                                               uint64_t sampleCount, float factor);
BV_API void bv_copy_and_apply_volume_factor_s16(int16_t* pSamplesOut, const int16_t* pSamplesIn,
                                                uint64_t sampleCount, float factor);
BV_API void bv_copy_and_apply_volume_factor_s24(void* pSamplesOut, const void* pSamplesIn,
                                                uint64_t sampleCount, float factor);
BV_API void bv_copy_and_apply_volume_factor_s32(int32_t* pSamplesOut, const int32_t* pSamplesIn,
                                                uint64_t sampleCount, float factor);
BV_API void bv_copy_and_apply_volume_factor_f32(float* pSamplesOut, const float* pSamplesIn,
                                                uint64_t sampleCount, float factor);
BV_API void bv_apply_volume_factor_u8(uint8_t* pSamples, uint64_t sampleCount, float factor);
BV_API void bv_apply_volume_factor_s16(int16_t* pSamples, uint64_t sampleCount, float factor);
BV_API void bv_apply_volume_factor_s24(void* pSamples, uint64_t sampleCount, float factor);
BV_API void bv_apply_volume_factor_s32(int32_t* pSamples, uint64_t sampleCount, float factor);
BV_API void bv_apply_volume_factor_f32(float* pSamples, uint64_t sampleCount, float factor);
BV_API void bv_copy_and_apply_volume_factor_pcm_frames_u8(uint8_t* pFramesOut,
                                                          const uint8_t* pFramesIn,
                                                          uint64_t frameCount, uint32_t channels,
                                                          float factor);
BV_API void bv_copy_and_apply_volume_factor_pcm_frames_s16(int16_t* pFramesOut,
                                                           const int16_t* pFramesIn,
                                                           uint64_t frameCount, uint32_t channels,
                                                           float factor);
BV_API void bv_copy_and_apply_volume_factor_pcm_frames_s24(void* pFramesOut, const void* pFramesIn,
                                                           uint64_t frameCount, uint32_t channels,
                                                           float factor);
BV_API void bv_copy_and_apply_volume_factor_pcm_frames_s32(int32_t* pFramesOut,
                                                           const int32_t* pFramesIn,
                                                           uint64_t frameCount, uint32_t channels,
                                                           float factor);
BV_API void bv_copy_and_apply_volume_factor_pcm_frames_f32(float* pFramesOut,
                                                           const float* pFramesIn,
                                                           uint64_t frameCount, uint32_t channels,
                                                           float factor);
BV_API void bv_apply_volume_factor_pcm_frames_u8(uint8_t* pFrames, uint64_t frameCount,
                                                 uint32_t channels, float factor);
BV_API void bv_apply_volume_factor_pcm_frames_s16(int16_t* pFrames, uint64_t frameCount,
                                                  uint32_t channels, float factor);
BV_API void bv_apply_volume_factor_pcm_frames_s24(void* pFrames, uint64_t frameCount,
                                                  uint32_t channels, float factor);
BV_API void bv_apply_volume_factor_pcm_frames_s32(int32_t* pFrames, uint64_t frameCount,
                                                  uint32_t channels, float factor);
BV_API void bv_apply_volume_factor_pcm_frames_f32(float* pFrames, uint64_t frameCount,
                                                  uint32_t channels, float factor);
/* Any format; other format values do nothing. */
BV_API void bv_copy_and_apply_volume_factor_pcm_frames(void* pFramesOut, const void* pFramesIn,
                                                       uint64_t frameCount, bv_format format,
                                                       uint32_t channels, float factor);
BV_API void bv_apply_volume_factor_pcm_frames(void* pFrames, uint64_t frameCount, bv_format format,
                                              uint32_t channels, float factor);

/* 20 log10(factor); 0 gives negative infinity. */
BV_API float bv_factor_to_gain_db(float factor);
BV_API float bv_gain_db_to_factor(float gain);
/* out = a x (1 - factor) + b x factor for `channels` samples; pOut may equal either input. */
BV_API void bv_blend_f32(float* pOut, const float* pInA, const float* pInB, float factor,
                         uint32_t channels);

/* ============================================================================================
 * Filters: biquad, low-pass, high-pass, band-pass, notch, peaking and shelving
 *
 * Every filter takes bv_format_f32 or bv_format_s16 (Q14 fixed-point coefficients) and 1 to 32
 * channels of interleaved frames, keeps per-channel state inside the object and allocates
 * nothing. Process functions accept pFramesOut == pFramesIn and return BV_INVALID_ARGS for a
 * null filter or buffer. _reinit changes coefficients and keeps the state; a change of format,
 * channel count or order gives BV_INVALID_OPERATION. Filters are used by one thread at a time
 * and are safe on the audio thread.
 *
 * Results of _init and _reinit: BV_SUCCESS; BV_INVALID_ARGS for a null config or filter, a format
 * other than f32 or s16, a channel count outside 1..32, a biquad a0 of 0, an order above 8 (or
 * an odd band-pass order). _init clears the filter first. Process functions on a filter whose
 * init failed give BV_INVALID_OPERATION. _get_latency returns the filter's order (0 for null);
 * _config_init only fills the record.
 *
 * Designs stay stable for every design frequency up to Nyquist, in both formats. The one-pole
 * sections' pole lies within 0..1. A second-order section whose poles the format cannot hold
 * inside the unit circle with a margin (a design frequency within about 1/13000 of the sample
 * rate of DC or Nyquist in f32, about 1/400 in Q14, or a q too high for the format) is replaced.
 * Where its poles crowd z = -1 (near Nyquist, or such a q above fs/4) it becomes its design's gain
 * at DC, flat: a low-pass passes its input unchanged, a high-pass or band-pass passes nothing, a
 * notch or peak passes its input, a low shelf applies its gain and a high shelf none.
 * Where they crowd z = +1 (near DC, or such a q below fs/4) a low-, high- or band-pass keeps its
 * rounded numerator (the high- and band-pass their exact zero at DC) and takes the nearest poles
 * the format holds: the same q at the lowest frequency it holds, about fs/13000 in f32 and fs/400
 * in Q14 (3.7 Hz and 120 Hz at 48 kHz), to which its cutoff or centre then rises, or the highest
 * q it holds. In Q14 a low-pass there keeps only the few steps its numerator truncates to, which
 * lowers its passband gain (about -12 dB at 100 Hz of 48 kHz), and it is silent below about
 * fs/570, where that numerator is 0. A notch, peak or shelf there becomes its gain at Nyquist. The
 * Q14 recurrence truncates its output before feeding it back; a section at the format's limit
 * amplifies that truncation up to 4096 times at DC, so it may add a DC offset of up to 4096 LSB.
 * bv_biquad takes its coefficients as given.
 * ========================================================================================== */

/* A coefficient or state slot: float for f32 filters, Q14 (value x 16384) for s16 filters. */
typedef union bv_biquad_coefficient {
    float f32;
    int32_t s32;
} bv_biquad_coefficient;

typedef struct bv_biquad_config {
    bv_format format;
    uint32_t channels;
    double b0;
    double b1;
    double b2;
    double a0;
    double a1;
    double a2;
} bv_biquad_config;

typedef struct bv_biquad {
    bv_format format;
    uint32_t channels;
    bv_biquad_coefficient b0;
    bv_biquad_coefficient b1;
    bv_biquad_coefficient b2;
    bv_biquad_coefficient a1;
    bv_biquad_coefficient a2;
    bv_biquad_coefficient r1[BV_MAX_CHANNELS];
    bv_biquad_coefficient r2[BV_MAX_CHANNELS];
} bv_biquad;

BV_API bv_biquad_config bv_biquad_config_init(bv_format format, uint32_t channels, double b0,
                                              double b1, double b2, double a0, double a1,
                                              double a2);
BV_API bv_result bv_biquad_init(const bv_biquad_config* pConfig, bv_biquad* pBQ);
BV_API bv_result bv_biquad_reinit(const bv_biquad_config* pConfig, bv_biquad* pBQ);
BV_API bv_result bv_biquad_process_pcm_frames(bv_biquad* pBQ, void* pFramesOut,
                                              const void* pFramesIn, uint64_t frameCount);
BV_API uint32_t bv_biquad_get_latency(const bv_biquad* pBQ);

/* First- and second-order low-pass. A cutoff at or above half the sample rate gives an exact
 * passthrough. */
typedef struct bv_lpf1_config {
    bv_format format;
    uint32_t channels;
    uint32_t sampleRate;
    double cutoffFrequency;
    double q;
} bv_lpf1_config, bv_lpf2_config;

typedef struct bv_lpf1 {
    bv_format format;
    uint32_t channels;
    bv_biquad_coefficient a;
    bv_biquad_coefficient r1[BV_MAX_CHANNELS];
} bv_lpf1;

typedef struct bv_lpf2 {
    bv_biquad bq;
} bv_lpf2;

BV_API bv_lpf1_config bv_lpf1_config_init(bv_format format, uint32_t channels, uint32_t sampleRate,
                                          double cutoffFrequency);
/* A q of exactly 0 becomes 0.707107. */
BV_API bv_lpf2_config bv_lpf2_config_init(bv_format format, uint32_t channels, uint32_t sampleRate,
                                          double cutoffFrequency, double q);
BV_API bv_result bv_lpf1_init(const bv_lpf1_config* pConfig, bv_lpf1* pLPF);
BV_API bv_result bv_lpf1_reinit(const bv_lpf1_config* pConfig, bv_lpf1* pLPF);
BV_API bv_result bv_lpf1_process_pcm_frames(bv_lpf1* pLPF, void* pFramesOut, const void* pFramesIn,
                                            uint64_t frameCount);
BV_API uint32_t bv_lpf1_get_latency(const bv_lpf1* pLPF);
BV_API bv_result bv_lpf2_init(const bv_lpf2_config* pConfig, bv_lpf2* pLPF);
BV_API bv_result bv_lpf2_reinit(const bv_lpf2_config* pConfig, bv_lpf2* pLPF);
BV_API bv_result bv_lpf2_process_pcm_frames(bv_lpf2* pLPF, void* pFramesOut, const void* pFramesIn,
                                            uint64_t frameCount);
BV_API uint32_t bv_lpf2_get_latency(const bv_lpf2* pLPF);

/* Butterworth low-pass of order 0 to 8: one first-order section for odd orders, then second-order
 * sections. Order 0 copies its input. */
typedef struct bv_lpf_config {
    bv_format format;
    uint32_t channels;
    uint32_t sampleRate;
    double cutoffFrequency;
    uint32_t order;
} bv_lpf_config;

typedef struct bv_lpf {
    bv_format format;
    uint32_t channels;
    uint32_t sampleRate;
    uint32_t lpf1Count;
    uint32_t lpf2Count;
    bv_lpf1 lpf1[1];
    bv_lpf2 lpf2[4];
} bv_lpf;

/* order is clamped to 8. */
BV_API bv_lpf_config bv_lpf_config_init(bv_format format, uint32_t channels, uint32_t sampleRate,
                                        double cutoffFrequency, uint32_t order);
BV_API bv_result bv_lpf_init(const bv_lpf_config* pConfig, bv_lpf* pLPF);
BV_API bv_result bv_lpf_reinit(const bv_lpf_config* pConfig, bv_lpf* pLPF);
BV_API bv_result bv_lpf_process_pcm_frames(bv_lpf* pLPF, void* pFramesOut, const void* pFramesIn,
                                           uint64_t frameCount);
BV_API uint32_t bv_lpf_get_latency(const bv_lpf* pLPF);

/* High-pass: the same shapes as the low-pass family. The one-pole is g (1 - z^-1) / (1 - a z^-1)
 * with g = (1 + a) / 2 and the low-pass's pole a: no gain at DC, unity gain at Nyquist, and a
 * cutoff of 0 passes its input unchanged. Its s16 output is rounded and saturated, and a constant
 * input settles to exactly 0. */
typedef struct bv_hpf1_config {
    bv_format format;
    uint32_t channels;
    uint32_t sampleRate;
    double cutoffFrequency;
    double q;
} bv_hpf1_config, bv_hpf2_config;

typedef struct bv_hpf1 {
    bv_format format;
    uint32_t channels;
    bv_biquad_coefficient a;
    bv_biquad_coefficient r1[BV_MAX_CHANNELS];
} bv_hpf1;

typedef struct bv_hpf2 {
    bv_biquad bq;
} bv_hpf2;

BV_API bv_hpf1_config bv_hpf1_config_init(bv_format format, uint32_t channels, uint32_t sampleRate,
                                          double cutoffFrequency);
BV_API bv_hpf2_config bv_hpf2_config_init(bv_format format, uint32_t channels, uint32_t sampleRate,
                                          double cutoffFrequency, double q);
BV_API bv_result bv_hpf1_init(const bv_hpf1_config* pConfig, bv_hpf1* pHPF);
BV_API bv_result bv_hpf1_reinit(const bv_hpf1_config* pConfig, bv_hpf1* pHPF);
BV_API bv_result bv_hpf1_process_pcm_frames(bv_hpf1* pHPF, void* pFramesOut, const void* pFramesIn,
                                            uint64_t frameCount);
BV_API uint32_t bv_hpf1_get_latency(const bv_hpf1* pHPF);
BV_API bv_result bv_hpf2_init(const bv_hpf2_config* pConfig, bv_hpf2* pHPF);
BV_API bv_result bv_hpf2_reinit(const bv_hpf2_config* pConfig, bv_hpf2* pHPF);
BV_API bv_result bv_hpf2_process_pcm_frames(bv_hpf2* pHPF, void* pFramesOut, const void* pFramesIn,
                                            uint64_t frameCount);
BV_API uint32_t bv_hpf2_get_latency(const bv_hpf2* pHPF);

typedef struct bv_hpf_config {
    bv_format format;
    uint32_t channels;
    uint32_t sampleRate;
    double cutoffFrequency;
    uint32_t order;
} bv_hpf_config;

typedef struct bv_hpf {
    bv_format format;
    uint32_t channels;
    uint32_t sampleRate;
    uint32_t hpf1Count;
    uint32_t hpf2Count;
    bv_hpf1 hpf1[1];
    bv_hpf2 hpf2[4];
} bv_hpf;

BV_API bv_hpf_config bv_hpf_config_init(bv_format format, uint32_t channels, uint32_t sampleRate,
                                        double cutoffFrequency, uint32_t order);
BV_API bv_result bv_hpf_init(const bv_hpf_config* pConfig, bv_hpf* pHPF);
BV_API bv_result bv_hpf_reinit(const bv_hpf_config* pConfig, bv_hpf* pHPF);
BV_API bv_result bv_hpf_process_pcm_frames(bv_hpf* pHPF, void* pFramesOut, const void* pFramesIn,
                                           uint64_t frameCount);
BV_API uint32_t bv_hpf_get_latency(const bv_hpf* pHPF);

/* Band-pass: the cutoff is the centre frequency and the peak gain equals q. The cascade takes
 * even orders 0 to 8. */
typedef struct bv_bpf2_config {
    bv_format format;
    uint32_t channels;
    uint32_t sampleRate;
    double cutoffFrequency;
    double q;
} bv_bpf2_config;

typedef struct bv_bpf2 {
    bv_biquad bq;
} bv_bpf2;

BV_API bv_bpf2_config bv_bpf2_config_init(bv_format format, uint32_t channels, uint32_t sampleRate,
                                          double cutoffFrequency, double q);
BV_API bv_result bv_bpf2_init(const bv_bpf2_config* pConfig, bv_bpf2* pBPF);
BV_API bv_result bv_bpf2_reinit(const bv_bpf2_config* pConfig, bv_bpf2* pBPF);
BV_API bv_result bv_bpf2_process_pcm_frames(bv_bpf2* pBPF, void* pFramesOut, const void* pFramesIn,
                                            uint64_t frameCount);
BV_API uint32_t bv_bpf2_get_latency(const bv_bpf2* pBPF);

typedef struct bv_bpf_config {
    bv_format format;
    uint32_t channels;
    uint32_t sampleRate;
    double cutoffFrequency;
    uint32_t order;
} bv_bpf_config;

typedef struct bv_bpf {
    bv_format format;
    uint32_t channels;
    uint32_t bpf2Count;
    bv_bpf2 bpf2[4];
} bv_bpf;

BV_API bv_bpf_config bv_bpf_config_init(bv_format format, uint32_t channels, uint32_t sampleRate,
                                        double cutoffFrequency, uint32_t order);
BV_API bv_result bv_bpf_init(const bv_bpf_config* pConfig, bv_bpf* pBPF);
BV_API bv_result bv_bpf_reinit(const bv_bpf_config* pConfig, bv_bpf* pBPF);
BV_API bv_result bv_bpf_process_pcm_frames(bv_bpf* pBPF, void* pFramesOut, const void* pFramesIn,
                                           uint64_t frameCount);
BV_API uint32_t bv_bpf_get_latency(const bv_bpf* pBPF);

/* Notch, peaking and shelving equalisers: one biquad each. */
typedef struct bv_notch2_config {
    bv_format format;
    uint32_t channels;
    uint32_t sampleRate;
    double q;
    double frequency;
} bv_notch2_config;

typedef struct bv_notch2 {
    bv_biquad bq;
} bv_notch2;

typedef struct bv_peak2_config {
    bv_format format;
    uint32_t channels;
    uint32_t sampleRate;
    double gainDB;
    double q;
    double frequency;
} bv_peak2_config;

typedef struct bv_peak2 {
    bv_biquad bq;
} bv_peak2;

typedef struct bv_loshelf2_config {
    bv_format format;
    uint32_t channels;
    uint32_t sampleRate;
    double gainDB;
    double shelfSlope;
    double frequency;
} bv_loshelf2_config, bv_hishelf2_config;

typedef struct bv_loshelf2 {
    bv_biquad bq;
} bv_loshelf2;

typedef struct bv_hishelf2 {
    bv_biquad bq;
} bv_hishelf2;

/* A q of exactly 0 becomes 0.707107. */
BV_API bv_notch2_config bv_notch2_config_init(bv_format format, uint32_t channels,
                                              uint32_t sampleRate, double q, double frequency);
BV_API bv_result bv_notch2_init(const bv_notch2_config* pConfig, bv_notch2* pFilter);
BV_API bv_result bv_notch2_reinit(const bv_notch2_config* pConfig, bv_notch2* pFilter);
BV_API bv_result bv_notch2_process_pcm_frames(bv_notch2* pFilter, void* pFramesOut,
                                              const void* pFramesIn, uint64_t frameCount);
BV_API uint32_t bv_notch2_get_latency(const bv_notch2* pFilter);

/* A q of exactly 0 becomes 0.707107. */
BV_API bv_peak2_config bv_peak2_config_init(bv_format format, uint32_t channels,
                                            uint32_t sampleRate, double gainDB, double q,
                                            double frequency);
BV_API bv_result bv_peak2_init(const bv_peak2_config* pConfig, bv_peak2* pFilter);
BV_API bv_result bv_peak2_reinit(const bv_peak2_config* pConfig, bv_peak2* pFilter);
BV_API bv_result bv_peak2_process_pcm_frames(bv_peak2* pFilter, void* pFramesOut,
                                             const void* pFramesIn, uint64_t frameCount);
BV_API uint32_t bv_peak2_get_latency(const bv_peak2* pFilter);

BV_API bv_loshelf2_config bv_loshelf2_config_init(bv_format format, uint32_t channels,
                                                  uint32_t sampleRate, double gainDB,
                                                  double shelfSlope, double frequency);
BV_API bv_result bv_loshelf2_init(const bv_loshelf2_config* pConfig, bv_loshelf2* pFilter);
BV_API bv_result bv_loshelf2_reinit(const bv_loshelf2_config* pConfig, bv_loshelf2* pFilter);
BV_API bv_result bv_loshelf2_process_pcm_frames(bv_loshelf2* pFilter, void* pFramesOut,
                                                const void* pFramesIn, uint64_t frameCount);
BV_API uint32_t bv_loshelf2_get_latency(const bv_loshelf2* pFilter);

BV_API bv_hishelf2_config bv_hishelf2_config_init(bv_format format, uint32_t channels,
                                                  uint32_t sampleRate, double gainDB,
                                                  double shelfSlope, double frequency);
BV_API bv_result bv_hishelf2_init(const bv_hishelf2_config* pConfig, bv_hishelf2* pFilter);
BV_API bv_result bv_hishelf2_reinit(const bv_hishelf2_config* pConfig, bv_hishelf2* pFilter);
BV_API bv_result bv_hishelf2_process_pcm_frames(bv_hishelf2* pFilter, void* pFramesOut,
                                                const void* pFramesIn, uint64_t frameCount);
BV_API uint32_t bv_hishelf2_get_latency(const bv_hishelf2* pFilter);

/* ============================================================================================
 * Data conversion: channel maps
 *
 * Plain functions on caller arrays: any thread, safe on the audio thread.
 * ========================================================================================== */

typedef uint8_t bv_channel;
#define BV_CHANNEL_NONE               0
#define BV_CHANNEL_MONO               1
#define BV_CHANNEL_FRONT_LEFT         2
#define BV_CHANNEL_FRONT_RIGHT        3
#define BV_CHANNEL_FRONT_CENTER       4
#define BV_CHANNEL_LFE                5
#define BV_CHANNEL_BACK_LEFT          6
#define BV_CHANNEL_BACK_RIGHT         7
#define BV_CHANNEL_FRONT_LEFT_CENTER  8
#define BV_CHANNEL_FRONT_RIGHT_CENTER 9
#define BV_CHANNEL_BACK_CENTER        10
#define BV_CHANNEL_SIDE_LEFT          11
#define BV_CHANNEL_SIDE_RIGHT         12
#define BV_CHANNEL_TOP_CENTER         13
#define BV_CHANNEL_TOP_FRONT_LEFT     14
#define BV_CHANNEL_TOP_FRONT_CENTER   15
#define BV_CHANNEL_TOP_FRONT_RIGHT    16
#define BV_CHANNEL_TOP_BACK_LEFT      17
#define BV_CHANNEL_TOP_BACK_CENTER    18
#define BV_CHANNEL_TOP_BACK_RIGHT     19
#define BV_CHANNEL_AUX_0              20
#define BV_CHANNEL_AUX_1              21
#define BV_CHANNEL_AUX_2              22
#define BV_CHANNEL_AUX_3              23
#define BV_CHANNEL_AUX_4              24
#define BV_CHANNEL_AUX_5              25
#define BV_CHANNEL_AUX_6              26
#define BV_CHANNEL_AUX_7              27
#define BV_CHANNEL_AUX_8              28
#define BV_CHANNEL_AUX_9              29
#define BV_CHANNEL_AUX_10             30
#define BV_CHANNEL_AUX_11             31
#define BV_CHANNEL_AUX_12             32
#define BV_CHANNEL_AUX_13             33
#define BV_CHANNEL_AUX_14             34
#define BV_CHANNEL_AUX_15             35
#define BV_CHANNEL_AUX_16             36
#define BV_CHANNEL_AUX_17             37
#define BV_CHANNEL_AUX_18             38
#define BV_CHANNEL_AUX_19             39
#define BV_CHANNEL_AUX_20             40
#define BV_CHANNEL_AUX_21             41
#define BV_CHANNEL_AUX_22             42
#define BV_CHANNEL_AUX_23             43
#define BV_CHANNEL_AUX_24             44
#define BV_CHANNEL_AUX_25             45
#define BV_CHANNEL_AUX_26             46
#define BV_CHANNEL_AUX_27             47
#define BV_CHANNEL_AUX_28             48
#define BV_CHANNEL_AUX_29             49
#define BV_CHANNEL_AUX_30             50
#define BV_CHANNEL_AUX_31             51
#define BV_CHANNEL_POSITION_COUNT     52

typedef enum bv_standard_channel_map BV_ENUM_BASE {
    bv_standard_channel_map_microsoft = 0,
    bv_standard_channel_map_alsa = 1,
    bv_standard_channel_map_rfc3551 = 2,
    bv_standard_channel_map_flac = 3,
    bv_standard_channel_map_vorbis = 4,
    bv_standard_channel_map_rear_center = 5,
    bv_standard_channel_map_aux_extended = 6,
    bv_standard_channel_map_default = bv_standard_channel_map_microsoft
} bv_standard_channel_map;

/* Writes exactly `channels` entries of a standard order (values above 6 act as the default). */
BV_API void bv_get_standard_channel_map(bv_standard_channel_map standardChannelMap,
                                        uint32_t channels, bv_channel* pChannelMap);
/* Entry channelIndex of the default map; BV_CHANNEL_NONE outside it. */
BV_API bv_channel bv_channel_map_get_default_channel(uint32_t channels, uint32_t channelIndex);
/* A null map stands for the default map. */
BV_API bv_channel bv_channel_map_get_channel(const bv_channel* pChannelMap, uint32_t channels,
                                             uint32_t channelIndex);
BV_API void bv_channel_map_init_blank(uint32_t channels, bv_channel* pChannelMap);
BV_API void bv_channel_map_copy(bv_channel* pOut, const bv_channel* pIn, uint32_t channels);
BV_API void bv_channel_map_copy_or_default(bv_channel* pOut, const bv_channel* pIn,
                                           uint32_t channels);
/* False for a null map or 0 channels, and for a map of two or more channels containing MONO. */
BV_API bv_bool32 bv_channel_map_valid(uint32_t channels, const bv_channel* pChannelMap);
BV_API bv_bool32 bv_channel_map_equal(uint32_t channels, const bv_channel* pChannelMapA,
                                      const bv_channel* pChannelMapB);
/* True when every entry is NONE; false for a null map. */
BV_API bv_bool32 bv_channel_map_blank(uint32_t channels, const bv_channel* pChannelMap);
BV_API bv_bool32 bv_channel_map_contains_channel_position(uint32_t channels,
                                                          const bv_channel* pChannelMap,
                                                          bv_channel channelPosition);

/* ============================================================================================
 * Data conversion: channel converter
 *
 * Converts interleaved frames between channel layouts in one sample format: passthrough, a
 * one-to-one shuffle, mono expansion, stereo to mono, or a weighted mix whose weights come from
 * the positions' spatial overlap (spatial), channel i to channel i (plain), or the caller.
 * Weights are [input][output]; integer formats mix with Q12 weights in 64-bit arithmetic.
 * Allocates nothing; used by one thread at a time; safe on the audio thread. _uninit does
 * nothing (the converter holds no resources).
 * ========================================================================================== */

typedef enum bv_channel_mix_mode BV_ENUM_BASE {
    bv_channel_mix_mode_spatial = 0,
    bv_channel_mix_mode_plain = 1,
    bv_channel_mix_mode_weighted = 2,
    bv_channel_mix_mode_default = bv_channel_mix_mode_spatial
} bv_channel_mix_mode;

typedef struct bv_channel_converter_config {
    bv_format format;
    uint32_t channelsIn;
    uint32_t channelsOut;
    bv_channel channelMapIn[BV_MAX_CHANNELS];
    bv_channel channelMapOut[BV_MAX_CHANNELS];
    bv_channel_mix_mode mixingMode;
    float weights[BV_MAX_CHANNELS][BV_MAX_CHANNELS];
} bv_channel_converter_config;

typedef struct bv_channel_converter {
    bv_format format;
    uint32_t channelsIn;
    uint32_t channelsOut;
    bv_channel channelMapIn[BV_MAX_CHANNELS];
    bv_channel channelMapOut[BV_MAX_CHANNELS];
    bv_channel_mix_mode mixingMode;
    union {
        float f32[BV_MAX_CHANNELS][BV_MAX_CHANNELS];
        int32_t s16[BV_MAX_CHANNELS][BV_MAX_CHANNELS]; /* Q12, for every integer format */
    } weights;
    bv_bool8 passthrough;
    bv_bool8 shuffle;
    bv_bool8 monoExpansion;
    bv_bool8 stereoToMono;
    uint8_t shuffleTable[BV_MAX_CHANNELS];
} bv_channel_converter;

/* Channel counts are clamped to 32; a null map is replaced by the default map. */
BV_API bv_channel_converter_config bv_channel_converter_config_init(
    bv_format format, uint32_t channelsIn, const bv_channel* pChannelMapIn, uint32_t channelsOut,
    const bv_channel* pChannelMapOut, bv_channel_mix_mode mixingMode);
/* BV_SUCCESS, or BV_INVALID_ARGS for counts outside 1..32 or a multi-channel map with MONO. */
BV_API bv_result bv_channel_converter_init(const bv_channel_converter_config* pConfig,
                                           bv_channel_converter* pConverter);
BV_API void bv_channel_converter_uninit(bv_channel_converter* pConverter);
/* A null input writes silence. The output must not overlap the input. BV_INVALID_ARGS for a null
 * converter or output, BV_INVALID_OPERATION for a converter without a known format. */
BV_API bv_result bv_channel_converter_process_pcm_frames(bv_channel_converter* pConverter,
                                                         void* pFramesOut, const void* pFramesIn,
                                                         uint64_t frameCount);

/* ============================================================================================
 * Data conversion: resamplers
 *
 * Two algorithms for s16 and f32. Linear: an interpolator with a low-pass filter in front when
 * the rate goes down and behind it when the rate goes up; cheap and of low latency, the devices'
 * default. Sinc: a band-limited polyphase windowed-sinc (Kaiser) filter designed at init for the
 * reduced rate ratio, for file conversion. Time is kept exactly in integer arithmetic over the
 * rates reduced by their greatest common divisor, so nothing drifts over any length of audio, and
 * feeding audio in one call or in many gives identical output. Used by one thread at a time;
 * processing allocates nothing and is safe on the audio thread. The linear resampler holds no
 * resources (_uninit does nothing); the sinc algorithm allocates its filter table and history at
 * bv_resampler_init (default allocator), released by bv_resampler_uninit.
 *
 * Sinc quality levels (sincQuality, 0 to 4, default 2). Frequencies are fractions of the lower
 * rate's Nyquist frequency. The passband runs to the first figure with a peak-to-peak ripple
 * below 0.001 dB (0.01 dB down only at the second); the stopband starts at 1.0, so nothing above
 * the new Nyquist frequency aliases into the output (downsampling) and no image of the input's
 * spectrum survives (upsampling) beyond the attenuation; the transition band lies between.
 * Measured from the impulse responses at 44100 to 48000, 48000 to 44100, 96000 to 44100 and 8000
 * to 48000, and with tones at those and 44100 to 44101 (level 2 beats soxr's high-quality
 * setting on each: its stopband is 129 to 133 dB and its passband 0.92 at 0.01 dB down).
 *   level  passband       stopband  taps  input latency (frames)
 *   0      0.82 (0.84)     96 dB     80    40
 *   1      0.88 (0.89)    112 dB    128    64
 *   2      0.925 (0.935)  135 dB    240   120
 *   3      0.95 (0.956)   138 dB    368   184
 *   4      0.97 (0.974)   140 dB    624   312
 * The arithmetic is f32, whose rounding keeps a tone's error near -135 to -143 dB at levels 2 to
 * 4. Going down in rate the taps and the latency grow by (input rate / output rate). The output
 * latency is the input latency x output rate / input rate, truncated; output frame j lies at
 * input time j x in / out - input latency.
 *
 * The table has one row of taps per output phase, i.e. per unit of the reduced output rate. When
 * that exceeds 512 (level 0), 2048 (level 1) or 4096 (levels 2 to 4) phases per input frame, as
 * 44100 to 44101 does, the coefficients are instead interpolated linearly between that many
 * precomputed phases; the interpolation's error is at most pi^2 / (8 P^2) of full scale at the
 * passband edge for P phases (-102, -126 and -143 dB), below each level's stopband. Going down
 * by more than 256 times gives BV_INVALID_ARGS. A rate change (set_rate, set_rate_ratio) keeps
 * the taps, the history and the time position, so the output runs on without a click; it
 * redesigns the table for the new ratio (a lower output rate narrows the passband to fit the
 * taps) and allocates when the new table is larger than the old. Designing costs time, in
 * proportion to the table: on a current x86-64 about 0.2 to 1 ms at levels 0 to 4 for 44100 to
 * 48000 (160 rows), 0.5 to 8 ms for set_rate_ratio's steps of 1/1000 (up to 1000 rows) and up to
 * 40 ms for an interpolated table (level 4), so live rate changes inside a device's audio
 * callback want the linear algorithm.
 *
 * Results: _init gives BV_INVALID_ARGS for a null config or resampler, a channel count outside
 * 1..32, a rate of 0 or a filter order above 8 (bv_resampler_init also for a format other than
 * s16 or f32; BV_NO_BACKEND for the external algorithm). Process gives BV_INVALID_ARGS for null
 * counts and, for the linear resampler, a format other than s16 or f32; the bv_resampler
 * functions give BV_INVALID_OPERATION for a resampler whose init failed. _set_rate gives
 * BV_INVALID_ARGS for a rate of 0. With the sinc algorithm, init also gives BV_INVALID_ARGS
 * for a sincQuality above 4, init and _set_rate for rates more than 256 times down, and both
 * BV_OUT_OF_MEMORY when the table or history cannot be allocated (a failed _set_rate changes
 * nothing). The frame-count and latency queries return 0 for null.
 * ========================================================================================== */

typedef enum bv_resample_algorithm BV_ENUM_BASE {
    bv_resample_algorithm_linear = 0,
    bv_resample_algorithm_external = 1, /* not part of this library: BV_NO_BACKEND */
    bv_resample_algorithm_sinc = 2      /* band-limited windowed sinc, quality 0 to 4 */
} bv_resample_algorithm;

typedef struct bv_linear_resampler_config {
    bv_format format; /* s16 or f32 */
    uint32_t channels;
    uint32_t sampleRateIn;
    uint32_t sampleRateOut;
    uint32_t lpfOrder;     /* 0 to 8, default 4 */
    double lpfCutoffScale; /* cutoff as a fraction of the lower rate's Nyquist frequency */
} bv_linear_resampler_config;

typedef union bv_resampler_frame {
    float f32[BV_MAX_CHANNELS];
    int16_t s16[BV_MAX_CHANNELS];
} bv_resampler_frame;

typedef struct bv_linear_resampler {
    bv_linear_resampler_config config; /* rates held reduced */
    uint32_t inAdvanceInt;
    uint32_t inAdvanceFrac;
    uint32_t inTimeInt;
    uint32_t inTimeFrac;
    bv_resampler_frame x0;
    bv_resampler_frame x1;
    bv_lpf lpf;
} bv_linear_resampler;

BV_API bv_linear_resampler_config bv_linear_resampler_config_init(bv_format format,
                                                                  uint32_t channels,
                                                                  uint32_t sampleRateIn,
                                                                  uint32_t sampleRateOut);
BV_API bv_result bv_linear_resampler_init(const bv_linear_resampler_config* pConfig,
                                          bv_linear_resampler* pResampler);
BV_API void bv_linear_resampler_uninit(bv_linear_resampler* pResampler);
/* On entry the counts are the input available and the output wanted; on return the frames
 * consumed and produced. A null input feeds zeros; a null output advances without writing. */
BV_API bv_result bv_linear_resampler_process_pcm_frames(bv_linear_resampler* pResampler,
                                                        const void* pFramesIn,
                                                        uint64_t* pFrameCountIn, void* pFramesOut,
                                                        uint64_t* pFrameCountOut);
/* Keeps the samples, the filter state and the time position. Nothing changes on failure. */
BV_API bv_result bv_linear_resampler_set_rate(bv_linear_resampler* pResampler,
                                              uint32_t sampleRateIn, uint32_t sampleRateOut);
/* ratio = input rate / output rate, taken in steps of 1/1000; BV_INVALID_ARGS unless
 * ratio x 1000 is finite and from 1 to 4294967295. */
BV_API bv_result bv_linear_resampler_set_rate_ratio(bv_linear_resampler* pResampler, float ratio);
BV_API uint64_t bv_linear_resampler_get_required_input_frame_count(
    const bv_linear_resampler* pResampler, uint64_t outputFrameCount);
BV_API uint64_t bv_linear_resampler_get_expected_output_frame_count(
    const bv_linear_resampler* pResampler, uint64_t inputFrameCount);
BV_API uint64_t bv_linear_resampler_get_input_latency(const bv_linear_resampler* pResampler);
BV_API uint64_t bv_linear_resampler_get_output_latency(const bv_linear_resampler* pResampler);

typedef struct bv_resampler_config {
    bv_format format;
    uint32_t channels;
    uint32_t sampleRateIn;
    uint32_t sampleRateOut;
    bv_resample_algorithm algorithm;
    struct {
        uint32_t lpfOrder;
        double lpfCutoffScale;
    } linear;
    int32_t externalQuality; /* stored, never read */
    uint32_t sincQuality;    /* sinc algorithm: 0 (fastest) to 4 (best), default 2 */
} bv_resampler_config;

/* The sinc algorithm's filter table, history and clock (internal). */
typedef struct bv_sinc_resampler bv_sinc_resampler;

typedef struct bv_resampler {
    bv_resampler_config config;
    bv_linear_resampler linear;
    bv_sinc_resampler* pSinc; /* sinc algorithm only; released by bv_resampler_uninit */
} bv_resampler;

BV_API bv_resampler_config bv_resampler_config_init(bv_format format, uint32_t channels,
                                                    uint32_t sampleRateIn, uint32_t sampleRateOut,
                                                    bv_resample_algorithm algorithm);
BV_API bv_result bv_resampler_init(const bv_resampler_config* pConfig, bv_resampler* pResampler);
BV_API void bv_resampler_uninit(bv_resampler* pResampler);
BV_API bv_result bv_resampler_process_pcm_frames(bv_resampler* pResampler, const void* pFramesIn,
                                                 uint64_t* pFrameCountIn, void* pFramesOut,
                                                 uint64_t* pFrameCountOut);
BV_API bv_result bv_resampler_set_rate(bv_resampler* pResampler, uint32_t sampleRateIn,
                                       uint32_t sampleRateOut);
BV_API bv_result bv_resampler_set_rate_ratio(bv_resampler* pResampler, float ratio);
BV_API uint64_t bv_resampler_get_required_input_frame_count(const bv_resampler* pResampler,
                                                            uint64_t outputFrameCount);
BV_API uint64_t bv_resampler_get_expected_output_frame_count(const bv_resampler* pResampler,
                                                             uint64_t inputFrameCount);
BV_API uint64_t bv_resampler_get_input_latency(const bv_resampler* pResampler);
BV_API uint64_t bv_resampler_get_output_latency(const bv_resampler* pResampler);

/* Output frames that frameCountIn input frames give through a fresh linear resampler. */
BV_API uint64_t bv_calculate_frame_count_after_resampling(uint32_t sampleRateOut,
                                                          uint32_t sampleRateIn,
                                                          uint64_t frameCountIn);

/* ============================================================================================
 * Data conversion: the data converter
 *
 * Format conversion, channel conversion and resampling in one chain. Processing allocates
 * nothing: each call works through its input in 4096-byte blocks on the stack. Used by one
 * thread at a time; safe on the audio thread. Only the sinc resampling algorithm holds memory
 * (allocated by _init, released by _uninit); with the others _uninit does nothing.
 * bv_convert_frames and bv_convert_frames_ex build a whole converter (about 10 KB) on the
 * caller's stack.
 * ========================================================================================== */

typedef struct bv_data_converter_config {
    bv_format formatIn;
    bv_format formatOut;
    uint32_t channelsIn;
    uint32_t channelsOut;
    uint32_t sampleRateIn;
    uint32_t sampleRateOut;
    bv_channel channelMapIn[BV_MAX_CHANNELS];
    bv_channel channelMapOut[BV_MAX_CHANNELS];
    bv_dither_mode ditherMode;
    bv_channel_mix_mode channelMixMode;
    float channelWeights[BV_MAX_CHANNELS][BV_MAX_CHANNELS]; /* [in][out] */
    struct {
        bv_resample_algorithm algorithm;
        bv_bool32 variableRate; /* keep a resampler even at equal rates, for set_rate */
        struct {
            uint32_t lpfOrder;
            double lpfCutoffScale;
        } linear;
        int32_t externalQuality;
        struct {
            uint32_t quality; /* 0 to 4, default 2 */
        } sinc;
    } resampling;
} bv_data_converter_config;

typedef struct bv_data_converter {
    bv_data_converter_config config;
    bv_channel_converter channelConverter;
    bv_resampler resampler;
    bv_bool8 hasPreFormatConversion;
    bv_bool8 hasPostFormatConversion;
    bv_bool8 hasChannelConverter;
    bv_bool8 hasResampler;
    bv_bool8 isPassthrough;
} bv_data_converter;

BV_API bv_data_converter_config bv_data_converter_config_init_default(void);
/* Channel counts are clamped to 32; the maps stay blank. */
BV_API bv_data_converter_config
bv_data_converter_config_init(bv_format formatIn, bv_format formatOut, uint32_t channelsIn,
                              uint32_t channelsOut, uint32_t sampleRateIn, uint32_t sampleRateOut);
/* BV_INVALID_ARGS for formats outside u8..f32 and channel counts outside 1..32; otherwise the
 * failure of a stage (a multi-channel map holding MONO: BV_INVALID_ARGS; the external
 * resampling algorithm: BV_NO_BACKEND). */
BV_API bv_result bv_data_converter_init(const bv_data_converter_config* pConfig,
                                        bv_data_converter* pConverter);
BV_API void bv_data_converter_uninit(bv_data_converter* pConverter);
/* On entry the counts are the frames available and wanted; on return consumed and produced. */
BV_API bv_result bv_data_converter_process_pcm_frames(bv_data_converter* pConverter,
                                                      const void* pFramesIn,
                                                      uint64_t* pFrameCountIn, void* pFramesOut,
                                                      uint64_t* pFrameCountOut);
/* BV_INVALID_OPERATION for a converter without a resampler (equal rates and no variableRate);
 * otherwise as bv_resampler_set_rate and bv_resampler_set_rate_ratio. */
BV_API bv_result bv_data_converter_set_rate(bv_data_converter* pConverter, uint32_t sampleRateIn,
                                            uint32_t sampleRateOut);
BV_API bv_result bv_data_converter_set_rate_ratio(bv_data_converter* pConverter, float ratio);
BV_API uint64_t bv_data_converter_get_required_input_frame_count(
    const bv_data_converter* pConverter, uint64_t outputFrameCount);
BV_API uint64_t bv_data_converter_get_expected_output_frame_count(
    const bv_data_converter* pConverter, uint64_t inputFrameCount);
BV_API uint64_t bv_data_converter_get_input_latency(const bv_data_converter* pConverter);
BV_API uint64_t bv_data_converter_get_output_latency(const bv_data_converter* pConverter);

/* One-shot conversion of a whole buffer; returns the frames written, or with a null pOut the
 * frames the input would give. 0 for no input, a null config or one the converter refuses. */
BV_API uint64_t bv_convert_frames(void* pOut, uint64_t frameCountOut, bv_format formatOut,
                                  uint32_t channelsOut, uint32_t sampleRateOut, const void* pIn,
                                  uint64_t frameCountIn, bv_format formatIn, uint32_t channelsIn,
                                  uint32_t sampleRateIn);
BV_API uint64_t bv_convert_frames_ex(void* pOut, uint64_t frameCountOut, const void* pIn,
                                     uint64_t frameCountIn,
                                     const bv_data_converter_config* pConfig);

/* ============================================================================================
 * Buffers: ring buffers
 *
 * Lock-free rings for exactly one producer thread and one consumer thread. A side acquires a
 * contiguous region (never wrapping), works in place, then commits what it used. Offsets carry a
 * loop flag in bit 31, so a full ring is told from an empty one with every byte usable. Commits
 * larger than the acquired region or than what is available are refused; seeks are clamped to
 * what is available.
 *
 * Threads: the producer calls the _write functions, the consumer the _read functions, each from
 * its own thread, and either may be the audio thread (nothing there allocates or locks). The
 * queries may be called from either side. _init, _uninit and _reset must not overlap any other
 * use.
 *
 * Results: _init gives BV_INVALID_ARGS for a null ring, a size of 0 or above 2147483584 bytes, a
 * count of 0, a caller's buffer with a stride shorter than the size, or unusable allocation
 * callbacks; BV_OUT_OF_MEMORY when owned storage cannot be had. _acquire gives BV_INVALID_ARGS for
 * a null argument, else BV_SUCCESS (with a size of 0 when nothing is available). _commit gives
 * BV_INVALID_ARGS for a null ring, a pointer other than the acquired region or a size beyond it,
 * BV_AT_END when it succeeded and left the ring empty, else BV_SUCCESS. _seek gives
 * BV_INVALID_ARGS for a null ring or an offset above the capacity. The queries give 0 (null for
 * the pointer) for a null ring.
 * ========================================================================================== */

typedef struct bv_rb {
    void* pBuffer;
    uint32_t subbufferSizeInBytes; /* the ring's capacity: 1 to 2147483584 */
    uint32_t subbufferCount;
    uint32_t subbufferStrideInBytes; /* 0: equal to the size */
    uint32_t readPosition;           /* encoded offset; accessed only atomically */
    uint32_t writePosition;          /* encoded offset; accessed only atomically */
    bv_bool8 ownsStorage;
    bv_bool8 zeroOnWriteAcquire; /* an application may set it: write regions are zeroed first */
    bv_allocation_callbacks allocationCallbacks;
} bv_rb;

BV_API bv_result bv_rb_init_ex(size_t subbufferSizeInBytes, size_t subbufferCount,
                               size_t subbufferStrideInBytes, void* pOptionalPreallocatedBuffer,
                               const bv_allocation_callbacks* pAllocationCallbacks, bv_rb* pRB);
BV_API bv_result bv_rb_init(size_t bufferSizeInBytes, void* pOptionalPreallocatedBuffer,
                            const bv_allocation_callbacks* pAllocationCallbacks, bv_rb* pRB);
BV_API void bv_rb_uninit(bv_rb* pRB);
/* Empties the ring; only while neither side is active. */
BV_API void bv_rb_reset(bv_rb* pRB);
/* The size is lowered to the contiguous readable (writable) region. */
BV_API bv_result bv_rb_acquire_read(bv_rb* pRB, size_t* pSizeInBytes, void** ppBufferOut);
/* BV_AT_END when the ring is empty afterwards (the commit has taken effect). */
BV_API bv_result bv_rb_commit_read(bv_rb* pRB, size_t sizeInBytes, void* pBufferOut);
BV_API bv_result bv_rb_acquire_write(bv_rb* pRB, size_t* pSizeInBytes, void** ppBufferOut);
BV_API bv_result bv_rb_commit_write(bv_rb* pRB, size_t sizeInBytes, void* pBufferOut);
BV_API bv_result bv_rb_seek_read(bv_rb* pRB, size_t offsetInBytes);
BV_API bv_result bv_rb_seek_write(bv_rb* pRB, size_t offsetInBytes);
BV_API int32_t bv_rb_pointer_distance(bv_rb* pRB); /* bytes written and not yet read */
BV_API uint32_t bv_rb_available_read(bv_rb* pRB);
BV_API uint32_t bv_rb_available_write(bv_rb* pRB);
BV_API size_t bv_rb_get_subbuffer_size(bv_rb* pRB);
BV_API size_t bv_rb_get_subbuffer_stride(bv_rb* pRB);
BV_API size_t bv_rb_get_subbuffer_offset(bv_rb* pRB, size_t subbufferIndex);
BV_API void* bv_rb_get_subbuffer_ptr(bv_rb* pRB, size_t subbufferIndex, void* pBuffer);

/* The same ring counted in PCM frames, with the same rules; BV_INVALID_ARGS also for an
 * unknown format or a channel count of 0. */
typedef struct bv_pcm_rb {
    bv_rb rb;
    bv_format format;
    uint32_t channels;
} bv_pcm_rb;

BV_API bv_result bv_pcm_rb_init_ex(bv_format format, uint32_t channels,
                                   uint32_t subbufferSizeInFrames, uint32_t subbufferCount,
                                   uint32_t subbufferStrideInFrames,
                                   void* pOptionalPreallocatedBuffer,
                                   const bv_allocation_callbacks* pAllocationCallbacks,
                                   bv_pcm_rb* pRB);
BV_API bv_result bv_pcm_rb_init(bv_format format, uint32_t channels, uint32_t bufferSizeInFrames,
                                void* pOptionalPreallocatedBuffer,
                                const bv_allocation_callbacks* pAllocationCallbacks,
                                bv_pcm_rb* pRB);
BV_API void bv_pcm_rb_uninit(bv_pcm_rb* pRB);
BV_API void bv_pcm_rb_reset(bv_pcm_rb* pRB);
BV_API bv_result bv_pcm_rb_acquire_read(bv_pcm_rb* pRB, uint32_t* pSizeInFrames,
                                        void** ppBufferOut);
BV_API bv_result bv_pcm_rb_commit_read(bv_pcm_rb* pRB, uint32_t sizeInFrames, void* pBufferOut);
BV_API bv_result bv_pcm_rb_acquire_write(bv_pcm_rb* pRB, uint32_t* pSizeInFrames,
                                         void** ppBufferOut);
BV_API bv_result bv_pcm_rb_commit_write(bv_pcm_rb* pRB, uint32_t sizeInFrames, void* pBufferOut);
BV_API bv_result bv_pcm_rb_seek_read(bv_pcm_rb* pRB, uint32_t offsetInFrames);
BV_API bv_result bv_pcm_rb_seek_write(bv_pcm_rb* pRB, uint32_t offsetInFrames);
BV_API int32_t bv_pcm_rb_pointer_distance(bv_pcm_rb* pRB);
BV_API uint32_t bv_pcm_rb_available_read(bv_pcm_rb* pRB);
BV_API uint32_t bv_pcm_rb_available_write(bv_pcm_rb* pRB);
BV_API uint32_t bv_pcm_rb_get_subbuffer_size(bv_pcm_rb* pRB);
BV_API uint32_t bv_pcm_rb_get_subbuffer_stride(bv_pcm_rb* pRB);
BV_API uint32_t bv_pcm_rb_get_subbuffer_offset(bv_pcm_rb* pRB, uint32_t subbufferIndex);
BV_API void* bv_pcm_rb_get_subbuffer_ptr(bv_pcm_rb* pRB, uint32_t subbufferIndex, void* pBuffer);

/* Carries capture frames to the playback side of a duplex device: five internal periods at the
 * client rate, primed with silence (two internal periods, always leaving one period free). */
typedef struct bv_duplex_rb {
    bv_pcm_rb rb;
} bv_duplex_rb;

/* BV_INVALID_ARGS for null or a ring size that comes out as 0 or above 4294967295 frames;
 * otherwise as bv_pcm_rb_init_ex. */
BV_API bv_result bv_duplex_rb_init(bv_format captureFormat, uint32_t captureChannels,
                                   uint32_t sampleRate, uint32_t captureInternalSampleRate,
                                   uint32_t captureInternalPeriodSizeInFrames,
                                   const bv_allocation_callbacks* pAllocationCallbacks,
                                   bv_duplex_rb* pRB);
/* Always BV_SUCCESS; does nothing for null. */
BV_API bv_result bv_duplex_rb_uninit(bv_duplex_rb* pRB);

/* ============================================================================================
 * Buffers: data sources and audio buffers
 *
 * A data source is any object whose first member is a bv_data_source_base: a table of seven
 * operations, any of which may be empty (the generic functions then answer BV_NOT_IMPLEMENTED).
 * End of data is BV_AT_END. A data source is used by one thread at a time. The generic functions
 * give BV_INVALID_ARGS for a null source or required output and otherwise return what the
 * operation returns; they add no allocation or locking of their own, so they are as safe on the
 * audio thread as the source behind them (audio buffers and generators are; decoders over files
 * are not).
 * ========================================================================================== */

typedef void bv_data_source;

/* The operations run on the thread that calls the generic function, one call at a time. */
typedef struct bv_data_source_ops {
    /* Up to frameCount frames in the source's format; a null output skips them. */
    bv_result (*onRead)(bv_data_source* pDataSource, void* pFramesOut, uint64_t frameCount,
                        uint64_t* pFramesRead);
    bv_result (*onSeek)(bv_data_source* pDataSource, uint64_t frameIndex);
    /* Direct access to up to *pFrameCount frames without moving. */
    bv_result (*onMap)(bv_data_source* pDataSource, void** ppFramesOut, uint64_t* pFrameCount);
    /* Releases a mapping, advancing by frameCount frames. */
    bv_result (*onUnmap)(bv_data_source* pDataSource, uint64_t frameCount);
    bv_result (*onGetDataFormat)(bv_data_source* pDataSource, bv_format* pFormat,
                                 uint32_t* pChannels, uint32_t* pSampleRate);
    bv_result (*onGetCursor)(bv_data_source* pDataSource, uint64_t* pCursor);
    bv_result (*onGetLength)(bv_data_source* pDataSource, uint64_t* pLength);
} bv_data_source_ops;

typedef struct bv_data_source_config {
    const bv_data_source_ops* pOps;
} bv_data_source_config;

typedef struct bv_data_source_base {
    bv_data_source_ops ops; /* the object's own copy, used for every dispatch */
    const bv_data_source_ops* pOps;
} bv_data_source_base;

BV_API bv_data_source_config bv_data_source_config_init(void);
BV_API bv_result bv_data_source_init(const bv_data_source_config* pConfig,
                                     bv_data_source* pDataSource);
BV_API void bv_data_source_uninit(bv_data_source* pDataSource);
/* With loop set (and a known format) a source that reaches its end is rewound to frame 0 and
 * read on; the result is that of the last read, so BV_AT_END can come with every frame
 * delivered. A source that yields nothing right after a rewind ends the read with BV_AT_END. */
BV_API bv_result bv_data_source_read_pcm_frames(bv_data_source* pDataSource, void* pFramesOut,
                                                uint64_t frameCount, uint64_t* pFramesRead,
                                                bv_bool32 loop);
/* A relative seek: a read into nothing. */
BV_API bv_result bv_data_source_seek_pcm_frames(bv_data_source* pDataSource, uint64_t frameCount,
                                                uint64_t* pFramesSeeked, bv_bool32 loop);
BV_API bv_result bv_data_source_seek_to_pcm_frame(bv_data_source* pDataSource, uint64_t frameIndex);
BV_API bv_result bv_data_source_map(bv_data_source* pDataSource, void** ppFramesOut,
                                    uint64_t* pFrameCount);
BV_API bv_result bv_data_source_unmap(bv_data_source* pDataSource, uint64_t frameCount);
/* Outputs may be null; each given one is set to 0 first. */
BV_API bv_result bv_data_source_get_data_format(bv_data_source* pDataSource, bv_format* pFormat,
                                                uint32_t* pChannels, uint32_t* pSampleRate);
BV_API bv_result bv_data_source_get_cursor_in_pcm_frames(bv_data_source* pDataSource,
                                                         uint64_t* pCursor);
BV_API bv_result bv_data_source_get_length_in_pcm_frames(bv_data_source* pDataSource,
                                                         uint64_t* pLength);

/* A data source over frames the caller owns. A null pData reads as silence and maps 0 frames.
 * Audio buffers allocate only in the _init_copy and _alloc_and_init forms: everything else is
 * safe on the audio thread. Results: _init gives BV_INVALID_ARGS for a null object (the buffer
 * forms also for a null config or a size of 0) and BV_OUT_OF_MEMORY when a copy cannot be had;
 * seeking past the end gives BV_INVALID_ARGS; unmapping more than is left gives
 * BV_INVALID_ARGS, and BV_AT_END when the unmap reaches the end. The getters need their output
 * (BV_INVALID_ARGS); _at_end is false for null; the format query reports a sample rate of 0. */
typedef struct bv_audio_buffer_ref {
    bv_data_source_base ds;
    bv_format format;
    uint32_t channels;
    uint64_t cursor;
    uint64_t sizeInFrames;
    const void* pData;
} bv_audio_buffer_ref;

BV_API bv_result bv_audio_buffer_ref_init(bv_format format, uint32_t channels, const void* pData,
                                          uint64_t sizeInFrames,
                                          bv_audio_buffer_ref* pAudioBufferRef);
BV_API void bv_audio_buffer_ref_uninit(bv_audio_buffer_ref* pAudioBufferRef);
BV_API bv_result bv_audio_buffer_ref_set_data(bv_audio_buffer_ref* pAudioBufferRef,
                                              const void* pData, uint64_t sizeInFrames);
/* Returns the frames read (0 for null); with loop set the cursor wraps to 0 at the end. */
BV_API uint64_t bv_audio_buffer_ref_read_pcm_frames(bv_audio_buffer_ref* pAudioBufferRef,
                                                    void* pFramesOut, uint64_t frameCount,
                                                    bv_bool32 loop);
BV_API bv_result bv_audio_buffer_ref_seek_to_pcm_frame(bv_audio_buffer_ref* pAudioBufferRef,
                                                       uint64_t frameIndex);
BV_API bv_result bv_audio_buffer_ref_map(bv_audio_buffer_ref* pAudioBufferRef, void** ppFramesOut,
                                         uint64_t* pFrameCount);
BV_API bv_result bv_audio_buffer_ref_unmap(bv_audio_buffer_ref* pAudioBufferRef,
                                           uint64_t frameCount);
BV_API bv_bool32 bv_audio_buffer_ref_at_end(const bv_audio_buffer_ref* pAudioBufferRef);
BV_API bv_result bv_audio_buffer_ref_get_cursor_in_pcm_frames(
    const bv_audio_buffer_ref* pAudioBufferRef, uint64_t* pCursor);
BV_API bv_result bv_audio_buffer_ref_get_length_in_pcm_frames(
    const bv_audio_buffer_ref* pAudioBufferRef, uint64_t* pLength);
BV_API bv_result bv_audio_buffer_ref_get_available_frames(
    const bv_audio_buffer_ref* pAudioBufferRef, uint64_t* pAvailableFrames);

typedef struct bv_audio_buffer_config {
    bv_format format;
    uint32_t channels;
    uint64_t sizeInFrames;
    const void* pData; /* may be null: a copy is then silence */
    bv_allocation_callbacks allocationCallbacks;
} bv_audio_buffer_config;

/* An audio buffer that references the config's frames or owns a copy. */
typedef struct bv_audio_buffer {
    bv_audio_buffer_ref ref;
    bv_allocation_callbacks allocationCallbacks;
    bv_bool32 ownsData;
    uint8_t extraData[1]; /* bv_audio_buffer_alloc_and_init places the frames here */
} bv_audio_buffer;

BV_API bv_audio_buffer_config
bv_audio_buffer_config_init(bv_format format, uint32_t channels, uint64_t sizeInFrames,
                            const void* pData, const bv_allocation_callbacks* pAllocationCallbacks);
BV_API bv_result bv_audio_buffer_init(const bv_audio_buffer_config* pConfig,
                                      bv_audio_buffer* pAudioBuffer);
BV_API bv_result bv_audio_buffer_init_copy(const bv_audio_buffer_config* pConfig,
                                           bv_audio_buffer* pAudioBuffer);
/* Object and frames in one allocation; release with bv_audio_buffer_uninit_and_free. */
BV_API bv_result bv_audio_buffer_alloc_and_init(const bv_audio_buffer_config* pConfig,
                                                bv_audio_buffer** ppAudioBuffer);
BV_API void bv_audio_buffer_uninit(bv_audio_buffer* pAudioBuffer);
BV_API void bv_audio_buffer_uninit_and_free(bv_audio_buffer* pAudioBuffer);
BV_API uint64_t bv_audio_buffer_read_pcm_frames(bv_audio_buffer* pAudioBuffer, void* pFramesOut,
                                                uint64_t frameCount, bv_bool32 loop);
BV_API bv_result bv_audio_buffer_seek_to_pcm_frame(bv_audio_buffer* pAudioBuffer,
                                                   uint64_t frameIndex);
BV_API bv_result bv_audio_buffer_map(bv_audio_buffer* pAudioBuffer, void** ppFramesOut,
                                     uint64_t* pFrameCount);
BV_API bv_result bv_audio_buffer_unmap(bv_audio_buffer* pAudioBuffer, uint64_t frameCount);
BV_API bv_bool32 bv_audio_buffer_at_end(const bv_audio_buffer* pAudioBuffer);
BV_API bv_result bv_audio_buffer_get_cursor_in_pcm_frames(const bv_audio_buffer* pAudioBuffer,
                                                          uint64_t* pCursor);
BV_API bv_result bv_audio_buffer_get_length_in_pcm_frames(const bv_audio_buffer* pAudioBuffer,
                                                          uint64_t* pLength);
BV_API bv_result bv_audio_buffer_get_available_frames(const bv_audio_buffer* pAudioBuffer,
                                                      uint64_t* pAvailableFrames);

/* ============================================================================================
 * Generators: waveforms and noise
 *
 * Both are data sources; used by one thread at a time. They allocate nothing and take no lock:
 * safe on the audio thread. The bv_result functions give BV_INVALID_ARGS for a null object (and
 * bv_noise_init for a channel count outside 1..32), else BV_SUCCESS; _uninit does nothing.
 * ========================================================================================== */

typedef enum bv_waveform_type BV_ENUM_BASE {
    bv_waveform_type_sine = 0,
    bv_waveform_type_square = 1,
    bv_waveform_type_triangle = 2,
    bv_waveform_type_sawtooth = 3
} bv_waveform_type;

typedef struct bv_waveform_config {
    bv_format format;
    uint32_t channels;
    uint32_t sampleRate;
    bv_waveform_type type;
    double amplitude;
    double frequency; /* Hz */
} bv_waveform_config;

typedef struct bv_waveform {
    bv_data_source_base ds;
    bv_waveform_config config;
    double advance; /* cycles per frame */
    double time;    /* phase in cycles; only grows */
} bv_waveform;

BV_API bv_waveform_config bv_waveform_config_init(bv_format format, uint32_t channels,
                                                  uint32_t sampleRate, bv_waveform_type type,
                                                  double amplitude, double frequency);
BV_API bv_result bv_waveform_init(const bv_waveform_config* pConfig, bv_waveform* pWaveform);
BV_API void bv_waveform_uninit(bv_waveform* pWaveform);
/* Returns the frames produced: all of them, or 0 for a null object or an unknown type. */
BV_API uint64_t bv_waveform_read_pcm_frames(bv_waveform* pWaveform, void* pFramesOut,
                                            uint64_t frameCount);
BV_API bv_result bv_waveform_seek_to_pcm_frame(bv_waveform* pWaveform, uint64_t frameIndex);
BV_API bv_result bv_waveform_set_amplitude(bv_waveform* pWaveform, double amplitude);
/* Frequency and rate changes keep the phase, so the waveform continues without a jump. */
BV_API bv_result bv_waveform_set_frequency(bv_waveform* pWaveform, double frequency);
BV_API bv_result bv_waveform_set_type(bv_waveform* pWaveform, bv_waveform_type type);
BV_API bv_result bv_waveform_set_sample_rate(bv_waveform* pWaveform, uint32_t sampleRate);

typedef enum bv_noise_type BV_ENUM_BASE {
    bv_noise_type_white = 0,
    bv_noise_type_pink = 1,
    bv_noise_type_brownian = 2
} bv_noise_type;

typedef struct bv_noise_config {
    bv_format format;
    uint32_t channels; /* 1 to 32 */
    bv_noise_type type;
    int32_t seed;
    double amplitude;
    bv_bool32 duplicateChannels; /* one value per frame on every channel */
} bv_noise_config;

typedef struct bv_noise {
    bv_data_source_base ds;
    bv_noise_config config;
    bv_lcg lcg; /* the object's own generator, not the dither generator */
    union {
        struct {
            double bin[BV_MAX_CHANNELS][16];
            double accumulation[BV_MAX_CHANNELS];
            uint32_t counter[BV_MAX_CHANNELS];
        } pink;
        struct {
            double accumulation[BV_MAX_CHANNELS];
        } brownian;
    } state;
} bv_noise;

/* A seed of 0 becomes BV_DEFAULT_LCG_SEED. */
BV_API bv_noise_config bv_noise_config_init(bv_format format, uint32_t channels, bv_noise_type type,
                                            int32_t seed, double amplitude);
BV_API bv_result bv_noise_init(const bv_noise_config* pConfig, bv_noise* pNoise);
BV_API void bv_noise_uninit(bv_noise* pNoise);
/* Returns the frames produced; a null output generates nothing and does not advance. An unknown
 * type produces 0 frames. */
BV_API uint64_t bv_noise_read_pcm_frames(bv_noise* pNoise, void* pFramesOut, uint64_t frameCount);
BV_API bv_result bv_noise_set_amplitude(bv_noise* pNoise, double amplitude);
BV_API bv_result bv_noise_set_seed(bv_noise* pNoise, int32_t seed);
BV_API bv_result bv_noise_set_type(bv_noise* pNoise, bv_noise_type type);

/* ============================================================================================
 * Devices: shared types
 *
 * bv_calculate_buffer_size_in_frames_from_descriptor is a plain function: any thread.
 * ========================================================================================== */

typedef enum bv_device_type BV_ENUM_BASE {
    bv_device_type_playback = 1,
    bv_device_type_capture = 2,
    bv_device_type_duplex = 3,
    bv_device_type_loopback = 4
} bv_device_type;

typedef enum bv_share_mode BV_ENUM_BASE {
    bv_share_mode_shared = 0,
    bv_share_mode_exclusive = 1
} bv_share_mode;

typedef enum bv_performance_profile BV_ENUM_BASE {
    bv_performance_profile_low_latency = 0,
    bv_performance_profile_relaxed = 1
} bv_performance_profile;

/* Identifies one endpoint to one backend; a zero-filled id never matches a real endpoint. */
typedef union bv_device_id {
#if defined(_WIN32)
    wchar_t wasapi[64]; /* UTF-16 endpoint identifier */
#else
    uint16_t wasapi[64];
#endif
    uint8_t dsound[16]; /* GUID */
    uint32_t winmm;
    char pulse[256]; /* sink or source name, NUL-terminated */
    char alsa[256];  /* PCM name, NUL-terminated */
    int32_t jack;
    int32_t nullbackend;
    union {
        int32_t i;
        char s[256];
        void* p;
    } custom;
} bv_device_id;

/* What the device proposes to a backend per direction, and what the backend answers. */
typedef struct bv_device_descriptor {
    const bv_device_id* pDeviceID; /* null: the default endpoint */
    bv_share_mode shareMode;
    bv_format format;
    uint32_t channels;
    uint32_t sampleRate;
    bv_channel channelMap[BV_MAX_CHANNELS];
    uint32_t periodSizeInFrames;
    uint32_t periodSizeInMilliseconds;
    uint32_t periodCount;
} bv_device_descriptor;

/* A non-zero period in frames as it is; otherwise the period in milliseconds (10 low latency,
 * 100 relaxed when 0) at the native rate, the descriptor's rate or 48000. 0 for null. */
BV_API uint32_t bv_calculate_buffer_size_in_frames_from_descriptor(
    const bv_device_descriptor* pDescriptor, uint32_t nativeSampleRate,
    bv_performance_profile performanceProfile);

/* ============================================================================================
 * Devices: context and backend registry
 *
 * A context stands for one chosen backend: an operating-system audio service, the Null simulator
 * or a backend the application supplies. It owns the log that device messages go to and answers
 * enumeration and device information queries. Context init and uninit are not thread-safe and
 * must not overlap any other use of the same context. Between them, enumeration and device
 * information queries may be called from any application thread at once (each kind is
 * serialised by its own lock), but not from a device's audio thread: they lock and may
 * allocate.
 * ========================================================================================== */

typedef enum bv_backend BV_ENUM_BASE {
    bv_backend_wasapi = 0,
    bv_backend_dsound = 1,
    bv_backend_winmm = 2,
    bv_backend_coreaudio = 3,
    bv_backend_sndio = 4,
    bv_backend_audio4 = 5,
    bv_backend_oss = 6,
    bv_backend_pulseaudio = 7,
    bv_backend_alsa = 8,
    bv_backend_jack = 9,
    bv_backend_aaudio = 10,
    bv_backend_opensl = 11,
    bv_backend_webaudio = 12,
    bv_backend_custom = 13, /* the table in bv_context_config.custom */
    bv_backend_null = 14    /* simulated endpoints, always available */
} bv_backend;

#define BV_BACKEND_COUNT           15

#define BV_MAX_NATIVE_FORMATS      64
#define BV_NATIVE_FORMAT_EXCLUSIVE 2 /* the format exists in exclusive mode only */
#define BV_MIN_SAMPLE_RATE         8000
#define BV_MAX_SAMPLE_RATE         384000
#define BV_DEVICE_NAME_SIZE        256 /* bytes, terminator included */

typedef struct bv_device_native_format {
    bv_format format;    /* bv_format_unknown: any format */
    uint32_t channels;   /* 0: any count */
    uint32_t sampleRate; /* 0: any rate */
    uint32_t flags;      /* 0 or BV_NATIVE_FORMAT_EXCLUSIVE */
} bv_device_native_format;

typedef struct bv_device_info {
    bv_device_id id;
    char name[BV_DEVICE_NAME_SIZE]; /* UTF-8, zero-terminated */
    bv_bool32 isDefault;            /* the system default for the queried direction */
    /* Summary of nativeFormats, derived by bv_context_get_device_info. */
    uint32_t formatCount;
    bv_format formats[bv_format_count]; /* distinct formats, in the order first seen */
    uint32_t minChannels;
    uint32_t maxChannels;
    uint32_t minSampleRate;
    uint32_t maxSampleRate;
    /* Filled by the backend, through bv_device_info_add_native_data_format. */
    uint32_t nativeFormatCount;
    bv_device_native_format nativeFormats[BV_MAX_NATIVE_FORMATS];
} bv_device_info;

typedef struct bv_context bv_context;
/* Declared fully with the device; the backend table only passes pointers. */
typedef struct bv_device bv_device;
typedef struct bv_device_config bv_device_config;
typedef struct bv_context_config bv_context_config;

/* Called once per endpoint on the thread that enumerates, with the context's enumeration lock
 * held: it must not enumerate on the same context. Return BV_FALSE to stop the enumeration. */
typedef bv_bool32 (*bv_device_enum_proc)(bv_context* pContext, bv_device_type deviceType,
                                         const bv_device_info* pInfo, void* pUserData);
/* Receives every error the context's devices and backend report, beside the log, and a warning
 * when bv_device_init is given a device that is not 8-byte aligned. It runs on the reporting
 * thread: usually the application thread inside a device or context call, but a device's worker
 * thread when its data loop ends on a failure, and the audio thread when the duplex data path of
 * a callback-driven backend fails. It must be thread-safe, return promptly and must not call
 * bv_device_start, bv_device_stop or bv_device_uninit. */
typedef void (*bv_context_error_proc)(bv_context* pContext, bv_device* pDevice, uint32_t logLevel,
                                      const char* message);

/*
 * How the core drives a backend. A null slot means the operation is not supported. Backends that
 * fill none of readFrames, writeFrames and runDataLoop are driven by their own thread.
 *
 * Threads: the context slots run on the thread that calls bv_context_init, bv_context_uninit,
 * the enumeration or the information query (enumerateDevices under the enumeration lock,
 * getDeviceInfo under the device-information lock). initDevice and uninitDevice run on the thread
 * that calls bv_device_init or bv_device_uninit (uninitDevice after the worker has ended).
 * Worker-driven backends get startDevice, readFrames, writeFrames, runDataLoop and stopDevice on
 * the device's worker thread, and wakeDataLoop on the thread that calls bv_device_stop; the
 * transfers must return when the device leaves the started state. Backends driven by their own
 * thread get startDevice and stopDevice on the thread that calls bv_device_start or
 * bv_device_stop, and deliver audio through bv_device_handle_backend_data_callback. A failure of
 * readFrames, writeFrames or runDataLoop ends the run: the core posts it as an error and stops
 * the device. No slot calls bv_device_start, bv_device_stop or bv_device_uninit on its own device,
 * nor the device's stop callback: the core calls that once the device has stopped.
 */
typedef struct bv_backend_ops {
    /* Prepares the backend and fills pCallbacks (the context's own table) with its functions. */
    bv_result (*initContext)(bv_context* pContext, const bv_context_config* pConfig,
                             struct bv_backend_ops* pCallbacks);
    bv_result (*uninitContext)(bv_context* pContext);
    /* Calls callback once per endpoint with a filled info, stopping when it returns false. */
    bv_result (*enumerateDevices)(bv_context* pContext, bv_device_enum_proc callback,
                                  void* pUserData);
    /* A null id means the default endpoint; fills the name, isDefault and native formats. */
    bv_result (*getDeviceInfo)(bv_context* pContext, bv_device_type deviceType,
                               const bv_device_id* pDeviceID, bv_device_info* pDeviceInfo);
    bv_result (*initDevice)(bv_device* pDevice, const bv_device_config* pConfig,
                            bv_device_descriptor* pDescriptorPlayback,
                            bv_device_descriptor* pDescriptorCapture);
    bv_result (*uninitDevice)(bv_device* pDevice);
    bv_result (*startDevice)(bv_device* pDevice);
    bv_result (*stopDevice)(bv_device* pDevice);
    /* Blocking transfers in the device's internal format. */
    bv_result (*readFrames)(bv_device* pDevice, void* pFrames, uint32_t frameCount,
                            uint32_t* pFramesRead);
    bv_result (*writeFrames)(bv_device* pDevice, const void* pFrames, uint32_t frameCount,
                             uint32_t* pFramesWritten);
    /* The backend's own loop, run on the worker thread until the device stops. */
    bv_result (*runDataLoop)(bv_device* pDevice);
    /* Makes a running data loop return promptly. */
    bv_result (*wakeDataLoop)(bv_device* pDevice);
} bv_backend_ops;

/* All defaults are zero. */
struct bv_context_config {
    bv_context_error_proc errorCallback; /* may be null */
    bv_log* pLog;                        /* null: the context creates its own log */
    bv_thread_priority threadPriority;   /* of the device worker threads */
    size_t threadStackSize;              /* bytes; 0: the system default */
    void* pUserData;                     /* kept in the context for the application */
    bv_allocation_callbacks allocationCallbacks;
    struct {
        const char* pApplicationName; /* null: the default name */
        const char* pServerName;      /* null: the default server; never auto-spawned */
    } pulse;
    struct {
        bv_bool32 useVerboseDeviceEnumeration; /* list every hardware PCM too, not only the
                                                * default and plugin PCMs */
    } alsa;
    uint64_t reserved[3]; /* settings of backends the library does not have; ignored */
    struct {
        const char* clientName; /* null: the default name */
        bv_bool32 allowServerStart;
    } jack;
    bv_backend_ops custom; /* the backend bv_backend_custom selects */
};

/* Room in bv_context for the state of the built-in backends that have not got their own member. */
#define BV_CONTEXT_BACKEND_STATE_SIZE 2048

struct bv_context {
    bv_backend_ops callbacks; /* of the chosen backend */
    bv_backend backend;
    bv_log* pLog; /* the application's log, or &log, or null when creating &log failed */
    bv_log log;
    bv_context_error_proc errorCallback;
    bv_thread_priority threadPriority;
    size_t threadStackSize;
    void* pUserData;
    bv_allocation_callbacks allocationCallbacks;
    bv_mutex enumerationLock; /* serialises enumeration */
    bv_mutex deviceListLock;  /* serialises device information queries */
    uint32_t deviceListCapacity;
    uint32_t playbackDeviceCount;
    uint32_t captureDeviceCount;
    bv_device_info* pDeviceList; /* playback entries, then capture entries */
    union {
        struct {
            int32_t unused; /* the Null backend keeps all its state per device */
        } null_backend;
        /* The JACK client library, loaded at context init; function addresses untyped. */
        struct {
            void* pLibrary;
            void* jack_client_open;
            void* jack_client_close;
            void* jack_client_name_size;
            void* jack_set_process_callback;
            void* jack_set_buffer_size_callback;
            void* jack_on_shutdown;
            void* jack_get_sample_rate;
            void* jack_get_buffer_size;
            void* jack_get_ports;
            void* jack_activate;
            void* jack_deactivate;
            void* jack_connect;
            void* jack_port_register;
            void* jack_port_name;
            void* jack_port_get_buffer;
            void* jack_free;
            char* clientName; /* owned copy of the configured name, or null for the default */
            bv_bool32 allowServerStart;
        } jack;
        /* The PulseAudio client library, loaded at context init, with the context's main loop
         * and server connection; function addresses untyped, in the backend's own order. */
        struct {
            void* pLibrary;
            void* pMainloop;
            void* pPulseContext;
            void* procs[64];
        } pulse;
        /* The ALSA library, loaded at context init; function addresses untyped, in the backend's
         * own order. */
        struct {
            void* pLibrary;
            void* procs[64];
            bv_bool32 useVerboseDeviceEnumeration;
        } alsa;
        uint64_t reserved[BV_CONTEXT_BACKEND_STATE_SIZE / 8];
    } backendState;
    /* Platform libraries the backends share; all null where the platform has none. Function
     * addresses are kept untyped: the users cast them to the signatures they call. */
    struct {
        void* pOle32;
        void* pCoInitializeEx;
        void* pCoUninitialize;
        void* pCoCreateInstance;
        void* pCoTaskMemFree;
        void* pPropVariantClear;
        void* pStringFromGUID2;
        void* pUser32;
        void* pGetForegroundWindow;
        void* pGetDesktopWindow;
        void* pAdvapi32;
        void* pRegOpenKeyExA;
        void* pRegCloseKey;
        void* pRegQueryValueExA;
        bv_bool32 comInitialized; /* CoInitializeEx succeeded: CoUninitialize is owed */
    } win32;
};

/* Registry: no context needed, any thread. */

/* The backend's display name; "Unknown" for values outside the enumeration. */
BV_API const char* bv_get_backend_name(bv_backend backend);
/* True for the backends this build of the library contains: Custom and Null always, and each
 * platform backend built for the system at hand. bv_context_init passes the others over. */
BV_API bv_bool32 bv_is_backend_enabled(bv_backend backend);
/* Writes the enabled backends in ascending order and their number to *pBackendCount.
 * BV_INVALID_ARGS for a null count, or a null array with a non-zero capacity; BV_NO_SPACE when the
 * array filled up before all were written (the count then says how many were). */
BV_API bv_result bv_get_enabled_backends(bv_backend* pBackends, size_t backendCap,
                                         size_t* pBackendCount);
/* True only for WASAPI. */
BV_API bv_bool32 bv_is_loopback_supported(bv_backend backend);
/* Position in the preference order s16, f32, s32, s24, u8 (0..4): the lowest index is the best
 * pick among several formats. 0xFFFFFFFF for any other value. */
BV_API uint32_t bv_get_format_priority_index(bv_format format);

/* Dynamic libraries, from any application thread. The context only supplies the log and may be
 * null. Loading posts "Loading library: <name>" at debug level (never delivered) and, on
 * failure, "Failed to load library: <name>" at info level; a missing symbol is posted as a
 * warning and fails nothing by itself. */

/* The library's handle, or null. */
BV_API void* bv_dlopen(bv_context* pContext, const char* filename);
/* The symbol's address, or null. */
BV_API void* bv_dlsym(bv_context* pContext, void* handle, const char* symbol);
BV_API void bv_dlclose(bv_context* pContext, void* handle);

/* Context. The config and query functions are any-thread; see the section comment for init,
 * uninit and the locks. */

/* A zeroed config. */
BV_API bv_context_config bv_context_config_init(void);
/*
 * Tries pBackends in order and keeps the first whose context init succeeds. A null list is every
 * value in ascending order: the platform backends this build contains, then Custom, then Null.
 * Values that are not enabled (bv_is_backend_enabled) are passed over, and so is Custom without
 * an initContext in the config's table. A null config acts as a zeroed one. Results:
 * BV_SUCCESS; BV_INVALID_ARGS for a null context or unusable allocation callbacks;
 * BV_FAILED_TO_INIT_BACKEND when a platform library is missing; BV_NO_BACKEND when no candidate
 * succeeded; the system's error when the context's two locks cannot be created for the backend
 * that succeeded, which is then given back (posted as an error). After any failure the context
 * is zeroed and nothing stays allocated or loaded.
 */
BV_API bv_result bv_context_init(const bv_backend* pBackends, uint32_t backendCount,
                                 const bv_context_config* pConfig, bv_context* pContext);
/* Uninitialises the backend and releases the device list, the locks, the platform libraries and
 * the context's own log. Every device of the context must have been uninitialised first.
 * BV_INVALID_ARGS for null, else BV_SUCCESS. */
BV_API bv_result bv_context_uninit(bv_context* pContext);
/* The size of bv_context in bytes. */
BV_API size_t bv_context_sizeof(void);
/* The log in use; null for a null context or when the context has none. */
BV_API bv_log* bv_context_get_log(bv_context* pContext);
/* Calls the backend's enumeration under the context's enumeration lock. The callback runs with the
 * lock held and must not call the enumeration functions of the same context. BV_INVALID_ARGS for a
 * null context or callback, BV_INVALID_OPERATION when the backend cannot enumerate; otherwise the
 * backend's result. */
BV_API bv_result bv_context_enumerate_devices(bv_context* pContext, bv_device_enum_proc callback,
                                              void* pUserData);
/*
 * Enumerates into the context's device list: playback entries first, then capture entries, each
 * group in the order the backend reported them. Any output pointer may be null; all are cleared
 * first. The arrays stay valid until the next call on the same context or its uninit. When the
 * list cannot grow it is cut short and the call still succeeds. BV_INVALID_ARGS for a null
 * context, BV_INVALID_OPERATION when the backend cannot enumerate; otherwise the backend's result.
 * Serialised with bv_context_enumerate_devices.
 */
BV_API bv_result bv_context_get_devices(bv_context* pContext,
                                        bv_device_info** ppPlaybackDeviceInfos,
                                        uint32_t* pPlaybackDeviceCount,
                                        bv_device_info** ppCaptureDeviceInfos,
                                        uint32_t* pCaptureDeviceCount);
/*
 * Asks the backend about one endpoint (a null id: the default one) and derives the summary fields
 * from its native formats. The share mode is accepted and not used. *pDeviceInfo is written also
 * when the backend fails. BV_INVALID_ARGS for a null context or info, BV_INVALID_OPERATION when
 * the backend cannot answer (the info is then untouched); otherwise the backend's result. Calls
 * are serialised per context.
 */
BV_API bv_result bv_context_get_device_info(bv_context* pContext, bv_device_type deviceType,
                                            const bv_device_id* pDeviceID, bv_share_mode shareMode,
                                            bv_device_info* pDeviceInfo);
/* True when the context's backend supports loopback devices; false for null. */
BV_API bv_bool32 bv_context_is_loopback_supported(bv_context* pContext);
/* Appends a native format; does nothing for a null info or one that holds 64 already. For
 * backends filling an info; touches only the caller's record. */
BV_API void bv_device_info_add_native_data_format(bv_device_info* pDeviceInfo, bv_format format,
                                                  uint32_t channels, uint32_t sampleRate,
                                                  uint32_t flags);

/* ============================================================================================
 * Devices: device lifecycle and data path
 *
 * A device is one open stream (playback, capture, duplex or loopback) on a context.
 *
 * The data callback runs on the device's audio thread: the worker thread for backends with
 * readFrames, writeFrames or runDataLoop (the Null backend is one), otherwise the backend's own
 * thread, inside bv_device_handle_backend_data_callback. It runs in real time: it must not lock,
 * wait, allocate or do I/O (files, printing, logging), nor call bv_device_init. It may use what
 * is marked safe on the audio thread, and bv_device_get_state, bv_device_is_started and the
 * master volume functions. The stop callback runs on the worker thread for worker-driven backends
 * (after bv_device_stop, or when the data loop ended by itself on a backend failure), otherwise
 * on the thread that calls bv_device_stop or bv_device_uninit, or on the backend's own thread
 * when the stream ended by itself (a JACK server that went away); it is bound by the same rules. A
 * data loop that ends on a failure has it posted as an error, to the log and to the context's
 * error callback with the device, before the device stops. The audio thread keeps its staging
 * buffers and the converters' scratch on its stack and needs about
 * BV_DEVICE_MIN_THREAD_STACK_SIZE bytes; a smaller bv_context_config.threadStackSize is raised to
 * that.
 *
 * A device cannot be started, stopped or torn down from inside its own callbacks, where that
 * would wait for the calling thread itself. Inside them means: on the device's worker thread
 * (its data and stop callbacks, and the error callback when the worker reports), in the data
 * callback that bv_device_handle_backend_data_callback runs, and in the stop callback of a
 * callback-driven stop or stream end. There bv_device_start and bv_device_stop return
 * BV_INVALID_OPERATION at once, posting nothing, and bv_device_uninit does nothing; another thread
 * must do it.
 *
 * Application threads call init, uninit, start and stop. Start and stop of one device are
 * serialised and may come from several threads; none of them may overlap uninit of the same
 * device. The state, context, log and master volume functions may be called from any thread,
 * the audio thread included.
 * ========================================================================================== */

#define BV_STATE_UNINITIALIZED          0 /* not initialised, or being torn down */
#define BV_STATE_STOPPED                1
#define BV_STATE_STARTED                2 /* the data callback is being called */
#define BV_STATE_STARTING               3
#define BV_STATE_STOPPING               4

#define BV_DEVICE_MIN_THREAD_STACK_SIZE (36 * 1024)

/* Playback: pInput is null; capture and loopback: pOutput is null; duplex: both cover
 * frameCount frames. The output arrives silenced unless noOutputPreClear is set. Buffers are in
 * the client formats (bv_device.playback and .capture); frameCount varies from call to call and
 * is not the period size. Runs on the audio thread: see the section comment. */
typedef void (*bv_device_data_proc)(bv_device* pDevice, void* pOutput, const void* pInput,
                                    uint32_t frameCount);
/* Called whenever the device leaves the started state, after the backend has been stopped and
 * with the state already reading BV_STATE_STOPPED: on the worker thread for worker-driven
 * backends, else on the thread stopping the device, or on the backend's own thread when the
 * stream ended by itself. */
typedef void (*bv_device_stopped_proc)(bv_device* pDevice);

typedef struct bv_device_resampling_config {
    bv_resample_algorithm algorithm;
    struct {
        uint32_t lpfOrder; /* default 4 */
    } linear;
    uint32_t externalQuality; /* default 3; only for the external algorithm */
    struct {
        uint32_t quality; /* default 2; 0 to 4 */
    } sinc;
} bv_device_resampling_config;

typedef struct bv_device_direction_config {
    const bv_device_id* pDeviceID;          /* null: the default endpoint */
    bv_format format;                       /* 0: the endpoint's */
    uint32_t channels;                      /* 0: the endpoint's; at most 32 */
    bv_channel channelMap[BV_MAX_CHANNELS]; /* first entry 0: chosen by the library */
    bv_channel_mix_mode channelMixMode;
    bv_share_mode shareMode;
} bv_device_direction_config;

struct bv_device_config {
    bv_device_type deviceType;
    uint32_t sampleRate;               /* client rate; 0: the endpoint's */
    uint32_t periodSizeInFrames;       /* 0: use periodSizeInMilliseconds */
    uint32_t periodSizeInMilliseconds; /* 0: the profile's default (10 or 100 ms) */
    uint32_t periods;                  /* 0: 3 */
    bv_performance_profile performanceProfile;
    bv_bool8 noOutputPreClear; /* do not silence the output before the data callback */
    bv_bool8 noOutputClip;     /* do not clip f32 output to [-1, 1] */
    bv_device_data_proc dataCallback;
    bv_device_stopped_proc stopCallback; /* may be null */
    void* pUserData;
    bv_device_resampling_config resampling;
    bv_device_direction_config playback;
    bv_device_direction_config capture;
    struct {
        bv_bool8 noSystemResampling;
        bv_bool8 noSystemResamplingQuality;
        bv_bool8 noDefaultDeviceFollow;
        bv_bool8 noOffload;
    } wasapi;
    uint8_t reserved[60]; /* settings of backends the library does not have; zero */
};

typedef struct bv_device_direction {
    bv_device_id id; /* copy of the config's id, or zero */
    char name[BV_DEVICE_NAME_SIZE];
    bv_share_mode shareMode;
    bv_format format; /* client side */
    uint32_t channels;
    bv_channel channelMap[BV_MAX_CHANNELS];
    bv_format internalFormat; /* endpoint side, as the backend answered */
    uint32_t internalChannels;
    uint32_t internalSampleRate;
    bv_channel internalChannelMap[BV_MAX_CHANNELS];
    uint32_t internalPeriodSizeInFrames;
    uint32_t internalPeriods;
    bv_channel_mix_mode channelMixMode;
    bv_data_converter converter; /* capture: internal to client; playback: client to internal */
} bv_device_direction;

/* Room in bv_device for the state of backends that have not got their own member. */
#define BV_DEVICE_BACKEND_STATE_SIZE 4096

struct bv_device {
    bv_context* pContext;
    bv_device_type type;
    uint32_t sampleRate; /* client rate */
    uint32_t state;      /* BV_STATE_*, accessed atomically */
    bv_device_data_proc dataCallback;
    bv_device_stopped_proc stopCallback;
    void* pUserData;
    bv_mutex transitionLock; /* serialises start and stop */
    bv_event wakeEvent;      /* application to worker: start or uninit requested */
    bv_event startedEvent;   /* worker to application: start finished, see workerResult */
    bv_event stoppedEvent;   /* worker to application: stopped (at init: ready) */
    bv_thread thread;
    bv_result workerResult;
    bv_bool8 ownsContext;
    bv_bool8 noOutputPreClear;
    bv_bool8 noOutputClip;
    bv_bool8 isWorkerDriven; /* the backend has readFrames, writeFrames or runDataLoop */
    float masterVolume;      /* 0 to 1, accessed atomically */
    /* The threads inside the device's callbacks, whose start, stop and uninit of the device are
     * refused rather than left waiting on themselves: the worker thread, the threads delivering
     * capture and playback through bv_device_handle_backend_data_callback, and the thread in the
     * stop callback of a callback-driven stop. 0 for none; accessed atomically. */
    uint64_t callbackThreads[4];
    bv_duplex_rb duplexRing; /* duplex devices of callback-driven backends */
    bv_device_resampling_config resampling;
    bv_device_direction playback;
    bv_device_direction capture;
    union {
        struct {
            bv_thread simThread;
            bv_event requestEvent;
            bv_event requestDoneEvent;
            bv_semaphore requestSemaphore;
            uint32_t operation;
            bv_result requestResult;
            int64_t clockOrigin;
            double elapsedBeforePause;
            uint32_t playbackPeriodFramesLeft;
            uint32_t capturePeriodFramesLeft;
            uint64_t playbackFramesDone;
            uint64_t captureFramesDone;
            uint32_t isStarted; /* accessed atomically */
        } null_device;
        struct {
            void* pClient;
            void* playbackPorts[BV_MAX_CHANNELS]; /* own output ports, one per channel */
            void* capturePorts[BV_MAX_CHANNELS];  /* own input ports, one per channel */
            float* playbackStaging;               /* interleaved, playbackStagingFrames frames */
            float* captureStaging;                /* interleaved, captureStagingFrames frames */
            uint32_t playbackStagingFrames;
            uint32_t captureStagingFrames;
            uint32_t playbackPortCount;
            uint32_t capturePortCount;
            uint32_t serverLost;       /* the server shut the client down; atomic */
            uint32_t shutdownsRunning; /* shutdown callbacks inside the device; atomic */
            uint32_t handoff;          /* orders the JACK threads and the application's; atomic */
        } jack;
        struct {
            void* pPlaybackStream;
            void* pCaptureStream;
            uint32_t delivering; /* the data callback may run; atomic */
            uint32_t serverLost; /* a stream failed while the device ran; atomic */
        } pulse;
        struct {
            void* pPlaybackPcm;
            void* pCapturePcm;
            int wakeFd;              /* written by wakeDataLoop, polled beside the PCM */
            uint32_t xrunsRecovered; /* underruns and overruns recovered; atomic */
        } alsa;
        uint64_t reserved[BV_DEVICE_BACKEND_STATE_SIZE / 8];
    } backendState;
};

/* Zeroed except deviceType, resampling.linear.lpfOrder = 4, resampling.externalQuality = 3 and
 * resampling.sinc.quality = 2 (the algorithm stays linear). */
BV_API bv_device_config bv_device_config_init(bv_device_type deviceType);
/*
 * Validates the config, opens the stream on the context's backend and parks the device stopped.
 * A null data callback plays silence and drops captured frames. The device reads the client
 * format, channels, rate and endpoint names (bv_device.playback, .capture, .sampleRate) back
 * after init. A null context acts as bv_device_init_ex with no backend list. Results: BV_SUCCESS;
 * BV_INVALID_ARGS for a null device or config, or a backend answer without a usable format;
 * BV_INVALID_DEVICE_CONFIG for a device type outside 1..4, more than 32 channels or a channel map
 * with repeated entries or without a channel count (each posted as an error); BV_INVALID_OPERATION
 * when the backend cannot open devices; otherwise the backend's or the system's failure. Nothing
 * stays allocated after a failure.
 */
BV_API bv_result bv_device_init(bv_context* pContext, const bv_device_config* pConfig,
                                bv_device* pDevice);
/* Tries the backends in order (a null list: every value, as bv_context_init) on a private context
 * that the device owns and frees at uninit. BV_INVALID_ARGS for a null config or unusable
 * allocation callbacks in the context config; BV_NO_BACKEND for an empty non-null list;
 * BV_OUT_OF_MEMORY when the context cannot be allocated; else the last failure. */
BV_API bv_result bv_device_init_ex(const bv_backend* pBackends, uint32_t backendCount,
                                   const bv_context_config* pContextConfig,
                                   const bv_device_config* pConfig, bv_device* pDevice);
/* Stops if needed, ends the threads, closes the stream and zeroes the device (and frees a private
 * context). Nothing for null, an uninitialised device or a call from inside the device's own
 * callbacks (see the section comment). Waits for the worker thread. */
BV_API void bv_device_uninit(bv_device* pDevice);
/* BV_INVALID_ARGS for null; BV_INVALID_OPERATION at once, nothing posted, from inside the
 * device's own callbacks; BV_DEVICE_NOT_INITIALIZED (error posted) when uninitialised;
 * BV_INVALID_OPERATION when not stopped (warning posted when started) or when the backend has no
 * start for a callback-driven device; else the backend's start result. Worker-driven backends:
 * waits until the worker thread has started the backend. */
BV_API bv_result bv_device_start(bv_device* pDevice);
/* BV_INVALID_ARGS for null; BV_INVALID_OPERATION at once, nothing posted, from inside the
 * device's own callbacks; BV_DEVICE_NOT_INITIALIZED (error posted) when uninitialised;
 * BV_INVALID_OPERATION when not started (warning posted when stopped); else BV_SUCCESS once
 * stopped (callback-driven backends: the backend's stop result, BV_INVALID_OPERATION without a
 * stop slot). Worker-driven backends: waits for the worker thread's data loop to end, so no data
 * callback runs after it returns. */
BV_API bv_result bv_device_stop(bv_device* pDevice);
/* State queries read the state atomically: false and BV_STATE_UNINITIALIZED for null. The
 * context and its log are null for null. */
BV_API bv_bool32 bv_device_is_started(const bv_device* pDevice);
BV_API uint32_t bv_device_get_state(const bv_device* pDevice); /* 0 for null */
BV_API bv_context* bv_device_get_context(bv_device* pDevice);
BV_API bv_log* bv_device_get_log(bv_device* pDevice);
/* The master volume scales the captured input before the data callback, and for playback
 * devices the output after it; it is read and written atomically. BV_INVALID_ARGS for null or
 * a volume outside [0, 1] (NaN included). */
BV_API bv_result bv_device_set_master_volume(bv_device* pDevice, float volume);
/* BV_INVALID_ARGS for a null pVolume, or a null device (0 is stored). */
BV_API bv_result bv_device_get_master_volume(bv_device* pDevice, float* pVolume);
/* BV_INVALID_ARGS for gainDB > 0 (NaN included) or null; else the volume 10^(gainDB / 20). */
BV_API bv_result bv_device_set_master_gain_db(bv_device* pDevice, float gainDB);
/* 20 log10(volume); minus infinity for 0. BV_INVALID_ARGS for a null pGainDB, or a null device
 * (minus infinity is stored). */
BV_API bv_result bv_device_get_master_gain_db(bv_device* pDevice, float* pGainDB);
/* For backends driven by their own thread: buffers in the internal formats. BV_INVALID_ARGS for
 * a null device, both buffers null, or the buffer the device type needs missing; else
 * BV_SUCCESS. Runs the data callback on the caller's thread (the backend's audio thread), with
 * the same constraints. */
BV_API bv_result bv_device_handle_backend_data_callback(bv_device* pDevice, void* pOutput,
                                                        const void* pInput, uint32_t frameCount);

/* ============================================================================================
 * Files: virtual file system
 *
 * A VFS is any object whose first member is a bv_vfs_ops table, so a pointer to the object is a
 * pointer to its operations. The decoder opens files by path through one; with a null VFS the
 * bv_vfs_or_default_ functions use the operating system's files directly. Nothing here locks:
 * distinct files may be used from distinct threads, one file by one thread at a time. Wide paths
 * are wchar_t text (UTF-16 on Windows, UTF-32 elsewhere, converted to UTF-8; an invalid code point
 * gives BV_INVALID_ARGS). Outputs are cleared before the arguments are checked. The operations
 * run on the calling thread. File I/O blocks: not on the audio thread.
 * ========================================================================================== */

typedef enum {
    bv_seek_origin_start = 0,
    bv_seek_origin_current = 1,
    bv_seek_origin_end = 2
} bv_seek_origin;

#define BV_OPEN_MODE_READ  0x00000001u
#define BV_OPEN_MODE_WRITE 0x00000002u /* creates the file, or truncates it when it exists */

typedef void bv_vfs;       /* any object whose first member is a bv_vfs_ops */
typedef void* bv_vfs_file; /* an open file; the built-in VFS stores the system's handle */

typedef struct {
    uint64_t sizeInBytes;
} bv_file_info;

typedef struct {
    bv_result (*onOpen)(bv_vfs* pVFS, const char* pFilePath, uint32_t openMode, bv_vfs_file* pFile);
    bv_result (*onOpenW)(bv_vfs* pVFS, const wchar_t* pFilePath, uint32_t openMode,
                         bv_vfs_file* pFile);
    bv_result (*onClose)(bv_vfs* pVFS, bv_vfs_file file);
    bv_result (*onRead)(bv_vfs* pVFS, bv_vfs_file file, void* pDst, size_t sizeInBytes,
                        size_t* pBytesRead);
    bv_result (*onWrite)(bv_vfs* pVFS, bv_vfs_file file, const void* pSrc, size_t sizeInBytes,
                         size_t* pBytesWritten);
    bv_result (*onSeek)(bv_vfs* pVFS, bv_vfs_file file, int64_t offset, bv_seek_origin origin);
    bv_result (*onTell)(bv_vfs* pVFS, bv_vfs_file file, int64_t* pCursor);
    bv_result (*onInfo)(bv_vfs* pVFS, bv_vfs_file file, bv_file_info* pInfo);
} bv_vfs_ops;

/* Dispatch: the arguments go unchanged to the slot, whose result is returned; an empty slot gives
 * BV_NOT_IMPLEMENTED. Open: *pFile is set to null; BV_INVALID_ARGS for a null pFile, VFS or path,
 * or an open mode with neither BV_OPEN_MODE_READ nor BV_OPEN_MODE_WRITE. */
BV_API bv_result bv_vfs_open(bv_vfs* pVFS, const char* pFilePath, uint32_t openMode,
                             bv_vfs_file* pFile);
BV_API bv_result bv_vfs_open_w(bv_vfs* pVFS, const wchar_t* pFilePath, uint32_t openMode,
                               bv_vfs_file* pFile);
/* BV_INVALID_ARGS for a null VFS or file. */
BV_API bv_result bv_vfs_close(bv_vfs* pVFS, bv_vfs_file file);
/* *pBytesRead (optional) is set to 0 first; BV_INVALID_ARGS for a null VFS, file or buffer. The
 * built-in read gives BV_AT_END when nothing is left, BV_SUCCESS for a read across the end. */
BV_API bv_result bv_vfs_read(bv_vfs* pVFS, bv_vfs_file file, void* pDst, size_t sizeInBytes,
                             size_t* pBytesRead);
/* *pBytesWritten (optional) is set to 0 first; BV_INVALID_ARGS for a null VFS, file or buffer. */
BV_API bv_result bv_vfs_write(bv_vfs* pVFS, bv_vfs_file file, const void* pSrc, size_t sizeInBytes,
                              size_t* pBytesWritten);
/* An origin other than current or end seeks from the start; the built-in seek gives
 * BV_ILLEGAL_SEEK for a target before byte 0. BV_INVALID_ARGS for a null VFS or file. */
BV_API bv_result bv_vfs_seek(bv_vfs* pVFS, bv_vfs_file file, int64_t offset, bv_seek_origin origin);
/* The output is required and set to 0 first; BV_INVALID_ARGS for a null output, VFS or file. */
BV_API bv_result bv_vfs_tell(bv_vfs* pVFS, bv_vfs_file file, int64_t* pCursor);
/* The output is required and cleared first; BV_INVALID_ARGS for a null output, VFS or file. */
BV_API bv_result bv_vfs_info(bv_vfs* pVFS, bv_vfs_file file, bv_file_info* pInfo);

/* Reads a whole file through the VFS (no built-in fallback: a null VFS or path is
 * BV_INVALID_ARGS). *ppData and *pSize (optional) are cleared first. A file above 0xFFFFFFFF
 * bytes gives BV_TOO_LARGE; no callbacks or a failed allocation gives BV_OUT_OF_MEMORY. Short
 * reads are repeated until the size is reached, the VFS delivers nothing or fails; a failed read
 * is returned. The block (at least one byte, even for an empty file) belongs to the caller, who
 * frees it with the same callbacks' onFree. The file is closed and, on failure, the block freed
 * whatever the outcome. */
BV_API bv_result bv_vfs_open_and_read_file(bv_vfs* pVFS, const char* pFilePath, void** ppData,
                                           size_t* pSize,
                                           const bv_allocation_callbacks* pAllocationCallbacks);
BV_API bv_result bv_vfs_open_and_read_file_w(bv_vfs* pVFS, const wchar_t* pFilePath, void** ppData,
                                             size_t* pSize,
                                             const bv_allocation_callbacks* pAllocationCallbacks);

/* As the bv_vfs_ functions; a null VFS means the operating system's files, with the same argument
 * checks apart from the VFS. A file opened with a null VFS is closed with a null VFS. */
BV_API bv_result bv_vfs_or_default_open(bv_vfs* pVFS, const char* pFilePath, uint32_t openMode,
                                        bv_vfs_file* pFile);
BV_API bv_result bv_vfs_or_default_open_w(bv_vfs* pVFS, const wchar_t* pFilePath, uint32_t openMode,
                                          bv_vfs_file* pFile);
BV_API bv_result bv_vfs_or_default_close(bv_vfs* pVFS, bv_vfs_file file);
BV_API bv_result bv_vfs_or_default_read(bv_vfs* pVFS, bv_vfs_file file, void* pDst,
                                        size_t sizeInBytes, size_t* pBytesRead);
BV_API bv_result bv_vfs_or_default_write(bv_vfs* pVFS, bv_vfs_file file, const void* pSrc,
                                         size_t sizeInBytes, size_t* pBytesWritten);
BV_API bv_result bv_vfs_or_default_seek(bv_vfs* pVFS, bv_vfs_file file, int64_t offset,
                                        bv_seek_origin origin);
BV_API bv_result bv_vfs_or_default_tell(bv_vfs* pVFS, bv_vfs_file file, int64_t* pCursor);
BV_API bv_result bv_vfs_or_default_info(bv_vfs* pVFS, bv_vfs_file file, bv_file_info* pInfo);

/* The operating system's files as a VFS. Needs no uninit; the callbacks are stored by the copy
 * rule of the allocation callbacks and not used by the operations. */
typedef struct {
    bv_vfs_ops ops;
    bv_allocation_callbacks allocationCallbacks;
} bv_default_vfs;

/* BV_INVALID_ARGS for a null pVFS; otherwise BV_SUCCESS. */
BV_API bv_result bv_default_vfs_init(bv_default_vfs* pVFS,
                                     const bv_allocation_callbacks* pAllocationCallbacks);

/* Runtime-library streams (the pointer receives a FILE*). *ppFile is set to null; BV_INVALID_ARGS
 * for a null ppFile, path or mode; a failed open gives its errno translated. Any thread. */
BV_API bv_result bv_fopen(void** ppFile, const char* pFilePath, const char* pOpenMode);
BV_API bv_result bv_wfopen(void** ppFile, const wchar_t* pFilePath, const wchar_t* pOpenMode);

/* ==========================================================================================
 * Decoding: backends
 *
 * A decoding backend is a data source that yields s16, s32 or f32 frames at a stream's own
 * channel count and rate. The decoder drives backends through a six-slot table; applications add
 * formats by supplying their own tables. Every operation takes the table's user data first.
 * Backends are used by one thread at a time: the table's operations and the byte callbacks run
 * on the thread that calls into the decoder or backend (init, read, seek, queries, uninit).
 * ========================================================================================== */

/* Byte input for backends. Read: *pBytesRead receives the count; BV_AT_END when nothing came. */
typedef bv_result (*bv_read_proc)(void* pUserData, void* pBufferOut, size_t bytesToRead,
                                  size_t* pBytesRead);
typedef bv_result (*bv_seek_proc)(void* pUserData, int64_t offset, bv_seek_origin origin);
typedef bv_result (*bv_tell_proc)(void* pUserData, int64_t* pCursor);

typedef struct {
    bv_format preferredFormat; /* the output the caller would like; backends may pick another */
} bv_decoding_backend_config;

BV_API bv_decoding_backend_config bv_decoding_backend_config_init(bv_format preferredFormat);

typedef struct {
    bv_result (*onInit)(void* pUserData, bv_read_proc onRead, bv_seek_proc onSeek,
                        bv_tell_proc onTell, void* pReadSeekTellUserData,
                        const bv_decoding_backend_config* pConfig,
                        const bv_allocation_callbacks* pAllocationCallbacks,
                        bv_data_source** ppBackend);
    bv_result (*onInitFile)(void* pUserData, const char* pFilePath,
                            const bv_decoding_backend_config* pConfig,
                            const bv_allocation_callbacks* pAllocationCallbacks,
                            bv_data_source** ppBackend);
    bv_result (*onInitFileW)(void* pUserData, const wchar_t* pFilePath,
                             const bv_decoding_backend_config* pConfig,
                             const bv_allocation_callbacks* pAllocationCallbacks,
                             bv_data_source** ppBackend);
    /* The block must outlive the backend. */
    bv_result (*onInitMemory)(void* pUserData, const void* pData, size_t dataSize,
                              const bv_decoding_backend_config* pConfig,
                              const bv_allocation_callbacks* pAllocationCallbacks,
                              bv_data_source** ppBackend);
    void (*onUninit)(void* pUserData, bv_data_source* pBackend,
                     const bv_allocation_callbacks* pAllocationCallbacks);
    bv_result (*onGetChannelMap)(void* pUserData, bv_data_source* pBackend, bv_channel* pChannelMap,
                                 size_t channelMapCap);
} bv_decoding_backend_ops;

/* The WAV backend: RIFF, RF64 and Wave64 holding PCM of 1 to 8 bytes, IEEE float, A-law, mu-law,
 * Microsoft ADPCM or IMA ADPCM. Output is s16, s32 or f32 (f32 unless the config prefers one of
 * the other two). Parse failures of every kind are BV_INVALID_FILE, and so are a null path or
 * data block, a file that cannot be opened, and allocation callbacks without onFree or with
 * neither onMalloc nor onRealloc. Reading from memory or callbacks allocates nothing. */
typedef struct {
    bv_data_source_base ds;
    bv_read_proc onRead;
    bv_seek_proc onSeek;
    bv_tell_proc onTell; /* stored, never called */
    void* pStreamUserData;
    bv_format format;
    struct {
        uint64_t opaque[128]; /* the reader's state; private */
    } reader;
} bv_wav;

/* BV_INVALID_ARGS for a null object or a null read or seek callback. Every init clears the
 * object first; a failed init leaves nothing to release. */
BV_API bv_result bv_wav_init(bv_read_proc onRead, bv_seek_proc onSeek, bv_tell_proc onTell,
                             void* pReadSeekTellUserData, const bv_decoding_backend_config* pConfig,
                             const bv_allocation_callbacks* pAllocationCallbacks, bv_wav* pWav);
BV_API bv_result bv_wav_init_file(const char* pFilePath, const bv_decoding_backend_config* pConfig,
                                  const bv_allocation_callbacks* pAllocationCallbacks,
                                  bv_wav* pWav);
BV_API bv_result bv_wav_init_file_w(const wchar_t* pFilePath,
                                    const bv_decoding_backend_config* pConfig,
                                    const bv_allocation_callbacks* pAllocationCallbacks,
                                    bv_wav* pWav);
/* The block must outlive the object. */
BV_API bv_result bv_wav_init_memory(const void* pData, size_t dataSize,
                                    const bv_decoding_backend_config* pConfig,
                                    const bv_allocation_callbacks* pAllocationCallbacks,
                                    bv_wav* pWav);
/* Closes a file opened by path; does not free the object. A null object does nothing. */
BV_API void bv_wav_uninit(bv_wav* pWav, const bv_allocation_callbacks* pAllocationCallbacks);
/* BV_AT_END with 0 frames at the end; BV_SUCCESS when any frame came. A null output skips the
 * frames a read would deliver: an input cut off before its declared length ends a skip too. */
BV_API bv_result bv_wav_read_pcm_frames(bv_wav* pWav, void* pFramesOut, uint64_t frameCount,
                                        uint64_t* pFramesRead);
/* A target beyond the declared end lands on the last frame. BV_ERROR when the input cannot seek
 * or ends before the target frame; the position is then unchanged. */
BV_API bv_result bv_wav_seek_to_pcm_frame(bv_wav* pWav, uint64_t frameIndex);
/* Outputs are optional and zeroed first (the whole map). The map is the standard one for the
 * channel count, truncated to the capacity. BV_INVALID_OPERATION for a null object. */
BV_API bv_result bv_wav_get_data_format(bv_wav* pWav, bv_format* pFormat, uint32_t* pChannels,
                                        uint32_t* pSampleRate, bv_channel* pChannelMap,
                                        size_t channelMapCap);
/* In the stream's frames. The output is required and set to 0 first; BV_INVALID_ARGS for a null
 * output or object. */
BV_API bv_result bv_wav_get_cursor_in_pcm_frames(bv_wav* pWav, uint64_t* pCursor);
BV_API bv_result bv_wav_get_length_in_pcm_frames(bv_wav* pWav, uint64_t* pLength);

/* The FLAC backend: native FLAC streams of 1 to 32 bits and 1 to 8 channels (an ID3v2 tag in
 * front is skipped). Output is s16 (the 32-bit-aligned sample >> 16), s32 (each sample shifted
 * to the top of 32 bits) or f32 (that s32 value * 2^-31); f32 unless the config prefers one of
 * the other two. Every open-time problem of the stream is BV_INVALID_FILE, and so are a null path
 * or data block, a file that cannot be opened, and allocation callbacks without onFree or with
 * neither onMalloc nor onRealloc. A frame whose checksum fails is dropped and reading goes on
 * with the next. The decoder state lives in one block from the allocation callbacks, made at
 * init; reading from memory or callbacks allocates nothing. */
typedef struct {
    bv_data_source_base ds;
    bv_read_proc onRead;
    bv_seek_proc onSeek;
    bv_tell_proc onTell; /* stored, never called */
    void* pStreamUserData;
    bv_format format;
    struct flacdec* dec; /* the decoder (private), in its own block; null until a successful init */
} bv_flac;

/* BV_INVALID_ARGS for a null object or a null read or seek callback. Every init clears the
 * object first; a failed init leaves nothing to release. */
BV_API bv_result bv_flac_init(bv_read_proc onRead, bv_seek_proc onSeek, bv_tell_proc onTell,
                              void* pReadSeekTellUserData,
                              const bv_decoding_backend_config* pConfig,
                              const bv_allocation_callbacks* pAllocationCallbacks, bv_flac* pFlac);
BV_API bv_result bv_flac_init_file(const char* pFilePath, const bv_decoding_backend_config* pConfig,
                                   const bv_allocation_callbacks* pAllocationCallbacks,
                                   bv_flac* pFlac);
BV_API bv_result bv_flac_init_file_w(const wchar_t* pFilePath,
                                     const bv_decoding_backend_config* pConfig,
                                     const bv_allocation_callbacks* pAllocationCallbacks,
                                     bv_flac* pFlac);
/* The block must outlive the object. */
BV_API bv_result bv_flac_init_memory(const void* pData, size_t dataSize,
                                     const bv_decoding_backend_config* pConfig,
                                     const bv_allocation_callbacks* pAllocationCallbacks,
                                     bv_flac* pFlac);
/* Closes a file opened by path and frees the decoder's block; does not free the object. A null
 * object does nothing. */
BV_API void bv_flac_uninit(bv_flac* pFlac, const bv_allocation_callbacks* pAllocationCallbacks);
/* BV_AT_END with 0 frames at the end (and for a count of 0); BV_SUCCESS when any frame came. A
 * null output discards the frames a read would deliver. A frame that cannot be decoded ends a
 * read early; the next read goes on with the frame after it. */
BV_API bv_result bv_flac_read_pcm_frames(bv_flac* pFlac, void* pFramesOut, uint64_t frameCount,
                                         uint64_t* pFramesRead);
/* A target beyond a known length lands at the end. BV_ERROR when the seek fails. */
BV_API bv_result bv_flac_seek_to_pcm_frame(bv_flac* pFlac, uint64_t frameIndex);
/* As bv_wav_get_data_format: outputs optional and zeroed first, the standard map truncated to
 * the capacity, BV_INVALID_OPERATION for a null object. */
BV_API bv_result bv_flac_get_data_format(bv_flac* pFlac, bv_format* pFormat, uint32_t* pChannels,
                                         uint32_t* pSampleRate, bv_channel* pChannelMap,
                                         size_t channelMapCap);
/* The output is required and set to 0 first; BV_INVALID_ARGS for a null output or object. The
 * length is 0 when the stream does not state it. */
BV_API bv_result bv_flac_get_cursor_in_pcm_frames(bv_flac* pFlac, uint64_t* pCursor);
BV_API bv_result bv_flac_get_length_in_pcm_frames(bv_flac* pFlac, uint64_t* pLength);

/* The MP3 backend: MPEG-1 and MPEG-2 audio Layers I, II and III and MPEG-2.5 Layer III, free
 * format included. Output is s16 or f32 (f32 unless the config prefers s16). Junk and damaged
 * frames are skipped; the first (informational) frame of an encoder decodes like any other, as
 * silence, and no encoder delay or padding is trimmed. Every open-time failure is
 * BV_INVALID_FILE. The reader is embedded: the object is large, allocate it once. */
typedef struct {
    bv_data_source_base ds;
    bv_read_proc onRead;
    bv_seek_proc onSeek;
    bv_tell_proc onTell; /* stored, never called */
    void* pStreamUserData;
    bv_format format;
    struct {
        uint64_t opaque[4096]; /* the stream reader's state; private */
    } dec;
} bv_mp3;

/* BV_INVALID_ARGS for a null object or a null read or seek callback. Every init clears the
 * object first, then decodes the first frame; a failed init leaves nothing to release. */
BV_API bv_result bv_mp3_init(bv_read_proc onRead, bv_seek_proc onSeek, bv_tell_proc onTell,
                             void* pReadSeekTellUserData, const bv_decoding_backend_config* pConfig,
                             const bv_allocation_callbacks* pAllocationCallbacks, bv_mp3* pMP3);
BV_API bv_result bv_mp3_init_file(const char* pFilePath, const bv_decoding_backend_config* pConfig,
                                  const bv_allocation_callbacks* pAllocationCallbacks,
                                  bv_mp3* pMP3);
BV_API bv_result bv_mp3_init_file_w(const wchar_t* pFilePath,
                                    const bv_decoding_backend_config* pConfig,
                                    const bv_allocation_callbacks* pAllocationCallbacks,
                                    bv_mp3* pMP3);
/* The block must outlive the object; it is decoded in place. */
BV_API bv_result bv_mp3_init_memory(const void* pData, size_t dataSize,
                                    const bv_decoding_backend_config* pConfig,
                                    const bv_allocation_callbacks* pAllocationCallbacks,
                                    bv_mp3* pMP3);
/* Closes a file opened by path, frees the input buffer; does not free the object. */
BV_API void bv_mp3_uninit(bv_mp3* pMP3, const bv_allocation_callbacks* pAllocationCallbacks);
/* BV_AT_END with 0 frames at the end; BV_SUCCESS when any frame came. A null output skips. */
BV_API bv_result bv_mp3_read_pcm_frames(bv_mp3* pMP3, void* pFramesOut, uint64_t frameCount,
                                        uint64_t* pFramesRead);
/* Rewinds when going back and decodes forward, so the frames after the target are those a
 * straight decode gives. BV_ERROR when the input cannot rewind or the target lies beyond the
 * end (the reader is then at the end). */
BV_API bv_result bv_mp3_seek_to_pcm_frame(bv_mp3* pMP3, uint64_t frameIndex);
/* As bv_wav_get_data_format; channels and rate are the first frame's. */
BV_API bv_result bv_mp3_get_data_format(bv_mp3* pMP3, bv_format* pFormat, uint32_t* pChannels,
                                        uint32_t* pSampleRate, bv_channel* pChannelMap,
                                        size_t channelMapCap);
BV_API bv_result bv_mp3_get_cursor_in_pcm_frames(bv_mp3* pMP3, uint64_t* pCursor);
/* Walks the whole stream on every call (the position is kept); 0 when it cannot. */
BV_API bv_result bv_mp3_get_length_in_pcm_frames(bv_mp3* pMP3, uint64_t* pLength);

/* ==========================================================================================
 * Decoding: the decoder
 *
 * Turns a WAV stream (or any format a custom backend adds) read from callbacks, memory or a file
 * into frames of the format, channel count, map and rate the caller asks for, through a data
 * converter. A decoder is a data source, used by one thread at a time; it takes no locks. Init
 * allocates the backend and uninit frees it. Reading and seeking allocate nothing: a decoder over
 * memory (or over callbacks that neither block nor allocate) is safe on the audio thread, one over
 * a file or VFS reads the file there and is not.
 * ========================================================================================== */

typedef enum bv_encoding_format BV_ENUM_BASE {
    bv_encoding_format_unknown = 0, /* probe */
    bv_encoding_format_wav = 1,
    bv_encoding_format_flac = 2,
    bv_encoding_format_mp3 = 3,
    bv_encoding_format_vorbis = 4 /* no backend: every vorbis init gives BV_NO_BACKEND */
} bv_encoding_format;

typedef struct bv_decoder bv_decoder;

/* The input callbacks of bv_decoder_init run on the thread that calls the decoder's init, read,
 * seek and query functions; pDecoder->pUserData holds the user data. */
/* Returns the bytes read; fewer than asked only at the end or on error. */
typedef size_t (*bv_decoder_read_proc)(bv_decoder* pDecoder, void* pBufferOut, size_t bytesToRead);
/* Nonzero on success. */
typedef bv_bool32 (*bv_decoder_seek_proc)(bv_decoder* pDecoder, int64_t byteOffset,
                                          bv_seek_origin origin);
typedef bv_result (*bv_decoder_tell_proc)(bv_decoder* pDecoder, int64_t* pCursor);

/* format: s24 and u8 are asked of a built-in backend as s32 and s16 and narrowed by the data
 * converter, so with ditherMode none an integer stream decoded to its stored width (8, 16, 24 or
 * 32 bits) keeps every sample. A custom backend is asked for format itself. */
typedef struct {
    bv_format format;                       /* 0: the stream's own */
    uint32_t channels;                      /* 0: the stream's own; at most 32 */
    uint32_t sampleRate;                    /* 0: the stream's own */
    bv_channel channelMap[BV_MAX_CHANNELS]; /* all zero: the standard map */
    bv_channel_mix_mode channelMixMode;
    bv_dither_mode ditherMode;
    struct {
        bv_resample_algorithm algorithm;
        struct {
            uint32_t lpfOrder;
        } linear;
        int32_t externalQuality;
        struct {
            uint32_t quality; /* default 2; 0 to 4 */
        } sinc;
    } resampling;
    bv_allocation_callbacks allocationCallbacks;
    bv_encoding_format encodingFormat; /* nonzero forces that backend */
    bv_decoding_backend_ops** ppCustomBackendOps;
    uint32_t customBackendCount;
    void* pCustomBackendUserData;
} bv_decoder_config;

struct bv_decoder {
    bv_data_source_base ds;
    bv_data_source* pBackend;
    const bv_decoding_backend_ops* pBackendOps;
    void* pBackendUserData;
    bv_decoder_read_proc onRead;
    bv_decoder_seek_proc onSeek;
    bv_decoder_tell_proc onTell;
    void* pUserData;
    uint64_t readCursor; /* in output frames */
    bv_format outputFormat;
    uint32_t outputChannels;
    uint32_t outputSampleRate;
    bv_channel outputChannelMap[BV_MAX_CHANNELS];
    bv_data_converter converter;
    bv_allocation_callbacks allocationCallbacks;
    union {
        struct {
            bv_vfs* pVFS; /* null: the operating system's files */
            bv_vfs_file file;
        } vfs;
        struct {
            const uint8_t* pData;
            size_t dataSize;
            size_t currentReadPos;
        } memory;
    } data;
};

/* True when the library has a built-in backend for the format (WAV and FLAC here; MP3 and Vorbis
 * have none), e.g. to list the formats an application opens. False for unknown and other values.
 * Any thread. */
BV_API bv_bool32 bv_is_decoding_backend_enabled(bv_encoding_format format);

/* Every other field zero, except resampling.linear.lpfOrder 4, externalQuality 3 and
 * sinc.quality 2 (the algorithm stays linear). */
BV_API bv_decoder_config bv_decoder_config_init(bv_format outputFormat, uint32_t outputChannels,
                                                uint32_t outputSampleRate);
BV_API bv_decoder_config bv_decoder_config_init_default(void);
/* A copy, or an all-zero config for null. */
BV_API bv_decoder_config bv_decoder_config_init_copy(const bv_decoder_config* pConfig);

/* Every init takes an optional config. Results: BV_INVALID_ARGS for argument errors (a null
 * decoder, callback, block, empty path, unusable allocation callbacks, more than 32 channels),
 * the VFS's failure to open a file (e.g. BV_DOES_NOT_EXIST), BV_NO_BACKEND when a forced
 * format's backend refuses the stream or has no backend (MP3 and Vorbis have none here),
 * the last probed backend's failure otherwise (BV_INVALID_FILE for a stream no built-in backend
 * reads), BV_INVALID_DATA for a stream without a usable format, or the data converter's failure.
 * A failed init leaves nothing to release. */
BV_API bv_result bv_decoder_init(bv_decoder_read_proc onRead, bv_decoder_seek_proc onSeek,
                                 void* pUserData, const bv_decoder_config* pConfig,
                                 bv_decoder* pDecoder);
/* The block must outlive the decoder. */
BV_API bv_result bv_decoder_init_memory(const void* pData, size_t dataSize,
                                        const bv_decoder_config* pConfig, bv_decoder* pDecoder);
/* A null VFS means the operating system's files. */
BV_API bv_result bv_decoder_init_vfs(bv_vfs* pVFS, const char* pFilePath,
                                     const bv_decoder_config* pConfig, bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_vfs_w(bv_vfs* pVFS, const wchar_t* pFilePath,
                                       const bv_decoder_config* pConfig, bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_file(const char* pFilePath, const bv_decoder_config* pConfig,
                                      bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_file_w(const wchar_t* pFilePath, const bv_decoder_config* pConfig,
                                        bv_decoder* pDecoder);

/* The same with the format forced. */
BV_API bv_result bv_decoder_init_wav(bv_decoder_read_proc onRead, bv_decoder_seek_proc onSeek,
                                     void* pUserData, const bv_decoder_config* pConfig,
                                     bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_flac(bv_decoder_read_proc onRead, bv_decoder_seek_proc onSeek,
                                      void* pUserData, const bv_decoder_config* pConfig,
                                      bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_mp3(bv_decoder_read_proc onRead, bv_decoder_seek_proc onSeek,
                                     void* pUserData, const bv_decoder_config* pConfig,
                                     bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_vorbis(bv_decoder_read_proc onRead, bv_decoder_seek_proc onSeek,
                                        void* pUserData, const bv_decoder_config* pConfig,
                                        bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_memory_wav(const void* pData, size_t dataSize,
                                            const bv_decoder_config* pConfig, bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_memory_flac(const void* pData, size_t dataSize,
                                             const bv_decoder_config* pConfig,
                                             bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_memory_mp3(const void* pData, size_t dataSize,
                                            const bv_decoder_config* pConfig, bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_memory_vorbis(const void* pData, size_t dataSize,
                                               const bv_decoder_config* pConfig,
                                               bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_vfs_wav(bv_vfs* pVFS, const char* pFilePath,
                                         const bv_decoder_config* pConfig, bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_vfs_flac(bv_vfs* pVFS, const char* pFilePath,
                                          const bv_decoder_config* pConfig, bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_vfs_mp3(bv_vfs* pVFS, const char* pFilePath,
                                         const bv_decoder_config* pConfig, bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_vfs_vorbis(bv_vfs* pVFS, const char* pFilePath,
                                            const bv_decoder_config* pConfig, bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_vfs_wav_w(bv_vfs* pVFS, const wchar_t* pFilePath,
                                           const bv_decoder_config* pConfig, bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_vfs_flac_w(bv_vfs* pVFS, const wchar_t* pFilePath,
                                            const bv_decoder_config* pConfig, bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_vfs_mp3_w(bv_vfs* pVFS, const wchar_t* pFilePath,
                                           const bv_decoder_config* pConfig, bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_vfs_vorbis_w(bv_vfs* pVFS, const wchar_t* pFilePath,
                                              const bv_decoder_config* pConfig,
                                              bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_file_wav(const char* pFilePath, const bv_decoder_config* pConfig,
                                          bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_file_flac(const char* pFilePath, const bv_decoder_config* pConfig,
                                           bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_file_mp3(const char* pFilePath, const bv_decoder_config* pConfig,
                                          bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_file_vorbis(const char* pFilePath,
                                             const bv_decoder_config* pConfig,
                                             bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_file_wav_w(const wchar_t* pFilePath,
                                            const bv_decoder_config* pConfig, bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_file_flac_w(const wchar_t* pFilePath,
                                             const bv_decoder_config* pConfig,
                                             bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_file_mp3_w(const wchar_t* pFilePath,
                                            const bv_decoder_config* pConfig, bv_decoder* pDecoder);
BV_API bv_result bv_decoder_init_file_vorbis_w(const wchar_t* pFilePath,
                                               const bv_decoder_config* pConfig,
                                               bv_decoder* pDecoder);

/* Releases the backend and closes a file the decoder opened. BV_INVALID_ARGS for null, else
 * BV_SUCCESS. */
BV_API bv_result bv_decoder_uninit(bv_decoder* pDecoder);

/* Frames read in the output format (0 at the end or on error). A null output skips, and counts,
 * the frames a read would deliver. With the sinc resampling algorithm the output has no filter
 * delay (output frame k lies at input time k x in / out) and the filter's tail is flushed at the
 * input's end, so the whole stream gives bv_decoder_get_length_in_pcm_frames frames. */
BV_API uint64_t bv_decoder_read_pcm_frames(bv_decoder* pDecoder, void* pFramesOut,
                                           uint64_t frameCount);
/* frameIndex is in output frames. The linear resampler keeps its history across a seek; the
 * sinc one restarts from the input around the target, so the frames that follow are those of a
 * straight decode.
 * BV_INVALID_ARGS for a null or uninitialised decoder, BV_NOT_IMPLEMENTED when the backend cannot
 * seek; otherwise the backend's result (the cursor moves only on success), a failure also for a
 * frame beyond the end of an input cut off before its declared length. */
BV_API bv_result bv_decoder_seek_to_pcm_frame(bv_decoder* pDecoder, uint64_t frameIndex);
/* In output frames. The output is required and set to 0 first; BV_INVALID_ARGS for null. */
BV_API bv_result bv_decoder_get_cursor_in_pcm_frames(bv_decoder* pDecoder, uint64_t* pCursor);
/* In output frames; 0 when the backend cannot tell. */
BV_API uint64_t bv_decoder_get_length_in_pcm_frames(bv_decoder* pDecoder);
/* Length minus cursor (0 past the end); the output is required and set to 0 first.
 * BV_INVALID_ARGS for null, BV_NOT_IMPLEMENTED when the length is unknown. */
BV_API bv_result bv_decoder_get_available_frames(bv_decoder* pDecoder, uint64_t* pAvailableFrames);

/* What the stream holds, as stored, for display. The names are static text. */
typedef struct {
    bv_encoding_format encodingFormat; /* unknown for a custom backend */
    const char* pContainerName;        /* "RIFF", "RF64", "Wave64", "FLAC", "Ogg"; MP3: the MPEG
                                          version ("MPEG-1", "MPEG-2", "MPEG-2.5"); "" when unknown */
    const char* pEncodingName;         /* "PCM", "IEEE float", "A-law", "mu-law", "Microsoft ADPCM",
                                          "IMA ADPCM", "FLAC"; MP3: "Layer I", "Layer II",
                                          "Layer III"; "" when unknown */
    uint32_t bitsPerSample;            /* as stored; 0 when unknown */
    uint32_t channels;                 /* the stream's own */
    uint32_t sampleRate;               /* the stream's own */
    uint64_t lengthInPCMFrames;        /* the stream's own frames, as declared; 0 when unknown */
    /* The frames the input really holds, counted from its size without decoding: below
     * lengthInPCMFrames when the input ends before its declared length (a cut-off download or
     * copy). Counted for uncompressed WAV data (PCM, IEEE float, A-law, mu-law) read from memory
     * or from a file whose size the VFS reports; otherwise equal to lengthInPCMFrames, and reads
     * that come up short are the only sign of a cut-off stream. */
    uint64_t storedLengthInPCMFrames;
    uint32_t bitrateInKbps; /* of the first frame of a compressed stream; 0 when unknown */
} bv_decoder_stream_info;

/* The output is zeroed first (names ""); BV_INVALID_ARGS for a null decoder or output,
 * BV_INVALID_OPERATION for a decoder without a backend. A custom backend reports its format,
 * channels, rate and length (also as storedLengthInPCMFrames), and empty names. Asks a file's
 * size of the VFS; reads nothing. */
BV_API bv_result bv_decoder_get_stream_info(bv_decoder* pDecoder, bv_decoder_stream_info* pInfo);

/* Whole-stream decoding into one block from the config's allocation callbacks (free it with
 * their onFree, or bv_free when there are none). The config, when given, receives the output
 * format, channels, rate and map. BV_TOO_LARGE above 0xFFFFFFFF bytes, BV_OUT_OF_MEMORY when the
 * block cannot grow; otherwise the results of the decoder's init. A null frames pointer decodes
 * and discards. Reads and allocates: not on the audio thread. */
BV_API bv_result bv_decode_from_vfs(bv_vfs* pVFS, const char* pFilePath, bv_decoder_config* pConfig,
                                    uint64_t* pFrameCountOut, void** ppPCMFramesOut);
BV_API bv_result bv_decode_file(const char* pFilePath, bv_decoder_config* pConfig,
                                uint64_t* pFrameCountOut, void** ppPCMFramesOut);
BV_API bv_result bv_decode_memory(const void* pData, size_t dataSize, bv_decoder_config* pConfig,
                                  uint64_t* pFrameCountOut, void** ppPCMFramesOut);

/* ==========================================================================================
 * Encoding: the encoder
 *
 * Writes frames, unchanged and in the configured sample format, into a RIFF WAV stream through
 * callbacks or into a file. The header's sizes are patched when the encoder is uninitialised, so
 * the output should be seekable. Used by one thread at a time. Init allocates and writes, and
 * every write goes to the output: not on the audio thread (hand the frames to another thread,
 * e.g. through a bv_pcm_rb).
 * ========================================================================================== */

typedef struct bv_encoder bv_encoder;

/* The output callbacks run on the thread that calls the encoder's init, write and uninit;
 * pEncoder->pUserData holds the user data. The other three types are the encoder's internal
 * slots, filled by init. */
/* Returns the bytes written. */
typedef size_t (*bv_encoder_write_proc)(bv_encoder* pEncoder, const void* pBufferIn,
                                        size_t bytesToWrite);
/* Nonzero on success; only the start and current origins are used. */
typedef bv_bool32 (*bv_encoder_seek_proc)(bv_encoder* pEncoder, int32_t offset,
                                          bv_seek_origin origin);
typedef bv_result (*bv_encoder_init_proc)(bv_encoder* pEncoder);
typedef void (*bv_encoder_uninit_proc)(bv_encoder* pEncoder);
typedef uint64_t (*bv_encoder_write_pcm_frames_proc)(bv_encoder* pEncoder, const void* pFramesIn,
                                                     uint64_t frameCount);

typedef struct {
    bv_encoding_format encodingFormat; /* unknown (0) or wav: WAV is the only encoding */
    bv_format format;                  /* u8, s16, s24, s32 (PCM) or f32 (IEEE float) */
    uint32_t channels;                 /* 1 to 65535 */
    uint32_t sampleRate;
    bv_allocation_callbacks allocationCallbacks;
} bv_encoder_config;

struct bv_encoder {
    bv_encoder_config config;
    bv_encoder_write_proc onWrite;
    bv_encoder_seek_proc onSeek;
    bv_encoder_init_proc onInit;
    bv_encoder_uninit_proc onUninit;
    bv_encoder_write_pcm_frames_proc onWritePCMFrames;
    void* pUserData;
    void* pInternalEncoder;
    void* file; /* the runtime library's FILE* for file output */
};

BV_API bv_encoder_config bv_encoder_config_init(bv_encoding_format encodingFormat, bv_format format,
                                                uint32_t channels, uint32_t sampleRate);
/* Clears the encoder and checks and copies the config: BV_INVALID_ARGS for a null encoder or
 * config, an unknown or out-of-range format, a channel count or rate the header cannot hold, or
 * incomplete allocation callbacks. */
BV_API bv_result bv_encoder_preinit(const bv_encoder_config* pConfig, bv_encoder* pEncoder);
/* For an encoder bv_encoder_preinit prepared: stores the callbacks and writes the header.
 * BV_INVALID_ARGS for a null encoder or callback or an encoding other than WAV; otherwise as
 * bv_encoder_init. */
BV_API bv_result bv_encoder_init__internal(bv_encoder_write_proc onWrite,
                                           bv_encoder_seek_proc onSeek, void* pUserData,
                                           bv_encoder* pEncoder);
/* BV_INVALID_ARGS for argument errors, BV_OUT_OF_MEMORY when the writer cannot be allocated,
 * BV_IO_ERROR when the header cannot be written whole. */
BV_API bv_result bv_encoder_init(bv_encoder_write_proc onWrite, bv_encoder_seek_proc onSeek,
                                 void* pUserData, const bv_encoder_config* pConfig,
                                 bv_encoder* pEncoder);
/* Creates or truncates the file; a failed open gives its errno translated. BV_INVALID_ARGS also
 * for a null path or an encoding other than WAV (checked before the file is opened). The file is
 * closed again when init fails. */
BV_API bv_result bv_encoder_init_file(const char* pFilePath, const bv_encoder_config* pConfig,
                                      bv_encoder* pEncoder);
BV_API bv_result bv_encoder_init_file_w(const wchar_t* pFilePath, const bv_encoder_config* pConfig,
                                        bv_encoder* pEncoder);
/* The file output's callbacks: 0 bytes and false for a null encoder or one without a file. */
BV_API size_t bv_encoder__on_write_stdio(bv_encoder* pEncoder, const void* pBufferIn,
                                         size_t bytesToWrite);
BV_API bv_bool32 bv_encoder__on_seek_stdio(bv_encoder* pEncoder, int32_t offset,
                                           bv_seek_origin origin);
/* Patches the header sizes, frees the writer and closes a file the encoder opened. Nothing for
 * null; safe on an encoder whose init failed. */
BV_API void bv_encoder_uninit(bv_encoder* pEncoder);
/* Frames written; a short count means the output accepted fewer bytes. 0 for a null encoder or
 * frames pointer, or an encoder that is not initialised. */
BV_API uint64_t bv_encoder_write_pcm_frames(bv_encoder* pEncoder, const void* pFramesIn,
                                            uint64_t frameCount);

#ifdef __cplusplus
}
#endif
#endif /* BRIVANE_H */
