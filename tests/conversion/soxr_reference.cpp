// soxr as a peer for the resampler tests: resamples a mono f32 file at one of soxr's quality
// settings and writes every output frame, the flushed tail included.
// Usage: brivane_soxr_reference RATE_IN RATE_OUT QQ|LQ|MQ|HQ|VHQ IN.f32 OUT.f32
#include <soxr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s RATE_IN RATE_OUT QQ|LQ|MQ|HQ|VHQ IN.f32 OUT.f32\n",
                     argv[0]);
        return 2;
    }
    const double rateIn = std::atof(argv[1]);
    const double rateOut = std::atof(argv[2]);
    const struct {
        const char* name;
        unsigned long recipe;
    } recipes[] = {
        {"QQ", SOXR_QQ}, {"LQ", SOXR_LQ}, {"MQ", SOXR_MQ}, {"HQ", SOXR_HQ}, {"VHQ", SOXR_VHQ}};
    // ~0ul stands for "no match". The comparison is exact and case-sensitive, so "hq" leaves it in
    // place and the program exits with 2, as it does for a wrong argument count.
    unsigned long recipe = ~0ul;
    for (const auto& r : recipes) {
        if (std::strcmp(argv[3], r.name) == 0) recipe = r.recipe;
    }
    if (recipe == ~0ul) return 2;
    std::FILE* in = std::fopen(argv[4], "rb");
    if (in == nullptr) return 1;
    std::vector<float> x;
    float buf[4096];
    // fread returns whole floats read, so a short last block adds just its n samples, and an empty
    // file leaves x empty.
    for (size_t n; (n = std::fread(buf, sizeof(float), 4096, in)) > 0;)
        x.insert(x.end(), buf, buf + n);
    std::fclose(in);

    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
    soxr_error_t error = nullptr;
    soxr_t sx = soxr_create(rateIn, rateOut, 1, &error, &io, &quality, nullptr);
    if (sx == nullptr) {
        std::fprintf(stderr, "soxr_create: %s\n", error);
        return 1;
    }
    // Sized for the expected output plus 65536 spare frames, because soxr_process writes no more
    // than the room it is given. 48000 samples from 48000 to 44100 Hz give 44100 + 65536 = 109636.
    std::vector<float> y(static_cast<size_t>(static_cast<double>(x.size()) * rateOut / rateIn) +
                         65536);
    size_t used = 0, made = 0, total = 0;
    error = soxr_process(sx, x.data(), x.size(), &used, y.data(), y.size(), &made);
    total += made;
    while (error == nullptr && total < y.size()) {
        // A null input tells soxr that the signal has ended, so it hands out the frames its filter
        // still holds. Each call writes behind the earlier output, and one that makes nothing
        // means the tail is drained.
        error = soxr_process(sx, nullptr, 0, nullptr, y.data() + total, y.size() - total, &made);
        total += made;
        if (made == 0) break;
    }
    soxr_delete(sx);
    if (error != nullptr) {
        std::fprintf(stderr, "soxr_process: %s\n", error);
        return 1;
    }
    std::FILE* out = std::fopen(argv[5], "wb");
    if (out == nullptr) return 1;
    std::fwrite(y.data(), sizeof(float), total, out);
    std::fclose(out);
    return 0;
}
