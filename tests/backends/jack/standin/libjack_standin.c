/* A stand-in for the JACK client library that lacks jack_port_get_buffer and jack_free. A
 * backend must pass such a library over without calling into it: every function it has aborts
 * the process. Loading it says so on stdout. */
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

STANDIN(jack_client_open)
STANDIN(jack_client_close)
STANDIN(jack_client_name_size)
STANDIN(jack_set_process_callback)
STANDIN(jack_set_buffer_size_callback)
STANDIN(jack_on_shutdown)
STANDIN(jack_get_sample_rate)
STANDIN(jack_get_buffer_size)
STANDIN(jack_get_ports)
STANDIN(jack_activate)
STANDIN(jack_deactivate)
STANDIN(jack_connect)
STANDIN(jack_port_register)
STANDIN(jack_port_name)
