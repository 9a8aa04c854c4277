// The message box on Linux: a line on standard output, an error's on standard error.
#include "platform/message_box.h"

#include <cstdio>

namespace korvel::platform {

void ShowMessageBox(const std::string& /*caption*/, const std::string& text, MessageKind kind) {
  std::FILE* stream = kind == MessageKind::Error ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace korvel::platform
