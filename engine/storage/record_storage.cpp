// Record storage of a cursor: the record cache with read-ahead and ordered write-back, the free
// chain, row ids, and appending, modifying and deleting records with every index kept in step.
//
// Write order of one change of a shared table: records, data header (always, so its change
// counter moves), index pages and header, BLOB header.
//
// An exclusive cursor keeps its changes in its caches and writes them when a cache needs room,
// at FlushChanges and at close. The files as they were after the last successful FlushChanges
// (or at open) are its flush point: every write since is captured, so that when a write fails,
// or a change fails after it began to alter the caches, the files go back to the flush point and
// the cursor reads them again. The files are therefore always the flush point's consistent
// tables or the next one's; the rows a caller can count on are those in the table after
// FlushChanges returned. The undo bytes held are bounded: a cursor holding more than
// kFlushPointUndoLimit makes a new flush point at the end of the change.
#include <algorithm>
#include <cstring>

#include "engine/base/coding.h"
#include "engine/base/errors.h"
#include "engine/index/index_file.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/brackets.h"
#include "engine/storage/data_file.h"
#include "platform/rtl/date_time.h"

namespace korvel {
namespace {

constexpr int64_t kMaxRecordSlots = 100000000;
constexpr int64_t kMaxRecordBytes = 2000000000;
// The bytes of overwritten file contents an exclusive cursor holds before it writes its caches
// out at the end of a change. Appends overwrite nothing; rewritten index pages and records do.
constexpr size_t kFlushPointUndoLimit = size_t(16) << 20;
static_assert(sizeof(uint8_t) * kMaxKeyLength == 1036 && kIndexSlotCount == 32,
              "the change key buffers hold one key work buffer per index slot");

}  // namespace

int64_t TDataFile::RecordOffset(int32_t recordNumber) const {
  return int64_t(kDataHeaderSize) + int64_t(kFieldDescriptorSize) * int64_t(storedFields_.size()) +
         int64_t(recordNumber - 1) * RecordSize();
}

int32_t TDataFile::NextFreeRecordNumber() const {
  if (header_.FreeChainHead() == 0 || indexFile_->HasNoPrimaryIndex())
    return header_.NextRecordNumber();
  return header_.FreeChainHead();
}

int32_t TDataFile::PeekNextRowId() const {
  const int32_t counter = header_.RowIdCounter();
  return counter == INT32_MAX ? 1 : counter + 1;
}

int32_t TDataFile::NextAutoInc() {
  const int32_t rowId = PeekNextRowId();
  header_.SetRowIdCounter(rowId);
  header_.SetChanged(true);
  return rowId;
}

void TDataFile::CheckSlotLimits() const {
  const int64_t next = header_.NextRecordNumber();
  if (next + 1 > kMaxRecordSlots || next * RecordSize() > kMaxRecordBytes) Raise(kErrDataFileFull);
}

TRecord* TDataFile::TakeRecord() {
  if (cache_.Size() < cache_.Capacity()) return cache_.Create();
  TRecord* r = cache_.FindReusable();
  if (!r) {
    WriteDirtyRecords();
    r = cache_.FindReusable();
  }
  if (!r)
    RaiseCorrupt(kErrRecordBuffersCorrupt,
                 LimitReached("all " + std::to_string(cache_.Size()) + " record buffers pinned"));
  r->ClearPins();
  cache_.Renumber(r, 0);
  r->Init(0);
  cache_.MoveToFront(r);
  return r;
}

void TDataFile::PinRecord(TRecord* record) {
  if (record->PinCount() >= kMaxRecordPins)
    RaiseCorrupt(kErrRecordBuffersCorrupt,
                 LimitReached(RecordWhere(record->RecordNumber()) + " pinned " +
                              std::to_string(kMaxRecordPins) + " times"));
  cache_.Pin(record);
}

void TDataFile::RaiseCorrupt(TEngineErrorCode code, const std::string& where) const {
  RaiseEngineError(code, FileName(), {}, where);
}

TRecord* TDataFile::GetRecordBuffer(int32_t recordNumber, bool readAhead, int direction,
                                    bool useIndexHint, bool& ok) {
  ok = true;
  if (recordNumber == 0) return nullptr;
  if (recordNumber == header_.NextRecordNumber()) {
    CheckSlotLimits();
    TRecord* r = TakeRecord();
    cache_.Renumber(r, recordNumber);
    r->Init(recordNumber);
    PinRecord(r);
    header_.SetNextRecordNumber(recordNumber + 1);
    header_.SetChanged(true);
    return r;
  }
  if (TRecord* r = cache_.Find(recordNumber)) {
    PinRecord(r);
    cache_.MoveToFront(r);
    if (!r->CalculatedValid) {
      CalculateFields(r->Buffer());
      r->CalculatedValid = true;
    }
    return r;
  }
  if (recordNumber < 0 || recordNumber > header_.NextRecordNumber())
    RaiseCorrupt(kErrRecordBuffersCorrupt, RecordWhere(recordNumber));
  if (!StrictChangeDetection() && BeginRead()) {
    ok = false;
    return nullptr;
  }
  int32_t count = 1;
  if (readAhead) {
    count = useIndexHint ? indexFile_->CountRunAhead(readAheadLimit_, direction)
                         : std::min(readAheadLimit_, header_.NextRecordNumber() - recordNumber);
  }
  const int32_t available = direction == 1 ? header_.NextRecordNumber() - recordNumber : recordNumber;
  count = std::clamp(count, 1, std::max(1, available));
  TRecord* r = ReadRecords(recordNumber, count, direction);
  if (!r) RaiseCorrupt(kErrRecordBuffersCorrupt, RecordWhere(recordNumber));
  PinRecord(r);
  if (!r->CalculatedValid) {
    CalculateFields(r->Buffer());
    r->CalculatedValid = true;
  }
  return r;
}

bool TDataFile::RecordIsActive(int32_t recordNumber, bool& restart) {
  bool ok = true;
  TRecord* r = GetRecordBuffer(recordNumber, true, 1, false, ok);
  restart = !ok;
  if (!r) return false;
  const bool active = !r->Deleted();
  r->Unpin();
  return active;
}

void TDataFile::ReleaseRecordBuffer(TRecord* record) {
  if (record) record->Unpin();
}

TRecord* TDataFile::ReadRecords(int32_t recordNumber, int32_t count, int direction) {
  const int32_t first = direction == 1 ? recordNumber : recordNumber - count + 1;
  // The run's records by position: the cached ones are marked first (so that taking records
  // for the others cannot reuse them), the others join as they are taken.
  runScratch_.assign(size_t(count), nullptr);
  for (int32_t i = 0; i < count; ++i) {
    if (TRecord* r = cache_.Find(first + i)) {
      r->ReadAhead = true;
      runScratch_[size_t(i)] = r;
    }
  }
  const size_t recordSize = RecordSize();
  ioBuffer_.resize(size_t(count) * recordSize);
  Seek(RecordOffset(first), 0);
  try {
    const int32_t got = Read(ioBuffer_.data(), int32_t(ioBuffer_.size()), Exclusive());
    const int32_t slotsRead = got / int32_t(recordSize);
    const bool scrambled = header_.Encrypted();
    // A short read (an exclusive file whose last records are still only in the cache) fills
    // the run's first positions; a backward run takes those from the highest down.
    for (int32_t k = 0; k < slotsRead; ++k) {
      const int32_t i = direction == 1 ? k : slotsRead - 1 - k;
      const uint8_t* image = ioBuffer_.data() + size_t(i) * recordSize;
      TRecord*& r = runScratch_[size_t(i)];
      if (r) {
        // Changes in memory win over the file.
        if (r->PinCount() == 0 && !r->Dirty()) r->Load(image, scrambled);
      } else {
        r = TakeRecord();
        r->ReadAhead = true;
        cache_.Renumber(r, first + i);
        r->Load(image, scrambled);
      }
    }
  } catch (...) {
    ClearReadAheadMarks();  // a failed read must not leave records busy for good
    throw;
  }
  TRecord* wanted = runScratch_[size_t(recordNumber - first)];
  ClearReadAheadMarks();
  return wanted;
}

void TDataFile::ClearReadAheadMarks() {
  for (TRecord* r : runScratch_)
    if (r) r->ReadAhead = false;
  runScratch_.clear();
}

bool TDataFile::WriteDirtyRecords() {
  dirtyScratch_.clear();
  for (TRecord* r : cache_.DirtyRecords())
    if (r->Dirty() && r->PinCount() == 0 && !r->ReadAhead && r->RecordNumber() > 0)
      dirtyScratch_.push_back(r);
  if (dirtyScratch_.empty()) return false;
  std::sort(dirtyScratch_.begin(), dirtyScratch_.end(),
            [](const TRecord* a, const TRecord* b) { return a->RecordNumber() < b->RecordNumber(); });
  const size_t recordSize = RecordSize();
  const bool scrambled = header_.Encrypted();
  size_t i = 0;  // first record of the run being written
  try {
    while (i < dirtyScratch_.size()) {
      size_t j = i + 1;
      while (j < dirtyScratch_.size() &&
             dirtyScratch_[j]->RecordNumber() == dirtyScratch_[j - 1]->RecordNumber() + 1)
        ++j;
      writeBuffer_.resize((j - i) * recordSize);
      for (size_t k = i; k < j; ++k)
        dirtyScratch_[k]->Store(writeBuffer_.data() + (k - i) * recordSize, scrambled);
      Seek(RecordOffset(dirtyScratch_[i]->RecordNumber()), 0);
      Write(writeBuffer_.data(), int32_t(writeBuffer_.size()));
      i = j;
    }
  } catch (...) {
    // What did not reach the file stays dirty: for an exclusive cursor the cache is its only copy.
    for (size_t k = i; k < dirtyScratch_.size(); ++k) dirtyScratch_[k]->MarkDirty();
    cache_.CompactDirty();
    throw;
  }
  cache_.CompactDirty();
  return true;
}

// The slot an append takes must be usable before any index changes (an exclusive cursor cannot
// take keys back): a new slot within the limits, or a deleted slot at the head of the free
// chain. A chain head naming a live record or no slot at all means a damaged header (8961);
// taking it would overwrite that record.
void TDataFile::CheckSlotForAppend(int32_t recordNumber) {
  if (recordNumber == header_.NextRecordNumber()) {
    CheckSlotLimits();
    return;
  }
  const std::string where = RecordWhere(recordNumber) + ", head of the free chain";
  if (recordNumber < 1 || recordNumber > header_.NextRecordNumber())
    RaiseCorrupt(kErrHeaderCorrupt, where);
  bool ok = true;
  TRecord* r = GetRecordBuffer(recordNumber, false, 1, false, ok);
  const bool deleted = r && r->Deleted();
  ReleaseRecordBuffer(r);
  if (!deleted) RaiseCorrupt(kErrHeaderCorrupt, where);
}

TRecord* TDataFile::AllocateRecord() {
  bool ok = true;
  const int32_t recordNumber = NextFreeRecordNumber();
  TRecord* r = GetRecordBuffer(recordNumber, false, 1, false, ok);
  if (!r) RaiseCorrupt(kErrRecordBuffersCorrupt, RecordWhere(recordNumber));
  if (header_.FreeChainHead() != r->NextFree()) {
    header_.SetFreeChainHead(r->NextFree());
    header_.SetChanged(true);
  }
  return r;
}

void TDataFile::FreeRecord(TRecord* record) {
  const bool chainInUse = NextFreeRecordNumber() != header_.NextRecordNumber();
  record->SetDeleted(true);
  record->SetLink(chainInUse ? header_.FreeChainHead() : 0);
  header_.SetFreeChainHead(record->RecordNumber());
  header_.SetChanged(true);
}

void TDataFile::WriteHeader() {
  header_.SetChangeCounter(header_.ChangeCounter() + 1);
  header_.SetLastWriteTime(Now() - kDelphiEpochDay);
  Seek(0, 0);
  Write(header_.Bytes(), int32_t(kDataHeaderSize));
  header_.SetChanged(false);
}

void TDataFile::WriteBack(bool trimCache, bool forceHeader, bool indexChanged) {
  WriteDirtyRecords();
  if (header_.Changed() || forceHeader) WriteHeader();
  if (trimCache) cache_.Trim(cache_.Capacity(), current_);
  if (indexFile_->IsOpen()) {
    indexFile_->FlushPages();
    indexFile_->WriteIndexHeader(indexChanged);
    if (trimCache) indexFile_->TrimPageCaches();
  }
  if (HasBlobFields() && blobFile_->IsOpen()) blobFile_->WriteBlobHeader(forceHeader);
}

void TDataFile::FlushChanges(bool trimCache, bool forceHeader, bool indexChanged) {
  if (ReadOnly()) return;
  // Called between operations, when the only pins are the current record's and the index
  // cursor's page: their contents are complete, and are written like the rest. (Skipping them
  // would leave the last appended record to the close, which cannot report a failure.)
  cache_.UnpinAll();
  if (indexFile_->IsOpen()) indexFile_->UnpinAllPages();
  try {
    if (DefersWrites()) {
      MakeFlushPoint(trimCache, forceHeader, indexChanged);
    } else {
      WriteBack(trimCache, forceHeader, indexChanged);
    }
  } catch (...) {
    // Going back to the flush point found the current record afresh.
    if (current_ && current_->PinCount() == 0) cache_.Pin(current_);
    throw;
  }
  if (current_) cache_.Pin(current_);
}

void TDataFile::MakeFlushPoint(bool trimCache, bool forceHeader, bool indexChanged) {
  // A write that failed outside a change (a read making room in a cache) may have left part of
  // its bytes in the files, while the caches still count on them: back to the flush point.
  if (WriteFailedSinceFlushPoint()) {
    ReturnToFlushPoint();
    Raise(kErrWriteFailed);
  }
  try {
    WriteBack(trimCache, forceHeader, indexChanged);
  } catch (...) {
    ReturnToFlushPoint();
    throw;
  }
  SetFlushPoint();
}

bool TDataFile::DefersWrites() const { return tableOpen_ && Exclusive() && !ReadOnly(); }

void TDataFile::SetFlushPoint() {
  VisitTableFiles([](TFileHandler& file) {
    file.EndWriteCapture();
    file.BeginWriteCapture();
  });
}

bool TDataFile::WriteFailedSinceFlushPoint() {
  bool failed = false;
  VisitTableFiles([&failed](TFileHandler& file) { failed = failed || file.WriteFailedInCapture(); });
  return failed;
}

void TDataFile::ReturnToFlushPoint() {
  // Never raises: the failure that brought the cursor here is what its caller hears about. A
  // roll-back that could not be completed leaves files that verify names; nothing more can be
  // done about them here.
  VisitTableFiles([](TFileHandler& file) { file.RollBackWrites(); });
  try {
    ReloadFromFiles();
  } catch (const std::exception&) {
  }
  SetFlushPoint();
}

template <typename Visit>
void TDataFile::VisitTreeIndexes(Visit&& visit) {
  for (int i = 0; i <= indexFile_->GetSecondaryCount(); ++i) {
    if (i == kPrimaryIndex && indexFile_->HasNoPrimaryIndex()) continue;
    visit(i);
  }
}

void TDataFile::SetCurrentRecord(TRecord* record) {
  if (current_ && current_ != record) current_->Unpin();
  current_ = record;
}

void TDataFile::AfterChange(bool indexChanged) {
  cache_.UnpinAll();
  indexFile_->UnpinAllPages();
  if (LocksApply()) {
    WriteBack(false, true, indexChanged);
  } else if (DefersWrites() && UndoBytesSinceFlushPoint() > kFlushPointUndoLimit) {
    MakeFlushPoint(false, false, indexChanged);
  }
  if (current_) cache_.Pin(current_);
}

size_t TDataFile::UndoBytesSinceFlushPoint() {
  size_t bytes = 0;
  VisitTableFiles([&bytes](TFileHandler& file) { bytes += file.CapturedBytes(); });
  return bytes;
}

void TDataFile::DiscardFailedChange() {
  // A sharing cursor's caches may hold part of the failed change: drop them and read the files
  // again, so that nothing half-done reaches the files later. An exclusive cursor's caches are
  // the only copy of its changes and stay as they are.
  if (!LocksApply()) return;
  ReloadFromFiles();
}

void TDataFile::ReloadFromFiles() {
  std::vector<uint8_t> bookmark;
  RememberPosition(bookmark);
  current_ = nullptr;
  cache_.ForgetAll();
  indexFile_->InvalidatePages();
  indexFile_->ReadIndexHeader();
  ReadHeader();
  // Record slots written beyond what the header knows (an append whose header write failed)
  // would make the file size disagree with the header: cut them off again. The write lock is
  // held, so no other cursor can be appending.
  const int64_t expected = RecordOffset(header_.NextRecordNumber());
  if (GetSize() > expected) {
    Seek(expected, 0);
    Write(nullptr, 0);
  }
  if (HasBlobFields() && blobFile_->IsOpen()) blobFile_->ReadBlobHeader();
  ResetView();
  ReturnToPosition(bookmark);
  LoadCurrentRecord(1);
}

void TDataFile::UpdateViewAfterChange(bool updateView, int32_t recordNumber, const uint8_t* record,
                                      bool deleted) {
  if (!updateView) return;
  indexFile_->ComputeRangeBounds();
  if (indexFile_->InPhysicalOrder() || indexFile_->Cursor().FilterMode) {
    if (deleted) {
      indexFile_->RemoveRecordFromBitmaps(recordNumber);
    } else {
      indexFile_->UpdateBitmapsForRecord(recordNumber, record);
    }
  }
}

// The files a change writes: the data file, its index file and its BLOB file.
template <typename Visit>
void TDataFile::VisitTableFiles(Visit&& visit) {
  visit(static_cast<TFileHandler&>(*this));
  if (indexFile_->IsOpen()) visit(static_cast<TFileHandler&>(*indexFile_));
  if (HasBlobFields() && blobFile_->IsOpen()) visit(static_cast<TFileHandler&>(*blobFile_));
}

// Runs a change with its brackets. A sharing cursor writes the change at its end, under the write
// lock, as several writes to several files; they are captured, so that when one fails the others
// are taken back and no other cursor ever sees half a change. Then the cursor's caches are
// brought back to the files, the current index is restored and the cursor re-finds its record
// before the error passes on. An exclusive cursor's caches are its only copy of its changes:
// a change refused by its checks leaves them as they are; a failed write, or a failure after the
// change began to alter the caches (marked by BeginAltering), takes the files and the cursor back
// to the last flush point.
template <typename Change>
void TDataFile::RunChange(Change&& change) {
  const int savedIndex = indexFile_->CurrentIndex();
  const bool capture = LocksApply();
  altering_ = false;
  if (capture) VisitTableFiles([](TFileHandler& file) { file.BeginWriteCapture(); });
  try {
    change();
  } catch (...) {
    if (capture) VisitTableFiles([](TFileHandler& file) { file.RollBackWrites(); });
    const bool backToFlushPoint = DefersWrites() && (altering_ || WriteFailedSinceFlushPoint());
    altering_ = false;
    try {
      indexFile_->SelectIndex(savedIndex);
      if (backToFlushPoint) {
        ReturnToFlushPoint();
      } else {
        DiscardFailedChange();
      }
    } catch (const std::exception&) {
      // The first error is the one that matters.
    }
    throw;
  }
  altering_ = false;
  if (capture) VisitTableFiles([](TFileHandler& file) { file.EndWriteCapture(); });
}

void TDataFile::AppendRecord(const uint8_t* record, bool updateView) {
  if (ReadOnly()) Raise(kErrAccessDenied);
  TWriteBracket write(*this);
  const int32_t n = NextFreeRecordNumber();
  TRecordLockGuard recordLock(*this, n);
  RunChange([&] {
    changeImage_.assign(record, record + RecordBufferSize());
    uint8_t* image = changeImage_.data();
    image[0] = 0;
    ValidateRecord(image);
    SetRowId(image, PeekNextRowId());  // the keys hold it; NextAutoInc takes it below
    // Every key is built once: checked in every index first, then inserted.
    VisitTreeIndexes([&](int i) {
      TIndexSwitch selected(*indexFile_, i);
      indexFile_->BuildKey(image, image, NewKeyBuffer(i));
      indexFile_->CheckDuplicate(NewKeyBuffer(i));
    });
    CheckSlotForAppend(n);
    altering_ = true;
    VisitTreeIndexes([&](int i) {
      TIndexSwitch selected(*indexFile_, i);
      indexFile_->InsertKey(NewKeyBuffer(i), n);
    });
    TRecord* r = nullptr;
    {
      TIndexSwitch deletedIndex(*indexFile_, kDeletedIndex);
      uint8_t key[kMaxKeyLength];
      const bool reuse = n != header_.NextRecordNumber();
      const bool hasPrimary = !indexFile_->HasNoPrimaryIndex();
      r = AllocateRecord();
      uint8_t newKey[kMaxKeyLength];
      BuildDeletedKey(image, image, newKey);
      if (hasPrimary && reuse) {
        BuildDeletedKey(r->Buffer(), r->Buffer(), key);
        indexFile_->ReplaceKey(key, newKey, n);
      } else if (hasPrimary) {
        indexFile_->InsertKey(newKey, n);
      }
      r->Init(n, NextAutoInc());
      r->CopyFields(image);
      indexFile_->IncIndexRecordCount();
      SetCurrentRecord(r);
      AfterChange(true);
    }
    UpdateViewAfterChange(updateView, n, r->Buffer(), false);
    SyncCursor();
  });
}

void TDataFile::ModifyRecord(const uint8_t* record, bool unlockAfterwards, bool updateView) {
  if (ReadOnly()) Raise(kErrAccessDenied);
  TWriteBracket write(*this);
  if (!current_) Raise(kErrRecordNotFound);
  const int32_t n = current_->RecordNumber();
  RunChange([&] {
    changeImage_.assign(record, record + RecordBufferSize());
    uint8_t* image = changeImage_.data();
    std::memcpy(image, current_->Buffer(), kRecordHeaderSize);
    ValidateRecord(image);
    std::array<bool, kIndexSlotCount> differs{};
    bool anyKeyChanged = false;
    // Old and new keys are built once: duplicates checked in every index first, then replaced.
    VisitTreeIndexes([&](int i) {
      TIndexSwitch selected(*indexFile_, i);
      indexFile_->BuildKey(current_->Buffer(), current_->Buffer(), OldKeyBuffer(i));
      indexFile_->BuildKey(image, image, NewKeyBuffer(i));
      differs[size_t(i)] =
          std::memcmp(OldKeyBuffer(i), NewKeyBuffer(i), indexFile_->CurrentKeyLength()) != 0;
      if (differs[size_t(i)]) indexFile_->CheckDuplicate(NewKeyBuffer(i));
    });
    altering_ = true;
    VisitTreeIndexes([&](int i) {
      if (!differs[size_t(i)]) return;
      TIndexSwitch selected(*indexFile_, i);
      indexFile_->ReplaceKey(OldKeyBuffer(i), NewKeyBuffer(i), n);
      anyKeyChanged = true;
    });
    current_->CopyFields(image);
    AfterChange(anyKeyChanged);
    if (unlockAfterwards) UnlockRecord(n);
    UpdateViewAfterChange(updateView, n, current_->Buffer(), false);
    SyncCursor();
  });
}

void TDataFile::DeleteRecord(bool updateView) {
  if (ReadOnly()) Raise(kErrAccessDenied);
  TWriteBracket write(*this);
  if (!current_) Raise(kErrRecordNotFound);
  const int32_t n = current_->RecordNumber();
  TRecordLockGuard recordLock(*this, n);
  RunChange([&] {
    changeImage_.assign(current_->Buffer(), current_->Buffer() + RecordBufferSize());
    const uint8_t* copy = changeImage_.data();
    uint8_t key[kMaxKeyLength];
    altering_ = true;
    VisitTreeIndexes([&](int i) {
      TIndexSwitch selected(*indexFile_, i);
      indexFile_->BuildKey(copy, copy, key);
      indexFile_->DeleteKey(key);
    });
    if (!indexFile_->HasNoPrimaryIndex()) {
      TIndexSwitch deletedIndex(*indexFile_, kDeletedIndex);
      uint8_t deletedKey[kMaxKeyLength];
      BuildDeletedKey(copy, copy, key);
      std::memcpy(deletedKey, key, kMaxKeyLength);
      deletedKey[0] = 1;
      indexFile_->ReplaceKey(key, deletedKey, n);
    }
    indexFile_->DecIndexRecordCount();
    FreeRecord(current_);
    AfterChange(true);
    UpdateViewAfterChange(updateView, n, nullptr, true);
    SyncCursor();
  });
}

}  // namespace korvel
