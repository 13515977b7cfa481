// POSIX implementation of the operating-system seam.
#if !defined(_WIN32)

#include "os.h"
#include "result.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace bv::os {

namespace {

// An auto-reset event: a signal before the wait is kept, signals do not accumulate.
struct posix_event {
    // Guards signalled, and is the lock that waits on cond give up while they sleep.
    pthread_mutex_t lock;
    pthread_cond_t cond;
    // Either 0 or 1, so two signals before a wait still let only one wait through.
    int signalled;
};

struct posix_semaphore {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    // A wait needs this above 0 and takes one; a release adds one.
    int count;
};

// The pthread objects are built inside the public structs' opaque storage, so a platform where
// they do not fit must fail to compile rather than write past it.
static_assert(sizeof(pthread_mutex_t) <= BV_MUTEX_STORAGE_SIZE);
static_assert(sizeof(posix_event) <= BV_EVENT_STORAGE_SIZE);
static_assert(sizeof(posix_semaphore) <= BV_SEMAPHORE_STORAGE_SIZE);
static_assert(sizeof(pthread_t) <= sizeof(bv_thread));
static_assert(alignof(pthread_mutex_t) <= alignof(bv_mutex));

// The storage is declared as opaque bytes; launder yields a valid pointer to the object that
// placement new created there. It may be used only after the matching init.
pthread_mutex_t* as_mutex(bv_mutex* m) {
    return std::launder(reinterpret_cast<pthread_mutex_t*>(m->opaque));
}
posix_event* as_event(bv_event* e) {
    return std::launder(reinterpret_cast<posix_event*>(e->opaque));
}
posix_semaphore* as_semaphore(bv_semaphore* s) {
    return std::launder(reinterpret_cast<posix_semaphore*>(s->opaque));
}

// For calls that return their error code, as the pthread functions do, instead of setting errno.
bv_result from_code(int code) {
    return failure(bv_result_from_errno(code));
}

// Condition variables time out against the monotonic clock so that wall-clock changes do not
// stretch or cut a wait.
int init_cond_and_lock(pthread_mutex_t* lock, pthread_cond_t* cond) {
    // Returns a raw pthread code. On failure neither object is left initialised: the lock is
    // destroyed again if any later step fails, so the caller has nothing to clean up.
    int r = pthread_mutex_init(lock, nullptr);
    if (r != 0) return r;
    pthread_condattr_t attr;
    r = pthread_condattr_init(&attr);
    if (r == 0) {
        // Must stay the same clock that event_wait_timeout reads for its deadline, or the absolute
        // times would not be comparable.
        r = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        if (r == 0) r = pthread_cond_init(cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    if (r != 0) pthread_mutex_destroy(lock);
    return r;
}

} // namespace

// System calls and the C runtime both report through errno here, so this and errno_result are the
// same. Call it before anything else can overwrite errno.
bv_result last_error_result() {
    return from_code(errno);
}
bv_result errno_result() {
    return from_code(errno);
}

bv_result mutex_init(bv_mutex* m) {
    std::memset(m, 0, sizeof(*m));
    // Starts the mutex's lifetime in the opaque bytes, which as_mutex later relies on.
    pthread_mutex_t* p = new (m->opaque) pthread_mutex_t;
    int r = pthread_mutex_init(p, nullptr);
    return r == 0 ? BV_SUCCESS : from_code(r);
}
void mutex_uninit(bv_mutex* m) {
    pthread_mutex_destroy(as_mutex(m));
}
void mutex_lock(bv_mutex* m) {
    pthread_mutex_lock(as_mutex(m));
}
void mutex_unlock(bv_mutex* m) {
    pthread_mutex_unlock(as_mutex(m));
}

bv_result event_init(bv_event* e) {
    std::memset(e, 0, sizeof(*e));
    posix_event* p = new (e->opaque) posix_event;
    p->signalled = 0;
    int r = init_cond_and_lock(&p->lock, &p->cond);
    return r == 0 ? BV_SUCCESS : from_code(r);
}

void event_uninit(bv_event* e) {
    posix_event* p = as_event(e);
    pthread_cond_destroy(&p->cond);
    pthread_mutex_destroy(&p->lock);
}

bv_result event_wait(bv_event* e) {
    posix_event* p = as_event(e);
    int r = pthread_mutex_lock(&p->lock);
    if (r != 0) return from_code(r);
    // Condition variables can wake without a signal, so the flag decides, not the return from the
    // wait. A flag set before the call skips the wait altogether.
    while (!p->signalled && r == 0)
        r = pthread_cond_wait(&p->cond, &p->lock);
    // Consuming the flag under the lock is what makes the event auto-reset: of several woken
    // waiters, one finds it set and the others go back to sleep.
    if (r == 0) p->signalled = 0;
    pthread_mutex_unlock(&p->lock);
    return r == 0 ? BV_SUCCESS : from_code(r);
}

bv_result event_wait_timeout(bv_event* e, uint32_t milliseconds) {
    posix_event* p = as_event(e);
    timespec deadline;
    // The deadline is absolute and taken once, before locking, so spurious wakeups and time spent
    // getting the lock do not extend the wait.
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // tv_nsec must stay below one second. Waiting 1500 ms from 10 s + 700000000 ns gives 11 s +
    // 1200000000 ns, carried to 12 s + 200000000 ns. Both parts are under a second, so one carry
    // is enough.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int r = pthread_mutex_lock(&p->lock);
    if (r != 0) return from_code(r);
    while (!p->signalled && r == 0)
        r = pthread_cond_timedwait(&p->cond, &p->lock, &deadline);
    bv_result result = BV_SUCCESS;
    // The flag is tested before r, so a signal that arrives just as the time runs out counts as
    // success and is not left behind for the next wait. With 0 milliseconds this acts as a poll.
    if (p->signalled) {
        p->signalled = 0;
    } else {
        result = r == ETIMEDOUT ? BV_TIMEOUT : from_code(r);
    }
    pthread_mutex_unlock(&p->lock);
    return result;
}

bv_result event_signal(bv_event* e) {
    posix_event* p = as_event(e);
    int r = pthread_mutex_lock(&p->lock);
    if (r != 0) return from_code(r);
    // Set under the lock, so a waiter cannot miss it between testing the flag and going to sleep.
    p->signalled = 1;
    r = pthread_cond_signal(&p->cond);
    pthread_mutex_unlock(&p->lock);
    return r == 0 ? BV_SUCCESS : from_code(r);
}

bv_result semaphore_init(bv_semaphore* s, int initialValue) {
    std::memset(s, 0, sizeof(*s));
    posix_semaphore* p = new (s->opaque) posix_semaphore;
    // Stored unchecked. A negative start must be made up by releases first: from -1, a wait passes
    // only after two of them.
    p->count = initialValue;
    int r = init_cond_and_lock(&p->lock, &p->cond);
    return r == 0 ? BV_SUCCESS : from_code(r);
}

void semaphore_uninit(bv_semaphore* s) {
    posix_semaphore* p = as_semaphore(s);
    pthread_cond_destroy(&p->cond);
    pthread_mutex_destroy(&p->lock);
}

bv_result semaphore_wait(bv_semaphore* s) {
    posix_semaphore* p = as_semaphore(s);
    int r = pthread_mutex_lock(&p->lock);
    if (r != 0) return from_code(r);
    // Rechecked after each wakeup, because another thread may have taken the count before this one
    // got the lock back.
    while (p->count <= 0 && r == 0)
        r = pthread_cond_wait(&p->cond, &p->lock);
    if (r == 0) p->count -= 1;
    pthread_mutex_unlock(&p->lock);
    return r == 0 ? BV_SUCCESS : from_code(r);
}

bv_result semaphore_release(bv_semaphore* s) {
    posix_semaphore* p = as_semaphore(s);
    int r = pthread_mutex_lock(&p->lock);
    if (r != 0) return from_code(r);
    bv_result result = BV_SUCCESS;
    // Tested before adding, since going past INT_MAX would be signed overflow; the count stays as
    // it was.
    if (p->count == INT_MAX) {
        result = BV_OUT_OF_RANGE; // the maximum count is 2^31 - 1, as on Windows
    } else {
        p->count += 1;
        r = pthread_cond_signal(&p->cond);
        if (r != 0) result = from_code(r);
    }
    pthread_mutex_unlock(&p->lock);
    return result;
}

namespace {
void* posix_thread_entry(void* pStartRecord) {
    uint32_t exitCode = bv::thread_start_trampoline(pStartRecord);
    // The exit code travels in the pointer value itself, so nothing is allocated for it;
    // thread_join does not collect it.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(exitCode));
}
} // namespace

bv_result thread_create(bv_thread* t, size_t stackSize, void* pStartRecord) {
    pthread_attr_t attr;
    int r = pthread_attr_init(&attr);
    if (r != 0) return from_code(r);
    if (stackSize > 0) {
        // pthread_attr_setstacksize refuses sizes under the platform minimum, so a small request
        // is raised instead of failing the whole call.
        if (stackSize < static_cast<size_t>(PTHREAD_STACK_MIN)) {
            stackSize = static_cast<size_t>(PTHREAD_STACK_MIN);
        }
        r = pthread_attr_setstacksize(&attr, stackSize);
    }
    pthread_t handle{};
    // Skipped when the stack size was refused; r then still holds that error, and the attributes
    // are destroyed on both paths.
    if (r == 0) r = pthread_create(&handle, &attr, posix_thread_entry, pStartRecord);
    pthread_attr_destroy(&attr);
    if (r != 0) return from_code(r); // pthread_create returns its error instead of setting errno
    // pthread_t may be smaller than bv_thread, so the rest is cleared. On failure *t is left
    // untouched.
    std::memset(t, 0, sizeof(*t));
    std::memcpy(t, &handle, sizeof(handle));
    return BV_SUCCESS;
}

void thread_join(bv_thread* t) {
    pthread_t handle;
    std::memcpy(&handle, t, sizeof(handle));
    // May be called once per thread: joining releases the handle, and the copy left in *t is stale
    // afterwards.
    pthread_join(handle, nullptr);
}

priority_plan plan_thread_priority(bv_thread_priority priority) {
    // Below normal: SCHED_IDLE, then positive nice values. Above normal: a negative nice value,
    // then round-robin real-time scheduling at two priorities.
    const int rtMin = sched_get_priority_min(SCHED_RR);
    const int rtMax = sched_get_priority_max(SCHED_RR);
    switch (priority) {
        case BV_THREAD_PRIORITY_IDLE: return {0, 0};
        case BV_THREAD_PRIORITY_LOWEST: return {1, -10};
        case BV_THREAD_PRIORITY_LOW: return {1, -5};
        case BV_THREAD_PRIORITY_HIGH: return {1, 5};
        // Ranks are taken from the system's own range. With Linux's 1 to 99 this is 1 + 98 / 4 =
        // 25, and the real-time level below is 1 + 98 / 2 = 50.
        case BV_THREAD_PRIORITY_HIGHEST: return {2, rtMin + (rtMax - rtMin) / 4};
        case BV_THREAD_PRIORITY_REALTIME: return {2, rtMin + (rtMax - rtMin) / 2};
        default: return {1, 0};
    }
}

void set_current_thread_priority(bv_thread_priority priority) {
    const priority_plan plan = plan_thread_priority(priority);
    // As a result, asking for normal does not undo a priority the thread was given earlier.
    if (plan.schedClass == 1 && plan.rank == 0) return; // normal: leave the inherited setting
    sched_param param{};
    if (plan.schedClass == 2) {
        param.sched_priority = plan.rank;
        pthread_setschedparam(pthread_self(), SCHED_RR, &param);
        return;
    }
#if defined(__linux__)
    if (plan.schedClass == 0) {
        // param still holds priority 0, the only value SCHED_IDLE accepts.
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
        return;
    }
    // On Linux a nice value set through the thread id applies to that thread only.
    const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
    // Ranks grow with priority while nice values fall, hence the sign: rank -10 becomes nice 10,
    // rank 5 becomes nice -5.
    setpriority(PRIO_PROCESS, tid, -plan.rank);
#endif
}

priority_plan current_thread_priority() {
    int policy = SCHED_OTHER;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    // Both real-time policies count as class 2, though set_current_thread_priority only ever sets
    // SCHED_RR.
    if (policy == SCHED_RR || policy == SCHED_FIFO) return {2, param.sched_priority};
#if defined(__linux__)
    if (policy == SCHED_IDLE) return {0, 0};
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    // Undoes the sign change made when setting, so nice -5 reads back as rank 5 and compares
    // directly with the plan.
    return {1, -nice};
#else
    return {1, 0};
#endif
}

void sleep_ms(uint32_t milliseconds) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(milliseconds / 1000);
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // When a signal interrupts it, nanosleep writes the time still left into ts, so the next round
    // sleeps only the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint64_t current_thread_id() {
    // pthread_t is an integer or a pointer on the systems served here; either is unique among
    // live threads and never 0.
    const pthread_t self = pthread_self();
    static_assert(sizeof(self) <= sizeof(uint64_t));
    uint64_t id = 0;
    // Copied as bytes because pthread_t may be an integer or a pointer; id starts at 0 so that
    // unused bytes are defined.
    std::memcpy(&id, &self, sizeof(self));
    return id;
}

uint64_t clock_ticks() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Counts nanoseconds, which is why clock_frequency is 1000000000: 2 s + 5 ns gives 2000000005.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
uint64_t clock_frequency() {
    return 1000000000ull;
}

void* dl_open(const char* fileName) {
    // RTLD_NOW makes unresolved functions fail here instead of at their first call, and RTLD_LOCAL
    // keeps the library's symbols from resolving references in others.
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}
void* dl_symbol(void* handle, const char* name) {
    return dlsym(handle, name);
}
void dl_close(void* handle) {
    dlclose(handle);
}

bv_result file_open(const char* path, file_mode mode, file* out) {
    // Both writing modes truncate, so read_write also starts from an empty file and cannot be used
    // to edit an existing one.
    const int flags = mode == file_mode::read
                          ? O_RDONLY
                          : ((mode == file_mode::write ? O_WRONLY : O_RDWR) | O_CREAT | O_TRUNC);
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor from leaking into programs the process executes. The mode
        // 0666 is narrowed by the umask.
        fd = open(path, flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error_result();
    struct stat st;
    // Opening a directory read-only succeeds on POSIX, so it has to be caught here; otherwise the
    // error would only appear at the first read.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return BV_IS_A_DIRECTORY;
    }
    out->handle = fd;
    return BV_SUCCESS;
}

bv_result file_open_w(const wchar_t* path, file_mode mode, file* out) {
    char utf8[PATH_MAX];
    const size_t length = wide_to_utf8(path, nullptr, 0);
    if (length == SIZE_MAX) return BV_INVALID_ARGS;
    // The length leaves out the terminator, so a path that exactly fills the buffer is already too
    // long.
    if (length >= sizeof(utf8)) return BV_PATH_TOO_LONG;
    wide_to_utf8(path, utf8, sizeof(utf8));
    return file_open(utf8, mode, out);
}

bv_result file_read(file f, void* dst, size_t bytes, size_t* pBytesRead) {
    size_t total = 0;
    auto* p = static_cast<unsigned char*>(dst);
    while (total < bytes) {
        // Linux moves at most 0x7ffff000 bytes per call; asking for less keeps the count exact.
        const size_t left = bytes - total;
        const ssize_t n =
            read(static_cast<int>(f.handle), p + total, left > 0x7ffff000 ? 0x7ffff000 : left);
        if (n < 0) {
            // Interrupted before any byte moved, so the same request is simply repeated.
            if (errno == EINTR) continue;
            *pBytesRead = total;
            return last_error_result();
        }
        // End of file: the loop stops with success and a total below bytes, which is how callers
        // recognise the end.
        if (n == 0) break;
        total += static_cast<size_t>(n);
    }
    *pBytesRead = total;
    return BV_SUCCESS;
}

bv_result file_write(file f, const void* src, size_t bytes, size_t* pBytesWritten) {
    size_t total = 0;
    const auto* p = static_cast<const unsigned char*>(src);
    while (total < bytes) {
        // A write may accept only part of the data, so the rest is offered again from p + total.
        // If a later round fails, the count still reports what was written before.
        const size_t left = bytes - total;
        const ssize_t n =
            write(static_cast<int>(f.handle), p + total, left > 0x7ffff000 ? 0x7ffff000 : left);
        if (n < 0) {
            if (errno == EINTR) continue;
            *pBytesWritten = total;
            return last_error_result();
        }
        if (n == 0) {
            // No progress and no error: looping again would spin forever.
            *pBytesWritten = total;
            return BV_IO_ERROR;
        }
        total += static_cast<size_t>(n);
    }
    *pBytesWritten = total;
    return BV_SUCCESS;
}

bv_result file_seek(file f, int64_t offset, int origin) {
    // Any origin other than 1 or 2 is taken as the start of the file.
    const int whence = origin == 1 ? SEEK_CUR : (origin == 2 ? SEEK_END : SEEK_SET);
    if (lseek(static_cast<int>(f.handle), static_cast<off_t>(offset), whence) < 0) {
        // lseek reports a negative target as EINVAL; name it as the seek it is.
        if (errno == EINVAL && (offset < 0 || origin == 1 || origin == 2)) return BV_ILLEGAL_SEEK;
        return last_error_result();
    }
    return BV_SUCCESS;
}

bv_result file_tell(file f, int64_t* pPosition) {
    // Moving by 0 from the current position changes nothing and returns the offset; it fails on
    // things without one, such as pipes.
    const off_t position = lseek(static_cast<int>(f.handle), 0, SEEK_CUR);
    if (position < 0) return last_error_result();
    *pPosition = static_cast<int64_t>(position);
    return BV_SUCCESS;
}

bv_result file_size(file f, uint64_t* pSize) {
    struct stat st;
    // Asks the descriptor instead of seeking to the end, so the file position is not disturbed.
    if (fstat(static_cast<int>(f.handle), &st) != 0) return last_error_result();
    *pSize = static_cast<uint64_t>(st.st_size);
    return BV_SUCCESS;
}

void file_close(file f) {
    close(static_cast<int>(f.handle));
}

bv_result stream_open_w(const wchar_t* path, const wchar_t* mode, void** out) {
    *out = nullptr;
    char utf8Path[PATH_MAX];
    char utf8Mode[16];
    const size_t pathLength = wide_to_utf8(path, nullptr, 0);
    const size_t modeLength = wide_to_utf8(mode, nullptr, 0);
    if (pathLength == SIZE_MAX || modeLength == SIZE_MAX) return BV_INVALID_ARGS;
    if (pathLength >= sizeof(utf8Path)) return BV_PATH_TOO_LONG;
    // A mode that does not fit its 16 bytes is no valid fopen mode, so it counts as a bad argument
    // and not as a long path.
    if (modeLength >= sizeof(utf8Mode)) return BV_INVALID_ARGS;
    wide_to_utf8(path, utf8Path, sizeof(utf8Path));
    wide_to_utf8(mode, utf8Mode, sizeof(utf8Mode));
    FILE* stream = std::fopen(utf8Path, utf8Mode);
    if (stream == nullptr) return bv::failure(bv_result_from_errno(errno));
    *out = stream;
    return BV_SUCCESS;
}

bv_result stream_seek(void* stream, int64_t offset, int origin) {
    const int whence = origin == 1 ? SEEK_CUR : (origin == 2 ? SEEK_END : SEEK_SET);
    // Cleared so that a failure that sets no errno is not reported with a leftover code from an
    // earlier call.
    errno = 0;
    if (fseeko(static_cast<FILE*>(stream), static_cast<off_t>(offset), whence) == 0) {
        return BV_SUCCESS;
    }
    return bv::failure(bv_result_from_errno(errno));
}

bv_result stream_size(void* stream, uint64_t* pSize) {
    struct stat st;
    // This is the size the system knows: output still held in the stream's own buffer is not
    // included until it is flushed.
    if (fstat(fileno(static_cast<FILE*>(stream)), &st) != 0) return last_error_result();
    if (!S_ISREG(st.st_mode)) return BV_NOT_IMPLEMENTED;
    *pSize = static_cast<uint64_t>(st.st_size);
    return BV_SUCCESS;
}

size_t wide_to_utf8(const wchar_t* src, char* dst, size_t dstSize) {
    // wchar_t holds UTF-32 code points here.
    size_t length = 0;
    for (const wchar_t* p = src; *p != 0; ++p) {
        const auto c = static_cast<uint32_t>(*p);
        // Surrogates and values past the Unicode range have no UTF-8 form. A negative wchar_t
        // becomes huge in the cast and is caught too. Nothing terminates dst on this path, so
        // check for SIZE_MAX before using it.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return SIZE_MAX;
        unsigned char bytes[4];
        size_t n;
        if (c < 0x80) {
            bytes[0] = static_cast<unsigned char>(c);
            n = 1;
        } else if (c < 0x800) {
            // Two bytes: 0xE9 gives 0xC3 0xA9.
            bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            // Three bytes: 0x20AC gives 0xE2 0x82 0xAC.
            bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
            bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            n = 3;
        } else {
            // Four bytes: 0x1F600 gives 0xF0 0x9F 0x98 0x80.
            bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
            bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            n = 4;
        }
        if (dst != nullptr) {
            // Keeps one byte for the terminator and stops before a character that would be split.
            // With dstSize 4, one ASCII letter followed by a three-byte character needs 5, so only
            // the letter is written and the result is 1, the shortened length.
            if (length + n + 1 > dstSize) break;
            std::memcpy(dst + length, bytes, n);
        }
        length += n;
    }
    if (dst != nullptr && dstSize > 0) dst[length < dstSize ? length : dstSize - 1] = '\0';
    return length;
}

} // namespace bv::os

#endif
