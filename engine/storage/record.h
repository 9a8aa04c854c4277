// Records: the stored record image and TRecord, one cached record buffer of a cursor.
//
// Stored record (record size bytes; integers little-endian):
//   0  1  deleted mark: 0 in use, 1 deleted slot
//   1  4  in use: the record's own physical record number; deleted: the next deleted slot of the
//         free chain (0 at the end)
//   5  4  row id: unique per record, also the value of an AutoInc field
//   9  …  one slot per stored field at its descriptor's offset: a null indicator byte (0 = no
//         value, and then the value bytes are zero) followed by data-size value bytes
// A cursor's record buffer is the stored record followed by its calculated-field area; only the
// stored part is ever written. A password-protected table stores every record scrambled with the
// records' key pair.
// File images: a record knows whether its stored part mirrors the file's bytes (MirrorsFile: it
// was loaded from a read its cache may trust, or written, and not changed since). When its cache
// keeps images (record_cache.h), the first change of such a record keeps the stored part as it
// was, so that the write can hand the file's bytes to the write capture instead of reading them.
// A kept image lives until the record is written, loaded, initialised or renumbered.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/base/cache_links.h"
#include "engine/base/coding.h"

namespace korvel {

class TRecordCache;

inline constexpr uint16_t kRecordHeaderSize = 9;
inline constexpr uint16_t kRecordLinkOffset = 1;
inline constexpr uint16_t kRowIdOffset = 5;
inline constexpr uint16_t kMaxRecordPins = 64;

class TRecord {
 public:
  // bufferSize: the cursor's record buffer size; recordSize: the stored part.
  TRecord(uint16_t bufferSize, uint16_t recordSize);
  TRecord(const TRecord&) = delete;
  TRecord& operator=(const TRecord&) = delete;

  // Zeroes the buffer, writes the record number into bytes 1..4 and, when rowId is not 0, the
  // row id; clears dirty, calculated-valid and the read-ahead mark.
  void Init(int32_t recordNumber, int32_t rowId = 0);
  // Zeroes the calculated-field area behind the stored part (as Init does), for a buffer taken
  // over from another record whose stored part a Load is about to replace.
  void ClearCalculatedArea() { std::fill(buffer_.begin() + recordSize_, buffer_.end(), 0); }
  // Copies the stored part from a file image (unscrambled first when scrambled); a record in use
  // gets its record number in bytes 1..4. trusted: the image is what the file holds and will
  // hold until this cursor changes it (the record then mirrors the file when loading kept every
  // byte).
  void Load(const uint8_t* image, bool scrambled, bool trusted = false);
  // Copies the stored part out (scrambled when asked) and clears dirty; the record mirrors the
  // file once the write of image succeeded (mirrors: its cache keeps images).
  void Store(uint8_t* image, bool scrambled, bool mirrors = false);
  // The stored part the file held before this record's first change (unscrambled), or nullptr
  // when not known.
  const uint8_t* KeptImage() const;
  // Forgets that the file holds the record's bytes or its kept image (a write failed).
  void ForgetFileImage() {
    mirrorsFile_ = false;
    keptAt_ = -1;
  }
  bool MirrorsFile() const { return mirrorsFile_; }
  // Raises 8962 on the 65th pin.
  void Pin() {
    if (pinCount_ >= kMaxRecordPins) RaisePinLimit();
    ++pinCount_;
  }
  void Unpin() {
    if (pinCount_ > 0) --pinCount_;
  }
  void ClearPins() { pinCount_ = 0; }

  void SetDeleted(bool deleted);
  void SetLink(int32_t link);
  void SetRowId(int32_t rowId);
  // Inline: every record a run reads is renumbered.
  void SetRecordNumber(int32_t recordNumber) {
    if (recordNumber != recordNumber_) ForgetFileImage();  // another slot's bytes
    recordNumber_ = recordNumber;
    if (buffer_[0] == 0) EncodeI32(&buffer_[kRecordLinkOffset], recordNumber);
  }
  // Copies bytes 9.. of another record image into this buffer; marks it dirty.
  void CopyFields(const uint8_t* image);
  // The next deleted slot when this slot is deleted, else 0.
  int32_t NextFree() const;

  bool Deleted() const { return buffer_[0] != 0; }
  int32_t RowId() const;
  uint8_t* Buffer() { return buffer_.data(); }
  const uint8_t* Buffer() const { return buffer_.data(); }
  uint16_t BufferSize() const { return uint16_t(buffer_.size()); }
  int32_t RecordNumber() const { return recordNumber_; }
  uint16_t PinCount() const { return pinCount_; }
  bool Dirty() const { return dirty_; }
  // Marks the buffer changed; the cache then counts it among its dirty records.
  void MarkDirty() {
    if (!dirty_ && cache_) NoteDirty();
    dirty_ = true;
  }
  bool CalculatedValid = false;
  bool ReadAhead = false;

 private:
  friend class TRecordCache;
  void NoteDirty();
  [[noreturn]] static void RaisePinLimit();
  // Called by every setter before it changes the stored part: keeps the file's image at the
  // first change of a record that mirrors the file, when its cache keeps images.
  void BeforeChange() {
    if (mirrorsFile_ && !dirty_) KeepImage();
  }
  void KeepImage();
  TRecordCache* cache_ = nullptr;  // the cache holding the record, told when it turns dirty
  TCacheLinks<TRecord> cacheLinks_;
  bool dirty_ = false;
  std::vector<uint8_t> buffer_;
  uint16_t recordSize_;
  uint16_t pinCount_ = 0;
  int32_t recordNumber_ = 0;
  bool mirrorsFile_ = false;  // the stored part is the file's, unchanged
  int32_t keptAt_ = -1;       // where the cache keeps the file's image; -1: none
};

}  // namespace korvel
