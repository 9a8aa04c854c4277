// The index file's page cache: one list of pages per descriptor slot, most recently used first.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/base/engine_memory.h"
#include "engine/base/errors.h"
#include "engine/index/index_file.h"
#include "engine/index/index_owner.h"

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

void TIndexFile::WritePage(TPage& page) {
  std::array<uint8_t, kIndexPageSize> image;
  page.SaveToImage(image.data());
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

TPage* TIndexFile::TakeCacheSlot(PageList& list, const TPageSettings& settings) {
  if (list.size() < kPagesPerIndex) {
    list.push_back(std::make_unique<TPage>(FileName(), settings));
    std::rotate(list.begin(), std::prev(list.end()), list.end());
    return list.front().get();
  }
  for (;;) {
    auto reusable = std::find_if(list.rbegin(), list.rend(), [](const auto& page) {
      return !page->Dirty() && page->PinCount() == 0;
    });
    if (reusable != list.rend()) {
      TPage* page = reusable->get();
      ForgetCursorPage(page);
      page->Reset(settings);
      page->ClearPins();
      page->SetOffset(0);
      auto it = std::prev(reusable.base());
      std::rotate(list.begin(), it, std::next(it));
      return page;
    }
    auto dirty = std::find_if(list.rbegin(), list.rend(),
                              [](const auto& page) { return page->PinCount() == 0; });
    if (dirty == list.rend()) RaiseEngineError(kErrIndexPageCorrupt, FileName());
    WritePage(**dirty);
  }
}

TPageFetch TIndexFile::GetPage(uint32_t offset, bool empty) {
  if (offset == 0) return {};
  const int slot = TreeSlot();
  PageList& list = pages_[size_t(slot)];
  const uint32_t end = header_.EndOffset();
  if (offset == end) {
    if (end > kMaxIndexEndOffset) RaiseEngineError(kErrDataFileFull, FileName());
    TPage* page = TakeCacheSlot(list, CurrentPageSettings());
    page->Pin();
    page->SetOffset(offset);
    page->MarkDirty();  // the file must grow by this page even if nothing is put in it
    header_.SetEndOffset(end + kIndexPageSize);
    header_.SetModified(true);
    return {page, false};
  }
  if (offset % kIndexPageSize != 0 || offset > end)
    RaiseEngineError(kErrIndexPageCorrupt, FileName());
  auto found = std::find_if(list.begin(), list.end(),
                            [offset](const auto& page) { return page->Offset() == offset; });
  if (found != list.end()) {
    TPage* page = found->get();
    page->Pin();
    std::rotate(list.begin(), found, std::next(found));
    return {page, false};
  }
  if (!owner_->StrictChangeDetection() && owner_->BeginRead()) return {nullptr, true};
  std::array<uint8_t, kIndexPageSize> image;
  ReadPageImage(offset, image.data());
  TPage* page = TakeCacheSlot(list, CurrentPageSettings());
  page->LoadFromImage(image.data(), empty);
  page->SetOffset(offset);
  page->Pin();
  return {page, false};
}

void TIndexFile::ReleasePage(TPage* page) {
  if (page) page->Unpin();
}

bool TIndexFile::FlushPages() {
  std::vector<TPage*> dirty;
  ForEachActiveList([&dirty](int, PageList& list) {
    for (auto& page : list)
      if (page->Dirty() && page->PinCount() == 0 && page->Offset() != 0)
        dirty.push_back(page.get());
  });
  if (dirty.empty()) return false;
  std::sort(dirty.begin(), dirty.end(),
            [](const TPage* a, const TPage* b) { return a->Offset() < b->Offset(); });
  const size_t bytes = dirty.size() * kIndexPageSize;
  uint8_t* buffer = static_cast<uint8_t*>(EngineAlloc(std::ptrdiff_t(bytes)));
  size_t done = 0;  // pages written (or being written) so far
  try {
    for (size_t i = 0; i < dirty.size(); ++i) dirty[i]->SaveToImage(buffer + i * kIndexPageSize);
    while (done < dirty.size()) {
      size_t run = 1;
      while (done + run < dirty.size() &&
             dirty[done + run]->Offset() == dirty[done + run - 1]->Offset() + kIndexPageSize)
        ++run;
      Seek(dirty[done]->Offset(), 0);
      Write(buffer + done * kIndexPageSize, int32_t(run * kIndexPageSize));
      done += run;
    }
  } catch (...) {
    // Whatever did not reach the file stays dirty, so a later flush can write it.
    for (size_t i = done; i < dirty.size(); ++i) dirty[i]->MarkDirty();
    EngineFree(buffer);
    throw;
  }
  EngineFree(buffer);
  return true;
}

void TIndexFile::InvalidatePages() {
  ForEachActiveList([this](int index, PageList& list) {
    const TPageSettings settings = PageSettingsFor(index);
    for (auto& page : list) {
      ForgetCursorPage(page.get());
      page->ClearPins();
      page->Reset(settings);
      page->SetOffset(0);
    }
  });
}

void TIndexFile::FreeAllPages() {
  for (PageList& list : pages_) {
    for (auto& page : list) ForgetCursorPage(page.get());
    list.clear();
  }
  TrimPageCaches();
}

void TIndexFile::UnpinAllPages() {
  for (PageList& list : pages_)
    for (auto& page : list) page->ClearPins();
  cursor_.PagePinned = false;  // the cursor keeps its page until it is reused or moved
}

void TIndexFile::TrimPageCaches() {
  for (PageList& list : pages_) {
    while (list.size() > kPagesPerIndex) {
      ForgetCursorPage(list.back().get());
      list.pop_back();
    }
  }
}

}  // namespace korvel
