// The password window: the modal window that asks the user for table passwords. On Windows it is
// a real dialog window ("Enter password"); on POSIX it is a prompt on the terminal that reads the
// password without echo and offers the dialog's buttons as choices.
//
// The window only shows controls and reports what the user did; what the controls do (which
// buttons are enabled, where a password goes) is the controller's business, above the platform.
// Invariants: every change of the edit's text reaches the controller (EditChange) before any
// button is acted on, and a button the controller reports disabled is never acted on.
// Thread: the window is shown and runs on the calling thread until it closes.
#pragma once

#include <string>

namespace korvel::platform {

// The logic behind the window's controls.
class TPasswordWindowController {
 public:
  virtual ~TPasswordWindowController() = default;

  virtual void EditChange(const std::string& text) = 0;  // the edit's text is now text
  virtual void AddButtonClick() = 0;
  virtual void RemoveButtonClick() = 0;
  virtual void RemoveAllButtonClick() = 0;
  virtual void OKButtonClick() = 0;  // the window closes with OK afterwards

  // The edit's text as the controller wants it shown (a click may clear it).
  virtual const std::string& EditText() const = 0;
  virtual bool AddEnabled() const = 0;
  virtual bool RemoveEnabled() const = 0;
  virtual bool OKEnabled() const = 0;
};

// Shows the window modally until the user closes it: true for OK, false for Cancel, Escape,
// closing the window, or when it cannot be shown at all (no screen; on POSIX, input that is not
// a terminal).
bool ShowPasswordWindow(TPasswordWindowController& controller);

// Whether a console program's password window would reach a person: on POSIX, the prompt's
// input is a terminal; on Windows, standard input is a console (a program run from a script or
// a service must not wait for a window nobody sees).
bool PasswordWindowReachesUser();

// POSIX: the descriptors the terminal prompt reads (input) and writes (output) from then on;
// standard input and standard error by default. Windows: the window does not use them.
void SetPasswordTerminal(int inputFd, int outputFd);

}  // namespace korvel::platform
