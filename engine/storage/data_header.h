// The 127-byte header at the start of a data file (.DAT).
//
// Layout (offsets, integers little-endian):
//   0  4  signed 32-bit change counter, incremented by every header write
//   4  4  BLOB block size (0 means 512)
//   8  1  format version, must be 3
//   9  4  free-chain head: the most recently deleted slot, 0 = none
//  13  4  next physical record number (record slots + 1)
//  17  4  row-id counter: the last row id handed out
//  21  2  record size (stored record, 9 header bytes included)
//  23  2  field count
//  25  2  number of BLOB fields (non-zero: the table has a .BLB file)
//  27  8  double: local time of the last header write, days since 1899-12-30 minus 693594
//  35 51  reserved, kept as read
//  86  1  encrypted (the table has a password)
//  87 16  password: length byte (0..15) + characters, the characters scrambled
// 103  2  language id of the table's locale (0 = none)
// 105  2  sort id of the table's locale
// 107  4  reserved                  111 2  calculated-field area size
// 113  1  header-changed mark: the in-memory "must be written" flag; 0 after every read and write
// 114 13  reserved
// The header is kept as its raw image; the accessors read and write the image in place.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/base/coding.h"

namespace korvel {

inline constexpr size_t kDataHeaderSize = 127;
inline constexpr uint8_t kTableFormatVersion = 3;
inline constexpr size_t kMaxPasswordLength = 15;
// Date values are day numbers counted from 0001-01-01 = day 1; 1899-12-30 is day 693594.
inline constexpr int32_t kDelphiEpochDay = 693594;

class TDataHeader {
 public:
  uint8_t* Bytes() { return bytes_.data(); }
  const uint8_t* Bytes() const { return bytes_.data(); }

  int32_t ChangeCounter() const { return DecodeI32(&bytes_[0]); }
  void SetChangeCounter(int32_t v) { EncodeI32(&bytes_[0], v); }
  uint32_t BlobBlockSizeRaw() const { return DecodeU32(&bytes_[4]); }
  void SetBlobBlockSizeRaw(uint32_t v) { EncodeU32(&bytes_[4], v); }
  uint8_t Version() const { return bytes_[8]; }
  void SetVersion(uint8_t v) { bytes_[8] = v; }
  int32_t FreeChainHead() const { return DecodeI32(&bytes_[9]); }
  void SetFreeChainHead(int32_t v) { EncodeI32(&bytes_[9], v); }
  int32_t NextRecordNumber() const { return DecodeI32(&bytes_[13]); }
  void SetNextRecordNumber(int32_t v) { EncodeI32(&bytes_[13], v); }
  int32_t RowIdCounter() const { return DecodeI32(&bytes_[17]); }
  void SetRowIdCounter(int32_t v) { EncodeI32(&bytes_[17], v); }
  uint16_t RecordSize() const { return DecodeU16(&bytes_[21]); }
  void SetRecordSize(uint16_t v) { EncodeU16(&bytes_[21], v); }
  uint16_t FieldCount() const { return DecodeU16(&bytes_[23]); }
  void SetFieldCount(uint16_t v) { EncodeU16(&bytes_[23], v); }
  int16_t BlobFieldCount() const { return DecodeI16(&bytes_[25]); }
  void SetBlobFieldCount(int16_t v) { EncodeI16(&bytes_[25], v); }
  double LastWriteTime() const { return DecodeDouble(&bytes_[27]); }
  void SetLastWriteTime(double v) { EncodeDouble(&bytes_[27], v); }
  bool Encrypted() const { return bytes_[86] != 0; }
  void SetEncrypted(bool v) { bytes_[86] = v ? 1 : 0; }
  // The stored password bytes: length byte and up to 15 scrambled characters.
  uint8_t* PasswordBytes() { return &bytes_[87]; }
  const uint8_t* PasswordBytes() const { return &bytes_[87]; }
  uint16_t LanguageId() const { return DecodeU16(&bytes_[103]); }
  void SetLanguageId(uint16_t v) { EncodeU16(&bytes_[103], v); }
  uint16_t SortId() const { return DecodeU16(&bytes_[105]); }
  void SetSortId(uint16_t v) { EncodeU16(&bytes_[105], v); }
  int16_t CalculatedAreaSize() const { return DecodeI16(&bytes_[111]); }
  void SetCalculatedAreaSize(int16_t v) { EncodeI16(&bytes_[111], v); }
  bool Changed() const { return bytes_[113] != 0; }
  void SetChanged(bool v) { bytes_[113] = v ? 1 : 0; }

 private:
  std::array<uint8_t, kDataHeaderSize> bytes_{};
};

}  // namespace korvel
