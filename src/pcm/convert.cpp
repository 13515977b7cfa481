// Sample-format conversion: the exported routines, kernel selection and the dithered loops.
#include "core/format.h"
#include "pcm/convert_kernels.h"
#include "pcm/lcg.h"

#include <cstddef>
#include <cstring>

namespace bv::pcm {

bool cpu_supports_avx2() {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    // Also covers the operating system saving the YMM registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    // Other processors and compilers without the GNU builtins report no support, so the AVX2
    // kernels stay unused there.
    return false;
#endif
}

bool cpu_supports_avx512f() {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    // The builtin requires this call when the query may run before static constructors have done
    // so; repeating it does no harm.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
#else
    return false;
#endif
}

namespace {

// The table starts with every entry null and is filled in two layers, narrow kernels first and
// wide ones over them. An entry that stays null is valid and means that convert_plain uses the
// scalar formula alone.
convert_kernel_table choose_kernels() {
    convert_kernel_table chosen{};
    const convert_kernel_table* narrow = sse2_convert_kernels();
    const convert_kernel_table* wide = avx2_convert_kernels();
    if (narrow != nullptr) chosen = *narrow;
    if (wide != nullptr) {
        // Entry by entry: a kernel missing from the wide set keeps the narrow one.
        for (const auto entry : kConvertKernelEntries) {
            if (wide->*entry != nullptr) chosen.*entry = wide->*entry;
        }
    }
    return chosen;
}

} // namespace

const convert_kernel_table* sse2_convert_kernels() {
    return sse2_convert_kernels_built();
}

// Null means either that the processor lacks AVX2 or that the built table itself is null, and
// choose_kernels treats both alike. The processor is asked only on the first call.
const convert_kernel_table* avx2_convert_kernels() {
    static const bool usable = cpu_supports_avx2();
    return usable ? avx2_convert_kernels_built() : nullptr;
}

// The choice is made on first use and then stays fixed for the process. Initialisation of a local
// static is synchronised by the language, so first conversions on several threads see one finished
// table.
const convert_kernel_table& active_convert_kernels() {
    static const convert_kernel_table chosen = choose_kernels();
    return chosen;
}

} // namespace bv::pcm

namespace {

using namespace bv::pcm;

// Sample formats as seen by the loops: how wide a sample is and how it is read and written.
struct u8_io {
    static constexpr size_t bytes = 1;
    static uint8_t read(const unsigned char* p) { return read_u8(p); }
    static void write(unsigned char* p, uint8_t v) { write_u8(p, v); }
};
struct s16_io {
    static constexpr size_t bytes = 2;
    static int16_t read(const unsigned char* p) { return read_s16(p); }
    static void write(unsigned char* p, int16_t v) { write_s16(p, v); }
};
struct s24_io {
    // Samples are packed in three bytes but travel through the formulas as int32_t, so the stride
    // must come from this constant and not from the size of the value type.
    static constexpr size_t bytes = 3;
    static int32_t read(const unsigned char* p) { return read_s24(p); }
    static void write(unsigned char* p, int32_t v) { write_s24(p, v); }
};
struct s32_io {
    static constexpr size_t bytes = 4;
    static int32_t read(const unsigned char* p) { return read_s32(p); }
    static void write(unsigned char* p, int32_t v) { write_s32(p, v); }
};
struct f32_io {
    static constexpr size_t bytes = 4;
    static float read(const unsigned char* p) { return read_f32(p); }
    static void write(unsigned char* p, float v) { write_f32(p, v); }
};

// Returning early on a count of 0 keeps memmove from being called with pointers that may be null.
// memmove instead of memcpy allows the two buffers to overlap partly.
void copy_samples(void* dst, const void* src, uint64_t count, size_t bytesPerSample) {
    if (dst == src || count == 0) return;
    std::memmove(dst, src, static_cast<size_t>(count) * bytesPerSample);
}

// Samples [begin, count) one at a time. Each sample is read before it is written, and the write
// never reaches past the read, so narrowing and same-size conversions work in place.
template <class In, class Out, class Fn>
void convert_scalar(void* dst, const void* src, uint64_t begin, uint64_t count, Fn fn) {
    unsigned char* out = static_cast<unsigned char*>(dst);
    const unsigned char* in = static_cast<const unsigned char*>(src);
    for (uint64_t i = begin; i < count; ++i) {
        // Going from s16 to u8, sample 5 is read from bytes 10 and 11 and written to byte 5, which
        // was consumed long before. Widening in place would break: from u8 to s16, writing sample
        // 1 to bytes 2 and 3 destroys source samples 2 and 3 before they are read.
        Out::write(out + i * Out::bytes, fn(In::read(in + i * In::bytes)));
    }
}

// The vector kernel for whole blocks, the formula for the rest.
template <class In, class Out, convert_kernel convert_kernel_table::*Kernel, class Fn>
void convert_plain(void* dst, const void* src, uint64_t count, Fn fn) {
    const convert_kernel kernel = active_convert_kernels().*Kernel;
    // A kernel returns how many samples it converted from the start, and the scalar loop resumes
    // at that index: if it reports 96 of 100, samples 96 to 99 are left. Without a kernel the
    // scalar loop takes everything from 0. Kernel and formula must agree, or the output would
    // change at the seam.
    const uint64_t done = kernel != nullptr ? kernel(dst, src, count) : 0;
    convert_scalar<In, Out>(dst, src, done, count, fn);
}

// The generator is serial, so dithered conversion stays scalar: one copy of the process state,
// drawn from in sample order, stored back once.
template <class In, class Out, bv_dither_mode Mode, auto Bounds, auto Formula>
void convert_with_dither(void* dst, const void* src, uint64_t count) {
    unsigned char* out = static_cast<unsigned char*>(dst);
    const unsigned char* in = static_cast<const unsigned char*>(src);
    // The generator advances in this local copy, so the shared state does not move until the store
    // after the loop; returning in between would lose the draws.
    bv_lcg g = bv::dither_lcg_take();
    for (uint64_t i = 0; i < count; ++i) {
        const auto x = In::read(in + i * In::bytes);
        Out::write(out + i * Out::bytes, Formula(x, dither_value(g, Mode, Bounds)));
    }
    bv::dither_lcg_store(g);
}

template <class In, class Out, convert_kernel convert_kernel_table::*Kernel, auto Bounds,
          auto Formula>
void convert_ditherable(void* dst, const void* src, uint64_t count, bv_dither_mode mode) {
    // An empty conversion returns before the dither state is taken or stored, whatever the mode.
    if (count == 0) return;
    switch (mode) {
        case bv_dither_mode_rectangle:
            convert_with_dither<In, Out, bv_dither_mode_rectangle, Bounds, Formula>(dst, src,
                                                                                    count);
            return;
        case bv_dither_mode_triangle:
            convert_with_dither<In, Out, bv_dither_mode_triangle, Bounds, Formula>(dst, src, count);
            return;
        // Unknown dither modes are treated like none and go on to the undithered path below.
        case bv_dither_mode_none:
        default: break;
    }
    using dither_type = decltype(Bounds.lo);
    // The same formula serves both paths; here it gets a zero dither in the type of the bounds,
    // integer or floating point. Only this path can use a vector kernel.
    convert_plain<In, Out, Kernel>(dst, src, count,
                                   [](auto x) { return Formula(x, dither_type{}); });
}

// Token pasting builds the type and member names: BV_PLAIN(u8, s16, ...) selects u8_io, s16_io and
// the table entry u8_to_s16. The expansion uses dst, src and count from the function around it, so
// those parameter names must stay. The lambda passes the formula as a callable object.
#define BV_PLAIN(in, out, formula)                                                                 \
    convert_plain<in##_io, out##_io, &convert_kernel_table::in##_to_##out>(                        \
        dst, src, count, [](auto x) { return formula(x); })

// This one also needs a parameter named ditherMode. The pasted name is used twice, as the kernel's
// table entry and as the formula function, so the two must keep the same spelling.
#define BV_DITHERABLE(in, out, bounds)                                                             \
    convert_ditherable<in##_io, out##_io, &convert_kernel_table::in##_to_##out, bounds,            \
                       in##_to_##out>(dst, src, count, ditherMode)

using convert_routine = void (*)(void*, const void*, uint64_t, bv_dither_mode);

} // namespace

extern "C" {

// The dither mode is unnamed and ignored here, but it must remain in the signature: all
// conversions share the convert_routine type so that bv_pcm_convert can call them through one
// table.
BV_API void bv_pcm_u8_to_u8(void* dst, const void* src, uint64_t count, bv_dither_mode) {
    copy_samples(dst, src, count, 1);
}
BV_API void bv_pcm_u8_to_s16(void* dst, const void* src, uint64_t count, bv_dither_mode) {
    BV_PLAIN(u8, s16, u8_to_s16);
}
BV_API void bv_pcm_u8_to_s24(void* dst, const void* src, uint64_t count, bv_dither_mode) {
    BV_PLAIN(u8, s24, u8_to_s24);
}
BV_API void bv_pcm_u8_to_s32(void* dst, const void* src, uint64_t count, bv_dither_mode) {
    BV_PLAIN(u8, s32, u8_to_s32);
}
BV_API void bv_pcm_u8_to_f32(void* dst, const void* src, uint64_t count, bv_dither_mode) {
    BV_PLAIN(u8, f32, u8_to_f32);
}

// Dither applies only where the target is u8 or s16 and the source is a wider integer format or
// f32. The bounds depend on the source as well as the target.
BV_API void bv_pcm_s16_to_u8(void* dst, const void* src, uint64_t count,
                             bv_dither_mode ditherMode) {
    BV_DITHERABLE(s16, u8, kDitherToU8FromS16);
}
BV_API void bv_pcm_s16_to_s16(void* dst, const void* src, uint64_t count, bv_dither_mode) {
    copy_samples(dst, src, count, 2);
}
BV_API void bv_pcm_s16_to_s24(void* dst, const void* src, uint64_t count, bv_dither_mode) {
    BV_PLAIN(s16, s24, s16_to_s24);
}
BV_API void bv_pcm_s16_to_s32(void* dst, const void* src, uint64_t count, bv_dither_mode) {
    BV_PLAIN(s16, s32, s16_to_s32);
}
BV_API void bv_pcm_s16_to_f32(void* dst, const void* src, uint64_t count, bv_dither_mode) {
    BV_PLAIN(s16, f32, s16_to_f32);
}

// s24 and s32 sources share the same bounds for a given target.
BV_API void bv_pcm_s24_to_u8(void* dst, const void* src, uint64_t count,
                             bv_dither_mode ditherMode) {
    BV_DITHERABLE(s24, u8, kDitherToU8FromWide);
}
BV_API void bv_pcm_s24_to_s16(void* dst, const void* src, uint64_t count,
                              bv_dither_mode ditherMode) {
    BV_DITHERABLE(s24, s16, kDitherToS16FromWide);
}
BV_API void bv_pcm_s24_to_s24(void* dst, const void* src, uint64_t count, bv_dither_mode) {
    copy_samples(dst, src, count, 3);
}
BV_API void bv_pcm_s24_to_s32(void* dst, const void* src, uint64_t count, bv_dither_mode) {
    BV_PLAIN(s24, s32, s24_to_s32);
}
BV_API void bv_pcm_s24_to_f32(void* dst, const void* src, uint64_t count, bv_dither_mode) {
    BV_PLAIN(s24, f32, s24_to_f32);
}

BV_API void bv_pcm_s32_to_u8(void* dst, const void* src, uint64_t count,
                             bv_dither_mode ditherMode) {
    BV_DITHERABLE(s32, u8, kDitherToU8FromWide);
}
BV_API void bv_pcm_s32_to_s16(void* dst, const void* src, uint64_t count,
                              bv_dither_mode ditherMode) {
    BV_DITHERABLE(s32, s16, kDitherToS16FromWide);
}
// Although this narrows, the dither mode has no effect: s24 targets are converted without dither
// from every source.
BV_API void bv_pcm_s32_to_s24(void* dst, const void* src, uint64_t count, bv_dither_mode) {
    BV_PLAIN(s32, s24, s32_to_s24);
}
BV_API void bv_pcm_s32_to_s32(void* dst, const void* src, uint64_t count, bv_dither_mode) {
    copy_samples(dst, src, count, 4);
}
BV_API void bv_pcm_s32_to_f32(void* dst, const void* src, uint64_t count, bv_dither_mode) {
    BV_PLAIN(s32, f32, s32_to_f32);
}

BV_API void bv_pcm_f32_to_u8(void* dst, const void* src, uint64_t count,
                             bv_dither_mode ditherMode) {
    BV_DITHERABLE(f32, u8, kDitherToU8FromF32);
}
BV_API void bv_pcm_f32_to_s16(void* dst, const void* src, uint64_t count,
                              bv_dither_mode ditherMode) {
    BV_DITHERABLE(f32, s16, kDitherToS16FromF32);
}
BV_API void bv_pcm_f32_to_s24(void* dst, const void* src, uint64_t count, bv_dither_mode) {
    BV_PLAIN(f32, s24, f32_to_s24);
}
BV_API void bv_pcm_f32_to_s32(void* dst, const void* src, uint64_t count, bv_dither_mode) {
    BV_PLAIN(f32, s32, f32_to_s32);
}
BV_API void bv_pcm_f32_to_f32(void* dst, const void* src, uint64_t count, bv_dither_mode) {
    copy_samples(dst, src, count, 4);
}

// The table relies on the five formats having consecutive enum values in the order u8, s16, s24,
// s32, f32. A new format, or a new order, needs the table, the range check and the row order
// changed together.
BV_API void bv_pcm_convert(void* dst, bv_format formatOut, const void* src, bv_format formatIn,
                           uint64_t sampleCount, bv_dither_mode ditherMode) {
    // Indexed [in][out] from bv_format_u8; equal formats never reach it.
    static constexpr convert_routine kRoutines[5][5] = {
        {nullptr, bv_pcm_u8_to_s16, bv_pcm_u8_to_s24, bv_pcm_u8_to_s32, bv_pcm_u8_to_f32},
        {bv_pcm_s16_to_u8, nullptr, bv_pcm_s16_to_s24, bv_pcm_s16_to_s32, bv_pcm_s16_to_f32},
        {bv_pcm_s24_to_u8, bv_pcm_s24_to_s16, nullptr, bv_pcm_s24_to_s32, bv_pcm_s24_to_f32},
        {bv_pcm_s32_to_u8, bv_pcm_s32_to_s16, bv_pcm_s32_to_s24, nullptr, bv_pcm_s32_to_f32},
        {bv_pcm_f32_to_u8, bv_pcm_f32_to_s16, bv_pcm_f32_to_s24, bv_pcm_f32_to_s32, nullptr},
    };
    // Unsigned, so that negative values fail the range check too.
    const auto in = static_cast<unsigned>(formatIn) - static_cast<unsigned>(bv_format_u8);
    const auto out = static_cast<unsigned>(formatOut) - static_cast<unsigned>(bv_format_u8);
    // A value one below bv_format_u8 wraps to the largest unsigned number and is caught here.
    // Unsupported formats on either side return without writing to dst, and the caller gets no
    // error.
    if (in >= 5 || out >= 5) return;
    // This branch must come before the table call, because the diagonal entries are null. Equal
    // formats are copied bit for bit and the dither mode is ignored.
    if (in == out) {
        copy_samples(dst, src, sampleCount, bv_get_bytes_per_sample(formatIn));
        return;
    }
    kRoutines[in][out](dst, src, sampleCount, ditherMode);
}

BV_API void bv_convert_pcm_frames_format(void* dst, bv_format formatOut, const void* src,
                                         bv_format formatIn, uint64_t frameCount, uint32_t channels,
                                         bv_dither_mode ditherMode) {
    // Samples are counted across all channels, so 480 stereo frames become 960 samples. The
    // product is formed in 64 bits because frameCount is uint64_t.
    bv_pcm_convert(dst, formatOut, src, formatIn, frameCount * channels, ditherMode);
}

} // extern "C"

#undef BV_PLAIN
#undef BV_DITHERABLE
