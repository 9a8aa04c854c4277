// The message box on Windows: the system's modal message box with an OK button.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/message_box.h"

namespace korvel::platform {

void ShowMessageBox(const std::string& caption, const std::string& text, MessageKind /*kind*/) {
  MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK);
}

}  // namespace korvel::platform
