/*
 * Backs the test programs with an allocator whose books can be inspected, a self-removing
 * directory and small file helpers. The three callback tables carry the counting_allocator as user
 * data, so a callback finds its counts and live list through that pointer and changes them under
 * one process-wide lock. The struct must therefore outlive every user of a table it handed out. An
 * unusable file shows up as an empty result from read_file or false from write_file.
 */
#include "support/test_support.h"

#include "core/os.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#ifndef _WIN32
#include <dirent.h>
#endif

namespace bvtest {

namespace {

// Library threads free their start records and devices allocate from their worker threads, so
// the callbacks may run on several threads at once: one lock keeps every allocator's books.
std::mutex g_allocatorLock;

// The caller has already counted the current request, so the comparison is strict: with failFrom
// 2, requests 0 and 1 make the total 1 and 2 and pass, and request 2 makes it 3 and fails.
bool should_fail(counting_allocator* a) {
    return a->allocations() > a->failFrom;
}

void forget(counting_allocator* a, void* p) {
    auto it = std::find(a->live.begin(), a->live.end(), p);
    if (it != a->live.end()) a->live.erase(it);
}

void* on_malloc(size_t sz, void* pUserData) {
    const std::lock_guard<std::mutex> guard(g_allocatorLock);
    auto* a = static_cast<counting_allocator*>(pUserData);
    a->mallocCalls += 1;
    if (should_fail(a)) return nullptr;
    // malloc(0) may return null, which a caller would take for a failure, so zero bytes become
    // one.
    void* p = std::malloc(sz == 0 ? 1 : sz);
    a->live.push_back(p);
    return p;
}

void* on_realloc(void* p, size_t sz, void* pUserData) {
    const std::lock_guard<std::mutex> guard(g_allocatorLock);
    auto* a = static_cast<counting_allocator*>(pUserData);
    a->reallocCalls += 1;
    // Refused before forget runs, so the old block stays valid and stays in the live list.
    if (should_fail(a)) return nullptr;
    if (p != nullptr) forget(a, p);
    void* q = std::realloc(p, sz == 0 ? 1 : sz);
    a->live.push_back(q != nullptr ? q : p); // a failed resize keeps the old block
    return q;
}

void on_free(void* p, void* pUserData) {
    const std::lock_guard<std::mutex> guard(g_allocatorLock);
    auto* a = static_cast<counting_allocator*>(pUserData);
    a->freeCalls += 1;
    forget(a, p);
    std::free(p);
}

} // namespace

bv_allocation_callbacks counting_allocator::callbacks() {
    return bv_allocation_callbacks{this, on_malloc, on_realloc, on_free};
}
bv_allocation_callbacks counting_allocator::callbacks_without_realloc() {
    return bv_allocation_callbacks{this, on_malloc, nullptr, on_free};
}
bv_allocation_callbacks counting_allocator::callbacks_realloc_only() {
    return bv_allocation_callbacks{this, nullptr, on_realloc, on_free};
}

scratch_dir::scratch_dir() {
    static std::atomic<uint32_t> counter{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        root_ = base / ("brivane-test-" + std::to_string(bv::os::clock_ticks()) + "-" +
                        std::to_string(counter.fetch_add(1)));
        std::error_code ec;
        // False without an error means the name is taken, so the loop tries again with the next
        // counter value.
        if (std::filesystem::create_directory(root_, ec)) return;
        if (ec) return; // the tests that use it fail on their first file
    }
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string scratch_dir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    write_file(root_ / name, bytes);
    return path(name);
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool write_file(const std::filesystem::path& path, const void* pData, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(pData), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

#ifndef _WIN32
size_t open_descriptors() {
    // The count includes the . and .. entries and the descriptor that opendir itself holds, so
    // only the difference between two counts is meaningful.
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}
#endif

} // namespace bvtest
