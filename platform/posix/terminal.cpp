// Terminal detection on POSIX.
#include "platform/terminal.h"

#include <unistd.h>

namespace korvel::platform {

bool IsTerminal(int fd) { return isatty(fd) == 1; }

}  // namespace korvel::platform
