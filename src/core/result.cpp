/*
 * Turns platform error numbers into the library's own result codes, and result codes into English
 * text. Two constant tables drive the translation, one for errno values and one for Win32 codes,
 * because the same number means different things in each; a third table holds the texts. Lookups
 * walk a table from the top and stop at the first match, with a generic answer when nothing
 * matches. The platform-neutral entry point picks the errno or the Win32 translator at build time.
 * The tables are constant and the lookups keep no state, so calls need no order and no lock.
 */
#include "result.h"

#include <cerrno>
#include <cstddef>

namespace {

// One row of the text table. Rows are filled by position, code first and text second, so the order
// of the two fields must match the initializers below. A row ties a code to its wording without
// relying on the code's numeric value, so codes may have gaps between them and rows may be moved
// without changing a lookup, as long as no code appears twice.
struct description {
    // Compared for equality in bv_result_description. If a code were listed twice, the first row
    // would win and the second text would never be shown. A new result code needs its own row
    // here; until it has one, callers see the fallback text, and nothing in the build points out
    // the gap.
    bv_result code;
    // Points to a string literal, which lives as long as the program, so the pointer can be handed
    // to callers without a copy. The lookup returns it without a null check, so a row must carry
    // real text. Editing the wording changes directly what callers of the public function receive,
    // including those that show it to users or write it to logs.
    const char* text;
};

// -201 and -203 are produced only by the translation of platform audio errors and have no text
// of their own; they fall through to "Unknown error".
constexpr description kDescriptions[] = {
    {BV_SUCCESS, "No error"},
    {BV_ERROR, "Unknown error"},
    {BV_INVALID_ARGS, "Invalid argument"},
    {BV_INVALID_OPERATION, "Invalid operation"},
    {BV_OUT_OF_MEMORY, "Out of memory"},
    {BV_OUT_OF_RANGE, "Out of range"},
    {BV_PERMISSION_DENIED, "Permission denied"},
    {BV_DOES_NOT_EXIST, "Resource does not exist"},
    {BV_ALREADY_EXISTS, "Resource already exists"},
    {BV_TOO_MANY_OPEN_FILES, "Too many open files"},
    {BV_INVALID_FILE, "Invalid file"},
    {BV_TOO_LARGE, "Too large"},
    {BV_PATH_TOO_LONG, "Path too long"},
    {BV_NAME_TOO_LONG, "Name too long"},
    {BV_NOT_A_DIRECTORY, "Not a directory"},
    {BV_IS_A_DIRECTORY, "Is a directory"},
    {BV_DIRECTORY_NOT_EMPTY, "Directory not empty"},
    {BV_AT_END, "At end"},
    {BV_NO_SPACE, "No space available"},
    {BV_BUSY, "Device or resource busy"},
    {BV_IO_ERROR, "Input/output error"},
    {BV_INTERRUPTED, "Interrupted"},
    {BV_UNAVAILABLE, "Resource unavailable"},
    {BV_ALREADY_IN_USE, "Resource already in use"},
    {BV_BAD_ADDRESS, "Bad address"},
    {BV_ILLEGAL_SEEK, "Illegal seek"},
    {BV_BROKEN_PIPE, "Broken pipe"},
    {BV_DEADLOCK, "Deadlock"},
    {BV_TOO_MANY_LINKS, "Too many links"},
    {BV_NOT_IMPLEMENTED, "Not implemented"},
    {BV_NO_MESSAGE, "No message of desired type"},
    {BV_INVALID_MESSAGE, "Invalid message"},
    {BV_NO_DATA_AVAILABLE, "No data available"},
    {BV_INVALID_DATA, "Invalid data"},
    {BV_TIMEOUT, "Timeout"},
    {BV_NETWORK_UNAVAILABLE, "Network unavailable"},
    {BV_NOT_UNIQUE, "Not unique"},
    {BV_NOT_A_SOCKET, "Socket operation on non-socket"},
    {BV_DESTINATION_ADDRESS_REQUIRED, "Destination address required"},
    {BV_PROTOCOL_WRONG_TYPE, "Protocol wrong type for socket"},
    {BV_PROTOCOL_NOT_AVAILABLE, "Protocol not available"},
    {BV_PROTOCOL_NOT_SUPPORTED, "Protocol not supported"},
    {BV_PROTOCOL_FAMILY_NOT_SUPPORTED, "Protocol family not supported"},
    {BV_ADDRESS_FAMILY_NOT_SUPPORTED, "Address family not supported"},
    {BV_SOCKET_TYPE_NOT_SUPPORTED, "Socket type not supported"},
    {BV_CONNECTION_RESET, "Connection reset"},
    {BV_ALREADY_CONNECTED, "Already connected"},
    {BV_NOT_CONNECTED, "Not connected"},
    {BV_CONNECTION_REFUSED, "Connection refused"},
    {BV_NO_HOST, "No host"},
    {BV_IN_PROGRESS, "Operation in progress"},
    {BV_CANCELLED, "Operation cancelled"},
    {BV_MEMORY_ALREADY_MAPPED, "Memory already mapped"},
    {BV_FORMAT_NOT_SUPPORTED, "Format not supported"},
    {BV_DEVICE_TYPE_NOT_SUPPORTED, "Device type not supported"},
    {BV_SHARE_MODE_NOT_SUPPORTED, "Share mode not supported"},
    {BV_NO_BACKEND, "No backend"},
    {BV_NO_DEVICE, "No device"},
    {BV_API_NOT_FOUND, "API not found"},
    {BV_INVALID_DEVICE_CONFIG, "Invalid device config"},
    {BV_DEVICE_NOT_INITIALIZED, "Device not initialized"},
    {BV_DEVICE_NOT_STARTED, "Device not started"},
    {BV_FAILED_TO_INIT_BACKEND, "Failed to initialize backend"},
    {BV_FAILED_TO_OPEN_BACKEND_DEVICE, "Failed to open backend device"},
    {BV_FAILED_TO_START_BACKEND_DEVICE, "Failed to start backend device"},
    {BV_FAILED_TO_STOP_BACKEND_DEVICE, "Failed to stop backend device"},
};

// One row of the errno translation. The mapping is many to one: E2BIG and EINVAL both become
// BV_INVALID_ARGS, and ETIME and ETIMEDOUT both become BV_TIMEOUT. A result therefore cannot be
// turned back into the errno value it came from; code that needs the exact cause has to keep the
// original number before translating it.
struct errno_entry {
    // Filled from the errno macros and not from literal numbers, because the numbers differ
    // between platforms. For example, 38 is ENOSYS on common Linux targets and gives
    // BV_NOT_IMPLEMENTED, while in the Microsoft C runtime 38 is ENAMETOOLONG and gives
    // BV_PATH_TOO_LONG. A name the platform does not define drops its row through the #ifdef
    // around it, so a new row needs the same guard to keep the file compiling everywhere.
    int error;
    // Some choices are easy to guess wrong. EPERM becomes BV_INVALID_OPERATION, while EACCES and
    // EROFS become BV_PERMISSION_DENIED. ENAMETOOLONG becomes BV_PATH_TOO_LONG and not
    // BV_NAME_TOO_LONG. EAGAIN, EBUSY and EINTR stay apart as BV_UNAVAILABLE, BV_BUSY and
    // BV_INTERRUPTED, so a caller can still tell them from one another. Changing a row changes
    // what callers that test for a particular result will see. Where two names share a number, the
    // row order decides too: if EEXIST and ENOTEMPTY were equal, the earlier EEXIST row would give
    // BV_ALREADY_EXISTS.
    bv_result result;
};

// Searched in order, so platforms where two names share a number still compile and translate.
constexpr errno_entry
    kErrnoTable
        [] =
            {
                {0, BV_SUCCESS},
#define BV_ERRNO(name, result) {name, result},
#ifdef EPERM
                BV_ERRNO(EPERM, BV_INVALID_OPERATION)
#endif
#ifdef ENOTTY
                    BV_ERRNO(ENOTTY, BV_INVALID_OPERATION)
#endif
#ifdef EOPNOTSUPP
                        BV_ERRNO(EOPNOTSUPP, BV_INVALID_OPERATION)
#endif
#ifdef ENOENT
                            BV_ERRNO(ENOENT, BV_DOES_NOT_EXIST)
#endif
#ifdef ESRCH
                                BV_ERRNO(ESRCH, BV_DOES_NOT_EXIST)
#endif
#ifdef ENXIO
                                    BV_ERRNO(ENXIO, BV_DOES_NOT_EXIST)
#endif
#ifdef ENODEV
                                        BV_ERRNO(ENODEV, BV_DOES_NOT_EXIST)
#endif
#ifdef EINTR
                                            BV_ERRNO(EINTR, BV_INTERRUPTED)
#endif
#ifdef EIO
                                                BV_ERRNO(EIO, BV_IO_ERROR)
#endif
#ifdef E2BIG
                                                    BV_ERRNO(E2BIG, BV_INVALID_ARGS)
#endif
#ifdef EINVAL
                                                        BV_ERRNO(EINVAL, BV_INVALID_ARGS)
#endif
#ifdef ENOEXEC
                                                            BV_ERRNO(ENOEXEC, BV_INVALID_FILE)
#endif
#ifdef EBADF
                                                                BV_ERRNO(EBADF, BV_INVALID_FILE)
#endif
#ifdef EAGAIN
                                                                    BV_ERRNO(EAGAIN, BV_UNAVAILABLE)
#endif
#ifdef ENOMEM
                                                                        BV_ERRNO(ENOMEM,
                                                                                 BV_OUT_OF_MEMORY)
#endif
#ifdef EACCES
                                                                            BV_ERRNO(
                                                                                EACCES,
                                                                                BV_PERMISSION_DENIED)
#endif
#ifdef EROFS
                                                                                BV_ERRNO(
                                                                                    EROFS,
                                                                                    BV_PERMISSION_DENIED)
#endif
#ifdef EFAULT
                                                                                    BV_ERRNO(
                                                                                        EFAULT,
                                                                                        BV_BAD_ADDRESS)
#endif
#ifdef EBUSY
                                                                                        BV_ERRNO(
                                                                                            EBUSY,
                                                                                            BV_BUSY)
#endif
#ifdef ETXTBSY
                                                                                            BV_ERRNO(
                                                                                                ETXTBSY,
                                                                                                BV_BUSY)
#endif
#ifdef EEXIST
                                                                                                BV_ERRNO(
                                                                                                    EEXIST,
                                                                                                    BV_ALREADY_EXISTS)
#endif
#ifdef ENOTDIR
                                                                                                    BV_ERRNO(
                                                                                                        ENOTDIR,
                                                                                                        BV_NOT_A_DIRECTORY)
#endif
#ifdef EISDIR
                                                                                                        BV_ERRNO(
                                                                                                            EISDIR,
                                                                                                            BV_IS_A_DIRECTORY)
#endif
#ifdef ENFILE
                                                                                                            BV_ERRNO(
                                                                                                                ENFILE,
                                                                                                                BV_TOO_MANY_OPEN_FILES)
#endif
#ifdef EMFILE
                                                                                                                BV_ERRNO(
                                                                                                                    EMFILE,
                                                                                                                    BV_TOO_MANY_OPEN_FILES)
#endif
#ifdef EFBIG
                                                                                                                    BV_ERRNO(
                                                                                                                        EFBIG,
                                                                                                                        BV_TOO_LARGE)
#endif
#ifdef EMSGSIZE
                                                                                                                        BV_ERRNO(
                                                                                                                            EMSGSIZE,
                                                                                                                            BV_TOO_LARGE)
#endif
#ifdef EOVERFLOW
                                                                                                                            BV_ERRNO(
                                                                                                                                EOVERFLOW,
                                                                                                                                BV_TOO_LARGE)
#endif
#ifdef ENOSPC
                                                                                                                                BV_ERRNO(
                                                                                                                                    ENOSPC,
                                                                                                                                    BV_NO_SPACE)
#endif
#ifdef ENOBUFS
                                                                                                                                    BV_ERRNO(
                                                                                                                                        ENOBUFS,
                                                                                                                                        BV_NO_SPACE)
#endif
#ifdef ESPIPE
                                                                                                                                        BV_ERRNO(
                                                                                                                                            ESPIPE,
                                                                                                                                            BV_ILLEGAL_SEEK)
#endif
#ifdef EMLINK
                                                                                                                                            BV_ERRNO(
                                                                                                                                                EMLINK,
                                                                                                                                                BV_TOO_MANY_LINKS)
#endif
#ifdef ELOOP
                                                                                                                                                BV_ERRNO(
                                                                                                                                                    ELOOP,
                                                                                                                                                    BV_TOO_MANY_LINKS)
#endif
#ifdef EPIPE
                                                                                                                                                    BV_ERRNO(
                                                                                                                                                        EPIPE,
                                                                                                                                                        BV_BROKEN_PIPE)
#endif
#ifdef EDOM
                                                                                                                                                        BV_ERRNO(
                                                                                                                                                            EDOM,
                                                                                                                                                            BV_OUT_OF_RANGE)
#endif
#ifdef ERANGE
                                                                                                                                                            BV_ERRNO(
                                                                                                                                                                ERANGE,
                                                                                                                                                                BV_OUT_OF_RANGE)
#endif
#ifdef EDEADLK
                                                                                                                                                                BV_ERRNO(
                                                                                                                                                                    EDEADLK, BV_DEADLOCK)
#endif
#ifdef ENAMETOOLONG
                                                                                                                                                                    BV_ERRNO(
                                                                                                                                                                        ENAMETOOLONG,
                                                                                                                                                                        BV_PATH_TOO_LONG)
#endif
#ifdef ENOSYS
                                                                                                                                                                        BV_ERRNO(
                                                                                                                                                                            ENOSYS,
                                                                                                                                                                            BV_NOT_IMPLEMENTED)
#endif
#ifdef ENOTEMPTY
                                                                                                                                                                            BV_ERRNO(
                                                                                                                                                                                ENOTEMPTY,
                                                                                                                                                                                BV_DIRECTORY_NOT_EMPTY)
#endif
#ifdef EILSEQ
                                                                                                                                                                                BV_ERRNO(
                                                                                                                                                                                    EILSEQ,
                                                                                                                                                                                    BV_INVALID_DATA)
#endif
#ifdef EADDRINUSE
                                                                                                                                                                                    BV_ERRNO(
                                                                                                                                                                                        EADDRINUSE,
                                                                                                                                                                                        BV_ALREADY_IN_USE)
#endif
#ifdef EAFNOSUPPORT
                                                                                                                                                                                        BV_ERRNO(
                                                                                                                                                                                            EAFNOSUPPORT,
                                                                                                                                                                                            BV_ADDRESS_FAMILY_NOT_SUPPORTED)
#endif
#ifdef EALREADY
                                                                                                                                                                                            BV_ERRNO(
                                                                                                                                                                                                EALREADY,
                                                                                                                                                                                                BV_IN_PROGRESS)
#endif
#ifdef EINPROGRESS
                                                                                                                                                                                                BV_ERRNO(
                                                                                                                                                                                                    EINPROGRESS, BV_IN_PROGRESS)
#endif
#ifdef EBADMSG
                                                                                                                                                                                                    BV_ERRNO(
                                                                                                                                                                                                        EBADMSG,
                                                                                                                                                                                                        BV_INVALID_MESSAGE)
#endif
#ifdef ECANCELED
                                                                                                                                                                                                        BV_ERRNO(
                                                                                                                                                                                                            ECANCELED,
                                                                                                                                                                                                            BV_CANCELLED)
#endif
#ifdef ECONNABORTED
                                                                                                                                                                                                            BV_ERRNO(
                                                                                                                                                                                                                ECONNABORTED,
                                                                                                                                                                                                                BV_NETWORK_UNAVAILABLE)
#endif
#ifdef ENETDOWN
                                                                                                                                                                                                                BV_ERRNO(
                                                                                                                                                                                                                    ENETDOWN,
                                                                                                                                                                                                                    BV_NETWORK_UNAVAILABLE)
#endif
#ifdef ENETRESET
                                                                                                                                                                                                                    BV_ERRNO(
                                                                                                                                                                                                                        ENETRESET,
                                                                                                                                                                                                                        BV_NETWORK_UNAVAILABLE)
#endif
#ifdef ENETUNREACH
                                                                                                                                                                                                                        BV_ERRNO(
                                                                                                                                                                                                                            ENETUNREACH,
                                                                                                                                                                                                                            BV_NETWORK_UNAVAILABLE)
#endif
#ifdef ECONNREFUSED
                                                                                                                                                                                                                            BV_ERRNO(
                                                                                                                                                                                                                                ECONNREFUSED,
                                                                                                                                                                                                                                BV_CONNECTION_REFUSED)
#endif
#ifdef ECONNRESET
                                                                                                                                                                                                                                BV_ERRNO(
                                                                                                                                                                                                                                    ECONNRESET,
                                                                                                                                                                                                                                    BV_CONNECTION_RESET)
#endif
#ifdef EDESTADDRREQ
                                                                                                                                                                                                                                    BV_ERRNO(
                                                                                                                                                                                                                                        EDESTADDRREQ,
                                                                                                                                                                                                                                        BV_DESTINATION_ADDRESS_REQUIRED)
#endif
#ifdef EHOSTUNREACH
                                                                                                                                                                                                                                        BV_ERRNO(
                                                                                                                                                                                                                                            EHOSTUNREACH,
                                                                                                                                                                                                                                            BV_NO_HOST)
#endif
#ifdef EISCONN
                                                                                                                                                                                                                                            BV_ERRNO(
                                                                                                                                                                                                                                                EISCONN,
                                                                                                                                                                                                                                                BV_ALREADY_CONNECTED)
#endif
#ifdef ENODATA
                                                                                                                                                                                                                                                BV_ERRNO(
                                                                                                                                                                                                                                                    ENODATA,
                                                                                                                                                                                                                                                    BV_NO_DATA_AVAILABLE)
#endif
#ifdef ENOSR
                                                                                                                                                                                                                                                    BV_ERRNO(
                                                                                                                                                                                                                                                        ENOSR,
                                                                                                                                                                                                                                                        BV_NO_DATA_AVAILABLE)
#endif
#ifdef ENOMSG
                                                                                                                                                                                                                                                        BV_ERRNO(
                                                                                                                                                                                                                                                            ENOMSG,
                                                                                                                                                                                                                                                            BV_NO_MESSAGE)
#endif
#ifdef ENOPROTOOPT
                                                                                                                                                                                                                                                            BV_ERRNO(ENOPROTOOPT, BV_PROTOCOL_NOT_AVAILABLE)
#endif
#ifdef ENOTCONN
                                                                                                                                                                                                                                                                BV_ERRNO(
                                                                                                                                                                                                                                                                    ENOTCONN,
                                                                                                                                                                                                                                                                    BV_NOT_CONNECTED)
#endif
#ifdef ENOTSOCK
                                                                                                                                                                                                                                                                    BV_ERRNO(
                                                                                                                                                                                                                                                                        ENOTSOCK,
                                                                                                                                                                                                                                                                        BV_NOT_A_SOCKET)
#endif
#ifdef EPROTONOSUPPORT
                                                                                                                                                                                                                                                                        BV_ERRNO(
                                                                                                                                                                                                                                                                            EPROTONOSUPPORT,
                                                                                                                                                                                                                                                                            BV_PROTOCOL_NOT_SUPPORTED)
#endif
#ifdef EPROTOTYPE
                                                                                                                                                                                                                                                                            BV_ERRNO(EPROTOTYPE,
                                                                                                                                                                                                                                                                                     BV_PROTOCOL_WRONG_TYPE)
#endif
#ifdef ETIME
                                                                                                                                                                                                                                                                                BV_ERRNO(
                                                                                                                                                                                                                                                                                    ETIME,
                                                                                                                                                                                                                                                                                    BV_TIMEOUT)
#endif
#ifdef ETIMEDOUT
                                                                                                                                                                                                                                                                                    BV_ERRNO(
                                                                                                                                                                                                                                                                                        ETIMEDOUT,
                                                                                                                                                                                                                                                                                        BV_TIMEOUT)
#endif
#undef BV_ERRNO
};

// Kept apart from errno_entry because the two number spaces overlap. The value 5 is EIO in errno,
// giving BV_IO_ERROR, but ERROR_ACCESS_DENIED in Win32, giving BV_PERMISSION_DENIED. Likewise 4 is
// EINTR in one and ERROR_TOO_MANY_OPEN_FILES in the other. Sending a code to the wrong table would
// often give a believable but false result, and not a visible failure.
struct win32_entry {
    // An unsigned 32-bit value, the same width as the DWORD that GetLastError returns, so no code
    // is cut short or turned negative on the way here. Whole values are compared. An HRESULT such
    // as 0x80070005 does not match the row for 5, although its low 16 bits are 5, and so ends as
    // BV_ERROR.
    uint32_t error;
    // Different causes may share a result here as well: 2, a missing file, and 3, a missing path,
    // both give BV_DOES_NOT_EXIST. A caller that wants to create missing directories cannot tell
    // from the result alone which of the two happened.
    bv_result result;
};

// Written with literal numbers so that the table also compiles where windows.h does not exist;
// Win32 error numbers are fixed, unlike errno values. The names at the end of the rows are plain
// text that the compiler does not check, so number and name must be changed together. The list is
// short on purpose of the lookup's fallback: a code without a row, such as 32
// (ERROR_SHARING_VIOLATION), becomes BV_ERROR. WAIT_TIMEOUT, 258, has no row either; wait_result
// in os_win32.cpp handles it before a lookup is needed.
constexpr win32_entry kWin32Table[] = {
    {0, BV_SUCCESS},             // ERROR_SUCCESS
    {2, BV_DOES_NOT_EXIST},      // ERROR_FILE_NOT_FOUND
    {3, BV_DOES_NOT_EXIST},      // ERROR_PATH_NOT_FOUND
    {4, BV_TOO_MANY_OPEN_FILES}, // ERROR_TOO_MANY_OPEN_FILES
    {5, BV_PERMISSION_DENIED},   // ERROR_ACCESS_DENIED
    {8, BV_OUT_OF_MEMORY},       // ERROR_NOT_ENOUGH_MEMORY
    {38, BV_AT_END},             // ERROR_HANDLE_EOF
    {87, BV_INVALID_ARGS},       // ERROR_INVALID_PARAMETER
    {112, BV_NO_SPACE},          // ERROR_DISK_FULL
    {121, BV_TIMEOUT},           // ERROR_SEM_TIMEOUT
    {131, BV_ILLEGAL_SEEK},      // ERROR_NEGATIVE_SEEK
};

} // namespace

// Finds the text by comparing the code with the rows in turn. The result is not null for a listed
// or an unlisted code, so callers can print it without a check. It points to constant storage:
// callers must not free or modify it, and it stays valid after later calls. The C linkage keeps
// the exported name free of C++ mangling, so C code can call it too; this also means the function
// cannot be overloaded by parameter type.
extern "C" BV_API const char* bv_result_description(bv_result result) {
    // A search is used and not an index computed from the code, since the codes are not one
    // unbroken run: -201 and -203, for instance, have no row. The range-based loop takes its
    // bounds from the array, so adding or removing a row needs no separate count to be updated.
    // The reference avoids copying a row on each step.
    for (const description& d : kDescriptions) {
        // Stops at the first match. BV_SUCCESS sits in the first row and is found at once, while a
        // code near the end of the table costs a walk over the rows before it. The walk is short
        // and touches just constant data, so it neither allocates nor blocks.
        if (d.code == result) return d.text;
    }
    // Reached for a code without a row, including -201, -203 and numbers that are not result codes
    // at all. The text equals the one listed for BV_ERROR, so the two cases look the same in a
    // message; log the numeric code beside the text when the difference matters.
    return "Unknown error";
}

// Takes the error number as a parameter and does not read errno itself, so the caller must save or
// pass errno before another library call can change it. This also lets it translate numbers that
// are returned directly, as stream_open_w does with the result of _wfopen_s. It neither clears nor
// sets errno.
bv_result bv_result_from_errno(int error) {
    // Row order matters here, unlike in the text table, because two errno names may have the same
    // number on some platform. Put the preferred meaning first when adding a row that could
    // collide. The table size varies with the names the platform defines, and the loop follows it
    // without a fixed count.
    for (const errno_entry& e : kErrnoTable) {
        // Zero matches the first row and gives BV_SUCCESS, so a number should be passed here once
        // a call is known to have failed, not as a way to find out whether it did: errno is not
        // reset by calls that succeed. For example, ENOSPC walks down to its row and returns
        // BV_NO_SPACE, and the later rows are not looked at.
        if (e.error == error) return e.result;
    }
    // An unlisted number becomes the general failure code, so an unfamiliar error is still
    // reported as an error and not mistaken for success. The original number is lost at this
    // point; add a row above when callers need to react to that error in its own way.
    return BV_ERROR;
}

// Built on every platform, although bv_result_from_os_error calls it just under _WIN32, because it
// needs no Windows header. The qualified name defines a function already declared inside namespace
// bv, so a change to its signature must be made in that declaration too or the build fails. The
// caller supplies the code; GetLastError is not called here.
bv_result bv::result_from_win32_error(uint32_t error) {
    // The numbers in this table are distinct, so at most one row can match and the order has no
    // effect on the result. The ascending order helps a reader find a code and spot a duplicate;
    // the search itself does not depend on it.
    for (const win32_entry& e : kWin32Table) {
        // For example, 112 compares unequal with the rows from 0 to 87, matches ERROR_DISK_FULL
        // and returns BV_NO_SPACE. A code of 0 matches the first row and returns BV_SUCCESS, so
        // the same precondition holds as for errno: translate after a failure, with the code read
        // right after the failing call.
        if (e.error == error) return e.result;
    }
    // This table is much shorter than the errno one, so more codes arrive here. Code 6,
    // ERROR_INVALID_HANDLE, is one of them: using a closed handle is therefore reported as
    // BV_ERROR and not as BV_INVALID_FILE, which is what EBADF gives on the errno side.
    return BV_ERROR;
}

// Lets shared code translate the system's native error number without its own platform test. What
// the number means depends on the build: on Windows it must come from GetLastError, elsewhere from
// errno. The C runtime on Windows also sets errno, and those values belong in
// bv_result_from_errno; os_win32.cpp keeps to this split, with last_error_result calling this
// function and errno_result calling the other.
bv_result bv_result_from_os_error(uint32_t error) {
#if defined(_WIN32)
    // The number is read as a Win32 code. A C runtime errno passed in by mistake would be misread:
    // EACCES is 13, which has no row in the Win32 table, so the caller would get BV_ERROR in place
    // of BV_PERMISSION_DENIED.
    return bv::result_from_win32_error(error);
#else
    // The parameter is unsigned to fit the Windows code, while errno is an int, so the value is
    // converted back before the lookup. Ordinary errno values are small positive numbers and come
    // through unchanged: 2, ENOENT, stays 2 and gives BV_DOES_NOT_EXIST.
    return bv_result_from_errno(static_cast<int>(error));
#endif
}
