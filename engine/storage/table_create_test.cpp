/*
 * Tests CreateTable by reading the files it writes byte by byte and comparing them with offsets
 * and values worked out by hand from EveryTypeSchema. Further tests open new tables in this
 * process and in a child process, and check password scrambling against the scramble keys. Other
 * tests run table-driven lists of bad schemas and paths, each of which must raise a given engine
 * error and leave no file behind. The remaining tests cover existing files, a failed write, path
 * spellings and in-memory tables. Each test works in the fixture's folder dir_, and Table names a
 * path in it.
 */
#include "engine/storage/table_create.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/errors.h"
#include "engine/base/file_handler.h"
#include "engine/base/file_session.h"
#include "engine/base/scramble_settings.h"
#include "engine/index/index_file.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "platform/file_system.h"
#include "platform/os_file.h"
#include "platform/rtl/date_time.h"
#include "testing/child.h"
#include "testing/engine_fixture.h"
#include "testing/table_fixture.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

using testing::EngineErrorOf;

std::vector<uint8_t> ReadWholeFile(const std::string& name) {
  platform::OsFile file;
  // If the file cannot be opened, the test is marked failed and an empty vector is returned, so
  // the callers' size assertions stop the test.
  if (!file.Open(name, {true, false, false})) {
    ADD_FAILURE() << "cannot open " << name;
    return {};
  }
  // The whole file is read in one call, and an empty file skips the read.
  std::vector<uint8_t> bytes(size_t(file.Size()));
  if (!bytes.empty()) {
    EXPECT_EQ(file.ReadAt(0, bytes.data(), uint32_t(bytes.size())), int64_t(bytes.size()));
  }
  return bytes;
}

std::string ShortStringAt(const std::vector<uint8_t>& bytes, size_t offset) {
  // Reads a length-prefixed string. For example, "none" at a descriptor's default area is stored
  // as byte 4 followed by the four characters.
  return std::string(reinterpret_cast<const char*>(&bytes[offset + 1]), bytes[offset]);
}

using testing::Field;
using testing::Index;

// One field of every type, a primary index and four secondary indexes with every flag.
TTableSchema EveryTypeSchema() {
  TTableSchema s;
  // Eighteen fields in total, two of them Blob (Notes and Picture) and one AutoInc (Id). These
  // give the counts the tests expect for fields and Blob fields.
  s.Fields = {Field("Id", fldInteger, 0, fldstAutoInc),
              Field("Name", fldString, 20),
              Field("Born", fldDate),
              Field("Notes", fldBlob, 0, fldstMemo),
              Field("Active", fldBoolean),
              Field("Small", fldSmallInt),
              Field("Count", fldInteger),
              Field("Price", fldFloat),
              Field("Amount", fldBCD),
              Field("Raw", fldBytes, 6),
              Field("At", fldTime),
              Field("Stamp", fldTimeStamp),
              Field("W", fldWord),
              Field("Card", fldCardinal),
              Field("Ext", fldExtended),
              Field("Var", fldVarBytes, 12),
              Field("Cost", fldFloat, 0, fldstMoney),
              Field("Picture", fldBlob, 0, fldstGraphic)};
  // Index 1 is Name, 2 is Born, 6 is Count and 8 is Amount, matching the kExpectedFields order
  // below.
  s.Fields[1].DefaultValue = "none";
  s.Fields[1].Required = true;
  s.Fields[8].Decimals = 2;
  s.Fields[8].MinValue = "0";
  s.Fields[8].MaxValue = "1000.5";
  s.Fields[2].DefaultValue = "DATE";
  s.Fields[3].Size = 40;                 // ignored: a Blob has no declared size
  s.Fields[6].Decimals = 3;              // ignored: only BCD has decimals
  // Primary key order follows this list, so the expected field numbers are 7 then 2.
  s.Primary.Fields = {"count", "NAME"};  // names match ignoring case
  s.Primary.Compression = 1;
  TIndexSchema byName = Index("ByName", {"Name"});
  byName.CaseInsensitive = true;
  TIndexSchema byDate = Index("ByDate", {"Born", "Price"});
  byDate.Descending = true;
  byDate.Unique = true;
  byDate.Compression = 2;
  // The blanks are trimmed by CreateTable, so the index header holds "Mixed".
  TIndexSchema mixed = Index(" Mixed ", {"Small", "Raw", "Ext"});
  mixed.FieldDescending = {false, true, false};
  mixed.Compression = 3;
  TIndexSchema byVar = Index("ByVar", {"Var", "Stamp"});
  byVar.Unique = true;
  byVar.CaseInsensitive = true;
  byVar.FieldDescending = {true, true};
  s.Indexes = {byName, byDate, mixed, byVar};
  s.BlobBlockSize = 1024;
  return s;
}

class TableCreateTest : public testing::TableTest {
 protected:
  std::string Table(const std::string& name = "T") { return TablePath(name); }
  bool Exists(const std::string& name) { return platform::FileExists(dir_.File(name)); }
};

// Worked out by hand from the field list: slot offset, data size, declared size.
struct ExpectedField {
  const char* name;
  uint8_t type, subType, declaredSize, declaredDecimals, dataSize;
  uint16_t offset;
};
// After Name, each offset is the previous offset plus one plus the previous data size. For
// example, Name at 9 with data size 21 puts Born at 9 + 1 + 21 = 31.
constexpr ExpectedField kExpectedFields[] = {
    {"Id", 6, 29, 0, 0, 4, 5},      {"Name", 1, 0, 20, 0, 21, 9},  {"Born", 2, 0, 0, 0, 4, 31},
    {"Notes", 3, 22, 0, 0, 4, 36},  {"Active", 4, 0, 0, 0, 2, 41}, {"Small", 5, 0, 0, 0, 2, 44},
    {"Count", 6, 0, 0, 0, 4, 47},   {"Price", 7, 0, 0, 0, 8, 52},  {"Amount", 8, 0, 0, 2, 8, 61},
    {"Raw", 9, 0, 6, 0, 6, 70},     {"At", 10, 0, 0, 0, 4, 77},    {"Stamp", 11, 0, 0, 0, 8, 82},
    {"W", 12, 0, 0, 0, 2, 91},      {"Card", 13, 0, 0, 0, 4, 94},  {"Ext", 14, 0, 0, 0, 10, 99},
    {"Var", 15, 0, 12, 0, 12, 110}, {"Cost", 7, 21, 0, 0, 8, 123}, {"Picture", 3, 26, 0, 0, 4, 132},
};
constexpr uint16_t kExpectedRecordSize = 137;    // 132 + 1 + 4
constexpr size_t kExpectedDataFileSize = 13951;  // 127 + 18 * 768

TEST_F(TableCreateTest, WritesHeaderAndDescriptorsOfEveryFieldType) {
  // before and after bracket the moment of creation, on the same shifted scale, so the stored
  // write time can be checked to lie between them.
  const double before = Now() - 693594;
  CreateTable(Table("T.xyz"), EveryTypeSchema());  // any extension is replaced
  const double after = Now() - 693594;
  const std::vector<uint8_t> d = ReadWholeFile(Table("T.DAT"));
  ASSERT_EQ(d.size(), kExpectedDataFileSize);

  EXPECT_EQ(DecodeI32(&d[0]), 1);      // change counter
  EXPECT_EQ(DecodeU32(&d[4]), 1024u);  // BLOB block size
  EXPECT_EQ(d[8], 3);                  // version
  EXPECT_EQ(DecodeI32(&d[9]), 0);      // free chain head
  EXPECT_EQ(DecodeI32(&d[13]), 1);     // next physical record number
  EXPECT_EQ(DecodeI32(&d[17]), 0);     // row-id counter
  EXPECT_EQ(DecodeU16(&d[21]), kExpectedRecordSize);
  EXPECT_EQ(DecodeU16(&d[23]), 18);  // fields
  EXPECT_EQ(DecodeI16(&d[25]), 2);   // Blob fields
  const double written = DecodeDouble(&d[27]);
  EXPECT_LT(written, 0);  // present-day values are negative
  EXPECT_GE(written, before - 1e-6);
  EXPECT_LE(written, after + 1e-6);
  for (size_t i : {size_t(35), size_t(84)}) EXPECT_EQ(d[i], 0) << i;
  EXPECT_EQ(d[86], 0);  // not encrypted
  // With no password, the password bytes stay zero.
  for (size_t i = 87; i < 103; ++i) EXPECT_EQ(d[i], 0) << i;
  EXPECT_EQ(DecodeU16(&d[103]), 0);
  EXPECT_EQ(DecodeU16(&d[105]), 0);
  EXPECT_EQ(DecodeI16(&d[111]), 0);  // calculated-field area
  EXPECT_EQ(d[113], 1);              // header-changed mark as a header write leaves it

  for (size_t k = 0; k < std::size(kExpectedFields); ++k) {
    const ExpectedField& e = kExpectedFields[k];
    // Descriptor k begins right after the 127-byte header, 768 bytes per field.
    const size_t at = 127 + 768 * k;
    SCOPED_TRACE(e.name);
    EXPECT_EQ(DecodeI16(&d[at]), int16_t(k + 1));
    EXPECT_EQ(ShortStringAt(d, at + 2), e.name);
    EXPECT_EQ(d[at + 84], e.type);
    EXPECT_EQ(d[at + 85], e.subType);
    EXPECT_EQ(d[at + 86], e.declaredSize);
    EXPECT_EQ(d[at + 87], e.declaredDecimals);
    EXPECT_EQ(d[at + 88], e.dataSize);
    // Byte 89 is expected to repeat the declared decimals from byte 87.
    EXPECT_EQ(d[at + 89], e.declaredDecimals);
    EXPECT_EQ(DecodeU16(&d[at + 90]), e.offset);
    EXPECT_EQ(d[at + 247], 0);  // not calculated
    // The tail of each descriptor, from byte 504 to 767, must be all zero.
    for (size_t i = 504; i < 768; ++i) ASSERT_EQ(d[at + i], 0) << i;
  }
  // Validity settings: Name (field 2) and Amount (field 9), Born's keyword default (field 3).
  EXPECT_EQ(d[127 + 768 * 1 + 92], 1);
  EXPECT_EQ(ShortStringAt(d, 127 + 768 * 1 + 196), "none");
  EXPECT_EQ(ShortStringAt(d, 127 + 768 * 2 + 196), "DATE");
  EXPECT_EQ(ShortStringAt(d, 127 + 768 * 8 + 94), "0");
  EXPECT_EQ(ShortStringAt(d, 127 + 768 * 8 + 145), "1000.5");
  EXPECT_EQ(d[127 + 768 * 8 + 92], 0);
}

// Slot n of the index header starts at 14 + 120 * n.
struct ExpectedIndex {
  int slot;
  const char* name;
  uint16_t keyLength;
  uint8_t descending, caseInsensitive, unique, compression, fieldCount;
  std::vector<uint8_t> fieldDescending;
  std::vector<uint16_t> fieldNumbers;
};

TEST_F(TableCreateTest, WritesIndexHeaderWithEveryIndexKind) {
  CreateTable(Table(), EveryTypeSchema());
  const std::vector<uint8_t> x = ReadWholeFile(Table("T.IDX"));
  // Exactly the header size, since an empty table has no index pages.
  ASSERT_EQ(x.size(), 4096u);
  EXPECT_EQ(DecodeI32(&x[0]), 1);
  EXPECT_EQ(x[8], 3);
  EXPECT_EQ(DecodeU32(&x[9]), 4096u);  // end offset: no pages yet
  EXPECT_EQ(x[13], 4);                 // secondary count
  EXPECT_EQ(DecodeI32(&x[3974]), 0);   // active records
  EXPECT_EQ(x[3978], 0);               // has a primary index
  EXPECT_EQ(x[3979], 1);               // modified mark as a header write leaves it

  // Key lengths: Count 1+4, Name 1+21 -> 27 (primary, unique). ByName 22 + 4 (row id) = 26.
  // ByDate 5 + 9 = 14 (unique). Mixed 3 + 7 + 11 + 4 = 25. ByVar 13 + 9 = 22 (unique).
  const ExpectedIndex expected[] = {
      {0, "", 27, 0, 0, 1, 1, 2, {0, 0}, {7, 2}},
      {1, "ByName", 26, 0, 1, 0, 0, 1, {0}, {2}},
      {2, "ByDate", 14, 1, 0, 1, 2, 2, {0, 0}, {3, 8}},
      {3, "Mixed", 25, 0, 0, 0, 3, 3, {0, 1, 0}, {6, 10, 15}},
      {4, "ByVar", 22, 0, 1, 1, 0, 2, {1, 1}, {16, 12}},
      {31, "Sys Deleted", 5, 0, 0, 0, 0, 0, {}, {}},
  };
  for (const ExpectedIndex& e : expected) {
    const size_t at = 14 + 120 * size_t(e.slot);
    SCOPED_TRACE(e.slot);
    EXPECT_EQ(ShortStringAt(x, at), e.name);
    EXPECT_EQ(DecodeU16(&x[at + 31]), e.keyLength);
    EXPECT_EQ(x[at + 33], e.descending);
    EXPECT_EQ(x[at + 34], e.caseInsensitive);
    EXPECT_EQ(x[at + 35], e.unique);
    EXPECT_EQ(x[at + 36], e.compression);
    EXPECT_EQ(x[at + 37], e.fieldCount);
    for (size_t i = 0; i < 16; ++i) {
      // Entries past the index's field count must stay zero, for all 16 positions.
      EXPECT_EQ(x[at + 38 + i], i < e.fieldDescending.size() ? e.fieldDescending[i] : 0) << i;
      EXPECT_EQ(DecodeU16(&x[at + 54 + 2 * i]), i < e.fieldNumbers.size() ? e.fieldNumbers[i] : 0)
          << i;
    }
    EXPECT_EQ(DecodeU32(&x[at + 86]), 0u);  // empty tree
    EXPECT_EQ(DecodeU32(&x[at + 90]), 0u);  // no free pages
  }
  // Unused slots 5..30 and every reserved byte stay zero.
  for (size_t i = 14 + 120 * 5; i < 14 + 120 * 31; ++i) ASSERT_EQ(x[i], 0) << i;
  for (size_t i = 3854; i < 3974; ++i) ASSERT_EQ(x[i], 0) << i;
  for (size_t i = 3980; i < 4096; ++i) ASSERT_EQ(x[i], 0) << i;
}

TEST_F(TableCreateTest, WritesBlobHeaderOnlyWithBlobFields) {
  CreateTable(Table(), EveryTypeSchema());
  const std::vector<uint8_t> b = ReadWholeFile(Table("T.BLB"));
  ASSERT_EQ(b.size(), 512u);
  EXPECT_EQ(DecodeI32(&b[0]), 1);
  EXPECT_EQ(b[8], 3);
  EXPECT_EQ(DecodeU32(&b[9]), 0u);     // no free block
  EXPECT_EQ(DecodeU32(&b[13]), 512u);  // first block goes right after the header
  EXPECT_EQ(b[17], 1);
  for (size_t i = 18; i < 512; ++i) ASSERT_EQ(b[i], 0) << i;

  TTableSchema plain;
  plain.Fields = {Field("Code", fldString, 10)};
  // A schema without Blob fields must give only the data and index files.
  CreateTable(Table("P"), plain);
  EXPECT_TRUE(Exists("P.DAT"));
  EXPECT_TRUE(Exists("P.IDX"));
  EXPECT_FALSE(Exists("P.BLB"));
  const std::vector<uint8_t> d = ReadWholeFile(Table("P.DAT"));
  ASSERT_EQ(d.size(), 127u + 768u);
  EXPECT_EQ(DecodeU16(&d[21]), 21);  // 9 + 1 + 11
  EXPECT_EQ(DecodeI16(&d[25]), 0);
  const std::vector<uint8_t> x = ReadWholeFile(Table("P.IDX"));
  ASSERT_EQ(x.size(), 4096u);
  // Byte 3978 is the no-primary flag, and slot 0 at bytes 14..133 stays empty.
  EXPECT_EQ(x[3978], 1);  // no primary index: slot 0 stays empty
  EXPECT_EQ(x[13], 0);
  for (size_t i = 14; i < 134; ++i) ASSERT_EQ(x[i], 0) << i;
}

TEST_F(TableCreateTest, PasswordScramblesEverythingButTheOpenHeaderBytes) {
  TTableSchema schema = EveryTypeSchema();
  // Both tables come from one schema, so apart from the password and write time their bytes can be
  // compared directly.
  CreateTable(Table("Plain"), schema);
  schema.Password = "Secret7";
  CreateTable(Table("Locked"), schema);
  const std::vector<uint8_t> plain = ReadWholeFile(Table("Plain.DAT"));
  std::vector<uint8_t> locked = ReadWholeFile(Table("Locked.DAT"));
  ASSERT_EQ(plain.size(), locked.size());

  EXPECT_EQ(locked[86], 1);
  EXPECT_EQ(locked[87], 7);  // the length byte is plain
  const TScrambleKeys pk = ScrambleSettings().Password;
  const std::string password = "Secret7";
  for (size_t i = 0; i < password.size(); ++i) {
    // Character i of the password is XORed with Key1 + i and Key2 - i, each cut to 8 bits.
    const uint8_t expected = uint8_t(password[i] ^ uint8_t(pk.Key1 + i) ^ uint8_t(pk.Key2 - i));
    EXPECT_EQ(locked[88 + i], expected) << i;
  }
  // The rest of the 15-character password area stays zero.
  for (size_t i = 88 + password.size(); i < 103; ++i) EXPECT_EQ(locked[i], 0) << i;
  // Every other header byte is readable as is (the write time aside).
  for (size_t i = 0; i < 127; ++i) {
    // Skips the write time at 27..34 and the password area at 86..102.
    if ((i >= 27 && i < 35) || (i >= 86 && i < 103)) continue;
    EXPECT_EQ(locked[i], plain[i]) << i;
  }
  // The descriptor block is one scrambled run with the records' keys.
  const TScrambleKeys rk = ScrambleSettings().Records;
  EXPECT_EQ(locked[127], uint8_t(plain[127] ^ rk.Key1 ^ rk.Key2));
  // Offset 300 lies inside the first descriptor. It is keyed by its distance from the start of the
  // block, which shows the block is scrambled as one run.
  EXPECT_EQ(locked[127 + 300],
            uint8_t(plain[127 + 300] ^ uint8_t(rk.Key1 + 300) ^ uint8_t(rk.Key2 - 300)));
  EXPECT_NE(std::vector<uint8_t>(locked.begin() + 127, locked.end()),
            std::vector<uint8_t>(plain.begin() + 127, plain.end()));
  // Applying the same XOR scramble again restores the plain bytes, so the whole block must equal
  // the unscrambled table.
  ScramblePiece(&locked[127], locked.size() - 127, rk);
  EXPECT_TRUE(std::equal(locked.begin() + 127, locked.end(), plain.begin() + 127));

  // The index and BLOB headers are scrambled whole with the same keys.
  for (const char* extension : {".IDX", ".BLB"}) {
    SCOPED_TRACE(extension);
    const std::vector<uint8_t> open = ReadWholeFile(Table(std::string("Plain") + extension));
    std::vector<uint8_t> hidden = ReadWholeFile(Table(std::string("Locked") + extension));
    ASSERT_EQ(open.size(), hidden.size());
    // Byte 8, the version, is scrambled as well, so these headers have no readable bytes.
    EXPECT_EQ(hidden[8], uint8_t(open[8] ^ uint8_t(rk.Key1 + 8) ^ uint8_t(rk.Key2 - 8)));
    ScramblePiece(hidden.data(), hidden.size(), rk);
    EXPECT_EQ(hidden, open);
  }
}

// Opens the table args[0] (with password args[1]) in another process and answers 0 when its
// field count is args[2].
KORVEL_CHILD(open_new_table) {
  InitializeEngine();
  int status = 1;
  try {
    // The password is registered in the child's session before opening. For the table without a
    // password it is simply unused.
    GetCurrentFileSession()->AddPassword(args.at(1));
    TDataFile data;
    data.SetFileName(args.at(0));
    data.Open();
    // Status 0 is a matching field count, 2 a different count and 3 any exception, so the parent
    // can tell which step failed.
    status = std::to_string(data.FieldCount()) == args.at(2) ? 0 : 2;
    data.Close();
  } catch (const std::exception&) {
    status = 3;
  }
  FinalizeEngine();
  return status;
}

TEST_F(TableCreateTest, NewTablesOpenAtOnce) {
  TTableSchema schema = EveryTypeSchema();
  CreateTable(Table("Open"), schema);
  schema.Password = "Secret7";
  CreateTable(Table("Locked"), schema);
  // Only after this can the encrypted table be opened in this session.
  GetCurrentFileSession()->AddPassword("Secret7");
  for (const char* name : {"Open", "Locked"}) {
    SCOPED_TRACE(name);
    TDataFile data;
    data.SetFileName(Table(name));
    data.Open();
    EXPECT_EQ(data.FieldCount(), 18);
    EXPECT_EQ(data.RecordSize(), kExpectedRecordSize);
    EXPECT_EQ(data.BlobBlockSize(), 1024);
    EXPECT_TRUE(data.HasBlobFields());
    // Lookup by name ignores case, and the offset matches Stamp's entry in kExpectedFields.
    EXPECT_EQ(data.GetFieldDescriptorByName(TFieldList::Stored, "stamp").Offset, 82);
    EXPECT_EQ(data.GetPassword(), data.IsEncrypted() ? "Secret7" : "");
    const TIndexHeader& header = data.IndexFile().Header();
    EXPECT_EQ(header.SecondaryCount(), 4);
    EXPECT_EQ(header.Descriptor(3).IndexName, "Mixed");
    EXPECT_EQ(header.Descriptor(0).KeyLength, 27);
    EXPECT_EQ(data.BlobFile().Header().EndOffset(), 512u);
    data.Close();
    // A second process must open the table too, so creation leaves it usable by any process.
    EXPECT_EQ(testing::StartChild("open_new_table", {Table(name), "Secret7", "18"})->Wait(), 0);
  }
}

TEST_F(TableCreateTest, KeyLengthLimitIsInclusive) {
  // Four String(250) fields (252 key bytes each) and a String(26) (28): exactly 1036 bytes.
  TTableSchema s;
  // Each String(250) key part is 1 + 251 bytes, and the String(26) part is 1 + 27, so the unique
  // key is exactly 1036 bytes.
  s.Fields = {Field("A", fldString, 250), Field("B", fldString, 250), Field("C", fldString, 250),
              Field("D", fldString, 250), Field("E", fldString, 26)};
  TIndexSchema all = Index("All", {"A", "B", "C", "D", "E"});
  all.Unique = true;
  s.Indexes = {all};
  CreateTable(Table("Fits"), s);
  const std::vector<uint8_t> x = ReadWholeFile(Table("Fits.IDX"));
  ASSERT_EQ(x.size(), 4096u);
  // Slot 1 starts at 14 + 120 = 134, and the key length sits at offset 31 within it.
  EXPECT_EQ(DecodeU16(&x[134 + 31]), 1036);
  // Non-unique adds the 4-byte row id, giving 1040, one step past the limit.
  s.Indexes[0].Unique = false;  // the row id makes it 1040
  EXPECT_EQ(EngineErrorOf([&] { CreateTable(Table("TooLong"), s); }), kErrInvalidKeySize);
  EXPECT_FALSE(Exists("TooLong.DAT"));
}

TEST_F(TableCreateTest, RefusesBadSchemasBeforeWritingAnything) {
  using Change = std::function<void(TTableSchema&)>;
  struct Case {
    const char* what;
    Change change;
    TEngineErrorCode code;
  };
  const Case cases[] = {
      {"no fields",
       [](TTableSchema& s) {
         // The indexes are cleared too, so the only fault left is the empty field list.
         s.Fields.clear();
         s.Primary.Fields.clear();
         s.Indexes.clear();
       },
       kErrFieldLimits},
      {"1025 fields",
       [](TTableSchema& s) {
         // Booleans are appended until the list reaches 1025 fields, one above the limit.
         for (int i = 0; s.Fields.size() < 1025; ++i)
           s.Fields.push_back(Field("F" + std::to_string(i), fldBoolean));
       },
       kErrFieldLimits},
      {"name begins with a digit", [](TTableSchema& s) { s.Fields[4].Name = "1st"; },
       kErrInvalidFieldName},
      {"name of 31 characters", [](TTableSchema& s) { s.Fields[4].Name = std::string(31, 'n'); },
       kErrInvalidFieldName},
      {"names equal ignoring case", [](TTableSchema& s) { s.Fields[4].Name = "pRICE"; },
       kErrInvalidFieldName},
      {"unknown type", [](TTableSchema& s) { s.Fields[4].Type = fldUnknown; },
       kErrInvalidFieldDefinition},
      {"String of 251", [](TTableSchema& s) { s.Fields[1].Size = 251; },
       kErrInvalidFieldDefinition},
      {"negative size", [](TTableSchema& s) { s.Fields[9].Size = -1; }, kErrInvalidFieldDefinition},
      {"BCD with 10 decimals", [](TTableSchema& s) { s.Fields[8].Decimals = 10; },
       kErrInvalidFieldDefinition},
      {"memo subtype on a String", [](TTableSchema& s) { s.Fields[1].SubType = fldstMemo; },
       kErrInvalidFieldDefinition},
      {"money subtype on an Integer", [](TTableSchema& s) { s.Fields[6].SubType = fldstMoney; },
       kErrInvalidFieldDefinition},
      {"second AutoInc", [](TTableSchema& s) { s.Fields[6].SubType = fldstAutoInc; },
       kErrInvalidFieldDefinition},
      {"default not an integer", [](TTableSchema& s) { s.Fields[6].DefaultValue = "12a"; },
       kErrInvalidValidityCheck},
      {"minimum of 51 characters",
       [](TTableSchema& s) { s.Fields[1].MinValue = std::string(51, 'a'); },
       kErrInvalidValidityCheck},
      {"record above 65535 bytes",
       [](TTableSchema& s) {
         // Each String(250) takes 1 + 251 bytes. 260 of them add 65520 bytes to the schema's 137,
         // which is above 65535.
         for (int i = 0; i < 260; ++i)
           s.Fields.push_back(Field("S" + std::to_string(i), fldString, 250));
       },
       kErrMaxRecordSize},
      {"locale not installed", [](TTableSchema& s) { s.LanguageId = 0x0FFF; }, kErrLanguageDriver},
      {"31 secondary indexes",
       [](TTableSchema& s) {
         // The schema already has 4 secondary indexes, so this grows the list to 31.
         for (int i = 0; s.Indexes.size() < 31; ++i)
           s.Indexes.push_back(Index("X" + std::to_string(i), {"W"}));
       },
       kErrIndexLimits},
      {"index without fields", [](TTableSchema& s) { s.Indexes[1].Fields.clear(); },
       kErrIndexLimits},
      {"index of 17 fields",
       [](TTableSchema& s) {
         s.Indexes[1].Fields.clear();
         // The 17 names include the Blob Notes. The count is still reported, because the field
         // limits are checked before any field is resolved.
         for (int i = 0; i < 17; ++i) s.Indexes[1].Fields.push_back(kExpectedFields[i].name);
       },
       kErrIndexLimits},
      {"descending flags of the wrong count",
       [](TTableSchema& s) { s.Indexes[2].FieldDescending = {true}; }, kErrIndexLimits},
      {"compression 4", [](TTableSchema& s) { s.Indexes[0].Compression = 4; }, kErrIndexLimits},
      {"primary compression -1", [](TTableSchema& s) { s.Primary.Compression = -1; },
       kErrIndexLimits},
      {"unknown index field", [](TTableSchema& s) { s.Indexes[0].Fields = {"Missing"}; },
       kErrInvalidIndexField},
      {"unknown primary field",
       [](TTableSchema& s) {
         s.Primary.Fields = {"Id", "Nope"};
       },
       kErrInvalidIndexField},
      {"field twice in one index",
       [](TTableSchema& s) {
         // The names match ignoring case, so the same field appears twice.
         s.Indexes[1].Fields = {"Born", "BORN"};
       },
       kErrInvalidIndexField},
      {"Blob key field",
       [](TTableSchema& s) {
         s.Indexes[0].Fields = {"Name", "Notes"};
       },
       kErrInvalidIndexFieldType},
      {"Blob primary key", [](TTableSchema& s) { s.Primary.Fields = {"Picture"}; },
       kErrInvalidIndexFieldType},
      {"key above 1036 bytes",
       [](TTableSchema& s) {
         // Five String(250) fields in the non-unique ByName index give 5 * 252 + 4 = 1264 key
         // bytes.
         for (int i = 0; i < 5; ++i)
           s.Fields.push_back(Field("L" + std::to_string(i), fldString, 250));
         s.Indexes[0].Fields = {"L0", "L1", "L2", "L3", "L4"};
       },
       kErrInvalidKeySize},
      {"index without a name", [](TTableSchema& s) { s.Indexes[2].Name = "   "; },
       kErrIndexNameMissing},
      {"index name of 31 characters",
       [](TTableSchema& s) { s.Indexes[2].Name = std::string(31, 'i'); }, kErrInvalidIndexName},
      {"index names equal ignoring case", [](TTableSchema& s) { s.Indexes[3].Name = "bydate"; },
       kErrIndexExists},
      {"index named like the deleted-records index",
       [](TTableSchema& s) { s.Indexes[3].Name = "SYS DELETED"; }, kErrIndexExists},
      {"password of 16 characters", [](TTableSchema& s) { s.Password = std::string(16, 'p'); },
       kErrInvalidPassword},
      {"String of size 0", [](TTableSchema& s) { s.Fields[1].Size = 0; },
       kErrInvalidFieldDefinition},
      {"Bytes of size 0", [](TTableSchema& s) { s.Fields[9].Size = 0; },
       kErrInvalidFieldDefinition},
      {"VarBytes of size 0", [](TTableSchema& s) { s.Fields[15].Size = 0; },
       kErrInvalidFieldDefinition},
      {"default longer than its String",
       [](TTableSchema& s) { s.Fields[1].DefaultValue = std::string(21, 'd'); },
       kErrInvalidValidityCheck},
      {"Integer minimum above maximum",
       [](TTableSchema& s) {
         s.Fields[6].MinValue = "10";
         s.Fields[6].MaxValue = "9";
       },
       kErrInvalidValidityCheck},
      {"BCD minimum above maximum", [](TTableSchema& s) { s.Fields[8].MinValue = "1000.75"; },
       kErrInvalidValidityCheck},
      {"Float minimum above maximum",
       [](TTableSchema& s) {
         // 1e3 reads as 1000, which is above 999.5.
         s.Fields[7].MinValue = "1e3";
         s.Fields[7].MaxValue = "999.5";
       },
       kErrInvalidValidityCheck},
      {"String minimum above maximum",
       [](TTableSchema& s) {
         // "b" sorts after "abc", so the minimum is above the maximum.
         s.Fields[1].MinValue = "b";
         s.Fields[1].MaxValue = "abc";
       },
       kErrInvalidValidityCheck},
      {"BLOB block of 63 bytes", [](TTableSchema& s) { s.BlobBlockSize = 63; }, kErrBlobDefinition},
      {"BLOB block of 65536 bytes", [](TTableSchema& s) { s.BlobBlockSize = 65536; },
       kErrBlobDefinition},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTableSchema schema = EveryTypeSchema();
    c.change(schema);
    EXPECT_EQ(EngineErrorOf([&] { CreateTable(Table(), schema); }), c.code);
    // Every case must fail before any file exists.
    EXPECT_FALSE(Exists("T.DAT"));
    EXPECT_FALSE(Exists("T.IDX"));
    EXPECT_FALSE(Exists("T.BLB"));
  }
  // The limits themselves are accepted.
  TTableSchema edges = EveryTypeSchema();
  edges.Password = std::string(15, 'p');
  edges.BlobBlockSize = 64;
  edges.Fields[1].MinValue = std::string(50, 'a');
  edges.Fields[1].DefaultValue = std::string(20, 'd');
  edges.Fields[1].Size = 20;
  // Equal bounds admit exactly one value, so they are accepted.
  edges.Fields[6].MinValue = edges.Fields[6].MaxValue = "7";  // one value allowed
  edges.Fields[9].Size = 1;
  // The keyword is not parsed as a date, so no order check applies.
  edges.Fields[2].MinValue = "DATE";  // the day of use: no order to check at creation
  while (edges.Indexes.size() < 30)
    edges.Indexes.push_back(Index("X" + std::to_string(edges.Indexes.size()), {"W"}));
  edges.Indexes[0].Fields.clear();
  // Takes fields 1 through 16 of kExpectedFields, which fills the maximum of 16 key fields.
  for (int i = 1; i <= 16; ++i) edges.Indexes[0].Fields.push_back(kExpectedFields[i].name);
  edges.Indexes[0].Fields[2] = "Id";  // 16 fields without the Blob "Notes"
  CreateTable(Table("Edges"), edges);
  EXPECT_TRUE(Exists("Edges.DAT"));
}

TEST_F(TableCreateTest, ErrorMessagesNameTheFieldAndIndex) {
  TTableSchema schema = EveryTypeSchema();
  schema.Indexes[1].Fields = {"Born", "Missing"};
  try {
    CreateTable(Table(), schema);
    FAIL() << "no error";
  } catch (const EKORVELEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), kErrInvalidIndexField);
    // The text is cut at its limit wherever the test folder lies: compare with what the cut
    // leaves of the whole text.
    const std::string whole =
        "Invalid field number Missing specified in index ByDate for data file " + Table("T.DAT");
    EXPECT_EQ(e.Errors()[0].Message, whole.substr(0, kMaxErrorTextLength));
    EXPECT_EQ(std::string(e.what()), kEngineErrorPrefix + std::to_string(kErrInvalidIndexField) +
                                         " " + whole.substr(0, kMaxErrorTextLength));
  }
}

TEST_F(TableCreateTest, ErrorContextSaysWhatTheFixedTextLeavesOpen) {
  using Change = std::function<void(TTableSchema&)>;
  struct Case {
    Change change;
    TEngineErrorCode code;
    const char* extraText;
  };
  const Case cases[] = {
      {[](TTableSchema& s) { s.Fields[4].Name = std::string(31, 'n'); }, kErrInvalidFieldName,
       "the name is longer than 30 characters"},
      {[](TTableSchema& s) { s.Indexes[1].Fields = {"Born", "BORN"}; }, kErrInvalidIndexField,
       "the field appears twice in the index"},
      {[](TTableSchema& s) { s.Indexes[1].Fields = {"Nope"}; }, kErrInvalidIndexField,
       "the table has no such field"},
      {[](TTableSchema& s) { s.Password = std::string(16, 'p'); }, kErrInvalidPassword,
       "the password is longer than 15 characters"},
      {[](TTableSchema& s) { s.Fields[15].Size = 0; }, kErrInvalidFieldDefinition,
       "a String, Bytes or VarBytes field needs a size from 1 to 250"},
      {[](TTableSchema& s) { s.Fields[1].DefaultValue = std::string(21, 'd'); },
       kErrInvalidValidityCheck, "the default is longer than the field's 20 characters"},
      {[](TTableSchema& s) { s.Fields[8].MaxValue = "-1"; }, kErrInvalidValidityCheck,
       "the minimum is above the maximum, so no value would be accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extraText);
    TTableSchema schema = EveryTypeSchema();
    c.change(schema);
    EXPECT_EQ(EngineErrorOf([&] { CreateTable(Table(), schema); }), c.code);
    // The extra text is read from the current session right after each failure.
    EXPECT_EQ(GetCurrentFileSession()->ErrorExtraText, c.extraText);
  }
}

TEST_F(TableCreateTest, RefusesAPathThatNamesNoFile) {
  ASSERT_TRUE(std::filesystem::create_directory(dir_.File("folder")));
  // The list covers the folder itself, "." with and without blanks, an existing folder with and
  // without a trailing separator, and a path ending in "..".
  const std::string paths[] = {dir_.Path(), dir_.Path() + ".", dir_.Path() + " . ",
                               dir_.File("folder"), dir_.File("folder\\"), dir_.File("x/..")};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(EngineErrorOf([&] { CreateTable(path, EveryTypeSchema()); }), kErrInvalidPath);
  }
  EXPECT_FALSE(Exists(".DAT"));
  EXPECT_FALSE(Exists(".IDX"));
  EXPECT_FALSE(Exists("folder.DAT"));
  EXPECT_FALSE(Exists("folder/.DAT"));
  // The in-memory path fails for its empty base name alone, without any disk check.
  EXPECT_EQ(EngineErrorOf([&] { CreateTable("mem/", EveryTypeSchema(), true); }),
            kErrInvalidPath);
  // A name with a dot in it still names a file.
  CreateTable(Table("v1.2"), EveryTypeSchema());
  EXPECT_TRUE(Exists("v1.DAT"));
}

TEST_F(TableCreateTest, NeverReplacesAnExistingTable) {
  TTableSchema schema = EveryTypeSchema();
  CreateTable(Table(), schema);
  const std::vector<uint8_t> before = ReadWholeFile(Table("T.DAT"));
  schema.Fields.pop_back();
  // "T.dat" maps to the same T.DAT, which must stay byte for byte unchanged.
  EXPECT_EQ(EngineErrorOf([&] { CreateTable(Table("T.dat"), schema); }), kErrAccessDenied);
  EXPECT_EQ(ReadWholeFile(Table("T.DAT")), before);

  // A stray index or BLOB file of the name is not replaced either.
  for (const char* stray : {"U.IDX", "V.BLB"}) {
    SCOPED_TRACE(stray);
    platform::OsFile file;
    ASSERT_TRUE(file.Create(dir_.File(stray), false));
    ASSERT_EQ(file.WriteAt(0, "keep", 4), 4);
    file.Close();
    // The base name is the single letter before the extension, U or V.
    const std::string base(stray, 1);
    EXPECT_EQ(EngineErrorOf([&] { CreateTable(Table(base), schema); }), kErrAccessDenied);
    EXPECT_FALSE(Exists(base + ".DAT"));
    // The stray file keeps its 4 bytes.
    EXPECT_EQ(ReadWholeFile(dir_.File(stray)).size(), 4u);
  }
}

TEST_F(TableCreateTest, FailedWriteRemovesTheFilesAlreadyMade) {
  // A directory where the data file should go: the index and BLOB files are made first, then
  // creating the data file fails and both must go again.
  ASSERT_TRUE(std::filesystem::create_directory(dir_.File("T.DAT")));
  EXPECT_NE(EngineErrorOf([&] { CreateTable(Table(), EveryTypeSchema()); }), 0);
  EXPECT_FALSE(Exists("T.IDX"));
  EXPECT_FALSE(Exists("T.BLB"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.File("T.DAT")));
  size_t entries = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(dir_.Path())) ++entries;
  // Only the blocking directory remains in the folder.
  EXPECT_EQ(entries, 1u);
}

TEST_F(TableCreateTest, TablePathsTakeEitherSeparatorAndAnyExtension) {
  ASSERT_TRUE(std::filesystem::create_directory(dir_.File("sub.v2")));
  TTableSchema schema;
  schema.Fields = {Field("Code", fldInteger)};
  // A backslash separator and a folder name containing a dot.
  CreateTable(dir_.File("sub.v2\\First"), schema);
  // Blanks around the path are trimmed, and the .tab extension is replaced.
  CreateTable("  " + dir_.File("sub.v2/Second.tab") + " ", schema);
  EXPECT_TRUE(Exists("sub.v2/First.DAT"));
  EXPECT_TRUE(Exists("sub.v2/First.IDX"));
  EXPECT_TRUE(Exists("sub.v2/Second.DAT"));
  EXPECT_TRUE(Exists("sub.v2/Second.IDX"));
  // The dot belongs to the folder, so there is no extension to replace.
  EXPECT_EQ(TableDataFileName("a.b/c"), "a.b/c.DAT");
  EXPECT_EQ(TableIndexFileName("x\\y.z"), "x\\y.IDX");
  EXPECT_EQ(TableBlobFileName(" t.dat "), "t.BLB");
}

TEST_F(TableCreateTest, InMemoryTablesLiveInTheSession) {
  CreateTable("Mem", EveryTypeSchema(), true);
  TFileHandler data;
  data.SetInMemory(true);
  data.SetFileName("Mem.DAT");
  ASSERT_TRUE(data.FileExists());
  data.Open();
  EXPECT_EQ(data.GetSize(), int64_t(kExpectedDataFileSize));
  data.Close();
  // The in-memory table must leave nothing on disk.
  EXPECT_FALSE(platform::FileExists("Mem.DAT"));
  // "mem" differs from "Mem" only in letter case, yet it is refused as an existing table.
  EXPECT_EQ(EngineErrorOf([] { CreateTable("mem", EveryTypeSchema(), true); }), kErrAccessDenied);
}

}  // namespace
}  // namespace korvel
