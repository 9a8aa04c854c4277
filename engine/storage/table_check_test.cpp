// The table checker and repairer on damaged copies of a real table: each case damages a fresh
// table made by CreateTable, and the checker must name the fault while the repairer must leave
// a table that checks clean with every row readable.
#include "engine/storage/table_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/base/coding.h"
#include "engine/index/index_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/table_create.h"
#include "engine/storage/table_repair.h"
#include "platform/file_system.h"
#include "testing/engine_fixture.h"
#include "testing/file_bytes.h"
#include "testing/table_fixture.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

using testing::EngineErrorOf;

// Fields: Id Integer (primary index), Name String 8 (index ByName), At Time, Notes Blob.
// Record: 9 header bytes, Id 1+4, Name 1+9, At 1+4, Notes 1+4.
constexpr size_t kRecordSize = 9 + 5 + 10 + 5 + 5;
constexpr size_t kFirstSlot = 127 + 4 * 768;
constexpr size_t kAtOffset = 9 + 5 + 10;
constexpr size_t kNotesOffset = kAtOffset + 5;
size_t Slot(int n) { return kFirstSlot + size_t(n - 1) * kRecordSize; }

std::vector<uint8_t> I32(int32_t v) {
  std::vector<uint8_t> bytes(4);
  EncodeI32(bytes.data(), v);
  return bytes;
}

bool Mentions(const TTableReport& report, TFindingKind kind, const std::string& text) {
  for (const TTableFinding& finding : report.Findings)
    if (finding.Kind == kind && finding.Text.find(text) != std::string::npos) return true;
  return false;
}

std::string Describe(const TTableReport& report) {
  std::string text;
  for (const TTableFinding& finding : report.Findings) text += finding.Text + "\n";
  return text;
}

class TableCheckTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    path_ = dir_.File("t");
    TTableSchema schema;
    for (const auto& [name, type] : {std::pair<const char*, uint8_t>{"Id", fldInteger},
                                     {"Name", fldString},
                                     {"At", fldTime},
                                     {"Notes", fldBlob}}) {
      TFieldSchema field;
      field.Name = name;
      field.Type = type;
      schema.Fields.push_back(field);
    }
    schema.Fields[1].Size = 8;
    schema.Fields[3].SubType = fldstMemo;
    schema.Primary.Fields = {"Id"};
    TIndexSchema byName;
    byName.Name = "ByName";
    byName.Fields = {"Name"};
    schema.Indexes = {byName};
    CreateTable(path_, schema);
    TDataFile t;
    Open(t, true, false);
    for (int id = 1; id <= 5; ++id) {
      std::vector<uint8_t> r(t.RecordBufferSize());
      t.InitRecord(r.data());
      uint8_t v[9] = {};
      EncodeI32(v, id);
      t.SetField(TFieldList::Cursor, 1, r.data(), v);
      const std::string name = "n" + std::to_string(6 - id);
      std::copy(name.begin(), name.end(), v);
      t.SetField(TFieldList::Cursor, 2, r.data(), v);
      EncodeI32(v, 1000 * id);
      t.SetField(TFieldList::Cursor, 3, r.data(), v);
      t.AppendRecord(r.data());
    }
    t.FlushChanges(false, true, true);
    t.Close();
  }

  void Open(TDataFile& t, bool exclusive, bool readOnly) {
    t.SetFileName(path_);
    t.SetExclusive(exclusive);
    t.SetReadOnly(readOnly);
    t.Open();
  }

  TTableReport Check() {
    TDataFile t;
    Open(t, true, true);
    return CheckTable(t);
  }

  // The Ids of the rows in the order of the index, every field of each read.
  std::vector<int32_t> Ids(const std::string& index = "") {
    TDataFile t;
    Open(t, true, true);
    if (!index.empty()) t.SetIndexName(index);
    std::vector<uint8_t> r(t.RecordBufferSize());
    std::vector<int32_t> ids;
    t.First();
    while (t.Next(r.data()) == 0) {
      uint8_t v[9] = {};
      for (int field = 2; field <= 4; ++field) t.GetField(TFieldList::Cursor, field, r.data(), v);
      t.GetField(TFieldList::Cursor, 1, r.data(), v);
      ids.push_back(DecodeI32(v));
    }
    return ids;
  }

  std::string Dat() const { return path_ + ".DAT"; }
  std::string Idx() const { return path_ + ".IDX"; }

  testing::TempDir dir_;
  std::string path_;
};

// The index file is lost or unusable while the data file is intact: repair writes a new one
// from the data file, keeping the index definitions the old one still gives.
// A default, minimum or maximum text that does not convert (only a damaged or foreign data file
// header holds one: creation refuses it) makes every new record or change fail. The checker
// names it, and the repairer names it without changing the table's definition.
class FieldTextCheckTest : public testing::TableTest {};

TEST_F(FieldTextCheckTest, ATextThatDoesNotConvertIsNamedByCheckAndRepair) {
  struct Case {
    const char* name;
    TFieldSchema field;
    std::string good, bad, named;
  };
  TFieldSchema flag = testing::Field("Flag", fldBoolean), qty = testing::Field("Qty", fldInteger);
  flag.DefaultValue = "True";
  qty.MaxValue = "4711";
  const Case cases[] = {{"Boolean default", flag, "True", "xyzw", "field 'Flag': its default value \"xyzw\""},
                        {"Integer maximum", qty, "4711", "47x1", "field 'Qty': its maximum value \"47x1\""}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TablePath("F" + std::to_string(++n));
    CreateTable(path, testing::Schema({testing::Field("Id", fldInteger), c.field}, {"Id"}));
    {
      auto t = testing::OpenTable(path);
      std::vector<uint8_t> r(t->RecordBufferSize());
      t->InitRecord(r.data());
      uint8_t id[4];
      EncodeI32(id, 1);
      t->SetField(TFieldList::Cursor, 1, r.data(), id);
      t->AppendRecord(r.data());
    }
    std::vector<uint8_t> bytes = testing::ReadFileBytes(TableDataFileName(path));
    const auto at = std::search(bytes.begin(), bytes.end(), c.good.begin(), c.good.end());
    ASSERT_NE(at, bytes.end());
    std::copy(c.bad.begin(), c.bad.end(), at);
    testing::WriteFileBytes(TableDataFileName(path), bytes);

    TTableReport check;
    {
      auto t = testing::OpenTable(path);
      check = CheckTable(*t);
    }
    EXPECT_TRUE(Mentions(check, TFindingKind::Fault, c.named)) << Describe(check);
    EXPECT_EQ(check.FaultCount(), 1u) << Describe(check);
    const TTableReport repair = RepairTable(path);
    EXPECT_TRUE(Mentions(repair, TFindingKind::Fault, c.named)) << Describe(repair);
    EXPECT_EQ(testing::ReadFileBytes(TableDataFileName(path)).size(), bytes.size());
    auto t = testing::OpenTable(path);
    EXPECT_EQ(t->RecordCount(), 1) << "the row stays";
  }
}

TEST_F(TableCheckTest, RepairRebuildsTheIndexFileFromAnIntactDataFile) {
  const std::vector<uint8_t> pristine = testing::ReadFileBytes(Idx());
  struct TCase {
    const char* Name;
    std::function<void()> Damage;
    bool DefinitionsKept;
  };
  auto rootOf = [&](int slot) { return DecodeU32(&pristine[14 + 120 * size_t(slot) + 86]); };
  const TCase cases[] = {
      {"missing", [&] { platform::DeleteFile(Idx()); }, false},
      {"empty", [&] { testing::WriteFileBytes(Idx(), {}); }, false},
      {"wrong version", [&] { testing::PatchFile(Idx(), 8, {2}); }, true},
      {"truncated",
       [&] {
         testing::WriteFileBytes(Idx(), {pristine.begin(), pristine.begin() + 4096 + 100});
       },
       true},
      {"root points at itself",
       [&] {
         const uint32_t root = rootOf(0);
         std::vector<uint8_t> node(4096, 0);
         node[0] = 0;  // a root node
         node[1] = 1;  // one entry
         const uint16_t keyLength = DecodeU16(&pristine[14 + 31]);
         EncodeU32(&node[13 + keyLength], root);
         EncodeI32(&node[13 + keyLength + 4], 5);
         testing::PatchFile(Idx(), root, node);
       },
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::WriteFileBytes(Idx(), pristine);
    c.Damage();
    bool noticed = true;  // the table does not open, or does not check clean
    EngineErrorOf([&] { noticed = !Check().Clean(); });
    EXPECT_TRUE(noticed);
    const TTableReport repair = RepairTable(path_);
    const TTableReport check = Check();
    EXPECT_TRUE(check.Clean()) << Describe(check);
    if (c.DefinitionsKept) {
      EXPECT_EQ(Ids("ByName"), (std::vector<int32_t>{5, 4, 3, 2, 1}));
      EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    } else {
      EXPECT_TRUE(Mentions(repair, TFindingKind::Repaired, "index file: written anew"));
      EXPECT_TRUE(Mentions(repair, TFindingKind::Lost, "definitions it held are lost"))
          << Describe(repair);
      EXPECT_EQ(Ids().size(), 5u);
    }
  }
}

// A data file that cannot be read, or a table another cursor has open, is not a reason to touch
// the index file.
TEST_F(TableCheckTest, RepairLeavesTheIndexFileWhenTheTableIsNotItsToRepair) {
  const std::vector<uint8_t> idx = testing::ReadFileBytes(Idx());
  {
    TDataFile other;
    Open(other, false, true);
    EXPECT_EQ(EngineErrorOf([&] { RepairTable(path_); }), kErrAccessDenied);
  }
  EXPECT_EQ(testing::ReadFileBytes(Idx()), idx);
  testing::PatchFile(Dat(), 8, {9});  // format version
  EXPECT_NE(EngineErrorOf([&] { RepairTable(path_); }), 0);
  EXPECT_EQ(testing::ReadFileBytes(Idx()), idx);
  EXPECT_FALSE(platform::FileExists(Idx() + ".old"));
}

// Values that do not read back (a time outside a day, a Blob reference to no block, a null
// indicator above 1 over such a value) are faults for the checker, and NULL after a repair,
// reported by slot and field; every row then reads back.
TEST_F(TableCheckTest, RepairNullsValuesThatDoNotReadBack) {
  testing::PatchFile(Dat(), Slot(2) + kAtOffset, {1});
  testing::PatchFile(Dat(), Slot(2) + kAtOffset + 1, I32(90000000));
  testing::PatchFile(Dat(), Slot(3) + kNotesOffset, {2});
  testing::PatchFile(Dat(), Slot(3) + kNotesOffset + 1, I32(12345));
  testing::PatchFile(Dat(), Slot(4) + kNotesOffset, {1});
  const TTableReport check = Check();
  EXPECT_TRUE(Mentions(check, TFindingKind::Fault,
                       "slot 2: field 'At': the stored time (90000000 ms) is outside a day"))
      << Describe(check);
  EXPECT_TRUE(Mentions(check, TFindingKind::Fault, "slot 3: field 'Notes' has null indicator 2"));
  EXPECT_TRUE(Mentions(check, TFindingKind::Fault,
                       "slot 4: field 'Notes': the stored BLOB reference 0 names no block"));
  const TTableReport repair = RepairTable(path_);
  EXPECT_TRUE(Mentions(repair, TFindingKind::Lost,
                       "slot 2: field 'At': the stored time (90000000 ms) is outside a day; the "
                       "value is now NULL"))
      << Describe(repair);
  EXPECT_TRUE(Mentions(repair, TFindingKind::Repaired,
                       "slot 3: field 'Notes' had null indicator 2, now 0 (NULL"));
  EXPECT_TRUE(Mentions(repair, TFindingKind::Lost, "slot 4: field 'Notes': the stored BLOB"));
  const TTableReport after = Check();
  EXPECT_TRUE(after.Clean()) << Describe(after);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  TDataFile t;
  Open(t, true, true);
  std::vector<uint8_t> r(t.RecordBufferSize());
  t.First();
  for (int id = 1; id <= 4 && t.Next(r.data()) == 0; ++id) {
    EXPECT_EQ(t.GetField(TFieldList::Cursor, 3, r.data(), nullptr), id == 2) << id;
    EXPECT_TRUE(t.GetField(TFieldList::Cursor, 4, r.data(), nullptr)) << id;
  }
}

// A key length in a descriptor that is not what the fields give: keys built with it would cut
// the fields and make rows look like duplicates. The checker names it; the repair takes the
// fields' length and keeps every row.
TEST_F(TableCheckTest, RepairGivesAnIndexTheKeyLengthOfItsFields) {
  for (int slot : {0, 1}) {
    SCOPED_TRACE(slot);
    const std::vector<uint8_t> pristine = testing::ReadFileBytes(Idx());
    testing::PatchFile(Idx(), 14 + 120 * size_t(slot) + 31, {3, 0});
    const TTableReport check = Check();
    EXPECT_TRUE(Mentions(check, TFindingKind::Fault, "key length 3, but its fields make "))
        << Describe(check);
    const TTableReport repair = RepairTable(path_);
    EXPECT_TRUE(Mentions(repair, TFindingKind::Repaired, "key length 3, now ")) << Describe(repair);
    EXPECT_TRUE(Check().Clean());
    EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Ids("ByName"), (std::vector<int32_t>{5, 4, 3, 2, 1}));
    testing::WriteFileBytes(Idx(), pristine);
  }
}

// An end offset far past the index file: the pages there are one finding, not one per page,
// and the repair brings the file back to clean.
TEST_F(TableCheckTest, AnEndOffsetPastTheIndexFileIsOneFinding) {
  testing::PatchFile(Idx(), 9, I32(0x40000000));
  const TTableReport check = Check();
  EXPECT_TRUE(Mentions(check, TFindingKind::Fault,
                       "page belongs to no index, nor do the 262139 pages after it"))
      << Describe(check);
  EXPECT_LT(check.Findings.size(), 10u) << Describe(check);
  RepairTable(path_);
  EXPECT_TRUE(Check().Clean());
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

// Two records with the largest row id, which the counter holds too: the repair gives the later
// one the lowest row id no record holds instead of counting past the largest.
TEST_F(TableCheckTest, RepairFindsAFreeRowIdWhenTheCounterIsAtTheLargest) {
  testing::PatchFile(Dat(), 17, I32(INT32_MAX));
  testing::PatchFile(Dat(), Slot(2) + 5, I32(INT32_MAX));
  testing::PatchFile(Dat(), Slot(3) + 5, I32(INT32_MAX));
  const TTableReport repair = RepairTable(path_);
  EXPECT_TRUE(
      Mentions(repair, TFindingKind::Repaired, "slot 3: its row id was another slot's, now 2"))
      << Describe(repair);
  const TTableReport check = Check();
  EXPECT_TRUE(check.Clean()) << Describe(check);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

// Deleted slots keep their row ids, which key them in the deleted-records index: a row id that
// two deleted slots share gets a new one as well.
TEST_F(TableCheckTest, RepairGivesDeletedSlotsDistinctRowIds) {
  const std::vector<uint8_t> dat = testing::ReadFileBytes(Dat());
  const std::vector<uint8_t> rowId(dat.begin() + long(Slot(4) + 5),
                                   dat.begin() + long(Slot(4) + 9));
  testing::PatchFile(Dat(), Slot(4), {1});
  testing::PatchFile(Dat(), Slot(5), {1});
  testing::PatchFile(Dat(), Slot(5) + 5, rowId);
  const TTableReport repair = RepairTable(path_);
  EXPECT_TRUE(Mentions(repair, TFindingKind::Repaired, "slot 5: its row id was another slot's"))
      << Describe(repair);
  const TTableReport check = Check();
  EXPECT_TRUE(check.Clean()) << Describe(check);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3}));
}

// A descriptor that names no field gives every record the same key (a unique index of them
// would keep one row). The checker names it; the repair drops that definition, keeps every row.
TEST_F(TableCheckTest, RepairDropsAnIndexThatNamesNoField) {
  testing::PatchFile(Idx(), 14 + 120 + 35, {1, 0, 0});  // ByName: unique, no fields
  const TTableReport check = Check();
  EXPECT_TRUE(Mentions(check, TFindingKind::Fault,
                       "index 'ByName': its descriptor is unusable: "
                       "it names no field"))
      << Describe(check);
  const TTableReport repair = RepairTable(path_);
  EXPECT_TRUE(Mentions(repair, TFindingKind::Lost, "index 'ByName': its descriptor is unusable"))
      << Describe(repair);
  EXPECT_TRUE(Check().Clean());
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

// Two records with one primary key: the one whose record verifies stays, even when it is the
// later slot, and the other is reported with its row.
TEST_F(TableCheckTest, RepairKeepsTheDuplicateWhoseRecordVerifies) {
  testing::PatchFile(Dat(), Slot(1) + kAtOffset + 1, I32(-1));  // slot 1 needs a mend
  testing::PatchFile(Dat(), Slot(3) + 10, I32(1));              // slot 3 takes Id 1
  const TTableReport repair = RepairTable(path_);
  bool reported = false;
  for (const TTableFinding& finding : repair.Findings)
    if (finding.Kind == TFindingKind::Lost && finding.Record == 1 && finding.Index == 0) {
      reported = true;
      EXPECT_NE(finding.Text.find("slot 1: deleted, its key in the primary index is also slot "
                                  "3's, whose record needed no mend"),
                std::string::npos)
          << finding.Text;
      ASSERT_EQ(finding.Row.size(), kRecordSize);
      EXPECT_EQ(finding.Row[9 + 5 + 1], 'n');
      EXPECT_EQ(finding.Row[9 + 5 + 2], '5');
    }
  EXPECT_TRUE(reported) << Describe(repair);
  EXPECT_TRUE(Check().Clean());
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 4, 5}));
  EXPECT_EQ(Ids("ByName"), (std::vector<int32_t>{5, 4, 1, 2}));
}

}  // namespace
}  // namespace korvel
