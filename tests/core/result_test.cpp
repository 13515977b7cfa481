/*
 * Pins down the library's fixed mappings: version numbers, result texts, format names and sizes,
 * and the translation of errno and Windows error numbers into bv_result. The table tests walk a
 * local array of inputs and expected outputs and name the input on failure, so one run reports all
 * wrong rows instead of stopping at the first. Inputs outside the known ranges are included and
 * must land on a fallback value. The remaining tests state rules about the translations as a
 * whole, such as results that errno cannot produce.
 */
#include "core/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

TEST(Version, NumbersAndString) {
    // 9 differs from all three expected numbers, so an output that was not written shows up.
    uint32_t major = 9, minor = 9, revision = 9;
    bv_version(&major, &minor, &revision);
    EXPECT_EQ(major, 0u);
    EXPECT_EQ(minor, 10u);
    EXPECT_EQ(revision, 42u);
    // The string repeats the three numbers, so a version change has to touch both, and this test
    // with them.
    EXPECT_STREQ(bv_version_string(), "0.10.42");
    bv_version(nullptr, nullptr, nullptr); // must not crash
    // Each output is optional by itself: a null beside a real pointer must not stop the real one
    // from being filled.
    bv_version(nullptr, &minor, nullptr);
    EXPECT_EQ(minor, 10u);
}

// The codes form separate blocks, -1 to -52, -100 to -106, -200 to -203 and -300 to -303. The last
// rows probe the gaps between the blocks and both ends of the 32-bit range. -201 and -203 lie
// inside a block yet give the same text as a code outside the table, so the text alone does not
// tell a caller which code it had.
TEST(ResultDescription, EveryCode) {
    const struct {
        // The rows hold raw numbers and not the named constants, so renumbering a constant makes
        // this test fail instead of passing unnoticed.
        bv_result code;
        const char* text;
    } cases[] = {
        {0, "No error"},
        {-1, "Unknown error"},
        {-2, "Invalid argument"},
        {-3, "Invalid operation"},
        {-4, "Out of memory"},
        {-5, "Out of range"},
        {-6, "Permission denied"},
        {-7, "Resource does not exist"},
        {-8, "Resource already exists"},
        {-9, "Too many open files"},
        {-10, "Invalid file"},
        {-11, "Too large"},
        {-12, "Path too long"},
        {-13, "Name too long"},
        {-14, "Not a directory"},
        {-15, "Is a directory"},
        {-16, "Directory not empty"},
        {-17, "At end"},
        {-18, "No space available"},
        {-19, "Device or resource busy"},
        {-20, "Input/output error"},
        {-21, "Interrupted"},
        {-22, "Resource unavailable"},
        {-23, "Resource already in use"},
        {-24, "Bad address"},
        {-25, "Illegal seek"},
        {-26, "Broken pipe"},
        {-27, "Deadlock"},
        {-28, "Too many links"},
        {-29, "Not implemented"},
        {-30, "No message of desired type"},
        {-31, "Invalid message"},
        {-32, "No data available"},
        {-33, "Invalid data"},
        {-34, "Timeout"},
        {-35, "Network unavailable"},
        {-36, "Not unique"},
        {-37, "Socket operation on non-socket"},
        {-38, "Destination address required"},
        {-39, "Protocol wrong type for socket"},
        {-40, "Protocol not available"},
        {-41, "Protocol not supported"},
        {-42, "Protocol family not supported"},
        {-43, "Address family not supported"},
        {-44, "Socket type not supported"},
        {-45, "Connection reset"},
        {-46, "Already connected"},
        {-47, "Not connected"},
        {-48, "Connection refused"},
        {-49, "No host"},
        {-50, "Operation in progress"},
        {-51, "Operation cancelled"},
        {-52, "Memory already mapped"},
        {-100, "Format not supported"},
        {-101, "Device type not supported"},
        {-102, "Share mode not supported"},
        {-103, "No backend"},
        {-104, "No device"},
        {-105, "API not found"},
        {-106, "Invalid device config"},
        {-200, "Device not initialized"},
        {-201, "Unknown error"},
        {-202, "Device not started"},
        {-203, "Unknown error"},
        {-300, "Failed to initialize backend"},
        {-301, "Failed to open backend device"},
        {-302, "Failed to start backend device"},
        {-303, "Failed to stop backend device"},
        // Codes outside the table.
        {5, "Unknown error"},
        {-53, "Unknown error"},
        {-99, "Unknown error"},
        {-107, "Unknown error"},
        {-304, "Unknown error"},
        {INT32_MIN, "Unknown error"},
        {INT32_MAX, "Unknown error"},
    };
    for (const auto& c : cases) {
        // EXPECT_STREQ compares the characters, and a null return for an unlisted code would fail
        // as well.
        EXPECT_STREQ(bv_result_description(c.code), c.text) << "code " << c.code;
    }
}

TEST(Formats, NamesAndSizes) {
    const struct {
        // Kept as int so that the table can also hold 6, -1 and 1000, which are not formats. The
        // loop casts them to bv_format just before the calls.
        int format;
        const char* name;
        uint32_t bytes;
    } cases[] = {
        {0, "Unknown", 0},
        {1, "8-bit Unsigned Integer", 1},
        {2, "16-bit Signed Integer", 2},
        {3, "24-bit Signed Integer (Tightly Packed)", 3},
        {4, "32-bit Signed Integer", 4},
        {5, "32-bit IEEE Floating Point", 4},
        {6, "Invalid", 0},
        {-1, "Invalid", 0},
        {1000, "Invalid", 0},
    };
    for (const auto& c : cases) {
        const auto format = static_cast<bv_format>(c.format);
        EXPECT_STREQ(bv_get_format_name(format), c.name) << c.format;
        // Unknown and invalid formats have size 0, so code that divides by the sample size has to
        // rule them out first.
        EXPECT_EQ(bv_get_bytes_per_sample(format), c.bytes) << c.format;
    }
    // The count is one past the last real format, 5. Used as a format it is itself invalid, as the
    // row for 6 shows. Adding a format moves this number and needs a new row.
    EXPECT_EQ(bv_format_count, 6);
}

// Several errno values share one result, for example EACCES and EROFS both give
// BV_PERMISSION_DENIED, so the original errno cannot be recovered from the result. 0 is success,
// and numbers that are no errno value, such as -1 and 99999, fall back to BV_ERROR.
TEST(ErrnoTranslation, Table) {
    const struct {
        // The rows use the errno names because the numbers behind them differ between platforms.
        int error;
        bv_result result;
    } cases[] = {
        {0, BV_SUCCESS},
        {EPERM, BV_INVALID_OPERATION},
        {ENOTTY, BV_INVALID_OPERATION},
        {EOPNOTSUPP, BV_INVALID_OPERATION},
        {ENOENT, BV_DOES_NOT_EXIST},
        {ESRCH, BV_DOES_NOT_EXIST},
        {ENXIO, BV_DOES_NOT_EXIST},
        {ENODEV, BV_DOES_NOT_EXIST},
        {EINTR, BV_INTERRUPTED},
        {EIO, BV_IO_ERROR},
        {E2BIG, BV_INVALID_ARGS},
        {EINVAL, BV_INVALID_ARGS},
        {ENOEXEC, BV_INVALID_FILE},
        {EBADF, BV_INVALID_FILE},
        {EAGAIN, BV_UNAVAILABLE},
        {ENOMEM, BV_OUT_OF_MEMORY},
        {EACCES, BV_PERMISSION_DENIED},
        {EROFS, BV_PERMISSION_DENIED},
        {EFAULT, BV_BAD_ADDRESS},
        {EBUSY, BV_BUSY},
        {ETXTBSY, BV_BUSY},
        {EEXIST, BV_ALREADY_EXISTS},
        {ENOTDIR, BV_NOT_A_DIRECTORY},
        {EISDIR, BV_IS_A_DIRECTORY},
        {ENFILE, BV_TOO_MANY_OPEN_FILES},
        {EMFILE, BV_TOO_MANY_OPEN_FILES},
        {EFBIG, BV_TOO_LARGE},
        {EMSGSIZE, BV_TOO_LARGE},
        {EOVERFLOW, BV_TOO_LARGE},
        {ENOSPC, BV_NO_SPACE},
        {ENOBUFS, BV_NO_SPACE},
        {ESPIPE, BV_ILLEGAL_SEEK},
        {EMLINK, BV_TOO_MANY_LINKS},
        {ELOOP, BV_TOO_MANY_LINKS},
        {EPIPE, BV_BROKEN_PIPE},
        {EDOM, BV_OUT_OF_RANGE},
        {ERANGE, BV_OUT_OF_RANGE},
        {EDEADLK, BV_DEADLOCK},
        {ENAMETOOLONG, BV_PATH_TOO_LONG},
        {ENOSYS, BV_NOT_IMPLEMENTED},
        {ENOTEMPTY, BV_DIRECTORY_NOT_EMPTY},
        {EILSEQ, BV_INVALID_DATA},
        {EADDRINUSE, BV_ALREADY_IN_USE},
        {EAFNOSUPPORT, BV_ADDRESS_FAMILY_NOT_SUPPORTED},
        {EALREADY, BV_IN_PROGRESS},
        {EINPROGRESS, BV_IN_PROGRESS},
        {EBADMSG, BV_INVALID_MESSAGE},
        {ECANCELED, BV_CANCELLED},
        {ECONNABORTED, BV_NETWORK_UNAVAILABLE},
        {ENETDOWN, BV_NETWORK_UNAVAILABLE},
        {ENETRESET, BV_NETWORK_UNAVAILABLE},
        {ENETUNREACH, BV_NETWORK_UNAVAILABLE},
        {ECONNREFUSED, BV_CONNECTION_REFUSED},
        {ECONNRESET, BV_CONNECTION_RESET},
        {EDESTADDRREQ, BV_DESTINATION_ADDRESS_REQUIRED},
        {EHOSTUNREACH, BV_NO_HOST},
        {EISCONN, BV_ALREADY_CONNECTED},
        {ENODATA, BV_NO_DATA_AVAILABLE},
        {ENOSR, BV_NO_DATA_AVAILABLE},
        {ENOMSG, BV_NO_MESSAGE},
        {ENOPROTOOPT, BV_PROTOCOL_NOT_AVAILABLE},
        {ENOTCONN, BV_NOT_CONNECTED},
        {ENOTSOCK, BV_NOT_A_SOCKET},
        {EPROTONOSUPPORT, BV_PROTOCOL_NOT_SUPPORTED},
        {EPROTOTYPE, BV_PROTOCOL_WRONG_TYPE},
        {ETIME, BV_TIMEOUT},
        {ETIMEDOUT, BV_TIMEOUT},
        {-1, BV_ERROR},
        {99999, BV_ERROR},
    };
    for (const auto& c : cases) {
        // The message shows the number of the errno value, which has to be looked up for the
        // platform the test ran on.
        EXPECT_EQ(bv_result_from_errno(c.error), c.result) << "errno " << c.error;
    }
}

TEST(ErrnoTranslation, SomeResultsHaveNoSource) {
    // Nothing translates to these: they are the library's own conditions.
    const bv_result unreachable[] = {BV_NAME_TOO_LONG, BV_NOT_UNIQUE,
                                     BV_PROTOCOL_FAMILY_NOT_SUPPORTED, BV_SOCKET_TYPE_NOT_SUPPORTED,
                                     BV_MEMORY_ALREADY_MAPPED};
    // Linux errno values lie far below 4096, so the sweep takes in all of them as well as the
    // unassigned numbers between and above. A new row that yields one of the listed results is
    // caught here even if the table test was extended to match.
    for (int e = 0; e < 4096; ++e) {
        const bv_result r = bv_result_from_errno(e);
        for (bv_result u : unreachable)
            EXPECT_NE(r, u) << "errno " << e;
    }
}

// The Win32 table is checked on every platform, while bv_result_from_os_error is held to that
// table on Windows and to the errno table elsewhere.
TEST(OsErrorTranslation, WindowsTable) {
    const struct {
        // Plain numbers are used because the Windows headers that name them do not exist on other
        // platforms. A number must go to the table of the system it came from: 5 is
        // BV_PERMISSION_DENIED here, but errno 5 on Linux is EIO and gives BV_IO_ERROR.
        uint32_t error;
        bv_result result;
    } cases[] = {
        {0, BV_SUCCESS},
        {2, BV_DOES_NOT_EXIST},
        {3, BV_DOES_NOT_EXIST},
        {4, BV_TOO_MANY_OPEN_FILES},
        {5, BV_PERMISSION_DENIED},
        {8, BV_OUT_OF_MEMORY},
        {38, BV_AT_END},
        {87, BV_INVALID_ARGS},
        {112, BV_NO_SPACE},
        {121, BV_TIMEOUT},
        {131, BV_ILLEGAL_SEEK},
        {1, BV_ERROR},
        {6, BV_ERROR},
        {0xFFFFFFFFu, BV_ERROR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bv::result_from_win32_error(c.error), c.result) << "error " << c.error;
#if defined(_WIN32)
        EXPECT_EQ(bv_result_from_os_error(c.error), c.result) << "error " << c.error;
#endif
    }
#if !defined(_WIN32)
    // Where system calls report errno values, the errno table serves.
    EXPECT_EQ(bv_result_from_os_error(ENOENT), BV_DOES_NOT_EXIST);
    // Two samples are enough to show which table is in use, since the errno test covers the rows
    // themselves.
    EXPECT_EQ(bv_result_from_os_error(ETIMEDOUT), BV_TIMEOUT);
#endif
}

// An error number of 0 translates to BV_SUCCESS, which would tell the caller that a failed call
// had worked. bv::failure turns that one value into BV_ERROR and hands on a real failure such as
// BV_TIMEOUT unchanged.
TEST(OsErrorTranslation, FailureNeverReportsSuccess) {
    EXPECT_EQ(bv::failure(BV_SUCCESS), BV_ERROR);
    EXPECT_EQ(bv::failure(BV_TIMEOUT), BV_TIMEOUT);
}
