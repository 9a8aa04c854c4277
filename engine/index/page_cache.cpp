#include "engine/index/page_cache.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/base/errors.h"

namespace korvel {
namespace {

// The first byte where a and b differ, n when they are equal.
size_t FirstDifference(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  while (i + 64 <= n && std::memcmp(a + i, b + i, 64) == 0) i += 64;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// One past the last byte where a and b differ, 0 when they are equal.
size_t EndOfDifference(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = n;
  while (i >= 64 && std::memcmp(a + i - 64, b + i - 64, 64) == 0) i -= 64;
  while (i > 0 && a[i - 1] == b[i - 1]) --i;
  return i;
}

}  // namespace

// A page raises 8965 for an image it cannot take or make, knowing neither its index's name nor,
// while it loads, its offset: the cache raises it again with the page's where.
template <typename Step>
void TPageCache::WithPageWhere(uint32_t offset, Step step) const {
  try {
    step();
  } catch (const EKORVELEngineError& e) {
    if (e.ErrorCode() != kErrIndexPageCorrupt) throw;
    RaisePageCorrupt(offset);
  }
}

void TPageCache::RaisePageCorrupt(uint32_t offset) const {
  RaiseEngineError(kErrIndexPageCorrupt, host_.CachedFileName(), {},
                   PageWhere(host_.CachedIndexName(), offset / kIndexPageSize));
}

void TPageCache::RaiseLimit(const std::string& limit) const {
  RaiseEngineError(kErrIndexPageCorrupt, host_.CachedFileName(), {}, LimitReached(limit));
}

size_t TPageCache::CachedPageTotal() const {
  size_t total = 0;
  for (const TPageList& list : lists_) total += list.Size();
  return total;
}

// Every list may hold kPagesPerIndex pages. Beyond that, a list grows while all lists together
// hold fewer pages than the budget, so that the indexes in use share the room: a lookup on one
// index keeps that index's upper levels and hot leaves, a bulk load keeps the working set of
// every index it fills instead of writing out and reading back a page for nearly every key.
// A walk along the leaf level uses each page once; it reuses pages instead of growing the list
// and pushing out what the lookups keep.
bool TPageCache::ListMayGrow(const TPageList& list, TPageAccess access) {
  if (list.Size() < kPagesPerIndex) return true;
  if (access == TPageAccess::Sequential) return false;
  const TPageCacheBudget budget = PageCacheBudget();
  const size_t limit = host_.CacheIsExclusive() ? budget.Exclusive : budget.Shared;
  if (CachedPageTotal() >= limit) return false;
  peakBudget_ = std::max(peakBudget_, limit);
  return true;
}

template <typename Visit>
void TPageCache::ForEachActiveList(Visit visit) {
  const int last = std::min<int>(host_.LastSecondarySlot(), kMaxSecondaryIndexes);
  for (int slot = 0; slot <= last; ++slot) visit(slot, lists_[size_t(slot)]);
  visit(kDeletedIndex, lists_[kDeletedIndex]);
}

void TPageCache::PinPage(TPage* page) {
  if (page->PinCount() == 0) {
    // Pages unpinned one by one stay listed; drop them now and then, so that a long walk
    // without UnpinAllPages keeps the list short.
    if (pinned_.size() > 4 * kPagesPerIndex)
      std::erase_if(pinned_, [](const TPage* p) { return p->PinCount() == 0; });
    pinned_.push_back(page);
  }
  if (page->PinCount() >= kMaxPagePins)
    RaiseLimit("page " + std::to_string(page->Offset() / kIndexPageSize) +
                          " of index " + host_.CachedIndexName() + " pinned " +
                          std::to_string(kMaxPagePins) + " times");
  page->Pin();
}

void TPageCache::WritePage(TPage& page) {
  if (page.Offset() == 0) RaisePageCorrupt(0);  // the header's
  std::array<uint8_t, kIndexPageSize> image;
  uint8_t* before = nullptr;
  WithPageWhere(page.Offset(), [&] { before = page.SaveTakingKeptImage(image.data()); });
  try {
    WriteRun(page.Offset(), image.data(), before, 1);
  } catch (...) {
    page.GiveBackImageBlock(before);
    page.MarkDirty();  // not on disk: keep it for the next attempt
    throw;
  }
  page.GiveBackImageBlock(before);
}

TPage* TPageCache::TakeCacheSlot(TPageList& list, const TPageSettings& settings,
                                 TPageAccess access) {
  if (ListMayGrow(list, access)) return Handed(list.Create(host_.CachedFileName(), settings));
  if (access != TPageAccess::Sequential) {
    if (TPageList* colder = ColderList(list))
      return Handed(Recycle(*colder->LeastRecent(), *colder, list, settings));
  }
  const auto free = [](const TPage& p) { return !p.Dirty() && p.PinCount() == 0; };
  if (access == TPageAccess::Rewalk) {
    // A forgotten page (it holds nothing) first, else the most recently used free leaf.
    TPage* page = list.FindFromBack(
        [&](const TPage& p) { return free(p) && p.Offset() == 0; }, kPagesPerIndex);
    if (!page)
      page = list.FindFromFront([&](const TPage& p) { return free(p) && p.IsLeaf(); },
                                kPagesPerIndex);
    if (page) return Handed(Recycle(*page, list, list, settings));
  }
  // A clean page is looked for among the kPagesPerIndex least recently used ones only, so that
  // a large list full of changed pages does not cost a walk of the list per page taken. Failing
  // that, the least recently used unpinned page is taken.
  TPage* page = list.FindFromBack(free, kPagesPerIndex);
  if (!page) {
    page = list.FindFromBack([](const TPage& p) { return p.PinCount() == 0; });
    if (!page)
      RaiseLimit("all " + std::to_string(list.Size()) + " cached pages of index " +
                            host_.CachedIndexName() + " pinned");
  }
  return Handed(Recycle(*page, list, list, settings));
}

// An unpinned page of from, written out first when dirty, becomes a reset page at the front of
// list (which may be from itself).
TPage* TPageCache::Recycle(TPage& page, TPageList& from, TPageList& list,
                           const TPageSettings& settings) {
  if (page.Dirty()) WritePage(page);
  host_.ForgetPage(&page);
  if (&from != &list) {
    from.Release(&page);
  } else {
    list.SetOffset(&page, 0);
  }
  page.Reset(settings);
  page.ClearPins();
  if (&from != &list) {
    list.Adopt(&page);
  } else {
    list.MoveToFront(&page);
  }
  return &page;
}

// With the budget spent, the lists share it by recency: a list that needs a page takes the least
// recently used page of another list beyond its own room when that page was used before any
// page of its own. So an index whose keys arrive in order (its old pages are never wanted again)
// gives its room to one whose keys arrive at random, instead of each list keeping the room it
// took while the budget lasted. Only a list's last page is looked at, so the choice costs a
// look at each list.
TPageList* TPageCache::ColderList(const TPageList& list) {
  const TPage* own = list.LeastRecent();
  uint64_t oldest = own ? own->LastUse() : 0;
  TPageList* colder = nullptr;
  ForEachActiveList([&](int, TPageList& other) {
    if (&other == &list || other.Size() <= kPagesPerIndex) return;
    const TPage* back = other.LeastRecent();
    if (back->PinCount() == 0 && back->LastUse() < oldest) {
      oldest = back->LastUse();
      colder = &other;
    }
  });
  return colder;
}

TPage* TPageCache::Handed(TPage* page) {
  page->SetLastUse(++clock_);
  return page;
}

TPage* TPageCache::FindPage(int slot, uint32_t offset, TPageAccess access) {
  TPageList& list = lists_[size_t(slot)];
  TPage* page = list.Find(offset);
  if (!page) return nullptr;
  PinPage(page);
  if (access != TPageAccess::Rewalk) list.MoveToFront(page);
  return Handed(page);
}

TPage* TPageCache::AppendPage(int slot, uint32_t offset, const TPageSettings& settings,
                              TPageAccess access) {
  TPageList& list = lists_[size_t(slot)];
  TPage* page = TakeCacheSlot(list, settings, access);
  PinPage(page);
  list.SetOffset(page, offset);
  page->MarkDirty();
  return page;
}

TPage* TPageCache::LoadPage(int slot, uint32_t offset, const uint8_t* image, bool empty,
                            const TPageSettings& settings, TPageAccess access) {
  TPageList& list = lists_[size_t(slot)];
  TPage* page = TakeCacheSlot(list, settings, access);
  try {
    WithPageWhere(offset, [&] { page->LoadFromImage(image, empty); });
  } catch (...) {
    page->Reset(page->Settings());  // a refused image leaves no half-loaded page behind
    throw;
  }
  list.SetOffset(page, offset);
  PinPage(page);
  return page;
}

// With the pages' file images at hand only the bytes that differ are written (a subtree count
// is 4 bytes of a 4096-byte page), and a run that is back to its images is not written at all.
void TPageCache::WriteRun(uint32_t offset, const uint8_t* buffer, const uint8_t* before,
                          size_t run) {
  const size_t bytes = run * kIndexPageSize;
  if (!before) {
    host_.WritePageBytes(offset, buffer, nullptr, bytes);
    return;
  }
  const size_t first = FirstDifference(buffer, before, bytes);
  if (first == bytes) return;
  const size_t end = EndOfDifference(buffer, before, bytes);
  host_.WritePageBytes(offset + uint32_t(first), buffer + first, before + first, end - first);
}

void TPageCache::KeepPageImages(bool keep) {
  for (TPageList& list : lists_) list.SetKeepImages(keep);
}

void TPageCache::ForgetFileImages() {
  for (TPageList& list : lists_) list.ForEach([](TPage& page) { page.ForgetFileImage(); });
}

bool TPageCache::FlushPages() {
  std::vector<TPage*>& dirty = flushScratch_;
  dirty.clear();
  ForEachActiveList([&dirty](int, TPageList& list) {
    for (TPage* page : list.DirtyPages())
      if (page->Dirty() && page->PinCount() == 0 && page->Offset() != 0) dirty.push_back(page);
  });
  if (dirty.empty()) return false;
  std::sort(dirty.begin(), dirty.end(),
            [](const TPage* a, const TPage* b) { return a->Offset() < b->Offset(); });
  // Packed in batches, so that flushing a large exclusive cache needs a bounded buffer; the
  // buffer is kept, as a sharing cursor flushes after every change.
  constexpr size_t kBatchPages = 256;
  const size_t batch = std::min(dirty.size(), kBatchPages);
  if (flushBuffer_.size() < batch * kIndexPageSize) flushBuffer_.resize(batch * kIndexPageSize);
  uint8_t* buffer = flushBuffer_.data();
  size_t done = 0;  // pages written (or being written) so far
  try {
    while (done < dirty.size()) {
      // A run's pages all have kept images or none has: the write hands them all or reads.
      const bool known = dirty[done]->KeptImage() != nullptr;
      size_t run = 1;
      while (run < batch && done + run < dirty.size() &&
             dirty[done + run]->Offset() == dirty[done + run - 1]->Offset() + kIndexPageSize &&
             (dirty[done + run]->KeptImage() != nullptr) == known)
        ++run;
      WriteFlushRun(&dirty[done], run, buffer);
      done += run;
    }
  } catch (...) {
    // Whatever did not reach the file stays dirty, so a later flush can write it.
    for (size_t i = done; i < dirty.size(); ++i) dirty[i]->MarkDirty();
    CompactDirtyLists();
    throw;
  }
  CompactDirtyLists();
  return true;
}

// Packs run consecutive pages into buffer and writes them. The kept image of a single page is
// handed as it is; those of a longer run are put side by side first.
void TPageCache::WriteFlushRun(TPage* const* pages, size_t run, uint8_t* buffer) {
  flushKept_.assign(run, nullptr);
  const auto giveBack = [&] {
    for (size_t i = 0; i < run; ++i) pages[i]->GiveBackImageBlock(flushKept_[i]);
  };
  try {
    for (size_t i = 0; i < run; ++i) {
      TPage& page = *pages[i];
      WithPageWhere(page.Offset(),
                    [&] { flushKept_[i] = page.SaveTakingKeptImage(buffer + i * kIndexPageSize); });
    }
    const uint8_t* before = flushKept_[0];
    if (before && run > 1) {
      if (flushBefore_.size() < run * kIndexPageSize) flushBefore_.resize(run * kIndexPageSize);
      for (size_t i = 0; i < run; ++i)
        std::memcpy(&flushBefore_[i * kIndexPageSize], flushKept_[i], kIndexPageSize);
      before = flushBefore_.data();
    }
    WriteRun(pages[0]->Offset(), buffer, before, run);
  } catch (...) {
    giveBack();
    throw;
  }
  giveBack();
}

void TPageCache::CompactDirtyLists() {
  ForEachActiveList([](int, TPageList& list) { list.CompactDirty(); });
}

void TPageCache::InvalidatePages() {
  pinned_.clear();
  ForEachActiveList([this](int slot, TPageList& list) {
    const TPageSettings settings = host_.SlotPageSettings(slot);
    list.ForEach([&](TPage& page) {
      host_.ForgetPage(&page);
      // A page reset by an earlier call and not used since needs nothing, so the cost follows
      // the pages read since then, not the size of the cache.
      if (page.Offset() == 0 && page.EntryCount() == 0 && !page.Dirty() &&
          page.PinCount() == 0)
        return;
      page.ClearPins();
      page.Reset(settings);
      list.SetOffset(&page, 0);
    });
    list.CompactDirty();
  });
}

void TPageCache::FreeAllPages() {
  pinned_.clear();
  for (TPageList& list : lists_) {
    list.ForEach([this](TPage& page) { host_.ForgetPage(&page); });
    list.Clear();
  }
}

void TPageCache::UnpinAllPages() {
  for (TPage* page : pinned_) page->ClearPins();
  pinned_.clear();
}

void TPageCache::TrimPageCaches() {
  for (TPageList& list : lists_) {
    while (list.Size() > kPagesPerIndex) {
      // Only clean pages nobody holds go: trimming must never lose a change or a page in use.
      TPage* page =
          list.FindFromBack([](const TPage& p) { return !p.Dirty() && p.PinCount() == 0; });
      if (!page) break;
      host_.ForgetPage(page);
      std::erase(pinned_, page);
      list.Remove(page);
    }
  }
}

namespace {

[[noreturn]] void Broken(int slot, const std::string& what) {
  throw std::logic_error("page cache, list " + std::to_string(slot) + ": " + what);
}

}  // namespace

void TPageCache::CheckInvariants() const {
  const std::unordered_set<const TPage*> pinned(pinned_.begin(), pinned_.end());
  size_t excess = 0;
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    const TPageList& list = lists_[size_t(slot)];
    const auto& dirtyPages = list.DirtyPages();
    const std::unordered_set<const TPage*> noted(dirtyPages.begin(), dirtyPages.end());
    std::unordered_set<uint32_t> offsets;
    size_t count = 0;
    list.ForEach([&](const TPage& page) {
      ++count;
      const uint32_t offset = page.Offset();
      if (offset % kIndexPageSize != 0)
        Broken(slot, "offset " + std::to_string(offset) + " is not a page's");
      if (offset != 0 && !offsets.insert(offset).second)
        Broken(slot, "two pages at offset " + std::to_string(offset));
      if (offset != 0 && list.Find(offset) != &page)
        Broken(slot, "page at offset " + std::to_string(offset) + " is not found by it");
      if (page.PinCount() > 0 && !pinned.contains(&page))
        Broken(slot, "pinned page at offset " + std::to_string(offset) + " is not remembered");
      if (page.Dirty() && !noted.contains(&page))
        Broken(slot, "dirty page at offset " + std::to_string(offset) + " is not noted");
    });
    if (count != list.Size()) Broken(slot, "size differs from the pages listed");
    if (list.Find(0) != nullptr) Broken(slot, "a reset page is found");
    if (list.Size() > kPagesPerIndex) excess += list.Size() - kPagesPerIndex;
  }
  if (excess > peakBudget_)
    throw std::logic_error("page cache: " + std::to_string(excess) +
                           " pages beyond the per-list room exceed the budget " +
                           std::to_string(peakBudget_));
}

}  // namespace korvel
