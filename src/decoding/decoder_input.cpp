// Where a decoder's bytes come from: a memory block or a VFS file, and the adapters through which
// backends read whichever input the decoder has.
#include "decoding/decoder_internal.h"

#include <cstring>

namespace bv::decoding {

size_t memory_read(bv_decoder* pDecoder, void* pBufferOut, size_t bytesToRead) {
    auto& memory = pDecoder->data.memory;
    const size_t available = memory.dataSize - memory.currentReadPos;
    const size_t bytes = bytesToRead < available ? bytesToRead : available;
    if (bytes > 0) std::memcpy(pBufferOut, memory.pData + memory.currentReadPos, bytes);
    memory.currentReadPos += bytes;
    return bytes;
}

// Never fails: the position is clamped to the block, so a reader that skips past the end simply
// finds nothing more to read.
bv_bool32 memory_seek(bv_decoder* pDecoder, int64_t byteOffset, bv_seek_origin origin) {
    auto& memory = pDecoder->data.memory;
    const uint64_t size = memory.dataSize;
    const uint64_t magnitude =
        byteOffset < 0 ? 0 - static_cast<uint64_t>(byteOffset) : static_cast<uint64_t>(byteOffset);
    uint64_t position;
    if (origin == bv_seek_origin_current) {
        const uint64_t current = memory.currentReadPos;
        if (byteOffset < 0) {
            position = magnitude > current ? 0 : current - magnitude;
        } else {
            position = magnitude > size - current ? size : current + magnitude;
        }
    } else if (origin == bv_seek_origin_end) {
        position = magnitude > size ? 0 : size - magnitude;
    } else {
        position = byteOffset < 0 ? 0 : (magnitude > size ? size : magnitude);
    }
    memory.currentReadPos = static_cast<size_t>(position);
    return BV_TRUE;
}

bv_result memory_tell(bv_decoder* pDecoder, int64_t* pCursor) {
    *pCursor = static_cast<int64_t>(pDecoder->data.memory.currentReadPos);
    return BV_SUCCESS;
}

// A VFS may deliver less than asked before its end; keep reading so that a short count means the
// end (or an error) to the backends.
size_t vfs_read(bv_decoder* pDecoder, void* pBufferOut, size_t bytesToRead) {
    auto* out = static_cast<unsigned char*>(pBufferOut);
    size_t total = 0;
    while (total < bytesToRead) {
        size_t bytesRead = 0;
        const bv_result result =
            bv_vfs_or_default_read(pDecoder->data.vfs.pVFS, pDecoder->data.vfs.file, out + total,
                                   bytesToRead - total, &bytesRead);
        if (bytesRead > bytesToRead - total) bytesRead = bytesToRead - total;
        total += bytesRead;
        if (bytesRead == 0 || (result != BV_SUCCESS && result != BV_AT_END)) break;
    }
    return total;
}

bv_bool32 vfs_seek(bv_decoder* pDecoder, int64_t byteOffset, bv_seek_origin origin) {
    return bv_vfs_or_default_seek(pDecoder->data.vfs.pVFS, pDecoder->data.vfs.file, byteOffset,
                                  origin) == BV_SUCCESS;
}

bv_result vfs_tell(bv_decoder* pDecoder, int64_t* pCursor) {
    return bv_vfs_or_default_tell(pDecoder->data.vfs.pVFS, pDecoder->data.vfs.file, pCursor);
}

uint64_t input_size(bv_decoder* pDecoder) {
    if (pDecoder->onRead == memory_read) return pDecoder->data.memory.dataSize;
    if (pDecoder->onRead == vfs_read) {
        bv_file_info info;
        if (bv_vfs_or_default_info(pDecoder->data.vfs.pVFS, pDecoder->data.vfs.file, &info) ==
            BV_SUCCESS) {
            return info.sizeInBytes;
        }
    }
    return UINT64_MAX;
}

bv_result backend_read(void* pUserData, void* pBufferOut, size_t bytesToRead, size_t* pBytesRead) {
    auto* pDecoder = static_cast<bv_decoder*>(pUserData);
    size_t bytesRead = pDecoder->onRead(pDecoder, pBufferOut, bytesToRead);
    if (bytesRead > bytesToRead) bytesRead = bytesToRead;
    if (pBytesRead != nullptr) *pBytesRead = bytesRead;
    return bytesRead == 0 ? BV_AT_END : BV_SUCCESS;
}

// Memory input is by far the most common way in; one call fewer per block keeps uncompressed
// decoding at memory speed.
bv_result backend_read_memory(void* pUserData, void* pBufferOut, size_t bytesToRead,
                              size_t* pBytesRead) {
    const size_t bytesRead =
        memory_read(static_cast<bv_decoder*>(pUserData), pBufferOut, bytesToRead);
    if (pBytesRead != nullptr) *pBytesRead = bytesRead;
    return bytesRead == 0 ? BV_AT_END : BV_SUCCESS;
}

bv_result backend_seek(void* pUserData, int64_t offset, bv_seek_origin origin) {
    auto* pDecoder = static_cast<bv_decoder*>(pUserData);
    return pDecoder->onSeek(pDecoder, offset, origin) ? BV_SUCCESS : BV_ERROR;
}

bv_result backend_tell(void* pUserData, int64_t* pCursor) {
    auto* pDecoder = static_cast<bv_decoder*>(pUserData);
    if (pDecoder->onTell == nullptr) return BV_NOT_IMPLEMENTED;
    return pDecoder->onTell(pDecoder, pCursor);
}

} // namespace bv::decoding
