// TKORVELDatabaseClient: what a database needs of a dataset that is attached to it, and the
// database side of attaching and detaching.
//
// A dataset that works inside a session and a database (the table component's base) implements
// this interface. While it is attached it is in its database's dataset list, exactly once, and
// holds one reference of that database (the session's OpenDatabase / CloseDatabase count).
// Invariants:
//   - AttachDatabaseClient and DetachDatabaseClient come in pairs; between them the client is in
//     the returned database's dataset list;
//   - when a database disconnects (Close, its destruction, its session's deactivation, process
//     end), it asks every attached client to close (CloseForDatabase), last attached first; the
//     client is expected to detach itself while closing (a client that does not is taken off the
//     list anyway, so a disconnect always ends).
// One thread: all dataset work of a process happens on one thread.
#pragma once

#include <string>

namespace korvel::data {
class TComponent;
}

namespace korvel::components {

class TKORVELDatabase;
class TKORVELSession;

class TKORVELDatabaseClient {
 public:
  // The session the client names; empty means the default session.
  virtual const std::string& SessionName() const = 0;
  // The database the client names: a database's name, or a directory path (empty included) for
  // which the session makes a temporary database.
  virtual const std::string& DatabaseName() const = 0;
  // The client as a component (its Owner() chooses shared databases; its owner's auto-named
  // session renames it).
  virtual data::TComponent* ClientComponent() = 0;
  // Stores a new session name without any check: used when the owner's auto-named session is
  // (re)named, and when a client is created beside one (AutoSessionOf).
  virtual void AssignSessionName(const std::string& name) = 0;
  // Closes the dataset because its database disconnects. A row in insert or edit state is
  // dropped, never posted. The client detaches itself (DetachDatabaseClient) on the way.
  virtual void CloseForDatabase() = 0;

 protected:
  ~TKORVELDatabaseClient() = default;
};

// Attaches a client that is not attached yet: checks the binding of a database that names the
// client's session but still sits in the default session, finds the session by SessionName
// ("Session name %s is not valid." when unknown; empty: the default session), opens (or makes) the
// database through the session's OpenDatabase(DatabaseName, owner) and adds the client to its
// dataset list. Returns the database, which the client keeps until it detaches.
// On failure nothing is attached and no reference is held.
TKORVELDatabase* AttachDatabaseClient(TKORVELDatabaseClient& client);

// Detaches a client attached to database: takes it off the dataset list and gives the reference
// back through the session's CloseDatabase (which may disconnect the database or free a temporary
// one). Nothing when database is null. Never raises.
void DetachDatabaseClient(TKORVELDatabaseClient& client, TKORVELDatabase* database);

}  // namespace korvel::components
