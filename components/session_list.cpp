#include "components/session_list.h"

#include <algorithm>
#include <cstdlib>

#include "components/session.h"
#include "components/session_lock.h"
#include "components/session_messages.h"
#include "engine/base/file_session.h"
#include "engine/base/scramble_settings.h"
#include "platform/rtl/text.h"

namespace korvel::components {

namespace {

// A plain pointer: it has no destructor of its own, so its end is decided by ShutdownSessions
// alone, never by the order in which the program's static objects are destroyed.
TKORVELSessionList* sessionList = nullptr;
bool shuttingDown = false;
bool exitHookRegistered = false;

void CreateSessions() {
  sessionList = new TKORVELSessionList;
  auto* session = new TKORVELSession(nullptr);  // the first one added: the default session
  session->SetSessionName("Default");
}

// Start-up makes the list and the default session; the end of static destruction frees them when
// nothing freed them earlier (a process that never started the engine has nothing else to stop).
struct TComponentUnit {
  TComponentUnit() {
    if (sessionList == nullptr) CreateSessions();
  }
  ~TComponentUnit() { ShutdownSessions(); }
};

TComponentUnit componentUnit;

void ShutdownAtExit() { ShutdownSessions(); }

}  // namespace

TKORVELSessionList::~TKORVELSessionList() {
  while (!sessions_.empty()) {
    TKORVELSession* session = sessions_.back();
    delete session;  // deactivates and takes itself off the list
    if (!sessions_.empty() && sessions_.back() == session) sessions_.pop_back();
  }
}

TKORVELSession* TKORVELSessionList::FindSession(const std::string& name) const {
  if (name.empty()) return DefaultSession();
  for (TKORVELSession* session : sessions_) {
    if (SameText(session->SessionName(), name)) return session;
  }
  return nullptr;
}

TKORVELSession* TKORVELSessionList::GetSession(const std::string& name) const {
  TKORVELSession* session = FindSession(name);
  if (session == nullptr) RaiseSessionError(kSessionNameInvalid, name);
  return session;
}

int TKORVELSessionList::TakeSessionNumber() {
  auto free = std::find(sessionNumbers_.begin(), sessionNumbers_.end(), false);
  const auto number = static_cast<int>(free - sessionNumbers_.begin());
  if (free == sessionNumbers_.end()) {
    sessionNumbers_.push_back(true);
  } else {
    *free = true;
  }
  return number;
}

void TKORVELSessionList::ReleaseSessionNumber(int number) {
  if (number >= 0 && static_cast<size_t>(number) < sessionNumbers_.size()) {
    sessionNumbers_[static_cast<size_t>(number)] = false;
  }
}

void TKORVELSessionList::Add(TKORVELSession* session) {
  session->isDefault_ = sessions_.empty();
  sessions_.push_back(session);
}

void TKORVELSessionList::Remove(TKORVELSession* session) {
  auto at = std::find(sessions_.begin(), sessions_.end(), session);
  if (at != sessions_.end()) sessions_.erase(at);
}

TKORVELSessionList& Sessions() {
  if (sessionList == nullptr) CreateSessions();
  return *sessionList;
}

TKORVELSession& DefaultSession() { return *Sessions().DefaultSession(); }

void ShutdownSessions() {
  if (sessionList == nullptr || shuttingDown) return;
  shuttingDown = true;
  delete sessionList;
  sessionList = nullptr;
  shuttingDown = false;
}

void ShutdownSessionsAtExit() {
  if (exitHookRegistered) return;
  exitHookRegistered = true;
  // Handlers registered with atexit run before the destructors of every static object that was
  // complete at registration. Make the engine's lazily built statics that closing a table uses
  // exist now, so that they are still alive when the sessions are freed.
  InMemoryFileLock();
  ScrambleSettings();
  std::atexit(ShutdownAtExit);
}

}  // namespace korvel::components
