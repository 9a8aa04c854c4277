/*
 * Fills, copies out and changes one record buffer. Each setter calls BeforeChange first, which
 * keeps the file's image at the first change, and then MarkDirty, which lists the record with its
 * cache. Init, Load, Store and renumbering drop any kept image, and Load and Store then decide
 * again whether the buffer mirrors the file.
 */
#include "engine/storage/record.h"

#include <algorithm>
#include <cstring>

#include "engine/base/coding.h"
#include "engine/base/errors.h"
#include "engine/base/scramble_settings.h"
#include "engine/storage/record_cache.h"

namespace korvel {

// The buffer is at least recordSize bytes, so the recordSize-byte copies in Load and Store stay
// inside it even when bufferSize is smaller.
TRecord::TRecord(uint16_t bufferSize, uint16_t recordSize)
    : buffer_(std::max(bufferSize, recordSize)), recordSize_(recordSize) {}

void TRecord::Init(int32_t recordNumber, int32_t rowId) {
  std::fill(buffer_.begin(), buffer_.end(), 0);
  recordNumber_ = recordNumber;
  EncodeI32(&buffer_[kRecordLinkOffset], recordNumber);
  if (rowId != 0) EncodeI32(&buffer_[kRowIdOffset], rowId);
  dirty_ = CalculatedValid = ReadAhead = false;
  ForgetFileImage();
}

void TRecord::Load(const uint8_t* image, bool scrambled, bool trusted) {
  std::memcpy(buffer_.data(), image, recordSize_);
  if (scrambled) ScramblePiece(buffer_.data(), recordSize_, ScrambleSettings().Records);
  bool kept = true;  // a record in use whose file bytes name another number does not pack back
  // For a record in use, bytes 1..4 are rewritten with this record's number. If record 7's file
  // bytes held 5, the buffer now differs from the file, so it must not count as mirroring it.
  if (buffer_[0] == 0) {
    kept = DecodeI32(&buffer_[kRecordLinkOffset]) == recordNumber_;
    EncodeI32(&buffer_[kRecordLinkOffset], recordNumber_);
  }
  dirty_ = CalculatedValid = false;
  ForgetFileImage();
  mirrorsFile_ = trusted && kept;
}

void TRecord::Store(uint8_t* image, bool scrambled, bool mirrors) {
  std::memcpy(image, buffer_.data(), recordSize_);
  if (scrambled) ScramblePiece(image, recordSize_, ScrambleSettings().Records);
  dirty_ = false;
  ForgetFileImage();
  mirrorsFile_ = mirrors;
}

const uint8_t* TRecord::KeptImage() const {
  // keptAt_ is -1 after ForgetFileImage and when the cache keeps no images, and both cases give
  // nullptr.
  return keptAt_ >= 0 && cache_ ? cache_->KeptImageAt(keptAt_) : nullptr;
}

void TRecord::KeepImage() {
  mirrorsFile_ = false;  // the change about to be made leaves the file behind
  if (cache_) keptAt_ = cache_->KeepImage(buffer_.data());
}

void TRecord::RaisePinLimit() { RaiseEngineError(kErrRecordBuffersCorrupt); }

void TRecord::SetDeleted(bool deleted) {
  BeforeChange();
  buffer_[0] = deleted ? 1 : 0;
  MarkDirty();
}

void TRecord::SetLink(int32_t link) {
  BeforeChange();
  EncodeI32(&buffer_[kRecordLinkOffset], link);
  MarkDirty();
}

void TRecord::SetRowId(int32_t rowId) {
  BeforeChange();
  EncodeI32(&buffer_[kRowIdOffset], rowId);
  MarkDirty();
}

void TRecord::CopyFields(const uint8_t* image) {
  BeforeChange();
  // Only the bytes after the 9-byte header are copied, so this record keeps its own deleted mark,
  // link and row id.
  std::memcpy(buffer_.data() + kRecordHeaderSize, image + kRecordHeaderSize,
              buffer_.size() - kRecordHeaderSize);
  MarkDirty();
  CalculatedValid = false;
}

int32_t TRecord::NextFree() const {
  return buffer_[0] != 0 ? DecodeI32(&buffer_[kRecordLinkOffset]) : 0;
}

int32_t TRecord::RowId() const { return DecodeI32(&buffer_[kRowIdOffset]); }

}  // namespace korvel
