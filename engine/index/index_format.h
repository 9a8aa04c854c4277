// The index file's (.IDX) header and index descriptors.
//
// File layout: offset 0 holds the 4096-byte header; every other 4096-byte unit is a page (offset 0
// never names a page, so 0 means "no page"). Header (offsets, integers little-endian):
//      0    4  signed 32-bit change counter, incremented by every header write; 0 in a new file
//      4    4  reserved
//      8    1  format version, always 3
//      9    4  end offset: where the next new page is appended (4096 in a new file)
//     13    1  number of secondary indexes (0..30), in descriptor slots 1..count
//     14 3840  32 descriptor slots of 120 bytes; slot n at 14 + 120 * n
//   3854  120  reserved
//   3974    4  signed 32-bit count of active records
//   3978    1  1 = no primary index (slot 0 empty)
//   3979    1  header-modified mark (in memory: must be written; 0 after every read and write)
//   3980  116  reserved
// Slot 0 is the primary index, slots 1..30 secondary indexes, slot 31 always "Sys Deleted".
//
// Index descriptor (120 bytes, offsets within the slot):
//    0 31  name: length byte + up to 30 characters ("" for the primary index)
//   31  2  key length        33 1  descending       34 1  case-insensitive
//   35  1  unique            36 1  leaf compression mode 0..3
//   37  1  key field count 0..16
//   38 16  per-field descending flags, field i at 38 + (i - 1)
//   54 32  unsigned 16-bit field numbers, field i at 54 + 2 * (i - 1)
//   86  4  root page offset (0 = empty index)
//   90  4  free chain head (0 = empty)
//   94 26  reserved
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/base/coding.h"

namespace korvel {

inline constexpr uint32_t kIndexPageSize = 4096;
inline constexpr size_t kIndexHeaderSize = 4096;
inline constexpr size_t kIndexDescriptorSize = 120;
inline constexpr size_t kIndexDescriptorsOffset = 14;
inline constexpr int kIndexSlotCount = 32;
inline constexpr int kPrimaryIndex = 0;
inline constexpr int kMaxSecondaryIndexes = 30;
inline constexpr int kDeletedIndex = 31;
inline constexpr int kPhysicalOrder = 255;
inline constexpr int kMaxIndexFields = 16;
inline constexpr uint16_t kMaxKeyLength = 1036;
inline constexpr uint16_t kDeletedKeyLength = 5;
inline constexpr const char* kDeletedIndexName = "Sys Deleted";
inline constexpr const char* kPrimaryIndexName = "Primary";
inline constexpr uint8_t kIndexFormatVersion = 3;

// One decoded index descriptor; Image keeps all 120 bytes (reserved bytes and the flag byte
// after the last key field, which the key comparison reads).
struct TIndexDescriptor {
  std::string IndexName;
  uint16_t KeyLength = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Unique = false;
  uint8_t Compression = 0;
  uint8_t FieldCount = 0;
  std::array<bool, kMaxIndexFields> FieldDescending{};
  std::array<uint16_t, kMaxIndexFields> FieldNumbers{};
  uint32_t RootPage = 0;
  uint32_t FreePageHead = 0;
  std::array<uint8_t, kIndexDescriptorSize> Image{};

  void Decode(const uint8_t* bytes);
  void Encode(uint8_t* bytes) const;
  // The flag byte at offset 38 + FieldCount: the direction of the bytes after the last field.
  bool SuffixDescending() const { return Image[38 + FieldCount] != 0; }
};

class TIndexHeader {
 public:
  uint8_t* Bytes() { return bytes_.data(); }
  const uint8_t* Bytes() const { return bytes_.data(); }

  int32_t ChangeCounter() const { return DecodeI32(&bytes_[0]); }
  void SetChangeCounter(int32_t v) { EncodeI32(&bytes_[0], v); }
  uint8_t Version() const { return bytes_[8]; }
  void SetVersion(uint8_t v) { bytes_[8] = v; }
  uint32_t EndOffset() const { return DecodeU32(&bytes_[9]); }
  void SetEndOffset(uint32_t v) { EncodeU32(&bytes_[9], v); }
  uint8_t SecondaryCount() const { return bytes_[13]; }
  void SetSecondaryCount(uint8_t v) { bytes_[13] = v; }
  uint8_t* DescriptorBytes(int slot) {
    return &bytes_[kIndexDescriptorsOffset + kIndexDescriptorSize * size_t(slot)];
  }
  const uint8_t* DescriptorBytes(int slot) const {
    return &bytes_[kIndexDescriptorsOffset + kIndexDescriptorSize * size_t(slot)];
  }
  TIndexDescriptor Descriptor(int slot) const {
    TIndexDescriptor d;
    d.Decode(DescriptorBytes(slot));
    return d;
  }
  void SetDescriptor(int slot, const TIndexDescriptor& d) { d.Encode(DescriptorBytes(slot)); }
  uint32_t RootPage(int slot) const { return DecodeU32(DescriptorBytes(slot) + 86); }
  void SetRootPage(int slot, uint32_t v) { EncodeU32(DescriptorBytes(slot) + 86, v); }
  uint32_t FreePageHead(int slot) const { return DecodeU32(DescriptorBytes(slot) + 90); }
  void SetFreePageHead(int slot, uint32_t v) { EncodeU32(DescriptorBytes(slot) + 90, v); }
  int32_t IndexRecordCount() const { return DecodeI32(&bytes_[3974]); }
  void SetIndexRecordCount(int32_t v) { EncodeI32(&bytes_[3974], v); }
  bool NoPrimaryIndex() const { return bytes_[3978] != 0; }
  void SetNoPrimaryIndex(bool v) { bytes_[3978] = v ? 1 : 0; }
  bool Modified() const { return bytes_[3979] != 0; }
  void SetModified(bool v) { bytes_[3979] = v ? 1 : 0; }

  // The header of a new index file: version 3, end offset 4096, slot 31 "Sys Deleted" with key
  // length 5, modified; everything else zero.
  void InitNew();

 private:
  std::array<uint8_t, kIndexHeaderSize> bytes_{};
};

}  // namespace korvel
