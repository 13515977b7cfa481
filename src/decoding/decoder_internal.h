// Shared between the decoder's files: its input callbacks for memory and VFS input, and the
// byte callbacks it hands to every backend (with the decoder as their user data).
#pragma once

#include "brivane.h"

#include <cstddef>
#include <cstdint>

namespace bv::decoding {

size_t memory_read(bv_decoder* pDecoder, void* pBufferOut, size_t bytesToRead);
bv_bool32 memory_seek(bv_decoder* pDecoder, int64_t byteOffset, bv_seek_origin origin);
bv_result memory_tell(bv_decoder* pDecoder, int64_t* pCursor);

size_t vfs_read(bv_decoder* pDecoder, void* pBufferOut, size_t bytesToRead);
bv_bool32 vfs_seek(bv_decoder* pDecoder, int64_t byteOffset, bv_seek_origin origin);
bv_result vfs_tell(bv_decoder* pDecoder, int64_t* pCursor);

// The input's size in bytes: the memory block's, or the file's as the VFS reports it; UINT64_MAX
// when it cannot be told (callback input, a VFS without sizes).
uint64_t input_size(bv_decoder* pDecoder);

bv_result backend_read(void* pUserData, void* pBufferOut, size_t bytesToRead, size_t* pBytesRead);
bv_result backend_read_memory(void* pUserData, void* pBufferOut, size_t bytesToRead,
                              size_t* pBytesRead);
bv_result backend_seek(void* pUserData, int64_t offset, bv_seek_origin origin);
bv_result backend_tell(void* pUserData, int64_t* pCursor);

} // namespace bv::decoding
