/*
 * Owns the cache's records in records_, linked most recently used first in recency_ and found by
 * number in map_. pinned_ and dirty_ track pins and changes, and keptImages_ pools the file images
 * that records point into. Records report their first change through NoteDirty. CompactDirty
 * empties the pool once nothing is dirty. Trim frees only clean records.
 */
#include "engine/storage/record_cache.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace korvel {

void TRecordCache::Reset(size_t capacity, uint16_t bufferSize, uint16_t recordSize) {
  Clear();
  capacity_ = capacity;
  bufferSize_ = bufferSize;
  recordSize_ = recordSize;
  map_.Reserve(capacity);
}

// MarkDirty calls this only when cache_ is set and the record turns from clean to dirty.
void TRecord::NoteDirty() { cache_->NoteDirty(this); }

void TRecordCache::Clear() {
  keptImages_.clear();
  pinned_.clear();
  dirty_.Clear();
  recency_.Clear();
  // The lists holding raw record pointers are emptied before records_ frees the records.
  records_.clear();
  map_.Clear();
}

TRecord* TRecordCache::Find(int32_t recordNumber) const {
  return map_.Find(uint32_t(recordNumber));
}

TRecord* TRecordCache::Create() {
  records_.push_back(std::make_unique<TRecord>(bufferSize_, recordSize_));
  TRecord* r = records_.back().get();
  r->cache_ = this;
  recency_.LinkFront(r);
  return r;
}

TRecord* TRecordCache::FindReusable() const {
  // The walk starts at the least recently used end, so the first record that is not busy is the
  // oldest one.
  for (TRecord* r = recency_.Back(); r; r = Recency::Prior(r))
    if (!Busy(*r)) return r;
  return nullptr;
}

void TRecordCache::ForgetAll() {
  pinned_.clear();
  for (TRecord* r = recency_.Front(); r; r = Recency::Next(r)) {
    // The number is erased before Init(0) zeroes it, because map_ finds records by their current
    // number.
    map_.Erase(uint32_t(r->RecordNumber()));
    r->ClearPins();
    r->Init(0);
  }
  // Init cleared every dirty flag, so this empties the dirty list and then the image pool.
  CompactDirty();
}

void TRecordCache::CompactDirty() {
  dirty_.Compact();
  if (dirty_.Entries().empty()) keptImages_.clear();  // no record refers to one any more
}

void TRecordCache::KeepImages(bool keep) {
  keepImages_ = keep;
  // Records forget their kept offsets before the pool is cleared, so no keptAt_ is left pointing
  // into it.
  for (TRecord* r = recency_.Front(); r; r = Recency::Next(r)) r->ForgetFileImage();
  keptImages_.clear();
}

int32_t TRecordCache::KeepImage(const uint8_t* stored) {
  if (!keepImages_) return -1;
  const size_t at = keptImages_.size();
  // Images lie back to back and each record keeps its byte offset. With recordSize_ 40, the third
  // image starts at 80.
  keptImages_.insert(keptImages_.end(), stored, stored + recordSize_);
  return int32_t(at);
}

void TRecordCache::DropUnpinned() {
  std::erase_if(pinned_, [](const TRecord* r) { return r->PinCount() == 0; });
}

void TRecordCache::UnpinAll() {
  for (TRecord* r : pinned_) r->ClearPins();
  pinned_.clear();
}

void TRecordCache::Trim(size_t capacity, const TRecord* keep) {
  TRecord* r = recency_.Back();
  while (records_.size() > capacity && r) {
    TRecord* prior = Recency::Prior(r);
    // Dirty records and keep are skipped, so the cache can stay above capacity once the front is
    // reached.
    if (r != keep && !r->Dirty()) {
      map_.Erase(uint32_t(r->RecordNumber()));
      recency_.Unlink(r);
      std::erase(pinned_, r);
      dirty_.Forget(r);
      std::erase_if(records_, [r](const auto& p) { return p.get() == r; });
    }
    r = prior;
  }
}

namespace {

[[noreturn]] void Broken(const std::string& what) {
  throw std::logic_error("record cache: " + what);
}

std::string Named(const TRecord& r) { return "record " + std::to_string(r.RecordNumber()); }

}  // namespace

void TRecordCache::CheckInvariants() const {
  if (records_.size() > capacity_)
    Broken(std::to_string(records_.size()) + " records beyond the capacity " +
           std::to_string(capacity_));
  const std::unordered_set<const TRecord*> pinned(pinned_.begin(), pinned_.end());
  const auto& dirtyRecords = dirty_.Entries();
  const std::unordered_set<const TRecord*> noted(dirtyRecords.begin(), dirtyRecords.end());
  std::unordered_set<int32_t> numbers;
  size_t listed = 0;
  for (const TRecord* r = recency_.Front(); r; r = Recency::Next(r)) {
    ++listed;
    if (r->cache_ != this) Broken(Named(*r) + " does not tell this cache when it turns dirty");
    const int32_t n = r->RecordNumber();
    // Number 0 means not numbered, and such records are neither in map_ nor checked for
    // duplicates.
    if (n != 0 && !numbers.insert(n).second) Broken("two records numbered " + std::to_string(n));
    if (n != 0 && Find(n) != r) Broken(Named(*r) + " is not found by its number");
    if (r->PinCount() > kMaxRecordPins) Broken(Named(*r) + " pinned beyond the limit");
    if (r->PinCount() > 0 && !pinned.contains(r)) Broken(Named(*r) + " pinned but not remembered");
    if (r->Dirty() && !noted.contains(r)) Broken(Named(*r) + " dirty but not in the dirty list");
  }
  if (listed != records_.size()) Broken("the recency list differs from the records held");
  if (map_.Size() != numbers.size()) Broken("the lookup holds records the cache does not");
}

}  // namespace korvel
