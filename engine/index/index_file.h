// TIndexFile: a table's index file (.IDX), its header image, its read-slot and write-range locks,
// key comparison for the current index, the descriptor slots with the index selection
// (index_slots.h) and the page cache of every index (page_cache.h).
// It is also the cursor over the current index; the cursor's state lives here (TIndexCursor,
// index_cursor.h) and the tree walks that move it are built on GetPage/ReleasePage.
//
// Ownership: created and owned by the data file, which implements TIndexOwner. The index file
// owns its page cache and is the cache's host, and owns the header image, whose descriptor slots,
// selection and B-tree fields TIndexSlots keeps. Only the header image in memory is changed; it
// reaches the file through WriteIndexHeader, and pages through FlushPages or when a cache slot is
// needed.
// Invariants: the header's modified mark is 0 right after every read and write of the header and
// set by every change of a root, a free-chain head, the end offset or the record count (the
// slots' operations; MarkHeaderModified for a change made through Header()); the cursor's page,
// when it has one, is a page of the cache (the cache tells the file before it resets, reuses or
// frees a page).
// Locks follow the read-slot / write-range protocol shared with the BLOB file (file_locks.h):
// readers never block each other, the write range excludes every reader and every other writer.
// One thread at a time (the cursor's).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/file_handler.h"
#include "engine/base/file_locks.h"
#include "engine/base/record_bitmap.h"
#include "engine/index/btree.h"
#include "engine/index/index_cursor.h"
#include "engine/index/index_format.h"
#include "engine/index/key.h"
#include "engine/index/page.h"
#include "engine/index/index_slots.h"
#include "engine/index/page_cache.h"
#include "engine/index/view_filter.h"

namespace korvel {

class TIndexOwner;

// Answer of GetPage: a pinned page, no page (offset 0), or Restart when another process's change
// was found while the page had to be read (every cache was refreshed; start the walk again).
struct TPageFetch {
  TPage* Page = nullptr;
  bool Restart = false;
};

class TIndexFile : public TFileHandler, private TPageCacheHost {
 public:
  // REQUIRES: owner outlives the index file.
  explicit TIndexFile(TIndexOwner* owner);
  ~TIndexFile() override;

  // Blanks trimmed, an extension after the last "\" or "/" dropped, ".IDX" appended.
  std::string BuildFileName(const std::string& name) override;
  // Creates the file (REQUIRES: Exclusive) with the header of a new index file in memory; the
  // next WriteIndexHeader writes it. The primary index (empty) is current.
  void CreateFile() override;
  // Opens, reads the header (12035 when its version is not 3; the file is closed again on any
  // failure), and makes the primary index current. Nothing when already open.
  void Open() override;
  // Frees every cached page (dirty ones are not written), zeroes the cursor, closes.
  void Close() override;

  // Header image. Reads and writes are exactly 4096 bytes at offset 0, scrambled with the
  // records' key pair when the owner is encrypted; both leave the modified mark 0.
  void ReadIndexHeader();
  // Writes when modified or forced, incrementing the change counter first. A sharing cursor
  // hands the header image it last read or wrote to the write capture (file_handler.h).
  void WriteIndexHeader(bool force);
  // True (and the header re-read) when another process wrote the header since it was last read.
  bool IndexHeaderChanged();
  TIndexHeader& Header() { return header_; }
  const TIndexHeader& Header() const { return header_; }
  void MarkHeaderModified() { header_.SetModified(true); }

  void IncIndexRecordCount() { slots_.IncRecordCount(); }
  void DecIndexRecordCount() { slots_.DecRecordCount(); }
  int32_t GetIndexRecordCount() const { return header_.IndexRecordCount(); }
  // Root and free chain of the current index (REQUIRES: a tree index is current, else 8965).
  uint32_t GetRootPage() const { return slots_.RootPage(); }
  void SetRootPage(uint32_t offset) { slots_.SetRootPage(offset); }
  // The free chain's head, or EndOffset when the chain is empty.
  uint32_t GetFreePageHead() const { return slots_.FreePageHead(); }
  void SetFreePageHead(uint32_t offset) { slots_.SetFreePageHead(offset); }
  // The same for the tree of index slot `slot` (8965 unless 0..31).
  uint32_t GetRootPage(int slot) const { return slots_.RootPageOf(slot); }
  void SetRootPage(int slot, uint32_t offset) { slots_.SetRootPageOf(slot, offset); }
  uint32_t GetFreePageHead(int slot) const { return slots_.FreePageHeadOf(slot); }
  void SetFreePageHead(int slot, uint32_t offset) { slots_.SetFreePageHeadOf(slot, offset); }
  uint32_t GetEndOffset() const { return header_.EndOffset(); }
  bool HasNoPrimaryIndex() const { return header_.NoPrimaryIndex(); }
  uint8_t GetSecondaryCount() const { return header_.SecondaryCount(); }
  // Slot accessors; index 0..31, else 10022.
  uint8_t GetIndexFieldCount(int index) const { return slots_.FieldCount(index); }
  bool GetIndexUnique(int index) const { return slots_.Unique(index); }
  TIndexDescriptor GetIndexDescriptor(int index) const { return slots_.Descriptor(index); }
  std::array<uint16_t, kMaxIndexFields> GetIndexFieldNumbers(int index) const {
    return slots_.Descriptor(index).FieldNumbers;
  }
  const TIndexSlots& Slots() const { return slots_; }

  // Index selection. index 0..31 or 255 (physical order); anything else raises 10022. A
  // descriptor that cannot be resolved raises and leaves the selection as it was.
  void SelectIndex(int index);
  // The named secondary index, else the primary index; the caller compares CurrentIndexName()
  // with the name to detect "no such index". Names compare without letter case, in the table's
  // locale (a..z without one). Nothing happens when the name is the current index's, except in
  // physical order (255), where the name of the index selected before says nothing.
  void SelectIndexByName(const std::string& name);
  int CurrentIndex() const { return slots_.CurrentIndex(); }
  const std::string& CurrentIndexName() const { return CurrentDescriptor().IndexName; }
  // Physical order: index 255, or 0 while the table has no primary index.
  bool InPhysicalOrder() const { return slots_.InPhysicalOrder(); }
  // Settings of the current index as last loaded by a selection.
  const TIndexDescriptor& CurrentDescriptor() const { return slots_.CurrentDescriptor(); }
  const TKeyLayout& CurrentKeyLayout() const { return slots_.CurrentKeyLayout(); }
  uint16_t CurrentKeyLength() const { return CurrentDescriptor().KeyLength; }
  // The current index's tree, the context of the B-tree operations (btree.h); the tree of
  // physical order names slot 255, whose pages and root raise 8965.
  TBTree CurrentTree() {
    return TBTree{this, CurrentIndex(), CurrentKeyLayout(), slots_.CurrentPageSettings()};
  }

  // Keys of the current index.
  void BuildKey(const uint8_t* record, const uint8_t* header, uint8_t* key) const {
    korvel::BuildKey(CurrentKeyLayout(), record, header, key);
  }
  int CompareKeys(const uint8_t* a, const uint8_t* b, uint16_t length) const {
    return korvel::CompareKeys(CurrentKeyLayout(), a, b, length);
  }
  void PadKeyLow(uint8_t* key, uint16_t first) const {
    korvel::PadKeyLow(CurrentKeyLayout(), key, first);
  }
  void PadKeyHigh(uint8_t* key, uint16_t first) const {
    korvel::PadKeyHigh(CurrentKeyLayout(), key, first);
  }

  // Locks; false when not obtained within the retries (the caller raises 10249), or when an
  // unlock fails. An Exclusive file always succeeds.
  bool LockIndexRead() { return LockReadSlot(*this, locks_); }
  bool UnlockIndexRead() { return UnlockReadSlot(*this, locks_); }
  bool LockIndexWrite() { return LockWriteRange(*this, locks_); }
  bool UnlockIndexWrite() { return UnlockWriteRange(*this, locks_); }
  bool IndexReadLocked() const { return locks_.readHeld; }
  bool IndexWriteLocked() const { return locks_.writeHeld; }
  // The read slot held, or last tried (1..65534).
  uint16_t ReadSlot() const { return locks_.readSlot; }

  TIndexCursor& Cursor() { return cursor_; }
  const TIndexCursor& Cursor() const { return cursor_; }
  bool AtBOF() const { return cursor_.AtBOF; }
  bool AtEOF() const { return cursor_.AtEOF; }

  // Cursor over the current index (btree_navigation.cpp, btree_search.cpp). Every operation that
  // reads pages starts over from the root when a page read finds another process's change; the
  // cursor changes only when an attempt completes. Damaged trees (an empty page searched, a
  // missing sibling, a broken parent link) raise 8965.
  // In physical order (index 255, or 0 without a primary index) the cursor walks the visible
  // physical record numbers of the view bitmap instead of a tree.
  //
  // First / last key of the view, both flags cleared; an empty view clears the position.
  void GoFirst();
  void GoLast();
  // Moves over n visible keys (n < 0 backwards); at an end sets AtEOF / AtBOF. No current page
  // (e.g. forgotten by InvalidatePages): ClearPosition.
  void MoveBy(int32_t n);
  // The walk's fast step (step +1 or -1): onto the neighbouring entry of the cursor's own leaf,
  // with the same result as MoveBy(step). False, with nothing changed, when the step needs more
  // than that (the leaf's end, the range's bound, filter mode, physical order, a cursor page that
  // no longer holds the cursor's key): MoveBy then takes it.
  bool StepWithinLeaf(int step);
  // The n-th key of the view (range); n < 1 sets AtBOF on the first key, n beyond the view AtEOF
  // on the last.
  void GoToSequence(int32_t n);
  // Physical order only: on record n when visible, else the nearest visible record after it, else
  // before it; the sequence number becomes the record's rank among the visible records.
  void GoToRecord(int32_t recordNumber);
  // Physical order only: keeps the cursor on a visible record (the same, else the next, else the
  // prior one) and brings its sequence number up to date.
  void SyncPhysicalPosition();
  // Physical order only: the sequence number counted again after the view changed; the cursor
  // stays on its record number, visible or not.
  void RecountPhysicalPosition();
  // Exact search (true when found and visible) or, with nearest, the first key not below key
  // (AtEOF on the last key when there is none). keepFlags re-establishes AtBOF / AtEOF as they were
  // before when the key found is the first / last one. Physical order: false, no move.
  // REQUIRES: key has KeyLength bytes.
  bool SeekKey(const uint8_t* key, bool nearest, bool keepFlags);
  // Ranges (nothing in physical order). The range keys are copied (KeyLength bytes, zero after);
  // ComputeRangeBounds makes the range count once it is active.
  void SetRangeStart(const uint8_t* key);
  void SetRangeEnd(const uint8_t* key);
  void ActivateRange();
  void CancelRange();
  void ComputeRangeBounds();
  // No current key: both flags set, sequence and record number 0, the cursor's page released.
  void ClearPosition();
  // Size of the view: the view count in filter mode, else the range's key count (all keys of the
  // index, as IndexRecordCount, without a range).
  int32_t GetRecordCount();
  // 1-based position in the view (physical order: among the visible records); 0 when none.
  int32_t GetPosition() const;
  // Puts the cursor back on its own key (or, in physical order, checks its record number) after
  // another process's change may have moved the entries. True when the cursor stands on an entry
  // of the view; false when its key (record) has left the view, or there is none: a move then
  // goes to the nearest entries on either side, and GetCurrentRecordNumber gives 0.
  bool RefindCursor();
  // Physical record number under the cursor; 0 for an empty view or no current key.
  int32_t GetCurrentRecordNumber() const;
  // The cursor's key (KeyLength bytes), or nullptr without a current entry.
  const uint8_t* GetCurrentKey() const;
  // Length (1..limit) of the run of consecutive physical record numbers starting at the cursor,
  // forward (direction 1) or backward: in the cursor's leaf, or among visible records in physical
  // order. 1 without a current entry. readOn: a run that reaches the leaf's end goes on through
  // the leaves that follow, which are read from the file when not cached. REQUIRES for readOn:
  // the caller holds the read lock and has just checked for other users' changes (or the file
  // takes no locks), so that reading those leaves needs no check of its own.
  int32_t CountRunAhead(int32_t limit, int direction, bool readOn = false);
  // Number of keys k with low <= k <= high in the current index (0 when low > high).
  int32_t CountKeysInRange(const uint8_t* low, const uint8_t* high);
  // Clears the bitmap, then sets the bit of the record of every key in [low, high].
  void CollectRangeBits(const uint8_t* low, const uint8_t* high, uint8_t* bitmap, size_t size);

  // Maintenance of the current index (btree_maintenance.cpp); the caller holds the write lock.
  // Exact lookup.
  bool KeyExists(const uint8_t* key);
  // Raises 9729 (naming the index, "Primary" for index 0) when the current index is the primary
  // or a unique index and the key is in it.
  void CheckDuplicate(const uint8_t* key);
  // Adds the key with its record number (splitting pages as needed).
  void InsertKey(const uint8_t* key, int32_t recordNumber);
  // Removes the key (merging or redistributing under-filled pages); 8708 when it is not in the
  // index, which is then unchanged.
  void DeleteKey(const uint8_t* key);
  // DeleteKey(oldKey) then InsertKey(newKey, recordNumber); 8708 (nothing changed) when oldKey is
  // not in the index.
  void ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber);
  // A pinned, reset page of the current index from its free chain or the end of the file (9479
  // when the file is full). The caller releases it.
  TPage* AllocatePage();
  // Puts the page (no entries, no links) on the current index's free chain; it is written with
  // entry count 0 and stays pinned as it was.
  void FreePage(TPage* page);

  // Filter bitmaps (filter_bitmaps.cpp). Bitmaps have RecordBitmapSize(highest record) bytes.
  // The view bitmap (range AND active AND every active filter) decides visibility in filter mode;
  // its set bits are counted in Cursor().ViewCount.
  const TRecordBitmap& ViewBitmap() const { return viewBitmap_; }
  const TRecordBitmap& RangeBitmap() const { return rangeBitmap_; }
  const TRecordBitmap& ActiveBitmap() const { return activeBitmap_; }
  int32_t ViewCount() const { return cursor_.ViewCount; }
  bool FilterMode() const { return cursor_.FilterMode; }
  // The filter list, in order of addition (owned; freed at Close).
  std::vector<std::unique_ptr<TViewFilter>>& Filters() { return filters_; }
  // Filter mode is on in physical order or with an active filter; off, the bitmaps are freed.
  void UpdateFilterMode();
  // Rebuilds the range, active and active filters' bitmaps from the indexes (and, for a table
  // without a primary index, the records' deleted marks), starting over after another process's
  // change. Nothing when filter mode is off or a rebuild runs.
  void RebuildFilterBitmaps();
  // A filter just activated: its bitmap built from the range and active records (the range and
  // active bitmaps built again with it); the full rebuild when there is no view bitmap yet.
  void BuildOneFilterBitmap(TViewFilter& filter);
  // View := range AND active AND every active filter's bitmap; counts it.
  void CombineFilterBitmaps();
  // Record n (a record buffer of the table) was added or changed: its bits in the range, active,
  // filter and view bitmaps follow it, and the view count with them.
  void UpdateBitmapsForRecord(int32_t recordNumber, const uint8_t* record);
  // Record n was deleted: its bits are cleared everywhere (view included, counted).
  void RemoveRecordFromBitmaps(int32_t recordNumber);
  // What the filters of the expression layer build their bitmaps with. Each walk is one attempt:
  // false when a page read met another process's change (every cache was refreshed by then), and
  // the caller's rebuild starts again; the walks take the current index.
  TIndexOwner& Owner() const { return *owner_; }
  // The highest physical record number (the limit of every bitmap).
  int32_t HighestRecordNumber() const { return RecordLimit(); }
  // One end of a key range: every key whose first Prefix bytes compare equal to Key's belongs to
  // the range. Key (KeyLength bytes) is best padded towards the outside of the range; the walk
  // widens to the equal keys all the same, which padding cannot promise for descending fields of a
  // table with a locale. No key: the first or last key of the index.
  struct TKeyBound {
    const uint8_t* Key = nullptr;
    uint16_t Prefix = 0;
  };
  // bitmap := the records of the keys from low to high (index order). The range's ends are found
  // first, which counts its keys; with allowComplement, when fewer keys (by IndexRecordCount) lie
  // outside the range than inside, the keys outside are walked instead and the bitmap inverted
  // (bits above the highest record clear), and complement says so.
  bool TryCollectKeyRange(TKeyBound low, TKeyBound high, uint8_t* bitmap, size_t size,
                          bool allowComplement, bool& complement);

  // Page cache (the unit is page_cache.h; GetPage is index_file.cpp's). Pages belong to the
  // current index's list.
  // GetPage: offset 0 gives no page; offset EndOffset appends an empty page (9479 when EndOffset
  // is above 2,000,000,000) and moves EndOffset on by 4096; the new page is dirty, so the file
  // grows by it at the next flush even if nothing is put into it. Otherwise the cached page
  // (moved to the front), or the page read from the file (after the owner's BeginRead unless it
  // uses strict change detection; a short read only for an exclusive file).
  // Raises 8965 when every page of the list is pinned, a page is pinned a 65th time, the offset
  // is not a page of this file, or the image is corrupt.
  TPageFetch GetPage(uint32_t offset, bool empty,
                     TPageAccess access = TPageAccess::Random) {
    return GetTreePage(slots_.CurrentPageSettings(), offset, empty, access);
  }
  // GetPage for the tree of slot settings.IndexNumber: its page list, its page settings.
  TPageFetch GetTreePage(const TPageSettings& settings, uint32_t offset, bool empty,
                         TPageAccess access = TPageAccess::Random);
  // Unpins (nothing for nullptr).
  void ReleasePage(TPage* page) {
    if (page) page->Unpin();
  }
  // Writes the dirty unpinned pages of slots 0..SecondaryCount and 31 in offset order, one write
  // per run of consecutive pages; true when anything was written. Pages whose write failed stay
  // dirty.
  bool FlushPages() { return cache_.FlushPages(); }
  // Forgets every cached page of slots 0..SecondaryCount and 31 (pins dropped, reset, offset 0).
  void InvalidatePages() { cache_.InvalidatePages(); }
  // Frees every cached page.
  void FreeAllPages() { cache_.FreeAllPages(); }
  // Every pin count 0, the cursor's included (its page may then be reused; the cursor
  // re-finds its position before using a page again).
  void UnpinAllPages();
  // Keeps at most kPagesPerIndex pages per list, freeing the least recently used clean and
  // unheld pages beyond; changed or pinned pages stay (flush and unpin first to trim them too).
  void TrimPageCaches() { cache_.TrimPageCaches(); }
  // Page objects in all lists.
  size_t CachedPageTotal() const { return cache_.CachedPageTotal(); }
  // Number of page objects in a slot's list (for tests and statistics).
  size_t CachedPageCount(int index) const { return cache_.CachedPageCount(index); }
  // Pins a cached page and remembers it for UnpinAllPages; 8965 (a limit, not damage) when it
  // is pinned kMaxPagePins times already.
  void PinPage(TPage* page) { cache_.PinPage(page); }
  const TPageCache& PageCache() const { return cache_; }

  // Errors of the current index. "Primary" for index 0, "Sys Deleted" for slot 31.
  std::string IndexDisplayName() const { return slots_.DisplayName(); }
  std::string IndexDisplayName(int slot) const { return slots_.DisplayNameOf(slot); }
  // 8965 naming the current index (or slot's) and the page at offset as where the damage was met.
  [[noreturn]] void RaisePageCorrupt(uint32_t offset) const;
  [[noreturn]] void RaisePageCorrupt(int slot, uint32_t offset) const;

 private:

  void ResetCursor();
  // Physical order (btree_navigation.cpp).
  void PhysicalGoFirst();
  void PhysicalGoLast();
  void PhysicalMoveBy(int32_t n);
  void PhysicalGoToSequence(int32_t n);
  int32_t RecordLimit() const;
  // Runs ahead (btree_navigation.cpp). CountLeafRun goes on with a run over the leaf's entries
  // from `from` in the step's direction while their records follow record; false when the run
  // stopped before the leaf's end. NeighbourLeaf: the leaf linked beside leaf, pinned, or
  // nullptr when there is none or it cannot be read as one.
  bool CountLeafRun(const TPage& leaf, int from, int step, int32_t limit, int64_t& record,
                    int32_t& run) const;
  TPage* NeighbourLeaf(const TPage& leaf, int step);
  // Filter bitmaps (filter_bitmaps.cpp).
  void RebuildAttempt(size_t size, TViewFilter* only);
  void BuildRangeBitmap(size_t size);
  void BuildActiveBitmap(size_t size);
  void CollectOutsideBits(const uint8_t* low, const uint8_t* high, uint8_t* bitmap, size_t size);
  void ResizeBitmaps(size_t size);
  void ReadPageImage(uint32_t offset, uint8_t* image);
  void WritesTakenBack() override;
  // Sharing cursors hand the images they know to the write capture (page.h, file_handler.h).
  bool KeepsFileImages() const { return !Exclusive() && !ReadOnly(); }
  // What the page cache needs from the file (TPageCacheHost).
  const std::string& CachedFileName() const override { return FileName(); }
  bool CacheIsExclusive() const override { return Exclusive(); }
  TPageSettings SlotPageSettings(int slot) const override { return slots_.PageSettingsFor(slot); }
  int LastSecondarySlot() const override { return header_.SecondaryCount(); }
  void WritePageBytes(uint32_t offset, const uint8_t* bytes, const uint8_t* previous,
                      size_t length) override;
  void ForgetPage(const TPage* page) override;
  std::string CachedIndexName() const override { return IndexDisplayName(); }

  TIndexOwner* owner_;
  TIndexHeader header_;
  TKnownFileBytes<kIndexHeaderSize> fileHeader_;  // the header as the file holds it
  TIndexSlots slots_{*owner_, header_, FileName()};
  TReadWriteLockState locks_;
  TIndexCursor cursor_;
  TPageCache cache_{*this};
  TRecordBitmap viewBitmap_;
  TRecordBitmap rangeBitmap_;
  TRecordBitmap activeBitmap_;
  std::vector<std::unique_ptr<TViewFilter>> filters_;
  bool rebuildingBitmaps_ = false;  // re-entry guards
  bool computingRange_ = false;
};

// Makes another index current for a while; the previous one comes back at scope exit.
class TIndexSwitch {
 public:
  TIndexSwitch(TIndexFile& file, int index) : file_(file), saved_(file.CurrentIndex()) {
    file_.SelectIndex(index);
  }
  ~TIndexSwitch() {
    try {
      file_.SelectIndex(saved_);
    } catch (...) {
      // the previous index was selected before, so its settings load again
    }
  }
  TIndexSwitch(const TIndexSwitch&) = delete;
  TIndexSwitch& operator=(const TIndexSwitch&) = delete;

 private:
  TIndexFile& file_;
  int saved_;
};

}  // namespace korvel
