// Running the host's audio tools (sox, ffmpeg) as oracles from native tests. The Windows build
// runs under Wine, which cannot start them, so these are native only.
#pragma once

#ifndef _WIN32

#include <cstdint>
#include <string>
#include <vector>

namespace bvtest {

// A fresh directory under the system's temporary directory, removed with its contents when the
// object goes away.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The absolute path of a program on PATH, or empty when it is not installed.
std::string find_tool(const std::string& name);

// Runs a shell command with stdout and stderr captured; returns the exit status (-1 when it
// could not be run). The output is appended to *pOutput when given.
int run_command(const std::string& command, std::string* pOutput = nullptr);

std::vector<uint8_t> read_file(const std::string& path);
bool write_file(const std::string& path, const void* pData, size_t size);

// Single-quoted for the shell.
std::string shell_quote(const std::string& text);

} // namespace bvtest

// Fails the current test (loudly, never a skip) when a tool is missing.
#define BVTEST_REQUIRE_TOOL(name)                                                                  \
    do {                                                                                           \
        if (bvtest::find_tool(name).empty()) {                                                     \
            FAIL() << "missing " << (name)                                                         \
                   << ": install it (the test command does: apt-get install sox ffmpeg)";          \
        }                                                                                          \
    } while (0)

#endif // _WIN32
