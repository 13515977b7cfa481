// Running the host's audio tools (sox, ffmpeg) as oracles from native tests. The Windows build
// runs under Wine, which cannot start them, so these are native only.
#pragma once

#ifndef _WIN32

#include "support/shell_command.h"
#include "support/test_support.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace bvtest {

// The absolute path of a program on PATH, or empty when it is not installed.
std::string find_tool(const std::string& name);

// Runs a tool's command line; when it fails, the current test fails with the tool's output.
bool run_tool(const std::string& command);

// A command template with every placeholder (e.g. "{in}") replaced by its value.
std::string fill_in(std::string text,
                    std::initializer_list<std::pair<std::string, std::string>> values);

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
