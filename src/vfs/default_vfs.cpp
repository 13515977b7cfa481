// The built-in VFS: the operating system's files through the OS seam.
#include "vfs_internal.h"

#include "core/memory.h"
#include "core/os.h"

#include <cstring>

namespace bv::vfs {
namespace {

// A POSIX descriptor can be 0, which would read as a null file; the handle is stored one up so
// every open file is a non-null pointer.
bv_vfs_file to_file(os::file f) {
    return reinterpret_cast<bv_vfs_file>(f.handle + 1);
}
// Undoes the shift made by to_file, so a stored 1 becomes handle 0 again. Callers must reject null
// first, because null would decode to handle -1.
os::file from_file(bv_vfs_file file) {
    return os::file{reinterpret_cast<intptr_t>(file) - 1};
}

// At least one of the two bits must be set; any other bits are ignored. On failure *pMode is left
// unwritten, so the result must be checked before the mode is used.
bv_result mode_of(uint32_t openMode, os::file_mode* pMode) {
    const bool reading = (openMode & BV_OPEN_MODE_READ) != 0;
    const bool writing = (openMode & BV_OPEN_MODE_WRITE) != 0;
    if (!reading && !writing) return BV_INVALID_ARGS;
    *pMode = writing ? (reading ? os::file_mode::read_write : os::file_mode::write)
                     : os::file_mode::read;
    return BV_SUCCESS;
}

// Shared body of the narrow and wide opens, where open is the OS function for that character type.
// *pFile is cleared before the other checks, so a failed open leaves a null file.
template <typename Char, typename Open>
bv_result open_with(const Char* pFilePath, uint32_t openMode, bv_vfs_file* pFile, Open open) {
    if (pFile == nullptr) return BV_INVALID_ARGS;
    *pFile = nullptr;
    os::file_mode mode;
    if (pFilePath == nullptr || mode_of(openMode, &mode) != BV_SUCCESS) return BV_INVALID_ARGS;
    os::file f{};
    const bv_result result = open(pFilePath, mode, &f);
    // A failed open must leave before to_file, whose shift could turn an unopened handle into a
    // non-null pointer.
    if (result != BV_SUCCESS) return result;
    *pFile = to_file(f);
    return BV_SUCCESS;
}

} // namespace

bv_result builtin_open(bv_vfs*, const char* pFilePath, uint32_t openMode, bv_vfs_file* pFile) {
    return open_with(pFilePath, openMode, pFile, os::file_open);
}

bv_result builtin_open_w(bv_vfs*, const wchar_t* pFilePath, uint32_t openMode, bv_vfs_file* pFile) {
    return open_with(pFilePath, openMode, pFile, os::file_open_w);
}

bv_result builtin_close(bv_vfs*, bv_vfs_file file) {
    if (file == nullptr) return BV_INVALID_ARGS;
    os::file_close(from_file(file));
    return BV_SUCCESS;
}

// A short read is a success: with 40 bytes left, a request for 100 gives 40 and BV_SUCCESS, and
// the next one gives 0 and BV_AT_END. A request for 0 bytes never reports the end.
bv_result builtin_read(bv_vfs*, bv_vfs_file file, void* pDst, size_t sizeInBytes,
                       size_t* pBytesRead) {
    if (pBytesRead != nullptr) *pBytesRead = 0;
    if (file == nullptr || pDst == nullptr) return BV_INVALID_ARGS;
    size_t bytesRead = 0;
    const bv_result result = os::file_read(from_file(file), pDst, sizeInBytes, &bytesRead);
    // Stored before the result is checked, so bytes moved ahead of a failure are still reported.
    if (pBytesRead != nullptr) *pBytesRead = bytesRead;
    if (result != BV_SUCCESS) return result;
    // Nothing at all for a non-empty request means the cursor sits at the end.
    return (sizeInBytes > 0 && bytesRead == 0) ? BV_AT_END : BV_SUCCESS;
}

// A short write is not turned into an error here, so callers that need all bytes written must
// compare the count with the request.
bv_result builtin_write(bv_vfs*, bv_vfs_file file, const void* pSrc, size_t sizeInBytes,
                        size_t* pBytesWritten) {
    if (pBytesWritten != nullptr) *pBytesWritten = 0;
    if (file == nullptr || pSrc == nullptr) return BV_INVALID_ARGS;
    size_t bytesWritten = 0;
    const bv_result result = os::file_write(from_file(file), pSrc, sizeInBytes, &bytesWritten);
    if (pBytesWritten != nullptr) *pBytesWritten = bytesWritten;
    return result;
}

bv_result builtin_seek(bv_vfs*, bv_vfs_file file, int64_t offset, bv_seek_origin origin) {
    if (file == nullptr) return BV_INVALID_ARGS;
    // These are the customary values of SEEK_SET, SEEK_CUR and SEEK_END. An origin that is neither
    // current nor end becomes 0.
    const int whence =
        origin == bv_seek_origin_current ? 1 : (origin == bv_seek_origin_end ? 2 : 0);
    return os::file_seek(from_file(file), offset, whence);
}

bv_result builtin_tell(bv_vfs*, bv_vfs_file file, int64_t* pCursor) {
    if (pCursor == nullptr) return BV_INVALID_ARGS;
    *pCursor = 0;
    if (file == nullptr) return BV_INVALID_ARGS;
    return os::file_tell(from_file(file), pCursor);
}

bv_result builtin_info(bv_vfs*, bv_vfs_file file, bv_file_info* pInfo) {
    if (pInfo == nullptr) return BV_INVALID_ARGS;
    // Only sizeInBytes is filled below, so the clearing gives the other fields, and a failed call,
    // defined values.
    std::memset(pInfo, 0, sizeof(*pInfo));
    if (file == nullptr) return BV_INVALID_ARGS;
    return os::file_size(from_file(file), &pInfo->sizeInBytes);
}

} // namespace bv::vfs

// The dispatch functions read a VFS pointer as a bv_vfs_ops table, so ops has to stay at the start
// of bv_default_vfs.
extern "C" BV_API bv_result bv_default_vfs_init(bv_default_vfs* pVFS,
                                                const bv_allocation_callbacks* pCallbacks) {
    if (pVFS == nullptr) return BV_INVALID_ARGS;
    std::memset(pVFS, 0, sizeof(*pVFS));
    pVFS->ops.onOpen = bv::vfs::builtin_open;
    pVFS->ops.onOpenW = bv::vfs::builtin_open_w;
    pVFS->ops.onClose = bv::vfs::builtin_close;
    pVFS->ops.onRead = bv::vfs::builtin_read;
    pVFS->ops.onWrite = bv::vfs::builtin_write;
    pVFS->ops.onSeek = bv::vfs::builtin_seek;
    pVFS->ops.onTell = bv::vfs::builtin_tell;
    pVFS->ops.onInfo = bv::vfs::builtin_info;
    // The operations never allocate; an unusable record is stored as empty, as everywhere else.
    bv::copy_allocation_callbacks(pCallbacks, &pVFS->allocationCallbacks);
    return BV_SUCCESS;
}
