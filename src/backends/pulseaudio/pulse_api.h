// The part of the PulseAudio client library the backend uses. The declarations come from the
// library's development headers; the library itself is loaded at run time and every function is
// looked up by name, so nothing links against it.
#pragma once

#include <pulse/pulseaudio.h>

namespace bv::pulse {

// Every function the backend calls, in the order of the context's procs array. The library is
// usable only when all of them are found.
#define BV_PULSE_FUNCTIONS(X)                                                                      \
    X(pa_threaded_mainloop_new)                                                                    \
    X(pa_threaded_mainloop_free)                                                                   \
    X(pa_threaded_mainloop_start)                                                                  \
    X(pa_threaded_mainloop_stop)                                                                   \
    X(pa_threaded_mainloop_lock)                                                                   \
    X(pa_threaded_mainloop_unlock)                                                                 \
    X(pa_threaded_mainloop_wait)                                                                   \
    X(pa_threaded_mainloop_signal)                                                                 \
    X(pa_threaded_mainloop_get_api)                                                                \
    X(pa_mainloop_api_once)                                                                        \
    X(pa_context_new)                                                                              \
    X(pa_context_unref)                                                                            \
    X(pa_context_connect)                                                                          \
    X(pa_context_disconnect)                                                                       \
    X(pa_context_get_state)                                                                        \
    X(pa_context_errno)                                                                            \
    X(pa_context_set_state_callback)                                                               \
    X(pa_context_get_server_info)                                                                  \
    X(pa_context_get_sink_info_list)                                                               \
    X(pa_context_get_source_info_list)                                                             \
    X(pa_context_get_sink_info_by_name)                                                            \
    X(pa_context_get_source_info_by_name)                                                          \
    X(pa_operation_get_state)                                                                      \
    X(pa_operation_unref)                                                                          \
    X(pa_stream_new)                                                                               \
    X(pa_stream_unref)                                                                             \
    X(pa_stream_connect_playback)                                                                  \
    X(pa_stream_connect_record)                                                                    \
    X(pa_stream_disconnect)                                                                        \
    X(pa_stream_get_state)                                                                         \
    X(pa_stream_set_state_callback)                                                                \
    X(pa_stream_set_write_callback)                                                                \
    X(pa_stream_set_read_callback)                                                                 \
    X(pa_stream_writable_size)                                                                     \
    X(pa_stream_begin_write)                                                                       \
    X(pa_stream_cancel_write)                                                                      \
    X(pa_stream_write)                                                                             \
    X(pa_stream_peek)                                                                              \
    X(pa_stream_drop)                                                                              \
    X(pa_stream_cork)                                                                              \
    X(pa_stream_drain)                                                                             \
    X(pa_stream_flush)                                                                             \
    X(pa_stream_get_buffer_attr)                                                                   \
    X(pa_stream_get_sample_spec)                                                                   \
    X(pa_stream_get_channel_map)                                                                   \
    X(pa_strerror)

// Turns the function list into array positions by expanding it once with a macro that makes one
// enumerator per name. No enumerator is given a value, so numbering starts at 0 and follows list
// order: k_pa_threaded_mainloop_new is 0, k_pa_threaded_mainloop_free is 1, and the final
// k_pa_strerror is 45. The enum is unscoped, so the enumerators are visible directly in bv::pulse
// and convert to an integer without a cast when used as a subscript. Inserting or moving a list
// entry renumbers those after it, so code should use the names and never a stored number.
enum proc_index {
// The k_ prefix keeps each enumerator apart from the library function of the same name, which the
// PulseAudio header declares; without it, the bare name inside this namespace would find the
// enumerator and hide the function. Pasting with ## takes the name exactly as the list spells it,
// so pa_stream_write becomes k_pa_stream_write. The comma belongs to the macro because the list
// puts nothing between its entries, and the one left after the last entry separates it from
// kProcCount.
#define BV_PULSE_INDEX(name) k_##name,
    // The list is expanded here rather than copied by hand, so a function added to it gets its
    // index with no edit to this enum. kProcCount has to stay after the expansion: as the next
    // value after the last index it equals the number of entries, now 46, and valid positions run
    // from 0 to kProcCount - 1. An enumerator placed ahead of the expansion would shift every
    // index by one, and one placed between the expansion and kProcCount would make the count too
    // large.
    BV_PULSE_FUNCTIONS(BV_PULSE_INDEX)
#undef BV_PULSE_INDEX
        kProcCount
};

} // namespace bv::pulse
