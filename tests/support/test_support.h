// Shared helpers for the test programs.
#pragma once

#include "brivane.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bvtest {

// Allocation callbacks over the process heap that count calls, remember live blocks and can be
// told to fail from the n-th allocation on. The callbacks may run on several threads at once (a
// device's threads allocate and free); read the counts once those threads have ended.
struct counting_allocator {
    size_t mallocCalls = 0;
    size_t reallocCalls = 0;
    size_t freeCalls = 0;
    size_t failFrom = SIZE_MAX; // allocations numbered from 0; this one and later ones fail
    std::vector<void*> live;

    bv_allocation_callbacks callbacks();
    // Only onMalloc and onFree, or only onRealloc and onFree.
    bv_allocation_callbacks callbacks_without_realloc();
    bv_allocation_callbacks callbacks_realloc_only();
    size_t allocations() const { return mallocCalls + reallocCalls; }
};

// A fresh directory under the system's temporary directory, removed with its contents when the
// object goes away. Works natively and under Wine.
class scratch_dir {
  public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::filesystem::path& root() const { return root_; }
    std::string path() const { return root_.string(); }
    std::string path(const std::string& name) const { return (root_ / name).string(); }
    // Writes the bytes to the named file in the directory and returns its path.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;

  private:
    std::filesystem::path root_;
};

std::vector<uint8_t> read_file(const std::filesystem::path& path);
bool write_file(const std::filesystem::path& path, const void* pData, size_t size);
inline bool write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    return write_file(path, bytes.data(), bytes.size());
}

#ifndef _WIN32
// The process's open file descriptors, for checks that nothing was left open.
size_t open_descriptors();
#endif

} // namespace bvtest
