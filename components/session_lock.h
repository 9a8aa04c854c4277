// The component lock taken through a session, and the process-end hook of the session list.
// Internal to the session and database units.
//
// TSessionLock holds the component lock for its scope through one session: the outermost take
// (the session's lock count going from 0 to 1) enters the lock and makes the session's file
// session the engine's current one, activating the session when needed; the matching release
// leaves it. Nested takes only count.
#pragma once

#include "components/session.h"

namespace korvel::components {

class TSessionLock {
 public:
  explicit TSessionLock(TKORVELSession& session) : session_(session) { session_.Lock(); }
  ~TSessionLock() { session_.Unlock(); }
  TSessionLock(const TSessionLock&) = delete;
  TSessionLock& operator=(const TSessionLock&) = delete;

 private:
  TKORVELSession& session_;
};

// Has the session list freed when the process ends, before the engine's own static state goes.
// Called when the default session starts the engine; registers once per process.
void ShutdownSessionsAtExit();

}  // namespace korvel::components
