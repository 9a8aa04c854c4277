// TKORVELDatabase: a named directory inside a session. Datasets name a database (DatabaseName)
// and the database supplies the directory of their files.
//
// A permanent database is made by the application (owned by whatever owner it is given); a
// temporary one is made by its session for a dataset that names a directory path (or a name no
// database has), is owned by the session, and is freed when its last user goes (unless
// connections are kept), when the session deactivates, or when a permanent database of the same
// name displaces it. Databases are made with new (a session frees its temporary ones).
// Invariants:
//   - the database is in its session's database list exactly while it points to that session
//     (it forgets a session that is destroyed before it);
//   - connected means Handle() != 0; a disconnected database has no attached dataset and a
//     reference count of 0;
//   - DatabaseName, Directory and SessionName change only while disconnected;
//   - only a temporary database has a path as its name.
// One thread: all dataset work of a process happens on one thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/data/component.h"

namespace korvel::components {

class TKORVELDatabaseClient;
class TKORVELSession;

// True when name is a directory path rather than a database name: non-empty and containing ":"
// or "\" (or "/", which is a separator too on Linux).
bool IsPathName(const std::string& name);

class TKORVELDatabase : public data::TComponent {
 public:
  using TNotifyEvent = std::function<void(TKORVELDatabase& sender)>;

  // Binds to the owner when it is a session, else to the owner's auto-named session when it has
  // one, else to the default session.
  explicit TKORVELDatabase(data::TComponent* owner = nullptr);
  ~TKORVELDatabase() override;

  // Always "1.21"; writing is ignored.
  std::string EngineVersion() const { return "1.21"; }
  void SetEngineVersion(const std::string&) {}

  bool Connected() const { return handle_ != 0; }
  void SetConnected(bool connected);
  // Connects (Connected := True): BeforeConnect, the name check ("Database name is missing."),
  // binding to the named session (which is activated) and the connection itself.
  void Open();
  // Disconnects: closes every attached dataset, last first; reference count 0.
  void Close();
  // Closes every attached dataset, last first, without disconnecting.
  void CloseDataSets();

  const std::string& DatabaseName() const { return databaseName_; }
  // REQUIRES: disconnected. A path only on a temporary database. Displaces an unused temporary
  // database of the same name in the session.
  void SetDatabaseName(const std::string& name);
  // The name when the database is temporary and its name a path (empty included), else the
  // directory as set.
  std::string Directory() const;
  void SetDirectory(const std::string& directory);  // REQUIRES: disconnected
  bool HandleShared() const { return handleShared_; }
  void SetHandleShared(bool shared) { handleShared_ = shared; }
  bool KeepConnection() const { return keepConnection_; }
  // Turning it off while no dataset holds the database disconnects at once.
  void SetKeepConnection(bool keep);
  const std::string& SessionName() const { return sessionName_; }
  // REQUIRES: disconnected. Moves the database to the named session when that one exists.
  void SetSessionName(const std::string& name);
  TNotifyEvent BeforeConnect;

  bool Temporary() const { return temporary_; }
  void SetTemporary(bool temporary) { temporary_ = temporary; }
  // The session the database is bound to (null after that session was destroyed).
  TKORVELSession* Session() const { return session_; }
  int RefCount() const { return refCount_; }
  // 0 when disconnected; 1, or the handle of a shared database of the same name.
  int Handle() const { return handle_; }

  int DataSetCount() const { return static_cast<int>(dataSets_.size()); }
  TKORVELDatabaseClient* DataSets(int index) const { return dataSets_.at(static_cast<size_t>(index)); }

 private:
  friend class TKORVELSession;
  friend TKORVELDatabase* AttachDatabaseClient(TKORVELDatabaseClient& client);
  friend void DetachDatabaseClient(TKORVELDatabaseClient& client, TKORVELDatabase* database);

  void CheckInactive() const;
  void CheckDatabaseName() const;
  void CheckNameInSession(const std::string& name);
  void BindToSession(bool raise);
  void MoveToSession(TKORVELSession* session);
  bool ConnectShared();
  void AddDataSet(TKORVELDatabaseClient* client);
  void RemoveDataSet(TKORVELDatabaseClient* client);
  void AddReference() { ++refCount_; }
  void DropReference() { if (refCount_ > 0) --refCount_; }
  void SessionGone() { session_ = nullptr; }
  // True while the database disconnects or is freed: dropping references then frees nothing.
  bool Busy() const { return closing_ || freeing_; }

  std::vector<TKORVELDatabaseClient*> dataSets_;
  bool keepConnection_ = true;
  bool temporary_ = false;
  bool acquiredHandle_ = false;
  bool handleShared_ = false;
  bool closing_ = false;
  bool freeing_ = false;
  int refCount_ = 0;
  int handle_ = 0;
  TKORVELSession* session_ = nullptr;
  std::string sessionName_;
  std::string databaseName_;
  std::string directory_;
};

}  // namespace korvel::components
