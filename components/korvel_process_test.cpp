// The table component between real processes: a record being edited in one process is locked
// against the other's edit (the engine's lock error after the retries), Cancel and Post release
// it, and a row posted in one process appears in the other after Refresh. And a process that ends
// with a table open and a row in insert state closes the table and posts nothing.
//
// The processes take turns through marker files in the table's folder.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "components/table_test_support.h"
#include "engine/base/errors.h"
#include "platform/data/component.h"
#include "testing/child.h"

namespace korvel::components::testing {
namespace {

bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Waits for another process's marker. The limit is a guard against a hang, not a measure.
bool AwaitFile(const std::string& path) {
  for (int i = 0; i < 60000; ++i) {
    if (FileExists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Edits row 1 and holds it; cancels on "go1"; edits again on "go2" and holds; on "go3" posts,
// appends row 3 and deletes row 2. Markers: held1, released1, held2, done.
KORVEL_CHILD(hold_edit) {
  korvel::testing::EndIfStillRunningAfter(120);
  const std::string dir = args.at(0);
  TKORVELTable table;
  table.SetDatabaseName(dir);
  table.SetTableName("T");
  table.Open();
  table.First();
  table.Edit();
  table.FieldByName("Qty")->SetAsInteger(50);
  Touch(dir + "held1");
  if (!AwaitFile(dir + "go1")) return 2;
  table.Cancel();
  Touch(dir + "released1");
  if (!AwaitFile(dir + "go2")) return 2;
  table.Edit();
  table.FieldByName("Qty")->SetAsInteger(100);
  Touch(dir + "held2");
  if (!AwaitFile(dir + "go3")) return 2;
  table.Post();
  table.AppendRecord({3, 30});
  table.First();
  table.Next();
  table.Delete();  // row 2
  table.Close();
  Touch(dir + "done");
  return 0;
}

class ProcessTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    MakeTable("T", Schema({Field("Id", fldInteger), Field("Qty", fldInteger)}, {"Id"}));
    TKORVELTable& table = NewTable("T");
    table.Open();
    AppendRows(table, {{1, 10}, {2, 20}});
    table.Close();
  }
};

TEST_F(ProcessTest, EditLocksTheRecordAgainstAnotherProcess) {
  const std::string dir = dir_.Path();
  auto child = korvel::testing::StartChild("hold_edit", {dir});
  TKORVELTable& table = NewTable("T");
  table.SetLockRetryCount(3);
  table.SetLockWaitTime(5);
  table.Open();
  table.First();
  ASSERT_TRUE(AwaitFile(dir + "held1"));
  EXPECT_EQ(korvel::testing::EngineErrorOf([&] { table.Edit(); }), kErrRecordInUse);
  EXPECT_EQ(table.State(), data::TDataSetState::dsBrowse);
  EXPECT_EQ(table.FieldByName("Qty")->AsInteger(), 10);  // the record is shown as it was
  table.Next();  // another record is free
  table.Edit();
  table.Cancel();

  Touch(dir + "go1");
  ASSERT_TRUE(AwaitFile(dir + "released1"));
  table.First();
  table.Edit();  // Cancel released it
  table.Cancel();  // and so does this one, for the child's next edit

  Touch(dir + "go2");
  ASSERT_TRUE(AwaitFile(dir + "held2"));
  EXPECT_EQ(korvel::testing::EngineErrorOf([&] { table.Edit(); }), kErrRecordInUse);
  table.Next();
  ASSERT_EQ(table.FieldByName("Id")->AsInteger(), 2);
  Touch(dir + "go3");
  ASSERT_TRUE(AwaitFile(dir + "done"));
  EXPECT_EQ(child->Wait(), 0);

  // The other process deleted row 2: editing it now finds the change.
  EXPECT_NE(korvel::testing::EngineErrorOf([&] { table.Edit(); }), 0);
  EXPECT_EQ(table.State(), data::TDataSetState::dsBrowse);

  table.Refresh();
  table.First();
  EXPECT_EQ(table.FieldByName("Qty")->AsInteger(), 100);
  table.Edit();  // Post released it
  table.Cancel();
  table.Last();
  EXPECT_EQ(table.FieldByName("Id")->AsInteger(), 3);
  EXPECT_EQ(table.RecordCount(), 2);
}

// Leaves the process with the table open and a row in insert state; the table's AfterClose says
// whether it was closed on the way out.
KORVEL_CHILD(exit_while_inserting) {
  const std::string dir = args.at(0);
  // Made before the session list starts, so freed after it ended; the table it owns is left
  // open for the end of the process on purpose.
  static data::TComponent form;
  auto* table = new TKORVELTable(&form);
  table->SetDatabaseName(dir);
  table->SetTableName("T");
  table->AfterClose = [dir](data::TDataSet& d) {
    std::ofstream(dir + "closed") << (d.Active() ? "active" : "closed");
  };
  table->Open();
  table->Insert();
  table->FieldByName("Id")->SetAsInteger(9);
  table->FieldByName("Qty")->SetAsInteger(90);
  return 0;
}

TEST_F(ProcessTest, ProcessEndClosesTheTableAndPostsNothing) {
  auto child = korvel::testing::StartChild("exit_while_inserting", {dir_.Path()});
  ASSERT_EQ(child->Wait(), 0);
  std::ifstream marker(dir_.File("closed"));
  std::string text;
  marker >> text;
  EXPECT_EQ(text, "closed");
  // Nothing was posted and no file is held: an exclusive open succeeds.
  auto file = korvel::testing::OpenTable(dir_.File("T"), true);
  EXPECT_EQ(file->RecordCount(), 2);
}

}  // namespace
}  // namespace korvel::components::testing
