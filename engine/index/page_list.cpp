#include "engine/index/page_list.h"

namespace korvel {

void TPage::NoteDirty() { list_->NoteDirty(this); }

void TPageList::MoveToFront(TPage* page) { recency_.MoveToFront(page); }

TPage* TPageList::Create(const std::string& fileName, const TPageSettings& settings) {
  TPage* page = new TPage(fileName, settings);
  page->list_ = this;
  recency_.LinkFront(page);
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
  Release(page);
  delete page;
}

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

void TPageList::Clear() {
  dirty_.Clear();
  while (TPage* page = recency_.Front()) Remove(page);
  map_.Clear();
}

}  // namespace korvel
