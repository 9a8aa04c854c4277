/*
 * Keeps the process-wide engine state: the started flag, the current-session pointer and the
 * session that InitializeEngine owns. It also implements the session's password list.
 * InitializeEngine installs its own session as current, and FinalizeEngine frees it and clears the
 * pointer. GetCurrentFileSession raises while the engine is stopped, while
 * CurrentFileSessionOrNull returns nullptr instead. Extra sessions are created by the caller and
 * handed back to FreeFileSession, which points current back at the engine's session when the freed
 * one was current.
 */
#include "engine/base/file_session.h"

#include <algorithm>

#include "engine/base/errors.h"

namespace korvel {
namespace {

bool engineInitialized = false;
TFileSession* currentFileSession = nullptr;
// The session InitializeEngine made; FinalizeEngine frees it.
std::unique_ptr<TFileSession> engineSession;

// Add, Remove and Contains all cut to 255 characters, so two passwords that differ only after
// character 255 count as equal.
std::string ShortString(const std::string& s) { return s.size() > 255 ? s.substr(0, 255) : s; }

}  // namespace

void TPasswordList::Add(const std::string& password) {
  if (!password.empty()) items_.push_back(ShortString(password));
}

void TPasswordList::Remove(const std::string& password) {
  // Only the first equal entry is removed.
  auto it = std::find(items_.begin(), items_.end(), ShortString(password));
  if (it != items_.end()) items_.erase(it);
}

void TPasswordList::Clear() { items_.clear(); }

bool TPasswordList::Contains(const std::string& password) const {
  return std::find(items_.begin(), items_.end(), ShortString(password)) != items_.end();
}

TFileSession::TFileSession()
    : MemoryFiles(std::make_unique<TMemoryFileList>()),
      Passwords(std::make_unique<TPasswordList>()) {}

TFileSession::~TFileSession() {
  Passwords.reset();
  MemoryFiles.reset();
}

void TFileSession::AddPassword(const std::string& password) {
  // The check keeps each password once; Add itself also drops the empty password.
  if (!HasPassword(password)) Passwords->Add(password);
}

void TFileSession::RemovePassword(const std::string& password) { Passwords->Remove(password); }
void TFileSession::RemoveAllPasswords() { Passwords->Clear(); }
bool TFileSession::HasPassword(const std::string& password) const {
  return Passwords->Contains(password);
}

void InitializeEngine() {
  if (engineInitialized) return;
  engineSession = std::make_unique<TFileSession>();
  currentFileSession = engineSession.get();
  engineInitialized = true;
}

void FinalizeEngine() {
  if (!engineInitialized) return;
  engineSession.reset();
  currentFileSession = nullptr;
  engineInitialized = false;
}

bool EngineInitialized() { return engineInitialized; }

TFileSession* GetCurrentFileSession() {
  // While the engine is stopped this raises and does not return.
  if (!engineInitialized) RaiseEngineError(kErrNotInitialized);
  return currentFileSession;
}

TFileSession* CurrentFileSessionOrNull() {
  return engineInitialized ? currentFileSession : nullptr;
}

void SetCurrentFileSession(TFileSession* session) { currentFileSession = session; }

std::unique_ptr<TFileSession> CreateFileSession() { return std::make_unique<TFileSession>(); }

// The session is destroyed when the parameter goes out of scope at the end of this call. If it was
// current, current falls back to the engine's session, which is nullptr while the engine is
// stopped.
void FreeFileSession(std::unique_ptr<TFileSession> session) {
  if (session.get() == currentFileSession) currentFileSession = engineSession.get();
}

void SetSessionPrivateDirectory(const std::string& directory) {
  GetCurrentFileSession()->PrivateDirectory = ShortString(directory);
}

std::string GetSessionPrivateDirectory() { return GetCurrentFileSession()->PrivateDirectory; }

// A function-local static, so it is created on first use and shared by every caller.
std::mutex& InMemoryFileLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace korvel
