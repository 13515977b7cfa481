// The module's own byte sources, a runtime-library stream and a memory block, and the opens that
// read through them.
#include "codecs/flac/flac.h"

#include "core/os.h"

#include <cstdio>
#include <cstring>

// Supplies flacdec_open with pairs of read and seek callbacks, one over a C stdio stream and one
// over a block of memory, plus the functions that open a decoder on each. The callbacks receive
// their source through pUserData, so whatever it points to has to live as long as the decoder. A
// file opened here is closed again if the decoder cannot be created, while a memory source is
// moved into the decoder once opening succeeds.
size_t flacdec__on_read_stdio(void* pUserData, void* pBufferOut, size_t bytesToRead) {
    return std::fread(pBufferOut, 1, bytesToRead, static_cast<FILE*>(pUserData));
}

bool flacdec__on_seek_stdio(void* pUserData, int32_t offset, flacdec_seek_origin origin) {
    const int whence = origin == flacdec_seek_origin_current ? 1 : 0; // current, start
    return bv::os::stream_seek(pUserData, offset, whence) == BV_SUCCESS;
}

size_t flacdec__on_read_memory(void* pUserData, void* pBufferOut, size_t bytesToRead) {
    auto* pStream = static_cast<flacdec_memory_stream*>(pUserData);
    // Cannot wrap, because reads and seeks both keep currentReadPos at or below dataSize. At the
    // end this is 0, and the read returns 0.
    const uint64_t available = pStream->dataSize - pStream->currentReadPos;
    const size_t bytes = bytesToRead < available ? bytesToRead : static_cast<size_t>(available);
    if (bytes > 0) {
        std::memcpy(pBufferOut, pStream->data + pStream->currentReadPos, bytes);
        pStream->currentReadPos += bytes;
    }
    return bytes;
}

bool flacdec__on_seek_memory(void* pUserData, int32_t offset, flacdec_seek_origin origin) {
    auto* pStream = static_cast<flacdec_memory_stream*>(pUserData);
    // Backward moves are possible only as an offset from the start.
    if (offset < 0) return false;
    const uint64_t distance = static_cast<uint64_t>(offset);
    if (distance > pStream->dataSize) return false;
    if (origin == flacdec_seek_origin_current) {
        // Compares with the room left, so the addition cannot overflow. With 100 bytes and
        // position 90, an offset of 10 lands on the end and 11 fails, leaving the position
        // unchanged.
        if (distance > pStream->dataSize - pStream->currentReadPos) return false;
        pStream->currentReadPos += distance;
    } else {
        pStream->currentReadPos = distance;
    }
    return true;
}

namespace {

// Takes over pStream: callers must not close it, even when this returns null.
flacdec* open_stream(void* pStream, const bv_allocation_callbacks* pAllocationCallbacks) {
    flacdec* pFlac =
        flacdec_open(flacdec__on_read_stdio, flacdec__on_seek_stdio, pStream, pAllocationCallbacks);
    if (pFlac == nullptr) std::fclose(static_cast<FILE*>(pStream));
    return pFlac;
}

} // namespace

flacdec* flacdec_open_file(const char* pFileName,
                           const bv_allocation_callbacks* pAllocationCallbacks) {
    void* pStream = nullptr;
    if (pFileName == nullptr || bv_fopen(&pStream, pFileName, "rb") != BV_SUCCESS) return nullptr;
    return open_stream(pStream, pAllocationCallbacks);
}

flacdec* flacdec_open_file_w(const wchar_t* pFileName,
                             const bv_allocation_callbacks* pAllocationCallbacks) {
    void* pStream = nullptr;
    if (pFileName == nullptr || bv_wfopen(&pStream, pFileName, L"rb") != BV_SUCCESS) {
        return nullptr;
    }
    return open_stream(pStream, pAllocationCallbacks);
}

// The block is not copied here, so the caller must keep it alive while the decoder is in use.
flacdec* flacdec_open_memory(const void* pData, size_t dataSize,
                             const bv_allocation_callbacks* pAllocationCallbacks) {
    if (pData == nullptr || dataSize == 0) return nullptr;
    flacdec_memory_stream stream{static_cast<const uint8_t*>(pData), dataSize, 0};
    flacdec* pFlac = flacdec_open(flacdec__on_read_memory, flacdec__on_seek_memory, &stream,
                                  pAllocationCallbacks);
    if (pFlac == nullptr) return nullptr;
    // From here on the source reads the object's own copy of the stream position.
    pFlac->memoryStream = stream;
    // The callbacks still hold the address of the local stream, which dies on return. In an Ogg
    // container that pointer sits in the Ogg source, otherwise in the bit reader.
    if (pFlac->pOggbs != nullptr) {
        static_cast<flacdec_ogg_source*>(pFlac->pOggbs)->pUserData = &pFlac->memoryStream;
    } else {
        pFlac->bs.pUserData = &pFlac->memoryStream;
    }
    return pFlac;
}
