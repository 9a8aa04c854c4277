#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <utility>

#include "engine/base/coding.h"
#include "engine/base/file_handler.h"
#include "engine/index/index_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/table_create.h"
#include "testing/engine_fixture.h"
#include "testing/file_bytes.h"
#include "testing/table_fixture.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

using testing::EngineErrorOf;

// Rows of the test table: Id Integer (primary), Name String(12) (ByName, non-unique),
// Amount Integer (ByAmount, unique, descending).
struct Row {
  int32_t id;
  std::string name;
  int32_t amount;
  bool operator==(const Row&) const = default;
};

TTableSchema RowSchema(bool primary = true) {
  using testing::Field;
  TIndexSchema byName = testing::Index("ByName", {"Name"});
  byName.Compression = 3;
  TIndexSchema byAmount = testing::Index("ByAmount", {"Amount"});
  byAmount.Unique = true;
  byAmount.Descending = true;
  return testing::Schema(
      {Field("Id", fldInteger), Field("Name", fldString, 12), Field("Amount", fldInteger)},
      primary ? std::vector<std::string>{"Id"} : std::vector<std::string>{}, {byName, byAmount});
}

class StorageTest : public testing::TableTest {
 public:
  std::string CreateRows(bool primary = true) {
    CreateTable(dir_.File("T"), RowSchema(primary));
    return dir_.File("T");
  }
  std::unique_ptr<TDataFile> Open(const std::string& path, bool exclusive = false) {
    return testing::OpenTable(path, exclusive);
  }
  static std::vector<uint8_t> Image(TDataFile& t, const Row& row) {
    std::vector<uint8_t> r(t.RecordBufferSize());
    t.InitRecord(r.data());
    uint8_t v[16] = {};
    EncodeI32(v, row.id);
    t.SetField(TFieldList::Cursor, 1, r.data(), v);
    char name[13] = {};
    std::snprintf(name, sizeof name, "%s", row.name.c_str());
    t.SetField(TFieldList::Cursor, 2, r.data(), name);
    EncodeI32(v, row.amount);
    t.SetField(TFieldList::Cursor, 3, r.data(), v);
    return r;
  }
  static Row RowOf(TDataFile& t, const uint8_t* r) {
    uint8_t v[16] = {};
    Row row;
    t.GetField(TFieldList::Cursor, 1, r, v);
    row.id = DecodeI32(v);
    char name[13] = {};
    t.GetField(TFieldList::Cursor, 2, r, name);
    row.name = name;
    t.GetField(TFieldList::Cursor, 3, r, v);
    row.amount = DecodeI32(v);
    return row;
  }
  static void Append(TDataFile& t, const Row& row) { t.AppendRecord(Image(t, row).data()); }
  // Rows in the order of the current index, walking forward (or backward).
  static std::vector<Row> Walk(TDataFile& t, bool backward = false) {
    std::vector<Row> rows;
    std::vector<uint8_t> r(t.RecordBufferSize());
    if (!backward) {
      t.First();
      while (t.Next(r.data()) == 0) rows.push_back(RowOf(t, r.data()));
    } else {
      t.Last();
      while (t.Prior(r.data()) == 0) rows.push_back(RowOf(t, r.data()));
      std::reverse(rows.begin(), rows.end());
    }
    return rows;
  }
  // Moves to the row with the given id through the primary index.
  static void GoToId(TDataFile& t, int32_t id) {
    t.SetIndexName("");
    std::vector<uint8_t> r(t.RecordBufferSize());
    uint8_t v[4];
    EncodeI32(v, id);
    t.SetField(TFieldList::Cursor, 1, r.data(), v);
    ASSERT_TRUE(t.FindKey(false, r.data(), 1, false, 0, nullptr)) << id;
  }
};

// The model: rows by id, each with its append sequence, which is the order of row ids (equal
// names sort by row id in the non-unique name index, and a modified row keeps its row id).
struct ModelRow {
  Row row;
  int64_t sequence;
};

std::vector<Row> ExpectedOrder(const std::map<int32_t, ModelRow>& model, const std::string& index) {
  std::vector<ModelRow> rows;
  for (const auto& [id, m] : model) rows.push_back(m);
  std::sort(rows.begin(), rows.end(), [&](const ModelRow& a, const ModelRow& b) {
    if (index == "ByName")
      return a.row.name != b.row.name ? a.row.name < b.row.name : a.sequence < b.sequence;
    if (index == "ByAmount") return a.row.amount > b.row.amount;
    return a.row.id < b.row.id;
  });
  std::vector<Row> result;
  for (const auto& m : rows) result.push_back(m.row);
  return result;
}

void ExpectMatchesModel(StorageTest& fixture, TDataFile& t, const std::map<int32_t, ModelRow>& model,
                        const std::string& where);

TEST_F(StorageTest, RandomizedChangesKeepEveryIndexInStep) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    testing::TempDir dir;
    CreateTable(dir.File("R"), RowSchema());
    auto t = Open(dir.File("R"), exclusive);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::map<int32_t, ModelRow> model;  // by id
    std::set<int32_t> amounts;
    int64_t sequence = 0;
    auto freshAmount = [&] {
      int32_t a;
      do a = int32_t(random() % 100000) - 50000;
      while (amounts.count(a));
      return a;
    };
    auto name = [&] { return std::string(1, char('A' + random() % 6)) + std::to_string(random() % 3); };
    for (int batch = 0; batch < 12; ++batch) {
      for (int step = 0; step < 60; ++step) {
        const int op = int(random() % 10);
        if (op < 5 || model.empty()) {
          Row row{int32_t(random() % 5000), name(), freshAmount()};
          if (model.count(row.id)) {
            EXPECT_EQ(EngineErrorOf([&] { Append(*t, row); }), kErrDuplicateKey);
            continue;
          }
          Append(*t, row);
          model[row.id] = {row, sequence++};
          amounts.insert(row.amount);
        } else {
          auto it = std::next(model.begin(), std::ptrdiff_t(random() % model.size()));
          GoToId(*t, it->first);
          if (op < 8) {
            Row changed = it->second.row;
            changed.name = name();
            amounts.erase(changed.amount);
            changed.amount = freshAmount();
            std::vector<uint8_t> r(t->RecordBufferSize());
            ASSERT_EQ(t->GetCurrentRecord(r.data(), true), 0);
            t->ModifyRecord(Image(*t, changed).data());
            it->second.row = changed;
            amounts.insert(changed.amount);
          } else {
            t->DeleteRecord();
            amounts.erase(it->second.row.amount);
            model.erase(it);
          }
        }
      }
      ExpectMatchesModel(*this, *t, model, "batch " + std::to_string(batch));
      if (HasFatalFailure()) return;
    }
    t->Close();
    auto again = Open(dir.File("R"));
    ExpectMatchesModel(*this, *again, model, "reopened");
  }
}

void ExpectMatchesModel(StorageTest& fixture, TDataFile& t, const std::map<int32_t, ModelRow>& model,
                        const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_NO_THROW(t.RecordStore().CheckInvariants());
  EXPECT_NO_THROW(t.TableCursor().CheckInvariants());
  for (const char* index : {"", "ByName", "ByAmount"}) {
    SCOPED_TRACE(std::string("index ") + index);
    t.SetIndexName(index);
    const std::vector<Row> expected = ExpectedOrder(model, index);
    std::vector<Row> forward = fixture.Walk(t);
    EXPECT_EQ(forward, expected);
    EXPECT_NO_THROW(t.TableCursor().CheckInvariants());
    EXPECT_EQ(fixture.Walk(t, true), forward);
    EXPECT_NO_THROW(t.TableCursor().CheckInvariants());
    EXPECT_EQ(t.RecordCount(), int32_t(model.size()));
    // Record numbers: SetRecNo(k) lands on the k-th row, RecNo reports k.
    std::vector<uint8_t> r(t.RecordBufferSize());
    for (int32_t k = 1; k <= int32_t(forward.size()); k += 7) {
      t.SetRecNo(k);
      EXPECT_EQ(t.RecNo(), k);
      ASSERT_EQ(t.GetCurrentRecord(r.data(), false), 0);
      EXPECT_EQ(StorageTest::RowOf(t, r.data()), forward[size_t(k - 1)]);
      // Bookmarks come back to the same row.
      std::vector<uint8_t> bookmark(t.BookmarkSize());
      t.GetBookmark(bookmark.data());
      t.First();
      t.GotoBookmark(bookmark.data(), false);
      ASSERT_EQ(t.GetCurrentRecord(r.data(), false), 0);
      EXPECT_EQ(StorageTest::RowOf(t, r.data()), forward[size_t(k - 1)]);
      EXPECT_NO_THROW(t.TableCursor().CheckInvariants());
    }
  }
  t.SetIndexName("");
  EXPECT_NO_THROW(t.RecordStore().CheckInvariants());
}

// The current record keeps a pin while it is current, so the cache never gives its buffer to
// another record; the check names a pin lost behind the cursor's back.
// A jump (a key search, a record number, a bookmark) reads only the record it lands on, as the
// next move is as likely elsewhere; a walk from there reads the records ahead in its direction.
TEST_F(StorageTest, JumpsReadTheirRecordOnlyAndWalksReadAhead) {
  const std::string path = CreateRows();
  {
    auto t = Open(path, true);
    for (int32_t id = 1; id <= 400; ++id) Append(*t, {id, "n" + std::to_string(1000 + id), id});
    t->Close();
  }
  auto t = Open(path);
  const int64_t recordSize = t->RecordSize();
  int64_t largestRead = 0;  // of the data file, since the last look
  testing::ScopedFileFault watch([&](const TFileHandler& file, TFileCall call, int64_t bytes) {
    if (call == TFileCall::Read && &file == static_cast<const TFileHandler*>(t.get()))
      largestRead = std::max(largestRead, bytes);
    return 0u;
  });
  auto readSinceLastLook = [&largestRead] { return std::exchange(largestRead, 0); };
  std::vector<uint8_t> r(t->RecordBufferSize());
  const std::vector<std::function<void()>> jumps = {
      [&] { GoToId(*t, 300); },
      [&] {
        t->SetIndexName("ByName");
        t->SetRecNo(150);
      },
      [&] {
        std::vector<uint8_t> bookmark(t->BookmarkSize());
        GoToId(*t, 77);
        t->GetBookmark(bookmark.data());
        GoToId(*t, 5);
        t->GotoBookmark(bookmark.data(), false);
      },
  };
  for (size_t i = 0; i < jumps.size(); ++i) {
    SCOPED_TRACE("jump " + std::to_string(i));
    readSinceLastLook();
    jumps[i]();
    EXPECT_EQ(readSinceLastLook(), recordSize);
    ASSERT_EQ(t->Next(r.data()), 0);
    EXPECT_GT(readSinceLastLook(), 8 * recordSize);
  }
  // Each walk read ahead below the jump before it; the moves still land on the same rows.
  GoToId(*t, 200);
  ASSERT_EQ(t->Next(r.data()), 0);
  EXPECT_EQ(RowOf(*t, r.data()).id, 201);
}

TEST_F(StorageTest, TheCursorCheckFindsACurrentRecordWithoutItsPin) {
  std::string path = CreateRows();
  auto t = Open(path);
  for (int i = 1; i <= 3; ++i) Append(*t, {i, "N", i});
  GoToId(*t, 2);
  ASSERT_NO_THROW(t->TableCursor().CheckInvariants());
  TRecord* current = const_cast<TRecord*>(t->CurrentRecord());
  current->Unpin();
  EXPECT_THROW(t->TableCursor().CheckInvariants(), std::logic_error);
  current->Pin();
  EXPECT_NO_THROW(t->TableCursor().CheckInvariants());
}

TEST_F(StorageTest, DeletedSlotsAreReusedLastDeletedFirst) {
  std::string path = CreateRows();
  auto t = Open(path);
  for (int i = 1; i <= 8; ++i) Append(*t, {i, "N", i});
  GoToId(*t, 3);
  t->DeleteRecord();
  GoToId(*t, 7);
  t->DeleteRecord();
  EXPECT_EQ(t->PhysicalRecordCount(), 8);
  EXPECT_EQ(t->NextFreeRecordNumber(), 7);
  Append(*t, {20, "N", 20});
  EXPECT_EQ(t->CurrentRecord()->RecordNumber(), 7);
  Append(*t, {21, "N", 21});
  EXPECT_EQ(t->CurrentRecord()->RecordNumber(), 3);
  Append(*t, {22, "N", 22});
  EXPECT_EQ(t->CurrentRecord()->RecordNumber(), 9);
  EXPECT_NO_THROW(t->RecordStore().CheckInvariants());
  EXPECT_EQ(t->RecordCount(), 9);
}

// A free chain whose head names a live record (a damaged header) is refused before anything
// changes, also by an exclusive cursor, which could not take keys back.
TEST_F(StorageTest, AFreeChainHeadOnALiveRecordIsRefused) {
  std::string path = CreateRows();
  {
    auto t = Open(path);
    for (int i = 1; i <= 3; ++i) Append(*t, {i, "N", i});
  }
  std::vector<uint8_t> head(4);
  EncodeI32(head.data(), 2);
  testing::PatchFile(path + ".DAT", 9, head);  // the free-chain head
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    auto t = Open(path, exclusive);
    EXPECT_EQ(EngineErrorOf([&] { Append(*t, {10, "M", 10}); }), kErrHeaderCorrupt);
    EXPECT_EQ(Walk(*t), (std::vector<Row>{{1, "N", 1}, {2, "N", 2}, {3, "N", 3}}));
    t->SetIndexName("ByName");
    EXPECT_EQ(Walk(*t).size(), 3u);
  }
}

TEST_F(StorageTest, WithoutPrimaryIndexAppendsGoToTheEnd) {
  std::string path = CreateRows(false);
  auto t = Open(path);
  for (int i = 1; i <= 4; ++i) Append(*t, {i, "N", i});
  t->First();
  std::vector<uint8_t> r(t->RecordBufferSize());
  ASSERT_EQ(t->Next(r.data()), 0);
  t->DeleteRecord();
  Append(*t, {5, "N", 5});
  EXPECT_EQ(t->CurrentRecord()->RecordNumber(), 5);
  EXPECT_EQ(t->RecordCount(), 4);
  EXPECT_EQ(Walk(*t).size(), 4u);  // physical order skips the deleted slot
  // Back in physical order after visiting an index (as changes do), that index can still be
  // chosen by name.
  t->IndexFile().SelectIndex(2);
  t->IndexFile().SelectIndex(kPrimaryIndex);
  ASSERT_TRUE(t->IndexFile().InPhysicalOrder());
  t->IndexFile().SelectIndexByName("ByAmount");
  EXPECT_EQ(t->IndexFile().CurrentIndex(), 2);
}

TEST_F(StorageTest, RowIdsAreConsecutiveAndKeptByModification) {
  std::string path = CreateRows();
  auto t = Open(path);
  Append(*t, {1, "A", 1});
  const int32_t first = TDataFile::GetRowId(t->CurrentRecord()->Buffer());
  Append(*t, {2, "B", 2});
  EXPECT_EQ(TDataFile::GetRowId(t->CurrentRecord()->Buffer()), first + 1);
  GoToId(*t, 1);
  std::vector<uint8_t> r(t->RecordBufferSize());
  t->GetCurrentRecord(r.data(), true);
  t->ModifyRecord(Image(*t, {1, "C", 3}).data());
  GoToId(*t, 1);
  EXPECT_EQ(TDataFile::GetRowId(t->CurrentRecord()->Buffer()), first);
}

TEST_F(StorageTest, TheChangeCounterWrapsAtItsLargestValue) {
  std::string path = CreateRows();
  const std::string dat = TableDataFileName(path);
  testing::PatchU32(dat, 0, 0x7FFFFFFFu);
  auto t = Open(path);
  Append(*t, {1, "A", 1});
  EXPECT_EQ(testing::ReadU32(dat, 0), 0x80000000u);
  Append(*t, {2, "B", 2});
  EXPECT_EQ(testing::ReadU32(dat, 0), 0x80000001u);
}

TEST_F(StorageTest, DuplicatesAreRefusedBeforeAnythingChanges) {
  std::string path = CreateRows();
  auto t = Open(path);
  Append(*t, {1, "A", 10});
  Append(*t, {2, "B", 20});
  EXPECT_EQ(EngineErrorOf([&] { Append(*t, {3, "C", 10}); }), kErrDuplicateKey);
  EXPECT_EQ(GetCurrentFileSession()->ErrorIndexName, "ByAmount");
  EXPECT_EQ(EngineErrorOf([&] { Append(*t, {1, "C", 30}); }), kErrDuplicateKey);
  EXPECT_EQ(GetCurrentFileSession()->ErrorIndexName, "Primary");
  EXPECT_EQ(t->RecordCount(), 2);
  EXPECT_EQ(t->PhysicalRecordCount(), 2);
  Append(*t, {3, "C", 30});
  EXPECT_EQ(Walk(*t).size(), 3u);
}

// Changes visit every index; the cursor's own index is current again after each, whether the
// change was made or refused.
TEST_F(StorageTest, ChangesKeepTheCursorsIndexSelected) {
  std::string path = CreateRows();
  auto t = Open(path);
  t->SetIndexName("ByName");
  const int selected = t->IndexFile().CurrentIndex();
  ASSERT_NE(selected, kPrimaryIndex);
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"append", [&] { Append(*t, {1, "A", 10}); }},
      {"refused append",
       [&] { EXPECT_EQ(EngineErrorOf([&] { Append(*t, {2, "B", 10}); }), kErrDuplicateKey); }},
      {"modify", [&] { t->ModifyRecord(Image(*t, {1, "C", 20}).data()); }},
      {"delete", [&] { t->DeleteRecord(); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    EXPECT_EQ(t->IndexFile().CurrentIndex(), selected);
    EXPECT_EQ(t->IndexFile().CurrentIndexName(), "ByName");
  }
}

// An exclusive cursor finds an appended record in the index only when its position is next
// wanted, and a jump that puts the position anew does not find it at all; every question asked
// right after the appends must get the answer a shared cursor, which finds the record at once,
// gives: on the non-unique ByName and on the unique primary index, where a search that finds
// nothing leaves the cursor on the new record.
TEST_F(StorageTest, AfterAnExclusiveAppendTheCursorStandsOnTheNewRecord) {
  using TAnswer = std::vector<int32_t>;
  using TQuestion = std::function<TAnswer(TDataFile&)>;
  const auto idOf = [](TDataFile& t, TEngineErrorCode code, const std::vector<uint8_t>& r) {
    return code != 0 ? -code : RowOf(t, r.data()).id;
  };
  const auto current = [&](TDataFile& t) {
    std::vector<uint8_t> r(t.RecordBufferSize());
    return idOf(t, t.GetCurrentRecord(r.data(), false), r);
  };
  // Where a jump landed, and where the walks from there lead.
  const auto trail = [&](TDataFile& t) {
    std::vector<uint8_t> r(t.RecordBufferSize());
    TAnswer answer{t.RecNo(), current(t)};
    answer.push_back(idOf(t, t.Next(r.data()), r));
    answer.push_back(idOf(t, t.Prior(r.data()), r));
    answer.push_back(idOf(t, t.Prior(r.data()), r));
    return answer;
  };
  const auto findKey = [&](const Row& row, bool nearest) {
    return [=](TDataFile& t) {
      std::vector<uint8_t> r(t.RecordBufferSize());
      const bool found = t.FindKey(false, Image(t, row).data(), 0, nearest, 0, r.data());
      TAnswer answer = trail(t);
      answer.push_back(found);
      return answer;
    };
  };
  int others = 0;
  const auto gotoCurrentOf = [&](const Row& row) {
    return [=, this, &others](TDataFile& t) {
      const std::string other = dir_.File("Other" + std::to_string(++others));
      CreateTable(other, RowSchema());
      auto o = Open(other);
      Append(*o, row);
      TAnswer answer{t.GotoCurrent(*o)};
      for (int32_t a : trail(t)) answer.push_back(a);
      return answer;
    };
  };
  const std::vector<std::pair<const char*, TQuestion>> questions = {
      {"RecNo", [](TDataFile& t) { return TAnswer{t.RecNo()}; }},
      {"Next",
       [&](TDataFile& t) {
         std::vector<uint8_t> r(t.RecordBufferSize());
         return TAnswer{idOf(t, t.Next(r.data()), r)};
       }},
      {"Prior",
       [&](TDataFile& t) {
         std::vector<uint8_t> r(t.RecordBufferSize());
         return TAnswer{idOf(t, t.Prior(r.data()), r)};
       }},
      {"current record", [&](TDataFile& t) { return TAnswer{current(t)}; }},
      {"bookmark",
       [&](TDataFile& t) {
         std::vector<uint8_t> mark(t.BookmarkSize());
         t.GetBookmark(mark.data());
         t.First();
         t.GotoBookmark(mark.data(), false);
         return TAnswer{current(t)};
       }},
      {"index position", [](TDataFile& t) { return TAnswer{t.IndexFile().GetPosition()}; }},
      {"another index",
       [&](TDataFile& t) {
         t.SetIndexName("ByAmount");
         return trail(t);
       }},
      {"second append",
       [](TDataFile& t) {
         Append(t, {4, "D", 40});
         return TAnswer{t.RecNo()};
       }},
      {"modify",
       [&](TDataFile& t) {
         t.ModifyRecord(Image(t, {2, "F", 60}).data());
         std::vector<uint8_t> r(t.RecordBufferSize());
         return TAnswer{t.RecNo(), idOf(t, t.Prior(r.data()), r)};
       }},
      {"delete",
       [&](TDataFile& t) {
         t.DeleteRecord();
         std::vector<uint8_t> r(t.RecordBufferSize());
         return TAnswer{idOf(t, t.Next(r.data()), r)};
       }},
      // Jumps: the position is put anew.
      {"First", [&](TDataFile& t) { t.First(); return trail(t); }},
      {"Last", [&](TDataFile& t) { t.Last(); return trail(t); }},
      {"SetRecNo", [&](TDataFile& t) { t.SetRecNo(3); return trail(t); }},
      {"SetRecNo past the end", [&](TDataFile& t) { t.SetRecNo(9); return trail(t); }},
      {"FindKey", findKey({1, "A", 10}, false)},
      {"FindKey of a missing key", findKey({9, "Z", 90}, false)},
      {"FindKey nearest", findKey({4, "D", 40}, true)},
      {"bookmark of the new record at once",
       [&](TDataFile& t) {
         std::vector<uint8_t> mark(t.BookmarkSize());
         t.GetBookmark(mark.data());
         t.GotoBookmark(mark.data(), false);
         return trail(t);
       }},
      {"another cursor's record", gotoCurrentOf({1, "A", 10})},
      {"another cursor's record, missing here", gotoCurrentOf({9, "Z", 90})},
      {"range",
       [&](TDataFile& t) {
         t.SetRange(false, Image(t, {2, "B", 20}).data(), 1, Image(t, {3, "C", 30}).data(), 1);
         return trail(t);
       }},
      {"range without the new record",
       [&](TDataFile& t) {
         t.SetRange(false, Image(t, {3, "C", 30}).data(), 1, Image(t, {5, "E", 50}).data(), 1);
         return trail(t);
       }},
      {"range cancelled",
       [&](TDataFile& t) {
         t.CancelRange();
         return trail(t);
       }},
  };
  for (const char* index : {"ByName", ""}) {
    for (const auto& [name, question] : questions) {
      SCOPED_TRACE(std::string(name) + " on index '" + index + "'");
      std::array<TAnswer, 2> answers{};
      for (const bool exclusive : {false, true}) {
        const std::string path = dir_.File(std::string(exclusive ? "X" : "S") + index + name);
        CreateTable(path, RowSchema());
        auto t = Open(path, exclusive);
        t->SetIndexName(index);
        for (const Row& row : {Row{3, "C", 30}, Row{1, "A", 10}, Row{5, "E", 50}, Row{2, "B", 20}})
          Append(*t, row);
        answers[exclusive ? 1 : 0] = question(*t);
        EXPECT_NO_THROW(t->TableCursor().CheckInvariants());
      }
      EXPECT_EQ(answers[1], answers[0]);
    }
  }
}

TEST_F(StorageTest, ExclusiveTablesWriteOnlyAtClose) {
  std::string path = CreateRows();
  // The size is asked of the file system: an exclusively open file cannot be read on Windows.
  auto size = [&] { return std::filesystem::file_size(path + ".DAT"); };
  const auto before = size();
  auto t = Open(path, true);
  for (int i = 1; i <= 50; ++i) Append(*t, {i, "N", i});
  EXPECT_EQ(size(), before);
  t->Close();
  EXPECT_GT(size(), before);
  EXPECT_EQ(Walk(*Open(path)).size(), 50u);
}

// Reading back through an exclusive cache full of unwritten records: read-ahead must write some
// back to make room, in the middle of loading the run it has just read.
TEST_F(StorageTest, ExclusiveScansPastAFullCacheReadTheRightRows) {
  std::string path = CreateRows();
  auto t = Open(path, true);
  const int32_t rows = int32_t(2 * t->RecordCacheCapacity() - 50);
  for (int32_t i = 1; i <= rows; ++i) Append(*t, {i, "N", i});
  EXPECT_NO_THROW(t->RecordStore().CheckInvariants());
  const std::vector<Row> walked = Walk(*t);
  EXPECT_NO_THROW(t->RecordStore().CheckInvariants());
  ASSERT_EQ(walked.size(), size_t(rows));
  for (int32_t i = 1; i <= rows; ++i) ASSERT_EQ(walked[size_t(i - 1)].id, i);
}

TEST_F(StorageTest, ReadOnlyTablesRefuseChanges) {
  std::string path = CreateRows();
  Append(*Open(path), {1, "A", 1});
  auto t = std::make_unique<TDataFile>();
  t->SetFileName(path);
  t->SetReadOnly(true);
  t->Open();
  EXPECT_EQ(EngineErrorOf([&] { Append(*t, {2, "B", 2}); }), kErrAccessDenied);
  t->First();
  std::vector<uint8_t> r(t->RecordBufferSize());
  ASSERT_EQ(t->Next(r.data()), 0);
  EXPECT_EQ(EngineErrorOf([&] { t->DeleteRecord(); }), kErrAccessDenied);
}

TEST_F(StorageTest, NavigationAtTheEdges) {
  std::string path = CreateRows();
  auto t = Open(path);
  std::vector<uint8_t> r(t->RecordBufferSize());
  EXPECT_EQ(t->Next(r.data()), kErrEndOfFile);  // empty table
  for (int i = 1; i <= 3; ++i) Append(*t, {i, "N" + std::to_string(i), i});
  t->First();
  ASSERT_EQ(t->Next(r.data()), 0);
  EXPECT_EQ(RowOf(*t, r.data()).id, 1);
  t->Last();
  ASSERT_EQ(t->Prior(r.data()), 0);
  EXPECT_EQ(RowOf(*t, r.data()).id, 3);
  EXPECT_EQ(t->Next(r.data()), kErrEndOfFile);
  EXPECT_EQ(RowOf(*t, r.data()).id, 0);  // a blank record
  EXPECT_EQ(t->GetCurrentRecord(r.data(), false), kErrEndOfFile);
  t->First();
  EXPECT_EQ(t->Prior(r.data()), kErrBeginningOfFile);
  // FindKey with nearest beyond every key ends on the last record, not found.
  std::vector<uint8_t> image = Image(*t, {99, "", 0});
  EXPECT_FALSE(t->FindKey(false, image.data(), 1, true, 0, r.data()));
  EXPECT_EQ(RowOf(*t, r.data()).id, 3);
  // Prefix search on the name index with a partial length.
  t->SetIndexName("byname");  // names compare without case
  EXPECT_EQ(t->GetIndexName(), "ByName");
  image = Image(*t, {0, "N2X", 0});
  EXPECT_TRUE(t->FindKey(false, image.data(), 0, false, 2, r.data()));
  EXPECT_EQ(RowOf(*t, r.data()).id, 2);  // the first name beginning with "N2"
  EXPECT_EQ(EngineErrorOf([&] { t->SetIndexName("NoSuch"); }), kErrInvalidIndexName);
  EXPECT_EQ(t->GetIndexName(), "");
  EXPECT_EQ(t->BookmarkSize(), 5);
}

TEST_F(StorageTest, RangesRestrictTheView) {
  std::string path = CreateRows();
  auto t = Open(path);
  for (int i = 1; i <= 10; ++i) Append(*t, {i, "N", i * 10});
  std::vector<uint8_t> low = Image(*t, {3, "", 0}), high = Image(*t, {7, "", 0});
  t->SetRange(false, low.data(), 1, high.data(), 1);
  EXPECT_EQ(t->RecordCount(), 5);
  std::vector<Row> rows = Walk(*t);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows.front().id, 3);
  EXPECT_EQ(rows.back().id, 7);
  t->SetRange(false, high.data(), 1, nullptr, 0);  // no end: up to the last key
  EXPECT_EQ(t->RecordCount(), 4);
  t->CancelRange();
  EXPECT_EQ(t->RecordCount(), 10);
}

TEST_F(StorageTest, ClonesAndGotoCurrentFollowTheSameRecord) {
  std::string path = CreateRows();
  auto t = Open(path);
  for (int i = 1; i <= 5; ++i) Append(*t, {i, "N" + std::to_string(6 - i), i});
  t->SetIndexName("ByName");
  t->SetRecNo(2);
  std::vector<uint8_t> r(t->RecordBufferSize());
  t->GetCurrentRecord(r.data(), false);
  auto clone = t->CloneCursor();
  EXPECT_EQ(clone->GetIndexName(), "ByName");
  std::vector<uint8_t> c(clone->RecordBufferSize());
  ASSERT_EQ(clone->GetCurrentRecord(c.data(), false), 0);
  EXPECT_EQ(RowOf(*clone, c.data()), RowOf(*t, r.data()));
  clone.reset();
  t.reset();
  auto exclusive = Open(path, true);
  EXPECT_EQ(EngineErrorOf([&] { exclusive->CloneCursor(); }), kErrAccessDenied);
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

TEST_F(StorageTest, InMemoryTablesWorkLikeDiskTables) {
  const std::string path = dir_.File("MEM");
  CreateTable(path, RowSchema(), true);
  auto open = [&] {
    auto t = std::make_unique<TDataFile>();
    t->SetFileName(path);
    t->SetInMemory(true);
    t->Open();
    return t;
  };
  auto a = open(), b = open();
  for (int i = 1; i <= 20; ++i) Append(*a, {i, "N" + std::to_string(i % 4), i * 3});
  b->Refresh();
  EXPECT_EQ(b->RecordCount(), 20);
  // The two cursors share the in-memory files' byte locks as on disk.
  GoToId(*a, 5);
  GoToId(*b, 5);
  std::vector<uint8_t> r(a->RecordBufferSize());
  ASSERT_EQ(a->GetCurrentRecord(r.data(), true), 0);
  b->LockRetryCount = 0;
  EXPECT_EQ(EngineErrorOf([&] { b->GetCurrentRecord(r.data(), true); }), kErrRecordInUse);
  a->DeleteRecord();
  b->Refresh();  // b reads from its caches until it looks for changes
  EXPECT_EQ(Walk(*b).size(), 19u);
  EXPECT_FALSE(std::filesystem::exists(path + ".DAT"));  // nothing reaches the disk
}

}  // namespace
}  // namespace korvel
