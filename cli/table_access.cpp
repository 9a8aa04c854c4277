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
  if (!access.Password.empty()) GetCurrentFileSession()->AddPassword(access.Password);
  data_.SetFileName(path);
  data_.SetExclusive(access.Exclusive);
  data_.SetReadOnly(access.ReadOnly);
  data_.Open();
}

TOpenTable::~TOpenTable() { data_.Close(); }

}  // namespace korvel::cli
