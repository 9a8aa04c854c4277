// Index keys: how a record becomes the fixed-length, order-preserving byte string of one index,
// and how two keys of an index compare.
//
// A key of an index with key length L is exactly L bytes: for each key field one null byte
// (1 = value, 0 = null) and the field's value in the field's data size, encoded so that unsigned
// byte order follows the value order; for a non-unique secondary index (1..30) the record's row
// id as a 4-byte suffix; zero after that. Work buffers are kMaxKeyLength (1036) bytes and zero
// beyond the key. The deleted-records index (31) has the 5-byte key status byte + row id.
//
// Encodings (big-endian = most significant byte first):
//   String             the text without its terminator; without a locale a..z upper-cased when
//                      the index is case-insensitive; with a locale the platform's half-width
//                      mapping (plus upper-casing when case-insensitive); unused bytes zero
//   Date, Integer, AutoInc, Time   4 bytes big-endian, top bit inverted
//   SmallInt           2 bytes big-endian, top bit inverted
//   Boolean, Word      2 bytes big-endian
//   Float, TimeStamp   8 bytes: value >= 0 (also -0.0): IEEE bits big-endian with the top bit
//                      set; otherwise every bit of them inverted
//   BCD                the stored 64-bit value big-endian, top bit inverted
//   anything else      the stored bytes unchanged
// A descending key field of a table without a locale (in an index that is not descending as a
// whole) is stored inverted from its null byte on: String fields over the null byte and the next
// data size - 1 bytes, other types over the null byte and all value bytes. With a locale nothing
// is inverted; the comparison reverses the field instead.
//
// Everything here is free of state and allocation; record bytes are read with the little-endian
// helpers. TKeyLayout is built once per selected index (MakeKeyLayout) and then only read.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/base/coding.h"
#include "engine/index/index_format.h"

namespace korvel {

class TIndexOwner;
struct TFieldDescriptor;

// The table's locale as far as keys care: language id 0 means plain byte order.
struct TKeyLocale {
  uint16_t LanguageId = 0;
  uint16_t SortId = 0;
  bool HasLocale() const { return LanguageId != 0; }
};

// One key field, resolved against the table's stored field descriptors.
struct TKeyField {
  uint16_t FieldNumber = 0;
  uint8_t Type = 0;
  uint8_t DataSize = 0;      // value bytes after the null byte
  uint16_t RecordOffset = 0; // the field's slot (null byte) in the record; unused for AutoInc
  bool AutoInc = false;      // value is the row id at record offset 5, never null
  bool Descending = false;   // the descriptor's per-field flag
};

// Everything key building, comparison and padding need to know about one index.
struct TKeyLayout {
  int IndexNumber = 0;
  uint16_t KeyLength = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Unique = false;
  bool SuffixDescending = false;  // direction of the bytes after the last field
  uint8_t FieldCount = 0;
  std::array<TKeyField, kMaxIndexFields> Fields{};
  TKeyLocale Locale;
  uint8_t LowestChar = 0;     // first entry of the table's collation table
  uint8_t HighestChar = 255;  // last entry

  // Secondary indexes that are not unique end in the 4-byte row id suffix.
  bool HasRowIdSuffix() const {
    return IndexNumber >= 1 && IndexNumber <= kMaxSecondaryIndexes && !Unique;
  }
  // Keys of this index compare as plain unsigned bytes.
  bool Bytewise() const { return IndexNumber == kDeletedIndex || !Locale.HasLocale(); }
};

// Resolves a descriptor of slot indexNumber against the table's fields. Raises 10023 (field
// number outside the table) or 10026 (key longer than kMaxKeyLength) with fileName.
TKeyLayout MakeKeyLayout(const TIndexOwner& table, const TIndexDescriptor& descriptor,
                         int indexNumber, const std::string& fileName);

// Writes one field's key bytes after the null byte at dest[0], which the caller has set, and
// applies the descending inversion when fieldDescending is set and the table has no locale.
// value: the field's dataSize stored bytes. dest: 1 + dataSize bytes.
void EncodeKeyValue(const TKeyLocale& locale, uint8_t type, uint8_t dataSize, const uint8_t* value,
                    bool fieldDescending, bool caseInsensitive, uint8_t* dest);
void EncodeKeyValue(const TKeyLocale& locale, const TFieldDescriptor& field, const uint8_t* value,
                    bool fieldDescending, bool caseInsensitive, uint8_t* dest);

// The key of a record in the layout's index. record: the record buffer (field slots);
// header: the record header to take the row id from (often record itself).
// key: kMaxKeyLength bytes, all of them written.
void BuildKey(const TKeyLayout& layout, const uint8_t* record, const uint8_t* header,
              uint8_t* key);
// The deleted-records key: status byte (record[0]) and the row id of header (offset 5).
// key: kMaxKeyLength bytes, all of them written.
void BuildDeletedKey(const uint8_t* record, const uint8_t* header, uint8_t* key);

// Sign of a - b over length bytes compared as unsigned bytes: -1, 0 or 1. Inline and in 8-byte
// words, without a call: a key search compares a key once per step of its binary searches, and
// most keys differ within their first word.
inline int CompareKeyBytes(const uint8_t* a, const uint8_t* b, size_t length) {
  size_t p = 0;
  for (; p + 8 <= length; p += 8) {
    const uint64_t x = DecodeU64BE(a + p);
    const uint64_t y = DecodeU64BE(b + p);
    if (x != y) return x < y ? -1 : 1;
  }
  for (; p < length; ++p)
    if (a[p] != b[p]) return a[p] < b[p] ? -1 : 1;
  return 0;
}
// CompareKeys for a layout that is not Bytewise.
int CompareWithLocale(const TKeyLayout& layout, const uint8_t* a, const uint8_t* b,
                      uint16_t length);
// Sign of a - b over length bytes in the layout's index order: -1, 0 or 1.
inline int CompareKeys(const TKeyLayout& layout, const uint8_t* a, const uint8_t* b,
                       uint16_t length) {
  if (!layout.Bytewise()) return CompareWithLocale(layout, a, b, length);
  const int r = CompareKeyBytes(a, b, length);
  return layout.Descending ? -r : r;
}

// Complete a partial key from byte first up to KeyLength with the lowest (highest) possible
// value: bytes 0 (255); with a locale outside index 31, the value bytes of String fields get the
// collation's lowest (highest) character instead (null bytes still 0 / 255).
void PadKeyLow(const TKeyLayout& layout, uint8_t* key, uint16_t first);
void PadKeyHigh(const TKeyLayout& layout, uint8_t* key, uint16_t first);

}  // namespace korvel
