// The table component on a failing disk: Post of an insert, Post of an edit (with a Blob value)
// and Delete, with the Nth read, write or lock of the table's files failing (a lost share, a full
// disk, a refused lock), for every N up to the change's last call of that kind. Either the call
// succeeds (a refused lock is tried again) or it raises the engine's error, the stored rows stay
// as they were, and the dataset keeps its state and values, so the same Post succeeds later.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "components/table_test_support.h"
#include "engine/base/errors.h"
#include "engine/base/field_types.h"
#include "engine/base/file_handler.h"
#include "platform/os_error.h"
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

  // Runs change with the call of kind numbered failAt (1-based) to the table's files failing with
  // osError; returns the engine error it raised (0: none) and sets calls to the calls made.
  TEngineErrorCode WithFailingCall(TFileCall kind, uint32_t osError, int failAt, int& calls,
                                   const std::function<void()>& change) {
    calls = 0;
    const std::string table = dir_.File("T");
    korvel::testing::ScopedFileFault fault([&](const TFileHandler& file, TFileCall call, int64_t) {
      const bool counts = call == kind && file.FileName().rfind(table, 0) == 0;
      return counts && ++calls == failAt ? osError : uint32_t(0);
    });
    return korvel::testing::EngineErrorOf(change);
  }

  TKORVELTable* table_ = nullptr;
};

TEST_F(DatasetFaultTest, APostOrDeleteThatFailsChangesNothingAndCanBeRetried) {
  struct TCase {
    const char* Name;
    std::function<void(TKORVELTable&)> Begin;  // puts the dataset into the state to post
    bool Delete;
    std::function<void(TKORVELTable&)> Undo;   // takes the change back once it is stored
  };
  const TCase cases[] = {
      {"insert",
       [](TKORVELTable& t) {
         t.Append();
         t.FieldByName("Id")->SetAsInteger(40);
         t.FieldByName("Name")->SetAsString("inserted");
         t.FieldByName("Notes")->SetAsString(Notes(40, 500));
       },
       false,
       [](TKORVELTable& t) {
         ASSERT_TRUE(t.Locate("Id", 40, {}));
         t.Delete();
       }},
      {"edit with a Blob value",
       [](TKORVELTable& t) {
         ASSERT_TRUE(t.Locate("Id", 3, {}));
         t.Edit();
         t.FieldByName("Name")->SetAsString("renamed");
         t.FieldByName("Notes")->SetAsString(Notes(3, 700));
       },
       false,
       [](TKORVELTable& t) {
         ASSERT_TRUE(t.Locate("Id", 3, {}));
         t.Edit();
         t.FieldByName("Name")->SetAsString("name 7");
         t.FieldByName("Notes")->SetAsString(Notes(3, 180));
         t.Post();
       }},
      {"delete", [](TKORVELTable& t) { ASSERT_TRUE(t.Locate("Id", 5, {})); }, true,
       [](TKORVELTable& t) { t.AppendRecord({5, "name 5", Variant(Notes(5, 300))}); }},
  };
  struct TKind {
    const char* Name;
    TFileCall Call;
    uint32_t OsError;
  };
  const TKind kinds[] = {{"write", TFileCall::Write, platform::kErrorDiskFull},
                         {"read", TFileCall::Read, platform::kErrorNetNameDeleted},
                         {"lock", TFileCall::Lock, platform::kErrorLockViolation}};
  int failures = 0;
  for (const TKind& kind : kinds) {
    for (const TCase& c : cases) {
      for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(std::string(c.Name) + ": " + kind.Name + " " + std::to_string(failAt) +
                     " fails");
        const std::string before = Stored();
        c.Begin(*table_);
        const TDataSetState state = table_->State();
        int calls = 0;
        const TEngineErrorCode error = WithFailingCall(kind.Call, kind.OsError, failAt, calls, [&] {
          if (c.Delete) {
            table_->Delete();
          } else {
            table_->Post();
          }
        });
        if (error != 0) {
          ++failures;
          EXPECT_EQ(error, kind.Call == TFileCall::Read ? kErrReadFailed : kErrWriteFailed);
          EXPECT_EQ(Stored(), before);
          EXPECT_EQ(table_->State(), state);
          // The values wait in the record: the same Post succeeds once the disk is back.
          if (c.Delete) {
            table_->Delete();
          } else {
            table_->Post();
          }
        }
        EXPECT_NE(Stored(), before);
        c.Undo(*table_);
        ASSERT_EQ(Stored(), before);
        if (calls < failAt || HasFailure()) break;
      }
    }
  }
  EXPECT_GT(failures, 15) << "every change makes several writes";
}

}  // namespace
}  // namespace korvel::components
