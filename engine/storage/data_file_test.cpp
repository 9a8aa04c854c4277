/*
 * Tests for the table data file. They create tables, damage their files byte by byte, and read and
 * write fields in record buffers. They also check defaults, validation limits and field lists that
 * add calculated fields, cursors, the record cache and single record buffers. Each fixture builds
 * its table in a fresh directory through the table fixture. Many tests check both the error code
 * an open or a call raises and the field name the current file session records for it.
 */
#include "engine/storage/data_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "engine/base/coding.h"
#include "engine/index/index_file.h"
#include "engine/storage/record.h"
#include "engine/storage/table_create.h"
#include "platform/rtl/conversions.h"
#include "testing/engine_fixture.h"
#include "testing/file_bytes.h"
#include "testing/table_fixture.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

using testing::EngineErrorOf;

// The field lists below are long: a short name for the shared schema field.
TFieldSchema F(const std::string& name, uint8_t type, int size = 0) {
  // Passes the size through unchanged; the default of 0 is used for the fixed-width types.
  return testing::Field(name, type, size);
}

// A table of four fields: Id AutoInc, Name String(10), Count Integer, Price BCD(2).
TTableSchema SmallSchema() {
  // Id is the primary key and ByName is the one secondary index, which OpensACreatedTable counts.
  TTableSchema s = testing::Schema({F("Id", fldInteger), F("Name", fldString, 10),
                                    F("Count", fldInteger), F("Price", fldBCD)},
                                   {"Id"}, {testing::Index("ByName", {"Name"})});
  s.Fields[0].SubType = fldstAutoInc;
  s.Fields[3].Decimals = 2;
  return s;
}

// Offsets in the small table: header 127, descriptors 4 x 768.
constexpr size_t kDescriptors = 127;
// The first record slot starts just after the last field descriptor.
constexpr size_t kRecordsStart = 127 + 4 * 768;  // 3199
// Each field takes one leading byte that says whether it holds a value. Id takes 9, Name takes 1 +
// 10 + a terminator = 12, Count takes 1 + 4 = 5 and Price takes 1 + 8 = 9, so Price sits at 9 + 12
// + 5 = 26.
constexpr uint16_t kSmallRecordSize = 9 + 12 + 5 + 9;  // 35

// Adds create, open and open-error helpers that work on tables named in the fixture's directory.
class DataFileTest : public testing::TableTest {
 protected:
  // Returns the path without an extension; the open helpers derive the .DAT and .IDX names from
  // it.
  std::string Create(const TTableSchema& schema, const std::string& name = "T") {
    CreateTable(TablePath(name), schema);
    return TablePath(name);
  }
  std::unique_ptr<TDataFile> Open(const std::string& path) { return testing::OpenTable(path); }
  // Gives the engine error code the open raised. The opened table is dropped at once.
  TEngineErrorCode OpenError(const std::string& path) {
    return EngineErrorOf([&] { Open(path); });
  }
};

TEST_F(DataFileTest, OpensACreatedTable) {
  std::string path = Create(SmallSchema());
  // Only the base name counts: the ".xyz" is replaced by ".DAT".
  auto table = Open(path + ".xyz");  // any extension names the .DAT file
  EXPECT_EQ(table->FileName(), path + ".DAT");
  EXPECT_EQ(table->FieldCount(), 4);
  EXPECT_EQ(table->RecordSize(), kSmallRecordSize);
  EXPECT_EQ(table->GetFieldDescriptor(TFieldList::Stored, 2).Name, "Name");
  // The name lookup ignores case ("PRICE" finds Price) and gives the byte offset inside the record
  // buffer.
  EXPECT_EQ(table->GetFieldDescriptorByName(TFieldList::Cursor, "PRICE").Offset, 26);
  // Field numbers are 1-based, so 0 and FieldCount()+1 are both out of range.
  EXPECT_EQ(EngineErrorOf([&] { table->GetFieldDescriptor(TFieldList::Stored, 0); }), kErrInvalidField);
  EXPECT_EQ(EngineErrorOf([&] { table->GetFieldDescriptor(TFieldList::Stored, 5); }), kErrInvalidField);
  EXPECT_EQ(EngineErrorOf([&] { table->GetFieldDescriptorByName(TFieldList::Stored, "Nope"); }),
            kErrInvalidField);
  // The failed name lookup leaves the unknown name in the session for error reporting.
  EXPECT_EQ(GetCurrentFileSession()->ErrorFieldName, "Nope");
  EXPECT_TRUE(table->IndexFile().IsOpen());
  EXPECT_EQ(table->IndexFile().GetSecondaryCount(), 1);
  EXPECT_FALSE(table->IsEncrypted());
  EXPECT_EQ(table->BlobBlockSize(), 512);
  // A table with no locale gets the identity collation: every byte sorts as itself.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(table->CollationTable()[size_t(i)], i);
  table->Close();
  EXPECT_FALSE(table->IsOpen());
  EXPECT_FALSE(table->IndexFile().IsOpen());
}

TEST_F(DataFileTest, OpenFailsOnFilesDamagedInOnePlace) {
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
    TEngineErrorCode code;
  };
  // Each case patches a fresh copy of the file at one offset, little-endian where a value is wider
  // than a byte. Record size 36 disagrees with the 35 the descriptors add up to. A next record
  // number of 2 claims a record the empty file lacks. 0x0401 is 1025 fields. Five fields need a
  // fifth descriptor past the end of the file. The offsets of 768 and 2 * 768 reach the second and
  // third descriptors.
  const Case cases[] = {
      {"version", 8, {2}, kErrWrongVersion},
      {"locale not installed", 103, {0xFF, 0x0F}, kErrLanguageDriver},
      {"record size", 21, {kSmallRecordSize + 1, 0}, kErrHeaderCorrupt},
      {"next record number", 13, {2, 0, 0, 0}, kErrHeaderCorrupt},
      {"field count above 1024", 23, {0x01, 0x04}, kErrHeaderCorrupt},
      {"field count beyond the file", 23, {5, 0}, kErrReadFailed},
      {"field number", kDescriptors + 768, {3, 0}, kErrHeaderCorrupt},
      {"field offset", kDescriptors + 2 * 768 + 90, {22, 0}, kErrHeaderCorrupt},
      {"AutoInc offset", kDescriptors + 90, {9, 0}, kErrHeaderCorrupt},
  };
  for (const Case& c : cases) {
    // Each case gets its own table name from its index, so no patch carries over to the next case.
    std::string path = Create(SmallSchema(), std::string("T") + std::to_string(&c - cases));
    testing::PatchFile(path + ".DAT", c.offset, c.bytes);
    EXPECT_EQ(OpenError(path), c.code) << c.what;
  }
}

TEST_F(DataFileTest, OpenRefusesAStringWithoutRoomForItsTerminator) {
  // Declared size 255 with every offset and the record size made to agree with it.
  std::string path = Create(SmallSchema());
  // The Name descriptor's declared size becomes 255. Offsets 10 and 15 and record size 24 are what
  // a Name of one byte gives, after Id ends at 9 and with Count 5 and Price 9 bytes wide. The open
  // must still refuse, because 255 characters and a terminator do not fit that byte.
  testing::PatchFile(path + ".DAT", kDescriptors + 768 + 86, {255});
  testing::PatchFile(path + ".DAT", kDescriptors + 2 * 768 + 90, {10, 0});
  testing::PatchFile(path + ".DAT", kDescriptors + 3 * 768 + 90, {15, 0});
  testing::PatchFile(path + ".DAT", 21, {24, 0});
  EXPECT_EQ(OpenError(path), kErrHeaderCorrupt);
}

TEST_F(DataFileTest, FileSizeMustFitTheHeader) {
  std::string path = Create(SmallSchema());
  // 3199 + 1 bytes: a partial record at the end.
  testing::AppendFile(path + ".DAT", {0});  // one byte more than a whole number of records
  EXPECT_EQ(OpenError(path), kErrHeaderCorrupt);
  std::vector<uint8_t> bytes = testing::ReadFileBytes(path + ".DAT");
  bytes.resize(kRecordsStart + kSmallRecordSize);  // one whole record the header does not know
  testing::WriteFileBytes(path + ".DAT", bytes);
  EXPECT_EQ(OpenError(path), kErrHeaderCorrupt);
  // Offset 13 holds one more than the record count, so 2 declares the single record now present.
  testing::PatchFile(path + ".DAT", 13, {2, 0, 0, 0});  // now it does
  EXPECT_NO_THROW(Open(path));
}

// The .IDX file is opened along with the .DAT file, and its header version is checked too.
TEST_F(DataFileTest, OpenFailsWhenCompanionFilesAreMissingOrWrong) {
  std::string path = Create(SmallSchema());
  testing::PatchFile(path + ".IDX", 8, {4});
  EXPECT_EQ(OpenError(path), kErrWrongVersion);
  auto table = std::make_unique<TDataFile>();
  EXPECT_FALSE(table->IsOpen());
  std::remove((path + ".IDX").c_str());
  // A missing index file gives the same error as a missing table.
  EXPECT_EQ(OpenError(path), kErrInvalidPath);
  EXPECT_EQ(OpenError(dir_.File("MISSING")), kErrInvalidPath);
}

TEST_F(DataFileTest, PasswordTablesAskUntilThePasswordIsKnown) {
  TTableSchema schema = SmallSchema();
  schema.Password = "Secret";
  std::string path = Create(schema);
  EXPECT_EQ(OpenError(path), kErrPasswordRequired);

  int calls = 0;
  TDataFile table;
  table.SetFileName(path);
  // Open calls this each time the session has no password that fits, and tries again while it
  // returns true.
  table.SetPasswordCallback([&] {
    ++calls;
    // Passwords are case sensitive: "secret" is refused, so a second call is needed before
    // "Secret" opens the table.
    GetCurrentFileSession()->AddPassword(calls == 1 ? "secret" : "Secret");
    return true;
  });
  table.Open();
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(table.IsEncrypted());
  EXPECT_EQ(table.GetPassword(), "Secret");
  EXPECT_EQ(table.GetFieldDescriptor(TFieldList::Stored, 4).Name, "Price");
  table.Close();
  // Known to the session now: no prompt.
  EXPECT_NO_THROW(Open(path));
}

// A table with one field of each type, so each storage width and null rule is exercised.
class RecordTest : public DataFileTest {
 protected:
  void SetUp() override {
    DataFileTest::SetUp();
    TTableSchema s;
    s.Fields = {F("Id", fldInteger),    F("Name", fldString, 5), F("Day", fldDate),
                F("Flag", fldBoolean),  F("Small", fldSmallInt), F("Count", fldInteger),
                F("Real", fldFloat),    F("Price", fldBCD),      F("Raw", fldBytes, 3),
                F("Clock", fldTime),    F("Stamp", fldTimeStamp), F("W", fldWord),
                F("Card", fldCardinal), F("Ext", fldExtended),    F("Var", fldVarBytes, 4)};
    s.Fields[0].SubType = fldstAutoInc;
    s.Fields[7].Decimals = 2;
    table_ = Open(Create(s));
    // 0xEE fills the buffer, so a field that a call leaves untouched shows in the bytes.
    record_.assign(table_->RecordBufferSize(), 0xEE);
  }
  // Returns true when the field holds no value; dest, if given, receives the value bytes.
  bool Get(int field, void* dest = nullptr) {
    return table_->GetField(TFieldList::Cursor, field, record_.data(), dest);
  }
  void Set(int field, const void* value) {
    table_->SetField(TFieldList::Cursor, field, record_.data(), value);
  }

  std::unique_ptr<TDataFile> table_;
  std::vector<uint8_t> record_;
};

// A Set followed by a Get must give back the same bytes, and a null Set must zero the data and
// clear the flag.
TEST_F(RecordTest, EveryTypeRoundTripsItsValueBytes) {
  std::memset(record_.data(), 0, record_.size());
  // Field 1 is the AutoInc Id, which reads the row id and ignores nulls, so
  // BooleansAutoIncAndRowIds covers it.
  for (int n = 2; n <= 15; ++n) {
    const TFieldDescriptor& f = table_->GetFieldDescriptor(TFieldList::Cursor, n);
    std::vector<uint8_t> value(f.DataSize), back(f.DataSize);
    for (size_t i = 0; i < value.size(); ++i) value[i] = uint8_t(0x41 + i);
    // A string value ends in its terminator, so the last byte of the area is 0.
    if (f.Type == fldString) value.back() = 0;
    // A Boolean is stored as 0 or 1, so a test pattern other than {1, 0} would not read back as
    // written.
    if (f.Type == fldBoolean) value = {1, 0};
    Set(n, value.data());
    EXPECT_FALSE(Get(n, back.data())) << f.Name;
    EXPECT_EQ(back, value) << f.Name;
    // The leading byte is 1 once the field holds a value.
    EXPECT_EQ(record_[f.Offset], 1) << f.Name;
    Set(n, nullptr);
    EXPECT_TRUE(Get(n, back.data())) << f.Name;
    EXPECT_EQ(back, std::vector<uint8_t>(f.DataSize, 0)) << f.Name;
  }
}

TEST_F(RecordTest, StringsAreTrimmedAndBlankTextIsNoValue) {
  char value[6] = "ab  ";
  Set(2, value);
  char back[6];
  EXPECT_FALSE(Get(2, back));
  EXPECT_STREQ(back, "ab");
  Set(2, "abcde");  // exactly the declared size fits with its ending zero
  EXPECT_FALSE(Get(2, back));
  EXPECT_STREQ(back, "abcde");
  // A value made only of blanks trims to nothing and is stored as null.
  Set(2, "     ");
  EXPECT_TRUE(Get(2, back));
  EXPECT_EQ(std::string(back, 6), std::string(6, '\0'));
}

TEST_F(RecordTest, BooleansAutoIncAndRowIds) {
  uint8_t five[2] = {5, 0}, back[2];
  // Any nonzero Boolean is stored as 1.
  Set(4, five);
  Get(4, back);
  EXPECT_EQ(DecodeU16(back), 1);
  TDataFile::SetRowId(record_.data(), 77);
  uint8_t id[4];
  // The Id reads the row id held in the record header, so it has a value even before it is set.
  EXPECT_FALSE(Get(1, id));  // AutoInc is never null
  EXPECT_EQ(DecodeI32(id), 77);
  Set(1, nullptr);  // no value for AutoInc changes nothing
  EXPECT_EQ(TDataFile::GetRowId(record_.data()), 77);
  EncodeI32(id, 99);
  Set(1, id);
  EXPECT_EQ(TDataFile::GetRowId(record_.data()), 99);
}

class DefaultsTest : public DataFileTest {};

// InitRecord fills each field that has a default, converting its text to the stored form, and
// leaves the others null.
TEST_F(DefaultsTest, BlankRecordsCarryDefaultValues) {
  TTableSchema s;
  s.Fields = {F("Name", fldString, 8), F("Day", fldDate),        F("Stamp", fldTimeStamp),
              F("Flag", fldBoolean),   F("Price", fldBCD),       F("Clock", fldTime),
              F("Count", fldInteger),  F("Plain", fldInteger)};
  s.Fields[0].DefaultValue = "none.rtm";
  s.Fields[1].DefaultValue = "12/30/1899";
  s.Fields[2].DefaultValue = "now";
  s.Fields[3].DefaultValue = "TRUE";
  s.Fields[4].Decimals = 2;
  s.Fields[4].DefaultValue = "123.456";
  s.Fields[5].DefaultValue = "1:30 PM";
  s.Fields[6].DefaultValue = "-5";
  auto table = Open(Create(s));
  std::vector<uint8_t> record(table->RecordBufferSize(), 0xEE);
  // "now" is read while InitRecord runs, so the stored stamp must fall between these two readings.
  double before = TimeStampToMSecs(DateTimeToTimeStamp(Now()));
  table->InitRecord(record.data());
  double after = TimeStampToMSecs(DateTimeToTimeStamp(Now()));
  uint8_t value[16];
  auto get = [&](int n) {
    std::memset(value, 0, sizeof value);
    return table->GetField(TFieldList::Cursor, n, record.data(), value);
  };
  EXPECT_FALSE(get(1));
  EXPECT_STREQ(reinterpret_cast<char*>(value), "none.rtm");
  EXPECT_FALSE(get(2));
  // The default date is stored as this day number.
  EXPECT_EQ(DecodeI32(value), 693594);
  EXPECT_FALSE(get(3));
  EXPECT_GE(DecodeDouble(value), before);
  EXPECT_LE(DecodeDouble(value), after);
  EXPECT_FALSE(get(4));
  EXPECT_EQ(DecodeU16(value), 1);
  EXPECT_FALSE(get(5));
  EXPECT_EQ(DecodeI64(value), 123462);  // 123.46 packed with 2 decimals
  EXPECT_FALSE(get(6));
  // Times are milliseconds since midnight: 1:30 PM gives 13 * 3600000 + 30 * 60000 = 48600000.
  EXPECT_EQ(DecodeI32(value), 13 * 3600000 + 30 * 60000);
  EXPECT_FALSE(get(7));
  EXPECT_EQ(DecodeI32(value), -5);
  // Plain has no default, so it stays null and zeroed.
  EXPECT_TRUE(get(8));
  EXPECT_EQ(DecodeI32(value), 0);
  EXPECT_EQ(TDataFile::GetRowId(record.data()), 0);  // given when the record is added
}

// InitRecord takes its defaults from the cursor's current field list, not from the stored
// descriptors.
TEST_F(DefaultsTest, DefaultsFollowTheCursorsFieldList) {
  TTableSchema s = SmallSchema();
  s.Fields[2].DefaultValue = "7";
  auto table = Open(Create(s));
  auto countOf = [&] {
    std::vector<uint8_t> record(table->RecordBufferSize(), 0);
    table->InitRecord(record.data());
    uint8_t value[4];
    table->GetField(TFieldList::Cursor, 3, record.data(), value);
    return DecodeI32(value);
  };
  EXPECT_EQ(countOf(), 7);
  std::vector<TFieldDescriptor> fields = table->Fields(TFieldList::Stored);
  fields[2].DefaultValue = "9";
  TFieldDescriptor calc;
  calc.FieldNumber = 5;
  calc.Name = "Total";
  calc.Type = fldInteger;
  calc.Calculated = true;
  calc.DefaultValue = "3";
  fields.push_back(calc);
  // The new list overrides Count's default and adds a calculated field with a default of its own.
  table->SetLogicalFields(fields);
  EXPECT_EQ(countOf(), 9);
  table->ResetLogicalFields();
  EXPECT_EQ(countOf(), 7);
}

// Offset 196 in the third descriptor holds Count's default text, here replaced by "zz".
TEST_F(DefaultsTest, ADefaultThatDoesNotConvertFailsAtEveryUse) {
  TTableSchema s = SmallSchema();
  s.Fields[2].DefaultValue = "7";
  const std::string path = Create(s);
  testing::PatchFile(path + ".DAT", kDescriptors + 2 * 768 + 196, {2, 'z', 'z'});
  auto table = Open(path);
  std::vector<uint8_t> record(table->RecordBufferSize(), 0);
  // The conversion error is raised on every call, not only the first.
  for (int use = 0; use < 2; ++use) EXPECT_ANY_THROW(table->InitRecord(record.data())) << use;
}

// ValidateRecord checks the fields in order and raises the first failure, naming that field in the
// session.
TEST_F(DefaultsTest, ValidateRecordChecksRequiredMinimumAndMaximum) {
  TTableSchema s;
  s.Fields = {F("Count", fldInteger), F("Name", fldString, 8), F("Price", fldBCD),
              F("Day", fldDate)};
  s.Fields[0].MinValue = "5";
  s.Fields[0].MaxValue = "10";
  s.Fields[1].Required = true;
  s.Fields[2].Decimals = 2;
  s.Fields[2].MaxValue = "1.5";
  s.Fields[2].MinValue = "0";  // a null Price counts as 0, which is not below 0.00
  s.Fields[3].MinValue = "1/1/2000";
  s.Fields.push_back(F("Stamp", fldTimeStamp));
  s.Fields[4].MaxValue = "NOW";  // the clock at each check, not when the table was opened
  auto table = Open(Create(s));
  std::vector<uint8_t> record(table->RecordBufferSize(), 0);
  uint8_t v[8];
  auto setInt = [&](int n, int32_t x) {
    EncodeI32(v, x);
    table->SetField(TFieldList::Cursor, n, record.data(), v);
  };
  auto errorOf = [&] { return EngineErrorOf([&] { table->ValidateRecord(record.data()); }); };
  table->SetField(TFieldList::Cursor, 2, record.data(), "x");
  setInt(4, 730120);                 // 2000-01-01
  // Count is checked before the required Name and the Day minimum, so its error is the first
  // raised.
  EXPECT_EQ(errorOf(), kErrBelowMinimum);  // a null Count compares as 0 < 5
  EXPECT_EQ(GetCurrentFileSession()->ErrorFieldName, "Count");
  setInt(1, 11);
  EXPECT_EQ(errorOf(), kErrAboveMaximum);
  setInt(1, 5);
  EXPECT_EQ(errorOf(), 0);
  EncodeI64(v, 1512);  // 1.51
  table->SetField(TFieldList::Cursor, 3, record.data(), v);
  EXPECT_EQ(errorOf(), kErrAboveMaximum);
  EncodeI64(v, 1502);  // 1.50
  table->SetField(TFieldList::Cursor, 3, record.data(), v);
  setInt(4, 730119);
  EXPECT_EQ(errorOf(), kErrBelowMinimum);
  setInt(4, 730120);
  table->SetField(TFieldList::Cursor, 2, record.data(), nullptr);
  EXPECT_EQ(errorOf(), kErrValueRequired);
  EXPECT_EQ(GetCurrentFileSession()->ErrorFieldName, "Name");
  table->SetField(TFieldList::Cursor, 2, record.data(), "x");
  const double now = TimeStampToMSecs(DateTimeToTimeStamp(Now()));
  EncodeDouble(v, now + 100);
  table->SetField(TFieldList::Cursor, 5, record.data(), v);
  EXPECT_EQ(errorOf(), kErrAboveMaximum);
  // After 150 ms the stamp that was 100 ms ahead lies in the past, so the "NOW" maximum is met.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(errorOf(), 0);
}

TEST_F(DefaultsTest, TextLimitsCompareInWordSortWithALocale) {
  // Word sort weighs the hyphen and the apostrophe only at a tie: "co-op" lies between "coo" and
  // "cop", where string sort (the keys' order) would put it before "coo".
  TTableSchema s;
  // LanguageId 1033 gives the table a locale, so limits compare with that locale's word sort.
  s.Fields = {F("Name", fldString, 10)};
  s.Fields[0].MinValue = "coo";
  s.Fields[0].MaxValue = "cop";
  s.LanguageId = 1033;
  auto table = Open(Create(s));
  const struct {
    const char* name;
    TEngineErrorCode error;
  } cases[] = {{"co-op", 0}, {"coo", 0}, {"cop", 0}, {"co", kErrBelowMinimum},
               {"cop-", kErrAboveMaximum}, {"co'", kErrBelowMinimum}};
  std::vector<uint8_t> record(table->RecordBufferSize(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    table->SetField(TFieldList::Cursor, 1, record.data(), c.name);
    EXPECT_EQ(EngineErrorOf([&] { table->ValidateRecord(record.data()); }), c.error);
  }
}

// Calculated fields are laid out after the stored record, at offsets past RecordSize, and widen
// only the buffer.
TEST_F(DataFileTest, LogicalFieldsAddACalculatedArea) {
  auto table = Open(Create(SmallSchema()));
  std::vector<TFieldDescriptor> fields = table->Fields(TFieldList::Stored);
  TFieldDescriptor calc;
  calc.FieldNumber = 5;
  calc.Name = "Total";
  calc.Type = fldFloat;
  calc.Calculated = true;
  fields.push_back(calc);
  calc.FieldNumber = 6;
  calc.Name = "Label";
  calc.Type = fldString;
  calc.DeclaredSize = 3;
  fields.push_back(calc);
  table->SetLogicalFields(fields);
  EXPECT_EQ(table->FieldCount(), 6);
  // The Float takes 1 + 8 = 9 bytes, so Label starts at 35 + 9 = 44; Label takes 1 + 3 + a
  // terminator = 5, for a buffer of 49.
  EXPECT_EQ(table->GetFieldDescriptor(TFieldList::Cursor, 5).Offset, kSmallRecordSize);
  EXPECT_EQ(table->GetFieldDescriptor(TFieldList::Cursor, 6).Offset, kSmallRecordSize + 9);
  EXPECT_EQ(table->RecordBufferSize(), kSmallRecordSize + 9 + 5);
  // A calculated field is written only by the calculation.
  std::vector<uint8_t> record(table->RecordBufferSize(), 0);
  double x = 2.5;
  // Without the last argument, the write to a calculated field is ignored and the field stays
  // null.
  table->SetField(TFieldList::Cursor, 5, record.data(), &x);
  EXPECT_TRUE(table->GetField(TFieldList::Cursor, 5, record.data(), nullptr));
  // The last argument marks this as the calculation's own write, which is stored.
  table->SetField(TFieldList::Cursor, 5, record.data(), &x, true);
  EXPECT_FALSE(table->GetField(TFieldList::Cursor, 5, record.data(), nullptr));
  table->ResetLogicalFields();
  EXPECT_EQ(table->FieldCount(), 4);
  EXPECT_EQ(table->RecordBufferSize(), kSmallRecordSize);
}

// A shared table of five rows (Count 1..5) and a field list that adds a calculated String(200)
// after the stored fields, so that the cursor's record buffers grow well beyond the stored record.
class LogicalFieldsTest : public DataFileTest {
 protected:
  void SetUp() override {
    DataFileTest::SetUp();
    path_ = Create(SmallSchema());
    // The table opened for the append is a temporary, so it is closed again before each test opens
    // the file.
    Append(*Open(path_), 1, 5);
  }
  // Each row starts from InitRecord, so the Id and other defaults come from the table; only Count
  // is set.
  static void Append(TDataFile& t, int first, int last) {
    std::vector<uint8_t> r(t.RecordBufferSize());
    for (int count = first; count <= last; ++count) {
      t.InitRecord(r.data());
      uint8_t v[4];
      EncodeI32(v, count);
      t.SetField(TFieldList::Cursor, 3, r.data(), v);
      t.AppendRecord(r.data());
    }
  }
  static std::vector<TFieldDescriptor> WithCalculated(const TDataFile& t) {
    std::vector<TFieldDescriptor> fields = t.Fields(TFieldList::Stored);
    TFieldDescriptor calc;
    calc.FieldNumber = 5;
    calc.Name = "Note";
    calc.Type = fldString;
    calc.DeclaredSize = 200;
    calc.Calculated = true;
    fields.push_back(calc);
    return fields;
  }
  // The Count of every row from the cursor's position on, walked with Next into buffers of the
  // cursor's record size; the cache's buffers must have that size too.
  static std::vector<int32_t> CountsAhead(TDataFile& t) {
    // Next returns 0 while it yields a record, and any other value ends the walk.
    std::vector<int32_t> counts;
    std::vector<uint8_t> r(t.RecordBufferSize());
    while (t.Next(r.data()) == 0) {
      uint8_t v[4];
      t.GetField(TFieldList::Cursor, 3, r.data(), v);
      counts.push_back(DecodeI32(v));
    }
    // Every cached record must have the buffer size of the current field list, or a stale buffer
    // would be too small for the calculated area.
    t.RecordStore().Cache().ForEach([&](const TRecord& record) {
      EXPECT_EQ(record.BufferSize(), t.RecordBufferSize()) << "record " << record.RecordNumber();
    });
    t.RecordStore().CheckInvariants();
    t.TableCursor().CheckInvariants();
    return counts;
  }
  std::string path_;
};

// Each step reads three rows, changes the field list and then expects a full walk from the first
// row.
TEST_F(LogicalFieldsTest, ChangingTheFieldListEmptiesTheCacheAndStandsBeforeTheFirstRecord) {
  auto t = Open(path_);
  const std::vector<int32_t> all{1, 2, 3, 4, 5};
  const struct {
    const char* name;
    std::function<void()> change;
    uint16_t bufferSize;
  } steps[] = {
      {"SetLogicalFields", [&] { t->SetLogicalFields(WithCalculated(*t)); }, kSmallRecordSize + 202},
      {"ResetLogicalFields", [&] { t->ResetLogicalFields(); }, kSmallRecordSize},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    t->First();
    std::vector<uint8_t> r(t->RecordBufferSize());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(t->Next(r.data()), 0);
    // The change drops the current record and empties the cache.
    step.change();
    EXPECT_EQ(t->RecordBufferSize(), step.bufferSize);
    EXPECT_EQ(t->CurrentRecord(), nullptr);
    EXPECT_EQ(t->RecordStore().Cache().Size(), 0u);
    // The cache capacity is 131070 bytes divided by the buffer size: 131070 / 237 = 553 records
    // with the 200-character note, and 131070 / 35 = 3744 without it.
    EXPECT_EQ(t->RecordCacheCapacity(), 131070u / step.bufferSize);
    EXPECT_EQ(CountsAhead(*t), all);
  }
}

TEST_F(LogicalFieldsTest, AnExclusiveCursorKeepsItsUnwrittenRows) {
  {
    // The second argument opens the table exclusively, which lets appended rows stay in the cache
    // unwritten.
    auto t = testing::OpenTable(path_, true);
    Append(*t, 6, 8);  // held in the cache until written
    t->SetLogicalFields(WithCalculated(*t));
    // The appended rows 6 to 8 survive the field-list change that empties the cache.
    EXPECT_EQ(CountsAhead(*t), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    Append(*t, 9, 9);
    t->ResetLogicalFields();
  }
  // The exclusive table was closed at the end of the block; this open shows that rows 6 to 9 were
  // written by then.
  auto t = Open(path_);
  EXPECT_EQ(CountsAhead(*t), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(LogicalFieldsTest, AClonedCursorTakesTheFieldListWithItsBufferSize) {
  auto t = Open(path_);
  t->SetLogicalFields(WithCalculated(*t));
  std::vector<uint8_t> r(t->RecordBufferSize());
  for (int i = 0; i < 2; ++i) ASSERT_EQ(t->Next(r.data()), 0);
  // The clone takes the field list, the buffer size and the position after two rows, so it
  // continues at Count 3.
  auto clone = t->CloneCursor();
  EXPECT_EQ(clone->RecordBufferSize(), t->RecordBufferSize());
  EXPECT_EQ(clone->FieldCount(), 5);
  EXPECT_EQ(CountsAhead(*clone), (std::vector<int32_t>{3, 4, 5}));
}

// TRecord is used alone here, so the engine is started and stopped around it.
TEST(RecordBuffer, InitLoadStoreAndPins) {
  InitializeEngine();
  TRecord r(20, 16);
  // Init writes the record number into bytes 1 to 4 of the buffer and keeps the row id apart.
  r.Init(7, 42);
  EXPECT_EQ(r.RecordNumber(), 7);
  EXPECT_EQ(DecodeI32(r.Buffer() + 1), 7);
  EXPECT_EQ(r.RowId(), 42);
  // Byte 0 set marks the slot deleted; bytes 1 to 4 then hold the next free slot, here 3.
  uint8_t image[16] = {1, 3, 0, 0, 0, 9};  // a deleted slot linking to 3
  r.Load(image, false);
  EXPECT_TRUE(r.Deleted());
  EXPECT_EQ(r.NextFree(), 3);
  image[0] = 0;
  r.Load(image, false);
  // For a slot in use, bytes 1 to 4 keep the record's own number and there is no next free slot.
  EXPECT_EQ(DecodeI32(r.Buffer() + 1), 7);  // in use: its own number
  EXPECT_EQ(r.NextFree(), 0);
  uint8_t out[16], scrambled[16];
  r.Store(out, false);
  // Storing with scrambling changes the image, and loading it with the same flag restores the
  // plain bytes.
  r.Store(scrambled, true);
  EXPECT_NE(std::memcmp(out, scrambled, 16), 0);
  r.Load(scrambled, true);
  uint8_t again[16];
  r.Store(again, false);
  EXPECT_EQ(std::memcmp(out, again, 16), 0);
  // A record takes at most 64 pins; a 65th raises the corrupt-buffers error without raising the
  // count.
  for (int i = 0; i < 64; ++i) r.Pin();
  EXPECT_EQ(testing::EngineErrorOf([&] { r.Pin(); }), kErrRecordBuffersCorrupt);
  r.Unpin();
  EXPECT_EQ(r.PinCount(), 63);
  FinalizeEngine();
}

}  // namespace
}  // namespace korvel
