// Whether a standard stream is an interactive terminal (a console window on Windows), so that
// programs show progress only to a person watching and never into a file or a pipe.
#pragma once

namespace korvel::platform {

inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// fd: a C run-time file descriptor (0 input, 1 output, 2 error). False for files, pipes and
// devices that are not terminals, and for descriptors that are not open.
bool IsTerminal(int fd);

}  // namespace korvel::platform
