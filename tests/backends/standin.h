/* What the stand-in client libraries share: loading one says so on stdout, and every function
 * it has aborts the process, so a backend that calls into an incomplete library is caught. */
#pragma once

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
