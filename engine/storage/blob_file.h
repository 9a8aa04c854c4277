// TBlobFile: the BLOB file (.BLB) of a table with Blob fields.
//
// Layout: a 512-byte header, then blocks of the table's block size at 512 + k * size.
// Header (offsets, integers little-endian):
//   0  4  signed 32-bit change counter, incremented by every header write
//   4  4  reserved            8  1  format version, always 3
//   9  4  first free block (0 = none)
//  13  4  end offset: where the next new block is appended (512 in a new file)
//  17  1  header-modified mark (in memory: must be written; 0 after every read and write)
//  18 494 reserved
// A password-protected table scrambles the header as one piece with the records' key pair.
// The file shares the index file's lock protocol (engine/base/file_locks.h).
// Owned by its TDataFile; one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/base/coding.h"
#include "engine/base/file_handler.h"
#include "engine/base/file_locks.h"

namespace korvel {

class TIndexOwner;

inline constexpr size_t kBlobHeaderSize = 512;
inline constexpr uint8_t kBlobFormatVersion = 3;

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

class TBlobFile : public TFileHandler {
 public:
  explicit TBlobFile(TIndexOwner* owner) : owner_(owner) {}
  ~TBlobFile() override { Close(); }

  // Trims blanks, drops an extension after the last directory separator, appends ".BLB".
  std::string BuildFileName(const std::string& name) override;
  // Creates the file; the new header is written by the next WriteBlobHeader.
  void CreateFile() override;
  // Opens the file and reads its header; a version other than 3 raises 12035.
  void Open() override;
  void Close() override;

  void ReadBlobHeader();
  void WriteBlobHeader(bool force);
  // True when another user wrote the header since it was read; the header is then re-read.
  bool BlobHeaderChanged();
  const TBlobHeader& Header() const { return header_; }

  bool LockBlobRead() { return LockReadSlot(*this, locks_); }
  bool UnlockBlobRead() { return UnlockReadSlot(*this, locks_); }
  bool LockBlobWrite() { return LockWriteRange(*this, locks_); }
  bool UnlockBlobWrite() { return UnlockWriteRange(*this, locks_); }

 private:
  bool Encrypted() const;

  TIndexOwner* owner_;
  TBlobHeader header_;
  TReadWriteLockState locks_;
};

}  // namespace korvel
