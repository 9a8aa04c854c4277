#include "engine/storage/record.h"

#include <algorithm>
#include <cstring>

#include "engine/base/coding.h"
#include "engine/base/errors.h"
#include "engine/base/scramble_settings.h"

namespace korvel {

TRecord::TRecord(uint16_t bufferSize, uint16_t recordSize)
    : buffer_(std::max(bufferSize, recordSize)), recordSize_(recordSize) {}

void TRecord::Init(int32_t recordNumber, int32_t rowId) {
  std::fill(buffer_.begin(), buffer_.end(), 0);
  recordNumber_ = recordNumber;
  EncodeI32(&buffer_[kRecordLinkOffset], recordNumber);
  if (rowId != 0) EncodeI32(&buffer_[kRowIdOffset], rowId);
  dirty_ = CalculatedValid = ReadAhead = false;
}

void TRecord::Load(const uint8_t* image, bool scrambled) {
  std::memcpy(buffer_.data(), image, recordSize_);
  if (scrambled) ScramblePiece(buffer_.data(), recordSize_, ScrambleSettings().Records);
  if (buffer_[0] == 0) EncodeI32(&buffer_[kRecordLinkOffset], recordNumber_);
  dirty_ = CalculatedValid = false;
}

void TRecord::Store(uint8_t* image, bool scrambled) {
  std::memcpy(image, buffer_.data(), recordSize_);
  if (scrambled) ScramblePiece(image, recordSize_, ScrambleSettings().Records);
  dirty_ = false;
}

void TRecord::Pin() {
  if (pinCount_ >= kMaxRecordPins) RaiseEngineError(kErrRecordBuffersCorrupt);
  ++pinCount_;
}

void TRecord::Unpin() {
  if (pinCount_ > 0) --pinCount_;
}

void TRecord::SetDeleted(bool deleted) {
  buffer_[0] = deleted ? 1 : 0;
  MarkDirty();
}

void TRecord::SetLink(int32_t link) {
  EncodeI32(&buffer_[kRecordLinkOffset], link);
  MarkDirty();
}

void TRecord::SetRowId(int32_t rowId) {
  EncodeI32(&buffer_[kRowIdOffset], rowId);
  MarkDirty();
}

void TRecord::SetRecordNumber(int32_t recordNumber) {
  recordNumber_ = recordNumber;
  if (buffer_[0] == 0) EncodeI32(&buffer_[kRecordLinkOffset], recordNumber);
}

void TRecord::CopyFields(const uint8_t* image) {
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
