// Telling the user what a file the decoder refused is: a format this build does not read (named
// from the file's first bytes), a damaged file of a format it reads, or nothing it knows, along
// with the formats it does read.
#pragma once

#include <brivane.h>

#include <cstddef>
#include <string>
#include <utility>

namespace bvcli {

// How many leading bytes identify() looks at.
constexpr size_t kIdentifyBytes = 4096;

struct identity {
    identity() = default;
    identity(std::string name_, bv_encoding_format readBy_ = bv_encoding_format_unknown,
             std::string readInstead_ = {})
        : name(std::move(name_)), readBy(readBy_), readInstead(std::move(readInstead_)) {}
    std::string name; // "Ogg Vorbis", "AIFF", "WAV"...; empty when the bytes say nothing known
    bv_encoding_format readBy = bv_encoding_format_unknown; // the backend that reads it, if any
    std::string readInstead; // what of the same kind is read, when that says more than the list
};

// What the first bytes of a file say it is.
identity identify(const unsigned char* pHead, size_t size);

// "WAV", or "WAV, FLAC and MP3": the formats this build has a backend for.
std::string readable_formats();

// Writes the error line for a decoder init on `path` that failed with `result` and returns
// kExitFailure. When the decoder refused the stream, the line says what the file is, from its
// first bytes (pHead, headSize; none for an empty file); other failures keep the library's
// description.
int fail_to_open(const std::string& path, bv_result result, const unsigned char* pHead,
                 size_t headSize);
// The same, reading the first bytes from the file.
int fail_to_open(const std::string& path, bv_result result);

} // namespace bvcli
