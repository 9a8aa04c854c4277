#include "engine/index/page.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "engine/base/coding.h"
#include "engine/base/conversions.h"
#include "engine/base/engine_memory.h"
#include "engine/base/errors.h"
#include "engine/base/scramble_settings.h"
#include "engine/index/page_list.h"

namespace korvel {
namespace {

void Scramble(uint8_t* image) {
  const TScrambleKeys keys = ScrambleSettings().Records;
  ScrambleBlock(image, kIndexPageSize, keys.Key1, keys.Key2);
}

}  // namespace

TPage::TPage(const std::string& fileName, const TPageSettings& settings)
    : fileName_(fileName), settings_(settings) {}

TPage::~TPage() {
  EngineFree(entries_);
  EngineFree(kept_);
}

void TPage::DropKeptImage() { GiveBackImageBlock(kept_); }

void TPage::GiveBackImageBlock(uint8_t*& block) {
  if (!block) return;
  if (list_) {
    list_->GiveBackImageBlock(block);
  } else {
    EngineFree(block);
  }
}

void TPage::KeepImageIfWanted() {
  if (!list_ || !list_->KeepsImages()) return;
  if (IsCompressedLeaf() && compressionStale_) return;  // its packing would recompute first
  kept_ = list_->TakeImageBlock();
  PackImage(kept_);
}

// Loading keeps every stored field as it is (entries, their prefix and trailing counts, UsedBytes),
// so packing gives the entry area back; what it cannot give back is anything beyond the entries
// (packing writes zeros there) and the UsedBytes of a page without entries (loaded as 0).
bool TPage::PacksBackTo(const uint8_t* plain) const {
  if (count_ != DecodeU16(plain + 1)) return false;  // loaded empty
  size_t end = kPageHeaderSize;
  if (count_ == 0) {
    if (DecodeU16(plain + 11) != 0) return false;
  } else if (IsCompressedLeaf()) {
    end += used_;
  } else {
    end += size_t(count_) * (KeyLength() + (IsNode() ? 8 : 4));
  }
  size_t i = end;
  for (; i < kIndexPageSize && i % 8 != 0; ++i)
    if (plain[i] != 0) return false;
  for (; i < kIndexPageSize; i += 8)
    if (DecodeU64(plain + i) != 0) return false;
  return true;
}

void TPage::RaiseCorrupt() const { RaiseEngineError(kErrIndexPageCorrupt, fileName_); }

void TPage::LoadFromImage(const uint8_t* image, bool empty) {
  DropKeptImage();
  canonical_ = false;
  std::array<uint8_t, kIndexPageSize> plain;
  if (settings_.Encrypted) {
    std::memcpy(plain.data(), image, kIndexPageSize);
    Scramble(plain.data());
    image = plain.data();
  }
  type_ = image[0];
  const uint16_t count = DecodeU16(image + 1);
  prior_ = DecodeU32(image + 3);
  next_ = DecodeU32(image + 7);
  used_ = DecodeU16(image + 11);
  position_ = 1;
  scan_ = 1;
  parent_ = 0;
  freed_ = false;
  ResizeEntries(0);  // loading is no change: the page must not reach its list's dirty pages
  if (!empty && count > 0) UnpackEntries(image, count);
  if (count_ == 0) used_ = 0;
  compressionStale_ = false;
  dirty_ = false;
  // Only a list that keeps images asks: the check reads the page's unused bytes.
  canonical_ = list_ && list_->KeepsImages() && PacksBackTo(image);
}

void TPage::SaveToImage(uint8_t* image) {
  uint8_t* kept = SaveTakingKeptImage(image);
  GiveBackImageBlock(kept);
}

uint8_t* TPage::SaveTakingKeptImage(uint8_t* image) {
  if (!freed_ && IsCompressedLeaf() && compressionStale_) RecomputeCompression();
  PackImage(image);
  dirty_ = false;
  canonical_ = true;
  uint8_t* kept = kept_;
  kept_ = nullptr;
  return kept;
}

void TPage::PackImage(uint8_t* image) const {
  std::memset(image, 0, kIndexPageSize);
  image[0] = type_;
  EncodeU16(image + 1, freed_ ? 0 : count_);
  EncodeU32(image + 3, prior_);
  EncodeU32(image + 7, next_);
  EncodeU16(image + 11, freed_ ? 0 : uint16_t(used_ > 0xFFFF ? 0xFFFF : used_));
  if (!freed_ && count_ > 0) PackEntries(image);
  if (settings_.Encrypted) Scramble(image);
}

void TPage::Reset(const TPageSettings& settings) {
  if (settings.KeyLength != settings_.KeyLength) {
    // A page taken over by another index: its buffer was sized for the old entries, and keeping
    // it would make every page as large as the largest index's.
    EngineFree(entries_);
    entries_ = nullptr;
    allocated_ = 0;
    count_ = 0;
  } else {
    ResizeEntries(0);
  }
  settings_ = settings;
  position_ = 1;
  scan_ = 1;
  parent_ = 0;
  type_ = 0;
  used_ = 0;
  prior_ = 0;
  next_ = 0;
  freed_ = false;
  compressionStale_ = false;
  dirty_ = false;
  canonical_ = false;
  DropKeptImage();
}

void TPage::SetEntryCount(uint16_t n) {
  if (n == count_) return;
  BeforeChange();
  ResizeEntries(n);
  EntriesChanged();
}

// The buffer only grows: a cached page is reused for other pages of its index, so giving memory
// back on every shrink would only allocate it again. Bytes beyond
// the last entry are zero, so growing needs no clearing and shrinking clears only what it drops.
void TPage::ResizeEntries(uint16_t n) {
  const size_t old = size_t(count_) * EntrySize();
  const size_t used = size_t(n) * EntrySize();
  if (used > allocated_) {
    // The first growth takes room for a full uncompressed leaf and one entry more (the most
    // such a page holds before it splits), so a filling page is never copied; only compressed
    // leaves, which can hold more, grow further in steps of 4083 bytes.
    const size_t full = size_t(LeafCapacityFor(KeyLength()) + 1) * EntrySize();
    const size_t needed = allocated_ == 0 && used <= full
                              ? (full + 63) / 64 * 64
                              : (used + kPageEntryArea - 1) / kPageEntryArea * kPageEntryArea;
    entries_ = static_cast<uint8_t*>(EngineRealloc(entries_, std::ptrdiff_t(needed)));
    std::memset(entries_ + allocated_, 0, needed - allocated_);
    allocated_ = needed;
  }
  if (used < old) std::memset(entries_ + used, 0, old - used);
  count_ = n;
}

void TPage::EntriesChanged() {
  MarkDirty();
  compressionStale_ = true;
}

// Packed size of entry i from its stored counts (valid while the compression is not stale).
uint32_t TPage::PackedEntrySize(int i) const {
  return uint32_t(KeyLength() - PrefixCount(i) - TrailingCount(i) + 6);
}

// Entries first..last were just written (inserted, replaced, or first moved next to a new
// neighbour): their counts and the page's packed size are brought up to date. Only entries
// first..last+1 can change, since an entry's counts depend on it and on the entry before it.
// oldBytes is the packed size the changed entries had before (removed ones included).
void TPage::UpdateCompression(int first, int last, uint32_t oldBytes) {
  MarkDirty();
  if (!IsCompressedLeaf() || compressionStale_) return;
  if (last < count_) oldBytes += PackedEntrySize(last + 1);
  uint32_t newBytes = 0;
  for (int i = std::max(first, 1); i <= std::min<int>(last + 1, count_); ++i)
    newBytes += ComputeEntryCompression(i);
  used_ = used_ - oldBytes + newBytes;
}

void TPage::RecomputeCompression() {
  if (!compressionStale_) return;
  BeforeChange();
  compressionStale_ = false;
  uint32_t total = 0;
  if (IsCompressedLeaf()) {
    for (int i = 1; i <= count_; ++i) total += ComputeEntryCompression(i);
  } else {
    for (int i = 1; i <= count_; ++i) {
      EncodeU16(Entry(i) + KeyLength() + kPrefixAt, 0);
      EncodeU16(Entry(i) + KeyLength() + kTrailingAt, 0);
    }
  }
  used_ = total;
}

void TPage::Pin() {
  if (pins_ >= kMaxPagePins) RaiseCorrupt();
  ++pins_;
}

void TPage::Unpin() {
  if (pins_ > 0) --pins_;
}

uint16_t TPage::Capacity() const {
  if (IsNode()) return NodeCapacityFor(KeyLength());
  return settings_.Compression > 0 ? 0 : LeafCapacityFor(KeyLength());
}

int32_t TPage::KeyCount() const {
  if (IsLeaf()) return count_;
  int64_t sum = 0;
  for (int i = 1; i <= count_; ++i) sum += SubtreeCount(i);
  return int32_t(sum);
}

bool TPage::Overflows() {
  if (!IsCompressedLeaf()) return count_ > Capacity();
  if (compressionStale_) RecomputeCompression();
  return used_ > kPageEntryArea;
}

void TPage::SetPageType(uint8_t type) {
  if (type == type_) return;
  BeforeChange();
  type_ = type;
  EntriesChanged();  // node and leaf entries pack differently
}

void TPage::SetPriorPage(uint32_t offset) {
  if (offset == prior_) return;
  BeforeChange();
  prior_ = offset;
  MarkDirty();
}

void TPage::SetNextPage(uint32_t offset) {
  if (offset == next_) return;
  BeforeChange();
  next_ = offset;
  MarkDirty();
}

void TPage::MarkFreed() {
  BeforeChange();
  freed_ = true;
  MarkDirty();
}

void TPage::SetKey(int i, const uint8_t* key) {
  assert(i >= 1 && i <= count_);
  BeforeChange();
  const uint32_t oldBytes = IsCompressedLeaf() && !compressionStale_ ? PackedEntrySize(i) : 0;
  std::memmove(Entry(i), key, KeyLength());
  UpdateCompression(i, i, oldBytes);
}

void TPage::SetPointer(int i, int32_t pointer) {
  BeforeChange();
  assert(i >= 1 && i <= count_);
  EncodeI32(Entry(i) + KeyLength() + kPointerAt, pointer);
  MarkDirty();
}

void TPage::SetSubtreeCount(int i, int32_t count) {
  BeforeChange();
  assert(i >= 1 && i <= count_);
  EncodeI32(Entry(i) + KeyLength() + kSubtreeAt, count);
  MarkDirty();
}

void TPage::InsertEntry(int at, const uint8_t* key, int32_t pointer, int32_t subtreeCount) {
  BeforeChange();
  assert(at >= 1 && at <= count_ + 1);
  const uint16_t old = count_;
  ResizeEntries(uint16_t(old + 1));
  if (at <= old) std::memmove(Entry(at + 1), Entry(at), size_t(old - at + 1) * EntrySize());
  uint8_t* entry = Entry(at);
  std::memset(entry, 0, EntrySize());
  std::memcpy(entry, key, KeyLength());
  EncodeI32(entry + KeyLength() + kPointerAt, pointer);
  EncodeI32(entry + KeyLength() + kSubtreeAt, subtreeCount);
  UpdateCompression(at, at, 0);  // a new entry had no packed size before
}

void TPage::RemoveEntries(int first, int count) {
  assert(first >= 1 && count >= 0 && first + count - 1 <= count_);
  if (count <= 0) return;
  BeforeChange();
  uint32_t oldBytes = 0;
  const bool incremental = IsCompressedLeaf() && !compressionStale_;
  if (incremental)
    for (int i = first; i < first + count; ++i) oldBytes += PackedEntrySize(i);
  const int after = count_ - (first + count - 1);
  if (after > 0) std::memmove(Entry(first), Entry(first + count), size_t(after) * EntrySize());
  ResizeEntries(uint16_t(count_ - count));
  UpdateCompression(first, first - 1, oldBytes);  // only the entry now at first changes
}

void TPage::InsertEntriesFrom(int at, const TPage& source, int first, int count) {
  assert(&source != this && source.KeyLength() == KeyLength());
  assert(at >= 1 && at <= count_ + 1 && first >= 1 && first + count - 1 <= source.count_);
  if (count <= 0) return;
  BeforeChange();
  const uint16_t old = count_;
  ResizeEntries(uint16_t(old + count));
  if (at <= old) std::memmove(Entry(at + count), Entry(at), size_t(old - at + 1) * EntrySize());
  std::memcpy(Entry(at), source.Entry(first), size_t(count) * EntrySize());
  EntriesChanged();  // copied counts describe the source's neighbours
}

void TPage::MoveEntries(TPage& source, int first, int count, TPage& dest, int at) {
  dest.InsertEntriesFrom(at, source, first, count);
  source.RemoveEntries(first, count);
}

}  // namespace korvel
