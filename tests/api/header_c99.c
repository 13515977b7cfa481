/* The public header as a C99 program sees it. */
#include "brivane.h"

#include <stdio.h>
#include <string.h>

/* Defined with C linkage in the C++ test source, so the two link together; its 0 or 1 becomes the
   exit code. */
int brivane_header_check_cxx(void);

int main(void) {
    /* Starting at 99 makes an output that bv_version leaves unwritten show up as a mismatch. */
    uint32_t major = 99, minor = 99, revision = 99;
    bv_version(&major, &minor, &revision);
    if (major != BV_VERSION_MAJOR || minor != BV_VERSION_MINOR || revision != BV_VERSION_REVISION) {
        fprintf(stderr, "version mismatch: %u.%u.%u\n", major, minor, revision);
        return 1;
    }
    if (strcmp(bv_version_string(), BV_VERSION_STRING) != 0) return 1;
    if (strcmp(bv_result_description(BV_INVALID_ARGS), "Invalid argument") != 0) return 1;
    {
        short s16[2] = {-32768, 32767};
        float f32[2];
        bv_pcm_s16_to_f32(f32, s16, 2, bv_dither_mode_none);
        /* -32768 / 32768 is exactly -1.0, so an exact comparison works. */
        if (f32[0] != -1.0f) return 1;
    }
    return brivane_header_check_cxx();
}
