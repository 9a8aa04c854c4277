// TKORVELPasswordDialog: the password dialog's logic, shown for a session that needs a table
// password and has no OnPassword handler. The user's passwords go straight into the session's
// password list; the dialog itself only decides which buttons are enabled and what they do. The
// platform's password window (platform/password_window.h) shows it: a dialog window on Windows,
// a terminal prompt on POSIX.
// Invariants:
//   - AddButton and RemoveButton are enabled exactly when the edit's text is not empty;
//   - OKButton is enabled when the text is not empty or a password was added with AddButton;
//   - RemoveAllButton and CancelButton are always enabled;
//   - every Add, Remove and Remove all acts on the session at once and stays, however the
//     dialog closes.
#pragma once

#include <functional>
#include <string>

#include "platform/password_window.h"

namespace korvel {
class TFileSession;
}

namespace korvel::components {

class TKORVELSession;

class TKORVELPasswordDialog : public platform::TPasswordWindowController {
 public:
  // The dialog works for session (a component session, or an engine file session for a program
  // over the engine); the session must outlive the dialog.
  explicit TKORVELPasswordDialog(TKORVELSession& session);
  explicit TKORVELPasswordDialog(TFileSession& session);

  // Shows the dialog modally; true when it closed with OK.
  bool Execute();

  void EditChange(const std::string& text) override;
  void AddButtonClick() override;
  void RemoveButtonClick() override;
  void RemoveAllButtonClick() override;
  void OKButtonClick() override;

  const std::string& EditText() const override { return edit_; }
  bool AddEnabled() const override { return !edit_.empty(); }
  bool RemoveEnabled() const override { return !edit_.empty(); }
  bool OKEnabled() const override { return !edit_.empty() || passwordAdded_; }
  bool PasswordAdded() const { return passwordAdded_; }

 private:
  std::function<void(const std::string&)> add_;
  std::function<void(const std::string&)> remove_;
  std::function<void()> removeAll_;
  std::string edit_;
  bool passwordAdded_ = false;
};

// Shows the password dialog for session: true when the user closed it with OK (the session's
// password prompt unless another one is set with SetPasswordPrompt).
bool ShowPasswordDialog(TKORVELSession& session);
bool ShowPasswordDialog(TFileSession& session);

}  // namespace korvel::components
