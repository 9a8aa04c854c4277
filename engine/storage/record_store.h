// TRecordStore: the records of one cursor's table: the record cache (record_cache.h) that
// read-ahead fills in runs and write-back empties in runs of consecutive records, and the chain
// of deleted slots that appends take first.
//
// Ownership: owned by its TDataFile, which reaches it through TRecordStoreHost for what the store
// cannot know itself (the file's record images, whether deleted slots are reused, the read lock
// that may find another user's change, the run of records ahead in the current index, calculated
// fields). The data header image is the table's: the store reads and moves its next record number
// and free-chain head, and marks the image changed when it does.
//
// Free chain: the header's head names the most recently deleted slot, each deleted slot the one
// deleted before it (0 ends the chain). FreeRecord puts a slot at the head; an append takes the
// head only after CheckSlotForAppend found it a deleted slot of the file, and moves the head to
// that slot's link. A table without a primary index never reuses slots: it appends at the end.
//
// Invariants (CheckInvariants; between operations):
//   - the cache's own (record_cache.h): at most Capacity() records, each found by its number,
//     numbers distinct, pins within kMaxRecordPins and remembered for UnpinAll, dirty records in
//     the dirty list;
//   - cached record numbers lie below the header's next record number (a record is cached only
//     for a slot of the file, or for the slot an append adds);
//   - no record carries a read-ahead mark: a run marks its records while it loads them and clears
//     the marks also when its read fails; a run reads at least one record and at most
//     ReadAheadLimit(), never beyond the file's records;
//   - the free-chain head is 0 or a slot below the next record number, and a head slot this
//     cursor changed (its cached record is dirty) is deleted. These two read the header image, so
//     they hold for a sound header; a damaged head is refused by the append that would take it.
// One thread at a time (the data file's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/storage/data_header.h"
#include "engine/storage/record_cache.h"

namespace korvel {

// What the store needs from its table.
class TRecordStoreHost {
 public:
  // The data file's name, which the store's errors name.
  virtual const std::string& StoreFileName() const = 0;
  // Reads the images of count records from first on into images; returns the bytes read (fewer
  // at the file's end, where an exclusive file's last records may still be only in the cache).
  virtual int32_t ReadRecordImages(int32_t first, int32_t count, uint8_t* images) = 0;
  // Writes count record images from first on. previous, when not nullptr, holds the bytes the
  // file holds there now (kept images, record.h).
  virtual void WriteRecordImages(int32_t first, const uint8_t* images, const uint8_t* previous,
                                 int32_t count) = 0;
  // True when the record images read now are what the file holds until this cursor changes them,
  // as far as its change detection goes (a sharing cursor reading under a lock that keeps writers
  // out); such records keep their file image when their cache keeps images.
  virtual bool ReadImagesMirrorFile() const { return false; }
  // True when appends take deleted slots (the table has a primary index).
  virtual bool ReusesDeletedSlots() const = 0;
  // Called before records are read from the file: true when another user's change was found and
  // the caches were dropped, so that the caller must start again.
  virtual bool ChangedBeforeRead() = 0;
  // Records that follow the current index entry in direction (1 forward, 2 backward), at most
  // limit, the entry's own included.
  virtual int32_t IndexRunAhead(int32_t limit, int direction) = 0;
  // Fills the calculated fields of a record buffer.
  virtual void CalculateRecordFields(uint8_t* record) = 0;

 protected:
  ~TRecordStoreHost() = default;
};

class TRecordStore {
 public:
  // REQUIRES: host and header outlive the store.
  TRecordStore(TRecordStoreHost& host, TDataHeader& header) : host_(host), header_(header) {}
  TRecordStore(const TRecordStore&) = delete;
  TRecordStore& operator=(const TRecordStore&) = delete;

  // Empties the cache and sizes it and the read-ahead runs for records of these sizes (the
  // buffer holds the stored record and the calculated-field area).
  void Open(uint16_t bufferSize, uint16_t recordSize);
  // Frees every record.
  void Close() {
    ForgetLastRun();
    cache_.Clear();
  }
  size_t Capacity() const { return cache_.Capacity(); }
  // Whether changed records keep their file image for the write (record_cache.h).
  void KeepImages(bool keep) { cache_.KeepImages(keep); }
  // Every record forgets what it knew of the file's bytes (the file was written back under it).
  void ForgetFileImages() { cache_.KeepImages(cache_.KeepsImages()); }
  int32_t ReadAheadLimit() const { return readAheadLimit_; }
  const TRecordCache& Cache() const { return cache_; }

  // The pinned record of a physical record number (nullptr for 0). The next record number adds a
  // slot (a blank record, the header moved on); any other number beyond the file raises 8962.
  // A record not cached is read from the file, with readAhead a run of up to ReadAheadLimit()
  // records in direction (1 forward, 2 backward), as long as the current index's run when
  // useIndexHint. ok false (and nullptr) when the read found another user's change.
  TRecord* GetRecordBuffer(int32_t recordNumber, bool readAhead, int direction, bool useIndexHint,
                           bool& ok) {
    ok = true;
    // A walk finds most of its records in the last run read, without a lookup.
    if (TRecord* r = InLastRun(recordNumber)) return PinnedForUse(r);
    return FetchRecordBuffer(recordNumber, readAhead, direction, useIndexHint, ok);
  }
  // True when the slot holds a record in use; restart when another user's change was found.
  bool RecordIsActive(int32_t recordNumber, bool& restart);
  // Pins a cached record (the current one) and remembers it for UnpinAll.
  void Pin(TRecord* record) { cache_.Pin(record); }
  void UnpinAll() { cache_.UnpinAll(); }
  // Forgets every cached record's content (another user changed the table, or the cursor goes
  // back to what the files hold).
  void ForgetAll() { cache_.ForgetAll(); }
  // Frees clean records beyond the capacity, least recently used first, never keep.
  void Trim(const TRecord* keep) {
    ForgetLastRun();
    cache_.Trim(cache_.Capacity(), keep);
  }
  // Writes the dirty records that are neither pinned nor being read, in record order, one write
  // per run of consecutive records; true when anything was written. What a failed write did not
  // reach stays dirty (for an exclusive cursor the cache is the only copy).
  bool WriteDirtyRecords();
  // True while a changed record is still only in the cache.
  bool HasDirtyRecords() const;

  // The slot the next append takes: the free chain's head when deleted slots are reused and the
  // chain is not empty, else the next record number.
  int32_t NextFreeRecordNumber() const;
  // Raises before anything changes when an append cannot take the slot: 9479 beyond the file's
  // limits, 8961 (naming the slot) for a chain head that is no deleted slot of the file.
  void CheckSlotForAppend(int32_t recordNumber);
  // Takes the slot NextFreeRecordNumber names, pinned; the chain's head moves to its link.
  // REQUIRES: CheckSlotForAppend passed for that slot.
  TRecord* AllocateRecord();
  // Marks the record deleted and makes it the chain's head, linked to the former head (to 0 when
  // deleted slots are not reused).
  void FreeRecord(TRecord* record);

  // Raises std::logic_error naming the first invariant found broken (see above). Walks the whole
  // cache: for tests and debugging, not for the paths that use the store.
  void CheckInvariants() const;

 private:
  // The record of a number when the last run read holds it, else nullptr. Record numbers are
  // distinct among the cached records: one of the run that still has the number is its cached
  // record. The run's first number is at least 1, so 0 and negative numbers are never found.
  TRecord* InLastRun(int32_t recordNumber) const {
    const int64_t i = int64_t(recordNumber) - lastRunFirst_;
    if (i < 0 || i >= int64_t(lastRun_.size())) return nullptr;
    TRecord* r = lastRun_[size_t(i)];
    return r && r->RecordNumber() == recordNumber ? r : nullptr;
  }
  // GetRecordBuffer for a record not in the last run.
  TRecord* FetchRecordBuffer(int32_t recordNumber, bool readAhead, int direction,
                             bool useIndexHint, bool& ok);
  // A cached record pinned, made the most recently used, with its calculated fields.
  TRecord* PinnedForUse(TRecord* record) {
    PinRecord(record);
    cache_.MoveToFront(record);
    return WithCalculatedFields(record);
  }
  void ForgetLastRun() {
    lastRun_.clear();
    lastRunFirst_ = 0;
  }
  void CheckSlotLimits() const;
  // A record for a number not cached (REQUIRES: not 0): a new one while the cache grows, else
  // the least recently used one that is not busy, writing changed records back when all are.
  // Renumbered once, unpinned and at the front. blank: the buffer as Init leaves it; else only
  // the calculated-field area is cleared, for a Load that fills the stored part at once.
  TRecord* TakeRecord(int32_t recordNumber, bool blank);
  // Pins a cached record; 8962 (a limit, not damage) when it is pinned kMaxRecordPins times.
  void PinRecord(TRecord* record) {
    if (record->PinCount() >= kMaxRecordPins) RaisePinLimit(record);
    cache_.Pin(record);
  }
  [[noreturn]] void RaisePinLimit(const TRecord* record) const;
  TRecord* ReadRecords(int32_t recordNumber, int32_t count, int direction);
  void ClearReadAheadMarks();
  // The file's bytes under the run of records [first, last) in previousBuffer_, or nullptr when
  // a record of it has no kept image.
  const uint8_t* KeptImagesOfRun(size_t first, size_t last);
  TRecord* WithCalculatedFields(TRecord* record) {
    // Records without a calculated-field area have nothing to calculate: no call per record.
    if (!record->CalculatedValid && hasCalculatedArea_) CalculateFields(record);
    return record;
  }
  void CalculateFields(TRecord* record);
  // A corruption code with where it was met (a record, the free chain) as its extra text.
  [[noreturn]] void RaiseCorrupt(TEngineErrorCode code, const std::string& where) const;

  TRecordStoreHost& host_;
  TDataHeader& header_;
  TRecordCache cache_;
  int32_t readAheadLimit_ = 1;
  bool hasCalculatedArea_ = false;  // the buffers are longer than the stored record
  // Read-ahead and write-back have a buffer each: a read-ahead may have to write records back
  // to make room while its run's images are still to be loaded.
  std::vector<uint8_t> ioBuffer_;
  std::vector<uint8_t> writeBuffer_;
  std::vector<uint8_t> previousBuffer_;  // the kept images of the run being written
  std::vector<TRecord*> dirtyScratch_;
  std::vector<TRecord*> runScratch_;  // the records of the run ReadRecords is reading
  // The records of the last run read, by position from lastRunFirst_ on. Each may have been
  // reused for another number since; any record the cache frees empties the list first.
  std::vector<TRecord*> lastRun_;
  int32_t lastRunFirst_ = 0;
};

}  // namespace korvel
