// Decoding FLAC from memory through bv_flac and through libFLAC's stream decoder, side by side:
// 16-bit stereo at compression levels 5 and 8 and 24-bit stereo at level 5, 60 seconds each of
// a synthetic mix (tones, a sweep and noise), encoded by libFLAC when the benchmark starts.
// Rates are frames per second; each iteration opens the stream and decodes all of it into
// interleaved samples of the stream's width (s16 for 16 bits, s32 for 24), 4096 frames at a
// time for bv_flac and per block through libFLAC's write callback.
#include "bench_support.h"
#include "brivane.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kChannels = 2;
constexpr uint64_t kFrames = uint64_t{kRate} * 60;
constexpr uint64_t kBlock = 4096;

// An encoded FLAC file and its sample width. The bytes are empty if encoding failed.
struct stream {
    uint32_t bits;
    std::vector<uint8_t> bytes;
};

// libFLAC hands over the encoded stream piece by piece and in order, so appending is enough. The
// vector must stay in place until the encoder has finished.
FLAC__StreamEncoderWriteStatus on_encoded(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                          size_t bytes, uint32_t, uint32_t, void* user) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Music-like material: two tones a fifth apart, a slow sweep and a little noise, with the
// channels sharing most of it.
std::vector<FLAC__int32> material(uint32_t bits) {
    std::vector<FLAC__int32> samples(kFrames * kChannels);
    // The largest positive value at this width: 2^15 - 1 = 32767 for 16 bits and 2^23 - 1 =
    // 8388607 for 24.
    const double peak = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1;
    uint32_t x = 1;
    for (uint64_t f = 0; f < kFrames; ++f) {
        const double t = static_cast<double>(f) / kRate;
        // The sweep's phase is (100 + 50t) * t cycles, so its momentary frequency is 100 + 100t
        // Hz: 100 Hz at the start and 6100 Hz after 60 seconds.
        const double common = 0.3 * std::sin(2 * 3.14159265 * 220 * t) +
                              0.2 * std::sin(2 * 3.14159265 * 330 * t) +
                              0.1 * std::sin(2 * 3.14159265 * (100 + 50 * t) * t);
        for (uint32_t c = 0; c < kChannels; ++c) {
            // The generator advances for every sample, not every frame, so the noise differs
            // between the channels and can't be removed by coding their difference.
            x = x * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(x) / 4294967296.0 - 0.5) * 0.01;
            // The amplitudes add up to at most 0.3 + 0.2 + 0.1 + 0.05 + 0.005 = 0.655 of the peak,
            // so nothing needs clamping. The last tone is 440 Hz on the left and 443 Hz on the
            // right.
            const double v = common + 0.05 * std::sin(2 * 3.14159265 * (440 + 3 * c) * t) + noise;
            samples[f * kChannels + c] = static_cast<FLAC__int32>(std::lround(v * peak));
        }
    }
    return samples;
}

// Encodes the material into memory. The settings have to come before init_stream, because libFLAC
// refuses them on an encoder that is already initialised.
stream encode(uint32_t bits, uint32_t level) {
    stream s{bits, {}};
    const std::vector<FLAC__int32> samples = material(bits);
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, kChannels);
    FLAC__stream_encoder_set_bits_per_sample(encoder, bits);
    FLAC__stream_encoder_set_sample_rate(encoder, kRate);
    FLAC__stream_encoder_set_compression_level(encoder, level);
    // No seek callback is given, so the encoder can't go back and complete the header at the end.
    // The estimate, exact here, is how the header gets its total length.
    FLAC__stream_encoder_set_total_samples_estimate(encoder, kFrames);
    // The chain stops at the first failure. finish has to run before the bytes are used, since it
    // flushes the last partial block. The length passed is in frames, not in single samples.
    if (FLAC__stream_encoder_init_stream(encoder, on_encoded, nullptr, nullptr, nullptr,
                                         &s.bytes) != FLAC__STREAM_ENCODER_INIT_STATUS_OK ||
        !FLAC__stream_encoder_process_interleaved(encoder, samples.data(),
                                                  static_cast<uint32_t>(kFrames)) ||
        !FLAC__stream_encoder_finish(encoder)) {
        std::fprintf(stderr, "libFLAC could not encode the benchmark stream\n");
        // A partial stream is discarded. The libFLAC benchmark then decodes 0 frames and reports a
        // short decode instead of a rate.
        s.bytes.clear();
    }
    FLAC__stream_encoder_delete(encoder);
    return s;
}

// Encoded on first use and then shared by both decoders of a row, so they read identical bytes. A
// stream whose benchmarks are filtered out is never encoded.
const stream& stream_16_5() {
    static const stream s = encode(16, 5);
    return s;
}
const stream& stream_16_8() {
    static const stream s = encode(16, 8);
    return s;
}
const stream& stream_24_5() {
    static const stream s = encode(24, 5);
    return s;
}

template <typename Sample> void ours(benchmark::State& state, const stream& (*get)()) {
    // Fetching the stream may trigger the encoding, so it has to happen before the timed loop.
    const stream& s = get();
    const bv_decoding_backend_config config =
        bv_decoding_backend_config_init(sizeof(Sample) == 2 ? bv_format_s16 : bv_format_s32);
    std::vector<Sample> block(kBlock * kChannels);
    for (auto _ : state) {
        bv_flac flac;
        if (bv_flac_init_memory(s.bytes.data(), s.bytes.size(), &config, nullptr, &flac) !=
            BV_SUCCESS) {
            state.SkipWithError("bv_flac_init_memory failed");
            return;
        }
        uint64_t total = 0;
        uint64_t got = 0;
        // The loop ends on the first result other than BV_SUCCESS, whether that is the end of the
        // stream or an error. Frames reported with that result aren't counted, and the total below
        // tells a complete decode from a broken one.
        while (bv_flac_read_pcm_frames(&flac, block.data(), kBlock, &got) == BV_SUCCESS) {
            total += got;
        }
        benchmark::DoNotOptimize(block.data());
        bv_flac_uninit(&flac, nullptr);
        if (total != kFrames) state.SkipWithError("short decode");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
}

// What libFLAC's callbacks share during one decode: the borrowed stream, the read position, the
// output block and the count of frames delivered.
template <typename Sample> struct peer_state {
    const stream* source;
    size_t position;
    std::vector<Sample> block;
    uint64_t total;
};

// Supplies up to *bytes from the stream and reports the amount back through the same pointer. With
// 5000 bytes left and 8192 wanted it gives 5000 and continues. The next call has nothing to give
// and signals the end.
template <typename Sample>
FLAC__StreamDecoderReadStatus peer_read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                        size_t* bytes, void* user) {
    auto* p = static_cast<peer_state<Sample>*>(user);
    const size_t left = p->source->bytes.size() - p->position;
    const size_t n = *bytes < left ? *bytes : left;
    std::memcpy(buffer, p->source->bytes.data() + p->position, n);
    p->position += n;
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                  : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// Interleaves the block at the stream's width, as a player feeding s16 or s32 would.
template <typename Sample>
FLAC__StreamDecoderWriteStatus peer_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* user) {
    auto* p = static_cast<peer_state<Sample>*>(user);
    const uint32_t n = frame->header.blocksize;
    // libFLAC returns samples aligned to the low bits, so they are moved up to fill Sample: by 0
    // for 16 bits in int16_t and by 8 for 24 bits in int32_t, where 0x7FFFFF becomes 0x7FFFFF00.
    // Sample must be at least as wide as the stream, or this subtraction wraps around.
    const uint32_t shift = sizeof(Sample) * 8 - frame->header.bits_per_sample;
    // The block only grows, so after the first frame equal or shorter ones, such as the last,
    // cause no allocation.
    if (p->block.size() < size_t{n} * kChannels) p->block.resize(size_t{n} * kChannels);
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t c = 0; c < kChannels; ++c) {
            // The shift is done on an unsigned value so that negative samples are well defined: -1
            // shifted by 8 gives -256.
            p->block[size_t{i} * kChannels + c] =
                static_cast<Sample>(static_cast<uint32_t>(buffer[c][i]) << shift);
        }
    }
    p->total += n;
    benchmark::DoNotOptimize(p->block.data());
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC refuses to initialise without an error callback. Nothing is recorded here because lost
// frames show up in the total.
void peer_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

template <typename Sample> void libflac(benchmark::State& state, const stream& (*get)()) {
    const stream& s = get();
    for (auto _ : state) {
        peer_state<Sample> p{&s, 0, {}, 0};
        FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
        // The null arguments are the optional seek, tell, length, end-of-file and metadata
        // callbacks, which a straight decode from start to end doesn't need.
        if (FLAC__stream_decoder_init_stream(decoder, peer_read<Sample>, nullptr, nullptr, nullptr,
                                             nullptr, peer_write<Sample>, nullptr, peer_error,
                                             &p) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
            state.SkipWithError("libFLAC init failed");
            FLAC__stream_decoder_delete(decoder);
            return;
        }
        // Calls peer_read and peer_write until the input ends, with p as their shared state. Its
        // result isn't checked here, and the frame total decides whether the decode counts.
        FLAC__stream_decoder_process_until_end_of_stream(decoder);
        FLAC__stream_decoder_delete(decoder);
        if (p.total != kFrames) state.SkipWithError("short decode");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
}

} // namespace

int main(int argc, char** argv) {
    struct row {
        const char* name;
        const stream& (*get)();
        // Selects int32_t samples and must be true for the 24-bit stream, since int16_t would be
        // too narrow for peer_write's shift.
        bool wide;
    };
    const row rows[] = {{"s16_stereo_level5", stream_16_5, false},
                        {"s16_stereo_level8", stream_16_8, false},
                        {"s24_stereo_level5", stream_24_5, true}};
    const double frames = static_cast<double>(kFrames);
    for (const row& r : rows) {
        const std::string subject = std::string("bv_flac/") + r.name;
        const std::string reference = std::string("libFLAC/") + r.name;
        if (r.wide) {
            // Only the getter is passed, so registering a row encodes nothing.
            benchmark::RegisterBenchmark(subject.c_str(), ours<int32_t>, r.get);
            benchmark::RegisterBenchmark(reference.c_str(), libflac<int32_t>, r.get);
        } else {
            benchmark::RegisterBenchmark(subject.c_str(), ours<int16_t>, r.get);
            benchmark::RegisterBenchmark(reference.c_str(), libflac<int16_t>, r.get);
        }
        bvbench::comparisons().push_back({subject, reference, frames});
    }
    return bvbench::run(argc, argv, "frames/s");
}
