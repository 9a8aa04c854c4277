// The index file's page cache: one list of pages per descriptor slot, most recently used first.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/errors.h"
#include "engine/index/index_file.h"
#include "engine/base/index_owner.h"

namespace korvel {

TPageSettings TIndexFile::PageSettingsFor(int index) const {
  const uint8_t* d = header_.DescriptorBytes(index);
  TPageSettings settings;
  settings.IndexNumber = index;
  settings.KeyLength = DecodeU16(d + 31);
  settings.Descending = d[33] != 0;
  settings.Unique = d[35] != 0;
  settings.Compression = d[36];
  settings.Encrypted = owner_->IsEncrypted();
  return settings;
}

TPageSettings TIndexFile::CurrentPageSettings() const {
  TPageSettings settings;
  settings.IndexNumber = currentIndex_;
  settings.KeyLength = current_.KeyLength;
  settings.Descending = current_.Descending;
  settings.Unique = current_.Unique;
  settings.Compression = current_.Compression;
  settings.Encrypted = owner_->IsEncrypted();
  return settings;
}

namespace {

// A page raises 8965 for an image it cannot take or make, knowing neither its index's name nor,
// while it loads, its offset: the cache raises it again with the page's where.
template <typename Step>
void WithPageWhere(const TIndexFile& file, uint32_t offset, Step step) {
  try {
    step();
  } catch (const EKORVELEngineError& e) {
    if (e.ErrorCode() != kErrIndexPageCorrupt) throw;
    file.RaisePageCorrupt(offset);
  }
}

std::atomic<size_t> sharedPageBudget{kDefaultPageCacheBudget.Shared};
std::atomic<size_t> exclusivePageBudget{kDefaultPageCacheBudget.Exclusive};

}  // namespace

TPageCacheBudget PageCacheBudget() {
  return {sharedPageBudget.load(std::memory_order_relaxed),
          exclusivePageBudget.load(std::memory_order_relaxed)};
}

void SetPageCacheBudget(const TPageCacheBudget& budget) {
  sharedPageBudget.store(budget.Shared, std::memory_order_relaxed);
  exclusivePageBudget.store(budget.Exclusive, std::memory_order_relaxed);
}

size_t TIndexFile::CachedPageTotal() const {
  size_t total = 0;
  for (const TPageList& list : pages_) total += list.Size();
  return total;
}

// Every list may hold kPagesPerIndex pages. Beyond that, a list grows while all lists together
// hold fewer pages than the budget, so that the indexes in use share the room: a lookup on one
// index keeps that index's upper levels and hot leaves, a bulk load keeps the working set of
// every index it fills instead of writing out and reading back a page for nearly every key.
// A walk along the leaf level uses each page once; it reuses pages instead of growing the list
// and pushing out what the lookups keep.
bool TIndexFile::ListMayGrow(const TPageList& list, TPageAccess access) const {
  if (list.Size() < kPagesPerIndex) return true;
  if (access == TPageAccess::Sequential) return false;
  const TPageCacheBudget budget = PageCacheBudget();
  return CachedPageTotal() < (Exclusive() ? budget.Exclusive : budget.Shared);
}

template <typename Visit>
void TIndexFile::ForEachActiveList(Visit visit) {
  const int last = std::min<int>(header_.SecondaryCount(), kMaxSecondaryIndexes);
  for (int index = 0; index <= last; ++index) visit(index, pages_[size_t(index)]);
  visit(kDeletedIndex, pages_[kDeletedIndex]);
}

void TIndexFile::ForgetCursorPage(const TPage* page) {
  if (cursor_.CurrentPage != page) return;
  cursor_.CurrentPage = nullptr;
  cursor_.PagePinned = false;
}

void TIndexFile::PinPage(TPage* page) {
  if (page->PinCount() == 0) {
    // Pages unpinned one by one stay listed; drop them now and then, so that a long walk
    // without UnpinAllPages keeps the list short.
    if (pinned_.size() > 4 * kPagesPerIndex)
      std::erase_if(pinned_, [](const TPage* p) { return p->PinCount() == 0; });
    pinned_.push_back(page);
  }
  if (page->PinCount() >= kMaxPagePins)
    RaisePageLimit("page " + std::to_string(page->Offset() / kIndexPageSize) + " of index " +
                   IndexDisplayName() + " pinned " + std::to_string(kMaxPagePins) + " times");
  page->Pin();
}

void TIndexFile::WritePage(TPage& page) {
  if (page.Offset() == 0) RaisePageCorrupt(0);  // the header's
  std::array<uint8_t, kIndexPageSize> image;
  WithPageWhere(*this, page.Offset(), [&] { page.SaveToImage(image.data()); });
  try {
    Seek(page.Offset(), 0);
    Write(image.data(), int32_t(kIndexPageSize));
  } catch (...) {
    page.MarkDirty();  // not on disk: keep it for the next attempt
    throw;
  }
}

void TIndexFile::ReadPageImage(uint32_t offset, uint8_t* image) {
  Seek(offset, 0);
  // A page beyond the end of the file is accepted only when the file is exclusive (nobody else
  // can be missing it); its missing bytes read as zero. Shared files raise 9217 instead.
  const int32_t n = Read(image, int32_t(kIndexPageSize), Exclusive());
  const size_t got = n > 0 ? size_t(n) : 0;
  if (got < kIndexPageSize) std::memset(image + got, 0, kIndexPageSize - got);
}

TPage* TIndexFile::TakeCacheSlot(TPageList& list, const TPageSettings& settings,
                                 TPageAccess access) {
  if (ListMayGrow(list, access)) return list.Create(FileName(), settings);
  // A clean page is looked for among the kPagesPerIndex least recently used ones only, so that
  // a large list full of changed pages does not cost a walk of the list per page taken. Failing
  // that, the least recently used unpinned page is taken, written out first when dirty.
  TPage* page = list.FindFromBack(
      [](const TPage& p) { return !p.Dirty() && p.PinCount() == 0; }, kPagesPerIndex);
  if (!page) {
    page = list.FindFromBack([](const TPage& p) { return p.PinCount() == 0; });
    if (!page)
      RaisePageLimit("all " + std::to_string(list.Size()) + " cached pages of index " +
                     IndexDisplayName() + " pinned");
    if (page->Dirty()) WritePage(*page);
  }
  ForgetCursorPage(page);
  page->Reset(settings);
  page->ClearPins();
  list.SetOffset(page, 0);
  list.MoveToFront(page);
  return page;
}

TPageFetch TIndexFile::GetPage(uint32_t offset, bool empty, TPageAccess access) {
  if (offset == 0) return {};
  TPageList& list = pages_[size_t(TreeSlot())];
  const uint32_t end = header_.EndOffset();
  if (offset == end) {
    if (end > kMaxIndexEndOffset) RaiseEngineError(kErrDataFileFull, FileName());
    TPage* page = TakeCacheSlot(list, CurrentPageSettings(), access);
    PinPage(page);
    list.SetOffset(page, offset);
    page->MarkDirty();  // the file must grow by this page even if nothing is put in it
    header_.SetEndOffset(end + kIndexPageSize);
    header_.SetModified(true);
    return {page, false};
  }
  if (offset % kIndexPageSize != 0 || offset > end) RaisePageCorrupt(offset);
  if (TPage* page = list.Find(offset)) {
    PinPage(page);
    list.MoveToFront(page);
    return {page, false};
  }
  if (!owner_->StrictChangeDetection() && owner_->BeginRead()) return {nullptr, true};
  std::array<uint8_t, kIndexPageSize> image;
  ReadPageImage(offset, image.data());
  TPage* page = TakeCacheSlot(list, CurrentPageSettings(), access);
  try {
    WithPageWhere(*this, offset, [&] { page->LoadFromImage(image.data(), empty); });
  } catch (...) {
    page->Reset(page->Settings());  // a refused image leaves no half-loaded page behind
    throw;
  }
  list.SetOffset(page, offset);
  PinPage(page);
  return {page, false};
}

void TIndexFile::ReleasePage(TPage* page) {
  if (page) page->Unpin();
}

bool TIndexFile::FlushPages() {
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
      size_t run = 1;
      while (run < batch && done + run < dirty.size() &&
             dirty[done + run]->Offset() == dirty[done + run - 1]->Offset() + kIndexPageSize)
        ++run;
      for (size_t i = 0; i < run; ++i) {
        TPage& page = *dirty[done + i];
        WithPageWhere(*this, page.Offset(), [&] { page.SaveToImage(buffer + i * kIndexPageSize); });
      }
      Seek(dirty[done]->Offset(), 0);
      Write(buffer, int32_t(run * kIndexPageSize));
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

void TIndexFile::CompactDirtyLists() {
  ForEachActiveList([](int, TPageList& list) { list.CompactDirty(); });
}

void TIndexFile::InvalidatePages() {
  pinned_.clear();
  ForEachActiveList([this](int index, TPageList& list) {
    const TPageSettings settings = PageSettingsFor(index);
    list.ForEach([&](TPage& page) {
      ForgetCursorPage(&page);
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

void TIndexFile::FreeAllPages() {
  pinned_.clear();
  for (TPageList& list : pages_) {
    list.ForEach([this](TPage& page) { ForgetCursorPage(&page); });
    list.Clear();
  }
}

void TIndexFile::UnpinAllPages() {
  for (TPage* page : pinned_) page->ClearPins();
  pinned_.clear();
  cursor_.PagePinned = false;  // the cursor keeps its page until it is reused or moved
}

void TIndexFile::TrimPageCaches() {
  for (TPageList& list : pages_) {
    while (list.Size() > kPagesPerIndex) {
      // Only clean pages nobody holds go: trimming must never lose a change or a page in use.
      TPage* page =
          list.FindFromBack([](const TPage& p) { return !p.Dirty() && p.PinCount() == 0; });
      if (!page) break;
      ForgetCursorPage(page);
      std::erase(pinned_, page);
      list.Remove(page);
    }
  }
}

}  // namespace korvel
