/*
 * Wraps one open engine cursor for a dataset. The constructor reads the current index, computes
 * the record layout from the cursor's record and bookmark sizes, and makes the key buffers sized
 * to that record. Each fetch stamps its buffer with a flag, record number and bookmark. Edit,
 * Delete, OldRecord and ReadRecordAgain first move the engine back to a buffer's bookmark, and
 * only then act. Field access converts BCD fields between packed form and currency. Two engine
 * filter handles are rebuilt whenever their source changes: one from a packed expression, one from
 * a callback into judge_.
 */
#include "components/dataset_cursor.h"

#include <cstring>
#include <set>

#include "engine/base/conversions.h"
#include "engine/base/engine_memory.h"
#include "engine/base/errors.h"
#include "platform/rtl/text.h"

namespace korvel::components {

namespace {

// Compares without case through UpperCase: with "ID" taken, "Id" becomes "Id_1", or "Id_2" if
// "ID_1" is taken too. The counter restarts at 1 for every name, and the returned name is never in
// taken.
std::string UniqueName(const std::string& name, const std::set<std::string>& taken) {
  if (!taken.count(UpperCase(name))) return name;
  for (int counter = 1;; ++counter) {
    std::string candidate = name + "_" + std::to_string(counter);
    if (!taken.count(UpperCase(candidate))) return candidate;
  }
}

}  // namespace

// Codes outside these ranges have no framework field type, so EngineFieldDefs skips those fields.
bool EngineTypeHasFieldDef(uint8_t type) {
  return (type >= 1 && type <= 13) || type == 15 || (type >= 18 && type <= 23);
}

// Walks the cursor field list in order and records each kept name uppercased, so a later duplicate
// gets a suffix. Skipped fields still use up their own FieldNumber, so FieldNo values can have
// gaps.
std::vector<TEngineFieldDef> EngineFieldDefs(const TDataFile& file) {
  std::vector<TEngineFieldDef> defs;
  std::set<std::string> taken;
  for (const TFieldDescriptor& field : file.Fields(TFieldList::Cursor)) {
    if (!EngineTypeHasFieldDef(field.Type)) continue;
    TEngineFieldDef def;
    def.Name = UniqueName(field.Name, taken);
    taken.insert(UpperCase(def.Name));
    def.Type = field.Type;
    def.SubType = field.SubType;
    // A BCD field declared with 4 decimals gets Size 4. Types outside these two branches keep the
    // default 0.
    if (field.Type == fldString || field.Type == fldBytes || field.Type == fldVarBytes)
      def.Size = field.DeclaredSize;
    else if (field.Type == fldBCD)
      def.Size = field.DeclaredDecimals;
    def.Required = field.Required;
    def.FieldNo = field.FieldNumber;
    defs.push_back(def);
  }
  return defs;
}

bool TIndexInfo::IsIndexField(int fieldNo) const {
  // Stops at 16 even when KeyFieldCount is larger, since FieldNumbers holds only 16 entries. A
  // KeyFieldCount of 0, as in physical order, matches no field.
  for (int i = 0; i < KeyFieldCount && i < 16; ++i)
    if (FieldNumbers[size_t(i)] == fieldNo) return true;
  return false;
}

TDataSetCursor::TDataSetCursor(std::unique_ptr<TDataFile> file, uint16_t calcSize)
    : file_(std::move(file)), calcSize_(calcSize) {
  // canModify_ is fixed from the file's state at construction and not read again.
  canModify_ = !file_->ReadOnly();
  ReadIndexInfo();
  ComputeLayout();
  // The key buffers are sized by layout_.RecordSize, so ComputeLayout must have run first.
  // InitKeyBuffer then gives each the file's blank record.
  for (int i = 0; i < kKeyBufferCount; ++i) {
    keys_.push_back(std::make_unique<TKeyBuffer>(layout_.RecordSize));
    InitKeyBuffer(*keys_.back());
  }
}

TDataSetCursor::~TDataSetCursor() {
  // The filters belong to the cursor: closing it releases them in the engine.
  expressionFilter_ = recordFilter_ = nullptr;
  FreeRecordBuffer(oldRecord_);
  // Only an open file is closed, so a cursor whose file is already closed is destroyed without
  // engine calls.
  if (file_ && file_->IsOpen()) {
    try {
      file_->Close();
    } catch (...) {
      // A failing close leaves nothing this object could still act on.
    }
  }
}

void TDataSetCursor::ComputeLayout() {
  // Recomputed on an index switch because the bookmark size follows the current index.
  layout_ = TRecordLayout::Compute(file_->RecordBufferSize(), calcSize_, file_->BookmarkSize());
  // The old-record buffer is freed and reallocated so it matches the new BufferSize; pointers
  // earlier returned by OldRecord become invalid.
  FreeRecordBuffer(oldRecord_);
  oldRecord_ = AllocRecordBuffer();
}

uint8_t* TDataSetCursor::AllocRecordBuffer() const {
  return static_cast<uint8_t*>(EngineAlloc(layout_.BufferSize));
}

void TDataSetCursor::FreeRecordBuffer(uint8_t*& buffer) { EngineFree(buffer); }

void TDataSetCursor::InitRecord(uint8_t* buffer) const {
  // Zeroes the whole buffer, calculated area and bookmark included, before the file writes its
  // field defaults into the record part.
  std::memset(buffer, 0, layout_.BufferSize);
  file_->InitRecord(buffer);
  layout_.SetRecNo(buffer, -1);
  layout_.SetFlag(buffer, TBookmarkFlag::bfInserted);
}

void TDataSetCursor::ClearCalcFields(uint8_t* buffer) const {
  // Clears only the calculated-field area; record data, flag and bookmark are kept.
  std::memset(layout_.CalcArea(buffer), 0, layout_.CalcSize);
}

TGetResult TDataSetCursor::GetRecord(uint8_t* buffer, TGetMode mode, bool checkErrors,
                                     const std::function<void(uint8_t*)>& calcFields) {
  TEngineErrorCode code = 0;
  switch (mode) {
    case TGetMode::gmCurrent: code = file_->GetCurrentRecord(buffer, false); break;
    case TGetMode::gmNext: code = file_->Next(buffer); break;
    case TGetMode::gmPrior: code = file_->Prior(buffer); break;
  }
  // Beginning and end of file are not failures: they come back as BOF or EOF even when checkErrors
  // is set.
  if (code == kErrBeginningOfFile) return TGetResult::grBOF;
  if (code == kErrEndOfFile) return TGetResult::grEOF;
  if (code != 0) {
    // With checkErrors a nonzero code raises here, so grError is returned only when checkErrors is
    // false.
    if (checkErrors) CheckEngineResult(code);
    return TGetResult::grError;
  }
  // Flag and RecNo are set before calcFields runs, and the bookmark is stored last from the
  // position the fetch left.
  layout_.SetFlag(buffer, TBookmarkFlag::bfCurrent);
  layout_.SetRecNo(buffer, file_->RecNo());
  if (calcFields) calcFields(buffer);
  file_->GetBookmark(layout_.Bookmark(buffer));
  return TGetResult::grOK;
}

bool TDataSetCursor::ReadRecordAgain(const uint8_t* positionBuffer, uint8_t* into) {
  // The engine cursor is left on that record afterwards, whether or not the read succeeds.
  SetToRecord(positionBuffer);
  return file_->GetCurrentRecord(into, false) == 0;
}

void TDataSetCursor::SetToRecord(const uint8_t* buffer) {
  // Uses only the bookmark area of the buffer, not its field data.
  file_->GotoBookmark(layout_.Bookmark(buffer), false);
}

bool TDataSetCursor::BookmarkValid(const uint8_t* bookmark) {
  // Null is invalid without asking the engine. Otherwise the engine moves to the bookmark and a
  // read into scratch decides, so the cursor stays there afterwards.
  if (!bookmark) return false;
  try {
    file_->GotoBookmark(bookmark, false);
    std::vector<uint8_t> scratch(file_->RecordBufferSize());
    return file_->GetCurrentRecord(scratch.data(), false) == 0;
  } catch (const EKORVELEngineError&) {
    return false;
  }
}

int TDataSetCursor::CompareBookmarks(const uint8_t* b1, const uint8_t* b2) const {
  // Nulls are checked first: two nulls are equal, and b1 present with b2 null gives -1. The
  // engine's order is then reduced to -1, 0 or 1.
  if (!b1 && !b2) return 0;
  if (!b2) return -1;
  if (!b1) return 1;
  const int order = file_->CompareBookmarks(b1, b2);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool TDataSetCursor::IsBCD(int fieldNo) const {
  return file_->GetFieldDescriptor(TFieldList::Cursor, fieldNo).Type == fldBCD;
}

size_t TDataSetCursor::NativeSize(int fieldNo) const {
  // BCD values are handed out as currency, not at their stored width, so callers size their
  // buffers by this.
  if (IsBCD(fieldNo)) return sizeof(Currency);
  return file_->GetFieldDescriptor(TFieldList::Cursor, fieldNo).DataSize;
}

bool TDataSetCursor::GetField(int fieldNo, const uint8_t* record, void* dest) const {
  // The file's GetField returns true for null, hence the negation.
  if (!IsBCD(fieldNo)) return !file_->GetField(TFieldList::Cursor, fieldNo, record, dest);
  // BCD is read as packed bytes into an 8-byte scratch, then converted to currency. dest may be
  // null to ask only whether the field is null.
  uint8_t packed[8] = {};
  if (file_->GetField(TFieldList::Cursor, fieldNo, record, packed)) return false;
  if (dest) {
    int64_t bcd = 0;
    std::memcpy(&bcd, packed, sizeof bcd);
    const Currency value = PackedBCDToCurrency(bcd);
    std::memcpy(dest, &value, sizeof value);
  }
  return true;
}

void TDataSetCursor::SetField(int fieldNo, uint8_t* record, const void* value) {
  // Null and non-BCD values go to the file unchanged. A BCD value arrives as currency and is
  // packed with the field's declared decimals before storing.
  if (!value || !IsBCD(fieldNo)) {
    file_->SetField(TFieldList::Cursor, fieldNo, record, value);
    return;
  }
  Currency currency = 0;
  std::memcpy(&currency, value, sizeof currency);
  const int decimals = file_->GetFieldDescriptor(TFieldList::Cursor, fieldNo).DeclaredDecimals;
  const int64_t packed = CurrencyToPackedBCD(decimals, currency);
  file_->SetField(TFieldList::Cursor, fieldNo, record, &packed);
}

void TDataSetCursor::Edit(const uint8_t* positionBuffer, uint8_t* buffer) {
  SetToRecord(positionBuffer);
  // Read into a scratch image: a failure (the record is locked or gone) leaves the buffer as it
  // was rather than blanked.
  std::vector<uint8_t> fresh(file_->RecordBufferSize());
  CheckEngineResult(file_->GetCurrentRecord(fresh.data(), true));
  std::memcpy(buffer, fresh.data(), fresh.size());
  // Remembers which physical record the read locked, so CancelEdit can release it after the cursor
  // moves. It is 0 when the file has no current record.
  lockedRecord_ = file_->CurrentRecord() ? file_->CurrentRecord()->RecordNumber() : 0;
}

void TDataSetCursor::Post(uint8_t* buffer, bool editing) {
  if (!editing) {
    file_->AppendRecord(buffer, true);
    return;
  }
  // The engine changes its current record: make sure it is the one being edited.
  SetToRecord(buffer);
  file_->ModifyRecord(buffer, true, true);
  // Cleared only after ModifyRecord returns; if that raises, lockedRecord_ stays set so CancelEdit
  // can still unlock.
  lockedRecord_ = 0;
}

void TDataSetCursor::Append(uint8_t* buffer) { file_->AppendRecord(buffer, true); }

void TDataSetCursor::Delete(const uint8_t* positionBuffer) {
  // Deletes the record at the buffer's bookmark, not wherever the engine cursor last moved.
  SetToRecord(positionBuffer);
  file_->DeleteRecord(true);
}

void TDataSetCursor::CancelEdit() {
  // The lock of the record the edit began on, wherever the cursor stands now.
  const int32_t locked = lockedRecord_;
  lockedRecord_ = 0;
  // Unlocks only while the engine still reports the lock, so a second CancelEdit, or one after
  // Post, does nothing.
  if (locked > 0 && file_->IsLocked(locked)) file_->UnlockRecord(locked);
}

const uint8_t* TDataSetCursor::OldRecord(const uint8_t* positionBuffer) {
  // Every call reads into the single oldRecord_ buffer and so overwrites what the previous call
  // returned. The pointer stays owned by the cursor.
  SetToRecord(positionBuffer);
  CheckEngineResult(file_->GetCurrentRecord(oldRecord_, false));
  return oldRecord_;
}

void TDataSetCursor::ReadIndexInfo() {
  // Physical order keeps the default info, with no key fields.
  index_ = TIndexInfo{};
  if (file_->InPhysicalOrder()) return;
  const TIndexDescriptor descriptor = file_->GetIndexDescriptor(file_->CurrentIndex());
  index_.CaseInsensitive = descriptor.CaseInsensitive;
  index_.KeyFieldCount = descriptor.FieldCount;
  // Copies all 16 slots whatever FieldCount says; only the first KeyFieldCount entries are
  // meaningful.
  for (size_t i = 0; i < index_.FieldNumbers.size(); ++i)
    index_.FieldNumbers[i] = descriptor.FieldNumbers[i];
  index_.KeySize = descriptor.KeyLength;
}

void TDataSetCursor::SwitchToIndex(const std::string& name) {
  // The range belongs to the old index's keys, so it is dropped first. The layout is recomputed
  // for the new bookmark size, then ReadIndexInfo reads the newly selected index.
  ResetRange();
  file_->SetIndexName(name);
  index_ = TIndexInfo{};
  ComputeLayout();
  ReadIndexInfo();
}

void TDataSetCursor::InitKeyBuffer(TKeyBuffer& key) {
  key.ClearHeader();
  file_->InitRecord(key.Record());
}

bool TDataSetCursor::ApplyRange() {
  TKeyBuffer& start = Key(TKeyIndex::RangeStart);
  TKeyBuffer& end = Key(TKeyIndex::RangeEnd);
  TKeyBuffer& current = Key(TKeyIndex::CurRangeStart);
  TKeyBuffer& currentEnd = Key(TKeyIndex::CurRangeEnd);
  // When the requested range equals the one in force, the engine is not called and false comes
  // back.
  if (start.SameAs(current) && end.SameAs(currentEnd)) return false;
  // An unmodified buffer leaves that end open by passing nullptr.
  file_->SetRange(false, start.Modified() ? start.Record() : nullptr, start.FieldCount(),
                  end.Modified() ? end.Record() : nullptr, end.FieldCount());
  // The Cur buffers hold the range in force for the next comparison and for ResetRange.
  current.CopyFrom(start);
  currentEnd.CopyFrom(end);
  return true;
}

bool TDataSetCursor::ResetRange() {
  TKeyBuffer& current = Key(TKeyIndex::CurRangeStart);
  TKeyBuffer& currentEnd = Key(TKeyIndex::CurRangeEnd);
  // With neither in-force buffer modified there is no range to cancel. Afterwards both are
  // reinitialised, so the next ApplyRange compares against no range.
  if (!current.Modified() && !currentEnd.Modified()) return false;
  file_->CancelRange();
  InitKeyBuffer(current);
  InitKeyBuffer(currentEnd);
  return true;
}

bool TDataSetCursor::GotoKey(bool nearest) {
  TKeyBuffer& key = Key(TKeyIndex::Lookup);
  // Only the first key.FieldCount() fields of the Lookup buffer take part.
  return file_->FindKey(false, key.Record(), key.FieldCount(), nearest, 0, nullptr);
}

bool TDataSetCursor::RecordFilterCallback(void* data, const uint8_t* record, int32_t) {
  // data is the cursor passed as context by NewRecordFilter. With no judge, every record is kept.
  auto* self = static_cast<TDataSetCursor*>(data);
  return !self->judge_ || self->judge_(record);
}

TFilterHandle TDataSetCursor::NewRecordFilter() {
  // No judge gives no handle, so SetRecordFilter leaves recordFilter_ null.
  if (!judge_) return nullptr;
  TFilterHandle handle = nullptr;
  CheckEngineResult(
      AddFilter(*file_, this, nullptr, 0, nullptr, &RecordFilterCallback, false, handle));
  return handle;
}

TFilterHandle TDataSetCursor::NewExpressionFilter() {
  // An empty packed expression gives no handle, so SetExpressionFilter leaves expressionFilter_
  // null.
  if (packedFilter_.empty()) return nullptr;
  TFilterHandle handle = nullptr;
  CheckEngineResult(AddFilter(*file_, nullptr, packedFilter_.data(), packedFilter_.size(),
                              nullptr, nullptr, false, handle));
  return handle;
}

void TDataSetCursor::SetExpressionFilter(const std::vector<uint8_t>& packed, bool filtered) {
  packedFilter_ = packed;
  // The new handle is made before the old one is dropped, so if making it raises, the old handle
  // stays in place.
  TFilterHandle fresh = NewExpressionFilter();
  if (expressionFilter_) CheckEngineResult(DropFilter(*file_, expressionFilter_));
  expressionFilter_ = fresh;
  // Activated only when the dataset is filtered at the time.
  if (filtered && expressionFilter_) ActivateOne(expressionFilter_, false);
}

void TDataSetCursor::SetRecordFilter(TRecordJudge judge, bool filtered) {
  judge_ = std::move(judge);
  TFilterHandle fresh = NewRecordFilter();
  if (recordFilter_) CheckEngineResult(DropFilter(*file_, recordFilter_));
  recordFilter_ = fresh;
  if (filtered && recordFilter_) ActivateOne(recordFilter_, true);
}

void TDataSetCursor::ActivateOne(TFilterHandle& handle, bool isRecord) {
  // A nonzero result from ActivateFilter is taken as an unusable handle, not raised.
  if (!handle || ActivateFilter(*file_, handle) == 0) return;
  // The handle is no longer usable: make it again and activate the new one.
  DropFilter(*file_, handle);
  // Rebuilt from the stored judge_ or packedFilter_. If that source is now empty, the handle stays
  // null and nothing is activated.
  handle = isRecord ? NewRecordFilter() : NewExpressionFilter();
  if (handle) CheckEngineResult(ActivateFilter(*file_, handle));
}

void TDataSetCursor::ActivateFilters() {
  ActivateOne(expressionFilter_, false);
  ActivateOne(recordFilter_, true);
}

void TDataSetCursor::DeactivateFilters() {
  // Any deactivation failure raises. The record filter goes first, the reverse of ActivateFilters.
  if (recordFilter_) CheckEngineResult(DeactivateFilter(*file_, recordFilter_));
  if (expressionFilter_) CheckEngineResult(DeactivateFilter(*file_, expressionFilter_));
}

}  // namespace korvel::components
