/*
 * Binds the dialog's Add, Remove and Remove all handlers to one session through three callbacks
 * made at construction, so both constructors behave the same over a component session or an engine
 * file session. Each callback holds a reference to the session, which must therefore outlive the
 * dialog. Execute hands the dialog to the platform window, which calls the handlers below.
 */
#include "components/password_dialog.h"

#include "components/session.h"
#include "engine/base/file_session.h"

namespace korvel::components {

TKORVELPasswordDialog::TKORVELPasswordDialog(TKORVELSession& session)
    : add_([&session](const std::string& text) { session.AddPassword(text); }),
      remove_([&session](const std::string& text) { session.RemovePassword(text); }),
      removeAll_([&session] { session.RemoveAllPasswords(); }) {}

TKORVELPasswordDialog::TKORVELPasswordDialog(TFileSession& session)
    : add_([&session](const std::string& text) { session.AddPassword(text); }),
      remove_([&session](const std::string& text) { session.RemovePassword(text); }),
      removeAll_([&session] { session.RemoveAllPasswords(); }) {}

bool TKORVELPasswordDialog::Execute() { return platform::ShowPasswordWindow(*this); }

void TKORVELPasswordDialog::EditChange(const std::string& text) { edit_ = text; }

void TKORVELPasswordDialog::AddButtonClick() {
  add_(edit_);
  // This flag keeps OK enabled once the edit is cleared.
  passwordAdded_ = true;
  EditChange("");
}

void TKORVELPasswordDialog::RemoveButtonClick() {
  remove_(edit_);
  EditChange("");
}

void TKORVELPasswordDialog::RemoveAllButtonClick() { removeAll_(); }

void TKORVELPasswordDialog::OKButtonClick() {
  // With an empty edit OK closes without adding anything.
  if (!edit_.empty()) add_(edit_);
}

bool ShowPasswordDialog(TKORVELSession& session) { return TKORVELPasswordDialog(session).Execute(); }

bool ShowPasswordDialog(TFileSession& session) { return TKORVELPasswordDialog(session).Execute(); }

}  // namespace korvel::components
