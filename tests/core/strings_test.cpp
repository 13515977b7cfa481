/*
 * Checks the bounded string functions: copying, appending, number formatting, comparing, joining
 * and allocated copies. The copy and append functions return 0 on success, 22 for a bad argument
 * and 34 for a lack of room, and the tests look at the buffer as well as the number. When room
 * runs out, those functions leave an empty string, so cut-off text is not taken for a result. The
 * allocating copies return a pointer, or null on failure, and take the same callback record as
 * bv_free.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace {
// As a count this asks for as much as fits: the text is cut to the room and the call returns 0,
// where an ordinary count that does not fit gives 34.
constexpr size_t kAll = SIZE_MAX;
} // namespace

TEST(Strings, StrcpyS) {
    char dst[5];
    EXPECT_EQ(bv_strcpy_s(dst, 5, "abcd"), 0);
    EXPECT_STREQ(dst, "abcd");
    // Five letters and the terminator need 6 bytes. The earlier abcd is cleared too.
    EXPECT_EQ(bv_strcpy_s(dst, 5, "abcde"), 34);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(bv_strcpy_s(nullptr, 5, "a"), 22);
    EXPECT_EQ(bv_strcpy_s(dst, 0, "a"), 34);
    // Puts text in place first, so the empty string below shows that a null source clears dst.
    std::strcpy(dst, "xy");
    EXPECT_EQ(bv_strcpy_s(dst, 5, nullptr), 22);
    EXPECT_STREQ(dst, "");

    // Room is counted in characters, not bytes: 3 holds ab and its terminator.
    wchar_t wdst[3];
    EXPECT_EQ(bv_wcscpy_s(wdst, 3, L"ab"), 0);
    EXPECT_EQ(std::wcscmp(wdst, L"ab"), 0);
    EXPECT_EQ(bv_wcscpy_s(wdst, 3, L"abc"), 34);
    EXPECT_EQ(wdst[0], L'\0');
}

TEST(Strings, StrncpyS) {
    const struct {
        size_t dstSize;
        const char* src;
        size_t count;
        int result;
        const char* expected;
    } cases[] = {
        {4, "abcdef", kAll, 0, "abc"},                          // all ones truncates silently
        {8, "abcdef", 2, 0, "ab"},                              // exactly count characters
        {8, "abcdef", 6, 0, "abcdef"}, {8, "abc", 6, 0, "abc"}, // source ends first
        {4, "abcdef", 4, 34, ""}, // count >= dstSize and the source does not fit
        {4, "abc", 10, 0, "abc"}, // count >= dstSize, but the source fits
        {1, "a", kAll, 0, ""},
    };
    for (const auto& c : cases) {
        char dst[16];
        // The filler holds no zero byte, so the comparison cannot succeed by luck if the function
        // leaves out its terminator.
        std::memset(dst, 'z', sizeof(dst));
        EXPECT_EQ(bv_strncpy_s(dst, c.dstSize, c.src, c.count), c.result)
            << c.src << " " << c.count;
        EXPECT_STREQ(dst, c.expected);
    }
}

TEST(Strings, StrcatS) {
    char dst[8] = "ab";
    EXPECT_EQ(bv_strcat_s(dst, 8, "cde"), 0);
    EXPECT_STREQ(dst, "abcde");
    EXPECT_EQ(bv_strcat_s(dst, 8, "fg"), 0); // exactly fills the room with its terminator
    EXPECT_STREQ(dst, "abcdefg");
    EXPECT_EQ(bv_strcat_s(dst, 8, "h"), 34);
    EXPECT_STREQ(dst, "");

    // No terminator lies within the 4 bytes, so there is no end to append to. That counts as a bad
    // argument, and the bytes stay as they were.
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(bv_strcat_s(unterminated, 4, "x"), 22);
    EXPECT_EQ(std::memcmp(unterminated, "abcd", 4), 0);
}

TEST(Strings, StrncatSNeverWritesPastTheRoom) {
    // The guard byte after the room must survive every case.
    const struct {
        const char* initial;
        size_t dstSize;
        const char* src;
        size_t count;
        int result;
        const char* expected;
    } cases[] = {
        {"ab", 8, "cdef", 2, 0, "abcd"},    {"ab", 8, "cdef", kAll, 0, "abcdef"},
        {"ab", 5, "cdef", kAll, 0, "abcd"}, // truncated to the room
        {"ab", 5, "cd", 2, 0, "abcd"},      // source end meets the end of the room
        {"ab", 4, "cd", 2, 34, ""},         // would need the terminator at dst[4]
        {"ab", 4, "cdef", 2, 34, ""},       // the limit meets the end of the room
        {"abc", 4, "", 5, 0, "abc"},        {"abc", 4, "d", kAll, 0, "abc"},
    };
    for (const auto& c : cases) {
        char buffer[16];
        // The buffer is larger than every dstSize in the table, so a write one past the room hits
        // a known '#' and not memory outside the array.
        std::memset(buffer, '#', sizeof(buffer));
        std::strcpy(buffer, c.initial);
        EXPECT_EQ(bv_strncat_s(buffer, c.dstSize, c.src, c.count), c.result)
            << c.initial << "+" << c.src << " in " << c.dstSize;
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(buffer[c.dstSize], '#') << c.initial << "+" << c.src << " in " << c.dstSize;
    }
    char dst[4] = "ab";
    EXPECT_EQ(bv_strncat_s(dst, 4, nullptr, 1), 22);
    EXPECT_STREQ(dst, "ab"); // untouched
    char unterminated[2] = {'a', 'b'};
    EXPECT_EQ(bv_strncat_s(unterminated, 2, "c", 1), 22);
}

// Only radix 10 prints a sign. In radix 16 the magnitude alone appears, so -255 gives ff.
// INT32_MIN has no positive int32_t counterpart, and its magnitude 2147483648 must come out as
// 80000000. Radixes run from 2 to 36, and a lack of room gives 22 here, not 34.
TEST(Strings, ItoaS) {
    const struct {
        int32_t value;
        int radix;
        // Includes the terminator: 255 needs 4 and -255 needs 5.
        size_t dstSize;
        int result;
        const char* expected;
    } cases[] = {
        {-255, 16, 16, 0, "ff"},
        {-255, 10, 16, 0, "-255"},
        {255, 10, 3, 22, ""},
        {255, 10, 4, 0, "255"},
        {-255, 10, 4, 22, ""}, // the sign does not fit
        {0, 10, 2, 0, "0"},
        {INT32_MIN, 10, 16, 0, "-2147483648"},
        {INT32_MIN, 16, 16, 0, "80000000"},
        {35, 36, 4, 0, "z"},
        {5, 2, 8, 0, "101"},
        {5, 1, 8, 22, ""},
        {5, 37, 8, 22, ""},
    };
    for (const auto& c : cases) {
        char dst[16];
        std::memset(dst, 'q', sizeof(dst));
        EXPECT_EQ(bv_itoa_s(c.value, dst, c.dstSize, c.radix), c.result)
            << c.value << " r" << c.radix;
        EXPECT_STREQ(dst, c.expected);
    }
    EXPECT_EQ(bv_itoa_s(1, nullptr, 4, 10), 22);
    char one[1];
    EXPECT_EQ(bv_itoa_s(1, one, 0, 10), 22);
}

TEST(Strings, Strcmp) {
    const char* same = "abc";
    EXPECT_EQ(bv_strcmp(same, same), 0);
    EXPECT_EQ(bv_strcmp(nullptr, nullptr), 0);
    EXPECT_EQ(bv_strcmp(nullptr, "a"), -1);
    EXPECT_EQ(bv_strcmp("a", nullptr), 1);
    // The result is the difference of the first unequal bytes, not just a sign: the terminator 0
    // minus c, 99, is -99.
    EXPECT_EQ(bv_strcmp("ab", "abc"), -99);
    EXPECT_EQ(bv_strcmp("abc", "abc"), 0);
    EXPECT_EQ(bv_strcmp("\xff", "a"), 0xff - 'a'); // bytes compare unsigned
}

TEST(Strings, Strappend) {
    char dst[5];
    // Cutting the joined text to the room counts as success here, unlike in bv_strcat_s.
    EXPECT_EQ(bv_strappend(dst, 5, "abc", "def"), 0);
    EXPECT_STREQ(dst, "abcd");
    EXPECT_EQ(bv_strappend(dst, 5, "abcdef", "x"), 0);
    EXPECT_STREQ(dst, "abcd");
    // The first part is already in place when the null second part is found, so dst keeps ab.
    EXPECT_EQ(bv_strappend(dst, 5, "ab", nullptr), 22);
    EXPECT_STREQ(dst, "ab");
    EXPECT_EQ(bv_strappend(dst, 5, nullptr, "x"), 22);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(bv_strappend(dst, 0, "a", "b"), 34);
    EXPECT_EQ(bv_strappend(nullptr, 5, "a", "b"), 22);
}

TEST(Strings, CopyString) {
    bvtest::counting_allocator a;
    bv_allocation_callbacks cb = a.callbacks();
    char* copy = bv_copy_string("hello", &cb);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello");
    EXPECT_EQ(a.mallocCalls, 1u);
    bv_free(copy, &cb);
    EXPECT_TRUE(a.live.empty());

    wchar_t* wcopy = bv_copy_string_w(L"h\u00e9llo", nullptr);
    ASSERT_NE(wcopy, nullptr);
    EXPECT_EQ(std::wcscmp(wcopy, L"h\u00e9llo"), 0);
    // The copy came from the default heap, so it is freed with a null record too.
    bv_free(wcopy, nullptr);

    EXPECT_EQ(bv_copy_string(nullptr, &cb), nullptr);
    // 0 makes the allocator refuse from now on, even though it has already served one request.
    a.failFrom = 0;
    EXPECT_EQ(bv_copy_string("x", &cb), nullptr);
}
