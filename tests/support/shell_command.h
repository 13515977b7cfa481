// Shell commands run from tests and benchmarks on POSIX hosts: their exit status and output.
// Header-only and free of the test framework, so that the benchmarks use it too.
#pragma once

#ifndef _WIN32

#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace bvtest {

// Runs a shell command with stdout and stderr captured; returns the exit status (-1 when it
// could not be run). The output is appended to *pOutput when given.
inline int run_command(const std::string& command, std::string* pOutput = nullptr) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        if (pOutput != nullptr) pOutput->append(chunk, n);
    }
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Single-quoted for the shell.
inline std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

} // namespace bvtest

#endif // _WIN32
