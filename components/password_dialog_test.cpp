// The password dialog: its enabling rules and session effects through its event handlers, the
// same scripts played at the shown window (the terminal prompt on POSIX, the dialog window on
// Windows), and a password table opened through the session's default prompt.
#include "components/password_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/korvel_table.h"
#include "components/session.h"
#include "components/session_list.h"
#include "components/table_test_support.h"
#include "engine/base/errors.h"
#include "engine/base/file_session.h"
#include "testing/engine_fixture.h"
#include "testing/password_window_driver.h"

namespace korvel::components {
namespace {

using korvel::testing::DrivePasswordWindow;
using korvel::testing::PasswordWindowAvailable;
using korvel::testing::TPasswordAction;
using korvel::testing::TPasswordStep;
using A = TPasswordAction;

class PasswordDialogTest : public testing::ComponentTest {
 protected:
  // Every test here works on the default session, which persists between cases, so its password
  // list is reset by the tests that depend on it.
  TKORVELSession& Session() { return DefaultSession(); }

  // Checks the count as well as membership, so a password left over from an earlier step fails
  // even when every expected one is present; the order does not matter.
  void ExpectPasswords(const std::vector<std::string>& expected) {
    const TFileSession& fileSession = *Session().Handle();
    EXPECT_EQ(fileSession.Passwords->Count(), expected.size());
    for (const std::string& password : expected)
      EXPECT_TRUE(fileSession.HasPassword(password)) << password;
  }
};

struct TButtons {
  bool Add, Remove, OK;
};

// after names the step and is printed with any failing expectation.
void ExpectButtons(const TKORVELPasswordDialog& dialog, TButtons expected, const char* after) {
  EXPECT_EQ(dialog.AddEnabled(), expected.Add) << after;
  EXPECT_EQ(dialog.RemoveEnabled(), expected.Remove) << after;
  EXPECT_EQ(dialog.OKEnabled(), expected.OK) << after;
}

TEST_F(PasswordDialogTest, ButtonsFollowTheEditTextAndTheAddedFlag) {
  TKORVELPasswordDialog dialog(Session());
  ExpectButtons(dialog, {false, false, false}, "start");
  dialog.EditChange("x");
  ExpectButtons(dialog, {true, true, true}, "typing");
  dialog.EditChange("");
  ExpectButtons(dialog, {false, false, false}, "clearing before any Add");
  dialog.EditChange("First");
  dialog.AddButtonClick();
  EXPECT_TRUE(dialog.PasswordAdded());
  EXPECT_EQ(dialog.EditText(), "");
  // After Add the edit is cleared, but the added flag keeps OK enabled.
  ExpectButtons(dialog, {false, false, true}, "Add: OK stays enabled");
  dialog.EditChange("Second");
  dialog.RemoveButtonClick();
  EXPECT_EQ(dialog.EditText(), "");
  ExpectButtons(dialog, {false, false, true}, "Remove");
  dialog.EditChange("Kept text");
  // Remove all leaves the edit text alone, so all three buttons follow it again; the session ends
  // empty because Remove all ran after First was added.
  dialog.RemoveAllButtonClick();
  EXPECT_EQ(dialog.EditText(), "Kept text");
  ExpectButtons(dialog, {true, true, true}, "Remove all");
  ExpectPasswords({});
}

// A script of user steps, what the dialog answers and the session's passwords afterwards.
struct TDialogCase {
  const char* Name;
  std::vector<std::string> Before;  // the session's passwords when the dialog opens
  std::vector<TPasswordStep> Steps;
  // True when the script closes the dialog with an enabled OK or Enter.
  bool Result;
  // The session's passwords at the end, in any order.
  std::vector<std::string> After;
};

// One static table built on first use, shared by the handler and window tests.
const std::vector<TDialogCase>& DialogCases() {
  // Example, the Remove case: "old" matches nothing and "Old" stays, then "Old" is removed, and OK
  // adds "New", leaving Other and New. In the Enter case the first Enter is ignored because the
  // edit is empty and nothing has been added.
  static const std::vector<TDialogCase> cases = {
      {"type and OK", {}, {{A::Type, "Secret"}, {A::OK}}, true, {"Secret"}},
      {"two Adds, OK with an empty edit",
       {},
       {{A::Type, "One"}, {A::Add}, {A::Type, "Two"}, {A::Add}, {A::OK}},
       true,
       {"One", "Two"}},
      {"Cancel after Add keeps the password", {}, {{A::Type, "Kept"}, {A::Add}, {A::Cancel}}, false,
       {"Kept"}},
      {"Escape after Add", {}, {{A::Type, "Kept"}, {A::Add}, {A::Escape}}, false, {"Kept"}},
      {"closing after Add", {}, {{A::Type, "Kept"}, {A::Add}, {A::Close}}, false, {"Kept"}},
      {"Remove takes the typed password only, case-sensitively",
       {"Old", "Other"},
       {{A::Type, "old"}, {A::Remove}, {A::Type, "Old"}, {A::Remove}, {A::Type, "New"}, {A::OK}},
       true,
       {"Other", "New"}},
      {"Remove all keeps the typed text, which OK adds",
       {"Old", "Older"},
       {{A::Type, "New"}, {A::RemoveAll}, {A::OK}},
       true,
       {"New"}},
      {"Enter does nothing while OK is disabled",
       {},
       {{A::Enter}, {A::Type, "Late"}, {A::Enter}},
       true,
       {"Late"}},
      {"OK cannot close an empty dialog", {"Old"}, {{A::OK}, {A::Cancel}}, false, {"Old"}},
  };
  return cases;
}

// Plays steps at the dialog's handlers as the window would: disabled buttons do nothing.
bool PlayAtHandlers(TKORVELPasswordDialog& dialog, const std::vector<TPasswordStep>& steps) {
  for (const TPasswordStep& step : steps) {
    // Remove all has no enabled check because the window always enables it.
    switch (step.Action) {
      case A::Type: dialog.EditChange(step.Text); break;
      case A::Add: if (dialog.AddEnabled()) dialog.AddButtonClick(); break;
      case A::Remove: if (dialog.RemoveEnabled()) dialog.RemoveButtonClick(); break;
      case A::RemoveAll: dialog.RemoveAllButtonClick(); break;
      case A::OK:
      case A::Enter:
        // A disabled OK or Enter is skipped and the script goes on.
        if (!dialog.OKEnabled()) break;
        dialog.OKButtonClick();
        return true;
      case A::Cancel:
      case A::Escape:
      case A::Close: return false;
    }
  }
  // A script that runs out of steps without closing counts as not OK.
  return false;
}

TEST_F(PasswordDialogTest, ScriptsAtTheHandlers) {
  for (const TDialogCase& c : DialogCases()) {
    SCOPED_TRACE(c.Name);
    // Reset, then seed the passwords from Before, since the default session is shared by all
    // cases.
    Session().RemoveAllPasswords();
    for (const std::string& password : c.Before) Session().AddPassword(password);
    TKORVELPasswordDialog dialog(Session());
    EXPECT_EQ(PlayAtHandlers(dialog, c.Steps), c.Result);
    ExpectPasswords(c.After);
  }
}

TEST_F(PasswordDialogTest, ScriptsAtTheShownWindow) {
  // Skipped when the platform cannot show the window.
  if (!PasswordWindowAvailable()) GTEST_SKIP() << "no display for the password window";
  bool first = true;
  for (const TDialogCase& c : DialogCases()) {
    SCOPED_TRACE(c.Name);
    Session().RemoveAllPasswords();
    for (const std::string& password : c.Before) Session().AddPassword(password);
    const auto run = DrivePasswordWindow([&] { return ShowPasswordDialog(Session()); }, c.Steps,
                                         first ? "password_dialog.bmp" : "");
    // Only the first case gives the driver a file name; the others pass an empty one.
    first = false;
    EXPECT_EQ(run.Result, c.Result) << run.Transcript;
    ExpectPasswords(c.After);
    // The transcript must show the prompt but none of the typed texts, checked below.
    EXPECT_NE(run.Transcript.find("Enter password"), std::string::npos) << run.Transcript;
    for (const TPasswordStep& step : c.Steps) {
      if (step.Action == A::Type) {
        // Typed passwords must never appear in the transcript.
        EXPECT_EQ(run.Transcript.find(step.Text), std::string::npos);
      }
    }
  }
}

// The session's default prompt is the dialog: a wrong password shows it again, the right one
// opens the table, Cancel fails the open with the engine's error, which names no password.
TEST_F(PasswordDialogTest, PasswordTableOpensThroughTheDefaultPrompt) {
  if (!PasswordWindowAvailable()) GTEST_SKIP() << "no display for the password window";
  auto schema = testing::Schema({testing::Field("Id", fldInteger)});
  // The table is created with password Right1, so opening it needs that password in the session.
  schema.Password = "Right1";
  MakeTable("Locked", schema);

  TKORVELTable& table = NewTable("Locked");
  std::string message;
  auto refused = DrivePasswordWindow(
      [&] {
        // The first Open takes Type Wrong1, OK (Wrong1 is added, the open retries and fails, the
        // dialog shows again) and the first Cancel, and its message is kept; the second Open takes
        // the last Cancel, and its engine error is checked.
        EXPECT_EQ(korvel::testing::EngineErrorOf([&] {
                    message = MessageOf([&] { table.Open(); });
                    table.Open();
                  }),
                  kErrPasswordRequired);
        // The driver's result is not checked for this run.
        return false;
      },
      {{A::Type, "Wrong1"}, {A::OK}, {A::Cancel}, {A::Cancel}});
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(refused.Transcript.find("Wrong1"), std::string::npos) << refused.Transcript;
  // The engine's error text must name neither the wrong nor the right password.
  EXPECT_EQ(message.find("Wrong1"), std::string::npos) << message;
  EXPECT_EQ(message.find("Right1"), std::string::npos) << message;

  auto opened = DrivePasswordWindow(
      [&] {
        table.Open();
        return table.Active();
      },
      {{A::Type, "Wrong2"}, {A::OK}, {A::Type, "Right1"}, {A::OK}});
  EXPECT_TRUE(opened.Result);
  EXPECT_EQ(opened.Transcript.find("Right1"), std::string::npos) << opened.Transcript;
  table.Close();
  // Wrong passwords stay in the session: each one added through OK is kept even though it did not
  // open the table.
  ExpectPasswords({"Wrong1", "Wrong2", "Right1"});
}

}  // namespace
}  // namespace korvel::components
