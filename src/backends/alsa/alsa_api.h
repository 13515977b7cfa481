// The part of the ALSA library the backend uses. The declarations come from the library's
// development headers; the library itself is loaded at run time and every function is looked up
// by name, so nothing links against it.
#pragma once

#include <alsa/asoundlib.h>

namespace bv::alsa {

// Every function the backend calls, in the order of the context's procs array. The library is
// usable only when all of them are found.
#define BV_ALSA_FUNCTIONS(X)                                                                       \
    X(snd_pcm_open)                                                                                \
    X(snd_pcm_close)                                                                               \
    X(snd_pcm_hw_params_malloc)                                                                    \
    X(snd_pcm_hw_params_free)                                                                      \
    X(snd_pcm_hw_params_any)                                                                       \
    X(snd_pcm_hw_params_set_access)                                                                \
    X(snd_pcm_hw_params_test_format)                                                               \
    X(snd_pcm_hw_params_set_format)                                                                \
    X(snd_pcm_hw_params_set_channels_near)                                                         \
    X(snd_pcm_hw_params_get_channels_min)                                                          \
    X(snd_pcm_hw_params_get_channels_max)                                                          \
    X(snd_pcm_hw_params_get_rate_min)                                                              \
    X(snd_pcm_hw_params_get_rate_max)                                                              \
    X(snd_pcm_hw_params_set_rate_near)                                                             \
    X(snd_pcm_hw_params_set_period_size_near)                                                      \
    X(snd_pcm_hw_params_set_periods_near)                                                          \
    X(snd_pcm_hw_params)                                                                           \
    X(snd_pcm_sw_params_malloc)                                                                    \
    X(snd_pcm_sw_params_free)                                                                      \
    X(snd_pcm_sw_params_current)                                                                   \
    X(snd_pcm_sw_params_set_avail_min)                                                             \
    X(snd_pcm_sw_params_set_start_threshold)                                                       \
    X(snd_pcm_sw_params)                                                                           \
    X(snd_pcm_prepare)                                                                             \
    X(snd_pcm_start)                                                                               \
    X(snd_pcm_drop)                                                                                \
    X(snd_pcm_recover)                                                                             \
    X(snd_pcm_writei)                                                                              \
    X(snd_pcm_readi)                                                                               \
    X(snd_pcm_poll_descriptors_count)                                                              \
    X(snd_pcm_poll_descriptors)                                                                    \
    X(snd_pcm_poll_descriptors_revents)                                                            \
    X(snd_device_name_hint)                                                                        \
    X(snd_device_name_get_hint)                                                                    \
    X(snd_device_name_free_hint)                                                                   \
    X(snd_strerror)

// Slot numbers for the looked-up functions, generated from the list above so that the two cannot
// drift apart. No enumerator has an explicit value, so numbering starts at 0 and follows list
// order: k_snd_pcm_open is 0, k_snd_pcm_close is 1 and k_snd_strerror, the last entry, is 35.
// Inserting, removing or moving an entry renumbers those after it, so code that uses these values
// must be rebuilt and should use the names, not literal numbers. The enum is unscoped, so its
// values convert to integers implicitly and can index an array directly.
enum proc_index {
// Pastes k_ onto the function name, so snd_pcm_open becomes the enumerator k_snd_pcm_open. The
// prefix matters: an enumerator with the bare name would hide the library's global function of
// that name inside this namespace. Because the name is an operand of ##, it is pasted as written,
// even if a header defines it as a macro. The trailing comma separates the entries and lets
// kProcCount follow the last one.
#define BV_ALSA_INDEX(name) k_##name,
    // Expands to one enumerator per list entry. kProcCount comes after them and so equals the
    // number of entries, now 36; it grows with the list as long as it stays last. It is a size or
    // loop bound, not a valid slot.
    BV_ALSA_FUNCTIONS(BV_ALSA_INDEX)
#undef BV_ALSA_INDEX
        kProcCount
};

} // namespace bv::alsa
