#include "terminal.h"

#include <cstdio>
#include <io.h>

namespace bvcli {

bool stdout_is_terminal() {
    // A console handle; redirections to files and pipes (and Wine's pipes) are not.
    return _isatty(_fileno(stdout)) != 0;
}

} // namespace bvcli
