// Behaviour every filter shares, checked on every filter type: block boundaries and in-place
// processing never change the output, set-up failures leave nothing behind, and reinit keeps the
// running state. Each component instantiates the suite with its own types.
#include "filter_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using bvfilt::same_bytes;

// Describes one filter type through plain function pointers, so the same test bodies can run on
// all of them. Every void* must point to storage of at least size bytes for the type the kind was
// made from; the functions behind the pointers cast without checking.
struct filter_kind {
    const char* name;
    size_t size;
    // The value get_latency must report after a successful init.
    uint32_t latency;
    // variant 0 and 1 are two valid designs with the same layout and order.
    bv_result (*init)(void* pFilter, bv_format format, uint32_t channels, int variant);
    bv_result (*reinit)(void* pFilter, bv_format format, uint32_t channels, int variant);
    // The null cases need functions of their own, because init and reinit build their config
    // internally and leave a caller no way to pass a null one.
    bv_result (*init_null_config)(void* pFilter);
    bv_result (*reinit_null_config)(void* pFilter);
    // Takes no filter, since null is the point of the call. The config it uses is valid, so the
    // missing filter is the only possible cause of the error.
    bv_result (*init_null_filter)();
    bv_result (*reinit_null_filter)();
    // The length is in frames, while the buffers the tests pass are sized in bytes.
    bv_result (*process)(void* pFilter, void* pOut, const void* pIn, uint64_t frames);
    uint32_t (*get_latency)(const void* pFilter);
};

// GoogleTest finds this by argument-dependent lookup when it prints a test parameter. Without it,
// a failure would show the struct as a dump of bytes.
void PrintTo(const filter_kind& kind, std::ostream* out) {
    *out << kind.name;
}

// Recovers the filter type from the signature of its latency function, so make_kind need not be
// told it separately. A pointer to a function taking const bv_notch2* yields plain bv_notch2,
// without the const. The primary template has no definition, so any other signature stops the
// build.
template <class T> struct filter_of;
template <class F> struct filter_of<uint32_t (*)(const F*)> { using type = F; };

// The library functions are template arguments, not ordinary ones, so the lambdas can name them
// without capturing anything. That matters because only a lambda without captures converts to the
// function pointers stored in filter_kind.
template <auto Make, auto Init, auto Reinit, auto Process, auto Latency>
filter_kind make_kind(const char* name, uint32_t latency) {
    using Filter = typename filter_of<decltype(Latency)>::type;
    using Config = decltype(Make(bv_format_f32, 1u, 0));
    filter_kind k{};
    k.name = name;
    k.size = sizeof(Filter);
    k.latency = latency;
    // The config is a local that ends with the call, so a filter must not hold on to its address.
    k.init = [](void* f, bv_format format, uint32_t channels, int variant) {
        const Config c = Make(format, channels, variant);
        return Init(&c, static_cast<Filter*>(f));
    };
    k.reinit = [](void* f, bv_format format, uint32_t channels, int variant) {
        const Config c = Make(format, channels, variant);
        return Reinit(&c, static_cast<Filter*>(f));
    };
    k.init_null_config = [](void* f) { return Init(nullptr, static_cast<Filter*>(f)); };
    k.reinit_null_config = [](void* f) { return Reinit(nullptr, static_cast<Filter*>(f)); };
    // Uses two channels of f32, a layout that init accepts everywhere else in this suite.
    k.init_null_filter = []() {
        const Config c = Make(bv_format_f32, 2, 0);
        return Init(&c, nullptr);
    };
    k.reinit_null_filter = []() {
        const Config c = Make(bv_format_f32, 2, 0);
        return Reinit(&c, nullptr);
    };
    k.process = [](void* f, void* out, const void* in, uint64_t frames) {
        return Process(static_cast<Filter*>(f), out, in, frames);
    };
    k.get_latency = [](const void* f) { return Latency(static_cast<const Filter*>(f)); };
    return k;
}

// Designs of each type: two variants apiece, all stable and audibly different.
bv_biquad_config biquad_config(bv_format f, uint32_t ch, int v) {
    return v == 0 ? bv_biquad_config_init(f, ch, 0.21, 0.35, 0.12, 1.1, -0.65, 0.27)
                  : bv_biquad_config_init(f, ch, 0.5, -0.4, 0.3, 0.9, 0.2, -0.1);
}
bv_lpf1_config lpf1_config(bv_format f, uint32_t ch, int v) {
    // Between the variants only the cut-off moves. Changing the channel count or format here would
    // make the reinit from one variant to the other fail.
    return bv_lpf1_config_init(f, ch, 48000, v == 0 ? 1200 : 4000);
}
bv_lpf2_config lpf2_config(bv_format f, uint32_t ch, int v) {
    return bv_lpf2_config_init(f, ch, 48000, v == 0 ? 900 : 5000, 0.9);
}
bv_lpf_config lpf5_config(bv_format f, uint32_t ch, int v) {
    // The order is the same for both variants and also fixes the latency of 5 that lowpass_kinds
    // passes for this type. The two numbers have to be changed together.
    return bv_lpf_config_init(f, ch, 44100, v == 0 ? 2000 : 7000, 5);
}
bv_lpf_config lpf8_config(bv_format f, uint32_t ch, int v) {
    return bv_lpf_config_init(f, ch, 48000, v == 0 ? 3000 : 9000, 8);
}
bv_hpf1_config hpf1_config(bv_format f, uint32_t ch, int v) {
    return bv_hpf1_config_init(f, ch, 48000, v == 0 ? 700 : 3000);
}
bv_hpf2_config hpf2_config(bv_format f, uint32_t ch, int v) {
    return bv_hpf2_config_init(f, ch, 48000, v == 0 ? 300 : 2500, 1.3);
}
bv_hpf_config hpf3_config(bv_format f, uint32_t ch, int v) {
    return bv_hpf_config_init(f, ch, 48000, v == 0 ? 400 : 1500, 3);
}
bv_hpf_config hpf8_config(bv_format f, uint32_t ch, int v) {
    return bv_hpf_config_init(f, ch, 96000, v == 0 ? 500 : 2000, 8);
}
bv_bpf2_config bpf2_config(bv_format f, uint32_t ch, int v) {
    return bv_bpf2_config_init(f, ch, 48000, v == 0 ? 1000 : 6000, 2.0);
}
bv_bpf_config bpf6_config(bv_format f, uint32_t ch, int v) {
    return bv_bpf_config_init(f, ch, 48000, v == 0 ? 800 : 3000, 6);
}
bv_notch2_config notch_config(bv_format f, uint32_t ch, int v) {
    return bv_notch2_config_init(f, ch, 48000, 1.5, v == 0 ? 1000 : 5100);
}
bv_peak2_config peak_config(bv_format f, uint32_t ch, int v) {
    // The second variant turns a boost into a cut and moves the centre as well, so the outputs of
    // the two differ clearly.
    return bv_peak2_config_init(f, ch, 48000, v == 0 ? 6 : -9, 1.2, v == 0 ? 2000 : 300);
}
bv_loshelf2_config loshelf_config(bv_format f, uint32_t ch, int v) {
    return bv_loshelf2_config_init(f, ch, 48000, v == 0 ? -6 : 4, 1.0, v == 0 ? 400 : 900);
}
bv_hishelf2_config hishelf_config(bv_format f, uint32_t ch, int v) {
    return bv_hishelf2_config_init(f, ch, 48000, v == 0 ? 5 : -8, 0.7, v == 0 ? 6000 : 2500);
}

using kind_list = std::vector<filter_kind>;

// Each component gets a function that returns its list, which BV_FILTER_SUITES can call once per
// suite. The number after the name is the expected latency, equal to the order of the design. The
// name becomes part of a test name, so it may hold only letters, digits and underscores and must
// be unique within its list.
kind_list biquad_kinds() {
    return {make_kind<biquad_config, bv_biquad_init, bv_biquad_reinit, bv_biquad_process_pcm_frames,
                      bv_biquad_get_latency>("biquad", 2)};
}

// The last two kinds share the same filter type and functions and differ only in the config maker.
// That runs one implementation with an odd order and an even one.
kind_list lowpass_kinds() {
    return {make_kind<lpf1_config, bv_lpf1_init, bv_lpf1_reinit, bv_lpf1_process_pcm_frames,
                      bv_lpf1_get_latency>("lpf1", 1),
            make_kind<lpf2_config, bv_lpf2_init, bv_lpf2_reinit, bv_lpf2_process_pcm_frames,
                      bv_lpf2_get_latency>("lpf2", 2),
            make_kind<lpf5_config, bv_lpf_init, bv_lpf_reinit, bv_lpf_process_pcm_frames,
                      bv_lpf_get_latency>("lpf_order5", 5),
            make_kind<lpf8_config, bv_lpf_init, bv_lpf_reinit, bv_lpf_process_pcm_frames,
                      bv_lpf_get_latency>("lpf_order8", 8)};
}

kind_list highpass_kinds() {
    return {make_kind<hpf1_config, bv_hpf1_init, bv_hpf1_reinit, bv_hpf1_process_pcm_frames,
                      bv_hpf1_get_latency>("hpf1", 1),
            make_kind<hpf2_config, bv_hpf2_init, bv_hpf2_reinit, bv_hpf2_process_pcm_frames,
                      bv_hpf2_get_latency>("hpf2", 2),
            make_kind<hpf3_config, bv_hpf_init, bv_hpf_reinit, bv_hpf_process_pcm_frames,
                      bv_hpf_get_latency>("hpf_order3", 3),
            make_kind<hpf8_config, bv_hpf_init, bv_hpf_reinit, bv_hpf_process_pcm_frames,
                      bv_hpf_get_latency>("hpf_order8", 8)};
}

kind_list bandpass_kinds() {
    return {make_kind<bpf2_config, bv_bpf2_init, bv_bpf2_reinit, bv_bpf2_process_pcm_frames,
                      bv_bpf2_get_latency>("bpf2", 2),
            make_kind<bpf6_config, bv_bpf_init, bv_bpf_reinit, bv_bpf_process_pcm_frames,
                      bv_bpf_get_latency>("bpf_order6", 6)};
}

kind_list equalizer_kinds() {
    return {make_kind<notch_config, bv_notch2_init, bv_notch2_reinit, bv_notch2_process_pcm_frames,
                      bv_notch2_get_latency>("notch2", 2),
            make_kind<peak_config, bv_peak2_init, bv_peak2_reinit, bv_peak2_process_pcm_frames,
                      bv_peak2_get_latency>("peak2", 2),
            make_kind<loshelf_config, bv_loshelf2_init, bv_loshelf2_reinit,
                      bv_loshelf2_process_pcm_frames, bv_loshelf2_get_latency>("loshelf2", 2),
            make_kind<hishelf_config, bv_hishelf2_init, bv_hishelf2_reinit,
                      bv_hishelf2_process_pcm_frames, bv_hishelf2_get_latency>("hishelf2", 2)};
}

constexpr bv_format kFormats[] = {bv_format_f32, bv_format_s16};
// Runs from mono up to 32, the largest count init accepts; the tests below expect 33 to be
// refused.
constexpr uint32_t kChannelCounts[] = {1, 2, 3, 6, 32};
// The cast number makes sure that rejection does not depend on a list of known but unwanted
// formats.
const bv_format kUnsupportedFormats[] = {bv_format_unknown, bv_format_u8, bv_format_s24,
                                         bv_format_s32, static_cast<bv_format>(99)};

// Storage for one filter object of any type, as raw bytes the tests can compare.
struct object {
    // Nothing is constructed here; init turns the raw bytes into a filter. Tests that check for
    // zeroing pass a non-zero fill, since with the default they could not tell a cleared object
    // from an untouched one.
    explicit object(const filter_kind& k, unsigned char fill = 0) : bytes(k.size, fill) {}
    // The vector's memory is aligned for any ordinary type, so it can be cast to a filter. The
    // pointer holds as long as bytes is not resized.
    void* get() { return bytes.data(); }
    std::vector<unsigned char> bytes;
};

// Audio as bytes in either format.
std::vector<unsigned char> audio(bv_format format, uint32_t channels, size_t frames,
                                 uint32_t seed = 1) {
    // Anything other than f32 is produced as s16, so callers must pass one of those two formats.
    // Working in bytes lets one test body handle both, and memcpy keeps the exact bit patterns.
    // Three channels and 400 frames of f32 give 4800 bytes.
    std::vector<unsigned char> bytes;
    if (format == bv_format_f32) {
        const std::vector<float> s = bvfilt::f32_signal(channels, frames, seed);
        bytes.resize(s.size() * sizeof(float));
        std::memcpy(bytes.data(), s.data(), bytes.size());
    } else {
        const std::vector<int16_t> s = bvfilt::s16_signal(channels, frames, seed);
        bytes.resize(s.size() * sizeof(int16_t));
        std::memcpy(bytes.data(), s.data(), bytes.size());
    }
    return bytes;
}

// Block handling is tested as a separate case for every pair of kind and format. The tests of
// FilterContract take only a kind and choose their formats themselves.
class FilterBlocks : public testing::TestWithParam<std::tuple<filter_kind, bv_format>> {};
class FilterContract : public testing::TestWithParam<filter_kind> {};

// One call, many odd-sized calls, in place and out of place: four identical results.
TEST_P(FilterBlocks, BlockSizesAndInPlaceGiveIdenticalOutput) {
    const auto& [kind, format] = GetParam();
    // The sizes add up to 1003 frames. Blocks of 1, 2 and 3 frames are shorter than the latency of
    // the higher orders, so the output is right only if the state survives from call to call.
    const size_t blocks[] = {1, 7, 13, 64, 3, 255, 2, 129, 1, 511, 17};
    size_t frames = 0;
    for (size_t b : blocks)
        frames += b;

    for (uint32_t channels : kChannelCounts) {
        SCOPED_TRACE("channels " + std::to_string(channels));
        const size_t frameBytes = bv_get_bytes_per_sample(format) * channels;
        const std::vector<unsigned char> input = audio(format, channels, frames);

        std::vector<unsigned char> outputs[4];
        // The low bit of run selects in-place processing and the upper half selects splitting: run
        // 0 is one call out of place, run 1 one call in place, run 2 split, and run 3 both.
        for (int run = 0; run < 4; ++run) {
            const bool inPlace = run % 2 == 1;
            const bool split = run >= 2;
            object f(kind);
            ASSERT_EQ(kind.init(f.get(), format, channels, 0), BV_SUCCESS);
            // A sample that process fails to write keeps this pattern out of place but keeps the
            // input in place, so the runs would disagree and expose it.
            std::vector<unsigned char> out(input.size(), 0xCD);
            if (inPlace) out = input;
            // Read only after out has received the input, because assigning to a vector may
            // invalidate pointers into it. In place, source and destination are then the same
            // address.
            const unsigned char* src = inPlace ? out.data() : input.data();
            if (!split) {
                ASSERT_EQ(kind.process(f.get(), out.data(), src, frames), BV_SUCCESS);
            } else {
                size_t at = 0;
                for (size_t b : blocks) {
                    // Here at counts frames, so it is scaled to bytes. After the blocks of 1 and 7
                    // it is 8, which for stereo s16 with 4 bytes per frame is byte 32.
                    ASSERT_EQ(kind.process(f.get(), out.data() + at * frameBytes,
                                           src + at * frameBytes, b),
                              BV_SUCCESS);
                    at += b;
                }
            }
            outputs[run] = out;
        }
        // Guards the comparison below: a process function that merely copied its input would make
        // all four runs agree.
        EXPECT_FALSE(outputs[0] == input) << "the filter left the signal unchanged";
        for (int run = 1; run < 4; ++run) {
            EXPECT_TRUE(outputs[run] == outputs[0])
                << "run " << run << " (in place " << (run % 2) << ", split " << (run >= 2)
                << ") differs from one call out of place";
        }
    }
}

// Reinit with the same design mid-stream continues exactly; with a new design the state carries
// on, so the result differs both from the old design and from a fresh filter of the new one.
TEST_P(FilterContract, ReinitKeepsTheRunningState) {
    const filter_kind& kind = GetParam();
    for (bv_format format : kFormats) {
        SCOPED_TRACE(bv_get_format_name(format));
        const uint32_t channels = 3;
        const size_t half = 400;
        const size_t bytesHalf = half * bv_get_bytes_per_sample(format) * channels;
        const std::vector<unsigned char> input = audio(format, channels, 2 * half);

        // This filter sees the whole input in one call and is never reinitialised, so it gives the
        // uninterrupted result of variant 0.
        object whole(kind);
        ASSERT_EQ(kind.init(whole.get(), format, channels, 0), BV_SUCCESS);
        std::vector<unsigned char> expected(input.size());
        ASSERT_EQ(kind.process(whole.get(), expected.data(), input.data(), 2 * half), BV_SUCCESS);

        std::vector<unsigned char> same(input.size()), changed(input.size()), fresh(bytesHalf);
        // Filter a is reinitialised with its own design, b switches from variant 0 to variant 1,
        // and c has variant 1 from the start but never sees the first half.
        object a(kind), b(kind), c(kind);
        ASSERT_EQ(kind.init(a.get(), format, channels, 0), BV_SUCCESS);
        ASSERT_EQ(kind.init(b.get(), format, channels, 0), BV_SUCCESS);
        ASSERT_EQ(kind.init(c.get(), format, channels, 1), BV_SUCCESS);
        ASSERT_EQ(kind.process(a.get(), same.data(), input.data(), half), BV_SUCCESS);
        ASSERT_EQ(kind.process(b.get(), changed.data(), input.data(), half), BV_SUCCESS);
        // Has to happen between the halves: by now both filters hold state from 400 frames, which
        // is what reinit must preserve.
        ASSERT_EQ(kind.reinit(a.get(), format, channels, 0), BV_SUCCESS);
        ASSERT_EQ(kind.reinit(b.get(), format, channels, 1), BV_SUCCESS);
        ASSERT_EQ(kind.process(a.get(), same.data() + bytesHalf, input.data() + bytesHalf, half),
                  BV_SUCCESS);
        ASSERT_EQ(kind.process(b.get(), changed.data() + bytesHalf, input.data() + bytesHalf, half),
                  BV_SUCCESS);
        ASSERT_EQ(kind.process(c.get(), fresh.data(), input.data() + bytesHalf, half), BV_SUCCESS);

        EXPECT_TRUE(same == expected);
        // Up to the switch b ran the old design, so its first half must match exactly. The second
        // half must then differ, which shows that the new coefficients took effect.
        EXPECT_TRUE(same_bytes(changed.data(), expected.data(), bytesHalf));
        EXPECT_FALSE(
            same_bytes(changed.data() + bytesHalf, expected.data() + bytesHalf, bytesHalf));
        // Both sides run variant 1 on the same second half. The state b brought along is the only
        // difference between them, so equal output would mean it was lost.
        EXPECT_FALSE(same_bytes(changed.data() + bytesHalf, fresh.data(), bytesHalf))
            << "reinit reset the state";
    }
}

// A failed init leaves a zeroed object, whatever was in the memory before.
TEST_P(FilterContract, InitRejectsBadLayoutsAndZeroesTheObject) {
    const filter_kind& kind = GetParam();
    // Compared over the full size of the object, padding included, so init has to clear the object
    // as a whole and not field by field.
    const std::vector<unsigned char> zero(kind.size, 0);
    for (uint32_t channels : {0u, 33u, 64u}) {
        // The fill stands for leftover memory. If init returned early without clearing, these
        // bytes would still be there.
        object f(kind, 0xA5);
        EXPECT_EQ(kind.init(f.get(), bv_format_f32, channels, 0), BV_INVALID_ARGS)
            << channels << " channels";
        EXPECT_TRUE(f.bytes == zero);
    }
    for (bv_format format : kUnsupportedFormats) {
        object f(kind, 0xA5);
        EXPECT_EQ(kind.init(f.get(), format, 2, 0), BV_INVALID_ARGS) << "format " << format;
        EXPECT_TRUE(f.bytes == zero);
    }
    object f(kind, 0xA5);
    EXPECT_EQ(kind.init_null_config(f.get()), BV_INVALID_ARGS);
    EXPECT_TRUE(f.bytes == zero);
    // With no object there is nothing to clear; the call has only to return the error without
    // writing through the null pointer.
    EXPECT_EQ(kind.init_null_filter(), BV_INVALID_ARGS);
}

// A failed reinit changes no byte of a running filter.
TEST_P(FilterContract, ReinitRejectsBadLayoutsAndTouchesNothing) {
    const filter_kind& kind = GetParam();
    for (bv_format format : kFormats) {
        SCOPED_TRACE(bv_get_format_name(format));
        object f(kind);
        ASSERT_EQ(kind.init(f.get(), format, 2, 0), BV_SUCCESS);
        const std::vector<unsigned char> input = audio(format, 2, 100);
        std::vector<unsigned char> out(input.size());
        ASSERT_EQ(kind.process(f.get(), out.data(), input.data(), 100), BV_SUCCESS);
        // Taken after 100 frames, so the snapshot contains running state as well as coefficients,
        // and a reinit that cleared the state before failing would show up.
        const std::vector<unsigned char> before = f.bytes;

        const bv_format other = format == bv_format_f32 ? bv_format_s16 : bv_format_f32;
        // Two kinds of refusal are told apart. A layout no filter supports gives BV_INVALID_ARGS;
        // a supported one that differs from the running filter's gives BV_INVALID_OPERATION. The
        // range check comes first: 33 channels also differ from the current 2, yet count as
        // invalid arguments.
        const struct {
            bv_format format;
            uint32_t channels;
            bv_result expected;
        } cases[] = {
            {format, 0, BV_INVALID_ARGS},        {format, 33, BV_INVALID_ARGS},
            {format, 64, BV_INVALID_ARGS},       {bv_format_unknown, 2, BV_INVALID_ARGS},
            {bv_format_u8, 2, BV_INVALID_ARGS},  {bv_format_s24, 2, BV_INVALID_ARGS},
            {bv_format_s32, 2, BV_INVALID_ARGS}, {static_cast<bv_format>(99), 2, BV_INVALID_ARGS},
            {other, 2, BV_INVALID_OPERATION},    {format, 1, BV_INVALID_OPERATION},
            {format, 3, BV_INVALID_OPERATION},   {format, 32, BV_INVALID_OPERATION},
        };
        for (const auto& c : cases) {
            // Asks for variant 1 while the filter runs variant 0, so coefficients written before
            // the layout check would change the bytes compared next.
            EXPECT_EQ(kind.reinit(f.get(), c.format, c.channels, 1), c.expected)
                << "format " << c.format << ", " << c.channels << " channels";
            EXPECT_TRUE(f.bytes == before);
        }
        EXPECT_EQ(kind.reinit_null_config(f.get()), BV_INVALID_ARGS);
        EXPECT_TRUE(f.bytes == before);
        EXPECT_EQ(kind.reinit_null_filter(), BV_INVALID_ARGS);
    }
}

// The object of a failed init is all zeros; a reinit must not take a channel count that would
// run past the 32-entry state arrays.
TEST_P(FilterContract, ZeroedObjectRefusesChannelCountsAbove32) {
    const filter_kind& kind = GetParam();
    object f(kind, 0xA5);
    // Zero channels is used just to obtain the cleared object; the failure is the wanted result
    // here.
    ASSERT_EQ(kind.init(f.get(), bv_format_f32, 0, 0), BV_INVALID_ARGS);
    const std::vector<unsigned char> zero(kind.size, 0);
    // The expected code is BV_INVALID_ARGS, so the limit must be checked on the config itself and
    // not left to a comparison with the object's stored layout, which is all zeros. The largest
    // uint32_t is included because multiplying it by a sample size could wrap around.
    for (uint32_t channels : {33u, 64u, 0xFFFFFFFFu}) {
        EXPECT_EQ(kind.reinit(f.get(), bv_format_f32, channels, 0), BV_INVALID_ARGS);
        EXPECT_TRUE(f.bytes == zero);
    }
}

TEST_P(FilterContract, ProcessChecksItsArgumentsAndTheObject) {
    const filter_kind& kind = GetParam();
    object f(kind);
    ASSERT_EQ(kind.init(f.get(), bv_format_f32, 2, 0), BV_SUCCESS);
    // Four stereo frames, matching the 4 passed to process below.
    float in[8] = {0.5f, -0.5f, 0.25f, 0.125f, 1, 0, -1, 0};
    float out[8] = {};
    EXPECT_EQ(kind.process(nullptr, out, in, 4), BV_INVALID_ARGS);
    EXPECT_EQ(kind.process(f.get(), nullptr, in, 4), BV_INVALID_ARGS);
    EXPECT_EQ(kind.process(f.get(), out, nullptr, 4), BV_INVALID_ARGS);
    // No frames is a valid request and succeeds, unlike a null buffer.
    EXPECT_EQ(kind.process(f.get(), out, in, 0), BV_SUCCESS);
    // A latency query has no error code to return, so a null filter reports 0.
    EXPECT_EQ(kind.get_latency(nullptr), 0u);
    EXPECT_EQ(kind.get_latency(f.get()), kind.latency);

    // An object whose init failed has no layout and must write nothing.
    object failed(kind);
    // An unsupported format is used this time, so a failed init is covered by another route than
    // the zero channel count.
    ASSERT_EQ(kind.init(failed.get(), bv_format_u8, 2, 0), BV_INVALID_ARGS);
    const float untouched[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    std::memcpy(out, untouched, sizeof(out));
    // The arguments are all valid here and the object is at fault, hence BV_INVALID_OPERATION
    // instead of BV_INVALID_ARGS. The sevens in out would reveal even a single written sample.
    EXPECT_EQ(kind.process(failed.get(), out, in, 4), BV_INVALID_OPERATION);
    EXPECT_TRUE(same_bytes(out, untouched, sizeof(out)));
}

std::string kind_name(const testing::TestParamInfo<filter_kind>& info) {
    return info.param.name;
}

// Adds the format because each kind occurs twice in FilterBlocks and GoogleTest requires unique
// names: lpf_order5 becomes lpf_order5_f32 and lpf_order5_s16.
std::string
kind_format_name(const testing::TestParamInfo<std::tuple<filter_kind, bv_format>>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == bv_format_f32 ? "_f32" : "_s16");
}

// Registers both suites for one component. The kinds argument is the name of a function, called
// once for each suite. The component becomes the prefix of the test names, so it must be different
// in every use. The four low-pass kinds, for example, give four FilterContract instances and, with
// two formats, eight for FilterBlocks. The final semicolon is left to the caller.
#define BV_FILTER_SUITES(component, kinds)                                                         \
    INSTANTIATE_TEST_SUITE_P(component, FilterContract, testing::ValuesIn(kinds()), kind_name);    \
    INSTANTIATE_TEST_SUITE_P(component, FilterBlocks,                                              \
                             testing::Combine(testing::ValuesIn(kinds()),                          \
                                              testing::Values(bv_format_f32, bv_format_s16)),      \
                             kind_format_name)

// A new filter type joins all the tests above by being added to one of these lists; a new
// component needs its own list and a line here.
BV_FILTER_SUITES(Biquad, biquad_kinds);
BV_FILTER_SUITES(LowPass, lowpass_kinds);
BV_FILTER_SUITES(HighPass, highpass_kinds);
BV_FILTER_SUITES(BandPass, bandpass_kinds);
BV_FILTER_SUITES(Equalizer, equalizer_kinds);

} // namespace
