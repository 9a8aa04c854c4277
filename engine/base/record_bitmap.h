// Record bitmaps: one bit per physical record number, the currency in which filters, ranges and
// the deleted-records index describe sets of records.
//
// Layout: record n (counted from 1) is bit (n - 1) mod 8, least significant bit first, of byte
// (n - 1) div 8. A bitmap for a table whose highest record number is h has h div 8 + 1 bytes
// (RecordBitmapSize); a table without records has none (size 0). Bits of record numbers above
// the table's highest record are kept clear by the code that fills bitmaps, and every reading
// operation takes a limit so that stray bits there are never seen.
//
// The free functions work on raw (bitmap, size) pairs; the combining operations REQUIRE bitmaps of
// equal size. Single-bit operations ignore record numbers outside the bitmap. TRecordBitmap owns
// one bitmap in engine memory (zero-filled when it grows). One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel {

// Bytes of a bitmap covering records 1..highestRecord (0 when highestRecord <= 0).
size_t RecordBitmapSize(int32_t highestRecord);

// dest := dest AND source.
void AndBitmap(const uint8_t* source, uint8_t* dest, size_t size);
// dest := dest OR source.
void OrBitmap(const uint8_t* source, uint8_t* dest, size_t size);
// dest := NOT source (source may be dest).
void NotBitmap(const uint8_t* source, uint8_t* dest, size_t size);
// Every byte 255 (ones) or 0.
void FillBitmap(uint8_t* bitmap, size_t size, bool ones);
// Clears the bits of the records above limit (the unused end of the last bytes).
void ClearBitsAbove(uint8_t* bitmap, size_t size, int32_t limit);

void SetRecordBit(int32_t recordNumber, uint8_t* bitmap, size_t size);
void ClearRecordBit(int32_t recordNumber, uint8_t* bitmap, size_t size);
bool TestRecordBit(int32_t recordNumber, const uint8_t* bitmap, size_t size);

// The first set bit after position (0 = before the first record) whose record number is at most
// limit; position becomes it. False (position unchanged) when there is none. Zero bytes are
// skipped whole.
bool NextRecordBit(const uint8_t* bitmap, size_t size, int32_t limit, int32_t& position);
// The nearest set bit before position; position becomes it. False (unchanged) when none.
bool PriorRecordBit(const uint8_t* bitmap, size_t size, int32_t& position);
// Number of set bits of records 1..limit.
int32_t CountRecordBits(const uint8_t* bitmap, size_t size, int32_t limit);
// Number of set bits of records 1..min(recordNumber, limit): the record's position among the
// records shown.
int32_t RecordBitRank(int32_t recordNumber, const uint8_t* bitmap, size_t size, int32_t limit);
// The record number of the rank-th set bit (1-based) among records 1..limit; 0 when there are
// fewer set bits.
int32_t NthRecordBit(const uint8_t* bitmap, size_t size, int32_t limit, int32_t rank);

// One bitmap in engine memory. Copying is deleted; moving hands the block over.
class TRecordBitmap {
 public:
  TRecordBitmap() = default;
  ~TRecordBitmap();
  TRecordBitmap(const TRecordBitmap&) = delete;
  TRecordBitmap& operator=(const TRecordBitmap&) = delete;
  TRecordBitmap(TRecordBitmap&& other) noexcept;
  TRecordBitmap& operator=(TRecordBitmap&& other) noexcept;

  uint8_t* Data() { return bytes_; }
  const uint8_t* Data() const { return bytes_; }
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  // Keeps the first min(old, new) bytes; new bytes are zero; size 0 frees the block.
  void Resize(size_t size);
  void Free() { Resize(0); }
  // Resizes to other's size and copies its bytes.
  void CopyFrom(const TRecordBitmap& other);

 private:
  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
};

}  // namespace korvel
