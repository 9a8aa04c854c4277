#include "engine/index/page_list.h"

#include <algorithm>

namespace korvel {

void TPageList::Unlink(TPage* page) {
  (page->lruPrev_ ? page->lruPrev_->lruNext_ : head_) = page->lruNext_;
  (page->lruNext_ ? page->lruNext_->lruPrev_ : tail_) = page->lruPrev_;
  page->lruPrev_ = page->lruNext_ = nullptr;
}

void TPageList::LinkFront(TPage* page) {
  page->lruNext_ = head_;
  page->lruPrev_ = nullptr;
  (head_ ? head_->lruPrev_ : tail_) = page;
  head_ = page;
}

void TPageList::MoveToFront(TPage* page) {
  if (page == head_) return;
  Unlink(page);
  LinkFront(page);
}

void TPage::NoteDirty() { list_->NoteDirty(this); }

void TPageList::NoteDirty(TPage* page) {
  page->dirtyListed_ = true;
  dirty_.push_back(page);
}

void TPageList::CompactDirty() {
  std::erase_if(dirty_, [](TPage* page) {
    if (page->Dirty()) return false;
    page->dirtyListed_ = false;
    return true;
  });
}

TPage* TPageList::Create(const std::string& fileName, const TPageSettings& settings) {
  TPage* page = new TPage(fileName, settings);
  page->list_ = this;
  LinkFront(page);
  ++size_;
  return page;
}

void TPageList::SetOffset(TPage* page, uint32_t offset) {
  if (page->Offset() == offset) return;
  map_.Erase(page->Offset());
  page->SetOffset(offset);
  if (offset != 0) map_.Insert(page);
}

void TPageList::Remove(TPage* page) {
  if (page->dirtyListed_) std::erase(dirty_, page);
  map_.Erase(page->Offset());
  Unlink(page);
  --size_;
  delete page;
}

void TPageList::Clear() {
  dirty_.clear();
  for (TPage* page = head_; page; page = page->lruNext_) page->dirtyListed_ = false;
  while (head_) Remove(head_);
  map_.Clear();
}

}  // namespace korvel
