// TBlobFile: the BLOB file (.BLB) of a table with Blob fields, and the BLOBs its cursor holds
// open.
//
// Layout: a 512-byte header, then blocks of the table's block size B at 512 + k * B
// (blob_block_cache.h has the block layout). One BLOB value is a chain of blocks; the record's
// Blob field holds the offset of the chain's first block (0 = no blocks). Blocks no longer used
// form the free chain and are reused before the file grows.
// Header (offsets, integers little-endian):
//   0  4  signed 32-bit change counter, moved on (wrapping) by every header write
//   4  4  reserved            8  1  format version, always 3
//   9  4  first free block (0 = none)
//  13  4  end offset: where the next new block is appended (512 in a new file)
//  17  1  header-modified mark (in memory: must be written; 0 after every read and write)
//  18 494 reserved
// A password-protected table scrambles the header as one piece with the records' key pair.
// The file shares the index file's lock protocol (engine/base/file_locks.h).
//
// An open BLOB holds its whole value in memory from OpenBlob to CloseBlob: reads, writes and
// truncations touch only that copy; SaveBlobs writes the changed ones into blocks of the cache,
// which the data file's flush writes out. Its handle is a positive number unique among the open
// BLOBs; a record buffer holds the negated handle in the Blob field while the BLOB is open.
// Crash safety without a journal: a saved value always gets a chain of new blocks, and the chain
// a record no longer references (its old value, a deleted record's) is only queued; the data file
// frees the queued chains once the records are in the file. With the order of the data file's
// write-back (new chains and the BLOB header, then records, then the freeing), a change cut off at
// any write leaves every record naming a whole chain, old or new; the worst left behind is a chain
// nothing references, which the repairer puts on the free chain.
// Invariants: at most 64 open BLOBs; an open BLOB's length is its data's size and never passes
// MaxBlobLength(); a chain pointer is valid when 512 <= p < end offset and a block boundary; a
// queued chain is referenced by no record in the caches.
// Owned by its TDataFile; one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/file_handler.h"
#include "engine/base/file_locks.h"
#include "engine/storage/blob_block_cache.h"

namespace korvel {

class TIndexOwner;

inline constexpr size_t kBlobHeaderSize = 512;
inline constexpr uint8_t kBlobFormatVersion = 3;
inline constexpr size_t kMaxOpenBlobs = 64;
// No block is appended once the end offset has passed this (9479).
inline constexpr uint32_t kBlobFileLimit = 2000000000u;

// Open modes of a BLOB.
inline constexpr uint8_t kBlobRead = 1;
inline constexpr uint8_t kBlobWrite = 2;

class TBlobHeader {
 public:
  uint8_t* Bytes() { return bytes_.data(); }
  const uint8_t* Bytes() const { return bytes_.data(); }
  int32_t ChangeCounter() const { return DecodeI32(&bytes_[0]); }
  void SetChangeCounter(int32_t v) { EncodeI32(&bytes_[0], v); }
  uint8_t Version() const { return bytes_[8]; }
  void SetVersion(uint8_t v) { bytes_[8] = v; }
  uint32_t FreeBlockHead() const { return DecodeU32(&bytes_[9]); }
  void SetFreeBlockHead(uint32_t v) { EncodeU32(&bytes_[9], v); }
  uint32_t EndOffset() const { return DecodeU32(&bytes_[13]); }
  void SetEndOffset(uint32_t v) { EncodeU32(&bytes_[13], v); }
  bool Modified() const { return bytes_[17] != 0; }
  void SetModified(bool v) { bytes_[17] = v ? 1 : 0; }
  // The header of a new BLOB file: version 3, end offset 512, modified.
  void InitNew();

 private:
  std::array<uint8_t, kBlobHeaderSize> bytes_{};
};

// One open BLOB.
struct TBlobBuffer {
  int32_t Handle = 0;
  bool Modified = false;
  uint32_t OwnerRecord = 0;
  uint16_t FieldNumber = 0;
  uint32_t FirstBlock = 0;
  uint8_t Mode = kBlobRead;
  std::vector<uint8_t> Data;  // the whole value
};

// The open-BLOB handle (1 and up) that a negative reference in a record buffer names. A reference
// read from a damaged file may be the smallest integer, which has no negation: it names no handle.
inline int32_t BlobHandleOfReference(int32_t reference) {
  return reference == std::numeric_limits<int32_t>::min() ? 0 : -reference;
}

class TBlobFile : public TFileHandler, private TBlobBlockHost {
 public:
  // Repair messages of released chains go here.
  using TLogCallback = std::function<void(const std::string& message)>;

  explicit TBlobFile(TIndexOwner* owner) : owner_(owner) {}
  ~TBlobFile() override { Close(); }

  // Trims blanks, drops an extension after the last directory separator, appends ".BLB".
  std::string BuildFileName(const std::string& name) override;
  // Creates the file; the new header is written by the next WriteBlobHeader.
  void CreateFile() override;
  // Opens the file and reads its header; a version other than 3 raises 12035, a block size of
  // 18 or less (no room for data) 9498.
  void Open() override;
  // Drops the open BLOBs and every cached block, closes the file.
  void Close() override;

  // Set by the data file before Open: the table's block size, its data file name (for 9479) and
  // where repair messages go.
  void SetBlockSize(uint16_t size) { blockSize_ = size; }
  void SetDataFileName(const std::string& name) { dataFileName_ = name; }
  void SetLogCallback(TLogCallback callback) { log_ = std::move(callback); }
  uint16_t BlockSize() const { return blockSize_; }
  // The longest value a BLOB may hold: its chain must fit below the file's limit.
  uint32_t MaxBlobLength() const;

  void ReadBlobHeader();
  void WriteBlobHeader(bool force);
  // True when another user wrote the header since it was read; the header is then re-read and
  // every cached block forgotten.
  bool BlobHeaderChanged();
  const TBlobHeader& Header() const { return header_; }

  // Open BLOBs. Each raises its engine error: 9494 at the 65th open, 10030 for an unknown handle,
  // 8963 / 8711 for a damaged chain, 10029 for a length beyond MaxBlobLength().
  int32_t OpenBlob(uint32_t firstBlock, uint16_t fieldNumber, uint32_t ownerRecord, uint8_t mode);
  // Opens for reading the value of the chain at firstBlock whoever owns it (a reference copied
  // from another record); 9998 when firstBlock is no block of the file.
  int32_t OpenBlobCopy(uint32_t firstBlock, uint16_t fieldNumber);
  // Returns the BLOB's first block offset; unsaved changes are dropped.
  uint32_t CloseBlob(int32_t handle);
  // Copies up to count bytes from offset; false (8711 for the caller) when fewer remained.
  bool ReadBlob(int32_t handle, uint32_t offset, uint32_t count, void* dest, uint32_t& bytesRead);
  void WriteBlob(int32_t handle, uint32_t offset, uint32_t count, const void* source);
  void TruncateBlob(int32_t handle, uint32_t length);
  uint32_t GetBlobLength(int32_t handle) const;
  bool IsValidBlobHandle(int32_t handle) const { return FindBlob(handle) != nullptr; }
  const TBlobBuffer* FindBlob(int32_t handle) const;
  bool HasOpenBlobs() const { return !open_.empty(); }
  size_t OpenBlobCount() const { return open_.size(); }
  void CloseAllBlobs() { open_.clear(); }

  // Saving the BLOBs of one record change (the data file's append, modify and delete steps):
  // SetBlobOwner gives each named open BLOB the record number; SaveBlobs writes each modified
  // one into a new chain (8963 when their owners differ) and queues the chain it replaces; the
  // first block offsets then go into the record. RevertSave puts the named BLOBs back as they
  // were before the last SaveBlobs, for a change that failed after it (its blocks are read again
  // from the files; the caller drops what the change queued with DropQueuedReleases).
  void SetBlobOwner(const std::vector<int32_t>& handles, uint32_t recordNumber);
  void SaveBlobs(const std::vector<int32_t>& handles);
  void RevertSave();
  void ForgetSavePoint() { savePoint_.clear(); }
  // Queues the chain at first (0: nothing), a record's reference that the record no longer
  // holds (a deleted record's, a replaced value's), to be freed by ReleaseQueuedChains.
  void QueueChainRelease(uint32_t first, uint32_t owner);
  size_t QueuedReleases() const { return queued_.size(); }
  // Forgets the releases queued after the first keep (their records still name the chains).
  void DropQueuedReleases(size_t keep);
  // Frees every queued chain. REQUIRES: the records that named them are written. Damage never
  // stops it: a first block outside the file or of another owner is left alone, a broken chain
  // is cut; each is reported.
  void ReleaseQueuedChains();

  // The cache (written by the data file's flush).
  bool FlushBlocks() { return cache_.FlushBlocks(); }
  void InvalidateBlocks() { cache_.InvalidateBlocks(); }
  void UnpinAllBlocks() { cache_.UnpinAllBlocks(); }
  void TrimBlockCache() { cache_.TrimBlockCache(); }
  const TBlobBlockCache& Cache() const { return cache_; }

  bool LockBlobRead() { return LockReadSlot(*this, locks_); }
  bool UnlockBlobRead() { return UnlockReadSlot(*this, locks_); }
  bool LockBlobWrite() { return LockWriteRange(*this, locks_); }
  bool UnlockBlobWrite() { return UnlockWriteRange(*this, locks_); }

 private:
  bool Encrypted() const;
  TBlobBuffer& Blob(int32_t handle);
  int32_t NewHandle();
  bool ValidPointer(uint32_t p) const;
  uint32_t BlocksFor(uint32_t length) const;
  void CheckLength(uint64_t length) const;
  [[noreturn]] void RaiseCorruptChain(uint32_t owner, const std::string& what) const;
  // A block of a chain; retried when a change check forgot the cache (only reads outside a
  // change meet one, and those start again through LoadBlob).
  TBlobBlock* ChainBlock(uint32_t offset, uint32_t count);
  void LoadBlob(TBlobBuffer& blob);
  bool TryLoadBlob(TBlobBuffer& blob);
  void SaveBlob(TBlobBuffer& blob);
  void ReleaseBlobChain(uint32_t first, uint32_t owner);
  TBlobBlock* AllocateBlock();
  void FreeBlock(TBlobBlock& block);
  void FreeBlockChain(TBlobBlock* first, uint32_t owner, uint32_t count);
  void Report(const std::string& message) const;
  // TBlobBlockHost
  bool BlocksChangedBeforeRead() override;
  int32_t ReadBlockBytes(uint32_t offset, uint8_t* bytes, int32_t count) override;
  void WriteBlockBytes(uint32_t offset, const uint8_t* bytes, int32_t count) override;
  bool BlocksScrambled() const override { return Encrypted(); }
  [[noreturn]] void RaiseBlockError(uint16_t code, const std::string& where) const override;
  [[noreturn]] void RaiseFileFull() const override;

  struct TSavedBlob {
    int32_t Handle;
    uint32_t FirstBlock;
    uint32_t OwnerRecord;
    bool Modified;
  };

  TIndexOwner* owner_;
  TBlobHeader header_;
  TReadWriteLockState locks_;
  uint16_t blockSize_ = 512;
  std::string dataFileName_;
  TLogCallback log_;
  TBlobBlockCache cache_{*this, header_};
  std::vector<std::unique_ptr<TBlobBuffer>> open_;  // in order of opening
  std::vector<TSavedBlob> savePoint_;
  struct TQueuedRelease {
    uint32_t First;
    uint32_t Owner;
  };
  std::vector<TQueuedRelease> queued_;
  int32_t lastHandle_ = 0;
};

}  // namespace korvel
