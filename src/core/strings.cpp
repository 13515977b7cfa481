// Bounded string routines with the same results on every platform: 0, EINVAL (22) or ERANGE (34),
// as plain numbers rather than the platform's errno values.
#include "memory.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace {

constexpr int kOk = 0;
constexpr int kInvalid = 22;
constexpr int kRange = 34;

// Sizes count elements of Char, not bytes. The null and zero-size checks come first because every
// later failure writes dst[0] to leave an empty string.
template <typename Char> int copy_bounded(Char* dst, size_t dstSize, const Char* src) {
    if (dst == nullptr) return kInvalid;
    if (dstSize == 0) return kRange;
    if (src == nullptr) {
        dst[0] = 0;
        return kInvalid;
    }
    // The terminator is copied inside the loop, so success needs length + 1 elements: "abc" fits
    // in 4, but with 3 the loop ends without a terminator, dst is emptied and 34 is returned. At
    // most dstSize elements of src are read.
    for (size_t i = 0; i < dstSize; ++i) {
        dst[i] = src[i];
        if (src[i] == 0) return kOk;
    }
    dst[0] = 0;
    return kRange;
}

template <typename Char> size_t length_of(const Char* s) {
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

// Returns a new block holding src and its terminator, or null when src is null or the allocation
// fails. Nothing here keeps the pointer, so releasing the block is up to the caller.
template <typename Char>
Char* copy_string(const Char* src, const bv_allocation_callbacks* pAllocationCallbacks) {
    if (src == nullptr) return nullptr;
    const size_t length = length_of(src);
    const size_t bytes = (length + 1) * sizeof(Char);
    // Null callbacks must be sorted out here, since bv::allocate is given the dereferenced struct.
    void* block = pAllocationCallbacks == nullptr ? bv_malloc(bytes, nullptr)
                                                  : bv::allocate(*pAllocationCallbacks, bytes);
    if (block == nullptr) return nullptr;
    std::memcpy(block, src, bytes);
    return static_cast<Char*>(block);
}

} // namespace

extern "C" {

BV_API int bv_strcpy_s(char* dst, size_t dstSizeInBytes, const char* src) {
    return copy_bounded(dst, dstSizeInBytes, src);
}

// dstCap is a number of wchar_t elements; passing a byte count would let the copy run past the
// buffer.
BV_API int bv_wcscpy_s(wchar_t* dst, size_t dstCap, const wchar_t* src) {
    return copy_bounded(dst, dstCap, src);
}

BV_API int bv_strncpy_s(char* dst, size_t dstSizeInBytes, const char* src, size_t count) {
    if (dst == nullptr) return kInvalid;
    if (dstSizeInBytes == 0) return kRange;
    if (src == nullptr) {
        dst[0] = '\0';
        return kInvalid;
    }
    // A count of SIZE_MAX asks for truncation instead of an error. With a 4-byte dst and "abcdef",
    // SIZE_MAX stores "abc" and returns 0, count 3 does the same, and count 4 empties dst and
    // returns 34.
    const bool truncate = count == SIZE_MAX;
    const size_t limit = (truncate || count >= dstSizeInBytes) ? dstSizeInBytes - 1 : count;
    size_t i = 0;
    while (i < limit && src[i] != '\0') {
        dst[i] = src[i];
        ++i;
    }
    if (src[i] == '\0' || i == count || truncate) {
        dst[i] = '\0';
        return kOk;
    }
    dst[0] = '\0';
    return kRange;
}

BV_API int bv_strcat_s(char* dst, size_t dstSizeInBytes, const char* src) {
    if (dst == nullptr) return kInvalid;
    if (dstSizeInBytes == 0) return kRange;
    if (src == nullptr) {
        dst[0] = '\0';
        return kInvalid;
    }
    const void* end = std::memchr(dst, '\0', dstSizeInBytes);
    if (end == nullptr) return kInvalid;
    const size_t used = static_cast<size_t>(static_cast<const char*>(end) - dst);
    // room includes the place of the old terminator, which the first copied character overwrites.
    // On overflow the original text is therefore lost too, and dst becomes empty.
    const size_t room = dstSizeInBytes - used;
    for (size_t i = 0; i < room; ++i) {
        dst[used + i] = src[i];
        if (src[i] == '\0') return kOk;
    }
    dst[0] = '\0';
    return kRange;
}

BV_API int bv_strncat_s(char* dst, size_t dstSizeInBytes, const char* src, size_t count) {
    if (dst == nullptr) return kInvalid;
    if (dstSizeInBytes == 0) return kRange;
    // Unlike bv_strcat_s, a null src leaves dst as it was.
    if (src == nullptr) return kInvalid;
    const void* end = std::memchr(dst, '\0', dstSizeInBytes);
    if (end == nullptr) return kInvalid;
    const size_t used = static_cast<size_t>(static_cast<const char*>(end) - dst);
    const size_t room = dstSizeInBytes - used; // at least 1: the terminator's own place
    // Truncation caps n at room - 1, so the range check below can fail only for an explicit count.
    // The length is measured before anything is written.
    const size_t limit = count == SIZE_MAX ? room - 1 : count;
    size_t n = 0;
    while (n < limit && src[n] != '\0')
        ++n;
    // The appended characters and the terminator must all fit before dst[dstSize].
    if (n > room - 1) {
        dst[0] = '\0';
        return kRange;
    }
    std::memcpy(dst + used, src, n);
    dst[used + n] = '\0';
    return kOk;
}

BV_API int bv_itoa_s(int32_t value, char* dst, size_t dstSizeInBytes, int radix) {
    if (dst == nullptr || dstSizeInBytes == 0) return kInvalid;
    if (radix < 2 || radix > 36) {
        dst[0] = '\0';
        return kInvalid;
    }
    const bool negative = value < 0 && radix == 10;
    // Negating in unsigned arithmetic avoids signed overflow for INT32_MIN, whose magnitude
    // 2147483648 does not fit in int32_t.
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    size_t n = 0;
    // Digits come out lowest first, and the body runs at least once so that 0 gives "0". For -120
    // in radix 10 the buffer goes "021", "021-", then reversed "-120", which needs 5 bytes.
    do {
        if (n + 1 >= dstSizeInBytes) { // keep room for the terminator
            dst[0] = '\0';
            return kInvalid;
        }
        const uint32_t digit = magnitude % static_cast<uint32_t>(radix);
        dst[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
        magnitude /= static_cast<uint32_t>(radix);
    } while (magnitude != 0);
    if (negative) {
        if (n + 1 >= dstSizeInBytes) {
            dst[0] = '\0';
            return kInvalid;
        }
        dst[n++] = '-';
    }
    dst[n] = '\0';
    // n is at least 1 here, so n - 1 cannot wrap.
    for (size_t i = 0, j = n - 1; i < j; ++i, --j) {
        const char t = dst[i];
        dst[i] = dst[j];
        dst[j] = t;
    }
    return kOk;
}

// Null sorts before any string, even an empty one, and two nulls are equal. Bytes compare as
// unsigned, and the result is their difference, so only its sign matters.
BV_API int bv_strcmp(const char* str1, const char* str2) {
    if (str1 == str2) return 0;
    if (str1 == nullptr) return -1;
    if (str2 == nullptr) return 1;
    const auto* a = reinterpret_cast<const unsigned char*>(str1);
    const auto* b = reinterpret_cast<const unsigned char*>(str2);
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<int>(*a) - static_cast<int>(*b);
}

// Writes srcA followed by srcB, truncating silently: "abc" and "def" in 6 bytes give "abcde" and
// 0. A null srcB returns 22 but leaves the copy of srcA in dst.
BV_API int bv_strappend(char* dst, size_t dstSize, const char* srcA, const char* srcB) {
    if (dst == nullptr) return kInvalid;
    if (dstSize == 0) return kRange;
    if (srcA == nullptr) {
        dst[0] = '\0';
        return kInvalid;
    }
    int r = bv_strncpy_s(dst, dstSize, srcA, SIZE_MAX);
    if (r != kOk) return r;
    if (srcB == nullptr) return kInvalid;
    return bv_strncat_s(dst, dstSize, srcB, SIZE_MAX);
}

BV_API char* bv_copy_string(const char* src, const bv_allocation_callbacks* pAllocationCallbacks) {
    return copy_string(src, pAllocationCallbacks);
}

BV_API wchar_t* bv_copy_string_w(const wchar_t* src,
                                 const bv_allocation_callbacks* pAllocationCallbacks) {
    return copy_string(src, pAllocationCallbacks);
}

} // extern "C"
