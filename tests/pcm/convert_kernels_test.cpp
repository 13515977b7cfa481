// The vector conversion kernels against the per-sample formulas: every 8- and 16-bit input, wide
// sweeps of 24- and 32-bit inputs, and floats at every clamping and truncation edge; called
// directly (each instruction set the CPU has) and through the exported routines, with odd counts,
// misaligned buffers and in place.
#include "brivane.h"
#include "pcm/convert_kernels.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace bv::pcm;
using routine = void (*)(void*, const void*, uint64_t, bv_dither_mode);
using bytes = std::vector<unsigned char>;

struct pair_info {
    const char* name;
    bv_format in;
    bv_format out;
    routine fn;
    convert_kernel convert_kernel_table::*kernel;
    void (*formula)(unsigned char* out, const unsigned char* in); // undithered
};

#define BV_PAIR(in, out, expr)                                                                     \
    pair_info {                                                                                    \
#in "_to_" #out, bv_format_##in, bv_format_##out, bv_pcm_##in##_to_##out,                  \
            &convert_kernel_table::in##_to_##out,                                                  \
            [](unsigned char* o, const unsigned char* i) { write_##out(o, expr); }                 \
    }

const pair_info kPairs[] = {
    BV_PAIR(u8, s16, u8_to_s16(read_u8(i))),
    BV_PAIR(u8, s24, u8_to_s24(read_u8(i))),
    BV_PAIR(u8, s32, u8_to_s32(read_u8(i))),
    BV_PAIR(u8, f32, u8_to_f32(read_u8(i))),
    BV_PAIR(s16, u8, s16_to_u8(read_s16(i), 0)),
    BV_PAIR(s16, s24, s16_to_s24(read_s16(i))),
    BV_PAIR(s16, s32, s16_to_s32(read_s16(i))),
    BV_PAIR(s16, f32, s16_to_f32(read_s16(i))),
    BV_PAIR(s24, u8, s24_to_u8(read_s24(i), 0)),
    BV_PAIR(s24, s16, s24_to_s16(read_s24(i), 0)),
    BV_PAIR(s24, s32, s24_to_s32(read_s24(i))),
    BV_PAIR(s24, f32, s24_to_f32(read_s24(i))),
    BV_PAIR(s32, u8, s32_to_u8(read_s32(i), 0)),
    BV_PAIR(s32, s16, s32_to_s16(read_s32(i), 0)),
    BV_PAIR(s32, s24, s32_to_s24(read_s32(i))),
    BV_PAIR(s32, f32, s32_to_f32(read_s32(i))),
    BV_PAIR(f32, u8, f32_to_u8(read_f32(i), 0.0f)),
    BV_PAIR(f32, s16, f32_to_s16(read_f32(i), 0.0f)),
    BV_PAIR(f32, s24, f32_to_s24(read_f32(i))),
    BV_PAIR(f32, s32, f32_to_s32(read_f32(i))),
};

#undef BV_PAIR

size_t size_of(bv_format f) {
    return bv_get_bytes_per_sample(f);
}

template <class T> void append(bytes& b, T v) {
    const size_t at = b.size();
    b.resize(at + sizeof v);
    std::memcpy(&b[at], &v, sizeof v);
}
void append_s24(bytes& b, int32_t v) {
    const size_t at = b.size();
    b.resize(at + 3);
    write_s24(&b[at], v);
}

// Float inputs: the special values, every value next to a truncation boundary of the s16 and u8
// products, a sweep of the s24 and s32 boundaries, and random bit patterns of every exponent.
bytes float_inputs() {
    std::vector<float> v = {0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            0.5f,
                            -0.5f,
                            2.0f,
                            -2.0f,
                            1e30f,
                            -1e30f,
                            FLT_MAX,
                            -FLT_MAX,
                            FLT_MIN,
                            -FLT_MIN,
                            FLT_TRUE_MIN,
                            -FLT_TRUE_MIN,
                            1e-40f,
                            -1e-40f,
                            std::nextafter(FLT_MIN, 0.0f),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::signaling_NaN(),
                            2147483648.0f,
                            -2147483648.0f,
                            65536.0f,
                            -65537.0f,
                            0.99999f};
    for (const float edge : {1.0f, -1.0f}) {
        float x = edge;
        for (int k = 0; k < 8; ++k)
            x = std::nextafter(x, 0.0f), v.push_back(x);
        x = edge;
        for (int k = 0; k < 8; ++k)
            x = std::nextafter(x, 2.0f * edge), v.push_back(x);
    }
    auto around = [&v](float x) {
        v.push_back(std::nextafter(x, -3.0f));
        v.push_back(x);
        v.push_back(std::nextafter(x, 3.0f));
    };
    for (int k = -32767; k <= 32767; ++k)
        around(static_cast<float>(k) / 32767.0f);
    for (int k = 0; k <= 255; ++k)
        around(static_cast<float>(k) / 127.5f - 1.0f);
    for (int k = -8388607; k <= 8388607; k += 4099)
        around(static_cast<float>(k) / 8388607.0f);
    for (int64_t k = -2147483647; k <= 2147483647; k += 1048573) {
        around(static_cast<float>(static_cast<double>(k) / 2147483647.0));
    }
    std::mt19937 rng(12345);
    for (int k = 0; k < 100000; ++k) {
        const uint32_t b = static_cast<uint32_t>(rng());
        float f;
        std::memcpy(&f, &b, sizeof f);
        v.push_back(f);
    }
    std::uniform_real_distribution<float> unit(-1.25f, 1.25f);
    for (int k = 0; k < 100000; ++k)
        v.push_back(unit(rng));
    bytes b;
    for (const float f : v)
        append(b, f);
    return b;
}

// Every u8 and s16 value; s24 and s32 as every value of their top 16 bits with low bits at the
// edges of the shifts the conversions make.
bytes inputs_of(bv_format f) {
    bytes b;
    switch (f) {
        case bv_format_u8:
            for (int x = 0; x < 256; ++x)
                append(b, static_cast<uint8_t>(x));
            for (int x = 255; x >= 0; --x)
                append(b, static_cast<uint8_t>(x));
            break;
        case bv_format_s16:
            for (int x = -32768; x <= 32767; ++x)
                append(b, static_cast<int16_t>(x));
            break;
        case bv_format_s24:
            for (uint32_t hi = 0; hi < 65536; ++hi) {
                for (const uint32_t lo : {0x00u, 0x01u, 0x7fu, 0x80u, 0xffu}) {
                    append_s24(b, static_cast<int32_t>((hi << 8 | lo) << 8) >> 8);
                }
            }
            break;
        case bv_format_s32:
            for (uint32_t hi = 0; hi < 65536; ++hi) {
                for (const uint32_t lo : {0x0000u, 0x0001u, 0x7fffu, 0x8000u, 0xffffu}) {
                    append(b, static_cast<int32_t>(hi << 16 | lo));
                }
            }
            break;
        case bv_format_f32: return float_inputs();
        default: break;
    }
    return b;
}

struct pair_data {
    const pair_info* pair;
    size_t inBytes;
    size_t outBytes;
    size_t count;
    bytes in;
    bytes expected;
};

pair_data prepare(const pair_info& p) {
    pair_data d{&p, size_of(p.in), size_of(p.out), 0, inputs_of(p.in), {}};
    d.count = d.in.size() / d.inBytes;
    d.expected.resize(d.count * d.outBytes);
    for (size_t i = 0; i < d.count; ++i)
        p.formula(&d.expected[i * d.outBytes], &d.in[i * d.inBytes]);
    return d;
}

const std::vector<pair_data>& all_pair_data() {
    static const std::vector<pair_data> data = [] {
        std::vector<pair_data> v;
        for (const pair_info& p : kPairs)
            v.push_back(prepare(p));
        return v;
    }();
    return data;
}

std::string hex(const unsigned char* p, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p[i]);
        s += buf;
    }
    return s;
}

// "" when out[0, done) holds the expected samples for input samples [0, done), otherwise a
// description of the first difference.
std::string compare(const pair_data& d, const unsigned char* out, size_t done) {
    for (size_t i = 0; i < done; ++i) {
        if (std::memcmp(out + i * d.outBytes, &d.expected[i * d.outBytes], d.outBytes) != 0) {
            return std::string(d.pair->name) + " sample " + std::to_string(i) + " input " +
                   hex(&d.in[i * d.inBytes], d.inBytes) + " gave " +
                   hex(out + i * d.outBytes, d.outBytes) + ", expected " +
                   hex(&d.expected[i * d.outBytes], d.outBytes);
        }
    }
    return "";
}

constexpr unsigned char kGuard = 0xa7;

struct layout {
    size_t inOffset;
    size_t outOffset;
    size_t count;
};

// The whole input aligned, then misaligned with an odd count, then every short count.
std::vector<layout> layouts(size_t n) {
    std::vector<layout> v = {{0, 0, n}, {1, 3, n - 5}};
    for (size_t c = 0; c <= 80 && c <= n; ++c)
        v.push_back({2, 1, c});
    return v;
}

// Index of the first byte in [from, to) that is not the guard byte, or `to`.
size_t first_unguarded(const bytes& b, size_t from, size_t to) {
    while (from < to && b[from] == kGuard)
        ++from;
    return from;
}

// Runs `convert` (returning how many samples it did) on the input copied to inOffset, writing at
// outOffset of a guarded buffer, and checks the samples done and that nothing else was touched.
template <class Convert> void check_layouts(const pair_data& d, Convert convert, bool mustFinish) {
    for (const layout& l : layouts(d.count)) {
        bytes in(l.inOffset + l.count * d.inBytes);
        std::memcpy(&in[l.inOffset], d.in.data(), l.count * d.inBytes);
        bytes out(l.outOffset + l.count * d.outBytes + 16, kGuard);
        unsigned char* o = &out[l.outOffset];
        const uint64_t done = convert(o, &in[l.inOffset], l.count);
        ASSERT_LE(done, l.count) << d.pair->name;
        if (mustFinish) {
            ASSERT_EQ(done, l.count) << d.pair->name;
        } else {
            // Kernels leave at most a partial block to the scalar tail.
            ASSERT_LT(l.count - done, 64u) << d.pair->name << " count " << l.count;
        }
        ASSERT_EQ(compare(d, o, done), "")
            << "count " << l.count << " offsets " << l.inOffset << "/" << l.outOffset;
        ASSERT_EQ(first_unguarded(out, 0, l.outOffset), l.outOffset) << "wrote before the output";
        const size_t end = l.outOffset + done * d.outBytes;
        ASSERT_EQ(first_unguarded(out, end, out.size()), out.size())
            << "wrote past sample " << done << " of " << l.count;
    }
}

// dst == src: for pairs whose output sample is not wider than the input sample.
template <class Convert> void check_in_place(const pair_data& d, Convert convert, bool mustFinish) {
    if (d.outBytes > d.inBytes) return;
    const size_t count = d.count - 3;
    bytes buffer(1 + d.in.size());
    std::memcpy(&buffer[1], d.in.data(), d.in.size());
    const uint64_t done = convert(&buffer[1], &buffer[1], count);
    if (mustFinish) {
        ASSERT_EQ(done, count) << d.pair->name;
    }
    ASSERT_EQ(compare(d, &buffer[1], done), "") << "in place";
}

void check_kernel_set(const convert_kernel_table& table) {
    for (const pair_data& d : all_pair_data()) {
        const convert_kernel kernel = table.*(d.pair->kernel);
        if (kernel == nullptr) continue;
        SCOPED_TRACE(d.pair->name);
        check_layouts(d, kernel, false);
        check_in_place(d, kernel, false);
    }
}

} // namespace

TEST(PcmKernels, Sse2MatchFormulas) {
    const convert_kernel_table* table = sse2_convert_kernels();
#if defined(__x86_64__)
    ASSERT_NE(table, nullptr) << "SSE2 is the x86-64 baseline";
#endif
    if (table == nullptr) GTEST_SKIP() << "no SSE2 kernels in this build";
    check_kernel_set(*table);
}

TEST(PcmKernels, Avx2MatchFormulas) {
    const convert_kernel_table* table = avx2_convert_kernels();
    if (table == nullptr) GTEST_SKIP() << "this CPU (or build) has no AVX2";
    check_kernel_set(*table);
}

TEST(PcmKernels, ExportedRoutinesMatchFormulas) {
    for (const pair_data& d : all_pair_data()) {
        SCOPED_TRACE(d.pair->name);
        auto run = [&d](void* dst, const void* src, uint64_t count) {
            d.pair->fn(dst, src, count, bv_dither_mode_none);
            return count;
        };
        check_layouts(d, run, true);
        check_in_place(d, run, true);
    }
}

// The exported routines use the widest kernels the CPU runs and fall back entry by entry; the
// conversions on every audio path always have a vector form on x86-64.
TEST(PcmKernels, ActiveSetIsWidestAvailable) {
    const convert_kernel_table& active = active_convert_kernels();
    const convert_kernel_table* sse2 = sse2_convert_kernels();
    const convert_kernel_table* avx2 = avx2_convert_kernels();
    for (const auto entry : kConvertKernelEntries) {
        convert_kernel expected = nullptr;
        if (sse2 != nullptr) expected = sse2->*entry;
        if (avx2 != nullptr && avx2->*entry != nullptr) expected = avx2->*entry;
        EXPECT_EQ(active.*entry, expected);
    }
#if defined(__x86_64__)
    for (const auto entry :
         {&convert_kernel_table::f32_to_s16, &convert_kernel_table::s16_to_f32,
          &convert_kernel_table::s16_to_s32, &convert_kernel_table::s32_to_s16,
          &convert_kernel_table::u8_to_s16, &convert_kernel_table::s16_to_u8,
          &convert_kernel_table::s32_to_f32, &convert_kernel_table::f32_to_s32}) {
        EXPECT_NE(sse2->*entry, nullptr);
    }
#endif
}
