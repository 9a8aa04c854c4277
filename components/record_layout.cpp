/*
 * Computes where each part of a dataset record buffer starts from its three sizes, and reads and
 * writes the record number and bookmark flag kept in the 8-byte info block that follows the
 * calculated-field area. TKeyBuffer reads and writes the count and flag in its 8-byte header.
 */
#include "components/record_layout.h"

#include "engine/base/coding.h"
#include "engine/base/errors.h"

namespace korvel::components {

TRecordLayout TRecordLayout::Compute(uint16_t recordSize, uint16_t calcSize,
                                     uint16_t bookmarkSize) {
  // Summed in 32 bits so a total past 65535 is caught before narrowing; e.g. record 100, calc 20,
  // bookmark 16 gives info 120, bookmark at 128, buffer 144.
  const uint32_t info = uint32_t(recordSize) + calcSize;
  const uint32_t total = info + 8 + bookmarkSize;
  if (total > 0xFFFF) RaiseEngineError(kErrMaxRecordSize);
  TRecordLayout layout;
  layout.RecordSize = recordSize;
  layout.CalcSize = calcSize;
  layout.BookmarkSize = bookmarkSize;
  layout.RecordInfoOffset = uint16_t(info);
  layout.BookmarkOffset = uint16_t(info + 8);
  layout.BufferSize = uint16_t(total);
  return layout;
}

int32_t TRecordLayout::RecNo(const uint8_t* buffer) const {
  return DecodeI32(buffer + RecordInfoOffset);
}

void TRecordLayout::SetRecNo(uint8_t* buffer, int32_t recNo) const {
  EncodeI32(buffer + RecordInfoOffset, recNo);
}

TBookmarkFlag TRecordLayout::Flag(const uint8_t* buffer) const {
  return TBookmarkFlag(buffer[RecordInfoOffset + 4]);
}

void TRecordLayout::SetFlag(uint8_t* buffer, TBookmarkFlag flag) const {
  buffer[RecordInfoOffset + 4] = uint8_t(flag);
}

int32_t TKeyBuffer::FieldCount() const { return DecodeI32(bytes_.data() + 4); }

void TKeyBuffer::SetFieldCount(int32_t count) { EncodeI32(bytes_.data() + 4, count); }

void TKeyBuffer::ClearHeader() {
  // Zeros bytes 0 to 7 only; the record image from byte 8 is left as it is.
  for (size_t i = 0; i < 8; ++i) bytes_[i] = 0;
}

}  // namespace korvel::components
