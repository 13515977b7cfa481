// The part of the JACK client library's interface the backend uses, declared here so that the
// library is reached only at run time: no header of it is needed to build, and nothing links
// against it. Types are opaque where the backend only passes them through.
#pragma once

#include "brivane.h"

#include <cstdint>

namespace bv::jack {

struct client;
struct port;
using nframes = uint32_t;
using options = int;
using status = int;

using process_callback = int (*)(nframes frameCount, void* pArg);
using buffer_size_callback = int (*)(nframes frameCount, void* pArg);
using shutdown_callback = void (*)(void* pArg);

// Every function the backend calls, with its type, in the order of the context's state. The
// library is usable only when all of them are found.
#define BV_JACK_FUNCTIONS(X)                                                                       \
    X(jack_client_open, client* (*)(const char*, options, status*, ...))                           \
    X(jack_client_close, int (*)(client*))                                                         \
    X(jack_client_name_size, int (*)())                                                            \
    X(jack_set_process_callback, int (*)(client*, process_callback, void*))                        \
    X(jack_set_buffer_size_callback, int (*)(client*, buffer_size_callback, void*))                \
    X(jack_on_shutdown, void (*)(client*, shutdown_callback, void*))                               \
    X(jack_get_sample_rate, nframes (*)(client*))                                                  \
    X(jack_get_buffer_size, nframes (*)(client*))                                                  \
    X(jack_get_ports, const char** (*)(client*, const char*, const char*, unsigned long))          \
    X(jack_activate, int (*)(client*))                                                             \
    X(jack_deactivate, int (*)(client*))                                                           \
    X(jack_connect, int (*)(client*, const char*, const char*))                                    \
    X(jack_port_register,                                                                          \
      port* (*)(client*, const char*, const char*, unsigned long, unsigned long))                  \
    X(jack_port_name, const char* (*)(const port*))                                                \
    X(jack_port_get_buffer, void* (*)(port*, nframes))                                             \
    X(jack_free, void (*)(void*))

#define BV_JACK_DECLARE_TYPE(name, type) using name##_proc = type;
BV_JACK_FUNCTIONS(BV_JACK_DECLARE_TYPE)
#undef BV_JACK_DECLARE_TYPE

inline constexpr const char* kPortType = "32 bit float mono audio";
inline constexpr unsigned long kPortIsInput = 1;
inline constexpr unsigned long kPortIsOutput = 2;
inline constexpr unsigned long kPortIsPhysical = 4;
inline constexpr options kNullOption = 0;
inline constexpr options kNoStartServer = 1;

} // namespace bv::jack
