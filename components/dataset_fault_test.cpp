// The table component on a disk that fills up: Post of an insert, Post of an edit (with a Blob
// value) and Delete, with the Nth write of the table's files failing, for every N up to the
// change's last write. The call raises the engine's error, the stored rows stay as they were,
// and the dataset keeps its state and values, so the same Post succeeds once there is room again.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "components/table_test_support.h"
#include "engine/base/errors.h"
#include "engine/base/field_types.h"
#include "testing/table_fixture.h"

namespace korvel::components {
namespace {

using data::TDataSetState;
using testing::ComponentTest;
using testing::Field;
using testing::Index;
using testing::Schema;

std::string Notes(int id, size_t length) {
  std::string text;
  while (text.size() < length) text += "row " + std::to_string(id) + " notes; ";
  return text.substr(0, length);
}

class DatasetFaultTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    TTableSchema schema = Schema({Field("Id", fldInteger), Field("Name", fldString, 20),
                                  Field("Notes", fldBlob, 0, fldstMemo)},
                                 {"Id"}, {Index("ByName", {"Name"})});
    schema.BlobBlockSize = 64;  // a value of a few hundred bytes spans many blocks
    MakeTable("T", schema);
    table_ = &NewTable("T");
    table_->Open();
    for (int id = 1; id <= 6; ++id) {
      table_->Append();
      table_->FieldByName("Id")->SetAsInteger(id);
      table_->FieldByName("Name")->SetAsString("name " + std::to_string(10 - id));
      table_->FieldByName("Notes")->SetAsString(Notes(id, size_t(id) * 60));
      table_->Post();
    }
  }

  // The stored rows, read by a second table component in the primary index's order.
  std::string Stored() {
    TKORVELTable& reader = NewTable("T");
    reader.Open();
    std::string rows;
    for (reader.First(); !reader.Eof(); reader.Next())
      rows += reader.FieldByName("Id")->AsString() + "|" + reader.FieldByName("Name")->AsString() +
              "|" + reader.FieldByName("Notes")->AsString() + "\n";
    reader.Close();
    return rows;
  }

  // Runs change with the write numbered failAt (1-based) of the table's files failing as a full
  // disk would; returns the engine error it raised (0: none) and sets writes to the writes made.
  TEngineErrorCode WithFailingWrite(int failAt, int& writes, const std::function<void()>& change) {
    writes = 0;
    const std::string table = dir_.File("T");
    korvel::testing::ScopedWriteFault fault([&](const TFileHandler& file, int32_t) {
      return file.FileName().rfind(table, 0) == 0 && ++writes == failAt;
    });
    return korvel::testing::EngineErrorOf(change);
  }

  TKORVELTable* table_ = nullptr;
};

TEST_F(DatasetFaultTest, APostOrDeleteThatCannotWriteChangesNothingAndCanBeRetried) {
  struct TCase {
    const char* Name;
    std::function<void(TKORVELTable&)> Begin;  // puts the dataset into the state to post
    bool Delete;
  };
  const TCase cases[] = {
      {"insert",
       [](TKORVELTable& t) {
         t.Append();
         t.FieldByName("Id")->SetAsInteger(40);
         t.FieldByName("Name")->SetAsString("inserted");
         t.FieldByName("Notes")->SetAsString(Notes(40, 500));
       },
       false},
      {"edit with a Blob value",
       [](TKORVELTable& t) {
         ASSERT_TRUE(t.Locate("Id", 3, {}));
         t.Edit();
         t.FieldByName("Name")->SetAsString("renamed");
         t.FieldByName("Notes")->SetAsString(Notes(3, 700));
       },
       false},
      {"delete", [](TKORVELTable& t) { ASSERT_TRUE(t.Locate("Id", 5, {})); }, true},
  };
  for (const TCase& c : cases) {
    const std::string before = Stored();
    int failAt = 1;
    for (;; ++failAt) {
      SCOPED_TRACE(std::string(c.Name) + ": write " + std::to_string(failAt) + " fails");
      c.Begin(*table_);
      const TDataSetState state = table_->State();
      int writes = 0;
      const TEngineErrorCode error = WithFailingWrite(failAt, writes, [&] {
        if (c.Delete) {
          table_->Delete();
        } else {
          table_->Post();
        }
      });
      if (error == 0) break;
      EXPECT_EQ(error, kErrWriteFailed);
      EXPECT_EQ(Stored(), before);
      EXPECT_EQ(table_->State(), state);
      if (!c.Delete) {
        // The values wait in the record: the same Post succeeds once there is room again.
        table_->Post();
        EXPECT_NE(Stored(), before);
        // Back to the rows from before for the next round.
        if (state == TDataSetState::dsInsert) {
          ASSERT_TRUE(table_->Locate("Id", 40, {}));
          table_->Delete();
        } else {
          ASSERT_TRUE(table_->Locate("Id", 3, {}));
          table_->Edit();
          table_->FieldByName("Name")->SetAsString("name 7");
          table_->FieldByName("Notes")->SetAsString(Notes(3, 180));
          table_->Post();
        }
        ASSERT_EQ(Stored(), before);
      }
      if (HasFailure()) return;
    }
    EXPECT_GT(failAt, 2) << c.Name << ": a change writes more than the data record";
    EXPECT_NE(Stored(), before) << c.Name;
  }
}

}  // namespace
}  // namespace korvel::components
