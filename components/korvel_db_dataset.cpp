/*
 * Keeps the dataset attached to its database exactly while any database flag bit is set. SetDBFlag
 * attaches on the first bit and detaches on the last. OpenCursor and CloseCursor hold flag 0
 * around the inherited cursor work. The destructor and CloseForDatabase close first, then detach
 * whatever flags remain.
 */
#include "components/korvel_db_dataset.h"

#include "components/database.h"
#include "components/session_messages.h"
#include "platform/data/data_messages.h"

namespace korvel::components {

TKORVELDBDataSet::TKORVELDBDataSet(data::TComponent* owner) : TKORVELDataSet(owner) {}

TKORVELDBDataSet::~TKORVELDBDataSet() {
  Close();
  // A dataset freed while its definitions were being read must not stay in a database's list.
  if (database_) DetachDatabaseClient(*this, database_);
  database_ = nullptr;
}

void TKORVELDBDataSet::SetDatabaseName(const std::string& name) {
  if (name == databaseName_) return;
  CheckInactive();
  if (database_) RaiseSessionError(kDatabaseOpen);
  databaseName_ = name;
  DataEvent(data::TDataEvent::dePropertyChange, {});
}

void TKORVELDBDataSet::SetSessionName(const std::string& name) {
  if (name == sessionName_) return;
  CheckInactive();
  sessionName_ = name;
  DataEvent(data::TDataEvent::dePropertyChange, {});
}

void TKORVELDBDataSet::SetDBFlag(int flag, bool value) {
  // Flag 4, for example, becomes mask 0x10 within the 16-bit set.
  const uint16_t bit = uint16_t(1u << flag);
  if (value) {
    if (flags_ & bit) return;
    // Only the change from no flags to one attaches; a second flag reuses the database already
    // held.
    if (flags_ == 0) database_ = AttachDatabaseClient(*this);
    flags_ = uint16_t(flags_ | bit);
    return;
  }
  if (!(flags_ & bit)) return;
  flags_ = uint16_t(flags_ & ~bit);
  if (flags_ == 0) {
    TKORVELDatabase* database = database_;
    // The pointer is cleared before detaching, so the dataset already reads as detached if
    // DetachDatabaseClient throws.
    database_ = nullptr;
    DetachDatabaseClient(*this, database);
  }
}

void TKORVELDBDataSet::OpenCursor() {
  SetDBFlag(kFlagOpen, true);
  try {
    TKORVELDataSet::OpenCursor();
  } catch (...) {
    SetDBFlag(kFlagOpen, false);
    throw;
  }
}

void TKORVELDBDataSet::CloseCursor() {
  // Flag 0 is cleared whether the inherited close succeeds or throws.
  try {
    TKORVELDataSet::CloseCursor();
  } catch (...) {
    SetDBFlag(kFlagOpen, false);
    throw;
  }
  SetDBFlag(kFlagOpen, false);
}

void TKORVELDBDataSet::CloseForDatabase() {
  Close();
  // Close detaches through flag 0; a dataset still reading definitions lets go as well.
  if (database_) {
    TKORVELDatabase* database = database_;
    database_ = nullptr;
    flags_ = 0;
    DetachDatabaseClient(*this, database);
  }
}

}  // namespace korvel::components
