// Decoding MPEG audio from memory, to s16 and to f32, through bv_decoder and through libmpg123
// (its feed reader, the whole file fed at once, gapless trimming off like ours), side by side.
// The inputs are made at start-up from 30 s of a chord with noise: Layer III CBR 128 and 320 kbps
// and VBR -V2 with lame, Layer II 256 kbps with twolame. Rates are frames per second; each
// iteration opens the stream and decodes all of it in 4096-frame reads.
#include "bench_support.h"
#include "brivane.h"

#include <mpg123.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Encodes one synthetic WAV into four streams held in memory, then registers s16 and f32
// benchmarks of bv_decoder and libmpg123 for each. libmpg123 first decodes each stream once
// outside the timing; both timed paths check their own frame counts against that result and report
// it as their items. The benchmarks keep pointers into the static input list, so the list must be
// filled before registration and keep its size until the run ends.
constexpr uint64_t kBlock = 4096;

struct input {
    const char* name;
    const char* encode; // {in} the WAV, {out} the file
    std::vector<uint8_t> bytes;
    uint64_t frames = 0; // as libmpg123 decodes them
};

std::vector<input>& inputs() {
    static std::vector<input> list = {
        {"l3_cbr128", "lame --quiet --nohist -b 128 {in} {out}", {}},
        {"l3_cbr320", "lame --quiet --nohist -b 320 {in} {out}", {}},
        {"l3_vbr_v2", "lame --quiet --nohist -V 2 {in} {out}", {}},
        {"l2_256", "twolame --quiet -b 256 {in} {out}", {}},
    };
    return list;
}

// Replaces the first occurrence of each placeholder. Both must be in the command, since find would
// otherwise return npos and replace would throw.
std::string fill(std::string text, const std::string& in, const std::string& out) {
    text.replace(text.find("{in}"), 4, in);
    text.replace(text.find("{out}"), 5, out);
    return text;
}

bool make_inputs() {
    // mkdtemp writes the generated name over the X's, so this has to be a writable array.
    char dirTemplate[] = "/tmp/brivane-mp3-bench-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) return false;
    const std::string dir = dirTemplate;
    const std::string wav = dir + "/in.wav";
    // synth makes three channels: 220 Hz, 330 Hz and pink noise. remix puts the first plus the
    // noise on the left and the second plus the noise on the right. 30 s at 44100 Hz are 1,323,000
    // frames before encoder padding.
    if (std::system(("sox -D -n -r 44100 -c 2 -b 16 " + wav +
                     " synth 30 sine 220 sine 330 pinknoise remix 1,3 2,3 vol 0.4")
                        .c_str()) != 0) {
        std::fprintf(stderr, "sox failed: the benchmark needs sox, lame and twolame\n");
        return false;
    }
    for (input& in : inputs()) {
        const std::string out = dir + "/" + in.name;
        if (std::system(fill(in.encode, wav, out).c_str()) != 0) {
            std::fprintf(stderr, "%s failed\n", in.encode);
            return false;
        }
        std::ifstream file(out, std::ios::binary);
        // Read whole here so that no file access falls inside the timed loops.
        in.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        std::remove(out.c_str());
    }
    std::remove(wav.c_str());
    // The directory has to be empty to be removed, so this comes after the files in it.
    std::remove(dir.c_str());
    return true;
}

// The frames summed over all reads must equal libmpg123's count or exceed it by exactly 1152, the
// length of one MPEG-1 Layer II or III frame; anything else ends the benchmark with an error.
template <typename Sample> void ours(benchmark::State& state, const input* in, bv_format format) {
    std::vector<Sample> block(kBlock * 2);
    const bv_decoder_config config = bv_decoder_config_init(format, 0, 0);
    for (auto _ : state) {
        bv_decoder decoder;
        if (bv_decoder_init_memory_mp3(in->bytes.data(), in->bytes.size(), &config, &decoder) !=
            BV_SUCCESS) {
            state.SkipWithError("not decodable");
            return;
        }
        uint64_t total = 0;
        for (uint64_t got; (got = bv_decoder_read_pcm_frames(&decoder, block.data(), kBlock)) > 0;)
            total += got;
        benchmark::DoNotOptimize(block.data());
        // Released before the count is checked, so the error return leaves no open decoder.
        bv_decoder_uninit(&decoder);
        // libmpg123 leaves out a Xing or Info frame, which ours decodes as silence.
        if (total != in->frames && total != in->frames + 1152) {
            state.SkipWithError("decodes another frame count than libmpg123");
            return;
        }
    }
    // Uses libmpg123's count even when ours made 1152 frames more, so both sides report equal work
    // per iteration.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in->frames));
}

// Decodes the whole input with libmpg123; the frames, or 0 on failure.
template <typename Sample>
uint64_t mpg123_decode_all(const input& in, std::vector<Sample>* pBlock) {
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    if (mh == nullptr) return 0;
    // With gapless removal on, libmpg123 would cut encoder delay and padding, and the counts would
    // no longer match.
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Clears the accepted formats; the loop below then allows only Sample's encoding, so the
    // decoder writes the type the block holds.
    mpg123_format_none(mh);
    const int encoding = sizeof(Sample) == 2 ? MPG123_ENC_SIGNED_16 : MPG123_ENC_FLOAT_32;
    for (const long rate : {32000L, 44100L, 48000L, 16000L, 22050L, 24000L}) {
        mpg123_format(mh, rate, MPG123_MONO | MPG123_STEREO, encoding);
    }
    uint64_t bytes = 0;
    if (mpg123_open_feed(mh) == MPG123_OK &&
        mpg123_feed(mh, in.bytes.data(), in.bytes.size()) == MPG123_OK) {
        for (;;) {
            size_t done = 0;
            const int result =
                mpg123_read(mh, pBlock->data(), pBlock->size() * sizeof(Sample), &done);
            // Added before the result is examined, because the last read can return
            // MPG123_NEED_MORE along with a partial block. MPG123_NEW_FORMAT may come with no
            // bytes and must not end the loop.
            bytes += done;
            if (result == MPG123_NEW_FORMAT || (result == MPG123_OK && done > 0)) continue;
            break;
        }
    }
    long rate = 0;
    int channels = 0;
    int enc = 0;
    mpg123_getformat(mh, &rate, &channels, &enc);
    mpg123_delete(mh);
    // An s16 stereo frame is 4 bytes, so 4608 bytes give 1152 frames. Channels left at 0 mean no
    // format was found, and the test also avoids dividing by zero.
    return channels > 0 ? bytes / (sizeof(Sample) * static_cast<uint64_t>(channels)) : 0;
}

template <typename Sample> void libmpg123(benchmark::State& state, const input* in) {
    std::vector<Sample> block(kBlock * 2);
    for (auto _ : state) {
        const uint64_t frames = mpg123_decode_all(*in, &block);
        benchmark::DoNotOptimize(block.data());
        if (frames != in->frames) {
            state.SkipWithError("libmpg123 failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in->frames));
}

} // namespace

int main(int argc, char** argv) {
    if (mpg123_init() != MPG123_OK || !make_inputs()) return 1;
    for (input& in : inputs()) {
        std::vector<int16_t> block(kBlock * 2);
        // The s16 count serves the f32 runs too, as the sample type does not change the number of
        // frames.
        in.frames = mpg123_decode_all(in, &block);
        const std::string ours16 = std::string("decoder/") + in.name + "_to_s16";
        const std::string peer16 = std::string("libmpg123/") + in.name + "_to_s16";
        const std::string oursF = std::string("decoder/") + in.name + "_to_f32";
        const std::string peerF = std::string("libmpg123/") + in.name + "_to_f32";
        benchmark::RegisterBenchmark(ours16.c_str(), ours<int16_t>, &in, bv_format_s16);
        benchmark::RegisterBenchmark(peer16.c_str(), libmpg123<int16_t>, &in);
        benchmark::RegisterBenchmark(oursF.c_str(), ours<float>, &in, bv_format_f32);
        benchmark::RegisterBenchmark(peerF.c_str(), libmpg123<float>, &in);
        const double frames = static_cast<double>(in.frames);
        bvbench::comparisons().push_back({ours16, peer16, frames});
        bvbench::comparisons().push_back({oursF, peerF, frames});
    }
    const int result = bvbench::run(argc, argv, "frames/s");
    mpg123_exit();
    return result;
}
