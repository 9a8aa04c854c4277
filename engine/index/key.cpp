/*
 * Turns index descriptors into key layouts, and records into index keys that order correctly when
 * compared byte by byte. MakeKeyLayout resolves a descriptor against the table's fields and locale
 * into a TKeyLayout. BuildKey uses that layout to write a key: for each field, a flag byte and
 * then the encoded value, with an optional 4-byte row-id suffix. The deleted-records slot uses
 * BuildDeletedKey instead. CompareWithLocale compares two keys field by field over a given length,
 * and PadKeyLow and PadKeyHigh fill a key's tail from a given byte with its lowest or highest
 * values.
 */
#include "engine/index/key.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/base/coding.h"
#include "engine/base/conversions.h"
#include "engine/base/errors.h"
#include "engine/base/field_types.h"
#include "engine/base/locale.h"
#include "engine/base/index_owner.h"
#include "engine/base/field_descriptor.h"
#include "platform/locale_services.h"

namespace korvel {
namespace {

constexpr size_t kRowIdOffset = 5;

// Flipping the sign bit makes signed values order as unsigned big-endian bytes: -1 (0xFFFFFFFF)
// becomes 0x7FFFFFFF and 0 becomes 0x80000000, so -1 sorts first.
uint32_t FlipTop32(uint32_t v) { return v ^ 0x80000000u; }

void EncodeDoubleKey(const uint8_t* value, uint8_t* out) {
  const double d = DecodeDouble(value);
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  // A non-negative double gets its top bit set, and a negative one has every bit inverted, so
  // larger magnitudes sort lower. 0.0 and -0.0 both give 0x8000000000000000, because d >= 0 holds
  // for -0.0.
  EncodeU64BE(out, d >= 0 ? (bits | (uint64_t{1} << 63)) : ~bits);
}

// The text of a String slot: up to its terminator, at most dataSize bytes.
size_t TextLength(const uint8_t* value, uint8_t dataSize) {
  // Without a terminator in the slot, the text fills all dataSize bytes.
  const void* end = std::memchr(value, 0, dataSize);
  return end ? size_t(static_cast<const uint8_t*>(end) - value) : dataSize;
}

void EncodeStringKey(const TKeyLocale& locale, uint8_t dataSize, const uint8_t* value,
                     bool caseInsensitive, uint8_t* out) {
  // Clearing first leaves a zero tail after short texts, and an empty text gives an all-zero
  // value.
  std::memset(out, 0, dataSize);
  const size_t length = TextLength(value, dataSize);
  if (length == 0) return;
  if (locale.HasLocale()) {
    const int written = platform::MapLocaleHalfWidth(
        MakeLocaleId(locale.LanguageId, locale.SortId), caseInsensitive,
        reinterpret_cast<const char*>(value), static_cast<int>(length),
        reinterpret_cast<char*>(out), dataSize);
    if (written > 0) return;
    // The platform could not map the text (locale not installed): keep it as stored, so that
    // equal texts still give equal keys.
    std::memset(out, 0, dataSize);
  }
  std::memcpy(out, value, length);
  // Without a locale, case folding covers only ASCII a..z; with a locale, the mapping call gets
  // caseInsensitive.
  if (caseInsensitive && !locale.HasLocale())
    for (size_t i = 0; i < length; ++i)
      if (out[i] >= 'a' && out[i] <= 'z') out[i] = uint8_t(out[i] - 'a' + 'A');
}

int SignOf(int r, bool reversed) { return reversed ? -r : r; }

// Locale comparison of two String value areas of n bytes each. When the platform cannot compare
// (it answers 0), the bytes decide, so the order stays total.
int CompareLocaleField(const TKeyLocale& locale, const uint8_t* a, const uint8_t* b, int n) {
  if (n <= 0) return 0;
  const int r = platform::CompareLocaleString(MakeLocaleId(locale.LanguageId, locale.SortId),
                                              false, reinterpret_cast<const char*>(a), n,
                                              reinterpret_cast<const char*>(b), n);
  // A tie in the platform answer falls back to bytes; a nonzero answer is shifted down by 2, so 2
  // reads as equal, 1 as less and 3 as greater.
  if (r == 0) return CompareKeyBytes(a, b, size_t(n));
  return r - 2;
}


void PadKey(const TKeyLayout& layout, uint8_t* key, uint16_t first, bool high) {
  const uint8_t plain = high ? 255 : 0;
  const uint16_t length = layout.KeyLength;
  // Nothing is padded when first is at or past the key length.
  if (first >= length) return;
  if (layout.Bytewise()) {
    std::memset(key + first, plain, size_t(length - first));
    return;
  }
  // In layouts that are not bytewise, the value bytes of String fields take the collation's lowest
  // or highest character, and flag bytes and other values take 0 or 255.
  const uint8_t text = high ? layout.HighestChar : layout.LowestChar;
  size_t p = 0;
  for (int i = 0; i < layout.FieldCount && p < length; ++i) {
    const TKeyField& field = layout.Fields[size_t(i)];
    // Field ends are clipped to the key length, so a layout longer than the key is never written
    // past it.
    const size_t end = std::min<size_t>(p + 1 + field.DataSize, length);
    for (size_t k = std::max<size_t>(p, first); k < end; ++k)
      key[k] = (k > p && field.Type == fldString) ? text : plain;
    p = end;
  }
  // Bytes after the last field, such as the row-id suffix, take the plain value.
  for (size_t k = std::max<size_t>(p, first); k < length; ++k) key[k] = plain;
}

}  // namespace

int CompareWithLocale(const TKeyLayout& layout, const uint8_t* a, const uint8_t* b,
                      uint16_t length) {
  int result = 0;
  size_t p = 0;
  // Comparison stops at the first difference or once length bytes are covered, so a shorter length
  // compares only a key prefix.
  for (int i = 0; i < layout.FieldCount && result == 0 && p < length; ++i) {
    const TKeyField& field = layout.Fields[size_t(i)];
    const bool reversed = layout.Descending || field.Descending;
    if (field.Type == fldString) {
      // The flag byte decides first: in ascending order a field with flag 0 sorts before one with
      // flag 1.
      result = SignOf(CompareKeyBytes(a + p, b + p, 1), reversed);
      if (result != 0) break;
      const size_t n = std::min<size_t>(field.DataSize, length - p - 1);
      result = SignOf(CompareLocaleField(layout.Locale, a + p + 1, b + p + 1, int(n)), reversed);
      p += n + 1;
    } else {
      // Other types compare the flag and the value bytes together, because their encoding already
      // orders bytewise.
      const size_t n = std::min<size_t>(size_t(field.DataSize) + 1, length - p);
      result = SignOf(CompareKeyBytes(a + p, b + p, n), reversed);
      p += n;
    }
  }
  // The remaining bytes, such as the row-id suffix, are reversed by the index's or the suffix's
  // descending flag.
  if (result == 0 && p < length)
    result = SignOf(CompareKeyBytes(a + p, b + p, length - p),
                    layout.Descending || layout.SuffixDescending);
  return result;
}

TKeyLayout MakeKeyLayout(const TIndexOwner& table, const TIndexDescriptor& descriptor,
                         int indexNumber, const std::string& fileName) {
  TKeyLayout layout;
  layout.IndexNumber = indexNumber;
  layout.KeyLength = descriptor.KeyLength;
  layout.Descending = descriptor.Descending;
  layout.CaseInsensitive = descriptor.CaseInsensitive;
  layout.Unique = descriptor.Unique;
  layout.Locale = TKeyLocale{table.LanguageId(), table.SortId()};
  const TCollationTable& collation = table.CollationTable();
  // The collation's first and last entries become the padding characters PadKey uses for String
  // values.
  layout.LowestChar = collation[0];
  layout.HighestChar = collation[255];
  const std::string indexName =
      indexNumber == kPrimaryIndex ? std::string(kPrimaryIndexName) : descriptor.IndexName;
  if (descriptor.KeyLength > kMaxKeyLength)
    RaiseEngineError(kErrInvalidKeySize, fileName, {}, {}, indexName);
  // The deleted-records slot keeps only the key length, flags and locale; its key is a status byte
  // plus the row id.
  if (indexNumber == kDeletedIndex) return layout;  // status byte + row id, no fields
  if (descriptor.FieldCount > kMaxIndexFields)
    RaiseEngineError(kErrIndexLimits, fileName, {}, {}, indexName);
  layout.FieldCount = descriptor.FieldCount;
  // The flag byte after the last field's: for 16 fields it is the first byte of the field
  // numbers.
  layout.SuffixDescending = layout.FieldCount < kMaxIndexFields
                                ? descriptor.FieldDescending[layout.FieldCount]
                                : (descriptor.FieldNumbers[0] & 0xFF) != 0;
  size_t total = 0;
  for (int i = 0; i < layout.FieldCount; ++i) {
    const uint16_t number = descriptor.FieldNumbers[size_t(i)];
    // Field numbers must lie in 1..StoredFieldCount: number 99 on a two-field table raises
    // kErrInvalidIndexField.
    if (number < 1 || number > table.StoredFieldCount())
      RaiseEngineError(kErrInvalidIndexField, fileName, std::to_string(number), {}, indexName);
    const TFieldDescriptor& stored = table.StoredField(number);
    TKeyField& field = layout.Fields[size_t(i)];
    field.FieldNumber = number;
    field.Type = stored.Type;
    field.AutoInc = stored.IsAutoInc();
    // An AutoInc field takes 4 bytes, since BuildKey reads its value from the row id in the record
    // header.
    field.DataSize = field.AutoInc ? 4 : stored.DataSize;
    field.RecordOffset = stored.Offset;
    field.Descending = descriptor.FieldDescending[size_t(i)];
    total += 1 + size_t(field.DataSize);
  }
  // For example, one String field of 8 bytes in a non-unique secondary index totals 1 + 8 + 4 =
  // 13.
  if (layout.HasRowIdSuffix()) total += 4;
  if (total > kMaxKeyLength) RaiseEngineError(kErrInvalidKeySize, fileName, {}, {}, indexName);
  return layout;
}

void EncodeKeyValue(const TKeyLocale& locale, uint8_t type, uint8_t dataSize, const uint8_t* value,
                    bool fieldDescending, bool caseInsensitive, uint8_t* dest) {
  // dest[0] is the flag byte, which the caller sets; the value starts after it.
  uint8_t* out = dest + 1;
  switch (type) {
    case fldString:
      EncodeStringKey(locale, dataSize, value, caseInsensitive, out);
      break;
    case fldDate:
    case fldInteger:
    case fldTime:
      // Date, Integer and Time are encoded as signed 32-bit values with the sign bit flipped,
      // big-endian.
      EncodeU32BE(out, FlipTop32(DecodeU32(value)));
      break;
    case fldSmallInt:
      EncodeU16BE(out, uint16_t(DecodeU16(value) ^ 0x8000u));
      break;
    case fldBoolean:
    case fldWord:
      // Boolean and Word are unsigned, so big-endian order alone sorts them.
      EncodeU16BE(out, DecodeU16(value));
      break;
    case fldFloat:
    case fldTimeStamp:
      EncodeDoubleKey(value, out);
      break;
    case fldBCD:
      EncodeU64BE(out, DecodeU64(value) ^ (uint64_t{1} << 63));
      break;
    default:
      // Other types keep their stored bytes.
      std::memcpy(out, value, dataSize);
      break;
  }
  // With no locale, descending order is written into the key by inverting bytes from the flag byte
  // on. With a locale, nothing is inverted here.
  if (fieldDescending && !locale.HasLocale()) {
    const size_t count = type == fldString ? size_t(dataSize) : size_t(dataSize) + 1;
    InvertBytes(dest, count);
  }
}

void EncodeKeyValue(const TKeyLocale& locale, const TFieldDescriptor& field, const uint8_t* value,
                    bool fieldDescending, bool caseInsensitive, uint8_t* dest) {
  const uint8_t dataSize = field.IsAutoInc() ? 4 : field.DataSize;
  EncodeKeyValue(locale, field.Type, dataSize, value, fieldDescending, caseInsensitive, dest);
}

void BuildKey(const TKeyLayout& layout, const uint8_t* record, const uint8_t* header,
              uint8_t* key) {
  if (layout.IndexNumber == kDeletedIndex) {
    BuildDeletedKey(record, header, key);
    return;
  }
  // The key buffer must hold kMaxKeyLength bytes; zeroing it leaves the bytes past the fields at
  // 0.
  std::memset(key, 0, kMaxKeyLength);
  size_t p = 0;
  for (int i = 0; i < layout.FieldCount; ++i) {
    const TKeyField& field = layout.Fields[size_t(i)];
    const uint8_t* value;
    if (field.AutoInc) {
      // An AutoInc value always counts as present.
      key[p] = 1;
      value = header + kRowIdOffset;
    } else {
      key[p] = record[field.RecordOffset] != 0 ? 1 : 0;
      value = record + field.RecordOffset + 1;
    }
    // A field's own descending flag is encoded only when the index as a whole is not descending.
    EncodeKeyValue(layout.Locale, field.Type, field.DataSize, value,
                   field.Descending && !layout.Descending, layout.CaseInsensitive, key + p);
    p += 1 + size_t(field.DataSize);
  }
  // The row id follows the fields with its sign bit flipped: row id 1 gives 80 00 00 01.
  if (layout.HasRowIdSuffix()) EncodeU32BE(key + p, FlipTop32(DecodeU32(header + kRowIdOffset)));
}

void BuildDeletedKey(const uint8_t* record, const uint8_t* header, uint8_t* key) {
  std::memset(key, 0, kMaxKeyLength);
  // The record's first byte serves as the key's status byte, followed by the encoded row id, 5
  // bytes in all.
  key[0] = record[0];
  EncodeU32BE(key + 1, FlipTop32(DecodeU32(header + kRowIdOffset)));
}

void PadKeyLow(const TKeyLayout& layout, uint8_t* key, uint16_t first) {
  PadKey(layout, key, first, false);
}

void PadKeyHigh(const TKeyLayout& layout, uint8_t* key, uint16_t first) {
  PadKey(layout, key, first, true);
}

}  // namespace korvel
