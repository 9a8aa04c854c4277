#include "engine/storage/record_cache.h"

#include <algorithm>
#include <bit>

namespace korvel {

void TRecordCache::Reset(size_t capacity, uint16_t bufferSize, uint16_t recordSize) {
  Clear();
  capacity_ = capacity;
  bufferSize_ = bufferSize;
  recordSize_ = recordSize;
  map_.assign(std::bit_ceil(capacity * 2 + 2), nullptr);
}

void TRecordCache::Clear() {
  pinned_.clear();
  records_.clear();
  head_ = tail_ = nullptr;
  std::fill(map_.begin(), map_.end(), nullptr);
}

size_t TRecordCache::Slot(int32_t recordNumber) const {
  return (uint32_t(recordNumber) * 2654435761u) & (map_.size() - 1);
}

TRecord* TRecordCache::Find(int32_t recordNumber) const {
  if (recordNumber == 0 || map_.empty()) return nullptr;
  for (size_t i = Slot(recordNumber);; i = (i + 1) & (map_.size() - 1)) {
    TRecord* r = map_[i];
    if (!r) return nullptr;
    if (r->RecordNumber() == recordNumber) return r;
  }
}

void TRecordCache::MapInsert(TRecord* record) {
  size_t i = Slot(record->RecordNumber());
  while (map_[i]) i = (i + 1) & (map_.size() - 1);
  map_[i] = record;
}

void TRecordCache::MapErase(int32_t recordNumber) {
  const size_t mask = map_.size() - 1;
  size_t i = Slot(recordNumber);
  while (map_[i] && map_[i]->RecordNumber() != recordNumber) i = (i + 1) & mask;
  if (!map_[i]) return;
  map_[i] = nullptr;
  // Backward-shift the probe sequence that followed, so lookups never stop early.
  for (size_t j = (i + 1) & mask; map_[j]; j = (j + 1) & mask) {
    size_t home = Slot(map_[j]->RecordNumber());
    bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (!between) {
      map_[i] = map_[j];
      map_[j] = nullptr;
      i = j;
    }
  }
}

void TRecordCache::Renumber(TRecord* record, int32_t recordNumber) {
  if (record->RecordNumber() != 0) MapErase(record->RecordNumber());
  record->SetRecordNumber(recordNumber);
  if (recordNumber != 0) MapInsert(record);
}

void TRecordCache::Unlink(TRecord* r) {
  (r->prev_ ? r->prev_->next_ : head_) = r->next_;
  (r->next_ ? r->next_->prev_ : tail_) = r->prev_;
  r->prev_ = r->next_ = nullptr;
}

void TRecordCache::LinkFront(TRecord* r) {
  r->next_ = head_;
  r->prev_ = nullptr;
  (head_ ? head_->prev_ : tail_) = r;
  head_ = r;
}

void TRecordCache::MoveToFront(TRecord* record) {
  if (record == head_) return;
  Unlink(record);
  LinkFront(record);
}

TRecord* TRecordCache::Create() {
  records_.push_back(std::make_unique<TRecord>(bufferSize_, recordSize_));
  TRecord* r = records_.back().get();
  LinkFront(r);
  return r;
}

TRecord* TRecordCache::FindReusable() const {
  for (TRecord* r = tail_; r; r = r->prev_)
    if (!Busy(*r)) return r;
  return nullptr;
}

void TRecordCache::ForgetAll() {
  pinned_.clear();
  for (TRecord* r = head_; r; r = r->next_) {
    if (r->RecordNumber() != 0) MapErase(r->RecordNumber());
    r->ClearPins();
    r->Init(0);
  }
}

void TRecordCache::Pin(TRecord* record) {
  if (record->PinCount() == 0) {
    // Records unpinned one by one stay listed; drop them now and then so a long scan without
    // UnpinAll keeps the list short.
    if (pinned_.size() > 2 * capacity_ + 16)
      std::erase_if(pinned_, [](const TRecord* r) { return r->PinCount() == 0; });
    pinned_.push_back(record);
  }
  record->Pin();
}

void TRecordCache::UnpinAll() {
  for (TRecord* r : pinned_) r->ClearPins();
  pinned_.clear();
}

void TRecordCache::Trim(size_t capacity, const TRecord* keep) {
  TRecord* r = tail_;
  while (records_.size() > capacity && r) {
    TRecord* prior = r->prev_;
    if (r != keep && !r->Dirty) {
      if (r->RecordNumber() != 0) MapErase(r->RecordNumber());
      Unlink(r);
      std::erase(pinned_, r);
      std::erase_if(records_, [r](const auto& p) { return p.get() == r; });
    }
    r = prior;
  }
}

}  // namespace korvel
