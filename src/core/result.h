// Translation of runtime-library and operating-system error numbers into results.
#pragma once

#include "brivane.h"

#include <cstdint>

// errno values (as left by a failed file open) to results; unknown numbers give BV_ERROR.
bv_result bv_result_from_errno(int error);
// The platform's system error codes: the Windows table on Windows, the errno table elsewhere.
bv_result bv_result_from_os_error(uint32_t error);

namespace bv {
// The Windows system-error table, available on every platform.
bv_result result_from_win32_error(uint32_t error);
// A failed call must never report success: a translation of 0 becomes BV_ERROR.
inline bv_result failure(bv_result translated) {
    return translated == BV_SUCCESS ? BV_ERROR : translated;
}
} // namespace bv
