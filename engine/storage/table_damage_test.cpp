// Damaged tables: every damage is met with the engine's corruption error naming where it was
// found (index and page, or record), and every walk over on-disk links ends, also over a cycle.
// Walks that could hang run in a child process guarded by a time limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "engine/base/coding.h"
#include "engine/base/errors.h"
#include "engine/index/index_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/record.h"
#include "testing/child.h"
#include "testing/file_bytes.h"
#include "testing/table_fixture.h"

namespace korvel {
namespace {

using testing::Field;
using testing::OpenTable;
using testing::PatchU32;
using testing::ReadU32;
using testing::TIndexPages;

constexpr int kRows = 600;

// Id (primary) and a wide Name (ByName, uncompressed): 600 rows give the primary index a root
// over a few leaves and ByName three levels of small pages. Notes make the records wide enough
// that the record cache holds fewer than 600 of them.
TTableSchema DamageSchema() {
  return testing::Schema(
      {Field("Id", fldInteger), Field("Name", fldString, 200), Field("Notes", fldString, 250)},
      {"Id"}, {testing::Index("ByName", {"Name"})});
}

std::vector<uint8_t> Row(TDataFile& t, int32_t id) {
  std::vector<uint8_t> r(t.RecordBufferSize());
  t.InitRecord(r.data());
  uint8_t v[4];
  EncodeI32(v, id);
  t.SetField(TFieldList::Cursor, 1, r.data(), v);
  char name[201] = {};
  std::snprintf(name, sizeof name, "name %05d", id);
  t.SetField(TFieldList::Cursor, 2, r.data(), name);
  return r;
}

std::string PageText(const std::string& index, uint32_t offset) {
  return "(" + PageWhere(index, offset / kIndexPageSize) + ")";
}

// The walks a damaged table is put through.
enum class TWalk { Forward, Backward, DeleteFirst, AppendTwo };

void RunWalk(const std::string& path, const std::string& index, TWalk walk) {
  auto t = OpenTable(path);
  if (!index.empty()) t->SetIndexName(index);
  std::vector<uint8_t> r(t->RecordBufferSize());
  switch (walk) {
    case TWalk::Forward:
      t->First();
      while (t->Next(r.data()) == 0) {
      }
      break;
    case TWalk::Backward:
      t->Last();
      while (t->Prior(r.data()) == 0) {
      }
      break;
    case TWalk::DeleteFirst:
      t->First();
      t->Next(r.data());
      t->DeleteRecord();
      break;
    case TWalk::AppendTwo:
      t->AppendRecord(Row(*t, kRows + 1).data());
      t->AppendRecord(Row(*t, kRows + 2).data());
      break;
  }
}

// Child: runs one walk and answers 0 when it ended with the expected code and where, 1 when it
// ended with another error, 2 when it ended without one.
// args: table path, index name ("-" for the default order), walk, code, where.
KORVEL_CHILD(damaged_walk) {
  testing::EndIfStillRunningAfter(120);
  InitializeEngine();
  const std::string index = args[1] == "-" ? "" : args[1];
  try {
    RunWalk(args[0], index, TWalk(std::stoi(args[2])));
  } catch (const EKORVELEngineError& e) {
    const bool expected =
        e.ErrorCode() == std::stoi(args[3]) && e.Message().find(args[4]) != std::string::npos;
    if (!expected) std::fprintf(stderr, "unexpected: %s\n", e.Message().c_str());
    return expected ? 0 : 1;
  }
  std::fprintf(stderr, "the walk ended without an error\n");
  return 2;
}

// One damage: what it does to the table's files, the walk that meets it, the error expected.
struct TDamage {
  const char* name;
  const char* index;  // the walk's index; "" for the primary
  TWalk walk;
  TEngineErrorCode code;
  // Damages the table at path and answers the where the message must contain.
  std::function<std::string(const std::string& path)> damage;
};

class TableDamageTest : public testing::TableTest {
 protected:
  // A fresh table per case, named after it.
  std::string MakeTable(const std::string& name) {
    const std::string path = TablePath(name);
    CreateTable(path, DamageSchema());
    auto t = OpenTable(path, true);
    for (int32_t id = 1; id <= kRows; ++id) t->AppendRecord(Row(*t, id).data());
    return path;
  }

  // Runs the case's walk in a child process and expects its error.
  void ExpectWalkError(const TDamage& c) {
    const std::string path = MakeTable(c.name);
    const std::string where = c.damage(path);
    const std::string index = *c.index ? c.index : "-";
    auto child = testing::StartChild(
        "damaged_walk", {path, index, std::to_string(int(c.walk)), std::to_string(c.code), where});
    EXPECT_EQ(child->Wait(), 0) << c.name << ": expected " << c.code << " with " << where;
  }
};

std::string DatFile(const std::string& path) { return TableFileName(path, ".DAT"); }

// Bytes 1..4 (the link) of record n, counted from the end of the file, which holds kRows records.
size_t RecordLinkAt(const std::string& path, int32_t n) {
  const size_t size = testing::ReadFileBytes(DatFile(path)).size();
  auto t = OpenTable(path);
  return size - size_t(kRows - n + 1) * t->RecordSize() + kRecordLinkOffset;
}

TEST_F(TableDamageTest, CorruptionErrorsSayWhereTheDamageIs) {
  const TDamage cases[] = {
      {"LeafTypeGarbage", "ByName", TWalk::Forward, kErrIndexPageCorrupt,
       [](const std::string& path) {
         const TIndexPages pages = testing::ReadIndexPages(path, "ByName");
         const uint32_t leaf = pages.Leaves()[1];
         testing::PatchFile(pages.IndexFile, leaf + testing::kPageTypeAt, {9});
         return PageText("ByName", leaf);
       }},
      {"NodeChildNotAPage", "ByName", TWalk::Forward, kErrIndexPageCorrupt,
       [](const std::string& path) {
         const TIndexPages pages = testing::ReadIndexPages(path, "ByName");
         PatchU32(pages.IndexFile, pages.Root() + testing::NodeChildAt(pages.KeyLength, 1), 5);
         return PageText("ByName", pages.Root());
       }},
      {"RootBeyondTheFile", "ByName", TWalk::Forward, kErrIndexPageCorrupt,
       [](const std::string& path) {
         const std::string idx = TableFileName(path, ".IDX");
         const uint32_t end = ReadU32(idx, 9);  // the header's end offset
         PatchU32(idx, 14 + 120 + 86, end);     // root of slot 1, ByName
         return PageText("ByName", end);
       }},
      {"LeafNamesMissingRecord", "", TWalk::Forward, kErrRecordBuffersCorrupt,
       [](const std::string& path) {
         const TIndexPages pages = testing::ReadIndexPages(path);
         PatchU32(pages.IndexFile, pages.Leaves()[0] + testing::LeafRecordAt(pages.KeyLength, 1),
                  99999);
         return std::string("(record 99999)");
       }},
      {"FreeChainHeadIsLive", "", TWalk::AppendTwo, kErrHeaderCorrupt,
       [](const std::string& path) {
         PatchU32(DatFile(path), 9, 3);  // free-chain head
         return std::string("(record 3, head of the free chain)");
       }},
  };
  for (const TDamage& c : cases) ExpectWalkError(c);
}

TEST_F(TableDamageTest, HeaderErrorsSayWhatDisagrees) {
  struct THeaderCase {
    const char* name;
    std::function<void(const std::string& dat)> damage;
    const char* where;
  };
  const THeaderCase cases[] = {
      {"OneByteMore", [](const std::string& dat) { testing::AppendFile(dat, {0}); },
       "is no whole number of records)"},
      {"OneRecordFewer", [](const std::string& dat) { PatchU32(dat, 13, ReadU32(dat, 13) + 1); },
       "(file holds 600 records, header 601)"},
      {"FieldCountHuge",
       [](const std::string& dat) {
         testing::PatchFile(dat, 23, {0xFF, 0x7F});
       },
       "(field count 32767)"},
  };
  for (const THeaderCase& c : cases) {
    const std::string path = MakeTable(c.name);
    c.damage(DatFile(path));
    try {
      OpenTable(path);
      ADD_FAILURE() << c.name << ": opened";
    } catch (const EKORVELEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), kErrHeaderCorrupt) << c.name;
      EXPECT_NE(e.Message().find(c.where), std::string::npos) << c.name << ": " << e.Message();
    }
  }
}

// Cycles and misdirected links: each walk ends with 8965 instead of running for ever.
TEST_F(TableDamageTest, WalksOverLinkCyclesEnd) {
  const auto leaves = [](const std::string& path) {
    return testing::ReadIndexPages(path, "ByName");
  };
  const TDamage cases[] = {
      {"NextLinksToItself", "ByName", TWalk::Forward, kErrIndexPageCorrupt,
       [&](const std::string& path) {
         const TIndexPages pages = leaves(path);
         const uint32_t leaf = pages.Leaves()[1];
         PatchU32(pages.IndexFile, leaf + testing::kPageNextAt, leaf);
         return PageText("ByName", leaf);
       }},
      {"PriorLinksToItself", "ByName", TWalk::Backward, kErrIndexPageCorrupt,
       [&](const std::string& path) {
         const TIndexPages pages = leaves(path);
         const uint32_t leaf = pages.Leaves()[1];
         PatchU32(pages.IndexFile, leaf + testing::kPagePriorAt, leaf);
         return PageText("ByName", leaf);
       }},
      // Two leaves swapped: each one's links now lead back to itself from the other's place.
      {"SwappedLeavesForward", "ByName", TWalk::Forward, kErrIndexPageCorrupt,
       [&](const std::string& path) {
         const TIndexPages pages = leaves(path);
         testing::SwapIndexPages(pages.IndexFile, pages.Leaves()[1], pages.Leaves()[2]);
         return PageText("ByName", pages.Leaves()[1]);
       }},
      {"SwappedLeavesBackward", "ByName", TWalk::Backward, kErrIndexPageCorrupt,
       [&](const std::string& path) {
         const TIndexPages pages = leaves(path);
         const size_t n = pages.Leaves().size();
         testing::SwapIndexPages(pages.IndexFile, pages.Leaves()[n - 3], pages.Leaves()[n - 2]);
         return PageText("ByName", pages.Leaves()[n - 2]);
       }},
      // A ring whose links agree both ways: only the bound on the walk's length ends it.
      {"RingForward", "ByName", TWalk::Forward, kErrIndexPageCorrupt,
       [&](const std::string& path) {
         const TIndexPages pages = leaves(path);
         PatchU32(pages.IndexFile, pages.Leaves().back() + testing::kPageNextAt, pages.Leaves()[0]);
         PatchU32(pages.IndexFile, pages.Leaves()[0] + testing::kPagePriorAt,
                  pages.Leaves().back());
         return std::string("(index ByName, page ");
       }},
      {"RingBackward", "ByName", TWalk::Backward, kErrIndexPageCorrupt,
       [&](const std::string& path) {
         const TIndexPages pages = leaves(path);
         PatchU32(pages.IndexFile, pages.Leaves().back() + testing::kPageNextAt, pages.Leaves()[0]);
         PatchU32(pages.IndexFile, pages.Leaves()[0] + testing::kPagePriorAt,
                  pages.Leaves().back());
         return std::string("(index ByName, page ");
       }},
      // Descents: the depth limit ends a cycle of node pointers.
      {"RootPointsAtItself", "ByName", TWalk::Forward, kErrIndexPageCorrupt,
       [&](const std::string& path) {
         const TIndexPages pages = leaves(path);
         PatchU32(pages.IndexFile, pages.Root() + testing::NodeChildAt(pages.KeyLength, 1),
                  pages.Root());
         return PageText("ByName", pages.Root());
       }},
      {"ChildPointsAtRoot", "ByName", TWalk::Forward, kErrIndexPageCorrupt,
       [&](const std::string& path) {
         const TIndexPages pages = leaves(path);
         EXPECT_GE(pages.Levels.size(), 3u);
         PatchU32(pages.IndexFile, pages.Levels[1][0] + testing::NodeChildAt(pages.KeyLength, 1),
                  pages.Root());
         return PageText("ByName", pages.Root());
       }},
      // A change descends keeping its path: the page already on it is the damage.
      {"DeleteUnderRootPointingAtItself", "", TWalk::DeleteFirst, kErrIndexPageCorrupt,
       [&](const std::string& path) {
         const TIndexPages pages = leaves(path);
         PatchU32(pages.IndexFile, pages.Root() + testing::NodeChildAt(pages.KeyLength, 1),
                  pages.Root());
         return PageText("ByName", pages.Root());
       }},
      // Record chain: a deleted record whose link names itself is taken once, then refused.
      {"FreeChainLinksToItself", "", TWalk::AppendTwo, kErrHeaderCorrupt,
       [&](const std::string& path) {
         {
           auto t = OpenTable(path);
           std::vector<uint8_t> r(t->RecordBufferSize());
           t->SetRecNo(3);
           t->DeleteRecord();
         }
         PatchU32(DatFile(path), RecordLinkAt(path, 3), 3);
         return std::string("(record 3, head of the free chain)");
       }},
  };
  for (const TDamage& c : cases) ExpectWalkError(c);
}

// The bound on leaf moves counts net moves: a cursor that goes to and fro across a leaf boundary
// many more times than the file has pages meets no false damage.
TEST_F(TableDamageTest, GoingToAndFroAcrossLeavesIsNoCycle) {
  const std::string path = MakeTable("ToAndFro");
  const TIndexPages pages = testing::ReadIndexPages(path, "ByName");
  const int firstLeafKeys =
      DecodeU16(testing::ReadFileBytes(pages.IndexFile).data() + pages.Leaves()[0] + 1);
  const size_t filePages = testing::ReadFileBytes(pages.IndexFile).size() / kIndexPageSize;
  auto t = OpenTable(path);
  t->SetIndexName("ByName");
  std::vector<uint8_t> r(t->RecordBufferSize());
  t->First();
  for (int i = 0; i < firstLeafKeys; ++i) ASSERT_EQ(t->Next(r.data()), 0);
  for (size_t i = 0; i < 3 * filePages; ++i) {
    ASSERT_EQ(t->Next(r.data()), 0);
    ASSERT_EQ(t->Prior(r.data()), 0);
  }
  EXPECT_EQ(t->RecNo(), firstLeafKeys);
}

// Limits reached say so: the code stays the corruption code, the text says no damage was found.
TEST_F(TableDamageTest, LimitsSayTheyAreLimits) {
  const std::string path = MakeTable("Limits");
  auto t = OpenTable(path);
  const auto messageOf = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const EKORVELEngineError& e) {
      return std::to_string(e.ErrorCode()) + " " + e.Message();
    }
    return std::string("no error");
  };
  // A record pinned the most times a record may be.
  bool ok = true;
  for (uint16_t i = 0; i < kMaxRecordPins; ++i) t->GetRecordBuffer(1, false, 1, false, ok);
  const std::string pins = messageOf([&] { t->GetRecordBuffer(1, false, 1, false, ok); });
  EXPECT_NE(pins.find("8962 "), std::string::npos) << pins;
  EXPECT_NE(pins.find("(limit reached, not damage: record 1 pinned 64 times)"), std::string::npos)
      << pins;
  // Every record buffer pinned.
  for (int32_t n = 2; n <= int32_t(t->RecordCacheCapacity()); ++n)
    t->GetRecordBuffer(n, false, 1, false, ok);
  const std::string full = messageOf(
      [&] { t->GetRecordBuffer(int32_t(t->RecordCacheCapacity()) + 1, false, 1, false, ok); });
  EXPECT_NE(full.find("8962 "), std::string::npos) << full;
  EXPECT_NE(full.find("(limit reached, not damage: all "), std::string::npos) << full;
}

}  // namespace
}  // namespace korvel
