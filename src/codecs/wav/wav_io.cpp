// The module's own byte sources: a runtime-library stream and a memory block.
#include "codecs/wav/wavio.h"

#include "core/os.h"

#include <cstdio>
#include <cstring>

// Each read and seek pair backs the reader's callbacks. For a file pUserData is the stream; for
// memory it is the wavio itself, whose memoryStream keeps the position. A memory seek that would
// leave the block fails and moves nothing.
size_t wavio_file_read(void* pUserData, void* pBufferOut, size_t bytesToRead) {
    return std::fread(pBufferOut, 1, bytesToRead, static_cast<FILE*>(pUserData));
}

bool wavio_file_seek(void* pUserData, int64_t offset, wavio_seek_origin origin) {
    const int whence = origin == wavio_seek_origin_current ? 1 : 0;
    return bv::os::stream_seek(pUserData, offset, whence) == BV_SUCCESS;
}

size_t wavio_memory_read(void* pUserData, void* pBufferOut, size_t bytesToRead) {
    auto* pWav = static_cast<wavio*>(pUserData);
    // Cannot wrap: the read and seek here keep currentReadPos at or below dataSize.
    const uint64_t available = pWav->memoryStream.dataSize - pWav->memoryStream.currentReadPos;
    const size_t bytes = bytesToRead < available ? bytesToRead : static_cast<size_t>(available);
    if (bytes > 0) {
        std::memcpy(pBufferOut, pWav->memoryStream.data + pWav->memoryStream.currentReadPos, bytes);
        pWav->memoryStream.currentReadPos += bytes;
    }
    return bytes;
}

bool wavio_memory_seek(void* pUserData, int64_t offset, wavio_seek_origin origin) {
    auto* pWav = static_cast<wavio*>(pUserData);
    const uint64_t size = pWav->memoryStream.dataSize;
    const uint64_t pos = pWav->memoryStream.currentReadPos;
    if (origin == wavio_seek_origin_current) {
        if (offset >= 0) {
            // Compared with the room left, so no sum can overflow. At 90 of 100 bytes, 10 is
            // accepted and lands on the end; 11 is refused.
            if (static_cast<uint64_t>(offset) > size - pos) return false;
            pWav->memoryStream.currentReadPos = pos + static_cast<uint64_t>(offset);
        } else {
            // -(offset + 1) + 1 keeps INT64_MIN representable.
            const uint64_t back = static_cast<uint64_t>(-(offset + 1)) + 1;
            // An offset of -5 gives back = 4 + 1 = 5, refused at position 3.
            if (back > pos) return false;
            pWav->memoryStream.currentReadPos = pos - back;
        }
        return true;
    }
    if (offset < 0 || static_cast<uint64_t>(offset) > size) return false;
    pWav->memoryStream.currentReadPos = static_cast<uint64_t>(offset);
    return true;
}
