/*
 * Implements the session component: its entry in the global session list, activation of an engine
 * file session (the engine's current one for the default session, its own one otherwise),
 * automatic naming, the private directory and password list, and the databases it opens and closes
 * by reference count. Work on the session runs under the session list's recursive mutex; Lock also
 * makes this session's file session current before engine calls. PasswordRequired asks OnPassword
 * when it is set, otherwise the process-wide prompt, which starts as the password dialog.
 */
#include "components/session.h"

#include <algorithm>
#include <utility>

#include "components/database.h"
#include "components/database_client.h"
#include "components/password_dialog.h"
#include "components/session_list.h"
#include "components/session_lock.h"
#include "components/session_messages.h"
#include "engine/base/file_session.h"
#include "platform/rtl/text.h"

namespace korvel::components {

namespace {

constexpr size_t kMaxShortText = 255;

// Cuts to 255 characters; a 300-character password is passed as its first 255. Applied to
// passwords and the private directory before they reach the engine.
std::string ShortText(const std::string& text) { return text.substr(0, kMaxShortText); }

// Created on first use; SetPasswordPrompt swaps it and returns the old one, and an empty prompt
// makes PasswordRequired answer false.
TKORVELPasswordPrompt& PasswordPrompt() {
  static TKORVELPasswordPrompt prompt = [](TKORVELSession& session) {
    return ShowPasswordDialog(session);
  };
  return prompt;
}

// Clears a flag when the scope ends, however it ends.
class TFlagScope {
 public:
  explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~TFlagScope() { flag_ = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
};

// The first component of owner of type T other than except; nullptr when there is no owner or no
// match.
template <typename T>
T* FindOwned(const data::TComponent* owner, const data::TComponent* except) {
  if (owner == nullptr) return nullptr;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    data::TComponent* component = owner->Components(i);
    if (component == except) continue;
    if (auto* found = dynamic_cast<T*>(component)) return found;
  }
  return nullptr;
}

}  // namespace

TKORVELPasswordPrompt SetPasswordPrompt(TKORVELPasswordPrompt prompt) {
  return std::exchange(PasswordPrompt(), std::move(prompt));
}

// Only a session with AutoSessionName set counts; the first such child of owner is returned.
TKORVELSession* AutoSessionOf(const data::TComponent* owner) {
  if (owner == nullptr) return nullptr;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* session = dynamic_cast<TKORVELSession*>(owner->Components(i));
    if (session != nullptr && session->AutoSessionName()) return session;
  }
  return nullptr;
}

// ---- creation and destruction

TKORVELSession::TKORVELSession(data::TComponent* owner) : data::TComponent(owner) {
  TKORVELSession* other = AutoSessionOf(owner);
  // A session is refused before it joins the list when its owner already has an auto-named one.
  if (other != nullptr && other != this) RaiseSessionError(kAutoSessionExists);
  Sessions().Add(this);
}

TKORVELSession::~TKORVELSession() {
  try {
    // Deactivate can throw; the error is swallowed so that leaving the list and detaching the
    // databases still happen.
    Deactivate();
  } catch (...) {
    // A destructor cannot report; the databases are closed as far as they could be.
  }
  Sessions().Remove(this);
  // Databases still registered are told the session is gone; they are not freed here.
  for (TKORVELDatabase* database : databases_) database->SessionGone();
  databases_.clear();
}

// ---- activation

void TKORVELSession::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    Activate();
  } else {
    Deactivate();
  }
}

void TKORVELSession::Activate() {
  std::lock_guard<std::recursive_mutex> guard(Sessions().Lock());
  if (OnStartup) OnStartup(*this);
  if (sessionName_.empty()) RaiseSessionError(kSessionNameMissing);
  // A non-default session activates the default one first, which starts the engine before this
  // session creates its own file session.
  if (!isDefault_) DefaultSession().SetActive(true);
  StartEngineSession();
  if (privateDir_.empty()) return;
  // A private directory that cannot be applied undoes the activation, so the session is not left
  // half active.
  try {
    ApplyPrivateDir();
  } catch (...) {
    Deactivate();
    throw;
  }
}

void TKORVELSession::StartEngineSession() {
  if (isDefault_) {
    InitializeEngine();
    handle_ = GetCurrentFileSession();
    ShutdownSessionsAtExit();
  } else {
    ownFileSession_ = CreateFileSession();
    handle_ = ownFileSession_.get();
  }
}

void TKORVELSession::Deactivate() {
  if (!Active()) return;
  std::lock_guard<std::recursive_mutex> guard(Sessions().Lock());
  // Made current first so closing the databases and stopping the engine act on this session's file
  // session.
  SetCurrentFileSession(handle_);
  CloseDatabases();
  StopEngineSession();
}

void TKORVELSession::CloseDatabases() {
  // Walks backwards by index rather than with iterators, because deleting a database can shrink
  // databases_ while the loop runs.
  for (size_t i = databases_.size(); i > 0; --i) {
    if (i > databases_.size()) continue;  // freeing one database may have freed others
    TKORVELDatabase* database = databases_[i - 1];
    if (database->Temporary()) {
      delete database;
    } else {
      database->Close();
    }
  }
}

void TKORVELSession::StopEngineSession() {
  if (isDefault_) {
    FinalizeEngine();
  } else {
    FreeFileSession(std::move(ownFileSession_));
    // Once its own file session is freed, the current one falls back to the default session's, or
    // to none.
    TKORVELSession* defaultSession = Sessions().DefaultSession();
    SetCurrentFileSession(defaultSession != nullptr ? defaultSession->handle_ : nullptr);
  }
  handle_ = nullptr;
}

void TKORVELSession::MakeCurrent() {
  // A session activated here also becomes current: the engine work that follows (opening a
  // table, checking its password) must see this session's passwords and in-memory files.
  if (handle_ == nullptr) SetActive(true);
  SetCurrentFileSession(handle_);
}

void TKORVELSession::Lock() {
  // Counted and reentrant: lockCount_ 0 to 1 takes the mutex and makes the session current, 1 to 2
  // only counts; Unlock from 2 to 1 does nothing and from 1 to 0 releases. Each Lock needs a
  // matching Unlock.
  if (lockCount_++ > 0) return;
  std::recursive_mutex& lock = Sessions().Lock();
  lock.lock();
  try {
    MakeCurrent();
  } catch (...) {
    // On failure the count and mutex are put back, so the next Lock starts again from zero.
    --lockCount_;
    lock.unlock();
    throw;
  }
}

void TKORVELSession::Unlock() {
  if (--lockCount_ == 0) Sessions().Lock().unlock();
}

void TKORVELSession::CheckInactive() const {
  if (Active()) RaiseSessionError(kSessionActive);
}

// ---- names

void TKORVELSession::SetSessionName(const std::string& name) {
  // updatingAutoName_ lets NameAutomatically set the name that callers cannot set while
  // AutoSessionName is on.
  if (autoSessionName_ && !updatingAutoName_) RaiseSessionError(kAutoSessionActive);
  CheckInactive();
  // An empty name skips the uniqueness check.
  if (!name.empty()) {
    TKORVELSession* other = Sessions().FindSession(name);
    if (other != nullptr && other != this) RaiseSessionError(kSessionNameExists, name);
  }
  sessionName_ = name;
}

void TKORVELSession::SetAutoSessionName(bool autoName) {
  if (autoName == autoSessionName_) return;
  if (!autoName) {
    std::lock_guard<std::recursive_mutex> guard(Sessions().Lock());
    // The number is returned to the list so another session can take it.
    Sessions().ReleaseSessionNumber(sessionNumber_);
    sessionNumber_ = -1;
    autoSessionName_ = false;
    return;
  }
  CheckInactive();
  // Auto naming is refused when the owner already has another session.
  if (FindOwned<TKORVELSession>(Owner(), this) != nullptr) RaiseSessionError(kAutoSessionOnly);
  {
    std::lock_guard<std::recursive_mutex> guard(Sessions().Lock());
    sessionNumber_ = Sessions().TakeSessionNumber();
  }
  autoSessionName_ = true;
  try {
    NameAutomatically();
  } catch (...) {
    SetAutoSessionName(false);  // a name that is taken leaves the session as it was
    throw;
  }
}

void TKORVELSession::SetName(const std::string& name) {
  data::TComponent::SetName(name);
  if (autoSessionName_) NameAutomatically();
}

void TKORVELSession::NameAutomatically() {
  {
    TFlagScope updating(updatingAutoName_);
    // The component name plus the number counted from 1; e.g. a component named Main with session
    // number 2 gets Main_3.
    SetSessionName(Name() + "_" + std::to_string(sessionNumber_ + 1));
  }
  // Databases and clients of the same owner follow the new name; only those whose session name
  // differs are updated.
  RenameOwnerComponents();
}

void TKORVELSession::RenameOwnerComponents() {
  data::TComponent* owner = Owner();
  if (owner == nullptr) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    data::TComponent* component = owner->Components(i);
    if (auto* database = dynamic_cast<TKORVELDatabase*>(component)) {
      if (!SameText(database->SessionName(), sessionName_)) database->SetSessionName(sessionName_);
    } else if (auto* client = dynamic_cast<TKORVELDatabaseClient*>(component)) {
      if (!SameText(client->SessionName(), sessionName_)) client->AssignSessionName(sessionName_);
    }
  }
}

// ---- private directory and passwords

std::string TKORVELSession::PrivateDir() const {
  // Inactive: the stored directory; active: what the engine reports, read under the session lock.
  // Both come back in upper case.
  if (!Active()) return UpperCase(privateDir_);
  TSessionLock lock(const_cast<TKORVELSession&>(*this));
  return UpperCase(GetSessionPrivateDirectory());
}

void TKORVELSession::SetPrivateDir(const std::string& directory) {
  if (Active()) {
    TSessionLock lock(*this);
    SetSessionPrivateDirectory(ShortText(directory));
  }
  // Kept even while inactive and applied by the next Activate.
  privateDir_ = directory;
}

void TKORVELSession::ApplyPrivateDir() {
  TSessionLock lock(*this);
  SetSessionPrivateDirectory(ShortText(privateDir_));
}

void TKORVELSession::AddPassword(const std::string& password) {
  TSessionLock lock(*this);
  // The lock is taken before handle_ is used, as in each password call here.
  handle_->AddPassword(ShortText(password));
}

void TKORVELSession::RemovePassword(const std::string& password) {
  TSessionLock lock(*this);
  handle_->RemovePassword(ShortText(password));
}

void TKORVELSession::RemoveAllPasswords() {
  TSessionLock lock(*this);
  handle_->RemoveAllPasswords();
}

bool TKORVELSession::PasswordRequired() {
  if (OnPassword) {
    // Starts false, so a handler that leaves it alone stops the open.
    bool carryOn = false;
    OnPassword(*this, carryOn);
    return carryOn;
  }
  const TKORVELPasswordPrompt& prompt = PasswordPrompt();
  return prompt ? prompt(*this) : false;
}

// ---- databases

void TKORVELSession::AddDatabase(TKORVELDatabase* database) {
  databases_.push_back(database);
  NotifyDatabase(TDatabaseEvent::Add, *database);
}

void TKORVELSession::RemoveDatabase(TKORVELDatabase* database) {
  auto at = std::find(databases_.begin(), databases_.end(), database);
  // A database not in the list is ignored and no notification is sent.
  if (at == databases_.end()) return;
  databases_.erase(at);
  NotifyDatabase(TDatabaseEvent::Remove, *database);
}

void TKORVELSession::NotifyDatabase(TDatabaseEvent event, TKORVELDatabase& database) {
  if (OnDBNotify) OnDBNotify(event, database);
}

TKORVELDatabase* TKORVELSession::FindDatabase(const std::string& name) const {
  for (TKORVELDatabase* database : databases_) {
    // A database with an empty name matches only when it is temporary.
    const bool named = !database->DatabaseName().empty() || database->Temporary();
    if (named && SameText(database->DatabaseName(), name)) return database;
  }
  return nullptr;
}

TKORVELDatabase* TKORVELSession::FindSharedDatabase(const std::string& name,
                                                    data::TComponent* owner) const {
  for (TKORVELDatabase* database : databases_) {
    if (database->Owner() == owner && database->HandleShared() &&
        SameText(database->DatabaseName(), name)) {
      return database;
    }
  }
  return nullptr;
}

TKORVELDatabase* TKORVELSession::MakeTemporaryDatabase(const std::string& name) {
  auto* database = new TKORVELDatabase(this);
  try {
    database->SetTemporary(true);
    database->SetDatabaseName(name);
    database->SetKeepConnection(keepConnections_);
  } catch (...) {
    delete database;
    throw;
  }
  return database;
}

TKORVELDatabase* TKORVELSession::OpenDatabase(const std::string& name, data::TComponent* owner) {
  MakeCurrent();
  // A shared database of the same owner comes first, then any database with that name; otherwise a
  // temporary one is made, and deleted again if it fails to open.
  TKORVELDatabase* database = FindSharedDatabase(name, owner);
  if (database == nullptr) database = FindDatabase(name);
  if (database != nullptr) {
    database->Open();
    database->AddReference();
    return database;
  }
  database = MakeTemporaryDatabase(name);
  try {
    database->Open();
  } catch (...) {
    delete database;
    throw;
  }
  // The reference is added only after the open succeeded.
  database->AddReference();
  return database;
}

void TKORVELSession::CloseDatabase(TKORVELDatabase* database) {
  if (database == nullptr) return;
  database->DropReference();
  // Kept open while it is still referenced, set to keep its connection, or busy; otherwise a
  // temporary database is deleted and a named one closed.
  if (database->RefCount() > 0 || database->KeepConnection() || database->Busy()) return;
  if (database->Temporary()) {
    delete database;
  } else {
    database->Close();
  }
}

}  // namespace korvel::components
