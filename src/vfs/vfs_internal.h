// The built-in file operations over the OS seam, shared by bv_default_vfs and the or-default
// functions with a null VFS. The VFS argument is ignored; argument checks are those of the
// public dispatch functions minus the VFS itself.
#pragma once

#include "brivane.h"

#include <cstddef>
#include <cstdint>

namespace bv::vfs {

bv_result builtin_open(bv_vfs* pVFS, const char* pFilePath, uint32_t openMode, bv_vfs_file* pFile);
bv_result builtin_open_w(bv_vfs* pVFS, const wchar_t* pFilePath, uint32_t openMode,
                         bv_vfs_file* pFile);
bv_result builtin_close(bv_vfs* pVFS, bv_vfs_file file);
bv_result builtin_read(bv_vfs* pVFS, bv_vfs_file file, void* pDst, size_t sizeInBytes,
                       size_t* pBytesRead);
bv_result builtin_write(bv_vfs* pVFS, bv_vfs_file file, const void* pSrc, size_t sizeInBytes,
                        size_t* pBytesWritten);
bv_result builtin_seek(bv_vfs* pVFS, bv_vfs_file file, int64_t offset, bv_seek_origin origin);
bv_result builtin_tell(bv_vfs* pVFS, bv_vfs_file file, int64_t* pCursor);
bv_result builtin_info(bv_vfs* pVFS, bv_vfs_file file, bv_file_info* pInfo);

} // namespace bv::vfs
