/*
 * Detects whether standard output is a terminal.
 */
#include "terminal.h"

#include <unistd.h>

namespace bvcli {

bool stdout_is_terminal() {
    // Failure also returns 0, so a closed descriptor gives false.
    return isatty(STDOUT_FILENO) == 1;
}

} // namespace bvcli
