// The reference FLAC tools as oracles: `flac` encodes test inputs and decodes the exact integers
// that the module must reproduce. Native only (Wine cannot start the host's tools).
#pragma once

#ifndef _WIN32

#include "support/test_support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace flactest {

// Every sample of a FLAC or Ogg FLAC file, interleaved, sign-extended from `bits`. Empty (and the
// current test failed with the tool's output) when the tool fails.
std::vector<int32_t> reference_decode_file(const std::string& path, unsigned bits);
std::vector<int32_t> reference_decode(const bvtest::scratch_dir& dir, const std::string& name,
                                      const std::vector<uint8_t>& bytes, unsigned bits);

// Encodes interleaved samples (bits of 8, 16 or 24) with the reference encoder and the given
// options ("--ogg", "-b 16384", "-S-", ...); returns the file's path, empty on failure.
std::string reference_encode(const bvtest::scratch_dir& dir, const std::string& name,
                             const std::vector<int32_t>& samples, unsigned channels, unsigned bits,
                             uint32_t sampleRate, const std::string& options);

} // namespace flactest

#endif // _WIN32
