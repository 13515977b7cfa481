// The operating-system seam, exercised through its own interface on both platforms.
#include "core/os.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Creates a directory for one test under the system's temporary path; the test removes it with
// remove_all at its end. The tick count in the name separates it from the directories of other
// tests, since create_directories would accept an existing one without complaint.
fs::path scratch_dir() {
    const fs::path dir =
        fs::temp_directory_path() / ("brivane-os-test-" + std::to_string(bv::os::clock_ticks()));
    fs::create_directories(dir);
    return dir;
}

} // namespace

TEST(OsFiles, WriteReadSeekTellSize) {
    const fs::path dir = scratch_dir();
    const std::string path = (dir / "data.bin").string();
    bv::os::file f{};
    ASSERT_EQ(bv::os::file_open(path.c_str(), bv::os::file_mode::write, &f), BV_SUCCESS);
    unsigned char bytes[1000];
    // The pattern wraps at 256 and, 7 being odd, does not repeat sooner, so a read from a slightly
    // wrong offset gives different bytes.
    for (int i = 0; i < 1000; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    size_t n = 0;
    ASSERT_EQ(bv::os::file_write(f, bytes, sizeof(bytes), &n), BV_SUCCESS);
    EXPECT_EQ(n, sizeof(bytes));
    bv::os::file_close(f);

    ASSERT_EQ(bv::os::file_open(path.c_str(), bv::os::file_mode::read, &f), BV_SUCCESS);
    uint64_t size = 0;
    ASSERT_EQ(bv::os::file_size(f, &size), BV_SUCCESS);
    EXPECT_EQ(size, 1000u);
    // The last argument picks the origin: 0 is the start, 1 the current position and 2 the end of
    // the file.
    ASSERT_EQ(bv::os::file_seek(f, 990, 0), BV_SUCCESS);
    unsigned char tail[32];
    // Asks for 32 bytes where 10 are left. That is still a success, so callers must look at n and
    // not only at the result.
    ASSERT_EQ(bv::os::file_read(f, tail, sizeof(tail), &n), BV_SUCCESS);
    EXPECT_EQ(n, 10u); // a short read only at the end
    EXPECT_EQ(std::memcmp(tail, bytes + 990, 10), 0);
    // 1000 - 500 gives 500, and 100 further on gives 600, the position expected below.
    ASSERT_EQ(bv::os::file_seek(f, -500, 2), BV_SUCCESS);
    ASSERT_EQ(bv::os::file_seek(f, 100, 1), BV_SUCCESS);
    int64_t position = 0;
    ASSERT_EQ(bv::os::file_tell(f, &position), BV_SUCCESS);
    EXPECT_EQ(position, 600);
    ASSERT_EQ(bv::os::file_read(f, tail, 4, &n), BV_SUCCESS);
    EXPECT_EQ(std::memcmp(tail, bytes + 600, 4), 0);
    // The position is 604 after the 4-byte read, so this would land at -4396.
    EXPECT_LT(bv::os::file_seek(f, -5000, 1), 0); // before the start
    bv::os::file_close(f);

    // Writing truncates.
    ASSERT_EQ(bv::os::file_open(path.c_str(), bv::os::file_mode::write, &f), BV_SUCCESS);
    // The size is read before anything is written, so it is the opening itself that discards the
    // old 1000 bytes.
    ASSERT_EQ(bv::os::file_size(f, &size), BV_SUCCESS);
    EXPECT_EQ(size, 0u);
    bv::os::file_close(f);
    fs::remove_all(dir);
}

TEST(OsFiles, FailuresAreTranslated) {
    const fs::path dir = scratch_dir();
    bv::os::file f{};
    EXPECT_EQ(
        bv::os::file_open((dir / "missing.wav").string().c_str(), bv::os::file_mode::read, &f),
        BV_DOES_NOT_EXIST);
    // Only the sign is checked, because failures are negative and the exact code for a missing
    // parent directory is left open here.
    EXPECT_LT(bv::os::file_open((dir / "no" / "such" / "dir.wav").string().c_str(),
                                bv::os::file_mode::write, &f),
              0);
    fs::remove_all(dir);
}

TEST(OsFiles, WidePaths) {
    const fs::path dir = scratch_dir();
    // The temporary directory's name is ASCII, so only the file name needs care.
    const std::wstring wide = dir.wstring() + L"/caf\u00e9 \u266b \U0001F3B5.raw";
    // Builds the same name from UTF-8 through the standard library, giving a second route to the
    // file that does not use the conversion under test.
    const fs::path file = dir / fs::path(u8"caf\u00e9 \u266b \U0001F3B5.raw");
    bv::os::file f{};
    ASSERT_EQ(bv::os::file_open_w(wide.c_str(), bv::os::file_mode::write, &f), BV_SUCCESS);
    size_t n = 0;
    ASSERT_EQ(bv::os::file_write(f, "abc", 3, &n), BV_SUCCESS);
    bv::os::file_close(f);
    // The name arrives intact: the standard library finds the same file by its own path.
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 3u);
    ASSERT_EQ(bv::os::file_open_w(wide.c_str(), bv::os::file_mode::read, &f), BV_SUCCESS);
    bv::os::file_close(f);
    fs::remove_all(dir);
}

TEST(OsText, WideToUtf8) {
    // One character each of one, two, three and four UTF-8 bytes. Where wchar_t has 16 bits, the
    // last one is a surrogate pair that has to be joined.
    const wchar_t* text = L"a\u00e9\u266b\U0001F3B5";
    const char* expected = "a\xc3\xa9\xe2\x99\xab\xf0\x9f\x8e\xb5";
    // A null buffer only measures: 1 + 2 + 3 + 4 = 10 bytes, without the terminator.
    EXPECT_EQ(bv::os::wide_to_utf8(text, nullptr, 0), std::strlen(expected));
    char buffer[32];
    EXPECT_EQ(bv::os::wide_to_utf8(text, buffer, sizeof(buffer)), std::strlen(expected));
    EXPECT_STREQ(buffer, expected);
    // Too small: whole characters only, always terminated.
    char small[5];
    // The first two characters take 3 bytes and the terminator a fourth. The next character needs
    // 3 more, so it is dropped whole.
    EXPECT_EQ(bv::os::wide_to_utf8(text, small, sizeof(small)), 3u);
    EXPECT_STREQ(small, "a\xc3\xa9");
    EXPECT_EQ(bv::os::wide_to_utf8(L"", buffer, sizeof(buffer)), 0u);
    EXPECT_STREQ(buffer, "");
    // A lone surrogate is not text.
    const wchar_t lone[] = {static_cast<wchar_t>(0xD800), 0};
    // SIZE_MAX cannot be a real length, so it marks invalid text, while 0 stays the answer for an
    // empty string.
    EXPECT_EQ(bv::os::wide_to_utf8(lone, nullptr, 0), SIZE_MAX);
}

TEST(OsClock, MonotonicAndSleep) {
    EXPECT_GT(bv::os::clock_frequency(), 0u);
    const uint64_t t0 = bv::os::clock_ticks();
    bv::os::sleep_ms(20);
    const uint64_t t1 = bv::os::clock_ticks();
    ASSERT_GE(t1, t0);
    // Working in double keeps the multiplication by 1000 from overflowing a large tick count.
    const double ms =
        static_cast<double>(t1 - t0) * 1000.0 / static_cast<double>(bv::os::clock_frequency());
    EXPECT_GE(ms, 19.0);
}

TEST(OsLibraries, LoadFindUnload) {
    EXPECT_EQ(bv::os::dl_open("brivane-no-such-library-0.so"), nullptr);
#if defined(_WIN32)
    const char* name = "kernel32.dll";
    const char* symbol = "GetTickCount";
#else
    // The numbered name is needed because a plain libc.so is often a linker script, which cannot
    // be loaded at run time.
    const char* name = "libc.so.6";
    const char* symbol = "strlen";
#endif
    void* lib = bv::os::dl_open(name);
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(bv::os::dl_symbol(lib, symbol), nullptr);
    EXPECT_EQ(bv::os::dl_symbol(lib, "brivane_no_such_symbol"), nullptr);
    bv::os::dl_close(lib);
}
