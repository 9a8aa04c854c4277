#include "cli/table_access.h"

#include "engine/base/file_session.h"

namespace korvel::cli {

TTableAccess TableAccessFrom(const TArgs& args, bool readOnly) {
  TTableAccess access;
  access.ReadOnly = readOnly;
  access.Password = args.Value("password");
  return access;
}

TSessionPassword::TSessionPassword(const std::string& password) {
  TFileSession& session = *GetCurrentFileSession();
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
  data_.SetExclusive(access.Exclusive);
  data_.SetReadOnly(access.ReadOnly);
  data_.Open();
}

TOpenTable::~TOpenTable() { data_.Close(); }

void TOpenTable::Commit() {
  if (data_.IsOpen() && data_.Exclusive() && !data_.ReadOnly()) data_.FlushChanges(true, false, false);
}

}  // namespace korvel::cli
