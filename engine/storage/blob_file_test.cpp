/*
 * Checks the BLOB file through a data-file cursor, and by reading the .BLB bytes directly.
 * BlobRows drives records the way a dataset does: it opens each Blob field's BLOB in one shared
 * record buffer, writes it, posts the record and closes the BLOBs. ExpectSoundChains, BlockAt and
 * the free-chain helpers walk the stored layout, which is only readable for plain tables. The
 * checks cover block filling, freeing and reuse, read and length limits, handle limits and
 * scrambling. They also cover damaged chains, a random model, failed writes, crash points,
 * exclusive cursors, and two cursors or two child processes sharing one table.
 */
#include "engine/storage/blob_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <fstream>

#include "engine/base/coding.h"
#include "engine/base/file_session.h"
#include "engine/storage/data_file.h"
#include "engine/storage/record.h"
#include "engine/storage/table_check.h"
#include "engine/storage/table_create.h"
#include "engine/storage/table_repair.h"
#include "testing/child.h"
#include "testing/file_bytes.h"
#include "testing/table_fixture.h"

namespace korvel {
namespace {

using testing::EngineErrorOf;
using testing::ReadFileBytes;

// Field numbers follow the schema order of BlobSchema; kCursor selects the cursor's field list for
// every SetField, GetField and BLOB call below.
constexpr int kId = 1, kNotes = 2, kData = 3;
constexpr TFieldList kCursor = TFieldList::Cursor;

// Id Integer (primary key), Notes memo, Data binary.
TTableSchema BlobSchema(uint32_t blockSize = 0, const std::string& password = {}) {
  // blockSize and password go into the schema as given. The tables made with 0 see 512-byte
  // blocks, as the offsets checked in the first tests show.
  TTableSchema s = testing::Schema({testing::Field("Id", fldInteger),
                                    testing::Field("Notes", fldBlob, 0, fldstMemo),
                                    testing::Field("Data", fldBlob, 0, fldstBinary)},
                                   {"Id"});
  s.BlobBlockSize = blockSize;
  s.Password = password;
  return s;
}

// A byte pattern that depends on seed and position. The (i >> 8) term shifts each 256-byte run, so
// runs differ: with seed 0, byte 0 is 0 and byte 256 is (256 * 131 + 1) & 0xFF = 1. A value cut
// off at a wrong block boundary therefore compares unequal.
std::string Bytes(size_t length, uint32_t seed) {
  std::string s(length, '\0');
  for (size_t i = 0; i < length; ++i) s[i] = char((i * 131 + seed * 7919 + (i >> 8)) & 0xFF);
  return s;
}

// Rows of a BLOB table through one cursor, the way a dataset drives it: open the field's BLOB in
// the record buffer, write, post, close.
class BlobRows {
 public:
  // One record buffer serves every call, so Find and Append overwrite whatever it held, including
  // an open BLOB's negated handle.
  explicit BlobRows(TDataFile& table) : t_(table), buf_(table.RecordBufferSize()) {}

  uint8_t* Buffer() { return buf_.data(); }

  // The BLOBs stay open until AppendRecord has posted the record, because the save reads their
  // in-memory values. They are closed on failure too, so a failed append does not leave handles
  // counting toward the limit of 64 open BLOBs.
  void Append(int32_t id, const std::map<int, std::string>& values) {
    t_.InitRecord(Buffer());
    t_.SetField(kCursor, kId, Buffer(), &id);
    for (const auto& [field, value] : values) Write(field, value);
    try {
      t_.AppendRecord(Buffer());
    } catch (...) {
      CloseAll(values);
      throw;
    }
    CloseAll(values);
  }

  // Builds a key buffer holding only Id and searches by it. The result is false when no record
  // matches or when reading the found record into the shared buffer returns an error.
  bool Find(int32_t id) {
    std::vector<uint8_t> key(t_.RecordBufferSize());
    t_.InitRecord(key.data());
    t_.SetField(kCursor, kId, key.data(), &id);
    if (!t_.FindKey(false, key.data(), 1, false, 0, nullptr)) return false;
    return t_.GetCurrentRecord(Buffer(), false) == 0;
  }

  // nullopt means no record with that id; an existing record with no value yields an empty string.
  std::optional<std::string> Value(int32_t id, int field) {
    if (!Find(id)) return std::nullopt;
    return Read(field);
  }

  // The value of a field of the record in the buffer.
  std::string Read(int field) {
    EXPECT_EQ(t_.OpenBlob(kCursor, field, Buffer(), kBlobRead), 0);
    uint32_t size = 0;
    EXPECT_EQ(t_.GetBlobSize(kCursor, field, Buffer(), size), 0);
    std::string value(size, '\0');
    uint32_t got = 0;
    EXPECT_EQ(t_.ReadBlob(kCursor, field, Buffer(), 0, size, value.data(), got), 0);
    EXPECT_EQ(got, size);
    EXPECT_EQ(t_.CloseBlob(kCursor, field, Buffer()), 0);
    return value;
  }

  // The record is read again with true before its fields change. As in Append, the BLOBs are
  // closed whether or not ModifyRecord throws.
  void Set(int32_t id, const std::map<int, std::string>& values) {
    ASSERT_TRUE(Find(id)) << id;
    ASSERT_EQ(t_.GetCurrentRecord(Buffer(), true), 0);
    for (const auto& [field, value] : values) Write(field, value);
    try {
      t_.ModifyRecord(Buffer());
    } catch (...) {
      CloseAll(values);
      throw;
    }
    CloseAll(values);
  }

  void Delete(int32_t id) {
    ASSERT_TRUE(Find(id)) << id;
    t_.DeleteRecord();
  }

  // The four stored bytes of the field: the offset of the chain's first block, 0 when the value
  // has no blocks. 0 is also returned when the record is missing.
  uint32_t Reference(int32_t id, int field) {
    if (!Find(id)) return 0;
    uint8_t ref[4];
    t_.GetField(kCursor, field, Buffer(), ref);
    return DecodeU32(ref);
  }

 private:
  // Truncating to 0 first makes the write replace the old value; otherwise a shorter value would
  // keep the old tail. An ASSERT failure here returns from Write only, not from the calling test.
  void Write(int field, const std::string& value) {
    ASSERT_EQ(t_.OpenBlob(kCursor, field, Buffer(), kBlobWrite), 0);
    ASSERT_EQ(t_.TruncateBlob(kCursor, field, Buffer(), 0), 0);
    ASSERT_EQ(t_.WriteBlob(kCursor, field, Buffer(), 0, uint32_t(value.size()), value.data()), 0);
  }
  void CloseAll(const std::map<int, std::string>& values) {
    for (const auto& entry : values) EXPECT_EQ(t_.CloseBlob(kCursor, entry.first, Buffer()), 0);
  }

  TDataFile& t_;
  std::vector<uint8_t> buf_;
};

// One block of a plain BLOB file as stored.
struct TStoredBlock {
  // Prior and Next link the chain (0 at its ends). Owner is the physical record number. Length is
  // the whole value's length, kept in the first block. Used counts the data bytes in this block.
  uint32_t Prior, Next, Owner, Length;
  uint16_t Used;
};

// The 18-byte block header: Prior at 0, Next at 4, Used (16 bits) at 8, Owner at 10, Length at 14.
// Data fills block size - 18 bytes, 494 with 512-byte blocks. The caller keeps offset + 18 within
// the file, and scrambled tables cannot be read this way.
TStoredBlock BlockAt(const std::vector<uint8_t>& file, uint32_t offset) {
  const uint8_t* p = &file[offset];
  return {DecodeU32(p), DecodeU32(p + 4), DecodeU32(p + 10), DecodeU32(p + 14), DecodeU16(p + 8)};
}

// What one ExpectSoundChains walk found: record chains, blocks on the free chain, and the header's
// end offset.
struct TChainCount {
  size_t Chains = 0;
  size_t FreeBlocks = 0;
  uint32_t EndOffset = 0;
};

// Walks, in the BLOB file as stored (a plain table), the chain of every Blob field of every
// record and the free chain: each chain belongs to its record and its lengths add up; every
// block between the header and the end offset lies in exactly one chain (none lost, none
// shared).
TChainCount ExpectSoundChains(TDataFile& table) {
  const std::vector<uint8_t> file = ReadFileBytes(TableBlobFileName(table.FileName()));
  TChainCount count;
  if (file.size() < kBlobHeaderSize) {
    ADD_FAILURE() << "BLOB file of " << file.size() << " bytes";
    return count;
  }
  // The data bytes a block holds: 512 - 18 = 494 for the default size.
  const uint32_t block = table.BlobBlockSize();
  const uint32_t data = block - 18;
  count.EndOffset = DecodeU32(&file[13]);
  // New blocks are appended at the end offset, so a sound file has no bytes past it and no gap
  // before it.
  EXPECT_EQ(file.size(), count.EndOffset) << "the file ends at the end offset";
  // Maps each block offset to the first chain that claimed it; a second claim fails emplace and is
  // reported as a shared block.
  std::map<uint32_t, std::string> owner;  // block -> who holds it
  // A pointer is rejected outside [512, end offset) or off a block boundary; with 512-byte blocks,
  // 1000 fails because (1000 - 512) % 512 = 488. Returning false on a second claim also stops the
  // walk when a chain loops back on itself.
  auto take = [&](uint32_t at, const std::string& who) {
    if (at < kBlobHeaderSize || at >= count.EndOffset || (at - kBlobHeaderSize) % block != 0) {
      ADD_FAILURE() << who << " points at " << at;
      return false;
    }
    auto [it, added] = owner.emplace(at, who);
    if (!added) ADD_FAILURE() << "block " << at << " held by " << it->second << " and " << who;
    return added;
  };
  std::vector<uint8_t> record(table.RecordBufferSize());
  table.First();
  while (table.Next(record.data()) == 0) {
    // The physical record number from the record's link field; every block of the record's chains
    // must carry it as Owner.
    const uint32_t number = DecodeU32(&record[kRecordLinkOffset]);
    for (const TFieldDescriptor& field : table.Fields(TFieldList::Stored)) {
      if (!field.IsBlob()) continue;
      // A stored Blob field is an indicator byte followed by the 4-byte reference. The indicator
      // must be 1 exactly when the reference is nonzero.
      uint32_t at = DecodeU32(&record[field.Offset + 1]);
      EXPECT_EQ(record[field.Offset], at != 0 ? 1 : 0) << "indicator of record " << number;
      if (at == 0) continue;
      ++count.Chains;
      const std::string who = "record " + std::to_string(number) + " field " + field.Name;
      // Only the first block holds the value's length; later blocks must hold 0, as checked below.
      const uint32_t length = BlockAt(file, at).Length;
      uint32_t sum = 0, prior = 0, blocks = 0;
      while (at != 0 && take(at, who)) {
        const TStoredBlock b = BlockAt(file, at);
        EXPECT_EQ(b.Owner, number) << who;
        EXPECT_EQ(b.Prior, prior) << who;
        EXPECT_LE(b.Used, data) << who;
        if (blocks > 0) {
          EXPECT_EQ(b.Length, 0u) << who;
        }
        sum += b.Used;
        ++blocks;
        prior = at;
        at = b.Next;
      }
      EXPECT_EQ(sum, length) << who;
      // A chain has ceil(length / data) blocks: 495 bytes over 494-byte blocks take 2. A chain
      // with spare whole blocks therefore fails here even when its Used bytes add up.
      EXPECT_EQ(blocks, length / data + (length % data ? 1 : 0)) << who;
    }
  }
  // The free chain is followed through Next only; the Prior and Owner of free blocks are not
  // checked.
  for (uint32_t at = DecodeU32(&file[9]); at != 0 && take(at, "the free chain");
       at = BlockAt(file, at).Next)
    ++count.FreeBlocks;
  // Every block slot from 512 to the end offset must be claimed exactly once. With an end of 2048
  // and 512-byte blocks that is (2048 - 512) / 512 = 3 blocks.
  EXPECT_EQ(owner.size(), (count.EndOffset - kBlobHeaderSize) / block) << "blocks lost";
  return count;
}

class BlobTest : public testing::TableTest {
 protected:
  // Creates the table at the fixture's path and opens it, exclusively when asked.
  std::unique_ptr<TDataFile> Make(uint32_t blockSize = 0, bool exclusive = false) {
    CreateTable(TablePath(), BlobSchema(blockSize));
    return testing::OpenTable(TablePath(), exclusive);
  }
  std::vector<uint8_t> BlobFileBytes() { return ReadFileBytes(TableBlobFileName(TablePath())); }
};

// 494 bytes fill one block exactly, so the file is 512 + 512 bytes. 495 bytes need a second block,
// at 1536, holding 1 byte, with Length 0 and Prior pointing back to 1024.
TEST_F(BlobTest, ValuesFillBlocksOfBlockSizeLess18Bytes) {
  auto table = Make();
  BlobRows rows(*table);
  rows.Append(1, {{kNotes, Bytes(494, 1)}});
  EXPECT_EQ(rows.Reference(1, kNotes), 512u) << "the first block goes to offset 512";
  auto file = BlobFileBytes();
  ASSERT_EQ(file.size(), 1024u) << "one block holds 494 bytes";
  EXPECT_EQ(BlockAt(file, 512).Length, 494u);
  EXPECT_EQ(BlockAt(file, 512).Used, 494u);
  EXPECT_EQ(BlockAt(file, 512).Next, 0u);

  rows.Append(2, {{kNotes, Bytes(495, 2)}});
  file = BlobFileBytes();
  ASSERT_EQ(file.size(), 2048u) << "495 bytes take two blocks";
  EXPECT_EQ(BlockAt(file, 1024).Length, 495u);
  EXPECT_EQ(BlockAt(file, 1024).Next, 1536u);
  EXPECT_EQ(BlockAt(file, 1536).Length, 0u);
  EXPECT_EQ(BlockAt(file, 1536).Used, 1u);
  EXPECT_EQ(BlockAt(file, 1536).Prior, 1024u);
  EXPECT_EQ(rows.Value(1, kNotes), Bytes(494, 1));
  EXPECT_EQ(rows.Value(2, kNotes), Bytes(495, 2));
  // A Data field never written reads back as an empty value.
  EXPECT_EQ(rows.Value(2, kData), "");
  ExpectSoundChains(*table);
}

// 3 * 494 bytes take blocks 512, 1024 and 1536. The 10-byte replacement gets a new block at 2048
// instead of reusing one, and the three old blocks are freed after the record is written.
TEST_F(BlobTest, ShrinkingAndTruncatingFreeTheBlocksNoLongerUsed) {
  auto table = Make();
  BlobRows rows(*table);
  rows.Append(1, {{kNotes, Bytes(3 * 494, 1)}});
  rows.Set(1, {{kNotes, Bytes(10, 2)}});
  auto file = BlobFileBytes();
  EXPECT_EQ(rows.Reference(1, kNotes), 512u + 3 * 512) << "a saved value takes new blocks";
  EXPECT_EQ(BlockAt(file, 2048).Next, 0u);
  EXPECT_EQ(BlockAt(file, 2048).Length, 10u);
  EXPECT_EQ(ExpectSoundChains(*table).FreeBlocks, 3u) << "the old chain is freed";
  EXPECT_EQ(rows.Value(1, kNotes), Bytes(10, 2));

  rows.Set(1, {{kNotes, ""}});
  EXPECT_EQ(rows.Reference(1, kNotes), 0u);
  uint8_t ref[4];
  // GetField returns true for a null field: an empty value keeps no chain, reads as null, and its
  // block goes to the free chain, making 4.
  EXPECT_TRUE(table->GetField(kCursor, kNotes, rows.Buffer(), ref)) << "no value is null";
  EXPECT_EQ(ExpectSoundChains(*table).FreeBlocks, 4u);

  // Growing again takes the free blocks before the file grows.
  rows.Set(1, {{kNotes, Bytes(2 * 494, 3)}, {kData, Bytes(100, 4)}});
  // The new values need 2 blocks (988 bytes) and 1 block (100 bytes), all taken from the 4 free
  // blocks. One stays free and the end offset stays at 512 + 4 * 512.
  const TChainCount after = ExpectSoundChains(*table);
  EXPECT_EQ(after.FreeBlocks, 1u);
  EXPECT_EQ(after.EndOffset, 512u + 4 * 512);
}

// Deleting record 1 frees ceil(1000 / 494) = 3 plus ceil(600 / 494) = 2 blocks, which is 5.
// Setting record 2's Notes to null frees its single block, which is 6.
TEST_F(BlobTest, DeletedAndClearedValuesGiveTheirChainsBack) {
  auto table = Make();
  BlobRows rows(*table);
  rows.Append(1, {{kNotes, Bytes(1000, 1)}, {kData, Bytes(600, 2)}});
  rows.Append(2, {{kNotes, Bytes(50, 3)}});
  rows.Delete(1);
  EXPECT_EQ(ExpectSoundChains(*table).FreeBlocks, 5u);
  // A value cleared by setting the field to null, without opening its BLOB.
  ASSERT_TRUE(rows.Find(2));
  ASSERT_EQ(table->GetCurrentRecord(rows.Buffer(), true), 0);
  table->SetField(kCursor, kNotes, rows.Buffer(), nullptr);
  table->ModifyRecord(rows.Buffer());
  EXPECT_EQ(ExpectSoundChains(*table).FreeBlocks, 6u);
  EXPECT_EQ(rows.Value(2, kNotes), "");
}

// The value is 1000 bytes long. At offset 999 only 1 of 10 bytes remains, and at 1000 or beyond
// nothing does; each short read still reports kErrEndOfBlob with the count actually copied.
TEST_F(BlobTest, ReadsPastTheEndReturnWhatRemainsAnd8711) {
  auto table = Make();
  BlobRows rows(*table);
  rows.Append(1, {{kNotes, Bytes(1000, 1)}});
  ASSERT_TRUE(rows.Find(1));
  uint8_t* buf = rows.Buffer();
  ASSERT_EQ(table->OpenBlob(kCursor, kNotes, buf, kBlobRead), 0);
  struct Case {
    uint32_t offset, count, read;
    TEngineErrorCode code;
  };
  for (const Case c : {Case{0, 1000, 1000, 0}, Case{990, 10, 10, 0}, Case{999, 10, 1, kErrEndOfBlob},
                       Case{1000, 10, 0, kErrEndOfBlob}, Case{5000, 1, 0, kErrEndOfBlob}}) {
    std::string dest(c.count, '\0');
    // Preset to 99 so that a read which leaves the count untouched fails the check.
    uint32_t got = 99;
    EXPECT_EQ(table->ReadBlob(kCursor, kNotes, buf, c.offset, c.count, dest.data(), got), c.code)
        << c.offset;
    EXPECT_EQ(got, c.read) << c.offset;
    // std::min keeps substr inside the 1000-byte expectation for the offset 5000 case.
    EXPECT_EQ(dest.substr(0, got), Bytes(1000, 1).substr(std::min(c.offset, 1000u), got));
  }
  EXPECT_EQ(table->CloseBlob(kCursor, kNotes, buf), 0);
}

// Each of 64 fresh buffers holds its own open BLOB, so the 65th open fails with kErrTooManyBlobs.
TEST_F(BlobTest, HandlesAndFieldsAreChecked) {
  auto table = Make();
  BlobRows rows(*table);
  rows.Append(1, {{kNotes, "x"}});
  std::vector<std::vector<uint8_t>> buffers(65, std::vector<uint8_t>(table->RecordBufferSize()));
  for (int i = 0; i < 64; ++i) {
    table->InitRecord(buffers[size_t(i)].data());
    ASSERT_EQ(table->OpenBlob(kCursor, kNotes, buffers[size_t(i)].data(), kBlobWrite), 0) << i;
  }
  table->InitRecord(buffers[64].data());
  EXPECT_EQ(table->OpenBlob(kCursor, kNotes, buffers[64].data(), kBlobWrite), kErrTooManyBlobs);
  uint8_t* open = buffers[0].data();
  // Opening a field whose buffer already names an open BLOB succeeds, and a single CloseBlob then
  // closes it; a second close finds no handle.
  EXPECT_EQ(table->OpenBlob(kCursor, kNotes, open, kBlobWrite), 0) << "already open";
  EXPECT_TRUE(table->IsBlobOpen(kCursor, kNotes, open));
  EXPECT_EQ(table->CloseBlob(kCursor, kNotes, open), 0);
  EXPECT_FALSE(table->IsBlobOpen(kCursor, kNotes, open));
  EXPECT_EQ(table->CloseBlob(kCursor, kNotes, open), kErrInvalidBlobHandle) << "closed twice";
  uint32_t size = 0, got = 0;
  char byte = 0;
  EXPECT_EQ(table->GetBlobSize(kCursor, kNotes, open, size), kErrInvalidBlobHandle);
  EXPECT_EQ(table->ReadBlob(kCursor, kNotes, open, 0, 1, &byte, got), kErrInvalidBlobHandle);
  EXPECT_EQ(table->WriteBlob(kCursor, kNotes, open, 0, 1, &byte), kErrInvalidBlobHandle);
  EXPECT_EQ(table->TruncateBlob(kCursor, kNotes, open, 0), kErrInvalidBlobHandle);
  // Id is not a Blob field, so BLOB calls on it fail with kErrInvalidBlobField rather than a
  // handle error.
  EXPECT_EQ(table->OpenBlob(kCursor, kId, open, kBlobRead), kErrInvalidBlobField);
  EXPECT_EQ(table->GetBlobSize(kCursor, kId, open, size), kErrInvalidBlobField);
  // A negative reference that names no open BLOB.
  const int32_t stale = -12345;
  table->SetField(kCursor, kNotes, open, &stale);
  EXPECT_EQ(table->OpenBlob(kCursor, kNotes, open, kBlobRead), kErrInvalidBlobOffset);
  EXPECT_EQ(EngineErrorOf([&] { table->AppendRecord(open); }), kErrInvalidBlobOffset);
}

// An open BLOB's field is null while its value is empty. Writing 2 bytes at offset 3 makes it 5
// bytes long, with zeros in bytes 0 to 2, and truncating to 0 makes it null again.
TEST_F(BlobTest, NullnessOfAnOpenBlobFollowsItsBytes) {
  auto table = Make();
  BlobRows rows(*table);
  uint8_t* buf = rows.Buffer();
  table->InitRecord(buf);
  ASSERT_EQ(table->OpenBlob(kCursor, kNotes, buf, kBlobWrite), 0);
  EXPECT_TRUE(table->GetField(kCursor, kNotes, buf, nullptr));
  ASSERT_EQ(table->WriteBlob(kCursor, kNotes, buf, 3, 2, "ab"), 0);
  EXPECT_FALSE(table->GetField(kCursor, kNotes, buf, nullptr));
  uint32_t size = 0;
  EXPECT_EQ(table->GetBlobSize(kCursor, kNotes, buf, size), 0);
  EXPECT_EQ(size, 5u) << "a write past the end grows the value with zeros";
  ASSERT_EQ(table->TruncateBlob(kCursor, kNotes, buf, 0), 0);
  EXPECT_TRUE(table->GetField(kCursor, kNotes, buf, nullptr));
  EXPECT_EQ(table->CloseBlob(kCursor, kNotes, buf), 0);
}

// The save happens at ModifyRecord while the BLOB is still open; closing afterwards keeps the
// saved value. Reopening the table reads the patched bytes from the file, not from the cursor's
// memory.
TEST_F(BlobTest, WritingInsideAValueStoresTheNewBytes) {
  auto table = Make();
  BlobRows rows(*table);
  rows.Append(1, {{kNotes, Bytes(1200, 1)}});
  ASSERT_TRUE(rows.Find(1));
  ASSERT_EQ(table->GetCurrentRecord(rows.Buffer(), true), 0);
  ASSERT_EQ(table->OpenBlob(kCursor, kNotes, rows.Buffer(), kBlobWrite), 0);
  ASSERT_EQ(table->WriteBlob(kCursor, kNotes, rows.Buffer(), 600, 4, "WXYZ"), 0);
  table->ModifyRecord(rows.Buffer());
  EXPECT_EQ(table->CloseBlob(kCursor, kNotes, rows.Buffer()), 0);
  std::string expected = Bytes(1200, 1);
  expected.replace(600, 4, "WXYZ");
  table.reset();
  table = testing::OpenTable(TablePath());
  BlobRows again(*table);
  EXPECT_EQ(again.Value(1, kNotes), expected);
  ExpectSoundChains(*table);
}

// Record 1's value is opened for writing, changed and appended as record 2. Record 2 gets a chain
// of its own, and record 1 keeps its old bytes.
TEST_F(BlobTest, ACopiedRecordGetsChainsOfItsOwn) {
  auto table = Make();
  BlobRows rows(*table);
  rows.Append(1, {{kNotes, Bytes(700, 1)}});
  ASSERT_TRUE(rows.Find(1));
  // The copy opens record 1's value for writing, changes a byte and is appended as record 2.
  ASSERT_EQ(table->OpenBlob(kCursor, kNotes, rows.Buffer(), kBlobWrite), 0);
  ASSERT_EQ(table->WriteBlob(kCursor, kNotes, rows.Buffer(), 0, 1, "!"), 0);
  const int32_t id = 2;
  table->SetField(kCursor, kId, rows.Buffer(), &id);
  table->AppendRecord(rows.Buffer());
  EXPECT_EQ(table->CloseBlob(kCursor, kNotes, rows.Buffer()), 0);
  std::string changed = Bytes(700, 1);
  changed[0] = '!';
  EXPECT_EQ(rows.Value(1, kNotes), Bytes(700, 1));
  EXPECT_EQ(rows.Value(2, kNotes), changed);
  EXPECT_EQ(ExpectSoundChains(*table).Chains, 2u);

  // Copies that carry record 1's stored reference without opening it: appended as record 3, and
  // given to record 2 by a modification.
  ASSERT_TRUE(rows.Find(1));
  const int32_t three = 3;
  table->SetField(kCursor, kId, rows.Buffer(), &three);
  table->AppendRecord(rows.Buffer());
  // Keeps the buffer's Notes reference, because Find overwrites the shared buffer before record 2
  // is changed.
  const std::vector<uint8_t> one(rows.Buffer(), rows.Buffer() + table->RecordBufferSize());
  ASSERT_TRUE(rows.Find(2));
  ASSERT_EQ(table->GetCurrentRecord(rows.Buffer(), true), 0);
  uint8_t reference[4];
  table->GetField(kCursor, kNotes, one.data(), reference);
  table->SetField(kCursor, kNotes, rows.Buffer(), reference);
  table->ModifyRecord(rows.Buffer());
  // Every record reads record 1's bytes. ExpectSoundChains finds 3 chains and no shared block, so
  // each copy made through a stored reference got its own chain.
  for (int32_t row : {1, 2, 3}) EXPECT_EQ(rows.Value(row, kNotes), Bytes(700, 1)) << row;
  const TChainCount count = ExpectSoundChains(*table);
  EXPECT_EQ(count.Chains, 3u);
  // Record 2's previous 700-byte chain had ceil(700 / 494) = 2 blocks, and both are free now.
  EXPECT_EQ(count.FreeBlocks, 2u) << "record 2's own chain was released";
  // The copies made from stored references leave no BLOB open.
  EXPECT_EQ(table->BlobFile().OpenBlobCount(), 0u);
}

// The password goes to the session so that opening the table can unscramble it. The inner scope
// closes the cursor before the file bytes are read.
TEST_F(BlobTest, PasswordTablesScrambleTheirBlocks) {
  CreateTable(TablePath(), BlobSchema(0, "secret"));
  GetCurrentFileSession()->AddPassword("secret");
  const std::string value(900, 'Q');
  {
    auto table = testing::OpenTable(TablePath());
    BlobRows(*table).Append(1, {{kNotes, value}});
  }
  const std::vector<uint8_t> file = BlobFileBytes();
  // None of the file's bytes may match the first 16 bytes of the value.
  EXPECT_EQ(std::search(file.begin(), file.end(), value.begin(), value.begin() + 16), file.end())
      << "the value is not stored in the clear";
  auto table = testing::OpenTable(TablePath());
  EXPECT_EQ(BlobRows(*table).Value(1, kNotes), value);
}

// The u32 at offset 4 of the data file is treated here as the BLOB block size. 18 or less leaves
// no data bytes and fails at open with kErrBlobDefinition, while 19 leaves 1 byte per block, so
// the 16-character value takes 16 blocks.
TEST_F(BlobTest, ABlockSizeWithoutRoomForDataIsRefusedAtOpen) {
  CreateTable(TablePath(), BlobSchema());
  for (uint32_t size : {18u, 10u, 1u}) {
    testing::PatchU32(TablePath() + ".DAT", 4, size);
    EXPECT_EQ(EngineErrorOf([&] { testing::OpenTable(TablePath()); }), kErrBlobDefinition) << size;
  }
  testing::PatchU32(TablePath() + ".DAT", 4, 19);
  auto table = testing::OpenTable(TablePath());
  BlobRows rows(*table);
  rows.Append(1, {{kNotes, "one byte a block"}});
  EXPECT_EQ(rows.Value(1, kNotes), "one byte a block");
}

// Each case ends past MaxBlobLength(). offset + count beyond 32 bits (0xFFFFFFFF + 2) and a
// zero-length write at 0x80000000 are refused too. Nothing is written: the value stays 4 bytes
// long and the file keeps every byte.
TEST_F(BlobTest, ValuesTooLongForTheFileAreRefusedBeforeAnythingIsWritten) {
  auto table = Make();
  BlobRows rows(*table);
  rows.Append(1, {{kNotes, "kept"}});
  const auto before = BlobFileBytes();
  ASSERT_TRUE(rows.Find(1));
  uint8_t* buf = rows.Buffer();
  ASSERT_EQ(table->OpenBlob(kCursor, kNotes, buf, kBlobWrite), 0);
  const uint32_t limit = table->BlobFile().MaxBlobLength();
  EXPECT_LT(limit, 2000000000u);
  char byte = 'x';
  struct Case {
    uint32_t offset, count;
  };
  for (const Case c : {Case{limit, 1}, Case{0xFFFFFFFFu, 2}, Case{0x80000000u, 0}})
    EXPECT_EQ(table->WriteBlob(kCursor, kNotes, buf, c.offset, c.count, &byte),
              kErrInvalidBlobLength)
        << c.offset;
  EXPECT_EQ(table->TruncateBlob(kCursor, kNotes, buf, limit + 1), kErrInvalidBlobLength);
  uint32_t size = 0;
  EXPECT_EQ(table->GetBlobSize(kCursor, kNotes, buf, size), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(table->CloseBlob(kCursor, kNotes, buf), 0);
  EXPECT_EQ(BlobFileBytes(), before);
}

// The counter is set to the largest signed 32-bit value. The append's header write moves it by
// one, wrapping to 0x80000000 instead of failing.
TEST_F(BlobTest, TheChangeCounterWrapsAtItsLargestValue) {
  auto table = Make();
  table.reset();
  testing::PatchU32(TableBlobFileName(TablePath()), 0, 0x7FFFFFFFu);
  table = testing::OpenTable(TablePath());
  BlobRows(*table).Append(1, {{kNotes, "x"}});
  EXPECT_EQ(testing::ReadU32(TableBlobFileName(TablePath()), 0), 0x80000000u);
}

TEST_F(BlobTest, ABrokenChainIsCutWhenReleasedAndReported) {
  auto table = Make();
  std::vector<std::string> log;
  // The log callback is set between Close and Open, so it is in place for the reopen.
  table->Close();
  table->SetLogCallback([&log](const std::string& message) { log.push_back(message); });
  table->Open();
  BlobRows rows(*table);
  rows.Append(1, {{kNotes, Bytes(1000, 1)}});  // blocks 512, 1024, 1536
  rows.Append(2, {{kNotes, Bytes(10, 2)}});    // block 2048
  table->Close();
  // Record 1's first block now points into record 2's chain.
  testing::PatchU32(TableBlobFileName(TablePath()), 512 + 4, 2048);
  table->Open();
  ASSERT_TRUE(rows.Find(1));
  // The release walks from 512 to 2048 and sees another owner. It cuts the chain after 512, frees
  // only that block and reports it once, and record 2's value stays whole. Blocks 1024 and 1536
  // are left on no chain.
  rows.Delete(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Invalid intra-block pointer in BLOB file for physical record # 1, error fixed");
  EXPECT_EQ(rows.Value(2, kNotes), Bytes(10, 2));
  const auto file = BlobFileBytes();
  EXPECT_EQ(DecodeU32(&file[9]), 512u) << "only the first block was freed";
  EXPECT_EQ(BlockAt(file, 512).Next, 0u);
}

// The blob header's free-chain head and end offset as stored.
std::pair<uint32_t, uint32_t> FreeHeadAndEnd(const std::string& tablePath) {
  const std::string name = TableBlobFileName(tablePath);
  return {testing::ReadU32(name, 9), testing::ReadU32(name, 13)};
}

// The blocks on the free chain as stored (a plain table).
std::set<uint32_t> FreeBlocks(const std::string& tablePath) {
  const std::vector<uint8_t> file = ReadFileBytes(TableBlobFileName(tablePath));
  std::set<uint32_t> free;
  for (uint32_t at = DecodeU32(&file[9]); at != 0 && size_t(at) + 8 <= file.size() && free.insert(at).second;)
    at = DecodeU32(&file[at + 4]);
  return free;
}

// A fixed seed makes every run take the same steps. Block size 128 leaves 110 data bytes per
// block, so values of up to 3000 bytes make long chains. Each of the 8 batches reopens the table
// and then checks it against the model.
TEST_F(BlobTest, RandomChangesReadBackAsTheModelHoldsThem) {
  const uint32_t seed = 20261217;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random{seed};
  CreateTable(TablePath(), BlobSchema(128));
  std::map<int32_t, std::map<int, std::string>> model;
  int32_t nextId = 1;
  auto randomValue = [&](uint32_t most) {
    // Lengths run from 0 to most inclusive, so empty values are drawn as well.
    return Bytes(random() % (most + 1), uint32_t(random()));
  };
  for (int batch = 0; batch < 8; ++batch) {
    auto table = testing::OpenTable(TablePath());
    BlobRows rows(*table);
    for (int step = 0; step < 60; ++step) {
      const auto [freeHead, endBefore] = FreeHeadAndEnd(TablePath());
      const std::set<uint32_t> freeBefore = FreeBlocks(TablePath());
      // Only appends happen until the model holds 5 records. After that each of the 7 operations
      // is equally likely, and `it` picks a random existing record.
      const int op = model.size() < 5 ? 0 : int(random() % 7);
      const int field = random() % 2 ? kNotes : kData;
      auto it = model.empty() ? model.end()
                              : std::next(model.begin(), std::ptrdiff_t(random() % model.size()));
      if (op == 0) {  // a new record
        const int32_t id = nextId++;
        model[id] = {{kNotes, randomValue(2000)}, {kData, randomValue(600)}};
        rows.Append(id, model[id]);
      } else if (op == 1) {  // deleted
        rows.Delete(it->first);
        model.erase(it);
      } else if (op == 2) {  // replaced whole
        it->second[field] = randomValue(3000);
        rows.Set(it->first, {{field, it->second[field]}});
      } else {  // grown, shrunk, cut to nothing or changed inside, through the open BLOB
        std::string& value = it->second[field];
        ASSERT_TRUE(rows.Find(it->first));
        ASSERT_EQ(table->GetCurrentRecord(rows.Buffer(), true), 0);
        ASSERT_EQ(table->OpenBlob(kCursor, field, rows.Buffer(), kBlobWrite), 0);
        const uint32_t length = uint32_t(value.size());
        if (op == 3) {
          const std::string more = randomValue(1500);
          ASSERT_EQ(table->WriteBlob(kCursor, field, rows.Buffer(), length, uint32_t(more.size()),
                                     more.data()), 0);
          value += more;
        } else if (op == 4 || op == 5) {
          // op 4 cuts to a random shorter length (0 when the value is already empty); op 5 always
          // cuts to 0.
          const uint32_t to = op == 4 ? (length ? uint32_t(random() % length) : 0) : 0;
          ASSERT_EQ(table->TruncateBlob(kCursor, field, rows.Buffer(), to), 0);
          value.resize(to);
        } else {
          const uint32_t at = length ? uint32_t(random() % length) : 0;
          const std::string patch = randomValue(300);
          ASSERT_EQ(table->WriteBlob(kCursor, field, rows.Buffer(), at, uint32_t(patch.size()),
                                     patch.data()), 0);
          // The patch starts inside the value and may run past its end, so the model grows the
          // string first, as the BLOB grows, before replacing.
          if (value.size() < at + patch.size()) value.resize(at + patch.size());
          value.replace(at, patch.size(), patch);
        }
        table->ModifyRecord(rows.Buffer());
        ASSERT_EQ(table->CloseBlob(kCursor, field, rows.Buffer()), 0);
      }
      const auto [freeAfter, endAfter] = FreeHeadAndEnd(TablePath());
      // When a change grew the file, no block that was free before it may still be free: free
      // blocks must be used before any block is appended.
      if (endAfter > endBefore) {
        // The chains the change replaced are freed after it: only they may be free now.
        const std::set<uint32_t> freeNow = FreeBlocks(TablePath());
        for (uint32_t block : freeBefore)
          EXPECT_EQ(freeNow.count(block), 0u) << "the file grew while free blocks were left, op " << op;
      }
      (void)freeHead;
      (void)freeAfter;
    }
    // The cache's own checks run while the cursor still holds this batch's blocks.
    table->BlobFile().Cache().CheckInvariants();
    table.reset();
    table = testing::OpenTable(TablePath());
    BlobRows check(*table);
    for (const auto& [id, values] : model)
      for (const auto& [field, value] : values)
        ASSERT_EQ(check.Value(id, field), value) << "record " << id << " field " << field;
    EXPECT_EQ(table->RecordCount(), int32_t(model.size()));
    ExpectSoundChains(*table);
    // After the reopen, each value, the record count, the chain layout and the table check must
    // agree with the model.
    EXPECT_TRUE(CheckTable(*table).Clean());
  }
}

TEST_F(BlobTest, AFailedWriteDuringABlobSaveKeepsTheOldValue) {
  auto table = Make();
  BlobRows rows(*table);
  rows.Append(1, {{kNotes, Bytes(1500, 1)}, {kData, Bytes(300, 2)}});
  rows.Append(2, {{kNotes, Bytes(100, 3)}});
  const std::string blobName = TableBlobFileName(TablePath());
  // Each round fails one more write of the change, until the change needs no more writes: a
  // value that grows into new blocks, shrinks another chain and moves the free chain.
  int failing = 1;
  // Round n fails the change's n-th nonempty write; zero-count writes are not counted. The loop
  // ends at the first round where the change finishes with no failure, which is the first n past
  // the change's write count.
  for (;; ++failing) {
    const auto blobBefore = ReadFileBytes(blobName);
    const auto dataBefore = ReadFileBytes(TablePath() + ".DAT");
    int writes = 0;
    TEngineErrorCode error = 0;
    {
      testing::ScopedWriteFault fault(
          [&](const TFileHandler&, int32_t count) { return count > 0 && ++writes == failing; });
      error = EngineErrorOf([&] { rows.Set(1, {{kNotes, Bytes(2600, 4)}, {kData, Bytes(20, 5)}}); });
    }
    if (error == 0) break;
    SCOPED_TRACE("write " + std::to_string(failing));
    ASSERT_EQ(error, kErrWriteFailed);
    // A failed write leaves both files byte for byte as before, and the cursor still reads the old
    // values.
    EXPECT_TRUE(ReadFileBytes(blobName) == blobBefore);
    EXPECT_TRUE(ReadFileBytes(TablePath() + ".DAT") == dataBefore);
    EXPECT_EQ(rows.Value(1, kNotes), Bytes(1500, 1));
    EXPECT_EQ(rows.Value(1, kData), Bytes(300, 2));
    ExpectSoundChains(*table);
  }
  // Fewer rounds would mean the change wrote fewer than the records, headers and blocks it must.
  EXPECT_GT(failing, 5) << "records, data header, index header, blocks, BLOB header";
  EXPECT_EQ(rows.Value(1, kNotes), Bytes(2600, 4));
  EXPECT_EQ(rows.Value(1, kData), Bytes(20, 5));
  EXPECT_EQ(rows.Value(2, kNotes), Bytes(100, 3));
  table.reset();
  table = testing::OpenTable(TablePath());
  ExpectSoundChains(*table);
  EXPECT_TRUE(CheckTable(*table).Clean());
}

// A crash cuts a change off between two of its writes. The files as they were before each write
// of a change (taken by the fault hook, which lets the write go on) are repaired; each row must
// then be wholly as before the change or wholly as after it, BLOB values included, and the
// repair must lose nothing (an unreferenced chain is freed, not reported as a lost value).
class BlobCrashPointTest : public BlobTest {
 protected:
  using TRow = std::optional<std::pair<std::string, std::string>>;  // Notes, Data; nullopt: absent
  // allowed lists, for each row the change touches, every state a crash may leave; nullopt means
  // the row is absent. Rows not listed must keep their base value.
  struct TCase {
    const char* name;
    bool exclusive;
    std::function<void(BlobRows&)> change;
    std::map<int32_t, std::vector<TRow>> allowed;  // the rows the change touches
  };
  struct TFiles {
    std::vector<uint8_t> data, index, blob;
  };

  // Builds a present row from its Notes and Data values.
  static TRow Row(std::string notes, std::string data) { return std::pair(notes, data); }

  // Id, Notes, Data and a 250-byte String: a cursor caches fewer than 500 of these records, so
  // that an exclusive cursor's long run of appends writes records before it flushes.
  void MakeBase(const std::map<int32_t, TRow>& rows) {
    // Block size 64 leaves 46 data bytes per block, so even short values span several blocks. Each
    // case gets a fresh table name so that cases do not see each other's files.
    TTableSchema schema = BlobSchema(64);
    schema.Fields.push_back(testing::Field("Pad", fldString, 250));
    path_ = TablePath("T" + std::to_string(++tables_));
    CreateTable(path_, schema);
    auto table = testing::OpenTable(path_);
    BlobRows writer(*table);
    for (const auto& [id, row] : rows) writer.Append(id, {{kNotes, row->first}, {kData, row->second}});
  }

  TFiles Snapshot(const std::string& path) {
    return {ReadFileBytes(TableDataFileName(path)), ReadFileBytes(TableIndexFileName(path)),
            ReadFileBytes(TableBlobFileName(path))};
  }

  // The files before every write of the change, and after its end.
  std::vector<TFiles> CrashPoints(const TCase& c) {
    // The hook copies all three files before each write and returns false, so the write goes on.
    // The points are every state a crash between writes could leave, plus the final state, which
    // makes one more point than there are writes.
    std::vector<TFiles> points;
    {
      auto table = testing::OpenTable(path_, c.exclusive);
      BlobRows rows(*table);
      testing::ScopedWriteFault fault([&](const TFileHandler&, int32_t) {
        points.push_back(Snapshot(path_));
        return false;
      });
      c.change(rows);
      // The reset sits inside the fault's scope, so writes made while the cursor closes are
      // captured too.
      table.reset();  // an exclusive cursor writes the rest at its close
    }
    points.push_back(Snapshot(path_));
    return points;
  }
  std::string path_;
  int tables_ = 0;

  // Writes one snapshot under a separate name and repairs it. No finding may report a lost value,
  // and the table must then check clean. Untouched rows must equal the base, and every touched row
  // must match one of its allowed states.
  void ExpectWholeRows(const TCase& c, const std::map<int32_t, TRow>& untouched, const TFiles& files) {
    const std::string path = dir_.File("C");
    testing::WriteFileBytes(TableDataFileName(path), files.data);
    testing::WriteFileBytes(TableIndexFileName(path), files.index);
    testing::WriteFileBytes(TableBlobFileName(path), files.blob);
    const TTableReport repair = RepairTable(path);
    for (const TTableFinding& finding : repair.Findings)
      EXPECT_NE(finding.Kind, TFindingKind::Lost) << finding.Text;
    EXPECT_TRUE(CheckTable(*testing::OpenTable(path)).Clean());
    auto table = testing::OpenTable(path);
    BlobRows rows(*table);
    auto read = [&](int32_t id) -> TRow {
      if (!rows.Find(id)) return std::nullopt;
      return Row(rows.Read(kNotes), rows.Read(kData));
    };
    for (const auto& [id, row] : untouched) {
      if (!c.allowed.count(id)) {
        EXPECT_EQ(read(id), row) << "row " << id;
      }
    }
    for (const auto& [id, states] : c.allowed) {
      const TRow actual = read(id);
      EXPECT_NE(std::find(states.begin(), states.end(), actual), states.end())
          << "row " << id << (actual ? " holds a value of neither state" : " is missing");
    }
  }
};

TEST_F(BlobCrashPointTest, EveryCrashPointLeavesEachRowWhollyOldOrNew) {
  const TRow one = Row(Bytes(1500, 1), Bytes(300, 2)), two = Row(Bytes(100, 3), "");
  const TRow grown = Row(Bytes(2600, 4), Bytes(20, 5)), shrunk = Row(Bytes(10, 6), "");
  const std::map<int32_t, TRow> base = {{1, one}, {2, two}};
  std::map<int32_t, std::vector<TRow>> imported;
  // 600 imported rows, each absent or holding 40 + id % 90 bytes; id 10 holds 50 bytes.
  for (int32_t id = 10; id < 610; ++id) imported[id] = {std::nullopt, Row(Bytes(40 + id % 90, uint32_t(id)), "")};
  const TCase cases[] = {
      {"append", false, [&](BlobRows& r) { r.Append(3, {{kNotes, grown->first}, {kData, grown->second}}); },
       {{3, {std::nullopt, grown}}}},
      {"grow both values", false, [&](BlobRows& r) { r.Set(1, {{kNotes, grown->first}, {kData, grown->second}}); },
       {{1, {one, grown}}}},
      {"shrink one, clear the other", false, [&](BlobRows& r) { r.Set(1, {{kNotes, shrunk->first}, {kData, ""}}); },
       {{1, {one, shrunk}}}},
      {"delete", false, [&](BlobRows& r) { r.Delete(1); }, {{1, {one, std::nullopt}}}},
      {"exclusive appends beyond the record cache", true,
       [&](BlobRows& r) {
         // Only Notes is written, so Data reads back empty, matching each row's present state.
         for (const auto& [id, states] : imported) r.Append(id, {{kNotes, states[1]->first}});
       },
       imported},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    MakeBase(base);
    const std::vector<TFiles> points = CrashPoints(c);
    // Windows shuts every other handle out of a file opened exclusively: no copy can be taken
    // there while the cursor is open (the crash test kills exclusive imports on both targets).
    if (c.exclusive && points.front().data.empty()) continue;
    // Fewer than 4 points would mean the change made fewer than 3 writes, too few for the crash
    // points to mean anything.
    EXPECT_GE(points.size(), 4u);
    // Stops at the first failing point so that one fault does not repeat for every later snapshot.
    for (size_t i = 0; i < points.size() && !HasFailure(); ++i) {
      SCOPED_TRACE("before write " + std::to_string(i + 1) + " of " + std::to_string(points.size() - 1));
      ExpectWholeRows(c, base, points[i]);
    }
  }
}

// The exclusive cursor appends 300 values of up to 2100 bytes. It then replaces every third, ids
// 1, 4, 7 and so on, which are those with id % 3 == 1. The values must all survive the explicit
// flush and the reopen.
TEST_F(BlobTest, AnExclusiveCursorKeepsItsValuesUntilItFlushes) {
  auto table = Make(0, true);
  BlobRows rows(*table);
  for (int32_t id = 1; id <= 300; ++id) rows.Append(id, {{kNotes, Bytes(size_t(id) * 7, uint32_t(id))}});
  for (int32_t id = 1; id <= 300; id += 3) rows.Set(id, {{kNotes, Bytes(50, uint32_t(id) + 1)}});
  table->BlobFile().Cache().CheckInvariants();
  table->FlushChanges(false, false, false);
  table.reset();
  table = testing::OpenTable(TablePath());
  BlobRows check(*table);
  for (int32_t id = 1; id <= 300; ++id)
    ASSERT_EQ(check.Value(id, kNotes),
              id % 3 == 1 ? Bytes(50, uint32_t(id) + 1) : Bytes(size_t(id) * 7, uint32_t(id)))
        << id;
  ExpectSoundChains(*table);
}

// The writer frees record 1's 3-block chain and then reuses those blocks for record 2. Only the
// reader's change detection at Refresh keeps it from reading its cached old blocks.
TEST_F(BlobTest, ACursorSeesAnotherCursorsValuesAfterItsChangeDetection) {
  auto writer = Make();
  auto reader = testing::OpenTable(TablePath());
  BlobRows w(*writer), r(*reader);
  w.Append(1, {{kNotes, Bytes(1000, 1)}});
  reader->Refresh();
  EXPECT_EQ(r.Value(1, kNotes), Bytes(1000, 1));  // the reader caches the record and its blocks
  w.Set(1, {{kNotes, Bytes(300, 2)}});
  w.Append(2, {{kNotes, Bytes(2000, 3)}});  // takes the blocks record 1 gave back
  reader->Refresh();
  EXPECT_EQ(r.Value(1, kNotes), Bytes(300, 2));
  EXPECT_EQ(r.Value(2, kNotes), Bytes(2000, 3));
}

// The final value of record `id` of a sharing child: written, then rewritten at another length.
std::string SharedValue(int32_t id, int version) {
  return Bytes(size_t((id * 389 + version * 1201) % 2400), uint32_t(id * 2 + version));
}

// Creates the table of the sharing test.
KORVEL_CHILD(blob_create) {
  InitializeEngine();
  CreateTable(args.at(0), BlobSchema());
  FinalizeEngine();
  return 0;
}

// Appends `count` records from `base`, rewrites each one's value and deletes every fifth; then,
// once the other child (from `otherBase`) says it is done, reads the other's values through the
// same cursor, which must see them after its change detection.
KORVEL_CHILD(blob_share) {
  const std::string path = args.at(0);
  const int32_t base = std::stoi(args.at(1)), count = std::stoi(args.at(2));
  const int32_t otherBase = std::stoi(args.at(3));
  testing::EndIfStillRunningAfter(300);
  InitializeEngine();
  try {
    auto table = testing::OpenTable(path);
    table->LockWaitTime = 5;
    table->LockRetryCount = 200;
    BlobRows rows(*table);
    for (int32_t id = base; id < base + count; ++id) rows.Append(id, {{kNotes, SharedValue(id, 0)}});
    for (int32_t id = base; id < base + count; ++id) {
      // Read before the other has finished: the cursor caches what it sees now.
      if (rows.Value(otherBase + (id - base), kNotes).value_or("") == "x") return 4;
      if (id % 5 == 0) {
        rows.Delete(id);
      } else {
        rows.Set(id, {{kNotes, SharedValue(id, 1)}});
      }
    }
    // A marker file per child announces it is done; each child polls for the other's every 20 ms
    // before reading its values.
    std::ofstream(path + "." + std::to_string(base) + ".done") << "done";
    while (!std::ifstream(path + "." + std::to_string(otherBase) + ".done"))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    table->Refresh();  // the change detection
    for (int32_t id = otherBase; id < otherBase + count; ++id) {
      const auto value = rows.Value(id, kNotes);
      // Every fifth id was deleted and must be absent; the rest must hold their rewritten value.
      const bool ok = id % 5 == 0 ? !value : value == SharedValue(id, 1);
      if (!ok) {
        std::fprintf(stderr, "child %d: record %d reads wrong\n", base, id);
        return 3;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "child %d: %s\n", base, e.what());
    return 2;
  }
  FinalizeEngine();
  return 0;
}

// Reads back a shared table as the children left it (for the cross-platform script).
KORVEL_CHILD(blob_share_check) {
  const std::string path = args.at(0);
  const int32_t count = std::stoi(args.at(1));
  InitializeEngine();
  auto table = testing::OpenTable(path);
  BlobRows rows(*table);
  for (size_t i = 2; i < args.size(); ++i) {
    const int32_t base = std::stoi(args[i]);
    for (int32_t id = base; id < base + count; ++id) {
      const auto value = rows.Value(id, kNotes);
      if (id % 5 == 0 ? value.has_value() : value != SharedValue(id, 1)) {
        std::fprintf(stderr, "record %d reads wrong\n", id);
        return 3;
      }
    }
  }
  if (!CheckTable(*table).Clean()) return 4;
  FinalizeEngine();
  return 0;
}

// The two children work on the ids 1000 to 1149 and 2000 to 2149 of one table at once. The parent
// then checks every value, the chains and the table as both left them.
TEST_F(BlobTest, TwoProcessesChangeBlobsOfDifferentRecordsAtOnce) {
  CreateTable(TablePath(), BlobSchema());
  const int kCount = 150;
  auto first = testing::StartChild("blob_share", {TablePath(), "1000", std::to_string(kCount), "2000"});
  auto second = testing::StartChild("blob_share", {TablePath(), "2000", std::to_string(kCount), "1000"});
  EXPECT_EQ(first->Wait(), 0);
  EXPECT_EQ(second->Wait(), 0);
  auto table = testing::OpenTable(TablePath());
  BlobRows rows(*table);
  for (int32_t base : {1000, 2000})
    for (int32_t id = base; id < base + kCount; ++id)
      EXPECT_EQ(rows.Value(id, kNotes), id % 5 == 0 ? std::nullopt
                                                     : std::optional<std::string>(SharedValue(id, 1)))
          << id;
  ExpectSoundChains(*table);
  EXPECT_TRUE(CheckTable(*table).Clean());
}

}  // namespace
}  // namespace korvel
