/*
 * Locates host programs, builds their command lines from templates and runs them, turning a
 * non-zero exit into a failure of the current test. The functions share no state; each works only
 * from its arguments and, for the lookup, the PATH variable.
 */
#ifndef _WIN32

#include "support/host_tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace bvtest {

std::string find_tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        // Empty entries, as in "/bin::/usr/bin", are passed over and not read as the current
        // directory.
        if (!dir.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(dir) / name;
            // With an error code, an unreadable or missing directory counts as no match instead of
            // throwing.
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

bool run_tool(const std::string& command) {
    std::string output;
    const int rc = run_command(command, &output);
    // Records a non-fatal failure, so the caller keeps running and must use the result to stop.
    if (rc != 0) ADD_FAILURE() << command << " exited with " << rc << "\n" << output;
    return rc == 0;
}

std::string fill_in(std::string text,
                    std::initializer_list<std::pair<std::string, std::string>> values) {
    for (const auto& [key, value] : values) {
        // Searches from the beginning after each replacement, so a value must not contain its own
        // key, or the loop never ends.
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    }
    return text;
}

} // namespace bvtest

#endif // _WIN32
