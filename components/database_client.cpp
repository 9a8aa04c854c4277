#include "components/database_client.h"

#include "components/database.h"
#include "components/session.h"
#include "components/session_list.h"

namespace korvel::components {

namespace {

// A database made for the client's session but still kept by the default session (it was made
// before that session was named) moves to the session it names, which is activated.
void CheckSessionBinding(TKORVELDatabaseClient& client) {
  const std::string& sessionName = client.SessionName();
  const std::string& databaseName = client.DatabaseName();
  if (sessionName.empty() || databaseName.empty()) return;
  TKORVELSession* session = Sessions().FindSession(sessionName);
  if (session == nullptr || session->IsDefault()) return;
  if (session->FindDatabase(databaseName) != nullptr) return;
  TKORVELDatabase* database = DefaultSession().FindDatabase(databaseName);
  if (database == nullptr || database->Connected()) return;
  database->SetSessionName(database->SessionName());  // binds to the session the name says
  if (database->Session() != nullptr) database->Session()->SetActive(true);
}

}  // namespace

TKORVELDatabase* AttachDatabaseClient(TKORVELDatabaseClient& client) {
  CheckSessionBinding(client);
  TKORVELSession* session = Sessions().GetSession(client.SessionName());
  TKORVELDatabase* database =
      session->OpenDatabase(client.DatabaseName(), client.ClientComponent()->Owner());
  database->AddDataSet(&client);
  return database;
}

void DetachDatabaseClient(TKORVELDatabaseClient& client, TKORVELDatabase* database) {
  if (database == nullptr) return;
  database->RemoveDataSet(&client);
  if (TKORVELSession* session = database->Session()) {
    session->CloseDatabase(database);
  } else {
    database->DropReference();
  }
}

}  // namespace korvel::components
