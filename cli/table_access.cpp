#include "cli/table_access.h"

#include "engine/base/file_session.h"

namespace korvel::cli {

TTableAccess TableAccessFrom(const TArgs& args, bool readOnly) {
  TTableAccess access;
  access.ReadOnly = readOnly;
  access.Password = args.Value("password");
  return access;
}

TOpenTable::TOpenTable(const std::string& path, const TTableAccess& access) {
  TFileSession& session = *GetCurrentFileSession();
  if (!access.Password.empty() && !session.HasPassword(access.Password)) {
    session.AddPassword(access.Password);
    addedPassword_ = access.Password;
  }
  try {
    data_.SetFileName(path);
    data_.SetExclusive(access.Exclusive);
    data_.SetReadOnly(access.ReadOnly);
    data_.Open();
  } catch (...) {
    if (!addedPassword_.empty()) session.RemovePassword(addedPassword_);
    throw;
  }
}

TOpenTable::~TOpenTable() {
  data_.Close();
  if (!addedPassword_.empty()) GetCurrentFileSession()->RemovePassword(addedPassword_);
}

void TOpenTable::Commit() {
  if (data_.IsOpen() && data_.Exclusive() && !data_.ReadOnly()) data_.FlushChanges(true, false, false);
}

}  // namespace korvel::cli
