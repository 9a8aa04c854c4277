// TPageList: the cached pages of one index, most recently used first, found by file offset.
//
// The list owns its TPage objects. Invariants: every page with a non-zero offset is found by it
// and no two pages share one (a reset page has offset 0 and is never found); the recency order
// is a doubly linked list through the pages, so finding, moving to the front and taking the
// least recently used page cost no allocation and no walk of the whole list. Offsets change only
// through SetOffset, which keeps the lookup in step. Every dirty page is in the dirty list (a page
// tells its list when it turns dirty; pages that are clean again leave it at the next
// CompactDirty), so a flush visits the changed pages, not the whole cache. The blocks of kept
// images (page.h) go back to a small pool of the list after the write, so that a page changed
// in every change takes no allocation each time. One thread at a time (the index file's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/pointer_map.h"
#include "engine/index/page.h"

namespace korvel {

class TPageList {
 public:
  TPageList() = default;
  ~TPageList();
  TPageList(const TPageList&) = delete;
  TPageList& operator=(const TPageList&) = delete;

  size_t Size() const { return size_; }
  // Whether its pages keep their file image when they first change (page.h).
  bool KeepsImages() const { return keepImages_; }
  void SetKeepImages(bool keep) { keepImages_ = keep; }
  TPage* Find(uint32_t offset) const { return map_.Find(offset); }
  void MoveToFront(TPage* page);
  // A new page at the front, offset 0.
  TPage* Create(const std::string& fileName, const TPageSettings& settings);
  // Gives the page another offset (0 = none) and keeps the lookup in step.
  void SetOffset(TPage* page, uint32_t offset);
  // Frees one page.
  void Remove(TPage* page);
  // Hands one page over to another list: Release takes it out of this one (lookup, recency,
  // dirty pages) without freeing it, offset 0; Adopt puts a released page at the front of this
  // one. REQUIRES for Adopt: the page was released.
  void Release(TPage* page);
  void Adopt(TPage* page);
  // Frees every page.
  void Clear();
  TPage* LeastRecent() const { return recency_.Back(); }
  // The pages that turned dirty since they last left the dirty list; some may be clean again.
  const std::vector<TPage*>& DirtyPages() const { return dirty_.Entries(); }
  // Drops the pages that are clean again from the dirty list.
  void CompactDirty() { dirty_.Compact(); }
  // A kIndexPageSize block for a kept image, from the pool when it has one; and one given back
  // to the pool (freed when the pool is full). GiveBackImageBlock sets block to nullptr.
  uint8_t* TakeImageBlock();
  void GiveBackImageBlock(uint8_t*& block);

  // The most recently used page that matches among the `limit` most recently used ones, or
  // nullptr.
  template <typename Match>
  TPage* FindFromFront(Match match, size_t limit = SIZE_MAX) const {
    for (TPage* page = recency_.Front(); page && limit > 0; page = Recency::Next(page), --limit)
      if (match(*page)) return page;
    return nullptr;
  }
  // The least recently used page that matches among the `limit` least recently used ones, or
  // nullptr.
  template <typename Match>
  TPage* FindFromBack(Match match, size_t limit = SIZE_MAX) const {
    for (TPage* page = recency_.Back(); page && limit > 0; page = Recency::Prior(page), --limit)
      if (match(*page)) return page;
    return nullptr;
  }
  // Visits pages from most to least recently used; visit must not remove pages.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (TPage* page = recency_.Front(); page; page = Recency::Next(page)) visit(*page);
  }

 private:
  static uint32_t OffsetOf(const TPage& page) { return page.Offset(); }
  friend class TPage;
  void NoteDirty(TPage* page) { dirty_.Note(page); }

  using Recency = TRecencyList<TPage, &TPage::cacheLinks_>;
  Recency recency_;
  TDirtyList<TPage, &TPage::cacheLinks_> dirty_;
  size_t size_ = 0;
  bool keepImages_ = false;
  std::vector<uint8_t*> spareImageBlocks_;  // engine memory, kIndexPageSize bytes each
  TPointerMap<TPage, &TPageList::OffsetOf> map_;
};

}  // namespace korvel
