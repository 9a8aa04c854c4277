// Terminal detection on Windows: only a console counts. _isatty alone is not enough, because it
// also answers true for character devices such as NUL.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include "platform/terminal.h"

#include <io.h>
#include <windows.h>

namespace korvel::platform {

bool IsTerminal(int fd) {
  if (fd < 0) return false;
  const intptr_t handle = _get_osfhandle(fd);
  if (handle == -1 || handle == -2) return false;
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}

}  // namespace korvel::platform
