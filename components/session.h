// TKORVELSession: one engine file session (private directory, in-memory files, passwords, error
// context) and the databases that live in it.
//
// The first session of the process is the default session, "Default", made at start-up by the
// session list (session_list.h); it activates on first use and its activation starts the engine,
// its deactivation stops it. Any other session activates the default session first and has a
// file session of its own.
// Invariants:
//   - active means the session holds a file session (Handle() != null);
//   - a session with AutoSessionName is named "<component name>_<number + 1>" and its number stays
//     taken in the session list until AutoSessionName is turned off;
//   - SessionName is unique among the sessions (ignoring case) and changes only while inactive;
//   - every database in Databases() points back to this session; the temporary ones among them
//     are owned by it.
// Engine work through a session makes its file session the engine's current one first
// (MakeCurrent); all dataset work of a process happens on one thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/component.h"

namespace korvel {
class TFileSession;
}

namespace korvel::components {

class TKORVELDatabase;

class TKORVELSession : public data::TComponent {
 public:
  using TNotifyEvent = std::function<void(TKORVELSession& sender)>;
  // Asked when a table needs a password the session lacks; sets Continue to true after adding a
  // password (AddPassword) to have the table try again.
  using TKORVELPasswordEvent = std::function<void(TKORVELSession& sender, bool& Continue)>;
  // Kinds of the database notification hook.
  enum class TDatabaseEvent { Open = 0, Close = 1, Add = 2, Remove = 3 };
  using TDatabaseNotifyEvent = std::function<void(TDatabaseEvent event, TKORVELDatabase& database)>;

  // Raises "This auto-session already exists." when the owner holds an auto-named session.
  explicit TKORVELSession(data::TComponent* owner = nullptr);
  ~TKORVELSession() override;

  // Always "1.21"; writing is ignored.
  std::string EngineVersion() const { return "1.21"; }
  void SetEngineVersion(const std::string&) {}

  bool Active() const { return handle_ != nullptr; }
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  bool AutoSessionName() const { return autoSessionName_; }
  void SetAutoSessionName(bool autoName);
  bool KeepConnections() const { return keepConnections_; }
  void SetKeepConnections(bool keep) { keepConnections_ = keep; }
  // The private directory, upper-cased; from the engine while active.
  std::string PrivateDir() const;
  void SetPrivateDir(const std::string& directory);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  // Renames the component; an auto-named session renames itself (and its owner's datasets and
  // databases) after it.
  void SetName(const std::string& name);

  TNotifyEvent OnStartup;
  TKORVELPasswordEvent OnPassword;
  // Called with open, close, add and remove of the session's databases.
  TDatabaseNotifyEvent OnDBNotify;

  // Finds or makes the database of that name (a temporary one for a path or an unknown name),
  // connects it and adds one reference. A database made here is freed again if this fails.
  TKORVELDatabase* OpenDatabase(const std::string& name, data::TComponent* owner = nullptr);
  // Drops one reference; an unused database without KeepConnection is disconnected (permanent) or
  // freed (temporary).
  void CloseDatabase(TKORVELDatabase* database);
  // The first database of that name (ignoring case) that has a name or is temporary; null if none.
  TKORVELDatabase* FindDatabase(const std::string& name) const;
  int DatabaseCount() const { return static_cast<int>(databases_.size()); }
  TKORVELDatabase* Databases(int index) const { return databases_.at(static_cast<size_t>(index)); }

  void AddPassword(const std::string& password);  // at most 255 characters are kept
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords();
  // The answer to a table that needs a password this session lacks (the data file's password
  // callback): OnPassword when assigned, else the password prompt (SetPasswordPrompt). True to
  // have the table look at the session's passwords again.
  bool PasswordRequired();

  // The engine file session while active, else null.
  TFileSession* Handle() const { return handle_; }
  bool IsDefault() const { return isDefault_; }
  // Makes the file session the engine's current one, activating the session when needed.
  void MakeCurrent();

 private:
  friend class TKORVELDatabase;
  friend class TKORVELSessionList;
  friend class TSessionLock;

  void Activate();
  void Deactivate();
  void StartEngineSession();
  void StopEngineSession();
  void CloseDatabases();
  void ApplyPrivateDir();
  void NameAutomatically();
  void RenameOwnerComponents();
  void CheckInactive() const;
  void AddDatabase(TKORVELDatabase* database);
  void RemoveDatabase(TKORVELDatabase* database);
  void NotifyDatabase(TDatabaseEvent event, TKORVELDatabase& database);
  TKORVELDatabase* FindSharedDatabase(const std::string& name, data::TComponent* owner) const;
  TKORVELDatabase* MakeTemporaryDatabase(const std::string& name);
  void Lock();
  void Unlock();

  TFileSession* handle_ = nullptr;
  // The file session of a session other than the default one (the engine owns the default's).
  std::unique_ptr<TFileSession> ownFileSession_;
  std::vector<TKORVELDatabase*> databases_;
  bool keepConnections_ = true;
  bool isDefault_ = false;
  bool autoSessionName_ = false;
  bool updatingAutoName_ = false;
  std::string sessionName_;
  int sessionNumber_ = -1;
  std::string privateDir_;
  int lockCount_ = 0;
};

// The password prompt shown for a session without OnPassword: true when the user gave a password
// (added to the session) and the table should try again. Without a prompt the answer is false,
// so the open fails with the engine's missing-password error. The prompt at start-up is the
// password dialog (password_dialog.h). Returns the prompt it replaces.
using TKORVELPasswordPrompt = std::function<bool(TKORVELSession& session)>;
TKORVELPasswordPrompt SetPasswordPrompt(TKORVELPasswordPrompt prompt);

// The auto-named session among owner's components, or null. A dataset or database created
// beside it belongs to it at once.
TKORVELSession* AutoSessionOf(const data::TComponent* owner);

}  // namespace korvel::components
