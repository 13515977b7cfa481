// Decoding a 60-second 16-bit stereo WAV from memory, to s16 and to f32, through bv_decoder and
// through libsndfile's virtual-I/O reader, side by side. Rates are frames per second; each
// iteration opens the stream and decodes all of it in 4096-frame reads.
#include "bench_support.h"
#include "brivane.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kChannels = 2;
// 44100 * 60 = 2,646,000 frames. Both decoders must deliver exactly this total or the run is
// marked as failed.
constexpr uint64_t kFrames = uint64_t{kRate} * 60;
constexpr uint64_t kBlock = 4096;

// Writes the low byte first, as WAV requires whatever the host's byte order. Bits above the lowest
// 16 are dropped.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// The low half goes first, so 0x12345678 becomes the bytes 78 56 34 12.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
// Copies exactly four characters and no terminator, so id must hold at least four.
void put_id(std::vector<uint8_t>& out, const char* id) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(id[i]));
}

// The static local is built once, on the first call, and the returned reference stays valid for
// the rest of the run. That matters because both readers decode straight from these bytes. The
// result is a 44-byte header followed by 10,584,000 bytes of samples.
const std::vector<uint8_t>& wav_file() {
    static const std::vector<uint8_t> file = [] {
        std::vector<uint8_t> out;
        const uint32_t dataBytes = static_cast<uint32_t>(kFrames * kChannels * 2);
        put_id(out, "RIFF");
        // The RIFF size leaves out its own eight-byte prefix: 44 - 8 = 36 header bytes plus the
        // data, or 10,584,036 here.
        put32(out, 36 + dataBytes);
        put_id(out, "WAVE");
        put_id(out, "fmt ");
        put32(out, 16);
        // Format tag 1 means integer PCM. The fields after it must agree with each other: 44100
        // frames of 4 bytes make 176,400 bytes per second, with a block size of 4 and 16 bits per
        // sample.
        put16(out, 1);
        put16(out, kChannels);
        put32(out, kRate);
        put32(out, kRate * kChannels * 2);
        put16(out, kChannels * 2);
        put16(out, 16);
        put_id(out, "data");
        put32(out, dataBytes);
        out.reserve(out.size() + dataBytes);
        // The left channel is a 440 Hz sine and the right one 660 Hz. The peak of 20000 fits in 16
        // bits. Going through int16_t and then uint16_t keeps the two's complement pattern, so -1
        // is stored as FF FF.
        for (uint64_t f = 0; f < kFrames; ++f) {
            const double t = static_cast<double>(f) / kRate;
            put16(out, static_cast<uint16_t>(
                           static_cast<int16_t>(20000 * std::sin(2 * 3.14159265 * 440 * t))));
            put16(out, static_cast<uint16_t>(
                           static_cast<int16_t>(20000 * std::sin(2 * 3.14159265 * 660 * t))));
        }
        return out;
    }();
    return file;
}

// Sample must match format: int16_t with s16 or float with f32, because block is sized by Sample
// while the decoder writes in format. The room is for 4096 frames of kChannels channels.
template <typename Sample> void ours(benchmark::State& state, bv_format format) {
    const std::vector<uint8_t>& file = wav_file();
    std::vector<Sample> block(kBlock * kChannels);
    const bv_decoder_config config = bv_decoder_config_init(format, 0, 0);
    for (auto _ : state) {
        // The decoder is opened and closed inside the loop, so both costs are part of the measured
        // time, as they are for libsndfile.
        bv_decoder decoder;
        if (bv_decoder_init_memory(file.data(), file.size(), &config, &decoder) != BV_SUCCESS) {
            state.SkipWithError("decoder init failed");
            return;
        }
        uint64_t total = 0;
        // A return of 0 ends the stream. With full reads, 2,646,000 frames take 645 blocks of 4096
        // and a last one of 4080.
        for (uint64_t got; (got = bv_decoder_read_pcm_frames(&decoder, block.data(), kBlock)) > 0;)
            total += got;
        benchmark::DoNotOptimize(block.data());
        bv_decoder_uninit(&decoder);
        // Without this check a decoder that stopped early would look fast. A run with an error is
        // left out of the ratio table by ratio_reporter.
        if (total != kFrames) state.SkipWithError("short decode");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
}

// The read cursor behind libsndfile's callbacks. It borrows the bytes, and position stays between
// 0 and their size because vio_seek clamps it and vio_read advances by no more than what is left.
struct memory_file {
    const std::vector<uint8_t>* bytes;
    sf_count_t position;
};

sf_count_t vio_length(void* user) {
    return static_cast<sf_count_t>(static_cast<memory_file*>(user)->bytes->size());
}
sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<memory_file*>(user);
    const sf_count_t size = static_cast<sf_count_t>(m->bytes->size());
    // A whence other than SEEK_CUR or SEEK_END counts from the start. Targets outside the file are
    // clamped, so seeking to -10 lands on 0, and the position actually reached is returned.
    sf_count_t target = whence == SEEK_CUR   ? m->position + offset
                        : whence == SEEK_END ? size + offset
                                             : offset;
    if (target < 0) target = 0;
    if (target > size) target = size;
    m->position = target;
    return target;
}
sf_count_t vio_read(void* dst, sf_count_t count, void* user) {
    auto* m = static_cast<memory_file*>(user);
    const sf_count_t size = static_cast<sf_count_t>(m->bytes->size());
    // Takes the smaller of the request and the remainder: with 100 bytes left, a request for 4096
    // copies 100, and the next one returns 0. The subtraction can't go negative while position is
    // within the file.
    const sf_count_t n = count < size - m->position ? count : size - m->position;
    std::memcpy(dst, m->bytes->data() + m->position, static_cast<size_t>(n));
    m->position += n;
    return n;
}
// The stream is opened with SFM_READ, so this only fills its slot in the callback table and
// accepts no bytes.
sf_count_t vio_write(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t vio_tell(void* user) {
    return static_cast<memory_file*>(user)->position;
}

template <typename Sample> void libsndfile(benchmark::State& state) {
    const std::vector<uint8_t>& file = wav_file();
    std::vector<Sample> block(kBlock * kChannels);
    // The initialisers are positional and must follow the order of SF_VIRTUAL_IO: length, seek,
    // read, write, tell.
    SF_VIRTUAL_IO io = {vio_length, vio_seek, vio_read, vio_write, vio_tell};
    for (auto _ : state) {
        // Each iteration needs a new cursor at 0, and it must outlive sf, which keeps its address
        // as user data. SF_INFO is zeroed because libsndfile expects format to be 0 when opening
        // for reading.
        memory_file m{&file, 0};
        SF_INFO info{};
        SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &m);
        if (sf == nullptr) {
            state.SkipWithError("sf_open_virtual failed");
            return;
        }
        uint64_t total = 0;
        for (;;) {
            sf_count_t got;
            // A two-byte Sample selects the short reader and anything else is treated as float, so
            // only int16_t and float are suitable types here.
            if constexpr (sizeof(Sample) == 2) {
                got = sf_readf_short(sf, reinterpret_cast<short*>(block.data()), kBlock);
            } else {
                got = sf_readf_float(sf, reinterpret_cast<float*>(block.data()), kBlock);
            }
            if (got <= 0) break;
            total += static_cast<uint64_t>(got);
        }
        benchmark::DoNotOptimize(block.data());
        sf_close(sf);
        if (total != kFrames) state.SkipWithError("short decode");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
}

} // namespace

int main(int argc, char** argv) {
    // Builds the file up front, before any benchmark asks for it.
    wav_file();
    benchmark::RegisterBenchmark("decoder/wav_s16_stereo_to_s16", ours<int16_t>, bv_format_s16);
    benchmark::RegisterBenchmark("libsndfile/wav_s16_stereo_to_short", libsndfile<int16_t>);
    benchmark::RegisterBenchmark("decoder/wav_s16_stereo_to_f32", ours<float>, bv_format_f32);
    benchmark::RegisterBenchmark("libsndfile/wav_s16_stereo_to_float", libsndfile<float>);
    const double frames = static_cast<double>(kFrames);
    // These strings must equal the registered names exactly. The table looks them up by name and
    // silently drops a pair it can't find. Since both sides handle the same number of frames, the
    // ratio is reference time over our time: 5 ms against 10 ms prints 2.00.
    bvbench::comparisons().push_back(
        {"decoder/wav_s16_stereo_to_s16", "libsndfile/wav_s16_stereo_to_short", frames});
    bvbench::comparisons().push_back(
        {"decoder/wav_s16_stereo_to_f32", "libsndfile/wav_s16_stereo_to_float", frames});
    return bvbench::run(argc, argv, "frames/s");
}
