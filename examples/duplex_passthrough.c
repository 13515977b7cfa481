/*
 * duplex_passthrough: opens a full-duplex device and copies what it captures to its playback
 * side for SECONDS seconds.
 *
 *     duplex_passthrough [--backend null] SECONDS
 *
 * Both sides use the same sample format and channel count, so the callback copies frames as
 * they are; the library converts to and from whatever the endpoints use.
 */
#include <brivane.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    uint64_t framesLeft; /* touched by the audio thread only, once the device has started */
    /* C99 has no atomics; a volatile sig_atomic_t is written and read whole, without a lock. */
    volatile sig_atomic_t finished;
    /* Wakes the main thread, which would otherwise have to spin: neither C99 nor the library
     * offers a sleep. Signalled once; bv_event_signal never waits for the other thread's work,
     * though on POSIX systems it holds the event's internal lock for a few instructions. */
    bv_event done;
} passthrough;

/* Runs on the audio thread: no printing, no allocation, no locks, no device calls. */
static void on_data(bv_device* pDevice, void* pOutput, const void* pInput, uint32_t frameCount) {
    passthrough* pState = (passthrough*)pDevice->pUserData;
    if (pState->finished) return; /* the output arrives silenced */
    bv_copy_pcm_frames(pOutput, pInput, frameCount, pDevice->capture.format,
                       pDevice->capture.channels);
    if (pState->framesLeft > frameCount) {
        pState->framesLeft -= frameCount;
    } else {
        pState->finished = 1;
        bv_event_signal(&pState->done);
    }
}

static int fail(const char* pWhat, bv_result result) {
    fprintf(stderr, "duplex_passthrough: %s: %s\n", pWhat, bv_result_description(result));
    return EXIT_FAILURE;
}

int main(int argc, char** argv) {
    static passthrough state; /* the objects are large: static storage rather than the stack */
    static bv_device device;
    const bv_backend nullBackend = bv_backend_null;
    const bv_backend* pBackends = NULL; /* NULL: the first backend that works */
    bv_device_config config;
    bv_result result;
    double seconds;

    if (argc == 4 && strcmp(argv[1], "--backend") == 0 && strcmp(argv[2], "null") == 0) {
        pBackends = &nullBackend;
    } else if (argc != 2) {
        fprintf(stderr, "usage: duplex_passthrough [--backend null] SECONDS\n");
        return EXIT_FAILURE;
    }
    seconds = atof(argv[argc - 1]);
    if (!(seconds > 0.0 && seconds <= 86400.0)) {
        fprintf(stderr, "duplex_passthrough: SECONDS must be above 0 and at most 86400\n");
        return EXIT_FAILURE;
    }
    result = bv_event_init(&state.done);
    if (result != BV_SUCCESS) return fail("cannot create an event", result);

    /* 32-bit float stereo on both sides, at the endpoints' rate. */
    config = bv_device_config_init(bv_device_type_duplex);
    config.capture.format = bv_format_f32;
    config.capture.channels = 2;
    config.playback.format = bv_format_f32;
    config.playback.channels = 2;
    config.dataCallback = on_data;
    config.pUserData = &state;
    result = bv_device_init_ex(pBackends, pBackends != NULL ? 1 : 0, NULL, &config, &device);
    if (result != BV_SUCCESS) {
        bv_event_uninit(&state.done);
        return fail("cannot open the duplex device", result);
    }
    state.framesLeft = (uint64_t)(seconds * device.sampleRate);
    result = bv_device_start(&device);
    if (result == BV_SUCCESS) {
        printf("Passing %s through to %s\n", device.capture.name, device.playback.name);
        bv_event_wait(&state.done);
    }
    bv_device_uninit(&device); /* stops the device first */
    bv_event_uninit(&state.done);
    return result == BV_SUCCESS ? EXIT_SUCCESS : fail("cannot start the device", result);
}
