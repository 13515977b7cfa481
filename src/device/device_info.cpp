// Device information records: the native formats a backend reports and the summary the context
// derives from them for applications that only want ranges.
#include "device/context.h"

namespace {

// Starting point for a running minimum: it is the largest uint32_t, so the first smaller value
// replaces it.
constexpr uint32_t kNoMinimum = 0xFFFFFFFFu;

// Appends the format unless it is already listed, so the list keeps the order of first appearance.
void add_format(bv_device_info* pInfo, bv_format format) {
    for (uint32_t i = 0; i < pInfo->formatCount; ++i) {
        if (pInfo->formats[i] == format) return;
    }
    // A backend reporting values outside the format table must not overrun the list.
    if (pInfo->formatCount == bv_format_count) return;
    pInfo->formats[pInfo->formatCount++] = format;
}

// Both bounds are tested independently because the first value has to set both. From kNoMinimum
// and 0, 48000 gives 48000..48000, and a following 44100 gives 44100..48000.
void widen(uint32_t value, uint32_t* pMin, uint32_t* pMax) {
    if (value < *pMin) *pMin = value;
    if (value > *pMax) *pMax = value;
}

} // namespace

namespace bv {

// Rebuilds the format list and ranges from the native entries. Without native entries, the summary
// already in the record is kept and only clamped at the end.
void derive_device_info_summary(bv_device_info* pInfo) {
    if (pInfo->nativeFormatCount > 0) {
        pInfo->formatCount = 0;
        pInfo->minChannels = kNoMinimum;
        pInfo->maxChannels = 0;
        pInfo->minSampleRate = kNoMinimum;
        pInfo->maxSampleRate = 0;
        // Bounds the loop by the array size, since the count is read from the record and may
        // exceed it.
        const uint32_t count = pInfo->nativeFormatCount < BV_MAX_NATIVE_FORMATS
                                   ? pInfo->nativeFormatCount
                                   : BV_MAX_NATIVE_FORMATS;
        for (uint32_t i = 0; i < count; ++i) {
            const bv_device_native_format& native = pInfo->nativeFormats[i];
            if (native.format == bv_format_unknown) {
                // "Any format" stands for every format the library converts.
                static constexpr bv_format kAll[] = {bv_format_u8, bv_format_s16, bv_format_s24,
                                                     bv_format_s32, bv_format_f32};
                // Starting over drops formats added by earlier entries, which would otherwise
                // appear twice. Later entries naming one of these five are filtered out by
                // add_format.
                pInfo->formatCount = 0;
                for (bv_format f : kAll)
                    pInfo->formats[pInfo->formatCount++] = f;
            } else {
                add_format(pInfo, native.format);
            }
            // Zero means any channel count, so it opens the full range instead of becoming a
            // minimum of 0. The sample rate below follows the same rule.
            if (native.channels == 0) {
                pInfo->minChannels = BV_MIN_CHANNELS;
                pInfo->maxChannels = BV_MAX_CHANNELS;
            } else {
                widen(native.channels, &pInfo->minChannels, &pInfo->maxChannels);
            }
            if (native.sampleRate == 0) {
                pInfo->minSampleRate = BV_MIN_SAMPLE_RATE;
                pInfo->maxSampleRate = BV_MAX_SAMPLE_RATE;
            } else {
                widen(native.sampleRate, &pInfo->minSampleRate, &pInfo->maxSampleRate);
            }
        }
    }
    // Applies to both derived and preset summaries, so an entry beyond the library's limits cannot
    // widen the reported range past them.
    if (pInfo->minChannels < BV_MIN_CHANNELS) pInfo->minChannels = BV_MIN_CHANNELS;
    if (pInfo->maxChannels > BV_MAX_CHANNELS) pInfo->maxChannels = BV_MAX_CHANNELS;
    if (pInfo->minSampleRate < BV_MIN_SAMPLE_RATE) pInfo->minSampleRate = BV_MIN_SAMPLE_RATE;
    if (pInfo->maxSampleRate > BV_MAX_SAMPLE_RATE) pInfo->maxSampleRate = BV_MAX_SAMPLE_RATE;
}

} // namespace bv

extern "C" {

BV_API void bv_device_info_add_native_data_format(bv_device_info* pDeviceInfo, bv_format format,
                                                  uint32_t channels, uint32_t sampleRate,
                                                  uint32_t flags) {
    // A full list drops the entry silently; the caller gets no result to check.
    if (pDeviceInfo == nullptr || pDeviceInfo->nativeFormatCount >= BV_MAX_NATIVE_FORMATS) return;
    bv_device_native_format& entry = pDeviceInfo->nativeFormats[pDeviceInfo->nativeFormatCount++];
    // Values are stored as given, including the unknown format and zeros that
    // derive_device_info_summary reads as "any".
    entry.format = format;
    entry.channels = channels;
    entry.sampleRate = sampleRate;
    entry.flags = flags;
}

} // extern "C"
