// Win32 implementation of the operating-system seam.
#if defined(_WIN32)

#include "os.h"
#include "result.h"
#include "thread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace bv::os {

namespace {

// The native objects live inside fixed-size public structs, so these checks stop the build if a
// reserved area is too small for the Windows type.
static_assert(sizeof(SRWLOCK) <= BV_MUTEX_STORAGE_SIZE);
static_assert(sizeof(HANDLE) <= BV_EVENT_STORAGE_SIZE);
static_assert(sizeof(HANDLE) <= BV_SEMAPHORE_STORAGE_SIZE);

// The lock lives in the caller's own bytes, so a bv_mutex must stay at the same address and must
// not be copied while in use.
SRWLOCK* as_lock(bv_mutex* m) {
    return reinterpret_cast<SRWLOCK*>(m->opaque);
}
HANDLE handle_of(const bv_event* e) {
    return static_cast<HANDLE>(e->pHandle);
}
HANDLE handle_of(const bv_semaphore* s) {
    return static_cast<HANDLE>(s->pHandle);
}

// Shared by the event and semaphore waits. WAIT_TIMEOUT is a return value and not a last-error
// code, so it is mapped here; a failed wait goes through GetLastError.
bv_result wait_result(HANDLE h, DWORD milliseconds) {
    const DWORD r = WaitForSingleObject(h, milliseconds);
    if (r == WAIT_OBJECT_0) return BV_SUCCESS;
    if (r == WAIT_TIMEOUT) return BV_TIMEOUT;
    return last_error_result();
}

} // namespace

// Call this straight after the failing Win32 call, because another API call in between may
// overwrite the thread's last-error value.
bv_result last_error_result() {
    return failure(bv_result_from_os_error(GetLastError()));
}
bv_result errno_result() {
    return failure(bv_result_from_errno(errno));
}

// A slim reader/writer lock taken exclusively: no handle to create, so init cannot fail.
bv_result mutex_init(bv_mutex* m) {
    std::memset(m, 0, sizeof(*m));
    InitializeSRWLock(as_lock(m));
    return BV_SUCCESS;
}
// An SRW lock owns no kernel object, so there is nothing to release.
void mutex_uninit(bv_mutex*) {}
void mutex_lock(bv_mutex* m) {
    // The lock is not recursive: a thread that locks it twice without unlocking blocks itself.
    AcquireSRWLockExclusive(as_lock(m));
}
void mutex_unlock(bv_mutex* m) {
    ReleaseSRWLockExclusive(as_lock(m));
}

bv_result event_init(bv_event* e) {
    std::memset(e, 0, sizeof(*e));
    // The first FALSE selects auto-reset and the second an unsignaled start. One signal releases
    // one waiter, and signals sent while the event is already set merge into one.
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (h == nullptr) return last_error_result();
    e->pHandle = h;
    return BV_SUCCESS;
}
void event_uninit(bv_event* e) {
    CloseHandle(handle_of(e));
}
bv_result event_wait(bv_event* e) {
    return wait_result(handle_of(e), INFINITE);
}
// A request of 0xFFFFFFFF becomes 0xFFFFFFFE milliseconds, about 49.7 days; other values pass
// unchanged.
bv_result event_wait_timeout(bv_event* e, uint32_t milliseconds) {
    // INFINITE is all ones; a finite wait must stay finite.
    return wait_result(handle_of(e), milliseconds == INFINITE ? INFINITE - 1 : milliseconds);
}
bv_result event_signal(bv_event* e) {
    return SetEvent(handle_of(e)) ? BV_SUCCESS : last_error_result();
}

bv_result semaphore_init(bv_semaphore* s, int initialValue) {
    std::memset(s, 0, sizeof(*s));
    // The maximum is the largest signed 32-bit count. A negative initial value makes creation fail
    // and takes the error path.
    HANDLE h = CreateSemaphoreW(nullptr, initialValue, 0x7FFFFFFF, nullptr);
    if (h == nullptr) return last_error_result();
    s->pHandle = h;
    return BV_SUCCESS;
}
void semaphore_uninit(bv_semaphore* s) {
    CloseHandle(handle_of(s));
}
bv_result semaphore_wait(bv_semaphore* s) {
    return wait_result(handle_of(s), INFINITE);
}
bv_result semaphore_release(bv_semaphore* s) {
    return ReleaseSemaphore(handle_of(s), 1, nullptr) ? BV_SUCCESS : last_error_result();
}

namespace {
// Gives the trampoline the signature and calling convention CreateThread needs; its return value
// becomes the thread's exit code.
DWORD WINAPI win32_thread_entry(LPVOID pStartRecord) {
    return bv::thread_start_trampoline(pStartRecord);
}
} // namespace

bv_result thread_create(bv_thread* t, size_t stackSize, void* pStartRecord) {
    // A stack size of 0 selects the executable's default. The thread may run before this call
    // returns, so the start record must be complete beforehand and the new thread must not rely on
    // t being filled in.
    HANDLE h = CreateThread(nullptr, stackSize, win32_thread_entry, pStartRecord, 0, nullptr);
    if (h == nullptr) return last_error_result();
    // Written after creation succeeds, so a failure leaves *t untouched.
    std::memset(t, 0, sizeof(*t));
    t->pHandle = h;
    return BV_SUCCESS;
}

// Closing the handle ends its use, so join a thread once, and not from that thread itself, which
// would wait forever.
void thread_join(bv_thread* t) {
    WaitForSingleObject(static_cast<HANDLE>(t->pHandle), INFINITE);
    CloseHandle(static_cast<HANDLE>(t->pHandle));
}

priority_plan plan_thread_priority(bv_thread_priority priority) {
    return {1, bv::win32_thread_priority(priority)};
}

void set_current_thread_priority(bv_thread_priority priority) {
    SetThreadPriority(GetCurrentThread(), bv::win32_thread_priority(priority));
}

// Carries the same leading 1 as plan_thread_priority, so the two results differ at most in the
// priority value.
priority_plan current_thread_priority() {
    return {1, GetThreadPriority(GetCurrentThread())};
}

void sleep_ms(uint32_t milliseconds) {
    Sleep(milliseconds);
}

uint64_t current_thread_id() {
    return GetCurrentThreadId(); // never 0 for a running thread
}

// Divide a tick difference by clock_frequency to get seconds: at 10,000,000 ticks per second,
// 25,000 ticks are 2.5 ms.
uint64_t clock_ticks() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<uint64_t>(counter.QuadPart);
}
uint64_t clock_frequency() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<uint64_t>(frequency.QuadPart);
}

void* dl_open(const char* fileName) {
    return reinterpret_cast<void*>(LoadLibraryA(fileName));
}
void* dl_symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void dl_close(void* handle) {
    FreeLibrary(static_cast<HMODULE>(handle));
}

namespace {
// CreateFile reports failure with INVALID_HANDLE_VALUE, not null. On failure *out keeps its old
// value.
bv_result adopt_handle(HANDLE h, file* out) {
    if (h == INVALID_HANDLE_VALUE) return last_error_result();
    out->handle = reinterpret_cast<intptr_t>(h);
    return BV_SUCCESS;
}
HANDLE handle_of(file f) {
    return reinterpret_cast<HANDLE>(f.handle);
}
} // namespace

namespace {
DWORD access_of(file_mode mode) {
    switch (mode) {
        case file_mode::read: return GENERIC_READ;
        case file_mode::write: return GENERIC_WRITE;
        default: return GENERIC_READ | GENERIC_WRITE;
    }
}
} // namespace

// Read mode needs an existing file. The other modes create the file or empty an existing one, and
// write mode also refuses to share it with other opens.
bv_result file_open(const char* path, file_mode mode, file* out) {
    const bool reading = mode == file_mode::read;
    return adopt_handle(
        CreateFileA(path, access_of(mode), mode != file_mode::write ? FILE_SHARE_READ : 0, nullptr,
                    reading ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
        out);
}

bv_result file_open_w(const wchar_t* path, file_mode mode, file* out) {
    const bool reading = mode == file_mode::read;
    return adopt_handle(
        CreateFileW(path, access_of(mode), mode != file_mode::write ? FILE_SHARE_READ : 0, nullptr,
                    reading ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
        out);
}

// Reaching the end of the file early still gives BV_SUCCESS, so the caller must compare
// *pBytesRead with the requested size.
bv_result file_read(file f, void* dst, size_t bytes, size_t* pBytesRead) {
    size_t total = 0;
    auto* p = static_cast<unsigned char*>(dst);
    while (total < bytes) {
        const size_t left = bytes - total;
        // ReadFile takes a 32-bit count, so large requests go in steps of at most 1 GiB: 2.5 GiB
        // becomes 1, 1 and 0.5 when each read is full.
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!ReadFile(handle_of(f), p + total, chunk, &n, nullptr)) {
            *pBytesRead = total;
            return last_error_result();
        }
        // A successful read of zero bytes marks the end of the file.
        if (n == 0) break;
        total += n;
    }
    *pBytesRead = total;
    return BV_SUCCESS;
}

bv_result file_write(file f, const void* src, size_t bytes, size_t* pBytesWritten) {
    size_t total = 0;
    const auto* p = static_cast<const unsigned char*>(src);
    while (total < bytes) {
        const size_t left = bytes - total;
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!WriteFile(handle_of(f), p + total, chunk, &n, nullptr)) {
            *pBytesWritten = total;
            return last_error_result();
        }
        // Without this exit, a write that succeeds but makes no progress would repeat forever.
        if (n == 0) {
            *pBytesWritten = total;
            return BV_IO_ERROR;
        }
        total += n;
    }
    *pBytesWritten = total;
    return BV_SUCCESS;
}

bv_result file_seek(file f, int64_t offset, int origin) {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    // Origin 1 is the current position and 2 the end; other values count from the start.
    const DWORD method = origin == 1 ? FILE_CURRENT : (origin == 2 ? FILE_END : FILE_BEGIN);
    if (SetFilePointerEx(handle_of(f), distance, nullptr, method)) return BV_SUCCESS;
    if (GetLastError() == ERROR_NEGATIVE_SEEK) return BV_ILLEGAL_SEEK;
    return last_error_result();
}

bv_result file_tell(file f, int64_t* pPosition) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER position;
    // Moving by zero from the current position reports the position without changing it.
    if (!SetFilePointerEx(handle_of(f), zero, &position, FILE_CURRENT)) return last_error_result();
    *pPosition = position.QuadPart;
    return BV_SUCCESS;
}

// The size arrives as two 32-bit halves: high 1 and low 5 give 4,294,967,301.
bv_result file_size(file f, uint64_t* pSize) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle_of(f), &info)) return last_error_result();
    *pSize = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return BV_SUCCESS;
}

void file_close(file f) {
    CloseHandle(handle_of(f));
}

bv_result stream_open_w(const wchar_t* path, const wchar_t* mode, void** out) {
    *out = nullptr;
    FILE* stream = nullptr;
    const errno_t error = _wfopen_s(&stream, path, mode);
    if (error != 0 || stream == nullptr) return bv::failure(bv_result_from_errno(error));
    *out = stream;
    return BV_SUCCESS;
}

bv_result stream_seek(void* stream, int64_t offset, int origin) {
    const int whence = origin == 1 ? SEEK_CUR : (origin == 2 ? SEEK_END : SEEK_SET);
    // Cleared so that a failure is not reported with a stale code from an earlier call.
    errno = 0;
    if (_fseeki64(static_cast<FILE*>(stream), offset, whence) == 0) return BV_SUCCESS;
    return bv::failure(bv_result_from_errno(errno));
}

bv_result stream_size(void* stream, uint64_t* pSize) {
    struct _stat64 st;
    if (_fstat64(_fileno(static_cast<FILE*>(stream)), &st) != 0) {
        return bv::failure(bv_result_from_errno(errno));
    }
    // Pipes and consoles have no fixed length, so only regular files report a size.
    if ((st.st_mode & _S_IFMT) != _S_IFREG) return BV_NOT_IMPLEMENTED;
    *pSize = static_cast<uint64_t>(st.st_size);
    return BV_SUCCESS;
}

// Returns the byte length without the terminator, or SIZE_MAX for invalid UTF-16. A null dst just
// measures. When the text is cut short, the result is the number of bytes written, not the full
// length.
size_t wide_to_utf8(const wchar_t* src, char* dst, size_t dstSize) {
    const int needed =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, src, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return SIZE_MAX;
    const size_t length = static_cast<size_t>(needed) - 1;
    if (dst == nullptr) return length;
    if (dstSize == 0) return 0;
    if (static_cast<size_t>(needed) <= dstSize) {
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, src, -1, dst, needed, nullptr, nullptr);
        return length;
    }
    // Too small: convert what fits without splitting a character.
    size_t written = 0;
    for (const wchar_t* p = src; *p != 0;) {
        // A surrogate pair must be converted as one unit. The measuring call above has already
        // rejected unpaired surrogates.
        const int units = (*p >= 0xD800 && *p <= 0xDBFF && p[1] != 0) ? 2 : 1;
        char bytes[8];
        const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, p, units, bytes, 8,
                                          nullptr, nullptr);
        // The extra 1 reserves the terminator. With dstSize 3, "éa" stores the two bytes of "é"
        // and then stops, because 2 + 1 + 1 exceeds 3.
        if (n <= 0 || written + static_cast<size_t>(n) + 1 > dstSize) break;
        std::memcpy(dst + written, bytes, static_cast<size_t>(n));
        written += static_cast<size_t>(n);
        p += units;
    }
    dst[written] = '\0';
    return written;
}

// Goes through UTF-16, since Windows has no direct conversion between the two encodings. Text that
// cannot be converted leaves dst empty.
void system_code_page_to_utf8(const char* src, char* dst, size_t dstSize) {
    if (dstSize == 0) return;
    dst[0] = '\0';
    // Device names are at most a few hundred bytes; longer text gives the empty string.
    wchar_t wide[1024];
    const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, src, -1, wide,
                                          static_cast<int>(sizeof(wide) / sizeof(wide[0])));
    if (units <= 0) return;
    if (wide_to_utf8(wide, dst, dstSize) == SIZE_MAX) dst[0] = '\0';
}

} // namespace bv::os

#endif
