// BLOB chains under the table checker and repairer, on damaged copies of a real table: the table
// is made by CreateTable, its rows appended through the engine, and its BLOB values laid into the
// .BLB file block by block with the records' references pointing at them. Each case damages a
// fresh copy; the checker must name the damage, and the repairer must leave a table that checks
// clean, where only the broken value became NULL and every other value reads back byte for byte.
#include "engine/storage/table_blob_chains.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <tuple>

#include "engine/base/coding.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/table_check.h"
#include "engine/storage/table_repair.h"
#include "testing/file_bytes.h"
#include "testing/table_fixture.h"

namespace korvel {
namespace {

using testing::Field;

// Fields: Id Integer (primary index), Notes Blob memo, Pic Blob binary.
// Record: 9 header bytes, Id 1+4, Notes 1+4, Pic 1+4.
constexpr size_t kRecordSize = 9 + 5 + 5 + 5;
constexpr size_t kFirstSlot = 127 + 3 * 768;
constexpr size_t kNotesAt = 14;
constexpr size_t kPicAt = 19;
constexpr uint32_t kBlock = 64;
constexpr uint32_t kData = kBlock - 18;
size_t Slot(int n) { return kFirstSlot + size_t(n - 1) * kRecordSize; }

std::vector<uint8_t> I32(int32_t v) {
  std::vector<uint8_t> bytes(4);
  EncodeI32(bytes.data(), v);
  return bytes;
}

// The BLOB file of the fixture, built as the format lays it out.
class TBlobImage {
 public:
  TBlobImage() : bytes_(kBlobHeaderSize, 0) {
    bytes_[8] = kBlobFormatVersion;
    bytes_[17] = 1;
  }

  // Appends a value's chain for record owner; returns the offset of its first block.
  uint32_t AddValue(int32_t owner, const std::vector<uint8_t>& value) {
    const uint32_t first = End();
    size_t done = 0;
    uint32_t prior = 0;
    do {
      const uint32_t at = End();
      const size_t take = std::min<size_t>(kData, value.size() - done);
      bytes_.resize(bytes_.size() + kBlock, 0);
      EncodeU32(&bytes_[at], prior);
      if (prior != 0) EncodeU32(&bytes_[prior + 4], at);
      EncodeU16(&bytes_[at + 8], uint16_t(take));
      EncodeI32(&bytes_[at + 10], owner);
      EncodeU32(&bytes_[at + 14], prior == 0 ? uint32_t(value.size()) : 0);
      std::copy(value.begin() + long(done), value.begin() + long(done + take), &bytes_[at + 18]);
      done += take;
      prior = at;
    } while (done < value.size());
    return first;
  }

  // Appends count blocks on the free chain, before its current head.
  void AddFree(int count) {
    for (int i = 0; i < count; ++i) {
      const uint32_t at = End();
      bytes_.resize(bytes_.size() + kBlock, 0);
      EncodeU32(&bytes_[at + 4], DecodeU32(&bytes_[9]));
      EncodeU32(&bytes_[9], at);
    }
  }

  const std::vector<uint8_t>& Bytes() {
    EncodeU32(&bytes_[13], End());
    return bytes_;
  }

 private:
  uint32_t End() const { return uint32_t(bytes_.size()); }
  std::vector<uint8_t> bytes_;
};

// A value's bytes as its chain in the file holds them; a chain that leaves the file ends there.
std::vector<uint8_t> ChainBytes(const std::vector<uint8_t>& blb, uint32_t first) {
  std::vector<uint8_t> value;
  auto inFile = [&](uint32_t at) { return at != 0 && size_t(at) + kBlock <= blb.size(); };
  const uint32_t length = inFile(first) ? DecodeU32(&blb[first + 14]) : 0;
  for (uint32_t at = first; inFile(at) && value.size() < length; at = DecodeU32(&blb[at + 4]))
    value.insert(value.end(), &blb[at + 18],
                 &blb[at + 18] + std::min<uint16_t>(kData, DecodeU16(&blb[at + 8])));
  return value;
}

std::vector<uint8_t> Value(size_t length, uint8_t seed) {
  std::vector<uint8_t> value(length);
  for (size_t i = 0; i < length; ++i) value[i] = uint8_t(seed + i * 7);
  return value;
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

// Where a value lives: slot and field offset in the record.
struct TValueAt {
  int Slot;
  size_t FieldAt;
  bool operator<(const TValueAt& o) const {
    return std::tie(Slot, FieldAt) < std::tie(o.Slot, o.FieldAt);
  }
};

class BlobChainTest : public testing::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    path_ = TablePath("B");
    TTableSchema schema =
        testing::Schema({Field("Id", fldInteger), Field("Notes", fldBlob, 0, fldstMemo),
                         Field("Pic", fldBlob, 0, fldstBinary)},
                        {"Id"});
    schema.BlobBlockSize = kBlock;
    CreateTable(path_, schema);
    {
      auto t = testing::OpenTable(path_, true);
      for (int id = 1; id <= 5; ++id) {
        std::vector<uint8_t> r(t->RecordBufferSize());
        t->InitRecord(r.data());
        uint8_t v[4];
        EncodeI32(v, id * 10);
        t->SetField(TFieldList::Cursor, 1, r.data(), v);
        t->AppendRecord(r.data());
      }
      t->FlushChanges(false, true, true);
    }
    // Slot 4 keeps NULLs; block numbers in the comments count from 0.
    AddValue(1, kNotesAt, Value(100, 1));  // blocks 0..2
    AddValue(2, kNotesAt, Value(46, 2));   // block 3, exactly full
    AddValue(2, kPicAt, Value(120, 3));    // blocks 4..6
    AddValue(3, kNotesAt, Value(10, 4));   // block 7
    AddValue(5, kNotesAt, Value(200, 5));  // blocks 8..12
    blob_.AddFree(2);                      // blocks 13, 14; head 14
    testing::WriteFileBytes(Blb(), blob_.Bytes());
    pristineDat_ = testing::ReadFileBytes(Dat());
    pristineBlb_ = testing::ReadFileBytes(Blb());
  }

  void AddValue(int slot, size_t fieldAt, const std::vector<uint8_t>& value) {
    const uint32_t first = blob_.AddValue(slot, value);
    testing::PatchFile(Dat(), Slot(slot) + fieldAt, {1});
    testing::PatchFile(Dat(), Slot(slot) + fieldAt + 1, I32(int32_t(first)));
    values_[{slot, fieldAt}] = value;
  }

  static uint32_t BlockAt(int k) { return uint32_t(kBlobHeaderSize) + uint32_t(k) * kBlock; }

  TTableReport Check() {
    auto t = testing::OpenTable(path_, true);
    return CheckTable(*t);
  }

  // Every row reads back, and every value but lost's holds its bytes; lost is NULL.
  void ExpectValuesBut(std::optional<TValueAt> lost) {
    {
      auto t = testing::OpenTable(path_, true);
      std::vector<uint8_t> r(t->RecordBufferSize());
      int rows = 0;
      t->First();
      while (t->Next(r.data()) == 0) ++rows;
      EXPECT_EQ(rows, 5);
    }
    // Read once the table is closed: Windows shares no file a cursor holds exclusively.
    const std::vector<uint8_t> dat = testing::ReadFileBytes(Dat());
    const std::vector<uint8_t> blb = testing::ReadFileBytes(Blb());
    ASSERT_GE(dat.size(), Slot(6));
    for (const auto& [at, value] : values_) {
      SCOPED_TRACE("slot " + std::to_string(at.Slot) + " at " + std::to_string(at.FieldAt));
      const size_t field = Slot(at.Slot) + at.FieldAt;
      if (lost && at.Slot == lost->Slot && at.FieldAt == lost->FieldAt) {
        EXPECT_EQ(dat[field], 0);
        continue;
      }
      ASSERT_EQ(dat[field], 1);
      EXPECT_EQ(ChainBytes(blb, DecodeU32(&dat[field + 1])), value);
    }
  }

  std::string Dat() const { return path_ + ".DAT"; }
  std::string Blb() const { return path_ + ".BLB"; }

  std::string path_;
  TBlobImage blob_;
  std::map<TValueAt, std::vector<uint8_t>> values_;
  std::vector<uint8_t> pristineDat_, pristineBlb_;
};

TEST_F(BlobChainTest, SoundChainsCheckCleanAndRepairChangesNothing) {
  const TTableReport check = Check();
  EXPECT_TRUE(check.Clean()) << Describe(check);
  bool summary = false;
  for (const std::string& line : check.Summary)
    summary = summary || line == "BLOB file: 15 blocks, 5 values in 13 blocks, 2 free, 0 lost";
  EXPECT_TRUE(summary);
  const TTableReport repair = RepairTable(path_);
  for (const TTableFinding& finding : repair.Findings)
    EXPECT_EQ(finding.Text.find("BLOB"), std::string::npos) << finding.Text;
  EXPECT_EQ(testing::ReadFileBytes(Blb()), pristineBlb_);
  ExpectValuesBut(std::nullopt);
}

// Each damage: what the checker says, and which value (if any) the repair makes NULL.
TEST_F(BlobChainTest, EachDamageIsNamedAndRepairLosesOnlyTheBrokenValue) {
  struct TCase {
    const char* Name;
    std::function<void()> Damage;
    std::string Fault;
    std::optional<TValueAt> Lost;
    std::string Repaired;  // expected Repaired text when no value is lost
  };
  const std::string blb = Blb(), dat = Dat();
  auto patchBlock = [blb](int k, size_t at, const std::vector<uint8_t>& bytes) {
    testing::PatchFile(blb, BlockAt(k) + at, bytes);
  };
  const TCase cases[] = {
      {"owner", [&] { patchBlock(9, 10, I32(3)); },
       "slot 5: field 'Notes': block " + std::to_string(BlockAt(9)) + " belongs to record 3",
       TValueAt{5, kNotesAt}, ""},
      {"length beyond the chain", [&] { patchBlock(3, 14, I32(60)); },
       "slot 2: field 'Notes': the chain ends 14 bytes before its length 60", TValueAt{2, kNotesAt},
       ""},
      {"short block",
       [&] {
         patchBlock(1, 8, {10, 0});
       },
       "slot 1: field 'Notes': block " + std::to_string(BlockAt(1)) +
           " holds 10 bytes where 46 are due",
       TValueAt{1, kNotesAt}, ""},
      {"link past the end offset", [&] { patchBlock(4, 4, I32(int32_t(BlockAt(40)))); },
       "slot 2: field 'Pic': the link of block " + std::to_string(BlockAt(4)) + " names block " +
           std::to_string(BlockAt(40)) + ", past the BLOB file's end offset",
       TValueAt{2, kPicAt}, ""},
      {"link off a block boundary", [&] { patchBlock(8, 4, I32(int32_t(BlockAt(9) + 3))); },
       "which is no block's start", TValueAt{5, kNotesAt}, ""},
      {"cycle", [&] { patchBlock(10, 4, I32(int32_t(BlockAt(9)))); },
       "slot 5: field 'Notes': the link of block " + std::to_string(BlockAt(10)) + " names block " +
           std::to_string(BlockAt(9)) + " again (a cycle)",
       TValueAt{5, kNotesAt}, ""},
      {"block in two values",
       [&] { testing::PatchFile(dat, Slot(2) + kPicAt + 1, I32(int32_t(BlockAt(3)))); },
       "slot 2: field 'Pic': block " + std::to_string(BlockAt(3)) +
           " is also in slot 2: field 'Notes''s chain",
       TValueAt{2, kPicAt}, ""},
      {"free chain into a value", [&] { patchBlock(13, 4, I32(int32_t(BlockAt(7)))); },
       "BLOB free chain: the link of free block " + std::to_string(BlockAt(13)) + " names block " +
           std::to_string(BlockAt(7)) + ", which holds slot 3: field 'Notes''s value",
       std::nullopt, "BLOB free chain: rebuilt from the 2 blocks"},
      {"free chain cycle", [&] { patchBlock(13, 4, I32(int32_t(BlockAt(14)))); }, "again (a cycle)",
       std::nullopt, "BLOB free chain: rebuilt from the 2 blocks"},
      {"lost blocks", [&] { testing::PatchFile(blb, 9, I32(0)); },
       "BLOB file: block " + std::to_string(BlockAt(13)) +
           " is in no value's chain and not on the free chain",
       std::nullopt, "BLOB free chain: rebuilt from the 2 blocks"},
      {"end offset past the file", [&] { testing::PatchFile(blb, 13, I32(int32_t(BlockAt(18)))); },
       "BLOB file header: end offset " + std::to_string(BlockAt(18)) +
           " is past the end of the file",
       std::nullopt,
       "BLOB file header: end offset " + std::to_string(BlockAt(18)) + " -> " +
           std::to_string(BlockAt(15))},
      {"prior link", [&] { patchBlock(10, 0, I32(0)); },
       "slot 5: field 'Notes': block " + std::to_string(BlockAt(10)) +
           " names 0 as its prior block instead of " + std::to_string(BlockAt(9)),
       std::nullopt, "as its prior block instead of"},
      {"chain past its length", [&] { patchBlock(7, 4, I32(int32_t(BlockAt(14)))); },
       "slot 3: field 'Notes': the chain goes on past its length", std::nullopt,
       "the chain goes on past its length"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::WriteFileBytes(dat, pristineDat_);
    testing::WriteFileBytes(blb, pristineBlb_);
    c.Damage();
    const TTableReport check = Check();
    EXPECT_TRUE(Mentions(check, TFindingKind::Fault, c.Fault)) << Describe(check);
    const TTableReport repair = RepairTable(path_);
    if (c.Lost) {
      const std::string field = c.Lost->FieldAt == kNotesAt ? "Notes" : "Pic";
      EXPECT_TRUE(Mentions(repair, TFindingKind::Lost,
                           "slot " + std::to_string(c.Lost->Slot) + ": field '" + field + "'"))
          << Describe(repair);
      EXPECT_TRUE(Mentions(repair, TFindingKind::Lost, "; the value is now NULL"));
    } else {
      EXPECT_TRUE(Mentions(repair, TFindingKind::Repaired, c.Repaired)) << Describe(repair);
      for (const TTableFinding& finding : repair.Findings)
        EXPECT_NE(finding.Kind, TFindingKind::Lost) << finding.Text;
    }
    const TTableReport after = Check();
    EXPECT_TRUE(after.Clean()) << Describe(after);
    ExpectValuesBut(c.Lost);
  }
}

// Of two records with one primary key, repair keeps the one that needed no mend: a record whose
// Blob value it made NULL did need one.
TEST_F(BlobChainTest, ARecordThatLostABlobValueLosesADuplicateKeyToASoundOne) {
  testing::PatchFile(Dat(), Slot(3) + 10, I32(10));    // slot 3 takes slot 1's Id
  testing::PatchFile(Blb(), BlockAt(1) + 10, I32(4));  // slot 1's Notes chain breaks
  const TTableReport repair = RepairTable(path_);
  EXPECT_TRUE(Mentions(repair, TFindingKind::Lost, "slot 1: field 'Notes'")) << Describe(repair);
  EXPECT_TRUE(Mentions(repair, TFindingKind::Lost,
                       "slot 1: deleted, its key in the primary index is also slot 3's"))
      << Describe(repair);
  EXPECT_TRUE(Check().Clean());
}

// A row that a duplicate key costs gives its BLOB blocks back to the free chain.
TEST_F(BlobChainTest, ARowDeletedForADuplicateKeyFreesItsBlobBlocks) {
  testing::PatchFile(Dat(), Slot(3) + 10, I32(20));  // slot 3 takes slot 2's Id
  const TTableReport repair = RepairTable(path_);
  EXPECT_TRUE(Mentions(repair, TFindingKind::Lost,
                       "slot 3: deleted, its key in the primary index is also slot 2's"))
      << Describe(repair);
  const TTableReport check = Check();
  EXPECT_TRUE(check.Clean()) << Describe(check);
  bool summary = false;
  for (const std::string& line : check.Summary)
    summary = summary || line == "BLOB file: 15 blocks, 4 values in 12 blocks, 3 free, 0 lost";
  EXPECT_TRUE(summary) << Describe(check);
}

// Bytes past the end offset (a write of new blocks whose header write failed) are no blocks of
// the table: the next new block goes to the end offset, over them.
TEST_F(BlobChainTest, BytesPastTheEndOffsetAreNotBlocks) {
  testing::AppendFile(Blb(), std::vector<uint8_t>(3 * kBlock + 5, 0xEE));
  const TTableReport check = Check();
  EXPECT_TRUE(check.Clean()) << Describe(check);
}

// A first block whose stored length is 0 gives an empty value, read without copying a byte.
TEST_F(BlobChainTest, AChainThatClaimsNoBytesReadsAsAnEmptyValue) {
  testing::PatchFile(Blb(), BlockAt(7) + 14, I32(0));  // slot 3's Notes, one block
  auto t = testing::OpenTable(path_, true);
  std::vector<uint8_t> r(t->RecordBufferSize());
  t->First();
  for (int row = 0; row < 3; ++row) ASSERT_EQ(t->Next(r.data()), 0);
  constexpr int kNotes = 2;
  ASSERT_EQ(t->OpenBlob(TFieldList::Cursor, kNotes, r.data(), kBlobRead), 0);
  uint32_t size = 1;
  EXPECT_EQ(t->GetBlobSize(TFieldList::Cursor, kNotes, r.data(), size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(t->CloseBlob(TFieldList::Cursor, kNotes, r.data()), 0);
}

// A reference in a record buffer that is the smallest integer (damage read from a file) names no
// open BLOB: the calls answer with an error instead of negating it.
TEST_F(BlobChainTest, TheSmallestReferenceNamesNoOpenBlob) {
  auto t = testing::OpenTable(path_, true);
  std::vector<uint8_t> r(t->RecordBufferSize());
  t->First();
  ASSERT_EQ(t->Next(r.data()), 0);
  constexpr int kNotes = 2;
  const TFieldDescriptor& notes = t->GetFieldDescriptor(TFieldList::Cursor, kNotes);
  EncodeI32(r.data() + notes.Offset + 1, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(t->OpenBlob(TFieldList::Cursor, kNotes, r.data(), kBlobRead), kErrInvalidBlobOffset);
  uint32_t size = 0;
  EXPECT_NE(t->GetBlobSize(TFieldList::Cursor, kNotes, r.data(), size), 0);
}

}  // namespace
}  // namespace korvel
