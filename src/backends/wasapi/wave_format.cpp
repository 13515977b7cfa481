// Wave formats: WAVEFORMATEX and WAVEFORMATEXTENSIBLE against sample formats, channel counts,
// rates and channel maps.
#include "backends/wasapi/wasapi.h"

#include <ks.h>
#include <ksmedia.h>

#include <cstring>

namespace {

// The sub-format GUIDs, spelt out so that no import library of GUIDs is needed.
constexpr GUID kSubtypePcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// The two sub-formats differ only in their first field, 1 for PCM and 3 for float, the same values
// as the plain tags WAVE_FORMAT_PCM and WAVE_FORMAT_IEEE_FLOAT.
constexpr GUID kSubtypeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The bytes of an extensible format past its WAVEFORMATEX head.
constexpr WORD kExtensibleExtraBytes = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);

// Speaker-mask bit 0 is front left, position 2; the 18 named bits end at top back right.
constexpr uint32_t kFirstMaskedPosition = BV_CHANNEL_FRONT_LEFT;
constexpr uint32_t kNamedSpeakerBits = 18;
constexpr DWORD kFrontCenterBit = SPEAKER_FRONT_CENTER;

// A GUID has no padding, so comparing its 16 bytes is a full comparison.
bool same_guid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

bv_format pcm_format(uint32_t validBits, uint32_t containerBits) {
    switch (validBits) {
        case 8: return bv_format_u8;
        case 16: return bv_format_s16;
        // 24-bit samples are accepted only when packed in three bytes; 24 valid bits in a 32-bit
        // container give bv_format_unknown, because bv_format_s24 would step through the data by
        // the wrong width.
        case 24: return containerBits == 24 ? bv_format_s24 : bv_format_unknown;
        case 32: return bv_format_s32;
        default: return bv_format_unknown;
    }
}

} // namespace

namespace bv {

// Plain tags are decided by wBitsPerSample alone. An extensible format is decided by its
// sub-format GUID and its valid bits, and whatever matches neither path comes back as
// bv_format_unknown instead of an error.
bv_format format_from_wave_format(const WAVEFORMATEX* pWF) {
    if (pWF->wFormatTag == WAVE_FORMAT_PCM)
        return pcm_format(pWF->wBitsPerSample, pWF->wBitsPerSample);
    if (pWF->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        return pWF->wBitsPerSample == 32 ? bv_format_f32 : bv_format_unknown;
    }
    // The size has to be checked before the cast below: with a smaller cbSize the sub-format and
    // valid bits would be read past the end of the caller's structure.
    if (pWF->wFormatTag != WAVE_FORMAT_EXTENSIBLE || pWF->cbSize < kExtensibleExtraBytes) {
        return bv_format_unknown;
    }
    const auto* pExt = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(pWF);
    const uint32_t validBits = pExt->Samples.wValidBitsPerSample;
    if (same_guid(pExt->SubFormat, kSubtypePcm)) return pcm_format(validBits, pWF->wBitsPerSample);
    if (same_guid(pExt->SubFormat, kSubtypeFloat)) {
        return validBits == 32 ? bv_format_f32 : bv_format_unknown;
    }
    return bv_format_unknown;
}

// Takes a format of variable length into a fixed-size one. A plain WAVEFORMATEX leaves the
// extensible fields zero, and a longer source is cut at the size of the destination. The two must
// not overlap, since the destination is cleared first.
void copy_wave_format(const WAVEFORMATEX* pSrc, WAVEFORMATEXTENSIBLE* pDst) {
    size_t bytes = sizeof(WAVEFORMATEX) + pSrc->cbSize;
    if (bytes > sizeof(WAVEFORMATEXTENSIBLE)) bytes = sizeof(WAVEFORMATEXTENSIBLE);
    std::memset(pDst, 0, sizeof(*pDst));
    std::memcpy(pDst, pSrc, bytes);
}

// Writes one entry per channel, up to BV_MAX_CHANNELS, and returns how many it wrote; pMap must
// have room for them. Set bits are taken from the lowest up, the order in which the channels are
// interleaved. Mask 0x33 with four channels has bits 0, 1, 4 and 5, giving positions 2, 3, 6 and
// 7.
uint32_t channel_map_from_channel_mask(DWORD channelMask, uint32_t channels, bv_channel* pMap) {
    if (channels > BV_MAX_CHANNELS) channels = BV_MAX_CHANNELS;
    // A single channel without a mask, or at front centre, is plain mono; one at another speaker
    // keeps that position through the loop.
    if (channels == 1 && (channelMask == 0 || (channelMask & kFrontCenterBit) != 0)) {
        pMap[0] = BV_CHANNEL_MONO;
        return 1;
    }
    if (channels == 2 && channelMask == 0) {
        pMap[0] = BV_CHANNEL_FRONT_LEFT;
        pMap[1] = BV_CHANNEL_FRONT_RIGHT;
        return 2;
    }
    uint32_t written = 0;
    for (uint32_t bit = 0; bit < 32 && written < channels; ++bit) {
        if ((channelMask & (DWORD{1} << bit)) == 0) continue;
        // A set bit above the named ones still uses up a channel, so the channels after it keep
        // their places.
        pMap[written++] = bit < kNamedSpeakerBits
                              ? static_cast<bv_channel>(kFirstMaskedPosition + bit)
                              : static_cast<bv_channel>(BV_CHANNEL_NONE);
    }
    // A mask with fewer speakers than channels leaves the others without a position.
    while (written < channels)
        pMap[written++] = BV_CHANNEL_NONE;
    return channels;
}

// The reverse mapping: position 6 sets bit 4. Positions outside the 18 named speakers add nothing,
// and repeated ones share a bit, so the mask can have fewer bits than there are channels.
DWORD channel_mask_from_channel_map(const bv_channel* pMap, uint32_t channels) {
    DWORD mask = 0;
    for (uint32_t i = 0; i < channels; ++i) {
        const uint32_t position = pMap[i];
        if (position == BV_CHANNEL_MONO) {
            mask |= kFrontCenterBit;
        } else if (position >= kFirstMaskedPosition &&
                   position < kFirstMaskedPosition + kNamedSpeakerBits) {
            mask |= DWORD{1} << (position - kFirstMaskedPosition);
        }
    }
    return mask;
}

bool make_wave_format(bv_format format, uint32_t channels, uint32_t sampleRate,
                      const bv_channel* pMap, WAVEFORMATEXTENSIBLE* pWF) {
    const uint32_t bytesPerSample = bv_get_bytes_per_sample(format);
    // An unknown format has no sample size and is refused here, before pWF is touched.
    if (bytesPerSample == 0 || channels == 0) return false;
    if (channels > BV_MAX_CHANNELS) channels = BV_MAX_CHANNELS;
    // Declared outside the branch because pMap may point at it until the mask is computed.
    bv_channel standardMap[BV_MAX_CHANNELS];
    if (pMap == nullptr) {
        bv_get_standard_channel_map(bv_standard_channel_map_microsoft, channels, standardMap);
        pMap = standardMap;
    }
    std::memset(pWF, 0, sizeof(*pWF));
    pWF->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    pWF->Format.nChannels = static_cast<WORD>(channels);
    pWF->Format.nSamplesPerSec = sampleRate;
    pWF->Format.nBlockAlign = static_cast<WORD>(bytesPerSample * channels);
    pWF->Format.nAvgBytesPerSec = pWF->Format.nBlockAlign * sampleRate;
    pWF->Format.wBitsPerSample = static_cast<WORD>(bytesPerSample * 8);
    pWF->Format.cbSize = kExtensibleExtraBytes;
    // Container and valid bits are equal, so 24-bit output is described as packed, the form
    // pcm_format accepts.
    pWF->Samples.wValidBitsPerSample = pWF->Format.wBitsPerSample;
    pWF->dwChannelMask = channel_mask_from_channel_map(pMap, channels);
    pWF->SubFormat = format == bv_format_f32 ? kSubtypeFloat : kSubtypePcm;
    return true;
}

// Picks one format from the capability bits. On false the outputs are left untouched.
bool format_from_capability_flags(DWORD formats, bool stereo, WORD* pBits, DWORD* pSampleRate) {
    struct flag_format {
        DWORD mono;
        DWORD stereo;
        WORD bits;
        DWORD rate;
    };
    // The order is the preference: 16 bits before 8, and within each 48000 Hz first and 96000 Hz
    // last. A stereo device offering 44100 and 96000 Hz at 16 bits gets 44100.
    static constexpr flag_format kFormats[] = {
        {WAVE_FORMAT_48M16, WAVE_FORMAT_48S16, 16, 48000},
        {WAVE_FORMAT_44M16, WAVE_FORMAT_44S16, 16, 44100},
        {WAVE_FORMAT_2M16, WAVE_FORMAT_2S16, 16, 22050},
        {WAVE_FORMAT_1M16, WAVE_FORMAT_1S16, 16, 11025},
        {WAVE_FORMAT_96M16, WAVE_FORMAT_96S16, 16, 96000},
        {WAVE_FORMAT_48M08, WAVE_FORMAT_48S08, 8, 48000},
        {WAVE_FORMAT_44M08, WAVE_FORMAT_44S08, 8, 44100},
        {WAVE_FORMAT_2M08, WAVE_FORMAT_2S08, 8, 22050},
        {WAVE_FORMAT_1M08, WAVE_FORMAT_1S08, 8, 11025},
        {WAVE_FORMAT_96M08, WAVE_FORMAT_96S08, 8, 96000},
    };
    for (const flag_format& f : kFormats) {
        if ((formats & (stereo ? f.stereo : f.mono)) != 0) {
            *pBits = f.bits;
            *pSampleRate = f.rate;
            return true;
        }
    }
    return false;
}

} // namespace bv
