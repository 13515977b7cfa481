/* A stand-in for the PulseAudio client library that has only its main-loop functions. A backend
 * must pass such a library over without calling into it: every function it has aborts the
 * process. Loading it says so on stdout. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void announce(void) {
    printf("stand-in loaded\n");
    fflush(stdout);
}

#define STANDIN(name)                                                                              \
    void name(void);                                                                               \
    void name(void) {                                                                              \
        fprintf(stderr, "stand-in: %s called\n", #name);                                           \
        abort();                                                                                   \
    }

STANDIN(pa_threaded_mainloop_new)
STANDIN(pa_threaded_mainloop_free)
STANDIN(pa_threaded_mainloop_start)
STANDIN(pa_threaded_mainloop_stop)
STANDIN(pa_threaded_mainloop_lock)
STANDIN(pa_threaded_mainloop_unlock)
STANDIN(pa_context_new)
STANDIN(pa_context_connect)
