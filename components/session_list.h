// TKORVELSessionList: every session of the process, the default session, the session numbers of
// auto-named sessions, and the component lock.
//
// Lifetime: the list and the default session "Default" are made when the process starts (or at
// the first call of Sessions(), whichever comes first) and freed when it ends. Freeing deactivates
// every session, last created first: their databases close, every attached dataset closes without
// posting a row it was inserting or editing (so every table file is closed and every lock
// released), and the default session stops the engine. ShutdownSessions() does the same on
// request; a later Sessions() starts afresh.
// Sessions are made with new: the list frees those still alive when it goes.
// Invariants:
//   - the first session added is the default session; it is freed only with the list;
//   - a session number is taken by at most one auto-named session.
// The component lock is re-entrant and is the outermost lock the components take; it guards
// session activation and deactivation, session numbering, private directories, passwords and the
// last step of connecting a database. All dataset work of a process happens on one thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace korvel::components {

class TKORVELSession;

class TKORVELSessionList {
 public:
  TKORVELSessionList() = default;
  // Frees every session, last created first.
  ~TKORVELSessionList();
  TKORVELSessionList(const TKORVELSessionList&) = delete;
  TKORVELSessionList& operator=(const TKORVELSessionList&) = delete;

  int Count() const { return static_cast<int>(sessions_.size()); }
  TKORVELSession* Items(int index) const { return sessions_.at(static_cast<size_t>(index)); }
  // Empty name: the default session; else the first session of that name (ignoring case); null
  // when there is none.
  TKORVELSession* FindSession(const std::string& name) const;
  // As FindSession; an unknown name raises "Session name %s is not valid.".
  TKORVELSession* GetSession(const std::string& name) const;
  TKORVELSession* DefaultSession() const { return sessions_.empty() ? nullptr : sessions_.front(); }

  // The lowest free auto-session number, now taken.
  int TakeSessionNumber();
  void ReleaseSessionNumber(int number);

  std::recursive_mutex& Lock() { return lock_; }

 private:
  friend class TKORVELSession;
  void Add(TKORVELSession* session);
  void Remove(TKORVELSession* session);

  std::vector<TKORVELSession*> sessions_;
  std::vector<bool> sessionNumbers_;
  std::recursive_mutex lock_;
};

// The process's session list (made with the default session on first use).
TKORVELSessionList& Sessions();
// The default session, "Default".
TKORVELSession& DefaultSession();
// Frees the session list now, as process end does. Idempotent.
void ShutdownSessions();

}  // namespace korvel::components
