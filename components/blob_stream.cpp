#include "components/blob_stream.h"

#include <algorithm>

#include "engine/base/errors.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "platform/data/data_messages.h"
#include "platform/data/exception_handler.h"

namespace korvel::components {

namespace {

constexpr int64_t kMaxPosition = INT32_MAX;

}  // namespace

TKORVELBlobStream::TKORVELBlobStream(TKORVELDataSet& dataSet, data::TBlobField& field,
                                     uint8_t* record, data::TBlobStreamMode mode)
    : dataSet_(dataSet),
      field_(field),
      record_(dataSet.Handle() ? record : nullptr),
      fieldNo_(field.FieldNo()),
      reading_(mode == data::TBlobStreamMode::bmRead) {
  // An earlier stream of this edit changed the value and left its BLOB open in this record.
  const bool inChange =
      field_.Modified() && record_ && File().IsBlobOpen(TFieldList::Cursor, fieldNo_, record_);
  // Checked before the record is looked at: a write with no record to take it (an empty dataset
  // in browse state) is refused rather than dropped.
  if (!reading_ && !inChange) CheckWritable();
  if (!record_) return;  // no record: reads give nothing
  if (!inChange) Open(mode);
  opened_ = true;
  if (mode != data::TBlobStreamMode::bmWrite) return;
  try {
    SetSize(0);  // a writing stream replaces the whole value
  } catch (...) {
    Finish();
    throw;
  }
}

void TKORVELBlobStream::Open(data::TBlobStreamMode mode) {
  // Open already: another stream on this record opened it and closes it.
  if (File().IsBlobOpen(TFieldList::Cursor, fieldNo_, record_)) return;
  const uint8_t engineMode = mode == data::TBlobStreamMode::bmRead ? kBlobRead : kBlobWrite;
  CheckEngineResult(File().OpenBlob(TFieldList::Cursor, fieldNo_, record_, engineMode));
  ownsOpen_ = true;
  // A field marked modified whose BLOB is not open here is read in another record buffer (the
  // stored values' during an edit): that BLOB is this stream's alone to close.
  closeAlways_ = field_.Modified();
}

void TKORVELBlobStream::CheckWritable() const {
  if (field_.ReadOnly()) data::DatabaseErrorFmt(data::kFieldReadOnly, {field_.DisplayName()});
  if (!data::IsEditState(dataSet_.State())) data::DatabaseError(data::kNotEditing);
}

TKORVELBlobStream::~TKORVELBlobStream() { Finish(); }

void TKORVELBlobStream::Finish() noexcept {
  if (!opened_) return;
  opened_ = false;
  // A dataset closed meanwhile took its cursor, and with it every open BLOB, away.
  if (!dataSet_.Handle()) return;
  if (modified_) field_.SetModified(true);
  // A changed BLOB stays open in the record until the record is posted or cancelled.
  if (ownsOpen_ && !modified_ && (closeAlways_ || !field_.Modified()))
    File().CloseBlob(TFieldList::Cursor, fieldNo_, record_);  // a code, never a raise
  if (!modified_) return;
  try {
    dataSet_.DataEvent(data::TDataEvent::deFieldChange, data::TDataEventInfo{&field_, 0});
  } catch (...) {
    data::HandleException();
  }
}

TDataFile& TKORVELBlobStream::File() const { return *dataSet_.Handle(); }

void TKORVELBlobStream::RaiseInvalidOffset() const {
  const TDataFile* file = dataSet_.Handle();
  RaiseEngineError(kErrInvalidBlobOffset, file ? file->FileName() : std::string(),
                   field_.FieldName());
}

int64_t TKORVELBlobStream::Read(void* buffer, int64_t count) {
  if (!opened_ || count <= 0) return 0;
  const auto wanted = uint32_t(std::min(count, kMaxPosition));
  uint32_t got = 0;
  const TEngineErrorCode code = File().ReadBlob(TFieldList::Cursor, fieldNo_, record_,
                                                uint32_t(position_), wanted, buffer, got);
  if (code == kErrInvalidBlobOffset) return 0;
  if (code != 0 && code != kErrEndOfBlob) CheckEngineResult(code);
  position_ += int32_t(got);
  return got;
}

int64_t TKORVELBlobStream::Write(const void* buffer, int64_t count) {
  if (!opened_ || reading_ || count <= 0) return 0;
  // A count that runs past the longest value is refused by the engine (10029).
  const auto taken = uint32_t(std::min(count, kMaxPosition));
  CheckEngineResult(File().WriteBlob(TFieldList::Cursor, fieldNo_, record_, uint32_t(position_),
                                     taken, buffer));
  position_ += int32_t(taken);
  modified_ = true;
  return taken;
}

int64_t TKORVELBlobStream::Seek(int64_t offset, data::TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == data::TSeekOrigin::soCurrent) base = position_;
  if (origin == data::TSeekOrigin::soEnd) base = BlobLength();
  // Both terms lie within +-2^32 before the sum is formed, so it cannot overflow.
  if (offset < -2 * kMaxPosition || offset > 2 * kMaxPosition) RaiseInvalidOffset();
  const int64_t target = base + offset;
  if (target < 0 || target > kMaxPosition) RaiseInvalidOffset();
  position_ = int32_t(target);
  return position_;
}

void TKORVELBlobStream::SetSize(int64_t size) {
  if (reading_) data::DatabaseError(data::kNotSupported);
  if (!opened_) return;
  if (size < 0 || size > kMaxPosition) RaiseInvalidOffset();
  CheckEngineResult(File().TruncateBlob(TFieldList::Cursor, fieldNo_, record_, uint32_t(size)));
  modified_ = true;
  position_ = int32_t(std::min<int64_t>(position_, size));
}

int64_t TKORVELBlobStream::BlobLength() {
  if (!opened_) return 0;
  uint32_t size = 0;
  CheckEngineResult(File().GetBlobSize(TFieldList::Cursor, fieldNo_, record_, size));
  return size;
}

std::unique_ptr<data::TStream> CreateKORVELBlobStream(TKORVELDataSet& dataSet, data::TField& field,
                                                      uint8_t* record,
                                                      data::TBlobStreamMode mode) {
  auto* blob = dynamic_cast<data::TBlobField*>(&field);
  if (!blob || field.FieldNo() < 1)
    data::DatabaseErrorFmt(data::kNotBlobField, {field.DisplayName()});
  return std::make_unique<TKORVELBlobStream>(dataSet, *blob, record, mode);
}

}  // namespace korvel::components
