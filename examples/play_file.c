/*
 * play_file: decodes an audio file and plays it on the default playback device until it ends.
 *
 *     play_file [--backend null] FILE
 *
 * The file is read into memory first, so that the data callback, which runs on the device's
 * audio thread, decodes from memory and never waits for the disk.
 */
#include <brivane.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    bv_decoder decoder;
    /* C99 has no atomics; a volatile sig_atomic_t is written and read whole, without a lock. */
    volatile sig_atomic_t atEnd;
    /* Wakes the main thread, which would otherwise have to spin: neither C99 nor the library
     * offers a sleep. Signalled once; bv_event_signal never waits for the other thread's work,
     * though on POSIX systems it holds the event's internal lock for a few instructions. */
    bv_event finished;
} player;

/* Runs on the audio thread: no printing, no allocation, no locks, no device calls. */
static void on_data(bv_device* pDevice, void* pOutput, const void* pInput, uint32_t frameCount) {
    player* pPlayer = (player*)pDevice->pUserData;
    (void)pInput;
    if (pPlayer->atEnd) return; /* the output arrives silenced */
    if (bv_decoder_read_pcm_frames(&pPlayer->decoder, pOutput, frameCount) < frameCount) {
        pPlayer->atEnd = 1;
        bv_event_signal(&pPlayer->finished);
    }
}

/* Reads a whole file; NULL on failure. */
static void* read_file(const char* pPath, size_t* pSize) {
    void* pData = NULL;
    long size;
    FILE* pFile = fopen(pPath, "rb");
    if (pFile == NULL) return NULL;
    if (fseek(pFile, 0, SEEK_END) == 0 && (size = ftell(pFile)) > 0 &&
        fseek(pFile, 0, SEEK_SET) == 0 && (pData = malloc((size_t)size)) != NULL) {
        *pSize = fread(pData, 1, (size_t)size, pFile);
    }
    fclose(pFile);
    return pData;
}

static int fail(const char* pWhat, bv_result result) {
    fprintf(stderr, "play_file: %s: %s\n", pWhat, bv_result_description(result));
    return EXIT_FAILURE;
}

int main(int argc, char** argv) {
    static player thePlayer; /* the objects are large: static storage rather than the stack */
    static bv_device device;
    const bv_backend nullBackend = bv_backend_null;
    const bv_backend* pBackends = NULL; /* NULL: the first backend that works */
    bv_decoder_config decoderConfig;
    bv_device_config deviceConfig;
    bv_result result;
    void* pData;
    size_t size = 0;

    if (argc == 4 && strcmp(argv[1], "--backend") == 0 && strcmp(argv[2], "null") == 0) {
        pBackends = &nullBackend;
    } else if (argc != 2) {
        fprintf(stderr, "usage: play_file [--backend null] FILE\n");
        return EXIT_FAILURE;
    }
    if ((pData = read_file(argv[argc - 1], &size)) == NULL) {
        fprintf(stderr, "play_file: cannot read %s\n", argv[argc - 1]);
        return EXIT_FAILURE;
    }
    /* f32 output at the stream's own channel count and rate; the device converts the rest. */
    decoderConfig = bv_decoder_config_init(bv_format_f32, 0, 0);
    result = bv_decoder_init_memory(pData, size, &decoderConfig, &thePlayer.decoder);
    if (result == BV_SUCCESS) {
        result = bv_event_init(&thePlayer.finished);
        if (result != BV_SUCCESS) bv_decoder_uninit(&thePlayer.decoder);
    }
    if (result != BV_SUCCESS) {
        free(pData);
        return fail("cannot decode the file", result);
    }

    deviceConfig = bv_device_config_init(bv_device_type_playback);
    deviceConfig.playback.format = thePlayer.decoder.outputFormat;
    deviceConfig.playback.channels = thePlayer.decoder.outputChannels;
    deviceConfig.sampleRate = thePlayer.decoder.outputSampleRate;
    deviceConfig.dataCallback = on_data;
    deviceConfig.pUserData = &thePlayer;
    result = bv_device_init_ex(pBackends, pBackends != NULL ? 1 : 0, NULL, &deviceConfig, &device);
    if (result == BV_SUCCESS) {
        result = bv_device_start(&device);
        if (result == BV_SUCCESS) {
            printf("Playing %s on %s\n", argv[argc - 1], device.playback.name);
            bv_event_wait(&thePlayer.finished);
        }
        bv_device_uninit(&device); /* stops the device first */
    }
    bv_event_uninit(&thePlayer.finished);
    bv_decoder_uninit(&thePlayer.decoder);
    free(pData);
    return result == BV_SUCCESS ? EXIT_SUCCESS : fail("cannot play", result);
}
