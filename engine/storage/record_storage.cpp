// Record storage of a cursor: appending, modifying and deleting records with every index kept in
// step, row ids, and the flush points of an exclusive cursor. The records themselves (cache,
// read-ahead, write-back, free chain) are the record store's (record_store.h).
//
// Write order of one change of a shared table: the new BLOB chains and the BLOB header that takes
// them in, records, data header (always, so its change counter moves), index pages and header,
// then the freeing of the chains the records no longer name (blocks and BLOB header again). A
// record thus reaches the file only after the chains it names, and a chain is freed only after
// no record in the file names it: a change cut off by a crash leaves each record with a whole
// value, old or new (an unreferenced chain at worst, which repair frees). An exclusive cursor
// keeps the same order when its record cache writes records early (WriteRecordImages).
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

void TDataFile::RaiseCorrupt(TEngineErrorCode code, const std::string& where) const {
  RaiseEngineError(code, FileName(), {}, where);
}

int32_t TDataFile::ReadRecordImages(int32_t first, int32_t count, uint8_t* images) {
  Seek(RecordOffset(first), 0);
  return Read(images, count * int32_t(RecordSize()), Exclusive());
}

void TDataFile::WriteRecordImages(int32_t first, const uint8_t* images, const uint8_t* previous,
                                  int32_t count) {
  WriteNewBlobChains(false);
  Seek(RecordOffset(first), 0);
  WriteOver(images, previous, count * int32_t(RecordSize()));
}

// Asked only by a store that keeps images, which Open allows for a sharing cursor that may write.
bool TDataFile::ReadImagesMirrorFile() const { return locks_.ReadLocked() || locks_.WriteLocked(); }

bool TDataFile::ReusesDeletedSlots() const { return !indexFile_->HasNoPrimaryIndex(); }

int32_t TDataFile::IndexRunAhead(int32_t limit, int direction) {
  // The store asks right after its change check: under the read lock the run may go on through
  // leaves read now; an exclusive file stays within the cursor's leaf.
  return indexFile_->CountRunAhead(limit, direction, ReadLocked());
}

void TDataFile::ReleaseRecordBuffer(TRecord* record) {
  if (record) record->Unpin();
}

void TDataFile::WriteHeader() {
  // The counter wraps from the largest value to the smallest: other users only compare it.
  header_.SetChangeCounter(int32_t(uint32_t(header_.ChangeCounter()) + 1u));
  header_.SetLastWriteTime(Now() - kDelphiEpochDay);
  Seek(0, 0);
  fileHeader_.WriteOver(*this, header_.Bytes(), LocksApply());
  header_.SetChanged(false);
}

void TDataFile::WriteNewBlobChains(bool forceHeader) {
  if (!HasBlobFields() || !blobFile_->IsOpen()) return;
  blobFile_->FlushBlocks();
  blobFile_->WriteBlobHeader(forceHeader);
}

void TDataFile::ReleaseOldBlobChains(bool trimCache) {
  if (!HasBlobFields() || !blobFile_->IsOpen()) return;
  // A record still only in the cache may be the file's last word on a queued chain.
  if (!store_.HasDirtyRecords()) blobFile_->ReleaseQueuedChains();
  blobFile_->FlushBlocks();
  blobFile_->WriteBlobHeader(false);
  if (trimCache) blobFile_->TrimBlockCache();
}

void TDataFile::WriteBack(bool trimCache, bool forceHeader, bool indexChanged) {
  WriteNewBlobChains(forceHeader);
  store_.WriteDirtyRecords();
  if (header_.Changed() || forceHeader) WriteHeader();
  if (trimCache) store_.Trim(cursor_.Current());
  if (indexFile_->IsOpen()) {
    indexFile_->FlushPages();
    indexFile_->WriteIndexHeader(indexChanged);
    if (trimCache) indexFile_->TrimPageCaches();
  }
  ReleaseOldBlobChains(trimCache);
}

void TDataFile::FlushChanges(bool trimCache, bool forceHeader, bool indexChanged) {
  if (ReadOnly()) return;
  // Called between operations, when the only pins are the current record's and the index
  // cursor's page: their contents are complete, and are written like the rest. (Skipping them
  // would leave the last appended record to the close, which cannot report a failure.)
  store_.UnpinAll();
  if (indexFile_->IsOpen()) indexFile_->UnpinAllPages();
  if (blobFile_->IsOpen()) blobFile_->UnpinAllBlocks();
  try {
    if (DefersWrites()) {
      MakeFlushPoint(trimCache, forceHeader, indexChanged);
    } else {
      WriteBack(trimCache, forceHeader, indexChanged);
    }
  } catch (...) {
    // Going back to the flush point found the current record afresh.
    TRecord* current = cursor_.Current();
    if (current && current->PinCount() == 0) store_.Pin(current);
    throw;
  }
  if (cursor_.Current()) store_.Pin(cursor_.Current());
}

void TDataFile::MakeFlushPoint(bool trimCache, bool forceHeader, bool indexChanged) {
  // A write that failed outside a change (a read making room in a cache) may have left part of
  // its bytes in the files, while the caches still count on them: back to the flush point.
  if (WriteFailedSinceFlushPoint()) {
    const bool restored = ReturnToFlushPoint();
    try {
      Raise(kErrWriteFailed);
    } catch (...) {
      RethrowChangeFailure(restored);
    }
  }
  try {
    WriteBack(trimCache, forceHeader, indexChanged);
  } catch (...) {
    RethrowChangeFailure(ReturnToFlushPoint());
  }
  SetFlushPoint();
}

bool TDataFile::DefersWrites() const { return tableOpen_ && Exclusive() && !ReadOnly(); }

void TDataFile::SetFlushPoint() {
  // Only an exclusive cursor has flush points: nobody else writes its files.
  VisitTableFiles([](TFileHandler& file) {
    file.EndWriteCapture();
    file.BeginWriteCapture(file.Exclusive());
  });
}

bool TDataFile::WriteFailedSinceFlushPoint() {
  bool failed = false;
  VisitTableFiles([&failed](TFileHandler& file) { failed = failed || file.WriteFailedInCapture(); });
  return failed;
}

bool TDataFile::RollBackTableFiles() {
  bool complete = true;
  VisitTableFiles([&complete](TFileHandler& file) { complete = file.RollBackWrites() && complete; });
  return complete;
}

bool TDataFile::ReturnToFlushPoint() {
  // Never raises: the failure that brought the cursor here is what its caller hears about, told
  // when the files could not be taken back completely.
  const bool restored = RollBackTableFiles();
  try {
    ReloadFromFiles();
  } catch (const std::exception&) {
  }
  SetFlushPoint();
  return restored;
}

template <typename Visit>
void TDataFile::VisitTreeIndexes(Visit&& visit) {
  for (int i = 0; i <= indexFile_->GetSecondaryCount(); ++i) {
    if (i == kPrimaryIndex && indexFile_->HasNoPrimaryIndex()) continue;
    visit(i);
  }
}

void TDataFile::AfterChange(bool indexChanged) {
  store_.UnpinAll();
  indexFile_->UnpinAllPages();
  if (blobFile_->IsOpen()) blobFile_->UnpinAllBlocks();
  if (LocksApply()) {
    WriteBack(false, true, indexChanged);
  } else if (DefersWrites() && UndoBytesSinceFlushPoint() > kFlushPointUndoLimit) {
    MakeFlushPoint(false, false, indexChanged);
  }
  if (cursor_.Current()) store_.Pin(cursor_.Current());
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
  cursor_.RememberPosition(bookmark);
  cursor_.Forget();
  store_.ForgetAll();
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
  if (HasBlobFields() && blobFile_->IsOpen()) {
    blobFile_->DropQueuedReleases(0);  // the records read again name those chains
    blobFile_->InvalidateBlocks();
    blobFile_->ReadBlobHeader();
  }
  ResetView();
  cursor_.ReturnToPosition(bookmark);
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
  blobFile_->ForgetSavePoint();
  const size_t queuedBefore = blobFile_->QueuedReleases();
  // The write bracket's check of the change counters forgot the files' sizes if anybody else
  // wrote since this cursor last learned them.
  if (capture) VisitTableFiles([](TFileHandler& file) { file.BeginWriteCapture(true); });
  try {
    change();
  } catch (...) {
    bool restored = !capture || RollBackTableFiles();
    // The open BLOBs saved by the change point at blocks the files no longer hold, and the
    // chains it would have freed are still named by its record.
    blobFile_->RevertSave();
    blobFile_->DropQueuedReleases(queuedBefore);
    CloseCopiedBlobs();
    const bool backToFlushPoint = DefersWrites() && (altering_ || WriteFailedSinceFlushPoint());
    altering_ = false;
    try {
      indexFile_->SelectIndex(savedIndex);
      if (backToFlushPoint) {
        restored = ReturnToFlushPoint() && restored;
      } else {
        DiscardFailedChange();
      }
    } catch (const std::exception&) {
      // The first error is the one that matters.
    }
    RethrowChangeFailure(restored);
  }
  altering_ = false;
  CloseCopiedBlobs();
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
    const std::vector<int32_t> blobs = RecordBlobHandles(image, nullptr);
    SetRowId(image, PeekNextRowId());  // the keys hold it; NextAutoInc takes it below
    // Every key is built once: checked in every index first, then inserted.
    VisitTreeIndexes([&](int i) {
      TIndexSwitch selected(*indexFile_, i);
      indexFile_->BuildKey(image, image, NewKeyBuffer(i));
      indexFile_->CheckDuplicate(NewKeyBuffer(i));
    });
    store_.CheckSlotForAppend(n);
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
      r = store_.AllocateRecord();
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
      SaveRecordBlobs(n, blobs, r->Buffer());
      indexFile_->IncIndexRecordCount();
      cursor_.SetCurrent(r);
      AfterChange(true);
    }
    UpdateViewAfterChange(updateView, n, r->Buffer(), false);
    // Nobody else changes an exclusive table: the new record is found in the index only when
    // the position is next wanted, so a bulk load does not search every key twice.
    if (LocksApply()) {
      SyncCursor();
    } else {
      cursor_.SyncLater();
    }
  });
}

void TDataFile::ModifyRecord(const uint8_t* record, bool unlockAfterwards, bool updateView) {
  if (ReadOnly()) Raise(kErrAccessDenied);
  TWriteBracket write(*this);
  cursor_.Settle();
  if (!cursor_.Current()) Raise(kErrRecordNotFound);
  const int32_t n = cursor_.Current()->RecordNumber();
  RunChange([&] {
    changeImage_.assign(record, record + RecordBufferSize());
    uint8_t* image = changeImage_.data();
    std::memcpy(image, cursor_.Current()->Buffer(), kRecordHeaderSize);
    ValidateRecord(image);
    const std::vector<int32_t> blobs = RecordBlobHandles(image, cursor_.Current()->Buffer());
    std::array<bool, kIndexSlotCount> differs{};
    bool anyKeyChanged = false;
    // Old and new keys are built once: duplicates checked in every index first, then replaced.
    VisitTreeIndexes([&](int i) {
      TIndexSwitch selected(*indexFile_, i);
      const uint8_t* old = cursor_.Current()->Buffer();
      indexFile_->BuildKey(old, old, OldKeyBuffer(i));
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
    // The chains the record referenced that the new image no longer does are released; the
    // chains of its open BLOBs are the save's.
    const std::vector<uint8_t> before(cursor_.Current()->Buffer(), cursor_.Current()->Buffer() + RecordSize());
    const std::vector<uint8_t> kept = ReferencesBeforeSave(image);
    cursor_.Current()->CopyFields(image);
    SaveRecordBlobs(n, blobs, cursor_.Current()->Buffer());
    ReleaseRecordBlobs(n, before.data(), kept.data());
    AfterChange(anyKeyChanged);
    UpdateViewAfterChange(updateView, n, cursor_.Current()->Buffer(), false);
    SyncCursor();
  });
  if (unlockAfterwards) GiveBackRecordLock(n);
}

void TDataFile::GiveBackRecordLock(int32_t recordNumber) {
  // The change is in the files: a record lock the operating system refuses to give back (after
  // the retries) must not report it as failed. The lock goes with the handle at the latest.
  try {
    UnlockRecord(recordNumber);
  } catch (const EKORVELEngineError&) {
  }
}

void TDataFile::DeleteRecord(bool updateView) {
  if (ReadOnly()) Raise(kErrAccessDenied);
  TWriteBracket write(*this);
  cursor_.Settle();
  if (!cursor_.Current()) Raise(kErrRecordNotFound);
  const int32_t n = cursor_.Current()->RecordNumber();
  TRecordLockGuard recordLock(*this, n);
  RunChange([&] {
    const uint8_t* old = cursor_.Current()->Buffer();
    changeImage_.assign(old, old + RecordBufferSize());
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
    ReleaseRecordBlobs(n, copy, nullptr);
    store_.FreeRecord(cursor_.Current());
    AfterChange(true);
    UpdateViewAfterChange(updateView, n, nullptr, true);
    SyncCursor();
  });
}

}  // namespace korvel
