// TBlobBlockCache: the cached blocks of one BLOB file, with read-ahead along a chain, write-back
// of changed blocks in offset order, and the forgetting of every block after another process's
// change.
//
// Block (B = the table's BLOB block size, at 512 + k * B in the file; integers little-endian):
//   0  4  prior block of the chain (0 for the first)
//   4  4  next block of the chain (0 = last); in a free block, the next free block
//   8  2  data bytes used in this block
//  10  4  owner: physical record number of the record whose BLOB the block holds
//  14  4  BLOB length in bytes, in the first block of a chain; 0 in the others
//  18 B-18 data
// A password-protected table scrambles every block as two pieces, the 18-byte header and the
// data part, each with the records' key pair started afresh.
//
// Ownership: owned by its TBlobFile, which reaches the file through TBlobBlockHost and shares its
// header image (the end offset grows when a block is appended).
// Invariants (CheckInvariants):
//   - cached offsets are distinct, each 512 + k * B and below the header's end offset; a reset
//     block has offset 0 and is never found;
//   - the cache holds at most Capacity() blocks beyond those pinned or dirty when it had to grow;
//   - a pinned or dirty block is never reset or reused; a pin count never passes 64.
// One thread at a time (the BLOB file's).
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvel {

class TBlobHeader;

inline constexpr uint32_t kBlobBlockHeaderSize = 18;
inline constexpr uint16_t kMaxBlockPins = 64;
// The cache holds up to this many bytes of blocks, and at most kMaxCachedBlocks blocks.
inline constexpr uint32_t kBlobCacheBytes = 262140;
inline constexpr uint32_t kMaxCachedBlocks = 4096;
// The most bytes one read-ahead request asks for.
inline constexpr uint32_t kBlobReadAheadBytes = 65535;

struct TBlobBlock {
  uint32_t Offset = 0;  // 0: the slot holds no block
  uint32_t Prior = 0;
  uint32_t Next = 0;
  uint16_t UsedBytes = 0;
  uint32_t OwnerRecord = 0;
  uint32_t BlobLength = 0;
  std::vector<uint8_t> Data;  // B - 18 bytes
  bool Dirty = false;
  bool Refreshing = false;
  uint16_t Pins = 0;

  // Header fields and data zero; the offset and pins are left alone.
  void Clear();
  void DecodeHeader(const uint8_t* bytes);
  void EncodeHeader(uint8_t* bytes) const;
};

// What the cache needs from its BLOB file.
class TBlobBlockHost {
 public:
  virtual ~TBlobBlockHost() = default;
  // True when another user's change was found before a read from the file (every block was
  // then forgotten): the caller starts its operation again.
  virtual bool BlocksChangedBeforeRead() = 0;
  // Reads count bytes at offset; returns the bytes read (fewer only where short reads are
  // allowed: an exclusive file whose new blocks may exist only in the cache).
  virtual int32_t ReadBlockBytes(uint32_t offset, uint8_t* bytes, int32_t count) = 0;
  virtual void WriteBlockBytes(uint32_t offset, const uint8_t* bytes, int32_t count) = 0;
  virtual bool BlocksScrambled() const = 0;
  // Raises code with the BLOB file's name and extra text where.
  [[noreturn]] virtual void RaiseBlockError(uint16_t code, const std::string& where) const = 0;
  // A block appended past the file's limit: 9479 with the data file's name.
  [[noreturn]] virtual void RaiseFileFull() const = 0;
};

class TBlobBlockCache {
 public:
  TBlobBlockCache(TBlobBlockHost& host, TBlobHeader& header) : host_(host), header_(header) {}
  TBlobBlockCache(const TBlobBlockCache&) = delete;
  TBlobBlockCache& operator=(const TBlobBlockCache&) = delete;

  // Sizes the cache for block size B (> 18); drops every block.
  void Open(uint16_t blockSize);
  void Close() { FreeAllBlocks(); }

  uint16_t BlockSize() const { return blockSize_; }
  uint32_t DataSize() const { return uint32_t(blockSize_) - kBlobBlockHeaderSize; }
  size_t Capacity() const { return capacity_; }
  size_t Size() const { return blocks_.size(); }
  // The most blocks one read asks for.
  uint32_t ReadAheadLimit() const { return kBlobReadAheadBytes / blockSize_; }

  // The pinned block at offset; with readAhead up to count blocks from there are read in one
  // request. The offset equal to the end offset appends a new, zeroed block (nothing is read).
  // Returns nullptr with restart set when another user's change was found first.
  // Raises 8963 at a 65th pin or when no slot can be had, 9479 past the file's limit.
  TBlobBlock* GetBlock(uint32_t offset, bool readAhead, uint32_t count, bool& restart);
  void ReleaseBlock(TBlobBlock* block);
  void UnpinAllBlocks();
  // Writes the dirty, unpinned blocks in offset order, one write per run of consecutive blocks.
  // Returns whether anything was written.
  bool FlushBlocks();
  // Forgets every block (another user changed the file, or its writes were taken back).
  void InvalidateBlocks();
  void FreeAllBlocks();
  // Frees the least recently used clean, unpinned blocks beyond the capacity.
  void TrimBlockCache();

  void CheckInvariants() const;

 private:
  using TList = std::list<TBlobBlock>;
  TBlobBlock* Find(uint32_t offset);
  // A reset block at the front of the list (8963 when none can be had).
  TBlobBlock& TakeSlot();
  TBlobBlock* TryTakeSlot();
  void Pin(TBlobBlock& block);
  void MoveToFront(TList::iterator it) { blocks_.splice(blocks_.begin(), blocks_, it); }
  TBlobBlock* ReadBlocks(uint32_t offset, uint32_t count);
  void Fill(TBlobBlock& block, const uint8_t* image);
  void Forget(TBlobBlock& block);

  TBlobBlockHost& host_;
  TBlobHeader& header_;
  uint16_t blockSize_ = 512;
  size_t capacity_ = 0;
  TList blocks_;  // most recently used first
  std::unordered_map<uint32_t, TList::iterator> byOffset_;  // blocks with an offset
};

}  // namespace korvel
