// Sessions and databases: the default session, session and database names with their messages,
// auto-named sessions, temporary databases for directory paths and their drop, attached datasets
// closed on disconnect, file sessions and passwords, and the end of the session list (on request
// and at process end).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "components/database.h"
#include "components/database_client.h"
#include "components/session.h"
#include "components/session_list.h"
#include "engine/base/errors.h"
#include "engine/base/file_session.h"
#include "platform/data/component.h"
#include "platform/rtl/exceptions.h"
#include "testing/child.h"
#include "testing/engine_fixture.h"
#include "testing/table_fixture.h"
#include "testing/temp_dir.h"

namespace korvel::components {
namespace {

using data::TComponent;
using korvel::testing::EngineErrorOf;

// A dataset as far as its database sees it: attaches on Open, detaches on Close, and closes when
// its database asks. Optionally holds a table open while attached.
class FakeClient : public TComponent, public TKORVELDatabaseClient {
 public:
  // An empty session name leaves the choice of session to the attach; the directory-path test
  // shows such a client landing in the default session.
  FakeClient(TComponent* owner, std::string databaseName, std::string sessionName = {})
      : TComponent(owner), databaseName_(std::move(databaseName)),
        sessionName_(std::move(sessionName)) {}
  // Closing here detaches a client that is still attached when it is freed, so its database is not
  // left holding it.
  ~FakeClient() override { Close(); }

  const std::string& SessionName() const override { return sessionName_; }
  const std::string& DatabaseName() const override { return databaseName_; }
  TComponent* ClientComponent() override { return this; }
  void AssignSessionName(const std::string& name) override { sessionName_ = name; }
  // The hook runs before Close resets the table, so it still sees the table open; the process-end
  // test writes "closed open" from exactly that point.
  void CloseForDatabase() override {
    ++closedByDatabase;
    if (onCloseForDatabase) onCloseForDatabase();
    Close();
  }

  // The table is opened only after AttachDatabaseClient returns, so an attach that raises leaves
  // no table open.
  void Open() {
    database = AttachDatabaseClient(*this);
    if (!tablePath.empty()) table = korvel::testing::OpenTable(tablePath);
  }
  // The table goes first, so its file is closed before the database lets go of the client. The
  // pointer is cleared before detaching, so the client already reads as detached if the detach
  // frees a temporary database.
  void Close() {
    table.reset();
    TKORVELDatabase* attached = database;
    database = nullptr;
    DetachDatabaseClient(*this, attached);
  }

  // Null whenever the client is not attached, including after its database closed it.
  TKORVELDatabase* database = nullptr;
  // Counts calls of CloseForDatabase, that is, closes the database asked for, as opposed to the
  // client's own Close.
  int closedByDatabase = 0;
  // Empty means the client attaches without holding a table open.
  std::string tablePath;
  std::unique_ptr<TDataFile> table;
  std::function<void()> onCloseForDatabase;

 private:
  std::string databaseName_;
  std::string sessionName_;
};

// Every test starts with a fresh session list: the default session only, inactive, engine stopped.
class SessionTest : public ::testing::Test {
 protected:
  // Freeing the list here means the first Sessions() call of the test builds a new one with only
  // the inactive default session. TearDown frees whatever sessions the test made and stops the
  // engine if it was left running.
  void SetUp() override { ShutdownSessions(); }
  void TearDown() override { ShutdownSessions(); }

  korvel::testing::TempDir dir_;
};

// The message of the EDatabaseError f raises ("" when none; the engine's own error is marked).
std::string MessageOf(const std::function<void()>& f) {
  // The engine's error is caught first so its text carries the "engine error: " mark; any other
  // exception escapes and fails the test.
  try {
    f();
  } catch (const EKORVELEngineError& e) {
    return "engine error: " + e.Message();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  // An action that raises nothing yields the empty string, which never equals an expected message.
  return "";
}

// Checks the state each test starts from: exactly one session, the default one, inactive, with the
// engine still stopped.
TEST_F(SessionTest, DefaultSessionExistsAtStartAndStartsTheEngineOnFirstUse) {
  ASSERT_EQ(Sessions().Count(), 1);
  TKORVELSession& session = DefaultSession();
  EXPECT_EQ(Sessions().Items(0), &session);
  EXPECT_EQ(session.SessionName(), "Default");
  EXPECT_TRUE(session.IsDefault());
  EXPECT_FALSE(session.Active());
  EXPECT_TRUE(session.KeepConnections());
  EXPECT_EQ(session.EngineVersion(), "1.21");
  EXPECT_EQ(Sessions().FindSession(""), &session);
  EXPECT_EQ(Sessions().FindSession("dEfAuLt"), &session);
  EXPECT_EQ(Sessions().FindSession("Other"), nullptr);
  EXPECT_FALSE(EngineInitialized());

  // MakeCurrent on the inactive default session activates it, and that activation starts the
  // engine.
  session.MakeCurrent();
  EXPECT_TRUE(session.Active());
  EXPECT_TRUE(EngineInitialized());
  EXPECT_EQ(CurrentFileSessionOrNull(), session.Handle());
  // Deactivating the default session stops the engine again.
  session.SetActive(false);
  EXPECT_FALSE(EngineInitialized());
}

// The title names the generated test. The action is run through MessageOf, and message is the
// exact text it must raise.
struct MessageCase {
  const char* title;
  std::function<void()> action;
  std::string message;
};

// Makes gtest print the case's title in failure output instead of the bytes of the struct.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.title; }

class SessionMessageTest : public SessionTest,
                           public ::testing::WithParamInterface<MessageCase> {};

// Each case runs on the fresh session list that SessionTest's SetUp provides.
TEST_P(SessionMessageTest, RaisesItsText) {
  EXPECT_EQ(MessageOf(GetParam().action), GetParam().message);
}

// Used only in a case where the failure comes from the session name.
const std::string kPath = "/data/korvel";

INSTANTIATE_TEST_SUITE_P(
    Failures, SessionMessageTest,
    ::testing::Values(
        MessageCase{"unknown session", [] { Sessions().GetSession("Ghost"); },
                    "Session name Ghost is not valid."},
        MessageCase{"dataset names an unknown session",
                    [] {
                      // Opening the client raises the session error, because no session is named
                      // Ghost.
                      TComponent form;
                      (new FakeClient(&form, kPath, "Ghost"))->Open();
                    },
                    "Session name Ghost is not valid."},
        MessageCase{"database names an unknown session",
                    [] {
                      TComponent form;
                      auto* database = new TKORVELDatabase(&form);
                      database->SetDatabaseName("Alias");
                      database->SetSessionName("Ghost");
                      database->Open();
                    },
                    "Session name Ghost is not valid."},
        MessageCase{"session name taken",
                    [] {
                      // "DEFAULT" clashes with "Default" because session names are compared
                      // ignoring case.
                      TComponent form;
                      (new TKORVELSession(&form))->SetSessionName("DEFAULT");
                    },
                    "Session name DEFAULT already exists."},
        MessageCase{"session without a name activated",
                    [] {
                      // A new session has an empty name, so activating it fails before any file
                      // session is made.
                      TComponent form;
                      (new TKORVELSession(&form))->SetActive(true);
                    },
                    "Session name is missing."},
        MessageCase{"name of an active session changed",
                    [] {
                      // Activation comes first because session names may change only while
                      // inactive.
                      DefaultSession().SetActive(true);
                      DefaultSession().SetSessionName("Main");
                    },
                    "Cannot perform this operation on an active session."},
        MessageCase{"auto-session turned on while active",
                    [] {
                      TComponent form;
                      auto* session = new TKORVELSession(&form);
                      session->SetSessionName("Work");
                      session->SetActive(true);
                      // The session is active, so the check for an inactive session fails before
                      // any auto name is made.
                      session->SetAutoSessionName(true);
                    },
                    "Cannot perform this operation on an active session."},
        MessageCase{"name of an auto-session set",
                    [] {
                      TComponent form;
                      auto* session = new TKORVELSession(&form);
                      session->SetAutoSessionName(true);
                      // Once the auto name is on, the session's name follows its component, so
                      // setting the name directly raises the auto-session text.
                      session->SetSessionName("Work");
                    },
                    "Cannot perform this operation on the active auto-session."},
        MessageCase{"auto-session beside another session",
                    [] {
                      TComponent form;
                      // The first session of form stays unnamed; turning on the auto name of a
                      // second session beside it raises kAutoSessionOnly.
                      new TKORVELSession(&form);
                      (new TKORVELSession(&form))->SetAutoSessionName(true);
                    },
                    "The active auto-session can be the only active session."},
        MessageCase{"session made beside an auto-session",
                    [] {
                      TComponent form;
                      (new TKORVELSession(&form))->SetAutoSessionName(true);
                      // The constructor raises here, because form already holds an auto-named
                      // session.
                      new TKORVELSession(&form);
                    },
                    "This auto-session already exists."},
        MessageCase{"database without a name connected",
                    [] {
                      // Open raises because the database has no name.
                      TComponent form;
                      (new TKORVELDatabase(&form))->Open();
                    },
                    "Database name is missing."},
        MessageCase{"path as a permanent database's name",
                    [] {
                      // A drive prefix makes this a path (see IsPathName below), and a permanent
                      // database may not take a path as its name.
                      TComponent form;
                      (new TKORVELDatabase(&form))->SetDatabaseName("C:\\Data");
                    },
                    "Database name C:\\Data is not valid."},
        MessageCase{"database name taken",
                    [] {
                      // The second database's SetDatabaseName raises, since "ALIAS" matches
                      // "Alias" ignoring case.
                      TComponent form;
                      (new TKORVELDatabase(&form))->SetDatabaseName("Alias");
                      (new TKORVELDatabase(&form))->SetDatabaseName("ALIAS");
                    },
                    "Database name ALIAS already exists."},
        MessageCase{"name taken by a temporary database in use",
                    [] {
                      // The open client keeps its temporary "Alias" database in use, so a
                      // permanent database cannot take that name. Once the temporary one is unused
                      // it is displaced instead, as the test further on shows.
                      TComponent form;
                      (new FakeClient(&form, "Alias"))->Open();
                      (new TKORVELDatabase(&form))->SetDatabaseName("alias");
                    },
                    "Database name alias already exists."},
        MessageCase{"name of an open database changed",
                    [] {
                      TComponent form;
                      auto* database = new TKORVELDatabase(&form);
                      database->SetDatabaseName("Alias");
                      database->Open();
                      // A name change on an open database raises.
                      database->SetDatabaseName("Other");
                    },
                    "Cannot perform this operation on an open database."},
        MessageCase{"directory of an open database changed",
                    [] {
                      TComponent form;
                      auto* database = new TKORVELDatabase(&form);
                      database->SetDatabaseName("Alias");
                      database->Open();
                      // A directory change on an open database raises in the same way as a name
                      // change.
                      database->SetDirectory("/tmp");
                    },
                    "Cannot perform this operation on an open database."},
        MessageCase{"session of an open database changed",
                    [] {
                      TComponent form;
                      auto* database = new TKORVELDatabase(&form);
                      database->SetDatabaseName("Alias");
                      database->Open();
                      // Any session name change on an open database raises; here it is the default
                      // session's name.
                      database->SetSessionName("Default");
                    },
                    "Cannot perform this operation on an open database."},
        MessageCase{"private directory of a session whose engine stopped",
                    [] {
                      TComponent form;
                      auto* session = new TKORVELSession(&form);
                      session->SetSessionName("Work");
                      session->SetActive(true);
                      // Stopping the default session stops the engine while Work keeps its file
                      // session. SetPrivateDir then reaches the engine and gets the engine's own
                      // error back, which MessageOf marks.
                      DefaultSession().SetActive(false);
                      session->SetPrivateDir("/tmp");
                    },
                    "engine error: KORVEL Engine Error # 10758 KORVEL engine not initialized"}),
    [](const ::testing::TestParamInfo<MessageCase>& param) {
      // Test names may hold only letters, digits and underscores, so "unknown session" becomes
      // "unknown_session".
      std::string name = param.param.title;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// A separator of either kind, a leading double backslash or a drive colon makes a path; "C:" alone
// counts, and the empty name does not.
TEST_F(SessionTest, NameCountsAsAPathWhenItHoldsASeparatorOrADrive) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},         {"Reports", false},       {"C:\\Data", true}, {"C:", true},
      {"\\\\srv\\share", true}, {"data/reports", true}, {"/data", true}};
  for (const auto& [name, isPath] : cases) EXPECT_EQ(IsPathName(name), isPath) << name;
}

TEST_F(SessionTest, AutoNamedSessionsTakeTheLowestFreeNumberAndNameTheirOwnersComponents) {
  TComponent form1, form2, form3;
  auto* database = new TKORVELDatabase(&form1);
  auto* client = new FakeClient(&form1, "Alias");
  // SetName comes first because the auto name is built from the component name. Number 0 is the
  // lowest free one, giving "Session1_1".
  auto* first = new TKORVELSession(&form1);
  first->SetName("Session1");
  first->SetAutoSessionName(true);
  EXPECT_EQ(first->SessionName(), "Session1_1");
  // The database and client made earlier on form1 are renamed along with the session, and the
  // database is rebound to it.
  EXPECT_EQ(database->SessionName(), "Session1_1");
  EXPECT_EQ(database->Session(), first);
  EXPECT_EQ(client->SessionName(), "Session1_1");

  auto* second = new TKORVELSession(&form2);
  second->SetName("Session2");
  // Number 0 is still held by first, so second takes 1 and is named "Session2_2".
  second->SetAutoSessionName(true);
  EXPECT_EQ(second->SessionName(), "Session2_2");

  // Components made beside an auto-session belong to it at once.
  EXPECT_EQ(AutoSessionOf(&form2), second);
  // Made after the auto-session exists, this database belongs to it from construction, with no
  // rename needed.
  auto* later = new TKORVELDatabase(&form2);
  EXPECT_EQ(later->Session(), second);
  EXPECT_EQ(later->SessionName(), "Session2_2");

  // Turning the auto name off releases number 0, so third takes it again and becomes "Session3_1".
  first->SetAutoSessionName(false);
  auto* third = new TKORVELSession(&form3);
  third->SetName("Session3");
  third->SetAutoSessionName(true);
  EXPECT_EQ(third->SessionName(), "Session3_1");

  // Renaming the component renames the session.
  third->SetName("Main");
  EXPECT_EQ(third->SessionName(), "Main_1");
  EXPECT_EQ(Sessions().FindSession("main_1"), third);
}

TEST_F(SessionTest, AutoNameThatIsTakenLeavesTheSessionUnnamedAndItsNumberFree) {
  TComponent form1, form2;
  auto* named = new TKORVELSession(&form1);
  named->SetSessionName("S_1");
  auto* session = new TKORVELSession(&form2);
  session->SetName("S");
  // "S" with number 0 gives "S_1", which the named session already holds, so the rename raises.
  EXPECT_EQ(MessageOf([&] { session->SetAutoSessionName(true); }),
            "Session name S_1 already exists.");
  EXPECT_FALSE(session->AutoSessionName());
  EXPECT_EQ(session->SessionName(), "");
  // The failed attempt gave number 0 back, so it is the lowest free number again. Taking it here
  // holds it only until TearDown frees the list.
  EXPECT_EQ(Sessions().TakeSessionNumber(), 0);
}

TEST_F(SessionTest, DirectoryPathGetsATemporaryDatabaseThatStaysWhileConnectionsAreKept) {
  TComponent form;
  auto* one = new FakeClient(&form, dir_.Path());
  auto* two = new FakeClient(&form, dir_.Path());
  // The first open activates the default session and starts the engine; the directory path gets a
  // temporary database owned by the session.
  one->Open();
  TKORVELSession& session = DefaultSession();
  EXPECT_TRUE(session.Active());
  EXPECT_TRUE(EngineInitialized());
  TKORVELDatabase* database = one->database;
  ASSERT_NE(database, nullptr);
  EXPECT_TRUE(database->Temporary());
  EXPECT_TRUE(database->Connected());
  EXPECT_EQ(database->DatabaseName(), dir_.Path());
  EXPECT_EQ(database->Directory(), dir_.Path());
  EXPECT_EQ(database->Session(), &session);
  EXPECT_EQ(database->Owner(), &session);

  // The second client with the same path shares the database, which counts both references and
  // both datasets.
  two->Open();
  EXPECT_EQ(two->database, database);
  EXPECT_EQ(database->RefCount(), 2);
  EXPECT_EQ(database->DataSetCount(), 2);

  // KeepConnections is on by default, so the temporary database stays in the session and stays
  // connected with no references left.
  one->Close();
  two->Close();
  ASSERT_EQ(session.DatabaseCount(), 1);
  EXPECT_EQ(session.Databases(0), database);
  EXPECT_TRUE(database->Connected());
  EXPECT_EQ(database->RefCount(), 0);

  // Deactivating disconnects the session's databases, frees the temporary one and, since this is
  // the default session, stops the engine.
  session.SetActive(false);
  EXPECT_EQ(session.DatabaseCount(), 0);
  EXPECT_FALSE(EngineInitialized());
}

TEST_F(SessionTest, TemporaryDatabaseIsDroppedWithItsLastUserWhenConnectionsAreNotKept) {
  // Switched off before the temporary database is made, so the database inherits KeepConnection
  // off.
  DefaultSession().SetKeepConnections(false);
  TComponent form;
  auto* one = new FakeClient(&form, dir_.Path());
  auto* two = new FakeClient(&form, dir_.Path());
  one->Open();
  two->Open();
  EXPECT_FALSE(one->database->KeepConnection());
  // One reference is still held, so the database stays; closing the second client drops the last
  // one and frees it.
  one->Close();
  EXPECT_EQ(DefaultSession().DatabaseCount(), 1);
  two->Close();
  EXPECT_EQ(DefaultSession().DatabaseCount(), 0);
}

TEST_F(SessionTest, EmptyDatabaseNameGetsATemporaryDatabaseWithAnEmptyDirectory) {
  TComponent form;
  auto* client = new FakeClient(&form, "");
  // An empty database name is not a path, yet it still yields a temporary database, with both name
  // and directory empty.
  client->Open();
  ASSERT_NE(client->database, nullptr);
  EXPECT_TRUE(client->database->Temporary());
  EXPECT_EQ(client->database->DatabaseName(), "");
  EXPECT_EQ(client->database->Directory(), "");
}

TEST_F(SessionTest, PermanentDatabaseDisplacesAnUnusedTemporaryOneAndServesItsName) {
  TComponent form;
  auto* client = new FakeClient(&form, "Alias");
  // Opening and closing leaves the temporary "Alias" database in place, unused, since connections
  // are kept.
  client->Open();
  client->Close();
  ASSERT_EQ(DefaultSession().DatabaseCount(), 1);
  EXPECT_TRUE(DefaultSession().Databases(0)->Temporary());

  auto* database = new TKORVELDatabase(&form);
  // Naming the permanent database "ALIAS" displaces the unused temporary one, so the session still
  // counts one database.
  database->SetDatabaseName("ALIAS");
  database->SetDirectory(dir_.Path());
  ASSERT_EQ(DefaultSession().DatabaseCount(), 1);
  EXPECT_EQ(DefaultSession().Databases(0), database);

  // The client's "Alias" now resolves ignoring case to the permanent database, which reports the
  // directory set on it and one reference.
  client->Open();
  EXPECT_EQ(client->database, database);
  EXPECT_EQ(database->Directory(), dir_.Path());
  EXPECT_EQ(database->RefCount(), 1);
}

TEST_F(SessionTest, DisconnectClosesEveryAttachedDatasetLastFirst) {
  TComponent form;
  auto* database = new TKORVELDatabase(&form);
  database->SetDatabaseName("Alias");
  std::vector<std::string> order;
  std::vector<FakeClient*> clients;
  // The lowercase "alias" on the clients finds the permanent database, and each open adds one
  // reference: three in all.
  for (const char* name : {"a", "b", "c"}) {
    auto* client = new FakeClient(&form, "alias");
    client->onCloseForDatabase = [&order, name] { order.push_back(name); };
    client->Open();
    clients.push_back(client);
  }
  EXPECT_EQ(database->RefCount(), 3);
  // Close asks each attached client to close, newest first (c, b, a). Each client's own Close then
  // detaches it, leaving no datasets, no references and no client pointers.
  database->Close();
  EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(database->DataSetCount(), 0);
  EXPECT_EQ(database->RefCount(), 0);
  for (FakeClient* client : clients) EXPECT_EQ(client->database, nullptr);
}

TEST_F(SessionTest, KeepConnectionOffDisconnectsAnUnusedDatabase) {
  TComponent form;
  auto* database = new TKORVELDatabase(&form);
  database->SetDatabaseName("Alias");
  auto* client = new FakeClient(&form, "Alias");
  client->Open();
  client->Close();
  EXPECT_TRUE(database->Connected());
  // Turning KeepConnection off on a connected, unused database disconnects it at once.
  database->SetKeepConnection(false);
  EXPECT_FALSE(database->Connected());
  // A later open connects the database again, and the last close disconnects it. Being permanent,
  // it stays in the session's list.
  client->Open();
  client->Close();
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(DefaultSession().DatabaseCount(), 1);  // a permanent database is only disconnected
}

TEST_F(SessionTest, NamedSessionHasItsOwnFileSessionPasswordsAndPrivateDirectory) {
  TComponent form;
  auto* session = new TKORVELSession(&form);
  session->SetSessionName("Work");
  // "work" finds the session named "Work" because the lookup ignores case.
  auto* client = new FakeClient(&form, dir_.Path(), "work");
  // Opening activates Work; a session other than the default one activates the default session
  // first, which is why both are active afterwards.
  client->Open();
  ASSERT_TRUE(session->Active());
  EXPECT_TRUE(DefaultSession().Active());
  EXPECT_EQ(client->database->Session(), session);
  // Work has a file session of its own, and the open leaves that file session as the engine's
  // current one.
  EXPECT_NE(session->Handle(), DefaultSession().Handle());
  EXPECT_EQ(CurrentFileSessionOrNull(), session->Handle());

  // The repeated password and the empty one add nothing, so the file session holds a single
  // password, and only this session's file session has it.
  session->AddPassword("Secret");
  session->AddPassword("Secret");
  session->AddPassword("");
  EXPECT_TRUE(session->Handle()->HasPassword("Secret"));
  EXPECT_EQ(session->Handle()->Passwords->Count(), 1u);
  EXPECT_FALSE(DefaultSession().Handle()->HasPassword("Secret"));
  // Removal matches case, so "SECRET" leaves "Secret" in place; RemoveAllPasswords clears it.
  session->RemovePassword("SECRET");
  EXPECT_TRUE(session->Handle()->HasPassword("Secret"));
  session->RemoveAllPasswords();
  EXPECT_FALSE(session->Handle()->HasPassword("Secret"));

  // The file session keeps the directory as given, while PrivateDir reports it upper-cased.
  session->SetPrivateDir("/tmp/Private");
  EXPECT_EQ(session->Handle()->PrivateDirectory, "/tmp/Private");
  EXPECT_EQ(session->PrivateDir(), "/TMP/PRIVATE");

  // Deactivating closes the attached client once and drops the session's database, and the default
  // session's file session becomes current again.
  session->SetActive(false);
  EXPECT_EQ(client->closedByDatabase, 1);
  EXPECT_EQ(session->DatabaseCount(), 0);
  EXPECT_EQ(CurrentFileSessionOrNull(), DefaultSession().Handle());
  EXPECT_EQ(session->PrivateDir(), "/TMP/PRIVATE");  // remembered while inactive
}

TEST_F(SessionTest, SessionActivatedOnFirstUseBecomesTheCurrentFileSession) {
  TComponent form;
  auto* session = new TKORVELSession(&form);
  session->SetSessionName("Work");
  // MakeCurrent activates the inactive named session, whose file session then becomes current.
  session->MakeCurrent();
  ASSERT_TRUE(session->Active());
  EXPECT_EQ(CurrentFileSessionOrNull(), session->Handle());
  // MakeCurrent is also how the current file session switches back to the default session.
  DefaultSession().MakeCurrent();
  EXPECT_EQ(CurrentFileSessionOrNull(), DefaultSession().Handle());
}

TEST_F(SessionTest, TemporaryDatabaseClosedWhileInUseOutlivesItsOwnClose) {
  DefaultSession().SetKeepConnections(false);
  TComponent form;
  auto* client = new FakeClient(&form, dir_.Path());
  client->Open();
  TKORVELDatabase* database = client->database;
  // Close makes the client detach, which drops the last reference of a temporary database with
  // KeepConnection off. The database is still counted afterwards, only disconnected.
  database->Close();  // the client detaches inside; the database must not be freed under Close
  EXPECT_EQ(client->closedByDatabase, 1);
  ASSERT_EQ(DefaultSession().DatabaseCount(), 1);
  EXPECT_FALSE(database->Connected());
  // Reopening reuses the same database object. Closing the client this time drops the last
  // reference outside Close, so the database is freed.
  client->Open();
  EXPECT_EQ(client->database, database);
  client->Close();
  EXPECT_EQ(DefaultSession().DatabaseCount(), 0);
}

TEST_F(SessionTest, PasswordRequestAsksOnPasswordThenThePrompt) {
  TKORVELSession& session = DefaultSession();
  // SetPasswordPrompt returns the prompt it replaces, here the start-up dialog. With no prompt and
  // no OnPassword, the request answers false.
  TKORVELPasswordPrompt dialog = SetPasswordPrompt(nullptr);
  ASSERT_TRUE(dialog);  // the password dialog is the prompt at start-up
  EXPECT_FALSE(session.PasswordRequired());  // no handler, no prompt: the open gives up

  int prompted = 0;
  // This prompt answers true only on its first call, so the two requests that follow get true and
  // then false.
  SetPasswordPrompt([&](TKORVELSession& asked) {
    EXPECT_EQ(&asked, &session);
    return ++prompted == 1;
  });
  EXPECT_TRUE(session.PasswordRequired());
  EXPECT_FALSE(session.PasswordRequired());

  // The handler sees Continue start out false. Once OnPassword is assigned the prompt is no longer
  // asked, so prompted stays at 2.
  session.OnPassword = [](TKORVELSession& sender, bool& carryOn) {
    EXPECT_FALSE(carryOn);
    sender.AddPassword("Pw");
    carryOn = true;
  };
  EXPECT_TRUE(session.PasswordRequired());
  EXPECT_EQ(prompted, 2);  // the handler replaces the prompt
  // Restores the dialog so later tests see the start-up prompt.
  SetPasswordPrompt(dialog);
}

TEST_F(SessionTest, PasswordTableOpensThroughTheSessionsPasswordRequest) {
  const std::string path = dir_.File("Secret");
  {
    // The engine is started by hand only to create the password table, and stopped again before
    // the session starts it through MakeCurrent.
    InitializeEngine();
    auto schema = korvel::testing::Schema({korvel::testing::Field("Id", fldInteger)});
    schema.Password = "Pw";
    CreateTable(path, schema);
    FinalizeEngine();
  }
  TKORVELSession& session = DefaultSession();
  session.MakeCurrent();
  auto open = [&] {
    TDataFile table;
    table.SetFileName(path);
    // Routes the table's request for a missing password to the session.
    table.SetPasswordCallback([&session] { return session.PasswordRequired(); });
    table.Open();
  };
  TKORVELPasswordPrompt dialog = SetPasswordPrompt(nullptr);  // no dialog in a test run
  // Without a handler or a prompt the request answers false, and the open fails with the engine's
  // missing-password error.
  EXPECT_EQ(EngineErrorOf(open), kErrPasswordRequired);
  // The handler adds the table's password and asks for another try, so the second open goes
  // through.
  session.OnPassword = [](TKORVELSession& sender, bool& carryOn) {
    sender.AddPassword("Pw");
    carryOn = true;
  };
  EXPECT_EQ(EngineErrorOf(open), 0);
  SetPasswordPrompt(dialog);
}

TEST_F(SessionTest, ShutdownClosesEveryDatasetStopsTheEngineAndStartsAfresh) {
  TComponent form;
  auto* client = new FakeClient(&form, dir_.Path());
  client->Open();
  auto* session = new TKORVELSession(&form);
  session->SetSessionName("Work");
  auto* other = new FakeClient(&form, dir_.Path(), "Work");
  other->Open();

  // Both clients are closed once by their databases and detached, and the engine stops. The Work
  // session is freed with the list, so form keeps only its two clients.
  ShutdownSessions();
  EXPECT_EQ(client->closedByDatabase, 1);
  EXPECT_EQ(other->closedByDatabase, 1);
  EXPECT_EQ(client->database, nullptr);
  EXPECT_FALSE(EngineInitialized());
  EXPECT_EQ(form.ComponentCount(), 2);  // the session went with the list

  // The next Sessions() call builds a fresh list holding only the inactive default session.
  ASSERT_EQ(Sessions().Count(), 1);
  EXPECT_EQ(DefaultSession().SessionName(), "Default");
  EXPECT_FALSE(DefaultSession().Active());
}

// ---- process end

// Opens a table through a client and ends the process without closing anything; the client
// writes what it saw when its database closed it, and a handler that runs after the session
// list's own end records whether the engine was stopped.
std::string markerPath;

// Appends the engine's state at the moment this handler runs.
void RecordEngineAtExit() {
  std::ofstream(markerPath, std::ios::app) << "engine " << (EngineInitialized() ? "on" : "off");
}

// Handlers registered with atexit run in reverse order of registration. The session list's own
// handler is registered when the default session starts the engine, so it runs before this one.
KORVEL_CHILD(session_exit_with_open_table) {
  markerPath = args.at(1);
  std::atexit(RecordEngineAtExit);  // registered before the engine starts: runs after shutdown
  static TComponent form;  // made before the engine starts, so freed after the sessions end
  auto* client = new FakeClient(&form, args.at(0));
  client->tablePath = args.at(0) + "T";
  // Writes from inside CloseForDatabase, before the client's Close resets its table.
  client->onCloseForDatabase = [client] {
    std::ofstream(markerPath, std::ios::app)
        << "closed " << (client->table && client->table->IsOpen() ? "open" : "none") << "\n";
  };
  // Left open on purpose: only the end of the process closes it.
  client->Open();
  return 0;
}

TEST_F(SessionTest, ProcessEndClosesOpenTablesAndStopsTheEngine) {
  {
    InitializeEngine();
    CreateTable(dir_.File("T"), korvel::testing::Schema({korvel::testing::Field("Id", fldInteger)}));
    FinalizeEngine();
  }
  const std::string marker = dir_.File("marker.txt");
  auto child = korvel::testing::StartChild("session_exit_with_open_table", {dir_.Path(), marker});
  // The child has to exit normally for its atexit handlers to run and the marker to be written.
  ASSERT_EQ(child->Wait(), 0);
  std::ifstream in(marker);
  std::stringstream text;
  text << in.rdbuf();
  // Exactly one close line, written while the table was still open, followed by the engine line
  // showing that the engine had already stopped.
  EXPECT_EQ(text.str(), "closed open\nengine off");
}

}  // namespace
}  // namespace korvel::components
