/*
 * record_to_wav: captures SECONDS seconds from the default capture device into a WAV file.
 *
 *     record_to_wav [--backend null] OUTPUT.wav SECONDS
 *
 * The capture callback runs on the device's audio thread, where writing a file is not safe (it
 * can block for any time). It only copies the frames into a lock-free ring; the main thread
 * takes them out and writes the file.
 */
#include <brivane.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    bv_pcm_rb ring; /* one producer (the audio thread), one consumer (the main thread) */
    bv_event dataReady;
} recorder;

/* Runs on the audio thread: no printing, no allocation, no locks, no device calls. Frames that
 * do not fit are dropped. The event wakes the main thread, which would otherwise have to spin
 * (neither C99 nor the library offers a sleep): bv_event_signal never waits for the other
 * thread's work, though on POSIX systems it holds the event's internal lock a few instructions. */
static void on_data(bv_device* pDevice, void* pOutput, const void* pInput, uint32_t frameCount) {
    recorder* pRecorder = (recorder*)pDevice->pUserData;
    const bv_format format = pDevice->capture.format;
    const uint32_t channels = pDevice->capture.channels;
    uint32_t done = 0;
    (void)pOutput;
    while (done < frameCount) {
        uint32_t frames = frameCount - done;
        void* pRegion;
        bv_pcm_rb_acquire_write(&pRecorder->ring, &frames, &pRegion);
        if (frames == 0) break; /* the ring is full */
        bv_copy_pcm_frames(pRegion, bv_offset_pcm_frames_const_ptr(pInput, done, format, channels),
                           frames, format, channels);
        bv_pcm_rb_commit_write(&pRecorder->ring, frames, pRegion);
        done += frames;
    }
    bv_event_signal(&pRecorder->dataReady);
}

static int fail(const char* pWhat, bv_result result) {
    fprintf(stderr, "record_to_wav: %s: %s\n", pWhat, bv_result_description(result));
    return EXIT_FAILURE;
}

int main(int argc, char** argv) {
    static recorder theRecorder; /* the objects are large: static storage rather than the stack */
    static bv_device device;
    static bv_encoder encoder;
    const bv_backend nullBackend = bv_backend_null;
    const bv_backend* pBackends = NULL; /* NULL: the first backend that works */
    bv_device_config deviceConfig;
    bv_encoder_config encoderConfig;
    bv_result result;
    uint64_t total, written = 0;
    double seconds = 0.0;

    if (argc == 5 && strcmp(argv[1], "--backend") == 0 && strcmp(argv[2], "null") == 0) {
        pBackends = &nullBackend;
    }
    if (argc == 3 || pBackends != NULL) seconds = atof(argv[argc - 1]);
    if (!(seconds > 0.0 && seconds <= 86400.0)) {
        fprintf(stderr, "usage: record_to_wav [--backend null] OUTPUT.wav SECONDS (0 < SECONDS "
                        "<= 86400)\n");
        return EXIT_FAILURE;
    }
    /* 16-bit samples; channel count and rate are the endpoint's. */
    deviceConfig = bv_device_config_init(bv_device_type_capture);
    deviceConfig.capture.format = bv_format_s16;
    deviceConfig.dataCallback = on_data;
    deviceConfig.pUserData = &theRecorder;
    result = bv_device_init_ex(pBackends, pBackends != NULL ? 1 : 0, NULL, &deviceConfig, &device);
    if (result != BV_SUCCESS) return fail("cannot open the capture device", result);
    /* Room for one second: the main thread has that long to catch up with the device. */
    result = bv_pcm_rb_init(device.capture.format, device.capture.channels, device.sampleRate, NULL,
                            NULL, &theRecorder.ring);
    if (result != BV_SUCCESS || (result = bv_event_init(&theRecorder.dataReady)) != BV_SUCCESS) {
        bv_device_uninit(&device);
        bv_pcm_rb_uninit(&theRecorder.ring); /* harmless when its init failed */
        return fail("cannot create the ring", result);
    }
    encoderConfig = bv_encoder_config_init(bv_encoding_format_wav, device.capture.format,
                                           device.capture.channels, device.sampleRate);
    result = bv_encoder_init_file(argv[argc - 2], &encoderConfig, &encoder);
    if (result == BV_SUCCESS) result = bv_device_start(&device);
    if (result == BV_SUCCESS) printf("Recording %s from %s\n", argv[argc - 2], device.capture.name);
    total = result == BV_SUCCESS ? (uint64_t)(seconds * device.sampleRate) : 0;
    while (written < total) {
        uint32_t frames = 0x7FFFFFFF; /* as many as there are */
        void* pRegion;
        if (bv_pcm_rb_available_read(&theRecorder.ring) == 0)
            bv_event_wait(&theRecorder.dataReady); /* a signal is kept until the wait */
        bv_pcm_rb_acquire_read(&theRecorder.ring, &frames, &pRegion);
        if (frames > total - written) frames = (uint32_t)(total - written);
        if (bv_encoder_write_pcm_frames(&encoder, pRegion, frames) != frames) {
            result = BV_IO_ERROR;
            break;
        }
        bv_pcm_rb_commit_read(&theRecorder.ring, frames, pRegion);
        written += frames;
    }
    bv_device_uninit(&device);   /* stops the device: the ring has no producer any more */
    bv_encoder_uninit(&encoder); /* completes the WAV header and closes the file, if one is open */
    bv_event_uninit(&theRecorder.dataReady);
    bv_pcm_rb_uninit(&theRecorder.ring);
    return result == BV_SUCCESS ? EXIT_SUCCESS : fail("cannot record", result);
}
