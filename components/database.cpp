/*
 * Implements a database's tie to its session, the rules that keep its name unique there, and its
 * connection. The constructor binds to a session and joins that session's list; the destructor
 * marks the database as being freed, disconnects and leaves the list. A name change is checked
 * against the session's other databases, and a clashing temporary database that no dataset uses is
 * deleted to make way. Open either borrows the handle of a connected shared database of the same
 * name or takes handle 1 under the session lock and tells the session. Close tells the session,
 * then closes the attached clients, last first.
 */
#include "components/database.h"

#include <algorithm>

#include "components/database_client.h"
#include "components/session.h"
#include "components/session_list.h"
#include "components/session_lock.h"
#include "components/session_messages.h"
#include "platform/rtl/text.h"

namespace korvel::components {

namespace {

// Sets a flag for the scope and puts its old value back afterwards.
class TFlagScope {
 public:
  // Saves the old value, so a nested scope on an already set flag leaves it set when the nested
  // scope ends.
  explicit TFlagScope(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
  ~TFlagScope() { flag_ = old_; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
  bool old_;
};

// The owner itself when it is a session, then the owner's auto-named session, then the default
// session.
TKORVELSession* SessionForOwner(data::TComponent* owner) {
  if (auto* session = dynamic_cast<TKORVELSession*>(owner)) return session;
  if (TKORVELSession* session = AutoSessionOf(owner)) return session;
  return &DefaultSession();
}

}  // namespace

bool IsPathName(const std::string& name) {
  // "C:\data" and "db/x" give true, "Main" gives false; an empty name has no such character and
  // gives false.
  return name.find_first_of(":\\/") != std::string::npos;
}

// ---- creation and destruction

TKORVELDatabase::TKORVELDatabase(data::TComponent* owner) : data::TComponent(owner) {
  session_ = SessionForOwner(owner);
  sessionName_ = session_->SessionName();
  session_->AddDatabase(this);
}

TKORVELDatabase::~TKORVELDatabase() {
  // Set before Close, so that Busy() holds while the datasets close and dropping their references
  // frees nothing.
  freeing_ = true;
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the datasets were asked to close as far as they could.
  }
  // Clients that survived a Close that threw are forgotten here, so none is left pointing at this
  // database.
  dataSets_.clear();
  if (session_ != nullptr) session_->RemoveDatabase(this);
}

// ---- properties

void TKORVELDatabase::CheckInactive() const {
  if (Connected()) RaiseSessionError(kDatabaseOpen);
}

void TKORVELDatabase::SetDatabaseName(const std::string& name) {
  // Setting the current name again returns before the connection check, so it is allowed even
  // while connected.
  if (name == databaseName_) return;
  CheckInactive();
  if (!temporary_ && IsPathName(name)) RaiseSessionError(kDatabaseNameInvalid, name);
  CheckNameInSession(name);
  databaseName_ = name;
}

void TKORVELDatabase::CheckNameInSession(const std::string& name) {
  if (session_ == nullptr) return;
  // The index moves on only past an entry that stays; a deleted temporary database removes itself,
  // so the next one slides into the same slot.
  for (size_t i = 0; i < session_->databases_.size();) {
    TKORVELDatabase* other = session_->databases_[i];
    if (other == this || !SameText(other->databaseName_, name) ||
        (other->handleShared_ && handleShared_)) {
      ++i;
      continue;
    }
    // A permanent database, or a temporary one that still has references, keeps its name, so the
    // new name is refused.
    if (!other->temporary_ || other->refCount_ > 0) RaiseSessionError(kDatabaseNameExists, name);
    delete other;  // an unused temporary database gives way; it leaves the list itself
  }
}

std::string TKORVELDatabase::Directory() const {
  // For a temporary database named by a path, that path is the directory; otherwise the set
  // directory is used.
  if (temporary_ && (databaseName_.empty() || IsPathName(databaseName_))) return databaseName_;
  return directory_;
}

void TKORVELDatabase::SetDirectory(const std::string& directory) {
  CheckInactive();
  directory_ = directory;
}

void TKORVELDatabase::SetKeepConnection(bool keep) {
  keepConnection_ = keep;
  // Turning it on never connects; turning it off disconnects only while no dataset holds a
  // reference.
  if (!keep && refCount_ == 0) Close();
}

void TKORVELDatabase::SetSessionName(const std::string& name) {
  CheckInactive();
  sessionName_ = name;
  BindToSession(false);
}

// ---- session binding

void TKORVELDatabase::BindToSession(bool raise) {
  TKORVELSessionList& sessions = Sessions();
  // Open passes true, while a session name change passes false, so there an unknown name leaves
  // the current binding unchanged.
  TKORVELSession* session =
      raise ? sessions.GetSession(sessionName_) : sessions.FindSession(sessionName_);
  // When the database is already in that session, it has nothing to move and its name has nothing
  // to clash with.
  if (session == nullptr || session == session_) return;
  MoveToSession(session);
  try {
    CheckNameInSession(databaseName_);
  } catch (...) {
    // The database has already moved, so it stays in the new session but loses the clashing name.
    databaseName_.clear();
    throw;
  }
}

void TKORVELDatabase::MoveToSession(TKORVELSession* session) {
  if (session_ != nullptr) session_->RemoveDatabase(this);
  session_ = session;
  session_->AddDatabase(this);
}

// ---- connection

void TKORVELDatabase::SetConnected(bool connected) {
  if (connected) {
    Open();
  } else {
    Close();
  }
}

void TKORVELDatabase::CheckDatabaseName() const {
  if (databaseName_.empty() && !temporary_) RaiseSessionError(kDatabaseNameMissing);
}

void TKORVELDatabase::Open() {
  if (Connected()) return;
  if (BeforeConnect) BeforeConnect(*this);
  CheckDatabaseName();
  BindToSession(true);
  session_->SetActive(true);
  // A borrowed handle skips the lock and the open notification, and acquiredHandle_ stays false.
  if (handleShared_ && ConnectShared()) return;
  TSessionLock lock(*session_);
  // Handle 1 is what makes Connected() true; there is no per-database handle value.
  handle_ = 1;
  acquiredHandle_ = true;
  session_->NotifyDatabase(TKORVELSession::TDatabaseEvent::Open, *this);
}

bool TKORVELDatabase::ConnectShared() {
  for (TKORVELDatabase* other : session_->databases_) {
    if (other != this && other->handleShared_ && other->Connected() &&
        SameText(other->databaseName_, databaseName_)) {
      // Both databases then report the same Handle(); only the one that took it has
      // acquiredHandle_ set.
      handle_ = other->handle_;
      acquiredHandle_ = false;
      return true;
    }
  }
  return false;
}

void TKORVELDatabase::Close() {
  if (!Connected()) return;
  // closing_ stays set through the notification and the closing of the datasets, so references
  // dropped on the way free nothing.
  TFlagScope closing(closing_);
  // session_ is null once the session has been destroyed, and then there is no one to tell.
  if (session_ != nullptr) session_->NotifyDatabase(TKORVELSession::TDatabaseEvent::Close, *this);
  CloseDataSets();
  acquiredHandle_ = false;
  handle_ = 0;
  refCount_ = 0;
}

void TKORVELDatabase::CloseDataSets() {
  while (!dataSets_.empty()) {
    TKORVELDatabaseClient* client = dataSets_.back();
    client->CloseForDatabase();
    // A client that stayed on the list is taken off, so that closing always ends.
    if (!dataSets_.empty() && dataSets_.back() == client) dataSets_.pop_back();
  }
}

// ---- attached datasets

void TKORVELDatabase::AddDataSet(TKORVELDatabaseClient* client) {
  // Attaching the same client twice keeps a single entry, so CloseDataSets closes it only once.
  if (std::find(dataSets_.begin(), dataSets_.end(), client) == dataSets_.end()) {
    dataSets_.push_back(client);
  }
}

void TKORVELDatabase::RemoveDataSet(TKORVELDatabaseClient* client) {
  auto at = std::find(dataSets_.begin(), dataSets_.end(), client);
  if (at != dataSets_.end()) dataSets_.erase(at);
}

}  // namespace korvel::components
