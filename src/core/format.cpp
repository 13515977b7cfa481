/*
 * Answers the public questions about the library version and the sample formats, the latter by
 * bounds-checked table lookup.
 */
#include "format.h"

namespace {
// Same order as kFormatNames, since both are indexed by the bv_format value.
constexpr uint32_t kBytesPerSample[bv_format_count] = {0, 1, 2, 3, 4, 4};
constexpr const char* kFormatNames[bv_format_count] = {
    "Unknown",
    "8-bit Unsigned Integer",
    "16-bit Signed Integer",
    "24-bit Signed Integer (Tightly Packed)",
    "32-bit Signed Integer",
    "32-bit IEEE Floating Point",
};
bool in_table(bv_format format) {
    // The unsigned cast turns a negative value into a huge one, so one comparison rejects both
    // ends.
    return static_cast<unsigned>(format) < static_cast<unsigned>(bv_format_count);
}
} // namespace

extern "C" {

BV_API void bv_version(uint32_t* pMajor, uint32_t* pMinor, uint32_t* pRevision) {
    if (pMajor != nullptr) *pMajor = BV_VERSION_MAJOR;
    if (pMinor != nullptr) *pMinor = BV_VERSION_MINOR;
    if (pRevision != nullptr) *pRevision = BV_VERSION_REVISION;
}

BV_API const char* bv_version_string(void) {
    return BV_VERSION_STRING;
}

BV_API const char* bv_get_format_name(bv_format format) {
    return in_table(format) ? kFormatNames[format] : "Invalid";
}

BV_API uint32_t bv_get_bytes_per_sample(bv_format format) {
    return in_table(format) ? kBytesPerSample[format] : 0;
}

} // extern "C"
