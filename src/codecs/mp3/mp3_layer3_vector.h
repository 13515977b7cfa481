// Four floats at a time for the Layer III transforms: the compiler's vector extension, SSE2 on
// x86-64, lane by lane on targets without vectors. The arithmetic of each lane is that of the
// scalar formula (no contraction), so vector and scalar loops round alike.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bv::mp3 {

typedef float f32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));
typedef uint32_t u32x4 __attribute__((vector_size(16)));

inline f32x4 load4(const float* p) {
    f32x4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, f32x4 v) {
    std::memcpy(p, &v, sizeof v);
}

// Whether any lane of a comparison result (0 or all ones per lane) is set.
inline bool any_lane(i32x4 mask) {
#if defined(__SSE2__)
    return _mm_movemask_epi8(reinterpret_cast<__m128i>(mask)) != 0;
#else
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}

inline f32x4 reverse4(f32x4 v) {
    return __builtin_shufflevector(v, v, 3, 2, 1, 0);
}

// Rows a..d become columns.
inline void transpose4(f32x4& a, f32x4& b, f32x4& c, f32x4& d) {
    const f32x4 ab01 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const f32x4 ab23 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const f32x4 cd01 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const f32x4 cd23 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(ab01, cd01, 0, 1, 4, 5);
    b = __builtin_shufflevector(ab01, cd01, 2, 3, 6, 7);
    c = __builtin_shufflevector(ab23, cd23, 0, 1, 4, 5);
    d = __builtin_shufflevector(ab23, cd23, 2, 3, 6, 7);
}

} // namespace bv::mp3
