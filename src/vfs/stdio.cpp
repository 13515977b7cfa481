// Runtime-library streams opened by path, for callers that want FILE* rather than a VFS file.
#include "brivane.h"

#include "core/os.h"
#include "core/result.h"

#include <cerrno>
#include <cstdio>

extern "C" {

BV_API bv_result bv_fopen(void** ppFile, const char* pFilePath, const char* pOpenMode) {
    if (ppFile != nullptr) *ppFile = nullptr;
    if (ppFile == nullptr || pFilePath == nullptr || pOpenMode == nullptr) return BV_INVALID_ARGS;
    errno = 0;
    FILE* stream = std::fopen(pFilePath, pOpenMode);
    if (stream == nullptr) return bv::failure(bv_result_from_errno(errno));
    *ppFile = stream;
    return BV_SUCCESS;
}

BV_API bv_result bv_wfopen(void** ppFile, const wchar_t* pFilePath, const wchar_t* pOpenMode) {
    if (ppFile != nullptr) *ppFile = nullptr;
    if (ppFile == nullptr || pFilePath == nullptr || pOpenMode == nullptr) return BV_INVALID_ARGS;
    return bv::os::stream_open_w(pFilePath, pOpenMode, ppFile);
}

} // extern "C"
