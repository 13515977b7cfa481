// The built-in VFS and the or-default family, against real files in a scratch directory.
#include "brivane.h"
#include "core/os.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each instance makes a directory named after the clock and removes it with its contents on
// destruction. The destructor passes an error_code so that a failed removal does not throw.
struct scratch {
    fs::path dir;
    scratch() {
        dir = fs::temp_directory_path() /
              ("brivane-vfs-test-" + std::to_string(bv::os::clock_ticks()));
        fs::create_directories(dir);
    }
    ~scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string path(const char* name) const { return (dir / name).string(); }
};

// 31 is odd, so any 256 neighbouring bytes are all different: byte 8 is 255 and byte 9 wraps from
// 286 to 30. A read that lands a few bytes off therefore shows up in a comparison.
std::vector<unsigned char> pattern(size_t n) {
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(i * 31 + 7);
    return bytes;
}

// Runs against the built-in VFS object and against the null-VFS fallback alike.
class BuiltinFiles : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        // Initialised in both variants, but with the parameter false the calls get a null VFS and
        // must work without this object.
        ASSERT_EQ(bv_default_vfs_init(&vfs_, nullptr), BV_SUCCESS);
        pVFS_ = GetParam() ? &vfs_ : nullptr;
    }
    bv_default_vfs vfs_{};
    bv_vfs* pVFS_ = nullptr;
    scratch scratch_;
};

} // namespace

// Writes 1000 bytes through one handle and checks size, position and content through a second one
// opened for reading, so the data has to survive the close.
TEST_P(BuiltinFiles, WriteReadSeekTellInfo) {
    const std::string path = scratch_.path("data.bin");
    const auto bytes = pattern(1000);
    bv_vfs_file file = nullptr;
    ASSERT_EQ(bv_vfs_or_default_open(pVFS_, path.c_str(), BV_OPEN_MODE_WRITE, &file), BV_SUCCESS);
    ASSERT_NE(file, nullptr);
    size_t written = 0;
    ASSERT_EQ(bv_vfs_or_default_write(pVFS_, file, bytes.data(), bytes.size(), &written),
              BV_SUCCESS);
    EXPECT_EQ(written, bytes.size());
    ASSERT_EQ(bv_vfs_or_default_close(pVFS_, file), BV_SUCCESS);

    ASSERT_EQ(bv_vfs_or_default_open(pVFS_, path.c_str(), BV_OPEN_MODE_READ, &file), BV_SUCCESS);
    bv_file_info info{};
    ASSERT_EQ(bv_vfs_or_default_info(pVFS_, file, &info), BV_SUCCESS);
    EXPECT_EQ(info.sizeInBytes, 1000u);

    // The rows share one handle and depend on their order. Seeking to 10 and reading leaves the
    // cursor at 11, -100 from the end of 1000 gives 900 and leaves 901, then 49 more makes 950.
    // The read there leaves 951, which -951 brings back to 0.
    struct seek_case {
        int64_t offset;
        int origin;
        int64_t expected;
    };
    // Each row reads one byte after seeking, so current-origin rows start one past the last.
    // Each row reads one byte after seeking, so current-origin rows start one past the last.
    // Origin 5 is not a named origin and seeks from the start.
    const seek_case cases[] = {{10, 0, 10},  {-100, 2, 900}, {49, 1, 950},
                               {-951, 1, 0}, {0, 2, 1000},   {123, 5, 123}};
    for (const seek_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
        ASSERT_EQ(
            bv_vfs_or_default_seek(pVFS_, file, c.offset, static_cast<bv_seek_origin>(c.origin)),
            BV_SUCCESS);
        int64_t cursor = -1;
        ASSERT_EQ(bv_vfs_or_default_tell(pVFS_, file, &cursor), BV_SUCCESS);
        EXPECT_EQ(cursor, c.expected);
        if (c.expected < 1000) {
            unsigned char b = 0;
            size_t n = 0;
            ASSERT_EQ(bv_vfs_or_default_read(pVFS_, file, &b, 1, &n), BV_SUCCESS);
            EXPECT_EQ(n, 1u);
            EXPECT_EQ(b, bytes[static_cast<size_t>(c.expected)]);
        }
    }

    // Across the end: what is there, then nothing at all is the end.
    ASSERT_EQ(bv_vfs_or_default_seek(pVFS_, file, 990, bv_seek_origin_start), BV_SUCCESS);
    unsigned char buffer[64];
    size_t n = 0;
    // From 990 only 10 of the 64 bytes asked for exist; a short read counts as success.
    EXPECT_EQ(bv_vfs_or_default_read(pVFS_, file, buffer, sizeof(buffer), &n), BV_SUCCESS);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(std::memcmp(buffer, bytes.data() + 990, 10), 0);
    // A value the call has to overwrite, so that the zero below is its own doing.
    n = 99;
    EXPECT_EQ(bv_vfs_or_default_read(pVFS_, file, buffer, sizeof(buffer), &n), BV_AT_END);
    EXPECT_EQ(n, 0u);
    // A zero-byte read reads nothing and succeeds.
    EXPECT_EQ(bv_vfs_or_default_read(pVFS_, file, buffer, 0, &n), BV_SUCCESS);

    // Before byte 0, from every origin; the cursor stays usable.
    EXPECT_EQ(bv_vfs_or_default_seek(pVFS_, file, -1, bv_seek_origin_start), BV_ILLEGAL_SEEK);
    // The cursor is at 1000 after the reads above, so -2000 would land on -1000; the next line
    // asks for 1000 - 1001, which is -1.
    EXPECT_EQ(bv_vfs_or_default_seek(pVFS_, file, -2000, bv_seek_origin_current), BV_ILLEGAL_SEEK);
    EXPECT_EQ(bv_vfs_or_default_seek(pVFS_, file, -1001, bv_seek_origin_end), BV_ILLEGAL_SEEK);
    ASSERT_EQ(bv_vfs_or_default_close(pVFS_, file), BV_SUCCESS);
}

// Opening for both reading and writing empties an existing file just as plain writing does, then
// lets one handle write, seek back and read.
TEST_P(BuiltinFiles, WriteTruncatesAndReadWriteModeDoesBoth) {
    const std::string path = scratch_.path("trunc.bin");
    const auto bytes = pattern(300);
    bv_vfs_file file = nullptr;
    ASSERT_EQ(bv_vfs_or_default_open(pVFS_, path.c_str(), BV_OPEN_MODE_WRITE, &file), BV_SUCCESS);
    ASSERT_EQ(bv_vfs_or_default_write(pVFS_, file, bytes.data(), bytes.size(), nullptr),
              BV_SUCCESS);
    ASSERT_EQ(bv_vfs_or_default_close(pVFS_, file), BV_SUCCESS);

    ASSERT_EQ(
        bv_vfs_or_default_open(pVFS_, path.c_str(), BV_OPEN_MODE_READ | BV_OPEN_MODE_WRITE, &file),
        BV_SUCCESS);
    bv_file_info info{};
    ASSERT_EQ(bv_vfs_or_default_info(pVFS_, file, &info), BV_SUCCESS);
    EXPECT_EQ(info.sizeInBytes, 0u);
    ASSERT_EQ(bv_vfs_or_default_write(pVFS_, file, "hello", 5, nullptr), BV_SUCCESS);
    // Writing hello leaves the cursor at 5; from 1 the four bytes left are ello.
    ASSERT_EQ(bv_vfs_or_default_seek(pVFS_, file, 1, bv_seek_origin_start), BV_SUCCESS);
    char back[4] = {};
    size_t n = 0;
    ASSERT_EQ(bv_vfs_or_default_read(pVFS_, file, back, 4, &n), BV_SUCCESS);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::memcmp(back, "ello", 4), 0);
    ASSERT_EQ(bv_vfs_or_default_close(pVFS_, file), BV_SUCCESS);
    // Asked of the file system after the close, as a check that does not rest on the VFS's own
    // idea of the size.
    EXPECT_EQ(fs::file_size(path), 5u);
}

TEST_P(BuiltinFiles, OpenFailures) {
    const std::string missing = scratch_.path("missing.bin");
    const std::string present = scratch_.path("present.bin");
    {
        // The file has to exist so that the rows with a bad mode fail for the mode and not for a
        // missing file.
        bv_vfs_file f = nullptr;
        ASSERT_EQ(bv_vfs_or_default_open(pVFS_, present.c_str(), BV_OPEN_MODE_WRITE, &f),
                  BV_SUCCESS);
        ASSERT_EQ(bv_vfs_or_default_close(pVFS_, f), BV_SUCCESS);
    }
    struct open_case {
        const char* path;
        uint32_t mode;
        bv_result expected;
    };
    const open_case cases[] = {
        {missing.c_str(), BV_OPEN_MODE_READ, BV_DOES_NOT_EXIST},
        {present.c_str(), 0, BV_INVALID_ARGS},
        {present.c_str(), 4, BV_INVALID_ARGS}, // neither the read nor the write bit
        {nullptr, BV_OPEN_MODE_READ, BV_INVALID_ARGS},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.path ? c.path : "(null)") << " mode " << c.mode);
        // Not a real handle, only a non-null marker: the check below then proves that a failed
        // open sets the target to null.
        bv_vfs_file file = reinterpret_cast<bv_vfs_file>(1);
        EXPECT_EQ(bv_vfs_or_default_open(pVFS_, c.path, c.mode, &file), c.expected);
        EXPECT_EQ(file, nullptr);
    }
    EXPECT_EQ(bv_vfs_or_default_open(pVFS_, present.c_str(), BV_OPEN_MODE_READ, nullptr),
              BV_INVALID_ARGS);
    EXPECT_FALSE(fs::exists(missing));
}

// Passes null for one argument at a time. Where a refused call has a count, cursor or size to
// fill, it starts at a non-zero value, so the zero afterwards shows that the call cleared it.
TEST_P(BuiltinFiles, NullArguments) {
    const std::string path = scratch_.path("n.bin");
    bv_vfs_file file = nullptr;
    ASSERT_EQ(bv_vfs_or_default_open(pVFS_, path.c_str(), BV_OPEN_MODE_WRITE, &file), BV_SUCCESS);
    char byte = 0;
    size_t n = 7;
    EXPECT_EQ(bv_vfs_or_default_read(pVFS_, nullptr, &byte, 1, &n), BV_INVALID_ARGS);
    EXPECT_EQ(n, 0u);
    n = 7;
    EXPECT_EQ(bv_vfs_or_default_read(pVFS_, file, nullptr, 1, &n), BV_INVALID_ARGS);
    EXPECT_EQ(n, 0u);
    n = 7;
    EXPECT_EQ(bv_vfs_or_default_write(pVFS_, nullptr, &byte, 1, &n), BV_INVALID_ARGS);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(bv_vfs_or_default_write(pVFS_, file, nullptr, 1, nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_vfs_or_default_seek(pVFS_, nullptr, 0, bv_seek_origin_start), BV_INVALID_ARGS);
    int64_t cursor = 5;
    EXPECT_EQ(bv_vfs_or_default_tell(pVFS_, nullptr, &cursor), BV_INVALID_ARGS);
    EXPECT_EQ(cursor, 0);
    EXPECT_EQ(bv_vfs_or_default_tell(pVFS_, file, nullptr), BV_INVALID_ARGS);
    bv_file_info info{99};
    EXPECT_EQ(bv_vfs_or_default_info(pVFS_, nullptr, &info), BV_INVALID_ARGS);
    EXPECT_EQ(info.sizeInBytes, 0u);
    EXPECT_EQ(bv_vfs_or_default_info(pVFS_, file, nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_vfs_or_default_close(pVFS_, nullptr), BV_INVALID_ARGS);
    // The one real handle still closes normally after all the refused calls made with it.
    EXPECT_EQ(bv_vfs_or_default_close(pVFS_, file), BV_SUCCESS);
}

// The name holds three characters of growing width: in UTF-8 they take 2, 3 and 4 bytes, and the
// last needs two units where wchar_t has 16 bits.
TEST_P(BuiltinFiles, WidePathWithNonAsciiName) {
    // The temporary directory's name is ASCII, so only the file name needs care.
    const std::wstring wide = scratch_.dir.wstring() + L"/caf\u00e9 \u266b \U0001F3B5.raw";
    const fs::path native = scratch_.dir / fs::path(u8"caf\u00e9 \u266b \U0001F3B5.raw");
    bv_vfs_file file = nullptr;
    ASSERT_EQ(bv_vfs_or_default_open_w(pVFS_, wide.c_str(), BV_OPEN_MODE_WRITE, &file), BV_SUCCESS);
    ASSERT_EQ(bv_vfs_or_default_write(pVFS_, file, "wide", 4, nullptr), BV_SUCCESS);
    ASSERT_EQ(bv_vfs_or_default_close(pVFS_, file), BV_SUCCESS);
    // Reopening by the same wide path would also work if the name were garbled the same way both
    // times, so the file is looked up by its native name as well.
    EXPECT_TRUE(fs::exists(native));
    ASSERT_EQ(bv_vfs_or_default_open_w(pVFS_, wide.c_str(), BV_OPEN_MODE_READ, &file), BV_SUCCESS);
    char back[4] = {};
    size_t n = 0;
    ASSERT_EQ(bv_vfs_or_default_read(pVFS_, file, back, 4, &n), BV_SUCCESS);
    EXPECT_EQ(std::memcmp(back, "wide", 4), 0);
    ASSERT_EQ(bv_vfs_or_default_close(pVFS_, file), BV_SUCCESS);

    file = reinterpret_cast<bv_vfs_file>(1);
    EXPECT_EQ(bv_vfs_or_default_open_w(pVFS_, nullptr, BV_OPEN_MODE_READ, &file), BV_INVALID_ARGS);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(bv_vfs_or_default_open_w(pVFS_, wide.c_str(), 0, &file), BV_INVALID_ARGS);
}

// Bool() supplies false and true, so each TEST_P above runs once with a null VFS and once with the
// initialised object.
INSTANTIATE_TEST_SUITE_P(VfsObjectAndNull, BuiltinFiles, ::testing::Bool());

#if WCHAR_MAX > 0xFFFF
TEST(BuiltinFilesWide, InvalidCodePointIsInvalidArgs) {
    // 0xD800 is half of a surrogate pair and stands for no character alone. With a wchar_t of more
    // than 16 bits each unit is a whole code point, so this path has no valid conversion.
    const wchar_t bad[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    bv_vfs_file file = nullptr;
    EXPECT_EQ(bv_vfs_or_default_open_w(nullptr, bad, BV_OPEN_MODE_WRITE, &file), BV_INVALID_ARGS);
    EXPECT_EQ(file, nullptr);
}
#endif

TEST(DefaultVfsInit, FillsEveryOperationAndStoresCallbacks) {
    EXPECT_EQ(bv_default_vfs_init(nullptr, nullptr), BV_INVALID_ARGS);
    bv_default_vfs vfs;
    // Zeroed first, so every non-null slot checked below must have been set by the init call.
    std::memset(&vfs, 0, sizeof(vfs));
    ASSERT_EQ(bv_default_vfs_init(&vfs, nullptr), BV_SUCCESS);
    EXPECT_NE(vfs.ops.onOpen, nullptr);
    EXPECT_NE(vfs.ops.onOpenW, nullptr);
    EXPECT_NE(vfs.ops.onClose, nullptr);
    EXPECT_NE(vfs.ops.onRead, nullptr);
    EXPECT_NE(vfs.ops.onWrite, nullptr);
    EXPECT_NE(vfs.ops.onSeek, nullptr);
    EXPECT_NE(vfs.ops.onTell, nullptr);
    EXPECT_NE(vfs.ops.onInfo, nullptr);
    // Defaults are stored for null callbacks.
    EXPECT_NE(vfs.allocationCallbacks.onFree, nullptr);
}
