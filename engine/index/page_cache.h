// TPageCache: the cached pages of one index file, one list per descriptor slot (page_list.h),
// with the room every list may take, the pins of the pages in use, the order in which changed
// pages are written back, and the forgetting of every page after another process's change.
//
// Ownership: owned by its index file, which reaches it through TPageCacheHost for what the cache
// cannot know itself (the file's writes, a slot's page settings, the slots in use, the cursor's
// page, the index its errors name). Reading a page image and deciding whether a read must first
// refresh the caches stay with the file; the cache takes the image it reads.
// Invariants (CheckInvariants):
//   - the page offsets of a list are distinct multiples of 4096; a reset page has offset 0 and
//     is never found;
//   - every page with a pin is in the pinned list that UnpinAllPages clears; a pinned page is
//     never written out by a flush, reset or reused;
//   - every dirty page is in its list's dirty list, so a flush misses none;
//   - beyond kPagesPerIndex pages per list, the lists together hold no more pages than the
//     largest budget in force when they grew; sequential walks along a level never grow a list
//     beyond kPagesPerIndex.
// Kept images (page.h): with KeepPageImages on, a page's file image is kept from its first
// change to its write, and the write hands it to the file's capture, writes only the bytes that
// differ from it, and nothing for a page that is back to it. Only sound where the cached pages
// mirror the file between a page's first change and its write: a sharing cursor changes pages
// only within a change, under the write lock, after the change counters showed no other writer
// (or the cache was dropped), and drops the cache when a change fails. At most the pages one
// change dirties hold an image.
// One thread at a time (the index file's).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/engine_settings.h"
#include "engine/index/index_format.h"
#include "engine/index/page.h"
#include "engine/index/page_list.h"

namespace korvel {

// Pages every index's list may hold whatever the budget.
inline constexpr size_t kPagesPerIndex = 31;

// The page budget (engine_settings.h) bounds the pages beyond kPagesPerIndex per list that the
// lists of one index file hold together; an exclusive file has the larger one. Once it is spent,
// a list that needs a page takes the least recently used one among its own last page and the
// last pages of the lists beyond their room, so the room goes to the indexes in use.

// How a page is reached: by a descent or lookup (random), or by walking along a level from the
// page before (sequential), which uses each page once and so never grows the cache. A rewalk is a
// walk along a level that is likely to be made again soon over the same pages (the keys of a
// filter's range, walked at every count): its pages grow the list within the budget like random
// ones; once the budget is spent it takes the list's most recently used free leaf rather than
// the least recently used page, which would be the page the next walk wants first, and finding
// a page does not make it recently used. So a walk longer than the room keeps the pages it read
// first and reuses the few it read last: the next time it finds all but those cached.
enum class TPageAccess { Random, Sequential, Rewalk };

// What the cache needs from its index file.
class TPageCacheHost {
 public:
  // The file's name, given to new pages for their errors.
  virtual const std::string& CachedFileName() const = 0;
  // True for an exclusive file (the larger budget applies).
  virtual bool CacheIsExclusive() const = 0;
  // Settings of the pages of a slot, as its descriptor gives them now.
  virtual TPageSettings SlotPageSettings(int slot) const = 0;
  // The highest secondary slot in use (0 for none); flushes and invalidations visit the slots
  // 0..this and the deleted-records slot.
  virtual int LastSecondarySlot() const = 0;
  // Writes length bytes of page images at offset (REQUIRES: offset > 0). previous, when not
  // nullptr, holds the length bytes the file holds there now (kept images, page.h).
  virtual void WritePageBytes(uint32_t offset, const uint8_t* bytes, const uint8_t* previous,
                              size_t length) = 0;
  // The page is reset, reused or freed: the cursor must not stand on it any more.
  virtual void ForgetPage(const TPage* page) = 0;
  // Name of the current index, which the cache's errors name.
  virtual std::string CachedIndexName() const = 0;

 protected:
  ~TPageCacheHost() = default;
};

class TPageCache {
 public:
  // REQUIRES: host outlives the cache.
  explicit TPageCache(TPageCacheHost& host) : host_(host) {}
  TPageCache(const TPageCache&) = delete;
  TPageCache& operator=(const TPageCache&) = delete;

  // The cached page at offset in the slot's list, pinned and moved to the front (not for a
  // rewalk, see TPageAccess); nullptr when it is not cached.
  TPage* FindPage(int slot, uint32_t offset, TPageAccess access = TPageAccess::Random);
  // A new page at offset (the file's end), pinned and dirty, so the file grows by it at the next
  // flush even if nothing is put into it.
  TPage* AppendPage(int slot, uint32_t offset, const TPageSettings& settings, TPageAccess access);
  // The page at offset made from its image (read from the file), pinned. A refused image raises
  // 8965 naming the page and leaves no half-loaded page behind.
  TPage* LoadPage(int slot, uint32_t offset, const uint8_t* image, bool empty,
                  const TPageSettings& settings, TPageAccess access);
  // Pins a cached page and remembers it for UnpinAllPages; 8965 (a limit, not damage) when it
  // is pinned kMaxPagePins times already.
  void PinPage(TPage* page);
  // Writes the dirty unpinned pages of the slots in use in offset order, one write per run of
  // consecutive pages; true when anything was written. Pages whose write failed stay dirty.
  bool FlushPages();
  // Forgets every cached page of the slots in use (pins dropped, reset, offset 0).
  void InvalidatePages();
  // Frees every cached page.
  void FreeAllPages();
  // Whether pages keep their file image from their first change to their write (see above).
  void KeepPageImages(bool keep);
  // Every page forgets what it knew of its file image (the file was written back under it).
  void ForgetFileImages();
  // Every pin count 0.
  void UnpinAllPages();
  // Keeps at most kPagesPerIndex pages per list, freeing the least recently used clean and
  // unheld pages beyond; changed or pinned pages stay.
  void TrimPageCaches();
  // Page objects in all lists, and in one slot's list.
  size_t CachedPageTotal() const;
  size_t CachedPageCount(int slot) const { return lists_[size_t(slot)].Size(); }

  // Raises std::logic_error naming the first invariant found broken (see above). Walks every
  // list: for tests and debugging, not for the paths that use the cache.
  void CheckInvariants() const;

 private:
  template <typename Visit>
  void ForEachActiveList(Visit visit);
  bool ListMayGrow(const TPageList& list, TPageAccess access);
  TPage* TakeCacheSlot(TPageList& list, const TPageSettings& settings, TPageAccess access);
  TPageList* ColderList(const TPageList& list);
  TPage* Recycle(TPage& page, TPageList& from, TPageList& list, const TPageSettings& settings);
  // Stamps the page with the cache's clock as just used.
  TPage* Handed(TPage* page);
  void WritePage(TPage& page);
  // Writes run packed pages from buffer at offset; before holds their kept images, or nullptr.
  void WriteRun(uint32_t offset, const uint8_t* buffer, const uint8_t* before, size_t run);
  void WriteFlushRun(TPage* const* pages, size_t run, uint8_t* buffer);
  void CompactDirtyLists();
  // 8965 naming the current index and the page at offset as where the damage was met; 8965
  // saying which limit of the cache was reached (no damage was found).
  [[noreturn]] void RaisePageCorrupt(uint32_t offset) const;
  [[noreturn]] void RaiseLimit(const std::string& limit) const;
  // Runs step, raising a page's 8965 again with the page's offset.
  template <typename Step>
  void WithPageWhere(uint32_t offset, Step step) const;

  TPageCacheHost& host_;
  std::array<TPageList, kIndexSlotCount> lists_;
  std::vector<TPage*> pinned_;        // pages pinned since the last UnpinAllPages (may repeat)
  std::vector<TPage*> flushScratch_;  // the pages FlushPages writes
  std::vector<uint8_t> flushBuffer_;  // their images
  std::vector<uint8_t> flushBefore_;  // the kept images of a run of several pages
  std::vector<uint8_t*> flushKept_;   // the kept image blocks of the run being written
  size_t peakBudget_ = 0;             // the largest budget a list grew under
  uint64_t clock_ = 0;                // ticks once per page handed out (TPage::LastUse)
};

}  // namespace korvel
