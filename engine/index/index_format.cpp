/*
 * Turns a 120-byte descriptor slot into decoded fields and back, and fills the header of a new
 * index file, using the offsets of the header layout.
 */
#include "engine/index/index_format.h"

#include <cstring>

namespace korvel {

// Keeping the raw bytes in Image lets Encode reproduce the reserved bytes exactly and lets callers
// compare slots byte for byte.
void TIndexDescriptor::Decode(const uint8_t* p) {
  std::memcpy(Image.data(), p, kIndexDescriptorSize);
  IndexName = DecodeShortString(p, 30);
  KeyLength = DecodeU16(p + 31);
  Descending = p[33] != 0;
  CaseInsensitive = p[34] != 0;
  Unique = p[35] != 0;
  Compression = p[36];
  FieldCount = p[37];
  for (int i = 0; i < kMaxIndexFields; ++i) {
    FieldDescending[size_t(i)] = p[38 + i] != 0;
    FieldNumbers[size_t(i)] = DecodeU16(p + 54 + 2 * i);
  }
  RootPage = DecodeU32(p + 86);
  FreePageHead = DecodeU32(p + 90);
}

void TIndexDescriptor::Encode(uint8_t* p) const {
  // Copying Image first preserves the bytes that no field covers; the decoded fields are then
  // written over it, so edits to them win.
  std::memcpy(p, Image.data(), kIndexDescriptorSize);
  EncodeShortString(p, 30, IndexName);
  EncodeU16(p + 31, KeyLength);
  p[33] = Descending;
  p[34] = CaseInsensitive;
  p[35] = Unique;
  p[36] = Compression;
  p[37] = FieldCount;
  for (int i = 0; i < kMaxIndexFields; ++i) {
    p[38 + i] = FieldDescending[size_t(i)];
    EncodeU16(p + 54 + 2 * i, FieldNumbers[size_t(i)]);
  }
  EncodeU32(p + 86, RootPage);
  EncodeU32(p + 90, FreePageHead);
}

void TIndexHeader::InitNew() {
  // Zeroing first leaves every other slot empty, the change counter at 0 and no free chains.
  bytes_.fill(0);
  SetVersion(kIndexFormatVersion);
  SetEndOffset(kIndexPageSize);
  TIndexDescriptor deleted;
  deleted.IndexName = kDeletedIndexName;
  deleted.KeyLength = kDeletedKeyLength;
  SetDescriptor(kDeletedIndex, deleted);
  SetIndexRecordCount(0);
  // The header is marked modified so that the first unforced header write stores it.
  SetModified(true);
}

}  // namespace korvel
