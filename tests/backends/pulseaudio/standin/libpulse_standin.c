/* A stand-in for the PulseAudio client library that has only its main-loop functions: a backend
 * must pass such a library over without calling into it. */
#include "../../standin.h"

STANDIN(pa_threaded_mainloop_new)
STANDIN(pa_threaded_mainloop_free)
STANDIN(pa_threaded_mainloop_start)
STANDIN(pa_threaded_mainloop_stop)
STANDIN(pa_threaded_mainloop_lock)
STANDIN(pa_threaded_mainloop_unlock)
STANDIN(pa_context_new)
STANDIN(pa_context_connect)
