// Runs a shell command from a test helper or a benchmark (no test framework needed).
#pragma once

#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace bvtest {

// The command's exit status, or -1; its stdout and stderr appended to *pOutput when given.
inline int shell_status(const std::string& command, std::string* pOutput = nullptr) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        if (pOutput != nullptr) pOutput->append(chunk, n);
    }
    const int status = pclose(pipe);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace bvtest
