// The record cache of a cursor: TRecord buffers by physical record number, most recently used
// first, with a fixed capacity.
//
// Invariants: every cached record with a non-zero record number is found by that number, and no
// two records share one; the list holds at most Capacity() records once full (reuse, not growth);
// lookups, reuse and move-to-front allocate nothing — records are allocated only while the cache
// grows to its capacity. Only records that are not busy (dirty, pinned or marked for read-ahead)
// may be reused for another number. Every dirty record is in the dirty list (a record tells its
// cache when it turns dirty), so writing back visits the changed records, not the whole cache.
// Every pinned record is in the pinned list that UnpinAll clears, and no record is pinned more
// than kMaxRecordPins times. CheckInvariants walks the cache and names the first one broken.
// Kept images (record.h): with KeepImages on, the file's image of each record changed since its
// last write is kept in one pool, which empties when no record is dirty any more; so it holds at
// most the records dirtied between two writes. Only sound where cached records mirror the file
// between a record's first change and its write: a sharing cursor changes records only within a
// change, under the write lock, after the change counters showed no other writer (or the cache
// was dropped), and drops the cache when a change fails.
// One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/cache_links.h"
#include "engine/base/pointer_map.h"
#include "engine/storage/record.h"

namespace korvel {

class TRecordCache {
 public:
  TRecordCache() = default;
  TRecordCache(const TRecordCache&) = delete;
  TRecordCache& operator=(const TRecordCache&) = delete;

  // Empties the cache and sets its capacity and buffer sizes.
  void Reset(size_t capacity, uint16_t bufferSize, uint16_t recordSize);
  // Frees every record.
  void Clear();
  size_t Capacity() const { return capacity_; }
  size_t Size() const { return records_.size(); }

  TRecord* Find(int32_t recordNumber) const;
  void MoveToFront(TRecord* record) { recency_.MoveToFront(record); }
  // A new record at the front (REQUIRES: Size() < Capacity()); its number is 0.
  TRecord* Create();
  // The least recently used record that is not busy, or nullptr.
  TRecord* FindReusable() const;
  // Gives the record another number (0 = none) and keeps the lookup in step.
  void Renumber(TRecord* record, int32_t recordNumber) {
    map_.Erase(uint32_t(record->RecordNumber()));
    record->SetRecordNumber(recordNumber);
    if (recordNumber != 0) map_.Insert(record);
  }
  // Forgets the content of every record: numbers 0, buffers zeroed, pins and marks dropped.
  void ForgetAll();
  // Frees records from the least recently used end down to capacity, never keep.
  void Trim(size_t capacity, const TRecord* keep);
  // Pins a record and remembers it, so that UnpinAll visits only the pinned ones.
  void Pin(TRecord* record) {
    if (record->PinCount() == 0) Remember(record);
    record->Pin();
  }
  void UnpinAll();

  // Raises std::logic_error naming the first invariant found broken (see above). Walks the whole
  // cache: for tests and debugging, not for the paths that use the cache.
  void CheckInvariants() const;

  // Calls visit(const TRecord&) for every record, most recently used first.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const TRecord* r = recency_.Front(); r; r = Recency::Next(r)) visit(*r);
  }

  static bool Busy(const TRecord& r) { return r.Dirty() || r.PinCount() > 0 || r.ReadAhead; }

  // The records that turned dirty since they last left this list; some may be clean again.
  const std::vector<TRecord*>& DirtyRecords() const { return dirty_.Entries(); }
  // Drops the records that are clean again from the dirty list, and the kept images once no
  // record is dirty.
  void CompactDirty();

  // Whether records keep their file image from their first change to their write (see above).
  void KeepImages(bool keep);
  bool KeepsImages() const { return keepImages_; }

 private:
  friend class TRecord;
  void NoteDirty(TRecord* record) { dirty_.Note(record); }
  // Lists a record about to take its first pin.
  void Remember(TRecord* record) {
    // Records unpinned one by one stay listed; drop them now and then so a long scan without
    // UnpinAll keeps the list short.
    if (pinned_.size() > 2 * capacity_ + 16) DropUnpinned();
    pinned_.push_back(record);
  }
  void DropUnpinned();
  // Keeps a copy of a stored part; returns where (-1 when images are not kept).
  int32_t KeepImage(const uint8_t* stored);
  const uint8_t* KeptImageAt(int32_t at) const { return keptImages_.data() + at; }

  size_t capacity_ = 0;
  uint16_t bufferSize_ = 0;
  uint16_t recordSize_ = 0;
  std::vector<std::unique_ptr<TRecord>> records_;
  using Recency = TRecencyList<TRecord, &TRecord::cacheLinks_>;
  Recency recency_;
  static uint32_t NumberOf(const TRecord& r) { return uint32_t(r.RecordNumber()); }
  TPointerMap<TRecord, &TRecordCache::NumberOf> map_;
  std::vector<TRecord*> pinned_;  // records pinned since the last UnpinAll (may repeat)
  TDirtyList<TRecord, &TRecord::cacheLinks_> dirty_;
  bool keepImages_ = false;
  std::vector<uint8_t> keptImages_;  // the kept images of the dirty records, recordSize_ each
};

}  // namespace korvel
