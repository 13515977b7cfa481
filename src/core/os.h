// The operating-system seam. Everything the library needs from the platform outside the audio
// backends goes through these functions; os_posix.cpp and os_win32.cpp are the only files (besides
// the backends) that include platform headers.
//
// Contract: every function that can fail returns a bv_result, never BV_SUCCESS for a failed call
// (a failure whose platform error translates to 0 becomes BV_ERROR). Callers pass initialised,
// non-null objects; argument checks of the public wrappers happen before these are reached.
#pragma once

#include "brivane.h"

#include <cstddef>
#include <cstdint>

namespace bv::os {

// The platform's last error (errno or GetLastError) translated for a call that just failed.
bv_result last_error_result();
// errno of the C runtime, translated, for stream-file failures (fopen and friends).
bv_result errno_result();

// Locks and events over the public opaque storage.
bv_result mutex_init(bv_mutex* m);
void mutex_uninit(bv_mutex* m);
void mutex_lock(bv_mutex* m);
void mutex_unlock(bv_mutex* m);

bv_result event_init(bv_event* e);
void event_uninit(bv_event* e);
bv_result event_wait(bv_event* e);
// BV_TIMEOUT when the time ran out before a signal arrived.
bv_result event_wait_timeout(bv_event* e, uint32_t milliseconds);
bv_result event_signal(bv_event* e);

bv_result semaphore_init(bv_semaphore* s, int initialValue);
void semaphore_uninit(bv_semaphore* s);
bv_result semaphore_wait(bv_semaphore* s);
bv_result semaphore_release(bv_semaphore* s);

// Starts a thread that runs bv::thread_start_trampoline(pStartRecord). stackSize 0 is the
// system default.
bv_result thread_create(bv_thread* t, size_t stackSize, void* pStartRecord);
// Waits for the thread to end and releases its handle.
void thread_join(bv_thread* t);
// Applies one of the seven priority levels to the calling thread; failures are ignored.
void set_current_thread_priority(bv_thread_priority priority);
// How a level is applied here, for inspection: a scheduling class (0 idle, 1 time-sharing,
// 2 real-time) and a rank within it; a greater (class, rank) is a higher priority.
struct priority_plan {
    int schedClass;
    int rank;
};
priority_plan plan_thread_priority(bv_thread_priority priority);
// What the calling thread runs at now, in the same terms.
priority_plan current_thread_priority();
void sleep_ms(uint32_t milliseconds);
// The calling thread's identity: never 0, and held by no other thread while this one lives.
// Cheap and allocation-free, for the audio thread.
uint64_t current_thread_id();

// Monotonic clock.
uint64_t clock_ticks();
uint64_t clock_frequency();

// Dynamic libraries: null when absent.
void* dl_open(const char* fileName);
void* dl_symbol(void* handle, const char* name);
void dl_close(void* handle);

// Files with 64-bit positions. Read mode opens an existing file for shared reading; write mode
// creates or truncates.
enum class file_mode { read, write, read_write };
struct file {
    intptr_t handle;
};
bv_result file_open(const char* path, file_mode mode, file* out);
// Wide paths: UTF-16 on Windows; elsewhere wchar_t text converted to UTF-8.
bv_result file_open_w(const wchar_t* path, file_mode mode, file* out);
// Short reads happen only at the end of the file; *pBytesRead says how many bytes arrived. A write
// the system accepts with 0 bytes is BV_IO_ERROR rather than a silent stall.
bv_result file_read(file f, void* dst, size_t bytes, size_t* pBytesRead);
bv_result file_write(file f, const void* src, size_t bytes, size_t* pBytesWritten);
// origin: 0 start, 1 current, 2 end. A target before byte 0 is BV_ILLEGAL_SEEK.
bv_result file_seek(file f, int64_t offset, int origin);
bv_result file_tell(file f, int64_t* pPosition);
bv_result file_size(file f, uint64_t* pSize);
void file_close(file f);

// A runtime-library stream from a wide path and wide mode; null *out on failure, which returns the
// translated errno (BV_INVALID_ARGS for text that is not valid in the wide encoding).
bv_result stream_open_w(const wchar_t* path, const wchar_t* mode, void** out);
// 64-bit seek on a runtime-library stream (origin 0 start, 1 current, 2 end); BV_SUCCESS or the
// translated errno.
bv_result stream_seek(void* stream, int64_t offset, int origin);
// The size of the regular file under a runtime-library stream; BV_NOT_IMPLEMENTED for pipes and
// devices, whose size says nothing.
bv_result stream_size(void* stream, uint64_t* pSize);

// Wide text to UTF-8. Writes at most dstSize bytes including the terminator and returns the
// length without the terminator; with a null dst returns the length needed. SIZE_MAX for text
// that is not valid in the platform's wide encoding.
size_t wide_to_utf8(const wchar_t* src, char* dst, size_t dstSize);

#if defined(_WIN32)
// Text in the system code page (the "A" functions' encoding) to UTF-8 in dst (dstSize bytes
// including the terminator, which is always written when dstSize > 0), cut at a character
// boundary when it does not fit. Text the code page cannot
// decode, or longer than 1023 characters, gives the empty string.
void system_code_page_to_utf8(const char* src, char* dst, size_t dstSize);
#endif

} // namespace bv::os

namespace bv {
// The first code of every thread the library starts (thread.cpp).
uint32_t thread_start_trampoline(void* pStartRecord);
} // namespace bv
