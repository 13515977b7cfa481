// Dispatch to a VFS written here, the whole-file read over it, and the runtime-library opens.
#include "brivane.h"
#include "core/os.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An in-memory VFS with one file. It hands out at most chunk bytes per read, can fail the n-th
// read, can lie about its size, and counts what stays open.
struct memory_vfs {
    // Has to stay the first member: the library gets the address of the whole object and finds the
    // table at its start.
    bv_vfs_ops ops;
    std::vector<unsigned char> content;
    size_t cursor = 0;
    size_t chunk = SIZE_MAX;
    int failReadAt = -1; // read call number that fails, from 0
    int reads = 0;
    uint64_t reportedSize = UINT64_MAX; // UINT64_MAX: the real size
    bv_result infoResult = BV_SUCCESS;
    int openFiles = 0;
    uint32_t lastMode = 0;
    bool wideOpened = false;

    // The lambdas capture nothing, since the slots hold plain function pointers; the ones that
    // need state get it back from the VFS pointer through self().
    memory_vfs() {
        ops.onOpen = [](bv_vfs* p, const char*, uint32_t mode, bv_vfs_file* f) {
            return self(p)->open(mode, f);
        };
        ops.onOpenW = [](bv_vfs* p, const wchar_t*, uint32_t mode, bv_vfs_file* f) {
            self(p)->wideOpened = true;
            return self(p)->open(mode, f);
        };
        ops.onClose = [](bv_vfs* p, bv_vfs_file) {
            --self(p)->openFiles;
            return BV_SUCCESS;
        };
        ops.onRead = [](bv_vfs* p, bv_vfs_file, void* dst, size_t size, size_t* pRead) {
            memory_vfs* m = self(p);
            // Counts the call and compares its old number, so failReadAt 3 lets calls 0, 1 and 2
            // through and fails the fourth. A failing call moves neither the cursor nor any bytes,
            // and -1 matches no call.
            if (m->reads++ == m->failReadAt) return BV_IO_ERROR;
            size_t n = size < m->chunk ? size : m->chunk;
            // The subtraction is unsigned, so the cursor must not be past the content; the tests
            // here seek no further than byte 20 of 50.
            const size_t left = m->content.size() - m->cursor;
            if (n > left) n = left;
            std::memcpy(dst, m->content.data() + m->cursor, n);
            m->cursor += n;
            if (pRead != nullptr) *pRead = n;
            // The end is reported only when bytes were asked for and none were left. A short read
            // that still delivers something is a success.
            return (n == 0 && size > 0) ? BV_AT_END : BV_SUCCESS;
        };
        ops.onWrite = [](bv_vfs*, bv_vfs_file, const void*, size_t size, size_t* pWritten) {
            if (pWritten != nullptr) *pWritten = size;
            return BV_SUCCESS;
        };
        // Ignores the origin and takes the offset as a position from the start, which is the one
        // origin the tests use with it.
        ops.onSeek = [](bv_vfs* p, bv_vfs_file, int64_t offset, bv_seek_origin) {
            self(p)->cursor = static_cast<size_t>(offset);
            return BV_SUCCESS;
        };
        ops.onTell = [](bv_vfs* p, bv_vfs_file, int64_t* pCursor) {
            *pCursor = static_cast<int64_t>(self(p)->cursor);
            return BV_SUCCESS;
        };
        ops.onInfo = [](bv_vfs* p, bv_vfs_file, bv_file_info* pInfo) {
            memory_vfs* m = self(p);
            // The size is filled in even when infoResult is an error, so a caller has to go by the
            // result. UINT64_MAX is reserved for the real size, which makes UINT64_MAX - 1 the
            // largest false size.
            pInfo->sizeInBytes =
                m->reportedSize == UINT64_MAX ? m->content.size() : m->reportedSize;
            return m->infoResult;
        };
    }
    static memory_vfs* self(bv_vfs* p) { return static_cast<memory_vfs*>(p); }
    // Shared by the narrow and wide slots, which drop the path. It rewinds the cursor and hands
    // out one fixed non-null handle, which the other callbacks never look at. The read count is
    // not reset, so it runs on over several opens.
    bv_result open(uint32_t mode, bv_vfs_file* f) {
        lastMode = mode;
        ++openFiles;
        cursor = 0;
        *f = reinterpret_cast<bv_vfs_file>(0x1234);
        return BV_SUCCESS;
    }
};
static_assert(offsetof(memory_vfs, ops) == 0);

// As 13 is odd, no value repeats within 256 bytes: byte 19 is 248 and byte 20 wraps from 261 to 5.
// Data shifted by a few bytes thus fails the comparison.
std::vector<unsigned char> pattern(size_t n) {
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(i * 13 + 1);
    return bytes;
}

} // namespace

// The chunk limits make the reader loop. By 7, 1000 bytes take 142 full reads, which give 994, and
// one of 6; by 999 the second read brings a single byte. With SIZE_MAX the fake gives whatever is
// asked for, up to its content.
TEST(WholeFileRead, ShortReadsStillDeliverTheWholeFile) {
    struct read_case {
        size_t size;
        size_t chunk;
        bool wide;
    };
    const read_case cases[] = {{1000, 1, false},
                               {1000, 7, true},
                               {1000, 999, false},
                               {1000, SIZE_MAX, true},
                               {1, 1, false}};
    for (const read_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes by " << c.chunk);
        memory_vfs vfs;
        vfs.content = pattern(c.size);
        vfs.chunk = c.chunk;
        bvtest::counting_allocator allocator;
        const bv_allocation_callbacks cb = allocator.callbacks();
        void* pData = nullptr;
        size_t size = 0;
        const bv_result r = c.wide ? bv_vfs_open_and_read_file_w(&vfs, L"x", &pData, &size, &cb)
                                   : bv_vfs_open_and_read_file(&vfs, "x", &pData, &size, &cb);
        ASSERT_EQ(r, BV_SUCCESS);
        EXPECT_EQ(vfs.wideOpened, c.wide);
        EXPECT_EQ(vfs.lastMode, BV_OPEN_MODE_READ);
        EXPECT_EQ(vfs.openFiles, 0);
        ASSERT_EQ(size, c.size);
        EXPECT_EQ(std::memcmp(pData, vfs.content.data(), size), 0);
        // The caller owns the block and releases it through the same callbacks. An empty live list
        // then shows that it was the one block still held.
        cb.onFree(pData, cb.pUserData);
        EXPECT_TRUE(allocator.live.empty());
    }
}

// Each row breaks one step of open, info, allocate and read. Whichever step fails, the outputs
// must be cleared, the file closed and a buffer already allocated given back.
TEST(WholeFileRead, FailuresCloseTheFileAndLeakNothing) {
    struct failure_case {
        const char* name;
        int failReadAt;
        uint64_t reportedSize;
        bv_result infoResult;
        size_t failAllocFrom;
        bv_result expected;
    };
    // With 100 bytes in chunks of 10, failing read 3 comes after 30 bytes have arrived, so a
    // partly filled buffer has to be freed. 0x100000000 is exactly 4 GiB, one more than 32 bits
    // can hold. An allocation limit of 0 refuses the very first request.
    const failure_case cases[] = {
        {"first read fails", 0, UINT64_MAX, BV_SUCCESS, SIZE_MAX, BV_IO_ERROR},
        {"read fails mid-way", 3, UINT64_MAX, BV_SUCCESS, SIZE_MAX, BV_IO_ERROR},
        {"info fails", -1, UINT64_MAX, BV_PERMISSION_DENIED, SIZE_MAX, BV_PERMISSION_DENIED},
        {"size above 4 GiB", -1, 0x100000000ull, BV_SUCCESS, SIZE_MAX, BV_TOO_LARGE},
        {"size of all ones", -1, UINT64_MAX - 1, BV_SUCCESS, SIZE_MAX, BV_TOO_LARGE},
        {"allocation fails", -1, UINT64_MAX, BV_SUCCESS, 0, BV_OUT_OF_MEMORY},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        memory_vfs vfs;
        vfs.content = pattern(100);
        vfs.chunk = 10;
        vfs.failReadAt = c.failReadAt;
        vfs.reportedSize = c.reportedSize;
        vfs.infoResult = c.infoResult;
        bvtest::counting_allocator allocator;
        allocator.failFrom = c.failAllocFrom;
        const bv_allocation_callbacks cb = allocator.callbacks();
        // Non-null and non-zero on entry, so that the checks below see the call clear them.
        void* pData = reinterpret_cast<void*>(1);
        size_t size = 9;
        EXPECT_EQ(bv_vfs_open_and_read_file(&vfs, "x", &pData, &size, &cb), c.expected);
        EXPECT_EQ(pData, nullptr);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(vfs.openFiles, 0);
        EXPECT_TRUE(allocator.live.empty());
    }
}

TEST(WholeFileRead, FileShorterThanItsSizeGivesWhatWasRead) {
    memory_vfs vfs;
    vfs.content = pattern(40);
    vfs.reportedSize = 100; // the VFS runs dry before the size it announced
    vfs.chunk = 16;
    bvtest::counting_allocator allocator;
    const bv_allocation_callbacks cb = allocator.callbacks();
    void* pData = nullptr;
    size_t size = 0;
    // The reads bring 16, 16 and 8 bytes, and the next one finds nothing and reports the end. That
    // end counts as success, and the returned size is the 40 bytes read, not the 100 announced.
    ASSERT_EQ(bv_vfs_open_and_read_file(&vfs, "x", &pData, &size, &cb), BV_SUCCESS);
    EXPECT_EQ(size, 40u);
    cb.onFree(pData, cb.pUserData);
    EXPECT_TRUE(allocator.live.empty());
}

TEST(WholeFileRead, ArgumentsAndEmptySlots) {
    memory_vfs vfs;
    vfs.content = pattern(4);
    bvtest::counting_allocator allocator;
    const bv_allocation_callbacks cb = allocator.callbacks();
    size_t size = 3;
    EXPECT_EQ(bv_vfs_open_and_read_file(&vfs, "x", nullptr, &size, &cb), BV_INVALID_ARGS);
    EXPECT_EQ(size, 0u);
    void* pData = nullptr;
    EXPECT_EQ(bv_vfs_open_and_read_file(nullptr, "x", &pData, nullptr, &cb), BV_INVALID_ARGS);
    EXPECT_EQ(bv_vfs_open_and_read_file(&vfs, nullptr, &pData, nullptr, &cb), BV_INVALID_ARGS);
    EXPECT_EQ(bv_vfs_open_and_read_file_w(&vfs, nullptr, &pData, nullptr, &cb), BV_INVALID_ARGS);
    // No callbacks: nothing to allocate with, and the file is closed again.
    EXPECT_EQ(bv_vfs_open_and_read_file(&vfs, "x", &pData, nullptr, nullptr), BV_OUT_OF_MEMORY);
    EXPECT_EQ(vfs.openFiles, 0);
    // A table with empty slots is treated like no table at all.
    const bv_allocation_callbacks empty{};
    EXPECT_EQ(bv_vfs_open_and_read_file(&vfs, "x", &pData, nullptr, &empty), BV_OUT_OF_MEMORY);
    EXPECT_EQ(vfs.openFiles, 0);
    // Without onMalloc the block comes from onRealloc.
    const bv_allocation_callbacks reallocOnly = allocator.callbacks_realloc_only();
    ASSERT_EQ(bv_vfs_open_and_read_file(&vfs, "x", &pData, &size, &reallocOnly), BV_SUCCESS);
    EXPECT_EQ(size, 4u);
    // Freed before the loop, so that the empty live list at the end covers the failing calls too.
    // pData keeps the old address, which lets the first row show that a failed call sets it to
    // null.
    reallocOnly.onFree(pData, reallocOnly.pUserData);

    struct slot_case {
        const char* name;
        void (*clear)(bv_vfs_ops&);
    };
    const slot_case slots[] = {
        {"onOpen", [](bv_vfs_ops& o) { o.onOpen = nullptr; }},
        {"onInfo", [](bv_vfs_ops& o) { o.onInfo = nullptr; }},
        {"onRead", [](bv_vfs_ops& o) { o.onRead = nullptr; }},
    };
    for (const slot_case& s : slots) {
        SCOPED_TRACE(s.name);
        memory_vfs partial;
        partial.content = pattern(4);
        s.clear(partial.ops);
        EXPECT_EQ(bv_vfs_open_and_read_file(&partial, "x", &pData, nullptr, &cb),
                  BV_NOT_IMPLEMENTED);
        EXPECT_EQ(pData, nullptr);
        // Without onInfo or onRead the file may already have been opened, and then it must also
        // have been closed.
        EXPECT_EQ(partial.openFiles, 0);
    }
    EXPECT_TRUE(allocator.live.empty());
}

// An empty file is a success with a non-null block and size 0, so a caller can free the result
// like any other and tell it from a failed read.
TEST(WholeFileRead, EmptyRealFileThroughTheBuiltinVfs) {
    const fs::path dir =
        fs::temp_directory_path() / ("brivane-vfs-empty-" + std::to_string(bv::os::clock_ticks()));
    fs::create_directories(dir);
    const std::string path = (dir / "empty.bin").string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    bv_default_vfs vfs;
    ASSERT_EQ(bv_default_vfs_init(&vfs, nullptr), BV_SUCCESS);
    bvtest::counting_allocator allocator;
    const bv_allocation_callbacks cb = allocator.callbacks();
    void* pData = nullptr;
    size_t size = 5;
    ASSERT_EQ(bv_vfs_open_and_read_file(&vfs, path.c_str(), &pData, &size, &cb), BV_SUCCESS);
    EXPECT_NE(pData, nullptr);
    EXPECT_EQ(size, 0u);
    cb.onFree(pData, cb.pUserData);
    EXPECT_TRUE(allocator.live.empty());
    EXPECT_EQ(bv_vfs_open_and_read_file(&vfs, (dir / "none").string().c_str(), &pData, &size, &cb),
              BV_DOES_NOT_EXIST);
    fs::remove_all(dir);
}

TEST(VfsDispatch, ArgumentsReachTheSlotsUnchanged) {
    memory_vfs vfs;
    vfs.content = pattern(50);
    bv_vfs_file file = nullptr;
    ASSERT_EQ(bv_vfs_open(&vfs, "p", BV_OPEN_MODE_READ | BV_OPEN_MODE_WRITE, &file), BV_SUCCESS);
    EXPECT_EQ(file, reinterpret_cast<bv_vfs_file>(0x1234));
    EXPECT_EQ(vfs.lastMode, BV_OPEN_MODE_READ | BV_OPEN_MODE_WRITE);
    ASSERT_EQ(bv_vfs_seek(&vfs, file, 20, bv_seek_origin_start), BV_SUCCESS);
    int64_t cursor = 0;
    ASSERT_EQ(bv_vfs_tell(&vfs, file, &cursor), BV_SUCCESS);
    EXPECT_EQ(cursor, 20);
    unsigned char b = 0;
    size_t n = 0;
    ASSERT_EQ(bv_vfs_read(&vfs, file, &b, 1, &n), BV_SUCCESS);
    // The seek put the cursor at 20, where the pattern holds 5.
    EXPECT_EQ(b, vfs.content[20]);
    ASSERT_EQ(bv_vfs_write(&vfs, file, &b, 1, &n), BV_SUCCESS);
    EXPECT_EQ(n, 1u);
    bv_file_info info{};
    ASSERT_EQ(bv_vfs_info(&vfs, file, &info), BV_SUCCESS);
    // Still 50 after the write, as the fake reports the write as done but discards the data.
    EXPECT_EQ(info.sizeInBytes, 50u);
    ASSERT_EQ(bv_vfs_close(&vfs, file), BV_SUCCESS);
    EXPECT_EQ(vfs.openFiles, 0);
    // With a VFS the or-default family is the dispatch.
    ASSERT_EQ(bv_vfs_or_default_open_w(&vfs, L"p", BV_OPEN_MODE_READ, &file), BV_SUCCESS);
    EXPECT_TRUE(vfs.wideOpened);
    EXPECT_EQ(bv_vfs_or_default_close(&vfs, file), BV_SUCCESS);
    EXPECT_EQ(vfs.openFiles, 0);
}

// Covers two kinds of refusal: a bad argument gives BV_INVALID_ARGS, and a good call into an empty
// slot gives BV_NOT_IMPLEMENTED.
TEST(VfsDispatch, NullsAndEmptySlots) {
    memory_vfs vfs;
    bv_vfs_file file = reinterpret_cast<bv_vfs_file>(1);
    EXPECT_EQ(bv_vfs_open(nullptr, "p", BV_OPEN_MODE_READ, &file), BV_INVALID_ARGS);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(bv_vfs_open(&vfs, "p", 0, &file), BV_INVALID_ARGS);
    EXPECT_EQ(bv_vfs_open_w(&vfs, L"p", 8, &file), BV_INVALID_ARGS);
    EXPECT_EQ(bv_vfs_open(&vfs, "p", BV_OPEN_MODE_READ, nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(vfs.openFiles, 0);
    const bv_vfs_file f = reinterpret_cast<bv_vfs_file>(0x1234);
    char b = 0;
    size_t n = 5;
    EXPECT_EQ(bv_vfs_read(nullptr, f, &b, 1, &n), BV_INVALID_ARGS);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(bv_vfs_write(&vfs, nullptr, &b, 1, nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_vfs_seek(&vfs, nullptr, 0, bv_seek_origin_start), BV_INVALID_ARGS);
    EXPECT_EQ(bv_vfs_close(nullptr, f), BV_INVALID_ARGS);
    int64_t cursor = 3;
    EXPECT_EQ(bv_vfs_tell(nullptr, f, &cursor), BV_INVALID_ARGS);
    EXPECT_EQ(cursor, 0);

    // A bare table can serve as the VFS because the library looks for the table at the start of
    // the object.
    bv_vfs_ops none{};
    EXPECT_EQ(bv_vfs_open(&none, "p", BV_OPEN_MODE_READ, &file), BV_NOT_IMPLEMENTED);
    EXPECT_EQ(bv_vfs_open_w(&none, L"p", BV_OPEN_MODE_READ, &file), BV_NOT_IMPLEMENTED);
    EXPECT_EQ(bv_vfs_close(&none, f), BV_NOT_IMPLEMENTED);
    EXPECT_EQ(bv_vfs_read(&none, f, &b, 1, nullptr), BV_NOT_IMPLEMENTED);
    EXPECT_EQ(bv_vfs_write(&none, f, &b, 1, nullptr), BV_NOT_IMPLEMENTED);
    EXPECT_EQ(bv_vfs_seek(&none, f, 0, bv_seek_origin_end), BV_NOT_IMPLEMENTED);
    EXPECT_EQ(bv_vfs_tell(&none, f, &cursor), BV_NOT_IMPLEMENTED);
    bv_file_info info{};
    EXPECT_EQ(bv_vfs_info(&none, f, &info), BV_NOT_IMPLEMENTED);
}

// Both openers return the stream as void*, and the test uses it as an ordinary FILE, writing to it
// and closing it with the C library.
TEST(StdioOpen, OpensFailsAndRefusesNulls) {
    const fs::path dir =
        fs::temp_directory_path() / ("brivane-vfs-stdio-" + std::to_string(bv::os::clock_ticks()));
    fs::create_directories(dir);
    const std::string narrow = (dir / "n.txt").string();
    const std::wstring wide = dir.wstring() + L"/\u00fcber \u266b.txt";

    void* stream = nullptr;
    ASSERT_EQ(bv_fopen(&stream, narrow.c_str(), "wb"), BV_SUCCESS);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(std::fwrite("xyz", 1, 3, static_cast<std::FILE*>(stream)), 3u);
    std::fclose(static_cast<std::FILE*>(stream));
    // Checked after fclose, because buffered bytes may not have reached the file before.
    EXPECT_EQ(fs::file_size(narrow), 3u);

    ASSERT_EQ(bv_wfopen(&stream, wide.c_str(), L"wb"), BV_SUCCESS);
    ASSERT_NE(stream, nullptr);
    std::fclose(static_cast<std::FILE*>(stream));
    EXPECT_TRUE(fs::exists(dir / fs::path(u8"\u00fcber \u266b.txt")));

    // The flags choose the opener and which argument is null. With none null, the file is simply
    // missing, and the rb mode does not create it.
    struct fail_case {
        bool wide;
        bool nullTarget, nullPath, nullMode;
        bv_result expected;
    };
    const fail_case cases[] = {
        {false, false, false, false, BV_DOES_NOT_EXIST},
        {true, false, false, false, BV_DOES_NOT_EXIST},
        {false, true, false, false, BV_INVALID_ARGS},
        {true, true, false, false, BV_INVALID_ARGS},
        {false, false, true, false, BV_INVALID_ARGS},
        {true, false, true, false, BV_INVALID_ARGS},
        {false, false, false, true, BV_INVALID_ARGS},
        {true, false, false, true, BV_INVALID_ARGS},
    };
    const std::string missing = (dir / "missing.txt").string();
    const std::wstring missingW = dir.wstring() + L"/missing.txt";
    for (const fail_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wide << c.nullTarget << c.nullPath << c.nullMode);
        stream = reinterpret_cast<void*>(1);
        void** target = c.nullTarget ? nullptr : &stream;
        const bv_result r = c.wide ? bv_wfopen(target, c.nullPath ? nullptr : missingW.c_str(),
                                               c.nullMode ? nullptr : L"rb")
                                   : bv_fopen(target, c.nullPath ? nullptr : missing.c_str(),
                                              c.nullMode ? nullptr : "rb");
        EXPECT_EQ(r, c.expected);
        // With a null target the call never learns of stream, which keeps its marker value.
        if (!c.nullTarget) {
            EXPECT_EQ(stream, nullptr);
        }
    }
    fs::remove_all(dir);
}
