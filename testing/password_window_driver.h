// Plays a user at the platform's password window: shows it on the test's thread and acts on it
// from a second thread, one step at a time (type a text, press a button or key, close it). On
// POSIX the window is the terminal prompt, driven through a pseudo-terminal; on Windows it is the
// dialog window, driven through its controls. Whatever happens, the window is closed in the end,
// so a script that does not close it cannot hang the test (the result is then Cancel).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::testing {

enum class TPasswordAction { Type, Add, Remove, RemoveAll, OK, Cancel, Escape, Enter, Close };

struct TPasswordStep {
  TPasswordStep(TPasswordAction action, std::string text = {})
      : Action(action), Text(std::move(text)) {}

  TPasswordAction Action;
  std::string Text;  // for Type: the edit's new text
};

struct TPasswordRun {
  bool Result = false;     // what show returned
  std::string Transcript;  // what the window showed, as text (the prompt's output; the
                           // dialog's control captions and states after each step)
};

// False when the window cannot be shown in this test run (Windows without an X display).
bool PasswordWindowAvailable();

// Runs show (which shows the password window) on this thread while steps are played.
// screenshot: when not empty, a .bmp picture of the window is written there (Windows only).
TPasswordRun DrivePasswordWindow(const std::function<bool()>& show,
                                 const std::vector<TPasswordStep>& steps,
                                 const std::string& screenshot = {});

}  // namespace korvel::testing
