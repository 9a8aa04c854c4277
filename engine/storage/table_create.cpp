/*
 * Builds a new, empty table on disk or in the in-memory file session from a TTableSchema.
 * CreateTable first turns the schema into a TNewTable through CheckedTable, which raises on the
 * first fault it finds, so nothing is written for a bad schema. It then builds the byte images of
 * the index file, the BLOB file when there are Blob fields, and the data file. TTableWriter writes
 * them in that order and deletes every file it made if a later step throws. The data file goes
 * last, and Commit is called only after it is written.
 */
#include "engine/storage/table_create.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "engine/base/coding.h"
#include "engine/base/conversions.h"
#include "engine/base/errors.h"
#include "engine/base/file_handler.h"
#include "engine/base/locale.h"
#include "engine/base/scramble_settings.h"
#include "engine/index/index_format.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_header.h"
#include "engine/storage/field_checks.h"
#include "engine/base/field_descriptor.h"
#include "platform/file_system.h"
#include "platform/locale_services.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/number_conversions.h"

namespace korvel {
namespace {

// Bytes that IndexDescriptorOf adds to the key length of a non-unique index, on top of the key
// fields.
constexpr size_t kRowIdSuffixLength = 4;
// Longest secondary index name that is accepted, counted after blanks are trimmed from both ends.
constexpr size_t kMaxIndexNameLength = 30;
// Highest leaf key compression mode. Modes 0 to this value are valid for the primary index and for
// secondary indexes alike.
constexpr int kMaxCompression = 3;

// ---------------------------------------------------------------------------------------------
// Checks of the schema. Each raises the engine error for the first fault it finds.

bool SubTypeFits(uint8_t type, uint8_t subType) {
  // No subtype fits every type, so only a real subtype is matched against the type below.
  if (subType == fldstNone) return true;
  switch (type) {
    case fldBlob:
      // Blob subtypes form one contiguous range, memo through typed binary, so checking the two
      // ends covers all of them.
      return subType >= fldstMemo && subType <= fldstTypedBinary;
    case fldInteger:
      return subType == fldstAutoInc;
    case fldFloat:
      return subType == fldstMoney;
    default:
      return false;
  }
}

// Only these three types take their size from TFieldSchema::Size. DescriptorOf ignores Size for
// every other type.
bool HasDeclaredSize(uint8_t type) {
  return type == fldString || type == fldBytes || type == fldVarBytes;
}

// The descriptor of one schema field, before CheckFieldDefs completes it. Values that the
// descriptor's bytes cannot hold are refused here, so nothing is cut silently.
TFieldDescriptor DescriptorOf(const TFieldSchema& field, int number, const std::string& fileName) {
  // The trim applies only to the length test. The descriptor keeps field.Name exactly as given.
  if (TrimCharBoth(field.Name, ' ').size() > kMaxFieldNameLength) {
    RaiseEngineError(kErrInvalidFieldName, fileName, field.Name,
                     "the name is longer than " + std::to_string(kMaxFieldNameLength) +
                         " characters");
  }
  // An Integer with fldstMoney or a String with fldstMemo ends here with the generic definition
  // error.
  if (!SubTypeFits(field.Type, field.SubType))
    RaiseEngineError(kErrInvalidFieldDefinition, fileName, field.Name);
  TFieldDescriptor d;
  d.FieldNumber = int16_t(number);
  d.Name = field.Name;
  d.Type = field.Type;
  d.SubType = field.SubType;
  if (HasDeclaredSize(field.Type)) {
    // A field of size 0 could hold no value at all.
    if (field.Size < 1 || field.Size > kMaxDeclaredSize) {
      RaiseEngineError(kErrInvalidFieldDefinition, fileName, field.Name,
                       "a String, Bytes or VarBytes field needs a size from 1 to " +
                           std::to_string(kMaxDeclaredSize));
    }
    // The range check just above keeps the size inside 1..kMaxDeclaredSize, so the narrowing to
    // one byte cannot wrap.
    d.DeclaredSize = uint8_t(field.Size);
  }
  // A new blank record would hold the default cut to the field's size.
  if (field.Type == fldString && field.DefaultValue.size() > size_t(field.Size)) {
    RaiseEngineError(kErrInvalidValidityCheck, fileName, field.Name,
                     "the default is longer than the field's " + std::to_string(field.Size) +
                         " characters");
  }
  if (field.Type == fldBCD) {
    if (field.Decimals < 0 || field.Decimals > kMaxBCDDecimals)
      RaiseEngineError(kErrInvalidFieldDefinition, fileName, field.Name);
    // Negative decimals and values above kMaxBCDDecimals raise just above, so only 0..9 reach this
    // byte.
    d.DeclaredDecimals = uint8_t(field.Decimals);
  }
  d.Required = field.Required;
  // One bound check covers all three validity texts. The texts are not copied into the loop,
  // because pointers are iterated.
  for (const std::string* text : {&field.MinValue, &field.MaxValue, &field.DefaultValue}) {
    if (text->size() > kMaxValidityTextLength)
      RaiseEngineError(kErrInvalidValidityCheck, fileName, field.Name);
  }
  d.MinValue = field.MinValue;
  d.MaxValue = field.MaxValue;
  d.DefaultValue = field.DefaultValue;
  return d;
}

// A validity text as a number that orders as the field's values do. False for the clock
// keywords (their value changes with the day) and for types whose values have no order.
bool OrderedValue(uint8_t type, const std::string& text, long double& value) {
  TDateTime date = 0;
  int32_t integer = 0;
  double number = 0;
  Currency currency = 0;
  bool read = false;
  switch (type) {
    case fldDate: read = TryStrToDate(text, date); break;
    case fldTime: read = TryStrToTime(text, date); break;
    case fldTimeStamp:
      // A TimeStamp bound may be a full date and time, a date alone or a time alone. The first
      // form that parses wins.
      read = TryStrToDateTime(text, date) || TryStrToDate(text, date) || TryStrToTime(text, date);
      break;
    case fldSmallInt:
    case fldWord:
    // Integer-like texts are read as 32-bit values and widened into number, so all three types
    // compare on one scale.
    case fldInteger: read = TryStrToInt(text, integer); number = integer; break;
    case fldFloat: read = TryStrToFloat(text, number); break;
    case fldBCD: read = TryStrToCurr(text, currency); break;
    default: return false;
  }
  // Date and time values become their day-count double, which orders the way the dates do.
  if (type == fldDate || type == fldTime || type == fldTimeStamp) number = date;
  // BCD is read as Currency and compared in that unit. The other types take number, which was set
  // above.
  value = type == fldBCD ? static_cast<long double>(currency) : number;
  // value may be partly filled even when read is false. Callers use it only after both reads
  // succeed.
  return read;
}

// Whether a field's minimum lies above its maximum, so that the table would refuse every value.
// The texts are in the table's formats, so they are read inside its locale bracket.
bool LimitsOutOfOrder(const TTableSchema& schema, const TFieldDescriptor& field) {
  // A missing bound leaves the range open on that side, so an empty text never conflicts.
  if (field.MinValue.empty() || field.MaxValue.empty()) return false;
  // The bracket stays in force until the function returns, covering both the string comparison and
  // the number parsing.
  TableLocaleBracket bracket(schema.LanguageId, schema.SortId);
  if (field.Type == fldString) {
    // The buffers are zero-filled with one spare byte, so a copied text of up to
    // kMaxValidityTextLength characters stays terminated.
    char low[kMaxValidityTextLength + 1] = {}, high[kMaxValidityTextLength + 1] = {};
    field.MinValue.copy(low, kMaxValidityTextLength);
    field.MaxValue.copy(high, kMaxValidityTextLength);
    // Only a result above zero raises, so equal bounds that admit one value are accepted. For
    // example, "b" against "abc" sorts after it and is refused.
    return CompareLocaleText(schema.LanguageId, schema.SortId, low, high, false, 0) > 0;
  }
  long double low = 0, high = 0;
  // If either text does not parse for the type, there is no conflict. This is why a DATE keyword
  // minimum passes, and so do types that OrderedValue does not handle. For example, "1e3" against
  // "999.5" gives 1000 > 999.5.
  return OrderedValue(field.Type, field.MinValue, low) &&
         OrderedValue(field.Type, field.MaxValue, high) && low > high;
}

std::vector<TFieldDescriptor> CheckedFields(const TTableSchema& schema, const std::string& fileName,
                                            uint16_t& recordSize) {
  // Both an empty field list and one longer than kMaxFieldCount are refused before any field is
  // looked at.
  if (schema.Fields.empty() || schema.Fields.size() > size_t(kMaxFieldCount))
    RaiseEngineError(kErrFieldLimits, fileName);
  std::vector<TFieldDescriptor> fields;
  fields.reserve(schema.Fields.size());
  bool autoInc = false;
  for (const TFieldSchema& field : schema.Fields) {
    // A field's number is its 1-based position in schema.Fields, taken before it is appended.
    fields.push_back(DescriptorOf(field, int(fields.size()) + 1, fileName));
    if (fields.back().IsAutoInc()) {
      // Every AutoInc field reads the one row id: a second one would only repeat the first.
      if (autoInc) RaiseEngineError(kErrInvalidFieldDefinition, fileName, field.Name);
      autoInc = true;
    }
  }
  // CheckFieldDefs yields the record size that the data header stores. The limit check below runs
  // afterwards, on descriptors that have passed CheckFieldDefs.
  recordSize = CheckFieldDefs(schema.LanguageId, schema.SortId, true, fields, fileName);
  for (const TFieldDescriptor& field : fields) {
    if (LimitsOutOfOrder(schema, field)) {
      RaiseEngineError(kErrInvalidValidityCheck, fileName, field.Name,
                       "the minimum is above the maximum, so no value would be accepted");
    }
  }
  return fields;
}

void CheckLocale(const TTableSchema& schema, const std::string& fileName) {
  // Language id 0 means byte order, so no locale is looked up and the sort id is not consulted.
  if (schema.LanguageId == 0) return;
  if (!platform::IsLocaleInstalled(platform::MakeLocaleId(schema.LanguageId, schema.SortId)))
    RaiseEngineError(kErrLanguageDriver, fileName);
}

// Field and index names compare as the engine compares them: ignoring case in the table's locale.
bool SameName(const TTableSchema& schema, const std::string& a, const std::string& b) {
  return SameTextIgnoringCase(schema.LanguageId, schema.SortId, a, b);
}

// The descriptor of one index: key fields, flags and key length. Raises for the faults listed
// in the header; indexName is the message's index piece ("Primary" for the primary index).
TIndexDescriptor IndexDescriptorOf(const TTableSchema& schema, const TIndexSchema& index,
                                   const std::vector<TFieldDescriptor>& fields, bool primary,
                                   const std::string& indexName, const std::string& fileName) {
  // Both limits are checked before any field name is resolved. An index that is too long is
  // therefore reported with kErrIndexLimits even if it names unknown fields.
  if (index.Fields.empty() || index.Fields.size() > size_t(kMaxIndexFields))
    RaiseEngineError(kErrIndexLimits, fileName, {}, {}, indexName);
  if (!index.FieldDescending.empty() && index.FieldDescending.size() != index.Fields.size())
    RaiseEngineError(kErrIndexLimits, fileName, {}, {}, indexName);
  if (index.Compression < 0 || index.Compression > kMaxCompression)
    RaiseEngineError(kErrIndexLimits, fileName, {}, {}, indexName);
  TIndexDescriptor d;
  // The primary index always gets an empty name and unique keys, whatever schema.Primary holds in
  // Name and Unique.
  d.IndexName = primary ? std::string() : index.Name;
  d.Unique = primary || index.Unique;
  d.Descending = index.Descending;
  d.CaseInsensitive = index.CaseInsensitive;
  d.Compression = uint8_t(index.Compression);
  d.FieldCount = uint8_t(index.Fields.size());
  // A non-unique key starts at kRowIdSuffixLength. For example, ByName over String(20) gives 4 +
  // (1 + 21) = 26, while the unique primary over Count and Name gives (1 + 4) + (1 + 21) = 27.
  uint32_t keyLength = d.Unique ? 0 : kRowIdSuffixLength;
  for (size_t i = 0; i < index.Fields.size(); ++i) {
    const std::string& name = index.Fields[i];
    // found keeps the value fields.size() until a case-insensitive match is seen. The search stops
    // at the first match.
    size_t found = fields.size();
    for (size_t f = 0; f < fields.size() && found == fields.size(); ++f)
      if (SameName(schema, fields[f].Name, name)) found = f;
    if (found == fields.size())
      RaiseEngineError(kErrInvalidIndexField, fileName, name, "the table has no such field",
                       indexName);
    for (size_t j = 0; j < i; ++j) {
      // FieldNumbers holds 1-based numbers, hence found + 1. For example, "Born" then "BORN" match
      // the same field and raise here.
      if (d.FieldNumbers[j] == found + 1) {
        RaiseEngineError(kErrInvalidIndexField, fileName, name,
                         "the field appears twice in the index", indexName);
      }
    }
    const TFieldDescriptor& field = fields[found];
    if (field.IsBlob()) RaiseEngineError(kErrInvalidIndexFieldType, fileName, name, {}, indexName);
    d.FieldNumbers[i] = uint16_t(found + 1);
    // An empty flag list makes every key field ascending. A list of the wrong length was already
    // refused above.
    d.FieldDescending[i] = !index.FieldDescending.empty() && index.FieldDescending[i];
    // Each key field costs one byte more than its data size.
    keyLength += 1u + field.DataSize;
  }
  // The limit is inclusive: a key of exactly kMaxKeyLength is accepted.
  if (keyLength > kMaxKeyLength) RaiseEngineError(kErrInvalidKeySize, fileName, {}, {}, indexName);
  d.KeyLength = uint16_t(keyLength);
  return d;
}

std::vector<TIndexDescriptor> CheckedSecondaryIndexes(const TTableSchema& schema,
                                                      const std::vector<TFieldDescriptor>& fields,
                                                      const std::string& fileName) {
  // The count is refused before any index is examined.
  if (schema.Indexes.size() > size_t(kMaxSecondaryIndexes))
    RaiseEngineError(kErrIndexLimits, fileName);
  std::vector<TIndexDescriptor> result;
  for (const TIndexSchema& index : schema.Indexes) {
    // A copy is made so that the trimmed name, for example "Mixed" from " Mixed ", is what goes
    // into the descriptor.
    TIndexSchema trimmed = index;
    trimmed.Name = TrimCharBoth(index.Name, ' ');
    const std::string& name = trimmed.Name;
    // A name of blanks only trims to empty and counts as missing.
    if (name.empty()) RaiseEngineError(kErrIndexNameMissing, fileName);
    if (name.size() > kMaxIndexNameLength)
      RaiseEngineError(kErrInvalidIndexName, fileName, {}, {}, name);
    // The deleted-records index name is reserved in any letter case.
    if (SameName(schema, name, kDeletedIndexName))
      RaiseEngineError(kErrIndexExists, fileName, {}, {}, name);
    // Earlier names are already trimmed, so duplicates are found after trimming and ignoring case.
    for (const TIndexDescriptor& earlier : result) {
      if (SameName(schema, earlier.IndexName, name))
        RaiseEngineError(kErrIndexExists, fileName, {}, {}, name);
    }
    result.push_back(IndexDescriptorOf(schema, trimmed, fields, false, name, fileName));
  }
  return result;
}

void CheckTableSettings(const TTableSchema& schema, const std::string& fileName) {
  if (schema.Password.size() > kMaxPasswordLength) {
    RaiseEngineError(kErrInvalidPassword, fileName, {},
                     "the password is longer than " + std::to_string(kMaxPasswordLength) +
                         " characters");
  }
  const uint32_t block = schema.BlobBlockSize;
  // 0 selects the default block size. Any other value must lie within
  // kMinBlobBlockSize..kMaxBlobBlockSize, so 63 and 65536 raise.
  if (block != 0 && (block < kMinBlobBlockSize || block > kMaxBlobBlockSize))
    RaiseEngineError(kErrBlobDefinition, fileName);
}

// A table path must name a file: "." or "dir/" would give files named only ".DAT", and a path
// that is a folder was meant as one. Raises 11010 with the data file's name.
void CheckTablePath(const std::string& tablePath, const std::string& dataName, bool inMemory) {
  const std::string path = TrimCharBoth(tablePath, ' ');
  const size_t separator = path.find_last_of("\\/");
  // The base is whatever follows the last "/" or "\". For "dir/" it is empty.
  const std::string base = path.substr(separator == std::string::npos ? 0 : separator + 1);
  // The extension is dropped before the test, so "v1.2" leaves the stem "v1" and passes, while "."
  // and ".." name no file.
  const std::string stem = TrimCharBoth(RemoveFileExtension(base), ' ');
  const bool noName = stem.empty() || stem == "." || stem == "..";
  std::error_code ec;
  // Only a disk path is checked for being a folder. Errors land in ec, and
  // std::filesystem::is_directory then returns false, so an unreadable path does not raise here.
  const bool folder =
      !inMemory && !path.empty() &&
      std::filesystem::is_directory(platform::ResolveFileName(path), ec);
  if (noName || folder) {
    RaiseEngineError(kErrInvalidPath, dataName, {},
                     folder ? "the table path names a folder, not a table"
                            : "the table path has no file name");
  }
}

// ---------------------------------------------------------------------------------------------
// The images of the new files.

struct TNewTable {
  // These descriptors are complete, with data sizes from CheckFieldDefs. They are encoded in
  // schema order.
  std::vector<TFieldDescriptor> Fields;
  uint16_t RecordSize = 0;
  bool HasPrimary = false;
  // Primary holds a descriptor only when HasPrimary is set. Otherwise it stays default-constructed
  // and is not written.
  TIndexDescriptor Primary;
  std::vector<TIndexDescriptor> Secondary;
  // A count of zero means CreateTable writes no BLOB file at all.
  int BlobFieldCount = 0;
};

TNewTable CheckedTable(const TTableSchema& schema, const std::string& fileName) {
  TNewTable table;
  // The locale check comes first because the name comparisons and limit checks below run in that
  // locale.
  CheckLocale(schema, fileName);
  table.Fields = CheckedFields(schema, fileName, table.RecordSize);
  for (const TFieldDescriptor& field : table.Fields)
    if (field.IsBlob()) ++table.BlobFieldCount;
  // Listing primary fields is what creates a primary index. With none, the table has no primary
  // index.
  table.HasPrimary = !schema.Primary.Fields.empty();
  if (table.HasPrimary) {
    table.Primary =
        IndexDescriptorOf(schema, schema.Primary, table.Fields, true, kPrimaryIndexName, fileName);
  }
  table.Secondary = CheckedSecondaryIndexes(schema, table.Fields, fileName);
  // Settings are checked last, so a schema with both a bad field and an overlong password reports
  // the field.
  CheckTableSettings(schema, fileName);
  return table;
}

std::vector<uint8_t> DataFileImage(const TTableSchema& schema, const TNewTable& table) {
  const bool encrypted = !schema.Password.empty();
  TDataHeader header;
  header.SetChangeCounter(1);
  // The raw block size is stored as given, so 0 stays 0.
  header.SetBlobBlockSizeRaw(schema.BlobBlockSize);
  header.SetVersion(kTableFormatVersion);
  header.SetFreeChainHead(0);
  // Record numbering starts at 1 and the row-id counter at 0, so a new table holds no records.
  header.SetNextRecordNumber(1);
  header.SetRowIdCounter(0);
  header.SetRecordSize(table.RecordSize);
  header.SetFieldCount(uint16_t(table.Fields.size()));
  header.SetBlobFieldCount(int16_t(table.BlobFieldCount));
  header.SetLastWriteTime(Now() - kDelphiEpochDay);
  header.SetEncrypted(encrypted);
  if (encrypted) {
    // EncodeShortString writes a length byte followed by the characters. The scramble starts one
    // byte further on, so the length byte stays readable.
    uint8_t* password = header.PasswordBytes();
    EncodeShortString(password, kMaxPasswordLength, schema.Password);
    const TScrambleKeys keys = ScrambleSettings().Password;
    ScrambleBlock(password + 1, uint16_t(schema.Password.size()), keys.Key1, keys.Key2);
  }
  header.SetLanguageId(schema.LanguageId);
  header.SetSortId(schema.SortId);
  header.SetCalculatedAreaSize(0);
  header.SetChanged(true);  // as every header write leaves the mark on disk

  // The image is one header plus one descriptor per field. For 18 fields that is 127 + 18 * 768 =
  // 13951 bytes.
  std::vector<uint8_t> image(kDataHeaderSize + kFieldDescriptorSize * table.Fields.size());
  std::memcpy(image.data(), header.Bytes(), kDataHeaderSize);
  for (size_t i = 0; i < table.Fields.size(); ++i)
    table.Fields[i].Encode(&image[kDataHeaderSize + kFieldDescriptorSize * i]);
  // The descriptor block is scrambled as one run (the header bytes are never scrambled).
  if (encrypted) {
    // The scramble depends on each byte's position within this run, so descriptor bytes are keyed
    // by their offset from the first descriptor.
    ScramblePiece(image.data() + kDataHeaderSize, image.size() - kDataHeaderSize,
                  ScrambleSettings().Records);
  }
  return image;
}

std::vector<uint8_t> IndexFileImage(const TTableSchema& schema, const TNewTable& table) {
  TIndexHeader header;
  // InitNew lays out the empty header. The calls that follow fill in only the counter, the primary
  // flag and the used slots.
  header.InitNew();
  header.SetChangeCounter(1);
  header.SetNoPrimaryIndex(!table.HasPrimary);
  if (table.HasPrimary) header.SetDescriptor(kPrimaryIndex, table.Primary);
  for (size_t i = 0; i < table.Secondary.size(); ++i)
    header.SetDescriptor(int(i) + 1, table.Secondary[i]);
  header.SetSecondaryCount(uint8_t(table.Secondary.size()));
  std::vector<uint8_t> image(header.Bytes(), header.Bytes() + kIndexHeaderSize);
  // Unlike the data header, the whole index header is scrambled, counters and version included.
  if (!schema.Password.empty())
    ScramblePiece(image.data(), image.size(), ScrambleSettings().Records);
  return image;
}

std::vector<uint8_t> BlobFileImage(const TTableSchema& schema) {
  TBlobHeader header;
  header.InitNew();
  header.SetChangeCounter(1);
  // The image is the header alone. Where the first block goes comes from whatever InitNew sets.
  std::vector<uint8_t> image(header.Bytes(), header.Bytes() + kBlobHeaderSize);
  if (!schema.Password.empty())
    ScramblePiece(image.data(), image.size(), ScrambleSettings().Records);
  return image;
}

// ---------------------------------------------------------------------------------------------
// Writing: every file made is remembered, and deleted again when a later step fails.

class TTableWriter {
 public:
  explicit TTableWriter(bool inMemory) : inMemory_(inMemory) {}
  TTableWriter(const TTableWriter&) = delete;
  TTableWriter& operator=(const TTableWriter&) = delete;
  // Runs when WriteFile throws and CreateTable unwinds, and then removes every file made so far.
  ~TTableWriter() {
    if (!committed_) Discard();
  }

  // Raises 11013 when a file of this name exists.
  void RefuseExisting(const std::string& fileName) {
    // The probe uses the same in-memory setting as the writes, so disk files and session files are
    // checked separately.
    TFileHandler probe;
    probe.SetInMemory(inMemory_);
    probe.SetFileName(fileName);
    // Any existing file of the name refuses creation, even a BLOB file for a table without Blob
    // fields.
    if (probe.FileExists()) RaiseEngineError(kErrAccessDenied, fileName);
  }

  void WriteFile(const std::string& fileName, const std::vector<uint8_t>& image) {
    auto file = std::make_unique<TFileHandler>();
    file->SetInMemory(inMemory_);
    file->SetExclusive(true);
    file->SetFileName(fileName);
    file->CreateFile();
    TFileHandler& handler = *file;
    // The file is recorded right after CreateFile succeeds, so a failing Seek, Write or Close
    // still leads to it being deleted.
    made_.push_back(std::move(file));
    handler.Seek(0, 0);
    handler.Write(image.data(), int32_t(image.size()));
    handler.Close();
  }

  // Must follow the last WriteFile. Without it, the destructor deletes every file written.
  void Commit() { committed_ = true; }

 private:
  // Each file is closed before it is deleted. The method is noexcept so that it can run from the
  // destructor during unwinding.
  void Discard() noexcept {
    for (auto& file : made_) {
      try {
        file->Close();
        file->DeleteFile();
      } catch (const std::exception&) {
        // The first failure is what the caller sees; a file that will not go stays behind.
      }
    }
  }

  bool inMemory_;
  // Set only by Commit, and checked once in the destructor.
  bool committed_ = false;
  // Every file that was created, in creation order, owned here until the writer is destroyed.
  std::vector<std::unique_ptr<TFileHandler>> made_;
};

}  // namespace

std::string TableDataFileName(const std::string& tablePath) {
  return TableFileName(tablePath, ".DAT");
}
std::string TableIndexFileName(const std::string& tablePath) {
  return TableFileName(tablePath, ".IDX");
}
std::string TableBlobFileName(const std::string& tablePath) {
  return TableFileName(tablePath, ".BLB");
}

void CreateTable(const std::string& tablePath, const TTableSchema& schema, bool inMemory) {
  // The three names are derived before any check, so every error below names the data file.
  const std::string dataName = TableDataFileName(tablePath);
  const std::string indexName = TableIndexFileName(tablePath);
  const std::string blobName = TableBlobFileName(tablePath);
  // The path is checked before the schema, so a bad path is reported even when the schema is also
  // bad.
  CheckTablePath(tablePath, dataName, inMemory);
  const TNewTable table = CheckedTable(schema, dataName);
  const bool hasBlobs = table.BlobFieldCount > 0;

  TTableWriter writer(inMemory);
  // All three names are refused before the first write, so an existing table or stray file is
  // never touched.
  writer.RefuseExisting(dataName);
  writer.RefuseExisting(indexName);
  writer.RefuseExisting(blobName);
  // The data file goes last: until it exists, what is on disk is not a table.
  writer.WriteFile(indexName, IndexFileImage(schema, table));
  if (hasBlobs) writer.WriteFile(blobName, BlobFileImage(schema));
  writer.WriteFile(dataName, DataFileImage(schema, table));
  // Committing last keeps the three files only once the data file is complete.
  writer.Commit();
}

}  // namespace korvel
