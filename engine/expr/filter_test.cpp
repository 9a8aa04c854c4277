// Cursor filters: the filter operations and their errors, how a bitmap is built (counted: records
// read, key ranges walked directly or by their complement), callback filters, cloned cursors, and
// the cases where the index must give what testing each record gives.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/expr/filter.h"
#include "engine/index/index_file.h"
#include "engine/storage/data_file.h"
#include "testing/table_fixture.h"

namespace korvel {
namespace {

using testing::Field;
using testing::Index;

// Field numbers follow the order in which SetUp declares the fields, counting from 1. kRows is the
// number of records SetUp appends, so Ids run from 1 to kRows.
constexpr int kId = 1, kQty = 2, kA = 3, kName = 4, kSmall = 5;
constexpr int32_t kRows = 100;

// Encodes v into four bytes with EncodeI32 and wraps them in an Integer constant node, which the
// tests then place in a tree.
TExpressionNode* IntConst(int32_t v) {
  uint8_t b[4];
  EncodeI32(b, v);
  return NewConstantNode(fldInteger, b, 4);
}

TExpressionNode* TextConst(const std::string& text) {
  // The length passed includes the terminating zero byte, so "n2" becomes a constant of 3 bytes.
  return NewConstantNode(fldString, text.c_str(), uint8_t(text.size() + 1));
}

// Records 1..100: Id = n, Qty = n % 10 (NULL for every 25th), A = n % 7, Name "n<n % 4>" with
// upper-case letters for odd n, Small = n % 5.
class FilterTest : public testing::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    // Id is the primary key, and Qty and Name have secondary indexes. A and Small have no index,
    // so conditions on them are expected to report useNoIndex.
    TTableSchema schema =
        testing::Schema({Field("Id", fldInteger), Field("Qty", fldInteger), Field("A", fldInteger),
                         Field("Name", fldString, 10), Field("Small", fldSmallInt)},
                        {"Id"}, {Index("ByQty", {"Qty"}), Index("ByName", {"Name"})});
    CreateTable(TablePath(), schema);
    table_ = testing::OpenTable(TablePath());
    // Every record is built by Row, so EvaluatedOneByOne and GoToId can rebuild the same bytes for
    // any Id later.
    for (int32_t n = 1; n <= kRows; ++n) table_->AppendRecord(Row(n).data());
  }
  void TearDown() override {
    // The table is closed before the base fixture tears down its own state.
    table_.reset();
    TableTest::TearDown();
  }

  std::vector<uint8_t> Row(int32_t n) {
    std::vector<uint8_t> r(table_->RecordBufferSize());
    // InitRecord runs first, so a field left unset keeps its initial NULL state; Qty for every
    // 25th n is such a field.
    table_->InitRecord(r.data());
    SetInt(r, kId, n);
    if (n % 25 != 0) SetInt(r, kQty, n % 10);
    SetInt(r, kA, n % 7);
    // For example, n = 5 gives "N1" and n = 6 gives "n2". Only the letter's case depends on
    // whether n is odd.
    std::string name = (n % 2 ? "N" : "n") + std::to_string(n % 4);
    table_->SetField(TFieldList::Cursor, kName, r.data(), name.c_str());
    uint8_t s[2];
    // Small is a SmallInt field, so its value takes two bytes.
    EncodeI16(s, int16_t(n % 5));
    table_->SetField(TFieldList::Cursor, kSmall, r.data(), s);
    return r;
  }
  void SetInt(std::vector<uint8_t>& r, int field, int32_t v) {
    uint8_t b[4];
    EncodeI32(b, v);
    table_->SetField(TFieldList::Cursor, field, r.data(), b);
  }
  TExpressionNode* FieldNode(const char* name) { return NewFieldNode(*table_, name); }
  // Builds a binary node with the field as the left operand and the constant as the right operand.
  TExpressionNode* Compare(uint32_t op, const char* field, TExpressionNode* constant) {
    return NewExpressionNode(nodeBinary, op, FieldNode(field), constant);
  }

  // Adds and activates a filter on the tree; the counters start from zero.
  TFilterHandle Activate(TExpressionNode* tree) {
    TFilterHandle filter = nullptr;
    // EXPECT is used rather than ASSERT because gtest's ASSERT only works in functions returning
    // void. On a failed add, the caller still gets a handle back, possibly null.
    EXPECT_EQ(AddFilter(*table_, nullptr, nullptr, 0, tree, nullptr, true, filter), 0);
    // Resetting between the add and the activation makes the counters measure only the
    // activation's bitmap build, which is what the tests read.
    ResetFilterCounters();
    EXPECT_EQ(ActivateFilter(*table_, filter), 0);
    return filter;
  }

  // The Ids the cursor shows.
  std::set<int32_t> Shown(TDataFile& t) {
    std::set<int32_t> ids;
    std::vector<uint8_t> r(t.RecordBufferSize());
    // Starts at First and reads with Next until Next returns nonzero, so only the records the
    // active filters let through are collected.
    t.First();
    while (t.Next(r.data()) == 0) {
      uint8_t b[4];
      t.GetField(TFieldList::Cursor, kId, r.data(), b);
      ids.insert(DecodeI32(b));
    }
    return ids;
  }
  std::set<int32_t> Shown() { return Shown(*table_); }

  // The Ids whose record passes the tree when each record is evaluated on its own.
  std::set<int32_t> EvaluatedOneByOne(const TExpressionNode& tree) {
    std::set<int32_t> ids;
    for (int32_t n = 1; n <= kRows; ++n) {
      std::vector<uint8_t> r = Row(n);
      TExpressionNode result;
      // The tree is evaluated against a record rebuilt by Row(n), not one read through the cursor,
      // so the result depends on neither the indexes nor the filters. This assumes the table still
      // holds exactly records 1..kRows as SetUp wrote them.
      EvaluateExpression(tree, r.data(), table_.get(), result, table_->SortId(),
                         table_->LanguageId(),
                         [](void* h, const uint8_t* rec, TExpressionNode& res) {
                           // The field callback fills res.Value from the record with GetField and
                           // marks the operand NULL when GetField returns true.
                           res.IsNull = static_cast<TDataFile*>(h)->GetField(
                                            TFieldList::Cursor, res.FieldNo, rec, res.Value)
                                            ? 1
                                            : 0;
                         });
      if (ExpressionResultTrue(result)) ids.insert(n);
    }
    return ids;
  }

  bool GoToId(int32_t id) {
    // Row(id) carries the Id used as the search key. The result is FindKey's answer for that key.
    std::vector<uint8_t> r = Row(id);
    return table_->FindKey(false, r.data(), 1, false, 0, nullptr);
  }

  std::unique_ptr<TDataFile> table_;
};

TEST_F(FilterTest, AnIndexedComparisonReadsNoRecordAndAnUnindexedOneReadsEachCandidateOnce) {
  // Qty > 6 keeps the records with Qty 7, 8 and 9. The four NULL-Qty records (25, 50, 75 and 100)
  // hold zero and fail.
  Activate(Compare(opGreater, "Qty", IntConst(6)));
  EXPECT_EQ(FilterCounters().RecordsRead, 0);
  EXPECT_GE(FilterCounters().KeyRangeWalks + FilterCounters().ComplementWalks, 1);
  EXPECT_EQ(table_->RecordCount(), 30);  // 7, 8 and 9 of each ten

  // DropFilter with nullptr drops every filter, as FilterHandlesAndTheirErrors confirms by finding
  // the list empty afterwards. The second condition is therefore measured on its own.
  ASSERT_EQ(DropFilter(*table_, nullptr), 0);
  TFilterHandle filter = Activate(Compare(opEqual, "A", IntConst(3)));
  EXPECT_EQ(filter->IndexUse, useNoIndex);
  // A has no index, so all 100 records are read once while the bitmap is built.
  EXPECT_EQ(FilterCounters().RecordsRead, kRows);
  // A = 3 holds for n = 3, 10, ..., 94, which is (94 - 3) / 7 + 1 = 14 records.
  EXPECT_EQ(table_->RecordCount(), 14);
}

TEST_F(FilterTest, AndTestsItsUnindexedSideOnlyOnTheSurvivorsOfItsIndexedSide) {
  // A = 1 AND Qty = 2: the tree is reordered so that the Qty range is walked first.
  TExpressionNode* unindexed = Compare(opEqual, "A", IntConst(1));
  TFilterHandle filter = Activate(
      NewExpressionNode(nodeBinary, opAnd, unindexed, Compare(opEqual, "Qty", IntConst(2))));
  // The unindexed operand was built as the left side but is found as the right side once the
  // filter is added.
  EXPECT_EQ(filter->Expression->Right, unindexed);
  EXPECT_EQ(filter->IndexUse, usePartly);
  EXPECT_EQ(FilterCounters().RecordsRead, 10);  // the records with Qty 2
  // Of the ten records with Qty 2 (2, 12, ..., 92), only 22 and 92 leave remainder 1 when divided
  // by 7.
  EXPECT_EQ(Shown(), (std::set<int32_t>{22, 92}));
}

TEST_F(FilterTest, OrWithAnUnindexedSideTestsEveryRecord) {
  TFilterHandle filter = Activate(NewExpressionNode(
      nodeBinary, opOr, Compare(opEqual, "Qty", IntConst(2)), Compare(opEqual, "A", IntConst(1))));
  EXPECT_EQ(filter->IndexUse, useNoIndex);
  EXPECT_EQ(FilterCounters().RecordsRead, kRows);
  // Qty = 2 gives 10 records and A = 1 gives 15 (1, 8, ..., 99). Records 22 and 92 meet both
  // conditions, so the total is 23.
  EXPECT_EQ(table_->RecordCount(), 10 + 15 - 2);
}

TEST_F(FilterTest, TheComplementWalkIsTakenWhenMostKeysLieInTheRange) {
  // complement says whether ComplementWalks must be nonzero, and shown is the record count
  // expected afterwards.
  struct Case {
    uint32_t op;
    int32_t value;
    bool complement;
    int32_t shown;
  } cases[] = {
      {opGreaterOrEqual, 1, true, 88},  // 90 keys of 100 in range: walk the 10 outside
      {opEqual, 3, false, 10},
      {opNotEqual, 3, false, 90},  // the inverse of the = range, NULL Qty included
      {opLess, 9, true, 90},       // 0..8 and the NULL keys (NULL counts as 0)
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE adds the operator's number to any failure message from this iteration.
    SCOPED_TRACE(c.op);
    // Every iteration starts with no filter, so each case is counted on its own.
    ASSERT_EQ(DropFilter(*table_, nullptr), 0);
    Activate(Compare(c.op, "Qty", IntConst(c.value)));
    EXPECT_EQ(FilterCounters().ComplementWalks > 0, c.complement);
    // Every case is answered by the Qty index alone, so no record is read.
    EXPECT_EQ(FilterCounters().RecordsRead, 0);
    // For >= 1, the 8 records with Qty 0 and the 4 with NULL Qty fail, leaving 88. For < 9, only
    // the ten records with Qty 9 (9, 19, ..., 99) fail.
    EXPECT_EQ(table_->RecordCount(), c.shown);
  }
}

TEST_F(FilterTest, WithALocaleTheRangeItselfIsWalked) {
  TTableSchema schema = testing::Schema({Field("Id", fldInteger), Field("Qty", fldInteger)}, {"Id"},
                                        {Index("ByQty", {"Qty"})});
  // The only difference from the complement case above is this language id: the same >= 1
  // condition, with 90 of 100 keys in range, must now be walked directly.
  schema.LanguageId = 1033;
  CreateTable(TablePath("L"), schema);
  // Assigning table_ closes the fixture's table. The new table has a Qty on every record and no
  // NULLs, so >= 1 leaves the 90 records whose Qty is not 0.
  table_ = testing::OpenTable(TablePath("L"));
  for (int32_t n = 1; n <= kRows; ++n) {
    std::vector<uint8_t> r(table_->RecordBufferSize());
    table_->InitRecord(r.data());
    SetInt(r, kId, n);
    SetInt(r, kQty, n % 10);
    table_->AppendRecord(r.data());
  }
  Activate(Compare(opGreaterOrEqual, "Qty", IntConst(1)));
  EXPECT_EQ(FilterCounters().ComplementWalks, 0);
  EXPECT_GE(FilterCounters().KeyRangeWalks, 1);
  EXPECT_EQ(FilterCounters().RecordsRead, 0);
  EXPECT_EQ(table_->RecordCount(), 90);
}

TEST_F(FilterTest, DeletedRecordsAreNeverShownAndChangesFollowTheFilter) {
  // With NULL counted as 0, Qty >= 0 passes all 100 records, so each deletion below shows in the
  // count.
  Activate(Compare(opGreaterOrEqual, "Qty", IntConst(0)));
  ASSERT_TRUE(GoToId(10));
  table_->DeleteRecord();
  ASSERT_TRUE(GoToId(11));
  table_->DeleteRecord();
  // Id 10 must be gone right after the delete, before any refresh.
  EXPECT_EQ(Shown().count(10), 0u);
  EXPECT_EQ(table_->RecordCount(), 98);
  table_->Refresh();  // a full rebuild from the indexes
  EXPECT_EQ(Shown().count(10) + Shown().count(11), 0u);
  EXPECT_EQ(table_->RecordCount(), 98);
  // A change that makes a record fail takes it out; an appended passing record comes in.
  ASSERT_TRUE(GoToId(12));
  // Reading the current record into r checks that the cursor stands on record 12. r is then
  // rebuilt with Qty -1 for the modification.
  std::vector<uint8_t> r = Row(12);
  ASSERT_EQ(table_->GetCurrentRecord(r.data(), true), 0);
  r = Row(12);
  SetInt(r, kQty, -1);
  table_->ModifyRecord(r.data());
  // Record 101 has Qty 1 and passes. The count is 98 - 1 (record 12 now fails) + 1 = 98.
  table_->AppendRecord(Row(101).data());
  const std::set<int32_t> shown = Shown();
  EXPECT_EQ(shown.count(12), 0u);
  EXPECT_EQ(shown.count(101), 1u);
  EXPECT_EQ(table_->RecordCount(), 98);
}

TEST_F(FilterTest, FilterHandlesAndTheirErrors) {
  std::vector<TFilterHandle> filters;
  // Fills every filter slot with a constant tree (IntConst(1)); none of these filters is
  // activated.
  for (size_t i = 0; i < kMaxFilters; ++i) {
    TFilterHandle filter = nullptr;
    ASSERT_EQ(AddFilter(*table_, nullptr, nullptr, 0, IntConst(1), nullptr, true, filter), 0);
    filters.push_back(filter);
  }
  TFilterHandle extra = nullptr;
  // One filter too many is refused with a thrown engine error rather than a return code, and the
  // filter list stays at kMaxFilters.
  EXPECT_EQ(testing::EngineErrorOf([&] {
              AddFilter(*table_, nullptr, nullptr, 0, IntConst(1), nullptr, true, extra);
            }),
            kErrTooManyFilters);
  EXPECT_EQ(table_->IndexFile().Filters().size(), kMaxFilters);

  ASSERT_EQ(DropFilter(*table_, filters[5]), 0);
  // Once dropped, a handle is no longer accepted by drop, activate or deactivate.
  EXPECT_EQ(DropFilter(*table_, filters[5]), kErrInvalidFilterHandle);
  EXPECT_EQ(ActivateFilter(*table_, filters[5]), kErrInvalidFilterHandle);
  EXPECT_EQ(DeactivateFilter(*table_, filters[5]), kErrInvalidFilterHandle);
  EXPECT_EQ(table_->RecordCount(), kRows);  // nothing was activated

  TFilterHandle none = nullptr;
  ASSERT_EQ(DropFilter(*table_, nullptr), 0);
  // No tree, no packed bytes and no callback are given, so the add fails with a return code and
  // leaves the handle null.
  EXPECT_EQ(AddFilter(*table_, nullptr, nullptr, 0, nullptr, nullptr, true, none),
            kErrInvalidFilter);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(table_->IndexFile().Filters().empty());

  TPackedExpressionBuilder builder;
  // The packed expression names a field the table does not have. Adding it throws kErrInvalidField
  // and adds nothing.
  const auto packed =
      builder.Pack(builder.Binary(opEqual, builder.Field("Nope"), builder.Integer(1)));
  EXPECT_EQ(testing::EngineErrorOf([&] {
              AddFilter(*table_, nullptr, packed.data(), packed.size(), nullptr, nullptr, false,
                        none);
            }),
            kErrInvalidField);
  EXPECT_TRUE(table_->IndexFile().Filters().empty());
}

TEST_F(FilterTest, PackedFiltersActivateDeactivateAndAllAtOnce) {
  TPackedExpressionBuilder builder;
  // Packed form of Qty < 2. AddFilter takes it through the packed data and size arguments instead
  // of a tree.
  const auto packed =
      builder.Pack(builder.Binary(opLess, builder.Field("Qty"), builder.Integer(2)));
  TFilterHandle small = nullptr, evenA = nullptr;
  ASSERT_EQ(
      AddFilter(*table_, nullptr, packed.data(), packed.size(), nullptr, nullptr, false, small), 0);
  EXPECT_EQ(small->IndexUse, useIndex);
  ASSERT_EQ(AddFilter(*table_, nullptr, nullptr, 0, Compare(opEqual, "A", IntConst(0)), nullptr,
                      true, evenA),
            0);
  EXPECT_EQ(table_->RecordCount(), kRows);  // added inactive
  ASSERT_EQ(ActivateFilter(*table_, small), 0);
  EXPECT_EQ(table_->RecordCount(), 22);  // Qty 0 or 1, and the four NULLs (as 0)
  ASSERT_EQ(ActivateFilter(*table_, evenA), 0);
  // Qty 0 or 1 combined with A = 0 (n a multiple of 7) leaves 21, 70 and 91. None of the NULL-Qty
  // records is a multiple of 7.
  EXPECT_EQ(Shown(), (std::set<int32_t>{21, 70, 91}));
  ASSERT_EQ(DeactivateFilter(*table_, small), 0);
  // Only the A = 0 filter is still active, which shows the 14 multiples of 7 in 1..100.
  EXPECT_EQ(table_->RecordCount(), 14);
  // A nullptr handle deactivates every filter. ActivateFilter with nullptr below turns both back
  // on, which gives 3 records.
  ASSERT_EQ(DeactivateFilter(*table_, nullptr), 0);
  EXPECT_EQ(table_->RecordCount(), kRows);
  ASSERT_EQ(ActivateFilter(*table_, nullptr), 0);
  EXPECT_EQ(table_->RecordCount(), 3);
}

// data is the pointer passed to AddFilter (here the table), the record arrives as a buffer, and
// the record number is ignored. Returning true keeps the record.
bool EvenId(void* data, const uint8_t* record, int32_t) {
  auto* table = static_cast<TDataFile*>(data);
  uint8_t b[4];
  table->GetField(TFieldList::Cursor, kId, record, b);
  return DecodeI32(b) % 2 == 0;
}

TEST_F(FilterTest, CallbackFiltersAndClonedCursorsKeepTheirFilters) {
  TFilterHandle even = nullptr, qty = nullptr;
  ASSERT_EQ(AddFilter(*table_, table_.get(), nullptr, 0, nullptr, EvenId, false, even), 0);
  EXPECT_TRUE(even->IsCallback);
  EXPECT_EQ(even->IndexUse, useNoIndex);
  ASSERT_EQ(AddFilter(*table_, nullptr, nullptr, 0, Compare(opEqual, "Qty", IntConst(4)), nullptr,
                      true, qty),
            0);
  // The reset comes after both adds, so RecordsRead counts only the callback filter's activation,
  // which reads each of the 100 records.
  ResetFilterCounters();
  ASSERT_EQ(ActivateFilter(*table_, even), 0);
  EXPECT_EQ(FilterCounters().RecordsRead, kRows);
  EXPECT_EQ(table_->RecordCount(), kRows / 2);
  table_->AppendRecord(Row(102).data());
  table_->AppendRecord(Row(103).data());
  // 102 is even and passes, while 103 is odd and is left out, giving 50 + 1.
  EXPECT_EQ(table_->RecordCount(), kRows / 2 + 1);

  // The clone carries both filters, the callback one active, the other inactive.
  std::unique_ptr<TDataFile> clone = table_->CloneCursor();
  ASSERT_EQ(clone->IndexFile().Filters().size(), 2u);
  EXPECT_EQ(clone->RecordCount(), kRows / 2 + 1);
  EXPECT_EQ(Shown(*clone), Shown());
  // The clone is closed before the original changes its filters.
  clone.reset();

  ASSERT_EQ(ActivateFilter(*table_, qty), 0);
  // With both filters active, every Qty-4 record is even anyway, and 102 has Qty 2, so exactly the
  // Qty-4 list is shown.
  EXPECT_EQ(Shown(), (std::set<int32_t>{4, 14, 24, 34, 44, 54, 64, 74, 84, 94}));
}

// The same answer from the index as from testing each record, where the key order alone would
// give another: NULL fields in > < >= <= take part with their stored bytes (zero); constants of
// another type or that no field can hold, and upper-case operands against lower-case texts, are
// tested record by record.
TEST_F(FilterTest, TheIndexAnswersAsTestingEachRecordWould) {
  struct Case {
    // make builds a fresh tree for each run, and plan is the IndexUse the filter must report.
    const char* name;
    std::function<TExpressionNode*()> make;
    uint8_t plan;
  };
  auto smallConst = [](int16_t v) {
    // SmallInt constants take two bytes and Float constants eight.
    uint8_t b[2];
    EncodeI16(b, v);
    return NewConstantNode(fldSmallInt, b, 2);
  };
  auto floatConst = [](double v) {
    uint8_t b[8];
    EncodeDouble(b, v);
    return NewConstantNode(fldFloat, b, 8);
  };
  auto upperName = [&] {
    TExpressionNode* upper = NewExpressionNode(nodeFunction, opUpper, FieldNode("Name"));
    // The result type of the function node is set by hand to string.
    upper->DataType = fldString;
    return upper;
  };
  // Each case compares the index's answer with EvaluatedOneByOne applied to the filter's stored
  // expression, so any reordering made when the filter was added is evaluated too.
  const Case cases[] = {
      {"NULL Qty counts as 0 for <", [&] { return Compare(opLess, "Qty", IntConst(2)); }, useIndex},
      {"NULL Qty counts as 0 for <=", [&] { return Compare(opLessOrEqual, "Qty", IntConst(0)); },
       useIndex},
      {"NULL Qty is not > 0", [&] { return Compare(opGreater, "Qty", IntConst(0)); }, useIndex},
      {"NULL Qty counts as 0 for >= -1",
       [&] { return Compare(opGreaterOrEqual, "Qty", IntConst(-1)); }, useIndex},
      {"a SmallInt constant", [&] { return Compare(opEqual, "Qty", smallConst(3)); }, useIndex},
      {"a Float constant between keys", [&] { return Compare(opLess, "Qty", floatConst(2.5)); },
       useNoIndex},
      {"a text longer than the field",
       [&] { return Compare(opLess, "Name", TextConst("n2xxxxxxxxxxxx")); }, useNoIndex},
      {"a text with a trailing blank", [&] { return Compare(opEqual, "Name", TextConst("n2 ")); },
       useNoIndex},
      {"NULL text constant",
       [&] { return Compare(opEqual, "Name", NewConstantNode(fldString, nullptr, 1)); }, useIndex},
      {"upper case against lower case",
       [&] { return NewExpressionNode(nodeBinary, opEqual, upperName(), TextConst("n2")); },
       useNoIndex},
      {"a compare node on a number",
       [&] { return NewExpressionNode(nodeCompare, opEqual, FieldNode("Qty"), TextConst("1")); },
       useNoIndex},
      {"IN with a NULL element",
       [&] {
         TExpressionNode* list = IntConst(3);
         // An IN list is chained through the Right links of its constant nodes; here the list is 3
         // followed by a NULL text constant.
         list->Right = NewConstantNode(fldString, nullptr, 1);
         return NewExpressionNode(nodePredicate, opIn, FieldNode("Qty"), list);
       },
       useIndex},
      {"BETWEEN around zero",
       [&] {
         TExpressionNode* low = IntConst(-1);
         // BETWEEN takes the low bound as its right operand, with the high bound chained on the
         // low bound's Right link; here the range is -1 to 1.
         low->Right = IntConst(1);
         return NewExpressionNode(nodePredicate, opBetween, FieldNode("Qty"), low);
       },
       useIndex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(DropFilter(*table_, nullptr), 0);
    TFilterHandle filter = Activate(c.make());
    EXPECT_EQ(filter->IndexUse, c.plan);
    // Both sides are sets of Ids, so the index's answer must match record-by-record testing
    // exactly, not just in count.
    EXPECT_EQ(Shown(), EvaluatedOneByOne(*filter->Expression));
  }
}

TEST_F(FilterTest, WithALocaleOrderedTextComparisonsFollowWordSortNotTheKeys) {
  // Texts compare in word sort, where the hyphen and the apostrophe weigh only at a tie; the
  // keys of a text index are in string sort, where they come before the letters. Ordered
  // comparisons of texts are therefore tested record by record; = and <> still walk the keys.
  const std::vector<std::string> names{"coo", "co-op", "coop", "cop", "it's", "its", "itr", "a-c", "ab"};
  TTableSchema schema = testing::Schema({Field("Id", fldInteger), Field("Name", fldString, 10)},
                                        {"Id"}, {Index("ByName", {"Name"})});
  schema.LanguageId = 1033;
  CreateTable(TablePath("L"), schema);
  table_ = testing::OpenTable(TablePath("L"));
  for (size_t i = 0; i < names.size(); ++i) {
    std::vector<uint8_t> r(table_->RecordBufferSize());
    table_->InitRecord(r.data());
    SetInt(r, kId, int32_t(i));
    // Field 2 is Name in this two-field schema; it is not kQty here.
    table_->SetField(TFieldList::Cursor, 2, r.data(), names[i].c_str());
    table_->AppendRecord(r.data());
  }
  auto texts = [](std::initializer_list<const char*> list) {
    TExpressionNode* first = nullptr;
    // next always points at the link still to be filled: first the start of the list, then the
    // last node's Right. The constants are therefore chained in the order given.
    TExpressionNode** next = &first;
    for (const char* text : list) {
      *next = TextConst(text);
      next = &(*next)->Right;
    }
    return first;
  };
  // plan is the IndexUse expected and shown is the set of names expected to be shown.
  struct Case {
    const char* name;
    std::function<TExpressionNode*()> make;
    uint8_t plan;
    std::set<std::string> shown;
  } cases[] = {
      {">= coo", [&] { return Compare(opGreaterOrEqual, "Name", TextConst("coo")); }, useNoIndex,
       {"coo", "co-op", "coop", "cop", "it's", "its", "itr"}},
      {"< itr", [&] { return Compare(opLess, "Name", TextConst("itr")); }, useNoIndex,
       {"coo", "co-op", "coop", "cop", "a-c", "ab"}},
      {"> ab", [&] { return Compare(opGreater, "Name", TextConst("ab")); }, useNoIndex,
       {"coo", "co-op", "coop", "cop", "it's", "its", "itr", "a-c"}},
      {"BETWEEN coo AND coop",
       [&] { return NewExpressionNode(nodePredicate, opBetween, FieldNode("Name"), texts({"coo", "coop"})); },
       useNoIndex, {"coo", "coop"}},
      {"= co-op", [&] { return Compare(opEqual, "Name", TextConst("co-op")); }, useIndex, {"co-op"}},
      {"<> co-op", [&] { return Compare(opNotEqual, "Name", TextConst("co-op")); }, useIndex,
       {"coo", "coop", "cop", "it's", "its", "itr", "a-c", "ab"}},
      {"IN (it's, a-c)",
       [&] { return NewExpressionNode(nodePredicate, opIn, FieldNode("Name"), texts({"it's", "a-c"})); },
       useIndex, {"it's", "a-c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(DropFilter(*table_, nullptr), 0);
    TFilterHandle filter = Activate(c.make());
    EXPECT_EQ(filter->IndexUse, c.plan);
    std::set<std::string> shown;
    for (int32_t id : Shown()) shown.insert(names[size_t(id)]);
    // The expected sets follow word sort. BETWEEN coo AND coop leaves out co-op, so co-op ranks
    // above coop, and > ab keeps a-c, so a-c ranks above ab.
    EXPECT_EQ(shown, c.shown);
  }
}

bool Refuses(void*, const uint8_t*, int32_t recordNumber) {
  // Throwing at record 50 stops the bitmap build partway through the 100 records.
  if (recordNumber == 50) throw std::runtime_error("the callback failed");
  return true;
}

TEST_F(FilterTest, AFilterWhoseBitmapCannotBeBuiltStaysInactive) {
  TFilterHandle qty = Activate(Compare(opEqual, "Qty", IntConst(3)));
  TFilterHandle failing = nullptr;
  ASSERT_EQ(AddFilter(*table_, nullptr, nullptr, 0, nullptr, Refuses, false, failing), 0);
  // The callback's exception reaches the caller of ActivateFilter with its type unchanged.
  EXPECT_THROW(ActivateFilter(*table_, failing), std::runtime_error);
  EXPECT_FALSE(failing->Active);
  EXPECT_TRUE(qty->Active);
  // The Qty = 3 filter still shows its 10 records (3, 13, ..., 93), as it did before the failed
  // activation.
  EXPECT_EQ(table_->RecordCount(), 10);
  EXPECT_EQ(Shown().size(), 10u);
}

TEST_F(FilterTest, AnExclusiveCursorFiltersToo) {
  table_.reset();
  // Reopens the same table with OpenTable's second argument set.
  table_ = testing::OpenTable(TablePath(), true);
  Activate(NewExpressionNode(nodeBinary, opAnd, Compare(opEqual, "Qty", IntConst(3)),
                             Compare(opLess, "A", IntConst(3))));
  // Among the Qty-3 records, 23 and 93 have A = 2, 43 has A = 1 and 63 has A = 0. The others have
  // A of 3 or more.
  EXPECT_EQ(Shown(), (std::set<int32_t>{23, 43, 63, 93}));
  table_->AppendRecord(Row(113).data());
  // 113 has Qty 3 and A = 1, so the appended record joins the view.
  EXPECT_EQ(Shown(), (std::set<int32_t>{23, 43, 63, 93, 113}));
}

// Another cursor's changes are found by the first read of the bitmap build, which then starts
// over on fresh data: the view counts exactly the rows that pass now.
TEST_F(FilterTest, AFilterBuiltAfterAnotherCursorsChangesCountsTheRowsOfNow) {
  // Reading every record here fills this cursor's caches before the other cursor changes the
  // table.
  EXPECT_EQ(Shown().size(), size_t(kRows));  // this cursor's caches hold the old rows
  {
    // The second cursor is closed at the end of this block, before any filter is built on this
    // cursor.
    std::unique_ptr<TDataFile> other = testing::OpenTable(TablePath());
    for (int32_t n = 101; n <= 110; ++n) other->AppendRecord(Row(n).data());
    std::vector<uint8_t> r(other->RecordBufferSize());
    // Ids 3, 10 and 17 all have A = 3, and Id 3 also has Qty 3, so the deletions affect both
    // cases.
    for (int32_t id : {3, 10, 17}) {
      std::vector<uint8_t> key = Row(id);
      ASSERT_TRUE(other->FindKey(false, key.data(), 1, false, 0, nullptr));
      other->DeleteRecord();
    }
  }
  struct Case {
    const char* name;
    std::function<TExpressionNode*()> make;
    int32_t count;
  } cases[] = {
      // A = 3: 14 of 1..100, less 3, 10 and 17, plus 101 and 108.
      {"unindexed", [&] { return Compare(opEqual, "A", IntConst(3)); }, 14 - 3 + 2},
      // Qty = 3: 10 of 1..100, less 3, plus 103.
      {"indexed", [&] { return Compare(opEqual, "Qty", IntConst(3)); }, 10 - 1 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(DropFilter(*table_, nullptr), 0);
    TFilterHandle filter = nullptr;
    // AddFilter and ActivateFilter are called directly here; the counters are not checked.
    ASSERT_EQ(AddFilter(*table_, nullptr, nullptr, 0, c.make(), nullptr, true, filter), 0);
    ASSERT_EQ(ActivateFilter(*table_, filter), 0);
    EXPECT_EQ(table_->RecordCount(), c.count);
  }
}

}  // namespace
}  // namespace korvel
