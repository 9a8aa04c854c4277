// TKORVELDBDataSet: a dataset bound to a database of a session. It names the database
// (DatabaseName: a database's name or a directory path) and the session (SessionName: empty for
// the default session) and is attached to that database while any of its database flags is set:
// flag 0 from just before its engine cursor is made until just after it is gone, flags 4 and 5
// while field or index definitions are read from a closed table.
//
// Invariants: attached (Database() non-null) exactly while Flags() != 0; while attached the
// dataset is in the database's dataset list and holds one reference of it. DatabaseName and
// SessionName change only while the dataset is closed (and DatabaseName only while detached).
// One thread.
#pragma once

#include <cstdint>
#include <string>

#include "components/database_client.h"
#include "components/korvel_dataset.h"

namespace korvel::components {

class TKORVELDatabase;

class TKORVELDBDataSet : public TKORVELDataSet, public TKORVELDatabaseClient {
 public:
  // The database flags the dataset uses.
  static constexpr int kFlagOpen = 0;
  static constexpr int kFlagFieldDefs = 4;
  static constexpr int kFlagIndexDefs = 5;

  explicit TKORVELDBDataSet(data::TComponent* owner = nullptr);
  ~TKORVELDBDataSet() override;

  const std::string& DatabaseName() const override { return databaseName_; }
  // REQUIRES: closed ("Cannot perform this operation on an open dataset") and detached
  // ("Cannot perform this operation on an open database.").
  void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const override { return sessionName_; }
  void SetSessionName(const std::string& name);  // REQUIRES: closed

  TKORVELDatabase* Database() const { return database_; }
  uint16_t Flags() const { return flags_; }
  // Sets or clears one database flag, attaching to or detaching from the database as the first
  // flag comes or the last one goes.
  void SetDBFlag(int flag, bool value);

  // TKORVELDatabaseClient
  data::TComponent* ClientComponent() override { return this; }
  void AssignSessionName(const std::string& name) override { sessionName_ = name; }
  void CloseForDatabase() override;

 protected:
  void OpenCursor() override;
  void CloseCursor() override;

 private:
  uint16_t flags_ = 0;
  TKORVELDatabase* database_ = nullptr;
  std::string databaseName_;
  std::string sessionName_;
};

// Holds one database flag for a scope (clears it on every path).
class TDBFlagScope {
 public:
  TDBFlagScope(TKORVELDBDataSet& dataSet, int flag) : dataSet_(dataSet), flag_(flag) {
    dataSet_.SetDBFlag(flag_, true);
  }
  ~TDBFlagScope() { dataSet_.SetDBFlag(flag_, false); }
  TDBFlagScope(const TDBFlagScope&) = delete;
  TDBFlagScope& operator=(const TDBFlagScope&) = delete;

 private:
  TKORVELDBDataSet& dataSet_;
  int flag_;
};

}  // namespace korvel::components
