/*
 * Reads and writes a table's record slots straight from the data file, checks stored field values
 * and field texts, and resolves the table's indexes into key layouts for building keys. Slot
 * positions come from SlotOffset, and the three slot accessors unscramble or scramble each image
 * with the record settings when the table is encrypted. Stored values are checked per type by
 * small range tests that return "" when the value reads back. TableIndexes turns each index
 * descriptor into a TIndexSlot; FieldsKeyLength and BuildSlotKey then work from that layout, with
 * the deleted-records index handled apart.
 */
#include "engine/storage/table_slots.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/base/coding.h"
#include "engine/base/conversions.h"
#include "engine/base/locale.h"
#include "engine/base/scramble_settings.h"
#include "engine/index/index_file.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_header.h"
#include "platform/rtl/date_time.h"

namespace korvel {
namespace {

// ForEachSlot divides this by the record size to get slots per read; a record larger than this is
// still read one slot at a time.
constexpr size_t kReadBytes = 64 * 1024;  // slots read at once
// Day numbers count 0001-01-01 as day 1; 9999-12-31 is the last day a date can have.
constexpr int32_t kFirstDay = 1;
constexpr int32_t kLastDay = 3652059;

std::string DayProblem(int32_t day) {
  if (day >= kFirstDay && day <= kLastDay) return {};
  return "the stored date (day " + std::to_string(day) + ") is outside 0001-01-01..9999-12-31";
}

// A VarBytes value keeps its length in its first two bytes; the rest of the field holds it.
std::string VarBytesProblem(const TFieldDescriptor& field, uint16_t length) {
  // Two bytes hold the length, so a field of DataSize 10 holds at most 8; a DataSize below 2
  // leaves capacity 0, where only a length of 0 passes.
  const size_t capacity = field.DataSize < 2 ? 0 : size_t(field.DataSize - 2);
  if (length <= capacity) return {};
  return "the stored length " + std::to_string(length) + " is more than the " +
         std::to_string(capacity) + " bytes the field holds";
}

std::string TimeProblem(int32_t ms) {
  // The upper bound is exclusive: a time of exactly kMillisecondsPerDay is reported.
  if (ms >= 0 && ms < kMillisecondsPerDay) return {};
  return "the stored time (" + std::to_string(ms) + " ms) is outside a day";
}

std::string TimeStampProblem(double value) {
  const double first = double(kFirstDay) * kMillisecondsPerDay;
  // last is the first millisecond after the last day, so the range is half-open; a NaN fails every
  // comparison and is reported.
  const double last = (double(kLastDay) + 1) * kMillisecondsPerDay;
  if (value >= first && value < last && value == std::floor(value)) return {};
  char text[64];
  // The shortest text that reads back as the same double fits in the 64-byte buffer.
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return "the stored timestamp (" + std::string(text, end) +
         " ms) is not a whole millisecond between 0001-01-01 and 9999-12-31";
}

// A stored Blob reference names the first block of a chain: inside the BLOB file, past its
// header, on a block boundary.
std::string BlobProblem(TDataFile& data, int32_t reference) {
  // Without an open BLOB file every reference is reported; the short-circuit keeps BlobFile() and
  // BlobBlockSize() from being used then.
  const bool open = data.HasBlobFields() && data.BlobFile().IsOpen();
  const auto at = uint32_t(reference);
  // The reference must lie past the header and before the file's end, a whole number of blocks
  // past the header: header size plus two blocks passes, one byte more does not. Zero and negative
  // references fail the first test.
  if (reference > 0 && open && at >= kBlobHeaderSize && at < data.BlobFile().Header().EndOffset() &&
      (at - kBlobHeaderSize) % data.BlobBlockSize() == 0)
    return {};
  return "the stored BLOB reference " + std::to_string(reference) +
         " names no block of the BLOB file";
}

}  // namespace

// The header comes first, then one descriptor per stored field, then the slots; the sum is taken
// in 64 bits so a high slot number times the record size cannot overflow.
int64_t SlotOffset(const TDataFile& data, int32_t n) {
  return int64_t(kDataHeaderSize) + int64_t(kFieldDescriptorSize) * data.StoredFieldCount() +
         int64_t(n - 1) * data.RecordSize();
}

void ForEachSlot(TDataFile& data, const std::function<void(int32_t n, uint8_t* image)>& visit) {
  const uint16_t recordSize = data.RecordSize();
  const int32_t physical = data.PhysicalRecordCount();
  // With a record size of 100, 65536 / 100 gives 655 slots per read.
  const auto perRead = int32_t(std::max<size_t>(1, kReadBytes / recordSize));
  std::vector<uint8_t> buffer(size_t(perRead) * recordSize);
  for (int32_t first = 1; first <= physical; first += perRead) {
    // The last batch is shorter: with 1000 slots and 655 per read, the batches start at 1 and 656
    // and hold 655 and 345 slots.
    const int32_t count = std::min(perRead, physical - first + 1);
    data.Seek(SlotOffset(data, first), 0);
    data.Read(buffer.data(), count * recordSize, false);
    for (int32_t i = 0; i < count; ++i) {
      uint8_t* image = buffer.data() + size_t(i) * recordSize;
      // Each slot is unscrambled on its own, as in ReadSlot, so both give the same image. The
      // buffer is refilled for the next batch, so the image pointer is good only during visit.
      if (data.IsEncrypted()) ScramblePiece(image, recordSize, ScrambleSettings().Records);
      visit(first + i, image);
    }
  }
}

void ReadSlot(TDataFile& data, int32_t n, uint8_t* image) {
  data.Seek(SlotOffset(data, n), 0);
  data.Read(image, data.RecordSize(), false);
  if (data.IsEncrypted()) ScramblePiece(image, data.RecordSize(), ScrambleSettings().Records);
}

void WriteSlot(TDataFile& data, int32_t n, const uint8_t* image) {
  // The copy is scrambled, not the caller's image, which stays unscrambled.
  std::vector<uint8_t> bytes(image, image + data.RecordSize());
  if (data.IsEncrypted())
    ScramblePiece(bytes.data(), data.RecordSize(), ScrambleSettings().Records);
  data.Seek(SlotOffset(data, n), 0);
  data.Write(bytes.data(), data.RecordSize());
}

std::vector<std::string> FieldTextProblems(const TDataFile& data) {
  // The bracket lives through the whole loop, so every conversion uses the table's language and
  // sort ids.
  TableLocaleBracket bracket(data.LanguageId(), data.SortId());
  std::vector<std::string> problems;
  for (const TFieldDescriptor& field : data.Fields(TFieldList::Stored)) {
    const std::pair<const char*, const std::string*> texts[] = {
        {"default", &field.DefaultValue}, {"minimum", &field.MinValue}, {"maximum", &field.MaxValue}};
    // Each of the three texts is checked apart, so one field can give up to three problems.
    for (const auto& [what, text] : texts) {
      if (IsValidFieldText(*text, field.Type)) continue;
      problems.push_back("field '" + field.Name + "': its " + what + " value \"" + *text +
                         "\" does not convert to the field's type");
    }
  }
  return problems;
}

std::string StoredValueProblem(TDataFile& data, const TFieldDescriptor& field,
                               const uint8_t* value) {
  // value points past the null indicator; only these five types have bytes that are not values.
  switch (field.Type) {
    case fldDate: return DayProblem(DecodeI32(value));
    case fldTime: return TimeProblem(DecodeI32(value));
    case fldTimeStamp: return TimeStampProblem(DecodeDouble(value));
    case fldBlob: return BlobProblem(data, DecodeI32(value));
    case fldVarBytes: return VarBytesProblem(field, DecodeU16(value));
    default: return {};
  }
}

bool TIndexSlot::Unique() const {
  // The primary index is always unique, the deleted-records index never, whatever its layout says.
  return Index == kPrimaryIndex || (Index != kDeletedIndex && Layout.Unique);
}

std::vector<TIndexSlot> TableIndexes(TDataFile& data, std::vector<std::string>& problems) {
  const TIndexHeader& header = data.IndexFile().Header();
  std::vector<TIndexSlot> indexes;
  auto add = [&](int index, const std::string& name) {
    TIndexSlot slot;
    slot.Index = index;
    slot.Name = name;
    // A descriptor that fails to resolve drops only its own index, and the exception's text goes
    // into the problem.
    try {
      slot.Layout = MakeKeyLayout(data, header.Descriptor(index), index, data.FileName());
    } catch (const std::exception& e) {
      problems.push_back(name + ": its descriptor is unusable: " + e.what());
      return;
    }
    // Keys of no field are all equal: a unique index of them would hold one record.
    if (index != kDeletedIndex && slot.Layout.FieldCount == 0) {
      problems.push_back(name + ": its descriptor is unusable: it names no field");
      return;
    }
    indexes.push_back(std::move(slot));
  };
  if (!header.NoPrimaryIndex()) add(kPrimaryIndex, "primary index");
  // A header that counts more secondary indexes than the slots allow is read only up to
  // kMaxSecondaryIndexes.
  const int secondary = std::min<int>(header.SecondaryCount(), kMaxSecondaryIndexes);
  for (int index = 1; index <= secondary; ++index)
    add(index, "index '" + header.Descriptor(index).IndexName + "'");
  // Added last, so the result is in slot order: primary, secondaries ascending, deleted records.
  add(kDeletedIndex, "deleted-records index");
  return indexes;
}

uint16_t FieldsKeyLength(const TIndexSlot& index) {
  if (index.Index == kDeletedIndex) return kDeletedKeyLength;
  size_t total = 0;
  // Fields of DataSize 4 and 10 give 5 + 11 = 16, and 20 with the row-id suffix.
  for (int i = 0; i < index.Layout.FieldCount; ++i)
    total += 1 + size_t(index.Layout.Fields[size_t(i)].DataSize);
  if (index.Layout.HasRowIdSuffix()) total += 4;
  return uint16_t(total);
}

void BuildSlotKey(const TIndexSlot& index, const uint8_t* image, uint8_t* key) {
  if (index.Index == kDeletedIndex)
    BuildDeletedKey(image, image, key);
  else
    BuildKey(index.Layout, image, image, key);
}

}  // namespace korvel
