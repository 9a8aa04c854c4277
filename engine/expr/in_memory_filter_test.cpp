// Filters over an in-memory table: an indexed and an unindexed condition show the same rows as
// on a disk table, also after another cursor of the process changed the table.
#include <gtest/gtest.h>

#include <set>

#include "engine/base/coding.h"
#include "engine/expr/filter.h"
#include "engine/storage/memory_table.h"
#include "testing/table_fixture.h"

namespace korvel {
namespace {

using testing::Field;

TExpressionNode* IntConst(int32_t v) {
  uint8_t b[4];
  EncodeI32(b, v);
  return NewConstantNode(fldInteger, b, 4);
}

// Fields 1 to 3 are Id, Qty = id % 5 and A = id % 7. The Notes blob is left as InitRecord made it.
std::vector<uint8_t> Row(TDataFile& t, int32_t id) {
  std::vector<uint8_t> r(t.RecordBufferSize());
  t.InitRecord(r.data());
  uint8_t v[4];
  for (const auto& [field, value] : {std::pair{1, id}, {2, id % 5}, {3, id % 7}}) {
    EncodeI32(v, value);
    t.SetField(TFieldList::Cursor, field, r.data(), v);
  }
  return r;
}

std::set<int32_t> Shown(TDataFile& t) {
  std::set<int32_t> ids;
  std::vector<uint8_t> r(t.RecordBufferSize());
  t.First();
  while (t.Next(r.data()) == 0) {
    uint8_t b[4];
    t.GetField(TFieldList::Cursor, 1, r.data(), b);
    ids.insert(DecodeI32(b));
  }
  return ids;
}

// Only the base fixture is needed, for TablePath.
class InMemoryFilterTest : public testing::TableTest {};

TEST_F(InMemoryFilterTest, FiltersShowTheRowsThatPass) {
  TMemoryTable table(
      TablePath("MEM"),
      testing::Schema({Field("Id", fldInteger), Field("Qty", fldInteger), Field("A", fldInteger),
                       Field("Notes", fldBlob, 0, fldstMemo)},
                      {"Id"}, {testing::Index("ByQty", {"Qty"})}));
  auto writer = table.Open(), reader = table.Open();
  // Only the writer appends rows; the reader is a second cursor on the same in-memory table.
  for (int32_t id = 1; id <= 60; ++id) writer->AppendRecord(Row(*writer, id).data());
  struct TCase {
    const char* Name;
    const char* Field;
    int32_t Value;
    // A case's condition is Field = Value, which for these rows holds exactly where id % Modulus
    // == Value.
    int32_t Modulus;
  };
  for (const TCase& c : {TCase{"indexed", "Qty", 3, 5}, TCase{"unindexed", "A", 2, 7}}) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(DropFilter(*reader, nullptr), 0);
    TFilterHandle filter = nullptr;
    ASSERT_EQ(AddFilter(*reader, nullptr, nullptr, 0,
                        NewExpressionNode(nodeBinary, opEqual, NewFieldNode(*reader, c.Field),
                                          IntConst(c.Value)),
                        nullptr, true, filter),
              0);
    ASSERT_EQ(ActivateFilter(*reader, filter), 0);
    std::set<int32_t> expected;
    // Expected Ids are computed from 1..60 only. The first case adds 103 and deletes 3, and
    // neither meets A = 2, so the second case's set needs neither of them.
    for (int32_t id = 1; id <= 60; ++id)
      if (id % c.Modulus == c.Value) expected.insert(id);
    EXPECT_EQ(Shown(*reader), expected);
    // The writer adds a row and deletes a shown one; the reader's view follows once it looks.
    const int32_t added = 100 + c.Value;
    writer->AppendRecord(Row(*writer, added).data());
    // 103 % 5 = 3, so it passes Qty = 3; 102 % 7 = 4, so it fails A = 2.
    if (added % c.Modulus == c.Value) expected.insert(added);
    // Deletes the smallest Id shown, which is 3 in the first case and 2 in the second.
    std::vector<uint8_t> key = Row(*writer, *expected.begin());
    ASSERT_TRUE(writer->FindKey(false, key.data(), 1, false, 0, nullptr));
    writer->DeleteRecord();
    expected.erase(expected.begin());
    // The reader's view is rebuilt here, before it is read again.
    reader->Refresh();
    EXPECT_EQ(Shown(*reader), expected);
  }
}

}  // namespace
}  // namespace korvel
