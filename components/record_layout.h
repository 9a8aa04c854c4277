// The layout of one dataset record buffer and of the dataset's key buffers.
//
// A record buffer is the engine's record image followed by what the dataset keeps beside it:
//
//   offset                      size            content
//   0                           RecordSize      the engine's record image (with its own
//                                               calculated-field area)
//   RecordSize                  CalcSize        calculated and lookup fields: at each field's
//                                               offset a has-value byte (0/1), then its data
//   RecordInfoOffset            4               record number in the current order (RecNo);
//                                               -1 for a new record
//   RecordInfoOffset + 4        1               bookmark flag (TBookmarkFlag)
//   RecordInfoOffset + 5        3               not used
//   BookmarkOffset              BookmarkSize    the engine bookmark of the record
//
// BufferSize = RecordSize + CalcSize + 8 + BookmarkSize. The bookmark size depends on the
// current index, so a layout is computed again whenever the index changes.
//
// A key buffer is RecordSize + 8 bytes: byte 0 the modified flag, bytes 4..7 the number of key
// fields given (32-bit), bytes 8.. a record image holding the key field values.
//
// Invariant: every size and offset fits 16 bits (a layout that would not raises 9477).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/data/data_types.h"

namespace korvel::components {

using data::TBookmarkFlag;

struct TRecordLayout {
  uint16_t RecordSize = 0;
  uint16_t CalcSize = 0;
  uint16_t BookmarkSize = 0;
  uint16_t RecordInfoOffset = 0;
  uint16_t BookmarkOffset = 0;
  uint16_t BufferSize = 0;

  // Raises engine error 9477 when the buffer would not fit 16 bits.
  static TRecordLayout Compute(uint16_t recordSize, uint16_t calcSize, uint16_t bookmarkSize);

  int32_t RecNo(const uint8_t* buffer) const;
  void SetRecNo(uint8_t* buffer, int32_t recNo) const;
  TBookmarkFlag Flag(const uint8_t* buffer) const;
  void SetFlag(uint8_t* buffer, TBookmarkFlag flag) const;
  uint8_t* Bookmark(uint8_t* buffer) const { return buffer + BookmarkOffset; }
  const uint8_t* Bookmark(const uint8_t* buffer) const { return buffer + BookmarkOffset; }
  uint8_t* CalcArea(uint8_t* buffer) const { return buffer + RecordSize; }
  const uint8_t* CalcArea(const uint8_t* buffer) const { return buffer + RecordSize; }
};

// One key buffer; its record image is RecordSize bytes.
class TKeyBuffer {
 public:
  explicit TKeyBuffer(uint16_t recordSize) : bytes_(size_t(recordSize) + 8, 0) {}

  bool Modified() const { return bytes_[0] != 0; }
  void SetModified(bool value) { bytes_[0] = value ? 1 : 0; }
  int32_t FieldCount() const;
  void SetFieldCount(int32_t count);
  uint8_t* Record() { return bytes_.data() + 8; }
  const uint8_t* Record() const { return bytes_.data() + 8; }
  // The whole buffer (flag, count and image) for byte-for-byte comparison and copies.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  void CopyFrom(const TKeyBuffer& other) { bytes_ = other.bytes_; }
  // Puts back bytes taken from Bytes() of this buffer.
  void Restore(const std::vector<uint8_t>& bytes) { bytes_ = bytes; }
  bool SameAs(const TKeyBuffer& other) const { return bytes_ == other.bytes_; }
  // Zeros the flag and count; the record image is given by the caller (engine InitRecord).
  void ClearHeader();

 private:
  std::vector<uint8_t> bytes_;
};

// The six key buffers of an open dataset.
enum class TKeyIndex { Lookup, RangeStart, RangeEnd, CurRangeStart, CurRangeEnd, Save };
inline constexpr int kKeyBufferCount = 6;

}  // namespace korvel::components
