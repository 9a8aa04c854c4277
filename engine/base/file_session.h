// Engine start and stop, file sessions and the passwords a session knows.
//
// Process-wide state: the initialized flag and CurrentFileSession, the session whose error
// context, private directory, in-memory files and passwords the engine uses now. Invariant:
// between InitializeEngine and FinalizeEngine CurrentFileSession is never null. The engine is
// used from one thread at a time per process (the session components switch the current session);
// only in-memory file operations and the format settings have locks of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/memory_file.h"

namespace korvel {

// Passwords for opening password-protected tables; equality is case-sensitive.
class TPasswordList {
 public:
  void Add(const std::string& password);  // the empty password is ignored
  void Remove(const std::string& password);
  void Clear();
  bool Contains(const std::string& password) const;
  size_t Count() const { return items_.size(); }

 private:
  std::vector<std::string> items_;  // each at most 255 characters
};

class TFileSession {
 public:
  TFileSession();
  ~TFileSession();
  TFileSession(const TFileSession&) = delete;
  TFileSession& operator=(const TFileSession&) = delete;

  void AddPassword(const std::string& password);  // kept once
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords();
  bool HasPassword(const std::string& password) const;

  std::string PrivateDirectory;
  // The error context of the last engine error raised in this session.
  uint16_t ErrorCode = 0;
  uint16_t OSErrorCode = 0;
  std::string ErrorFieldName;
  std::string ErrorFileName;
  std::string ErrorExtraText;
  std::string ErrorIndexName;
  std::unique_ptr<TMemoryFileList> MemoryFiles;
  std::unique_ptr<TPasswordList> Passwords;
};

// Starts the engine with a new file session as CurrentFileSession; nothing if already started.
void InitializeEngine();
// Frees CurrentFileSession and stops the engine; nothing if not started.
void FinalizeEngine();
bool EngineInitialized();
// REQUIRES: the engine is started, else raises 10758.
TFileSession* GetCurrentFileSession();
// The current session, or nullptr when the engine is not started (never raises).
TFileSession* CurrentFileSessionOrNull();
void SetCurrentFileSession(TFileSession* session);
std::unique_ptr<TFileSession> CreateFileSession();
void FreeFileSession(std::unique_ptr<TFileSession> session);
void SetSessionPrivateDirectory(const std::string& directory);  // raises 10758 when stopped
std::string GetSessionPrivateDirectory();                       // raises 10758 when stopped

// The engine-wide lock held around every in-memory file operation.
std::mutex& InMemoryFileLock();

}  // namespace korvel
