// The one platform question the program asks: is standard output a terminal? Kept behind this
// seam so that the command files include nothing but the library header and the C++ library.
#pragma once

namespace bvcli {

// True when standard output is an interactive terminal, where progress lines are drawn in place.
bool stdout_is_terminal();

} // namespace bvcli
