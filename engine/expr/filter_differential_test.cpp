// Randomized differential test of cursor filters: random tables (with and without a primary index,
// with and without a locale, with NULLs and deleted slots) and random expression trees, answered
// by the engine's filter and by the plain model evaluation over the model rows. The record sets,
// the counts, positioning by number and the walks (forward and backward, in index order and in
// physical order, with and without a range) must agree; then again while records are appended,
// modified and deleted with the filter active, by this cursor and by a second process.
//
// KORVEL_FILTER_SEED=<seed> replays one scenario.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/expr/filter.h"
#include "engine/expr/filter_model_test.h"
#include "testing/child.h"
#include "testing/table_fixture.h"

namespace korvel {
namespace {

using testing::TModelRow;

constexpr uint16_t kEnglishUS = 1033;

int32_t IdOf(const TDataFile& t, const uint8_t* record) {
  uint8_t b[4] = {};
  t.GetField(TFieldList::Cursor, testing::mfId, record, b);
  return DecodeI32(b);
}

// Puts the cursor on the row with the Id (primary index or ById); false when not found.
bool GoToId(TDataFile& t, int32_t id) {
  std::vector<uint8_t> r(t.RecordBufferSize());
  t.InitRecord(r.data());
  uint8_t b[4];
  EncodeI32(b, id);
  t.SetField(TFieldList::Cursor, testing::mfId, r.data(), b);
  return t.FindKey(false, r.data(), 1, false, 0, nullptr);
}

std::string IdIndex(TDataFile& t) { return t.HasNoPrimaryIndex() ? "ById" : ""; }

// A change script line: "A row", "M id row", "D id".
void ApplyScriptLine(TDataFile& t, const std::string& line) {
  std::istringstream in(line);
  char op = 0;
  in >> op;
  if (op == 'A') {
    std::string rest;
    std::getline(in, rest);
    t.AppendRecord(testing::RecordOf(t, testing::RowFromText(rest)).data());
    return;
  }
  int32_t id = 0;
  in >> id;
  if (!GoToId(t, id)) throw std::runtime_error("row " + std::to_string(id) + " not found");
  if (op == 'D') {
    t.DeleteRecord();
    return;
  }
  std::string rest;
  std::getline(in, rest);
  std::vector<uint8_t> r(t.RecordBufferSize());
  if (t.GetCurrentRecord(r.data(), true) != 0) throw std::runtime_error("no current row");
  t.ModifyRecord(testing::RecordOf(t, testing::RowFromText(rest)).data());
}

// Args: table, script file. Applies every line of the script through a cursor of its own.
KORVEL_CHILD(filter_script_writer) {
  InitializeEngine();
  testing::EndIfStillRunningAfter(120);
  try {
    auto t = testing::OpenTable(args[0]);
    t->SetIndexName(IdIndex(*t));
    std::ifstream script(args[1]);
    for (std::string line; std::getline(script, line);)
      if (!line.empty()) ApplyScriptLine(*t, line);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "filter_script_writer: %s\n", e.what());
    return 2;
  }
  FinalizeEngine();
  return 0;
}

class FilterDifferentialTest : public testing::TableTest {
 protected:
  void Run(uint32_t seed);

  void Load(int32_t rows);
  void CheckFilter(TFilterHandle filter, const std::string& what);
  void CheckOrder(TFilterHandle filter, const std::string& index, bool ranged,
                  const std::string& what);
  void ChangeInThisCursor(int changes);
  void ChangeInOtherProcess(int changes);
  TModelRow NewRow() { return maker_->Make(nextId_++); }
  // The Ids in walk order; records: their physical record numbers (physical order only).
  std::vector<int32_t> Walk(TDataFile& t, bool forward, std::vector<int32_t>* records = nullptr);
  void CheckPositions(const std::vector<int32_t>& order, const std::vector<int32_t>& expected);
  std::vector<int32_t> Expected(const std::vector<int32_t>& order, TFilterHandle filter);
  void SetQtyRange(TDataFile& t, int32_t low, int32_t high);

  std::unique_ptr<TDataFile> table_;
  std::unique_ptr<TDataFile> plain_;  // the same table without filters: the orders to expect
  std::unique_ptr<testing::TRowMaker> maker_;
  std::map<int32_t, TModelRow> rows_;
  int32_t nextId_ = 1;
  int32_t rangeLow_ = 0, rangeHigh_ = 0;
};

std::vector<int32_t> FilterDifferentialTest::Walk(TDataFile& t, bool forward,
                                                  std::vector<int32_t>* records) {
  std::vector<uint8_t> r(t.RecordBufferSize());
  std::vector<int32_t> ids;
  if (forward) {
    t.First();
    while (t.Next(r.data()) == 0) {
      ids.push_back(IdOf(t, r.data()));
      if (records && t.InPhysicalOrder()) {
        uint8_t bookmark[4];
        t.GetBookmark(bookmark);
        records->push_back(DecodeI32(bookmark));
      }
    }
  } else {
    t.Last();
    while (t.Prior(r.data()) == 0) ids.push_back(IdOf(t, r.data()));
  }
  return ids;
}

std::vector<int32_t> FilterDifferentialTest::Expected(const std::vector<int32_t>& order,
                                                      TFilterHandle filter) {
  std::vector<int32_t> ids;
  for (int32_t id : order) {
    const auto at = rows_.find(id);
    if (at == rows_.end()) {
      ADD_FAILURE() << "the unfiltered walk shows row " << id << " that the model does not have";
      continue;
    }
    if (testing::ModelPasses(*filter->Expression, at->second, *table_)) ids.push_back(id);
  }
  return ids;
}

void FilterDifferentialTest::SetQtyRange(TDataFile& t, int32_t low, int32_t high) {
  std::vector<uint8_t> a(t.RecordBufferSize()), b(t.RecordBufferSize());
  t.InitRecord(a.data());
  t.InitRecord(b.data());
  // Qty bounds for the Qty index, Id bounds made from them for the Id index.
  uint8_t v[4];
  EncodeI32(v, low);
  t.SetField(TFieldList::Cursor, testing::mfQty, a.data(), v);
  EncodeI32(v, (low + 5) * 10);
  t.SetField(TFieldList::Cursor, testing::mfId, a.data(), v);
  EncodeI32(v, high);
  t.SetField(TFieldList::Cursor, testing::mfQty, b.data(), v);
  EncodeI32(v, (high + 5) * 10);
  t.SetField(TFieldList::Cursor, testing::mfId, b.data(), v);
  t.SetRange(false, a.data(), 1, b.data(), 1);
}

void FilterDifferentialTest::Load(int32_t rows) {
  for (int32_t i = 0; i < rows; ++i) {
    TModelRow row = NewRow();
    table_->AppendRecord(testing::RecordOf(*table_, row).data());
    rows_[row.Id()] = row;
  }
  // Deleted slots.
  table_->SetIndexName(IdIndex(*table_));
  for (int32_t id = 3; id < nextId_; id += 7 + int32_t(maker_->Random()() % 5)) {
    ASSERT_TRUE(GoToId(*table_, id));
    table_->DeleteRecord();
    rows_.erase(id);
  }
}

void FilterDifferentialTest::CheckOrder(TFilterHandle filter, const std::string& index, bool ranged,
                                        const std::string& what) {
  SCOPED_TRACE(what + " in order '" + index + "'" + (ranged ? " with a range" : ""));
  table_->SetIndexName(index);
  plain_->SetIndexName(index);
  if (ranged) {
    SetQtyRange(*table_, rangeLow_, rangeHigh_);
    SetQtyRange(*plain_, rangeLow_, rangeHigh_);
  }
  // (A cursor whose cached index is empty reads no page, so it would not notice the rows added
  // since: the plain cursor looks for changes first.)
  plain_->Refresh();
  std::vector<int32_t> records;
  const std::vector<int32_t> order = Walk(*plain_, true, &records);
  if (!ranged) {
    ASSERT_EQ(order.size(), rows_.size()) << "unfiltered walk";
  }
  const std::vector<int32_t> expected = Expected(order, filter);
  const std::vector<int32_t> forward = Walk(*table_, true);
  EXPECT_EQ(forward, expected);
  std::vector<int32_t> backward = Walk(*table_, false);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, expected);
  EXPECT_EQ(table_->RecordCount(), int32_t(expected.size()));
  CheckPositions(order, expected);
  if (ranged) {
    table_->CancelRange();
    plain_->CancelRange();
  }
}

// Positioning by number: in index order n is a rank among all keys of the range and the cursor
// lands on the first shown key from there on (else the last shown one); in physical order n is a
// record number, and the position is the rank among the shown records.
void FilterDifferentialTest::CheckPositions(const std::vector<int32_t>& order,
                                            const std::vector<int32_t>& expected) {
  std::vector<uint8_t> r(table_->RecordBufferSize());
  const bool physical = table_->InPhysicalOrder();
  std::vector<int32_t> records;
  if (physical) Walk(*plain_, true, &records);
  std::vector<bool> shown(order.size());
  for (size_t i = 0; i < order.size(); ++i)
    shown[i] = std::find(expected.begin(), expected.end(), order[i]) != expected.end();
  if (expected.empty()) return;
  for (size_t n : {size_t(1), order.size() / 3 + 1, order.size() / 2 + 1, order.size()}) {
    if (n < 1 || n > order.size()) continue;
    const int32_t target = physical ? records[n - 1] : int32_t(n);
    table_->SetRecNo(target);
    const size_t first = size_t(std::find(shown.begin(), shown.end(), true) - shown.begin());
    const size_t last = order.size() - 1 -
                        size_t(std::find(shown.rbegin(), shown.rend(), true) - shown.rbegin());
    size_t land = n - 1;
    if (!physical && (land < first || land > last)) {
      // Before the first shown key's rank: at the beginning; beyond the last one's: at the end.
      EXPECT_EQ(table_->GetCurrentRecord(r.data(), false),
                land < first ? kErrBeginningOfFile : kErrEndOfFile)
          << "SetRecNo(" << target << ")";
      continue;
    }
    while (land < order.size() && !shown[land]) ++land;
    if (land == order.size()) land = last;
    ASSERT_EQ(table_->GetCurrentRecord(r.data(), false), 0) << "SetRecNo(" << target << ")";
    EXPECT_EQ(IdOf(*table_, r.data()), order[land]) << "SetRecNo(" << target << ")";
    const int32_t position = physical ? int32_t(std::find(expected.begin(), expected.end(),
                                                          order[land]) - expected.begin() + 1)
                                      : int32_t(land + 1);
    EXPECT_EQ(table_->RecNo(), position) << "SetRecNo(" << target << ")";
  }
}

void FilterDifferentialTest::CheckFilter(TFilterHandle filter, const std::string& what) {
  // The record set against the model rows themselves.
  std::vector<int32_t> all;
  for (const auto& [id, row] : rows_) all.push_back(id);
  std::vector<int32_t> expected = Expected(all, filter);
  table_->SetIndexName(IdIndex(*table_));
  std::vector<int32_t> shown = Walk(*table_, true);
  std::sort(shown.begin(), shown.end());
  ASSERT_EQ(shown, expected) << what;
  if (std::getenv("KORVEL_FILTER_ROWS"))
    for (const auto& [id, row] : rows_) std::fprintf(stderr, "%d %s\n", int(id), testing::RowText(row).c_str());
  if (table_->HasNoPrimaryIndex()) {
    CheckOrder(filter, "", false, what);  // physical order
  } else {
    CheckOrder(filter, "", false, what);
    CheckOrder(filter, "", true, what);   // a range on the primary index: Id from Qty bounds
  }
  CheckOrder(filter, "ByQty", false, what);
  CheckOrder(filter, "ByQty", true, what);
  CheckOrder(filter, "ByName", false, what);
  table_->SetIndexName(IdIndex(*table_));
  plain_->SetIndexName(IdIndex(*plain_));
}

void FilterDifferentialTest::ChangeInThisCursor(int changes) {
  std::mt19937& random = maker_->Random();
  std::vector<uint8_t> r(table_->RecordBufferSize());
  for (int i = 0; i < changes; ++i) {
    const uint32_t kind = random() % 3;
    const int32_t count = table_->RecordCount();
    if (kind == 0 || count == 0) {
      TModelRow row = NewRow();
      table_->AppendRecord(testing::RecordOf(*table_, row).data());
      rows_[row.Id()] = row;
      continue;
    }
    // A shown row at random.
    table_->First();
    for (int32_t k = int32_t(random() % uint32_t(count)); k >= 0; --k)
      ASSERT_EQ(table_->Next(r.data()), 0);
    ASSERT_EQ(table_->GetCurrentRecord(r.data(), kind == 1), 0);
    const int32_t id = IdOf(*table_, r.data());
    if (kind == 1) {
      TModelRow row = maker_->Make(id);
      table_->ModifyRecord(testing::RecordOf(*table_, row).data());
      rows_[id] = row;
    } else {
      table_->DeleteRecord();
      rows_.erase(id);
    }
  }
}

void FilterDifferentialTest::ChangeInOtherProcess(int changes) {
  std::mt19937& random = maker_->Random();
  const std::string script = TablePath("script.txt");
  {
    std::ofstream out(script);
    for (int i = 0; i < changes; ++i) {
      const uint32_t kind = random() % 3;
      if (kind == 0 || rows_.empty()) {
        TModelRow row = NewRow();
        out << "A " << testing::RowText(row) << "\n";
        rows_[row.Id()] = row;
        continue;
      }
      auto at = rows_.begin();
      std::advance(at, random() % rows_.size());
      const int32_t id = at->first;
      if (kind == 1) {
        TModelRow row = maker_->Make(id);
        out << "M " << id << " " << testing::RowText(row) << "\n";
        rows_[id] = row;
      } else {
        out << "D " << id << "\n";
        rows_.erase(at);
      }
    }
  }
  auto child = testing::StartChild("filter_script_writer", {TablePath(), script});
  ASSERT_EQ(child->Wait(), 0);
  // Cached records are not read again, so this cursor looks for other users' changes itself.
  table_->Refresh();
}

void FilterDifferentialTest::Run(uint32_t seed) {
  SCOPED_TRACE("KORVEL_FILTER_SEED=" + std::to_string(seed));
  testing::TModelOptions options;
  options.Primary = seed % 2 == 0;
  options.LanguageId = seed % 4 >= 2 ? kEnglishUS : 0;
  CreateTable(TablePath(), testing::ModelSchema(options));
  table_ = testing::OpenTable(TablePath());
  plain_ = testing::OpenTable(TablePath());
  maker_ = std::make_unique<testing::TRowMaker>(seed);
  nextId_ = 1;
  rows_.clear();
  Load(150 + int32_t(seed % 50));
  rangeLow_ = int32_t(maker_->Random()() % 8) - 3;
  rangeHigh_ = rangeLow_ + int32_t(maker_->Random()() % 12);
  testing::TTreeMaker trees(*table_, maker_->Random());
  for (int e = 0; e < 12 && !HasFatalFailure(); ++e) {
    TFilterHandle filter = nullptr;
    ASSERT_EQ(AddFilter(*table_, nullptr, nullptr, 0, trees.Make(3), nullptr, true, filter), 0);
    ASSERT_EQ(ActivateFilter(*table_, filter), 0);
    const std::string what = "expression " + std::to_string(e) + " " +
                             testing::DescribeTree(filter->Expression);
    CheckFilter(filter, what);
    if (e % 4 == 1) {
      ChangeInThisCursor(12);
      CheckFilter(filter, what + " after changes by this cursor");
    }
    if (e % 4 == 3) {
      ChangeInOtherProcess(12);
      CheckFilter(filter, what + " after changes by another process");
    }
    ASSERT_EQ(DropFilter(*table_, filter), 0);
  }
  table_.reset();
  plain_.reset();
}

TEST_F(FilterDifferentialTest, EngineAndModelAgreeOnRandomTablesAndTrees) {
  if (const char* replay = std::getenv("KORVEL_FILTER_SEED")) {
    Run(uint32_t(std::stoul(replay)));
    return;
  }
  ResetFilterCounters();
  for (uint32_t seed = 1; seed <= 8 && !HasFatalFailure(); ++seed) {
    Run(seed * 7919u);
    // Each scenario has a table of its own.
    for (const char* ext : {".DAT", ".IDX"}) std::remove((TablePath() + ext).c_str());
  }
  // Both ways of answering were taken.
  const TFilterCounters& counters = FilterCounters();
  EXPECT_GT(counters.KeyRangeWalks, 100);
  EXPECT_GT(counters.ComplementWalks, 10);
  EXPECT_GT(counters.RecordsRead, 1000);
  std::printf("key-range walks %lld, complement walks %lld, records read %lld\n",
              (long long)counters.KeyRangeWalks, (long long)counters.ComplementWalks,
              (long long)counters.RecordsRead);
}

}  // namespace
}  // namespace korvel
