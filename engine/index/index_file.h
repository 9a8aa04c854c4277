// TIndexFile: a table's index file (.IDX), its header image, index selection, its read-slot and
// write-range locks, key comparison for the current index, and the page cache of every index.
// It is also the cursor over the current index; the cursor's state lives here (TIndexCursor)
// and the tree walks that move it are built on GetPage/ReleasePage.
//
// Ownership: created and owned by the data file, which implements TIndexOwner. The index file
// owns its pages (32 lists, one per descriptor slot, at most kPagesPerIndex each, most recently
// used first). Only the header image in memory is changed; it reaches the file through
// WriteIndexHeader, and pages through FlushPages or when a cache slot is needed.
// Invariants: the header's modified mark is 0 right after every read and write of the header and
// set by every change of a root, a free-chain head, the end offset or the record count; a
// pinned page is never written out, reset or reused; page offsets in a list are distinct and a
// reset page has offset 0 (so it is never found).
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
#include "engine/index/index_format.h"
#include "engine/index/key.h"
#include "engine/index/page.h"

namespace korvel {

class TIndexOwner;

inline constexpr size_t kPagesPerIndex = 31;
inline constexpr uint32_t kMaxIndexEndOffset = 2000000000;

// The cursor over the current index. Kept here so that the page cache can drop the cursor's
// page; set at open, moved by the tree navigation, zeroed at close. The view bitmap belongs to
// the filters.
struct TIndexCursor {
  TPage* CurrentPage = nullptr;  // the leaf holding the cursor's key, pinned by the cursor
  int32_t SequenceNumber = 0;    // 1-based rank of the cursor's key in the current index
  int32_t RecordNumber = 0;      // physical record number in physical order
  bool AtBOF = false;
  bool AtEOF = false;
  bool RangeActive = false;
  std::array<uint8_t, kMaxKeyLength> RangeStart{};
  std::array<uint8_t, kMaxKeyLength> RangeEnd{};
  int32_t RangeFirst = 0;  // sequence numbers of the first and last key inside the range
  int32_t RangeLast = 0;
  bool FilterMode = false;  // visibility decided by the view bitmap; always on in physical order
  int32_t ViewCount = 0;
};

// Answer of GetPage: a pinned page, no page (offset 0), or Restart when another process's change
// was found while the page had to be read (every cache was refreshed; start the walk again).
struct TPageFetch {
  TPage* Page = nullptr;
  bool Restart = false;
};

class TIndexFile : public TFileHandler {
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
  // Writes when modified or forced, incrementing the change counter first.
  void WriteIndexHeader(bool force);
  // True (and the header re-read) when another process wrote the header since it was last read.
  bool IndexHeaderChanged();
  TIndexHeader& Header() { return header_; }
  const TIndexHeader& Header() const { return header_; }
  void MarkHeaderModified() { header_.SetModified(true); }

  void IncIndexRecordCount();
  void DecIndexRecordCount();
  int32_t GetIndexRecordCount() const { return header_.IndexRecordCount(); }
  // Root and free chain of the current index (REQUIRES: a tree index is current, else 8965).
  uint32_t GetRootPage() const;
  void SetRootPage(uint32_t offset);
  // The free chain's head, or EndOffset when the chain is empty.
  uint32_t GetFreePageHead() const;
  void SetFreePageHead(uint32_t offset);
  uint32_t GetEndOffset() const { return header_.EndOffset(); }
  bool HasNoPrimaryIndex() const { return header_.NoPrimaryIndex(); }
  uint8_t GetSecondaryCount() const { return header_.SecondaryCount(); }
  // Slot accessors; index 0..31, else 10022.
  uint8_t GetIndexFieldCount(int index) const;
  bool GetIndexUnique(int index) const;
  TIndexDescriptor GetIndexDescriptor(int index) const;
  std::array<uint16_t, kMaxIndexFields> GetIndexFieldNumbers(int index) const;

  // Index selection. index 0..31 or 255 (physical order); anything else raises 10022.
  void SelectIndex(int index);
  // The named secondary index, else the primary index; the caller compares CurrentIndexName()
  // with the name to detect "no such index". Names compare without letter case, in the table's
  // locale (a..z without one). Nothing happens when the name is the current index's, except in
  // physical order (255), where the name of the index selected before says nothing.
  void SelectIndexByName(const std::string& name);
  int CurrentIndex() const { return currentIndex_; }
  const std::string& CurrentIndexName() const { return current_.IndexName; }
  // Physical order: index 255, or 0 while the table has no primary index.
  bool InPhysicalOrder() const;
  // Settings of the current index as last loaded by a selection.
  const TIndexDescriptor& CurrentDescriptor() const { return current_; }
  const TKeyLayout& CurrentKeyLayout() const { return layout_; }
  uint16_t CurrentKeyLength() const { return current_.KeyLength; }

  // Keys of the current index.
  void BuildKey(const uint8_t* record, const uint8_t* header, uint8_t* key) const {
    korvel::BuildKey(layout_, record, header, key);
  }
  int CompareKeys(const uint8_t* a, const uint8_t* b, uint16_t length) const {
    return korvel::CompareKeys(layout_, a, b, length);
  }
  void PadKeyLow(uint8_t* key, uint16_t first) const { korvel::PadKeyLow(layout_, key, first); }
  void PadKeyHigh(uint8_t* key, uint16_t first) const { korvel::PadKeyHigh(layout_, key, first); }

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

  // Page cache (page_cache.cpp). Pages belong to the current index's list.
  // GetPage: offset 0 gives no page; offset EndOffset appends an empty page (9479 when EndOffset
  // is above 2,000,000,000) and moves EndOffset on by 4096; the new page is dirty, so the file
  // grows by it at the next flush even if nothing is put into it. Otherwise the cached page
  // (moved to the front), or the page read from the file (after the owner's BeginRead unless it
  // uses strict change detection; a short read only for an exclusive file).
  // Raises 8965 when every page of the list is pinned, a page is pinned a 65th time, the offset
  // is not a page of this file, or the image is corrupt.
  TPageFetch GetPage(uint32_t offset, bool empty);
  // Unpins (nothing for nullptr).
  void ReleasePage(TPage* page);
  // Writes the dirty unpinned pages of slots 0..SecondaryCount and 31 in offset order, one write
  // per run of consecutive pages; true when anything was written. Pages whose write failed stay
  // dirty.
  bool FlushPages();
  // Forgets every cached page of slots 0..SecondaryCount and 31 (pins dropped, reset, offset 0).
  void InvalidatePages();
  // Frees every cached page.
  void FreeAllPages();
  // Every pin count 0, the cursor's included (its page may then be reused; the cursor
  // re-finds its position before using a page again).
  void UnpinAllPages();
  // Keeps at most kPagesPerIndex pages per list, freeing the least recently used beyond.
  void TrimPageCaches();
  // Number of page objects in a slot's list (for tests and statistics).
  size_t CachedPageCount(int index) const { return pages_[size_t(index)].size(); }

 private:
  using PageList = std::vector<std::unique_ptr<TPage>>;

  int TreeSlot() const;
  void CheckSlot(int index) const;
  void LoadIndexSettings(int index);
  void ResetCursor();
  bool SameIndexName(const std::string& a, const std::string& b) const;
  TPageSettings PageSettingsFor(int index) const;
  TPageSettings CurrentPageSettings() const;
  // The lists that FlushPages and InvalidatePages visit: 0..SecondaryCount and 31.
  template <typename Visit>
  void ForEachActiveList(Visit visit);
  TPage* TakeCacheSlot(PageList& list, const TPageSettings& settings);
  void WritePage(TPage& page);
  void ReadPageImage(uint32_t offset, uint8_t* image);
  void ForgetCursorPage(const TPage* page);

  TIndexOwner* owner_;
  TIndexHeader header_;
  TReadWriteLockState locks_;
  int currentIndex_ = kPrimaryIndex;
  TIndexDescriptor current_;
  TKeyLayout layout_;
  TIndexCursor cursor_;
  std::array<PageList, kIndexSlotCount> pages_;
};

}  // namespace korvel
