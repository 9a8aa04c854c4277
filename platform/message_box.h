// Telling the user one message and waiting until it is taken note of: the platform's simple
// message box with an OK button.
//
// Windows: a modal MessageBoxA with MB_OK under the given caption; it returns when OK is pressed.
// Linux: the text and a line end on standard output, or on standard error for an error's message;
// it returns at once.
#pragma once

#include <string>

namespace korvel::platform {

enum class MessageKind { Information, Error };

void ShowMessageBox(const std::string& caption, const std::string& text, MessageKind kind);

}  // namespace korvel::platform
