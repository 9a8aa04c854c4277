/*
 * Keeps one slot's cached pages: Create and Adopt link a page at the front of the recency order
 * and count it, SetOffset maps it by offset, and Release undoes all of that. A few spare
 * page-sized image blocks are kept for reuse.
 */
#include "engine/index/page_list.h"

#include "engine/base/engine_memory.h"

namespace korvel {

void TPage::NoteDirty() { list_->NoteDirty(this); }

namespace {

// Enough blocks for the pages of one index that one change dirties (a split up a few levels).
constexpr size_t kSpareImageBlocks = 8;

}  // namespace

TPageList::~TPageList() {
  Clear();
  for (uint8_t*& block : spareImageBlocks_) EngineFree(block);
}

uint8_t* TPageList::TakeImageBlock() {
  // No spare left: a fresh block of kIndexPageSize bytes.
  if (spareImageBlocks_.empty()) return static_cast<uint8_t*>(EngineAlloc(std::ptrdiff_t(kIndexPageSize)));
  uint8_t* block = spareImageBlocks_.back();
  spareImageBlocks_.pop_back();
  return block;
}

void TPageList::GiveBackImageBlock(uint8_t*& block) {
  if (!block) return;
  // At most kSpareImageBlocks spares are kept; any block beyond them is freed.
  if (spareImageBlocks_.size() < kSpareImageBlocks) {
    spareImageBlocks_.push_back(block);
    block = nullptr;
  } else {
    EngineFree(block);
  }
}

void TPageList::MoveToFront(TPage* page) { recency_.MoveToFront(page); }

TPage* TPageList::Create(const std::string& fileName, const TPageSettings& settings) {
  TPage* page = new TPage(fileName, settings);
  page->list_ = this;
  recency_.LinkFront(page);
  ++size_;
  return page;
}

void TPageList::SetOffset(TPage* page, uint32_t offset) {
  // The old offset leaves the map first; offset 0 is never mapped, so a reset page is never found.
  if (page->Offset() == offset) return;
  map_.Erase(page->Offset());
  page->SetOffset(offset);
  if (offset != 0) map_.Insert(page);
}

void TPageList::Remove(TPage* page) {
  Release(page);
  delete page;
}

// Unlinks the page everywhere but leaves it alive, so another list can Adopt it.
void TPageList::Release(TPage* page) {
  dirty_.Forget(page);
  map_.Erase(page->Offset());
  recency_.Unlink(page);
  page->SetOffset(0);
  page->list_ = nullptr;
  --size_;
}

void TPageList::Adopt(TPage* page) {
  page->list_ = this;
  recency_.LinkFront(page);
  ++size_;
}

// Each Remove also deletes the front page.
void TPageList::Clear() {
  dirty_.Clear();
  while (TPage* page = recency_.Front()) Remove(page);
  map_.Clear();
}

}  // namespace korvel
