// Dispatch through a VFS's operation table, the or-default family that falls back to the
// built-in file operations for a null VFS, and the whole-file read.
#include "vfs_internal.h"

#include "core/memory.h"

#include <cstring>

namespace {

// A VFS object must begin with its operation table; an implementation can keep its own state
// behind it. There is no null check here, so callers test pVFS first.
const bv_vfs_ops* ops_of(bv_vfs* pVFS) {
    return static_cast<const bv_vfs_ops*>(pVFS);
}

// Applies the same test as the built-in open. Unknown extra bits pass and reach the VFS's open
// slot unchanged.
bool valid_mode(uint32_t openMode) {
    return (openMode & (BV_OPEN_MODE_READ | BV_OPEN_MODE_WRITE)) != 0;
}

// 0xFFFFFFFF is the largest file the whole-file read takes; on a 32-bit size_t that bound is
// what keeps the allocation size from wrapping.
constexpr uint64_t max_whole_file_size = 0xFFFFFFFFull;

// Opens, sizes, allocates, reads and closes in that order. Each exit after a successful open must
// close the file, and each failure after the allocation must also release the block. On success
// the block belongs to the caller, who has to free it through the same callbacks. openSlot picks
// the narrow or wide open, so one body serves both.
template <typename Char, typename OpenSlot>
bv_result open_and_read(bv_vfs* pVFS, const Char* pFilePath, void** ppData, size_t* pSize,
                        const bv_allocation_callbacks* pCallbacks, OpenSlot openSlot) {
    if (ppData != nullptr) *ppData = nullptr;
    if (pSize != nullptr) *pSize = 0;
    // The outputs are cleared above this check, so a failure leaves a null pointer and size 0.
    // pSize is optional.
    if (ppData == nullptr || pVFS == nullptr || pFilePath == nullptr) return BV_INVALID_ARGS;
    const bv_vfs_ops* ops = ops_of(pVFS);
    const auto onOpen = openSlot(ops);
    if (onOpen == nullptr) return BV_NOT_IMPLEMENTED;
    bv_vfs_file file = nullptr;
    bv_result result = onOpen(pVFS, pFilePath, BV_OPEN_MODE_READ, &file);
    if (result != BV_SUCCESS) return result;

    // A VFS without onClose can still be read from, and the result of the close is dropped because
    // it cannot change the data already read.
    const auto close = [&] {
        if (ops->onClose != nullptr) ops->onClose(pVFS, file);
    };

    // The size decides the allocation, so onInfo is required. It is looked up after the open,
    // hence the close on this path.
    bv_file_info info{};
    if (ops->onInfo == nullptr) {
        close();
        return BV_NOT_IMPLEMENTED;
    }
    result = ops->onInfo(pVFS, file, &info);
    if (result != BV_SUCCESS) {
        close();
        return result;
    }
    // With a 32-bit size_t the second test is the tighter one: 0xFFFFFFFF passes the first but
    // exceeds SIZE_MAX - 1. With 64 bits the first decides. Past this line the cast to size_t
    // loses nothing.
    if (info.sizeInBytes > max_whole_file_size || info.sizeInBytes > SIZE_MAX - 1) {
        close();
        return BV_TOO_LARGE;
    }
    const auto size = static_cast<size_t>(info.sizeInBytes);
    // Missing callbacks are reported as a failed allocation. The size check comes first, so an
    // oversized file gives BV_TOO_LARGE even then.
    if (pCallbacks == nullptr) {
        close();
        return BV_OUT_OF_MEMORY;
    }
    // An empty file still gets a block, so success never hands back a null pointer.
    void* pData = bv::allocate(*pCallbacks, size > 0 ? size : 1);
    if (pData == nullptr) {
        close();
        return BV_OUT_OF_MEMORY;
    }
    // Tested outside the loop, so a VFS without onRead fails for an empty file too.
    if (ops->onRead == nullptr) {
        close();
        bv::release(*pCallbacks, pData);
        return BV_NOT_IMPLEMENTED;
    }
    // A VFS may deliver less than asked; keep reading so a short read cannot pass for the whole
    // file. A read that yields nothing ends the loop: the file shrank or the VFS is done.
    size_t total = 0;
    // For size 10, reads of 6 and 4 bring total to 10 and the loop stops without asking for the
    // end. If the second read gives 0 bytes instead, total stays 6 and the call still succeeds.
    while (total < size) {
        size_t bytesRead = 0;
        result = ops->onRead(pVFS, file, static_cast<unsigned char*>(pData) + total, size - total,
                             &bytesRead);
        if (bytesRead > size - total) bytesRead = size - total; // never trust a count past the ask
        total += bytesRead;
        // Bytes delivered along with BV_AT_END are already counted above. The end is turned into
        // success so that the check after the loop keeps the data.
        if (result == BV_AT_END) {
            result = BV_SUCCESS;
            break;
        }
        // Without the zero test, a VFS that returns success and no bytes would keep this loop
        // running forever.
        if (result != BV_SUCCESS || bytesRead == 0) break;
    }
    close();
    // A read error discards the partial data too; the caller keeps the null pointer and zero size
    // set at entry.
    if (result != BV_SUCCESS) {
        bv::release(*pCallbacks, pData);
        return result;
    }
    // This is the count actually read, which can be below the size onInfo gave. No terminator is
    // added to the data.
    if (pSize != nullptr) *pSize = total;
    *ppData = pData;
    return BV_SUCCESS;
}

} // namespace

extern "C" {

// Arguments are checked before the slot, so a bad argument gives BV_INVALID_ARGS even when onOpen
// is missing. The slot's own result is returned unchanged.
BV_API bv_result bv_vfs_open(bv_vfs* pVFS, const char* pFilePath, uint32_t openMode,
                             bv_vfs_file* pFile) {
    if (pFile == nullptr) return BV_INVALID_ARGS;
    *pFile = nullptr;
    if (pVFS == nullptr || pFilePath == nullptr || !valid_mode(openMode)) return BV_INVALID_ARGS;
    if (ops_of(pVFS)->onOpen == nullptr) return BV_NOT_IMPLEMENTED;
    return ops_of(pVFS)->onOpen(pVFS, pFilePath, openMode, pFile);
}

// There is no conversion between the two opens: a table with only onOpen answers
// BV_NOT_IMPLEMENTED here.
BV_API bv_result bv_vfs_open_w(bv_vfs* pVFS, const wchar_t* pFilePath, uint32_t openMode,
                               bv_vfs_file* pFile) {
    if (pFile == nullptr) return BV_INVALID_ARGS;
    *pFile = nullptr;
    if (pVFS == nullptr || pFilePath == nullptr || !valid_mode(openMode)) return BV_INVALID_ARGS;
    if (ops_of(pVFS)->onOpenW == nullptr) return BV_NOT_IMPLEMENTED;
    return ops_of(pVFS)->onOpenW(pVFS, pFilePath, openMode, pFile);
}

// Here a missing onClose is an error, while the whole-file read tolerates it.
BV_API bv_result bv_vfs_close(bv_vfs* pVFS, bv_vfs_file file) {
    if (pVFS == nullptr || file == nullptr) return BV_INVALID_ARGS;
    if (ops_of(pVFS)->onClose == nullptr) return BV_NOT_IMPLEMENTED;
    return ops_of(pVFS)->onClose(pVFS, file);
}

// pBytesRead may be null and is handed on as it is, so an onRead implementation has to cope with
// that.
BV_API bv_result bv_vfs_read(bv_vfs* pVFS, bv_vfs_file file, void* pDst, size_t sizeInBytes,
                             size_t* pBytesRead) {
    if (pBytesRead != nullptr) *pBytesRead = 0;
    if (pVFS == nullptr || file == nullptr || pDst == nullptr) return BV_INVALID_ARGS;
    if (ops_of(pVFS)->onRead == nullptr) return BV_NOT_IMPLEMENTED;
    return ops_of(pVFS)->onRead(pVFS, file, pDst, sizeInBytes, pBytesRead);
}

BV_API bv_result bv_vfs_write(bv_vfs* pVFS, bv_vfs_file file, const void* pSrc, size_t sizeInBytes,
                              size_t* pBytesWritten) {
    if (pBytesWritten != nullptr) *pBytesWritten = 0;
    if (pVFS == nullptr || file == nullptr || pSrc == nullptr) return BV_INVALID_ARGS;
    if (ops_of(pVFS)->onWrite == nullptr) return BV_NOT_IMPLEMENTED;
    return ops_of(pVFS)->onWrite(pVFS, file, pSrc, sizeInBytes, pBytesWritten);
}

// The origin is not checked here; its meaning, including that of unknown values, is left to the
// slot.
BV_API bv_result bv_vfs_seek(bv_vfs* pVFS, bv_vfs_file file, int64_t offset,
                             bv_seek_origin origin) {
    if (pVFS == nullptr || file == nullptr) return BV_INVALID_ARGS;
    if (ops_of(pVFS)->onSeek == nullptr) return BV_NOT_IMPLEMENTED;
    return ops_of(pVFS)->onSeek(pVFS, file, offset, origin);
}

BV_API bv_result bv_vfs_tell(bv_vfs* pVFS, bv_vfs_file file, int64_t* pCursor) {
    if (pCursor == nullptr) return BV_INVALID_ARGS;
    *pCursor = 0;
    if (pVFS == nullptr || file == nullptr) return BV_INVALID_ARGS;
    if (ops_of(pVFS)->onTell == nullptr) return BV_NOT_IMPLEMENTED;
    return ops_of(pVFS)->onTell(pVFS, file, pCursor);
}

BV_API bv_result bv_vfs_info(bv_vfs* pVFS, bv_vfs_file file, bv_file_info* pInfo) {
    if (pInfo == nullptr) return BV_INVALID_ARGS;
    // A slot that fills only some of the fields leaves the others at zero.
    std::memset(pInfo, 0, sizeof(*pInfo));
    if (pVFS == nullptr || file == nullptr) return BV_INVALID_ARGS;
    if (ops_of(pVFS)->onInfo == nullptr) return BV_NOT_IMPLEMENTED;
    return ops_of(pVFS)->onInfo(pVFS, file, pInfo);
}

// A null VFS is an error here; unlike the or-default functions, this one does not fall back to the
// built-in operations.
BV_API bv_result bv_vfs_open_and_read_file(bv_vfs* pVFS, const char* pFilePath, void** ppData,
                                           size_t* pSize,
                                           const bv_allocation_callbacks* pAllocationCallbacks) {
    return open_and_read(pVFS, pFilePath, ppData, pSize, pAllocationCallbacks,
                         [](const bv_vfs_ops* ops) { return ops->onOpen; });
}

BV_API bv_result bv_vfs_open_and_read_file_w(bv_vfs* pVFS, const wchar_t* pFilePath, void** ppData,
                                             size_t* pSize,
                                             const bv_allocation_callbacks* pAllocationCallbacks) {
    return open_and_read(pVFS, pFilePath, ppData, pSize, pAllocationCallbacks,
                         [](const bv_vfs_ops* ops) { return ops->onOpenW; });
}

// A file opened with a null VFS holds a shifted OS handle, so later calls on it must pass a null
// VFS as well, or one that uses the built-in operations.
BV_API bv_result bv_vfs_or_default_open(bv_vfs* pVFS, const char* pFilePath, uint32_t openMode,
                                        bv_vfs_file* pFile) {
    if (pVFS != nullptr) return bv_vfs_open(pVFS, pFilePath, openMode, pFile);
    return bv::vfs::builtin_open(nullptr, pFilePath, openMode, pFile);
}

BV_API bv_result bv_vfs_or_default_open_w(bv_vfs* pVFS, const wchar_t* pFilePath, uint32_t openMode,
                                          bv_vfs_file* pFile) {
    if (pVFS != nullptr) return bv_vfs_open_w(pVFS, pFilePath, openMode, pFile);
    return bv::vfs::builtin_open_w(nullptr, pFilePath, openMode, pFile);
}

// With a null VFS any non-null file is decoded as an OS handle, so a file from a custom VFS must
// never arrive here without that VFS.
BV_API bv_result bv_vfs_or_default_close(bv_vfs* pVFS, bv_vfs_file file) {
    if (pVFS != nullptr) return bv_vfs_close(pVFS, file);
    return bv::vfs::builtin_close(nullptr, file);
}

BV_API bv_result bv_vfs_or_default_read(bv_vfs* pVFS, bv_vfs_file file, void* pDst,
                                        size_t sizeInBytes, size_t* pBytesRead) {
    if (pVFS != nullptr) return bv_vfs_read(pVFS, file, pDst, sizeInBytes, pBytesRead);
    return bv::vfs::builtin_read(nullptr, file, pDst, sizeInBytes, pBytesRead);
}

BV_API bv_result bv_vfs_or_default_write(bv_vfs* pVFS, bv_vfs_file file, const void* pSrc,
                                         size_t sizeInBytes, size_t* pBytesWritten) {
    if (pVFS != nullptr) return bv_vfs_write(pVFS, file, pSrc, sizeInBytes, pBytesWritten);
    return bv::vfs::builtin_write(nullptr, file, pSrc, sizeInBytes, pBytesWritten);
}

BV_API bv_result bv_vfs_or_default_seek(bv_vfs* pVFS, bv_vfs_file file, int64_t offset,
                                        bv_seek_origin origin) {
    if (pVFS != nullptr) return bv_vfs_seek(pVFS, file, offset, origin);
    return bv::vfs::builtin_seek(nullptr, file, offset, origin);
}

BV_API bv_result bv_vfs_or_default_tell(bv_vfs* pVFS, bv_vfs_file file, int64_t* pCursor) {
    if (pVFS != nullptr) return bv_vfs_tell(pVFS, file, pCursor);
    return bv::vfs::builtin_tell(nullptr, file, pCursor);
}

BV_API bv_result bv_vfs_or_default_info(bv_vfs* pVFS, bv_vfs_file file, bv_file_info* pInfo) {
    if (pVFS != nullptr) return bv_vfs_info(pVFS, file, pInfo);
    return bv::vfs::builtin_info(nullptr, file, pInfo);
}

} // extern "C"
