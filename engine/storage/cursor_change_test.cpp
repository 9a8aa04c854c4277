// A reading cursor while another process changes the table: the cursor keeps its own position
// (its key, or its physical record number) through every change it detects.
//
// The rule the walks are held to: the positions of the rows a walk returns strictly increase
// (forward) or decrease (backward) in the walk's order, so the cursor never comes back to an
// entry: a row that keeps its key appears at most once, a row whose key moves at most once per
// key it had; and every row that exists unchanged throughout the walk appears exactly once.
//
// The randomized run lasts KORVEL_CURSOR_STRESS_SECONDS seconds when that is set, else
// KORVEL_CURSOR_STRESS_DEFAULT_SECONDS (the Linux build's ctest run sets 30), else 5.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/storage/data_file.h"
#include "engine/storage/table_create.h"
#include "platform/clock.h"
#include "testing/child.h"
#include "testing/engine_fixture.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

// Rows 1..kInitialRows are loaded before the walks; the writer never touches those with an even
// Id (the stable rows) and changes, deletes and adds only others.
constexpr int32_t kInitialRows = 1500;
constexpr int kIdField = 1, kNameField = 2, kValueField = 3;

bool IsStable(int32_t id) { return id % 2 == 0 && id <= kInitialRows; }

TFieldSchema Field(const std::string& name, uint8_t type, int size = 0) {
  TFieldSchema f;
  f.Name = name;
  f.Type = type;
  f.Size = size;
  return f;
}

// withPrimary: primary index on Id, a case-insensitive ByName and a descending ByValue (both
// non-unique). Without: no primary index (physical order) and a unique ById for the writer.
TTableSchema WalkSchema(bool withPrimary) {
  TTableSchema s;
  s.Fields = {Field("Id", fldInteger), Field("Name", fldString, 12), Field("Value", fldInteger)};
  TIndexSchema byName, byValue, byId;
  byName.Name = "ByName";
  byName.Fields = {"Name"};
  byName.CaseInsensitive = true;
  byValue.Name = "ByValue";
  byValue.Fields = {"Value"};
  byValue.Descending = true;
  byId.Name = "ById";
  byId.Fields = {"Id"};
  byId.Unique = true;
  if (withPrimary) {
    s.Primary.Fields = {"Id"};
    s.Indexes = {byName, byValue};
  } else {
    s.Indexes = {byId, byName};
  }
  return s;
}

std::unique_ptr<TDataFile> OpenShared(const std::string& path, bool strict = false) {
  auto t = std::make_unique<TDataFile>();
  t->SetFileName(path);
  t->SetStrictChangeDetection(strict);
  t->Open();
  return t;
}

void SetInteger(TDataFile& t, uint8_t* r, int field, int32_t value) {
  uint8_t v[4];
  EncodeI32(v, value);
  t.SetField(TFieldList::Cursor, field, r, v);
}

int32_t IntegerOf(TDataFile& t, const uint8_t* r, int field) {
  uint8_t v[4] = {};
  t.GetField(TFieldList::Cursor, field, r, v);
  return DecodeI32(v);
}

std::string RandomName(std::mt19937& random) {
  std::string name;
  const size_t length = 1 + random() % 6;
  for (size_t i = 0; i < length; ++i) name += char((random() % 2 ? 'a' : 'A') + random() % 5);
  return name;
}

std::vector<uint8_t> Row(TDataFile& t, int32_t id, const std::string& name, int32_t value) {
  std::vector<uint8_t> r(t.RecordBufferSize());
  t.InitRecord(r.data());
  SetInteger(t, r.data(), kIdField, id);
  std::vector<char> text(13, 0);
  name.copy(text.data(), 12);
  t.SetField(TFieldList::Cursor, kNameField, r.data(), text.data());
  SetInteger(t, r.data(), kValueField, value);
  return r;
}

void LoadInitialRows(const std::string& path, uint32_t seed) {
  auto t = std::make_unique<TDataFile>();
  t->SetFileName(path);
  t->SetExclusive(true);
  t->Open();
  std::mt19937 random{seed};
  for (int32_t id = 1; id <= kInitialRows; ++id)
    t->AppendRecord(Row(*t, id, RandomName(random), int32_t(random() % 400)).data());
}

bool GoToId(TDataFile& t, int32_t id) {
  std::vector<uint8_t> r = Row(t, id, "", 0);
  return t.FindKey(false, r.data(), 1, false, 0, nullptr);
}

// The writer: until the stop file appears, appends, modifies (new names and values, and now and
// then a new Id) and deletes rows that are not stable, at random. Args: table, index to find Ids
// with ("" for the primary index), seed, stop file. Writes its change count to table + ".changes".
KORVEL_CHILD(cursor_change_writer) {
  const std::string path = args[0];
  const std::string byId = args[1];
  const uint32_t seed = uint32_t(std::stoul(args[2]));
  const std::string stop = args[3];
  InitializeEngine();
  std::mt19937 random{seed};
  std::vector<int32_t> volatileIds;
  for (int32_t id = 1; id <= kInitialRows; ++id)
    if (!IsStable(id)) volatileIds.push_back(id);
  int32_t nextId = kInitialRows + 1;
  int64_t changes = 0;
  try {
    auto t = OpenShared(path);
    if (!byId.empty()) t->SetIndexName(byId);
    std::vector<uint8_t> r(t->RecordBufferSize());
    while (!std::filesystem::exists(stop)) {
      const uint32_t op = random() % 10;
      const bool shrink = volatileIds.size() > size_t(kInitialRows);
      if ((op < 3 && !shrink) || volatileIds.empty()) {
        t->AppendRecord(Row(*t, nextId, RandomName(random), int32_t(random() % 400)).data());
        volatileIds.push_back(nextId++);
      } else {
        const size_t pick = random() % volatileIds.size();
        const int32_t id = volatileIds[pick];
        if (!GoToId(*t, id)) {
          std::fprintf(stderr, "writer: row %d not found\n", int(id));
          return 3;
        }
        if (op < 7 && !shrink) {
          if (t->GetCurrentRecord(r.data(), true) != 0) return 4;
          const int32_t newId = random() % 4 == 0 ? nextId++ : id;
          t->ModifyRecord(Row(*t, newId, RandomName(random), int32_t(random() % 400)).data());
          volatileIds[pick] = newId;
        } else {
          t->DeleteRecord();
          volatileIds[pick] = volatileIds.back();
          volatileIds.pop_back();
        }
      }
      ++changes;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "writer: %s\n", e.what());
    return 2;
  }
  std::ofstream(path + ".changes") << changes << '\n';
  FinalizeEngine();
  return 0;
}

struct TWalk {
  std::string Index;  // "" = the table's default order (primary index, or physical order)
  bool Forward = true;
  bool Strict = false;
  std::string Describe() const {
    return (Index.empty() ? std::string("default order") : Index) +
           (Forward ? " forward" : " backward") + (Strict ? " strict" : "");
  }
};

// One walk with the rule above checked; every problem is a test failure naming the walk. The
// reader pauses now and then, so that the writer's changes fall inside the walk.
void WalkAndCheck(TDataFile& t, const TWalk& walk, std::mt19937& random) {
  t.SetIndexName(walk.Index);
  std::vector<uint8_t> r(t.RecordBufferSize());
  std::vector<uint8_t> previous, position(t.BookmarkSize());
  std::map<int32_t, int> stableSeen;
  int64_t rows = 0;
  if (walk.Forward) t.First(); else t.Last();
  while ((walk.Forward ? t.Next(r.data()) : t.Prior(r.data())) == 0) {
    ++rows;
    ASSERT_NO_THROW(t.TableCursor().CheckInvariants());
    const int32_t id = IntegerOf(t, r.data(), kIdField);
    if (IsStable(id)) ++stableSeen[id];
    t.GetBookmark(position.data());
    if (!previous.empty()) {
      const int order = t.CompareBookmarks(previous.data(), position.data());
      ASSERT_EQ(order, walk.Forward ? -1 : 1)
          << walk.Describe() << ": row " << rows << " (Id " << id << ") is not past the row before";
    }
    previous = position;
    if (random() % 64 == 0) platform::SleepMilliseconds(1);
  }
  ASSERT_NO_THROW(t.RecordStore().CheckInvariants());
  for (int32_t id = 2; id <= kInitialRows; id += 2)
    ASSERT_EQ(stableSeen[id], 1) << walk.Describe() << ": stable row " << id << " after " << rows
                                 << " rows";
}

int StressSeconds() {
  for (const char* name : {"KORVEL_CURSOR_STRESS_SECONDS", "KORVEL_CURSOR_STRESS_DEFAULT_SECONDS"})
    if (const char* text = std::getenv(name); text && std::atoi(text) > 0) return std::atoi(text);
  return 5;
}

class CursorChangeTest : public testing::EngineTest {
 protected:
  testing::TempDir dir_;
};

// Another cursor (with handles of its own, as another process would have) changes the rows
// around the walking cursor's own row; the walk, with strict change detection so that it sees
// each change at its next step, goes on from where it was.
TEST_F(CursorChangeTest, AWalkGoesOnFromItsOwnRowAfterAnotherUsersChange) {
  struct TStep {
    int Reads;                  // rows the walk reads first
    std::vector<int32_t> Gone;  // then the other user deletes these Ids
    int32_t Moved, MovedTo;     // and gives row Moved the Id MovedTo (0: none)
  };
  struct TCase {
    bool Forward;
    std::vector<TStep> Steps;
    std::vector<int32_t> Shown;          // the Ids the whole walk shows in the primary index
    std::vector<int32_t> ShownPhysical;  // and in physical order, where a row keeps its place
  };
  const std::vector<int32_t> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                    11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  const std::vector<int32_t> allButLast2 = {18, 17, 16, 15, 14, 13, 12, 11, 10, 9,
                                            8, 7, 6, 5, 4, 3, 2, 1};
  const TCase cases[] = {
      // The walk's own row goes, then the one after it; rows move behind and ahead of the walk.
      {true,
       {{5, {5, 6}, 0, 0}, {1, {9}, 8, -1}, {1, {}, 12, 99}},
       {1, 2, 3, 4, 5, 7, 10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 99},
       {1, 2, 3, 4, 5, 7, -1, 10, 11, 99, 13, 14, 15, 16, 17, 18, 19, 20}},
      {false,
       {{3, {18, 17}, 0, 0}, {1, {}, 15, 98}, {2, {13}, 2, 0}},
       {20, 19, 18, 16, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 1, 0},
       {20, 19, 18, 16, 98, 14, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 0, 1}},
      // The first and the last row go while the walk stands on them.
      {true, {{1, {1}, 0, 0}, {19, {20}, 0, 0}}, all, all},
      {false, {{1, {20, 19}, 0, 0}}, {}, {}},
  };
  for (bool physical : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << (physical ? "physical order " : "primary index ")
                                        << (c.Forward ? "forward" : "backward"));
      const std::string path = dir_.File(physical ? "P" : "I") + std::to_string(&c - cases);
      CreateTable(path, WalkSchema(!physical));
      {
        auto load = OpenShared(path);
        for (int32_t id = 1; id <= 20; ++id) load->AppendRecord(Row(*load, id, "n", id).data());
      }
      auto walker = OpenShared(path, true), other = OpenShared(path);
      if (physical) other->SetIndexName("ById");
      std::vector<uint8_t> r(walker->RecordBufferSize());
      std::vector<int32_t> shown;
      auto step = [&] {
        if ((c.Forward ? walker->Next(r.data()) : walker->Prior(r.data())) != 0) return false;
        shown.push_back(IntegerOf(*walker, r.data(), kIdField));
        return true;
      };
      if (c.Forward) walker->First(); else walker->Last();
      for (const TStep& s : c.Steps) {
        for (int i = 0; i < s.Reads; ++i) ASSERT_TRUE(step());
        for (int32_t id : s.Gone) {
          ASSERT_TRUE(GoToId(*other, id)) << id;
          other->DeleteRecord();
        }
        if (s.Moved != 0) {
          ASSERT_TRUE(GoToId(*other, s.Moved));
          ASSERT_EQ(other->GetCurrentRecord(r.data(), true), 0);
          SetInteger(*other, r.data(), kIdField, s.MovedTo);
          other->ModifyRecord(r.data());
        }
      }
      while (step()) {
      }
      std::vector<int32_t> expected = physical ? c.ShownPhysical : c.Shown;
      if (expected.empty()) {
        expected = allButLast2;
        expected.insert(expected.begin(), 20);
      }
      EXPECT_EQ(shown, expected);
    }
  }
}

// The same within a range of the primary index: the walk stays inside it.
TEST_F(CursorChangeTest, ARangedWalkGoesOnFromItsOwnRowAfterAnotherUsersChange) {
  const std::string path = dir_.File("Ranged");
  CreateTable(path, WalkSchema(true));
  {
    auto load = OpenShared(path);
    for (int32_t id = 1; id <= 20; ++id) load->AppendRecord(Row(*load, id, "n", id).data());
  }
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    auto walker = OpenShared(path, true), other = OpenShared(path);
    const std::vector<uint8_t> low = Row(*walker, 5, "", 0), high = Row(*walker, 15, "", 0);
    walker->SetRange(false, low.data(), 1, high.data(), 1);
    std::vector<uint8_t> r(walker->RecordBufferSize());
    std::vector<int32_t> shown;
    auto step = [&] {
      if ((forward ? walker->Next(r.data()) : walker->Prior(r.data())) != 0) return false;
      EXPECT_NO_THROW(walker->TableCursor().CheckInvariants());
      shown.push_back(IntegerOf(*walker, r.data(), kIdField));
      return true;
    };
    if (forward) walker->First(); else walker->Last();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(step());
    // The walk's row and the next two go; the row beyond the range's end moves into it.
    for (int32_t id : forward ? std::vector<int32_t>{7, 8, 9} : std::vector<int32_t>{13, 12, 11}) {
      ASSERT_TRUE(GoToId(*other, id));
      other->DeleteRecord();
    }
    ASSERT_TRUE(GoToId(*other, forward ? 16 : 4));
    ASSERT_EQ(other->GetCurrentRecord(r.data(), true), 0);
    SetInteger(*other, r.data(), kIdField, forward ? 9 : 11);
    other->ModifyRecord(r.data());
    while (step()) {
    }
    const std::vector<int32_t> expected =
        forward ? std::vector<int32_t>{5, 6, 7, 9, 10, 11, 12, 13, 14, 15}
                : std::vector<int32_t>{15, 14, 13, 11, 10, 9, 8, 7, 6, 5};
    EXPECT_EQ(shown, expected);
    // The rows as they were, for the other direction.
    ASSERT_TRUE(GoToId(*other, forward ? 9 : 11));
    ASSERT_EQ(other->GetCurrentRecord(r.data(), true), 0);
    SetInteger(*other, r.data(), kIdField, forward ? 16 : 4);
    other->ModifyRecord(r.data());
    for (int32_t id : forward ? std::vector<int32_t>{7, 8, 9} : std::vector<int32_t>{13, 12, 11})
      other->AppendRecord(Row(*other, id, "n", id).data());
  }
}

TEST_F(CursorChangeTest, WalksMeetARandomWriterWithoutRepeatingOrLosingRows) {
  const uint32_t seed = uint32_t(platform::TickCount());
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::string indexed = dir_.File("Indexed"), physical = dir_.File("Physical");
  const std::string stop = dir_.File("stop");
  CreateTable(indexed, WalkSchema(true));
  CreateTable(physical, WalkSchema(false));
  LoadInitialRows(indexed, seed);
  LoadInitialRows(physical, seed + 1);
  std::vector<std::unique_ptr<platform::ChildProcess>> writers;
  writers.push_back(testing::StartChild("cursor_change_writer",
                                        {indexed, "", std::to_string(seed + 2), stop}));
  writers.push_back(testing::StartChild("cursor_change_writer",
                                        {physical, "ById", std::to_string(seed + 3), stop}));
  // Whatever ends the test, the writers are told to stop before they are waited for.
  struct TStop {
    std::string file;
    ~TStop() { std::ofstream(file).put('\n'); }
  } stopWriters{stop};
  const std::vector<std::pair<std::string, std::vector<std::string>>> orders = {
      {indexed, {"", "ByName", "ByValue"}}, {physical, {"", "ByName"}}};
  std::mt19937 random{seed};
  const uint32_t start = platform::TickCount();
  const uint32_t limit = uint32_t(StressSeconds()) * 1000;
  int walks = 0;
  {
    // Per table a cursor without and one with strict change detection.
    std::vector<std::unique_ptr<TDataFile>> tables;
    for (bool strict : {false, true}) {
      tables.push_back(OpenShared(indexed, strict));
      tables.push_back(OpenShared(physical, strict));
    }
    // Every kind of walk at least once, then on until the time is up.
    for (bool done = false; !done && !HasFatalFailure();) {
      for (size_t table = 0; table < orders.size() && !HasFatalFailure(); ++table) {
        for (const std::string& index : orders[table].second) {
          for (int kind = 0; kind < 4 && !HasFatalFailure(); ++kind) {
            const bool strict = kind >= 2;
            WalkAndCheck(*tables[table + (strict ? 2 : 0)], {index, kind % 2 == 0, strict}, random);
            ++walks;
          }
        }
      }
      done = platform::TickCount() - start >= limit;
    }
  }
  std::ofstream(stop).put('\n');
  for (auto& writer : writers) EXPECT_EQ(writer->Wait(), 0);
  int64_t total = 0;
  for (const std::string& table : {indexed, physical}) {
    int64_t changes = 0;
    std::ifstream(table + ".changes") >> changes;
    EXPECT_GT(changes, 0) << table;
    total += changes;
  }
  std::printf("%d walks met %lld changes\n", walks, static_cast<long long>(total));
}

}  // namespace
}  // namespace korvel
