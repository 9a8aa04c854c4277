/*
 * Builds the access settings for a command and opens the table with them. TableAccessFrom reads
 * the password from the file that --password-file names, falling back to the environment variable.
 * TOpenTable first registers that password with the current file session through its
 * TSessionPassword member, because members are built in declaration order and password_ comes
 * before data_. Destruction runs the other way: the destructor closes data_ before password_ takes
 * the password back.
 */
#include "cli/table_access.h"

#include <cstdlib>
#include <fstream>

#include "cli/commands.h"
#include "components/password_dialog.h"
#include "engine/base/file_session.h"
#include "platform/password_window.h"

namespace korvel::cli {

namespace {

std::string PasswordFileName(const TArgs& args) {
  if (args.Has("password-file")) return args.Value("password-file");
  const char* variable = std::getenv(kPasswordFileVariable);
  // An unset variable gives an empty name, which means there is no password file.
  return variable != nullptr ? variable : "";
}

// The first line of the file, without its line end. The message names the file, never a line
// of it.
std::string ReadPassword(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  std::string line;
  // An empty file reads as an empty password, because getline fails with eof set; only a failure
  // other than end of file is an error.
  if (!file || (!std::getline(file, line) && !file.eof()))
    throw TInputError("cannot read the password file '" + fileName + "'");
  // Drops the carriage return of a CRLF line end.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

TTableAccess TableAccessFrom(const TArgs& args, bool readOnly) {
  TTableAccess access;
  access.ReadOnly = readOnly;
  const std::string fileName = PasswordFileName(args);
  if (!fileName.empty()) access.Password = ReadPassword(fileName);
  return access;
}

bool PromptForPassword() {
  if (!platform::PasswordWindowReachesUser()) return false;
  return components::ShowPasswordDialog(*GetCurrentFileSession());
}

TSessionPassword::TSessionPassword(const std::string& password) {
  TFileSession& session = *GetCurrentFileSession();
  // A password the session already holds is not put in added_, so the destructor never removes a
  // password it did not add.
  if (password.empty() || session.HasPassword(password)) return;
  session.AddPassword(password);
  added_ = password;
}

TSessionPassword::~TSessionPassword() {
  if (!added_.empty()) GetCurrentFileSession()->RemovePassword(added_);
}

TOpenTable::TOpenTable(const std::string& path, const TTableAccess& access)
    : password_(access.Password) {
  data_.SetFileName(path);
  data_.SetPasswordCallback(PromptForPassword);
  data_.SetExclusive(access.Exclusive);
  data_.SetReadOnly(access.ReadOnly);
  data_.Open();
}

TOpenTable::~TOpenTable() { data_.Close(); }

void TOpenTable::Commit() {
  // Flushes only when the table is open, exclusive and writable; for any other table Commit does
  // nothing.
  if (data_.IsOpen() && data_.Exclusive() && !data_.ReadOnly()) data_.FlushChanges(true, false, false);
}

}  // namespace korvel::cli
