/*
 * decode_to_wav: decodes any file the decoder reads into a WAV file of the chosen sample format,
 * channel count and sample rate.
 *
 *     decode_to_wav INPUT OUTPUT.wav [FORMAT [CHANNELS [RATE]]]
 *
 * FORMAT is u8, s16, s24, s32 or f32 (default s16). CHANNELS and RATE default to 0, which keeps
 * the input's own; other values make the decoder mix channels and resample.
 */
#include <brivane.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CHUNK_FRAMES 4096

static int fail(const char* pWhat, bv_result result) {
    fprintf(stderr, "decode_to_wav: %s: %s\n", pWhat, bv_result_description(result));
    return EXIT_FAILURE;
}

/* bv_format_unknown for a name that is none of the five. */
static bv_format parse_format(const char* pName) {
    static const char* const names[] = {"u8", "s16", "s24", "s32", "f32"};
    static const bv_format formats[] = {bv_format_u8, bv_format_s16, bv_format_s24, bv_format_s32,
                                        bv_format_f32};
    size_t i;
    for (i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
        if (strcmp(pName, names[i]) == 0) return formats[i];
    }
    return bv_format_unknown;
}

int main(int argc, char** argv) {
    static bv_decoder decoder; /* the objects are large: static storage rather than the stack */
    static bv_encoder encoder;
    bv_decoder_config decoderConfig;
    bv_encoder_config encoderConfig;
    bv_format format = bv_format_s16;
    unsigned long channels = 0, sampleRate = 0;
    bv_result result;
    uint64_t frames, total = 0;
    void* pChunk;

    if (argc < 3 || argc > 6) {
        fprintf(stderr, "usage: decode_to_wav INPUT OUTPUT.wav [u8|s16|s24|s32|f32 [CHANNELS "
                        "[RATE]]]\n");
        return EXIT_FAILURE;
    }
    if (argc > 3) format = parse_format(argv[3]);
    if (argc > 4) channels = strtoul(argv[4], NULL, 10);
    if (argc > 5) sampleRate = strtoul(argv[5], NULL, 10);
    if (format == bv_format_unknown || channels > BV_MAX_CHANNELS ||
        (sampleRate != 0 && (sampleRate < BV_MIN_SAMPLE_RATE || sampleRate > BV_MAX_SAMPLE_RATE))) {
        fprintf(stderr, "decode_to_wav: FORMAT must be u8, s16, s24, s32 or f32, CHANNELS at most "
                        "32 and RATE 0 or from 8000 to 384000\n");
        return EXIT_FAILURE;
    }

    decoderConfig = bv_decoder_config_init(format, (uint32_t)channels, (uint32_t)sampleRate);
    decoderConfig.ditherMode = bv_dither_mode_triangle; /* used when narrowing to u8 or s16 */
    result = bv_decoder_init_file(argv[1], &decoderConfig, &decoder);
    if (result != BV_SUCCESS) return fail("cannot decode the input", result);

    /* The decoder has filled in the input's channel count and rate where 0 was asked for. */
    encoderConfig = bv_encoder_config_init(bv_encoding_format_wav, decoder.outputFormat,
                                           decoder.outputChannels, decoder.outputSampleRate);
    result = bv_encoder_init_file(argv[2], &encoderConfig, &encoder);
    if (result != BV_SUCCESS) {
        bv_decoder_uninit(&decoder);
        return fail("cannot create the output", result);
    }

    pChunk = malloc((size_t)CHUNK_FRAMES * bv_get_bytes_per_sample(decoder.outputFormat) *
                    decoder.outputChannels);
    if (pChunk == NULL) {
        result = BV_OUT_OF_MEMORY;
    } else {
        while ((frames = bv_decoder_read_pcm_frames(&decoder, pChunk, CHUNK_FRAMES)) > 0) {
            if (bv_encoder_write_pcm_frames(&encoder, pChunk, frames) != frames) {
                result = BV_IO_ERROR;
                break;
            }
            total += frames;
        }
        free(pChunk);
    }

    if (result == BV_SUCCESS) {
        printf("%s: %lu frames, %s, %u channels, %u Hz\n", argv[2], (unsigned long)total,
               bv_get_format_name(decoder.outputFormat), (unsigned)decoder.outputChannels,
               (unsigned)decoder.outputSampleRate);
    }
    bv_encoder_uninit(&encoder); /* completes the WAV header and closes the file */
    bv_decoder_uninit(&decoder);
    return result == BV_SUCCESS ? EXIT_SUCCESS : fail("cannot write the output", result);
}
