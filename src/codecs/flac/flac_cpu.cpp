// Processor features of the decoder's vector paths, detected once per process.
#include "codecs/flac/flac.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#define BV_FLAC_X86 1
#endif

namespace {

flacdec_cpu_features gFeatures{};
// Set after the first detection; concurrent first opens may both detect, with equal results.
bool gDetected = false;

} // namespace

void flacdec_detect_cpu() {
    if (gDetected) return;
    flacdec_cpu_features features{};
#ifdef BV_FLAC_X86
    __builtin_cpu_init();
    features.sse2 = __builtin_cpu_supports("sse2") != 0;
    features.sse41 = __builtin_cpu_supports("sse4.1") != 0;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0)
        features.lzcnt = (ecx & (1u << 5)) != 0;
#endif
    gFeatures = features;
    gDetected = true;
}

const flacdec_cpu_features& flacdec_cpu() {
    return gFeatures;
}

void flacdec_set_cpu_features(const flacdec_cpu_features& features) {
    gFeatures = features;
    gDetected = true;
}
