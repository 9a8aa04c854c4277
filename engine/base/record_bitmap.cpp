/*
 * Implements the record bitmap operations. Combining and filling work byte by byte, and single-bit
 * operations first check the record against the bitmap size. Searches, counts and rank lookups
 * clamp their range through Covered, so no bit beyond limit or beyond the bitmap is read.
 * TRecordBitmap keeps one EngineRealloc'd block with its size and hands both over on a move.
 */
#include "engine/base/record_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "engine/base/engine_memory.h"

namespace korvel {
namespace {

// Records 1..limit that the bitmap can hold: min(limit, size * 8), at least 0.
int64_t Covered(size_t size, int32_t limit) {
  // Example: size 2 and limit 20 give min(20, 16) = 16; a negative limit gives 0, so readers see
  // no bits.
  return std::max<int64_t>(0, std::min<int64_t>(limit, int64_t(size) * 8));
}

bool InBitmap(int32_t recordNumber, size_t size) {
  // The size is widened to 64 bits so that size * 8 cannot overflow.
  return recordNumber >= 1 && int64_t(recordNumber) <= int64_t(size) * 8;
}

// Set bits among the first `bits` bits (records 1..bits).
int32_t CountFirstBits(const uint8_t* bitmap, int64_t bits) {
  // Eight whole bytes at a time are copied into a 64-bit word, which avoids unaligned reads. The
  // leftover whole bytes are counted one at a time, then the low bits of the next byte.
  const size_t whole = size_t(bits / 8);
  int64_t count = 0;
  size_t i = 0;
  for (; i + 8 <= whole; i += 8) {
    uint64_t word;
    std::memcpy(&word, bitmap + i, 8);
    count += std::popcount(word);
  }
  for (; i < whole; ++i) count += std::popcount(unsigned(bitmap[i]));
  // Example: bits = 11 gives whole = 1, so byte 0 counts fully; rest = 3 keeps records 9..11 of
  // byte 1 through the mask 0x07.
  const int rest = int(bits % 8);
  if (rest > 0) count += std::popcount(unsigned(bitmap[whole] & ((1u << rest) - 1)));
  return int32_t(count);
}

}  // namespace

size_t RecordBitmapSize(int32_t highestRecord) {
  // Example: highest record 8 gives 8 / 8 + 1 = 2 bytes.
  return highestRecord <= 0 ? 0 : size_t(highestRecord) / 8 + 1;
}

void AndBitmap(const uint8_t* source, uint8_t* dest, size_t size) {
  for (size_t i = 0; i < size; ++i) dest[i] &= source[i];
}

void OrBitmap(const uint8_t* source, uint8_t* dest, size_t size) {
  for (size_t i = 0; i < size; ++i) dest[i] |= source[i];
}

// Each source byte is read before its dest byte is written, so source and dest may be the same
// bitmap.
void NotBitmap(const uint8_t* source, uint8_t* dest, size_t size) {
  for (size_t i = 0; i < size; ++i) dest[i] = uint8_t(~source[i]);
}

void FillBitmap(uint8_t* bitmap, size_t size, bool ones) {
  if (size > 0) std::memset(bitmap, ones ? 0xFF : 0, size);
}

void ClearBitsAbove(uint8_t* bitmap, size_t size, int32_t limit) {
  // Example: size 2, limit 11 gives keep = 11, first = 1, rest = 3, so byte 1 is masked with 0x07
  // and nothing follows. A limit on a byte edge, such as 8, leaves rest 0 and only the memset
  // runs.
  const int64_t keep = Covered(size, limit);
  size_t first = size_t(keep / 8);
  const int rest = int(keep % 8);
  if (rest > 0) bitmap[first++] &= uint8_t((1u << rest) - 1);
  if (first < size) std::memset(bitmap + first, 0, size - first);
}

void SetRecordBit(int32_t recordNumber, uint8_t* bitmap, size_t size) {
  if (!InBitmap(recordNumber, size)) return;
  // Record numbers count from 1 and bits from 0.
  const uint32_t bit = uint32_t(recordNumber - 1);
  bitmap[bit / 8] |= uint8_t(1u << (bit % 8));
}

void ClearRecordBit(int32_t recordNumber, uint8_t* bitmap, size_t size) {
  if (!InBitmap(recordNumber, size)) return;
  const uint32_t bit = uint32_t(recordNumber - 1);
  bitmap[bit / 8] &= uint8_t(~(1u << (bit % 8)));
}

bool TestRecordBit(int32_t recordNumber, const uint8_t* bitmap, size_t size) {
  if (!InBitmap(recordNumber, size)) return false;
  const uint32_t bit = uint32_t(recordNumber - 1);
  return (bitmap[bit / 8] >> (bit % 8)) & 1u;
}

bool NextRecordBit(const uint8_t* bitmap, size_t size, int32_t limit, int32_t& position) {
  const int64_t last = Covered(size, limit);
  int64_t bit = std::max<int64_t>(position, 0);  // 0-based index of the record after position
  while (bit < last) {
    const size_t byte = size_t(bit / 8);
    // The shift drops the bits of records at or before position within this byte.
    const unsigned bits = unsigned(bitmap[byte]) >> (bit % 8);
    if (bits == 0) {
      bit = int64_t(byte + 1) * 8;  // the rest of this byte is clear: skip to the next one
      continue;
    }
    // The set bit found may lie in the tail of the last covered byte, above limit, so it is
    // checked against last.
    bit += std::countr_zero(bits);
    if (bit >= last) return false;
    position = int32_t(bit + 1);
    return true;
  }
  return false;
}

bool PriorRecordBit(const uint8_t* bitmap, size_t size, int32_t& position) {
  // 0-based index of the record before position, limited to the bitmap.
  int64_t bit = std::min<int64_t>(int64_t(position) - 2, int64_t(size) * 8 - 1);
  while (bit >= 0) {
    const size_t byte = size_t(bit / 8);
    const unsigned shift = unsigned(7 - bit % 8);
    // Shifting left by 7 - bit % 8 and cutting to 8 bits keeps only the bits at or below bit, with
    // bit itself at the top.
    const unsigned bits = unsigned(uint8_t(bitmap[byte] << shift));
    if (bits == 0) {
      // The rest of this byte is clear, so the search goes on at the top bit of the byte below.
      bit = int64_t(byte) * 8 - 1;
      continue;
    }
    // Example: record 16 alone and position 1000 give bit = min(998, 15) = 15, shift 0, bits 0x80,
    // countl_zero 0, position 16.
    bit -= std::countl_zero(uint8_t(bits));
    position = int32_t(bit + 1);
    return true;
  }
  return false;
}

int32_t CountRecordBits(const uint8_t* bitmap, size_t size, int32_t limit) {
  return CountFirstBits(bitmap, Covered(size, limit));
}

int32_t RecordBitRank(int32_t recordNumber, const uint8_t* bitmap, size_t size, int32_t limit) {
  // Counting the first min(recordNumber, limit) bits gives the rank; record numbers below 1 give 0
  // through Covered.
  return CountFirstBits(bitmap, Covered(size, std::min(recordNumber, limit)));
}

int32_t NthRecordBit(const uint8_t* bitmap, size_t size, int32_t limit, int32_t rank) {
  if (rank < 1) return 0;
  const int64_t last = Covered(size, limit);
  int32_t seen = 0;
  // Popcount skips whole bytes until the byte that holds the rank-th bit; within that byte, set
  // bits are cleared from the lowest up.
  for (size_t byte = 0; int64_t(byte) * 8 < last; ++byte) {
    unsigned bits = bitmap[byte];
    const int here = std::popcount(bits);
    if (seen + here < rank) {
      seen += here;
      continue;
    }
    for (;;) {
      const int bit = std::countr_zero(bits);
      if (++seen == rank) {
        const int64_t record = int64_t(byte) * 8 + bit + 1;
        // The bit can lie in the last byte past limit, and then no record is returned.
        return record <= last ? int32_t(record) : 0;
      }
      bits &= bits - 1;
    }
  }
  return 0;
}

TRecordBitmap::~TRecordBitmap() { EngineFree(bytes_); }

// The source keeps no block and size 0, so its destructor frees nothing.
TRecordBitmap::TRecordBitmap(TRecordBitmap&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}

TRecordBitmap& TRecordBitmap::operator=(TRecordBitmap&& other) noexcept {
  if (this != &other) {
    EngineFree(bytes_);
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void TRecordBitmap::Resize(size_t size) {
  if (size == size_) return;
  // size_ follows the block returned, so a null result, as for size 0, leaves size 0.
  bytes_ = static_cast<uint8_t*>(EngineRealloc(bytes_, std::ptrdiff_t(size)));
  size_ = bytes_ ? size : 0;
}

void TRecordBitmap::CopyFrom(const TRecordBitmap& other) {
  Resize(other.size_);
  // The memcpy is skipped for size 0, so a null block is never passed.
  if (size_ > 0) std::memcpy(bytes_, other.bytes_, size_);
}

}  // namespace korvel
