#include "engine/index/page.h"

#include <array>
#include <cassert>
#include <cstring>

#include "engine/base/coding.h"
#include "engine/base/conversions.h"
#include "engine/base/engine_memory.h"
#include "engine/base/errors.h"
#include "engine/base/scramble_settings.h"

namespace korvel {
namespace {

// Offsets inside an unpacked entry, after its L key bytes.
constexpr size_t kPointerAt = 0;
constexpr size_t kSubtreeAt = 4;
constexpr size_t kPrefixAt = 8;
constexpr size_t kTrailingAt = 10;

void Scramble(uint8_t* image) {
  const TScrambleKeys keys = ScrambleSettings().Records;
  ScrambleBlock(image, kIndexPageSize, keys.Key1, keys.Key2);
}

}  // namespace

TPage::TPage(const std::string& fileName, const TPageSettings& settings)
    : fileName_(fileName), settings_(settings) {}

TPage::~TPage() { EngineFree(entries_); }

void TPage::RaiseCorrupt() const { RaiseEngineError(kErrIndexPageCorrupt, fileName_); }

void TPage::LoadFromImage(const uint8_t* image, bool empty) {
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
  SetEntryCount(0);
  if (!empty && count > 0) UnpackEntries(image, count);
  if (count_ == 0) used_ = 0;
  compressionStale_ = false;
  dirty_ = false;
}

void TPage::SaveToImage(uint8_t* image) {
  if (!freed_ && IsCompressedLeaf() && compressionStale_) RecomputeCompression();
  std::memset(image, 0, kIndexPageSize);
  image[0] = type_;
  EncodeU16(image + 1, freed_ ? 0 : count_);
  EncodeU32(image + 3, prior_);
  EncodeU32(image + 7, next_);
  EncodeU16(image + 11, freed_ ? 0 : uint16_t(used_ > 0xFFFF ? 0xFFFF : used_));
  if (!freed_ && count_ > 0) PackEntries(image);
  if (settings_.Encrypted) Scramble(image);
  dirty_ = false;
}

void TPage::Reset(const TPageSettings& settings) {
  settings_ = settings;
  position_ = 1;
  scan_ = 1;
  parent_ = 0;
  type_ = 0;
  used_ = 0;
  SetEntryCount(0);
  prior_ = 0;
  next_ = 0;
  freed_ = false;
  compressionStale_ = false;
  dirty_ = false;
}

void TPage::SetEntryCount(uint16_t n) {
  const size_t used = size_t(n) * EntrySize();
  const size_t needed = (used + kPageEntryArea - 1) / kPageEntryArea * kPageEntryArea;
  if (needed != allocated_) {
    entries_ = static_cast<uint8_t*>(EngineRealloc(entries_, std::ptrdiff_t(needed)));
    allocated_ = needed;
  }
  if (allocated_ > used) std::memset(entries_ + used, 0, allocated_ - used);
  if (n != count_) {
    count_ = n;
    EntriesChanged();
  }
}

void TPage::EntriesChanged() {
  dirty_ = true;
  compressionStale_ = true;
}

void TPage::RecomputeCompression() {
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
  type_ = type;
  EntriesChanged();  // node and leaf entries pack differently
}

void TPage::SetPriorPage(uint32_t offset) {
  if (offset == prior_) return;
  prior_ = offset;
  dirty_ = true;
}

void TPage::SetNextPage(uint32_t offset) {
  if (offset == next_) return;
  next_ = offset;
  dirty_ = true;
}

void TPage::MarkFreed() {
  freed_ = true;
  dirty_ = true;
}

int32_t TPage::Pointer(int i) const { return DecodeI32(Entry(i) + KeyLength() + kPointerAt); }

int32_t TPage::SubtreeCount(int i) const {
  return DecodeI32(Entry(i) + KeyLength() + kSubtreeAt);
}

uint16_t TPage::PrefixCount(int i) const { return DecodeU16(Entry(i) + KeyLength() + kPrefixAt); }

uint16_t TPage::TrailingCount(int i) const {
  return DecodeU16(Entry(i) + KeyLength() + kTrailingAt);
}

void TPage::SetKey(int i, const uint8_t* key) {
  assert(i >= 1 && i <= count_);
  std::memmove(Entry(i), key, KeyLength());
  EntriesChanged();
}

void TPage::SetPointer(int i, int32_t pointer) {
  assert(i >= 1 && i <= count_);
  EncodeI32(Entry(i) + KeyLength() + kPointerAt, pointer);
  dirty_ = true;
}

void TPage::SetSubtreeCount(int i, int32_t count) {
  assert(i >= 1 && i <= count_);
  EncodeI32(Entry(i) + KeyLength() + kSubtreeAt, count);
  dirty_ = true;
}

void TPage::InsertEntry(int at, const uint8_t* key, int32_t pointer, int32_t subtreeCount) {
  assert(at >= 1 && at <= count_ + 1);
  const uint16_t old = count_;
  SetEntryCount(uint16_t(old + 1));
  if (at <= old) std::memmove(Entry(at + 1), Entry(at), size_t(old - at + 1) * EntrySize());
  uint8_t* entry = Entry(at);
  std::memset(entry, 0, EntrySize());
  std::memcpy(entry, key, KeyLength());
  EncodeI32(entry + KeyLength() + kPointerAt, pointer);
  EncodeI32(entry + KeyLength() + kSubtreeAt, subtreeCount);
  EntriesChanged();
}

void TPage::RemoveEntries(int first, int count) {
  assert(first >= 1 && count >= 0 && first + count - 1 <= count_);
  if (count <= 0) return;
  const int after = count_ - (first + count - 1);
  if (after > 0) std::memmove(Entry(first), Entry(first + count), size_t(after) * EntrySize());
  SetEntryCount(uint16_t(count_ - count));
  EntriesChanged();
}

void TPage::InsertEntriesFrom(int at, const TPage& source, int first, int count) {
  assert(&source != this && source.KeyLength() == KeyLength());
  assert(at >= 1 && at <= count_ + 1 && first >= 1 && first + count - 1 <= source.count_);
  if (count <= 0) return;
  const uint16_t old = count_;
  SetEntryCount(uint16_t(old + count));
  if (at <= old) std::memmove(Entry(at + count), Entry(at), size_t(old - at + 1) * EntrySize());
  std::memcpy(Entry(at), source.Entry(first), size_t(count) * EntrySize());
  EntriesChanged();
}

void TPage::MoveEntries(TPage& source, int first, int count, TPage& dest, int at) {
  dest.InsertEntriesFrom(at, source, first, count);
  source.RemoveEntries(first, count);
}

}  // namespace korvel
