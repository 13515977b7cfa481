// The public header as a C++ program sees it.
#include "brivane.h"

#include <cstring>

extern "C" int brivane_header_check_cxx(void);

extern "C" int brivane_header_check_cxx(void) {
    bv_log log;
    if (bv_log_init(nullptr, &log) != BV_SUCCESS) return 1;
    bv_log_uninit(&log);
    return std::strcmp(bv_get_format_name(bv_format_s24),
                       "24-bit Signed Integer (Tightly Packed)") == 0
               ? 0
               : 1;
}
