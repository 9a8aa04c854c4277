/*
 * Caches blocks of a BLOB file in a list ordered by recency, most recent first, with a map from
 * file offset to list position. GetBlock returns a pinned block: one already cached, a fresh one
 * appended at the header's end offset, or one read from the file as part of a span. ReleaseBlock
 * drops the pin. Dirty, pinned and Refreshing blocks are never reused for another offset.
 * FlushBlocks writes dirty blocks back in runs of adjacent offsets. A block's file image is its
 * header followed by its data, and each piece is scrambled on its own when the host reports
 * scrambled blocks.
 */
#include "engine/storage/blob_block_cache.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/base/coding.h"
#include "engine/base/errors.h"
#include "engine/base/scramble_settings.h"
#include "engine/storage/blob_file.h"

namespace korvel {

// Zeroes the header fields and the data but keeps the data buffer's size.
void TBlobBlock::Clear() {
  Prior = Next = 0;
  UsedBytes = 0;
  OwnerRecord = BlobLength = 0;
  std::fill(Data.begin(), Data.end(), uint8_t(0));
}

void TBlobBlock::DecodeHeader(const uint8_t* bytes) {
  Prior = DecodeU32(bytes);
  Next = DecodeU32(bytes + 4);
  UsedBytes = DecodeU16(bytes + 8);
  OwnerRecord = DecodeU32(bytes + 10);
  BlobLength = DecodeU32(bytes + 14);
}

void TBlobBlock::EncodeHeader(uint8_t* bytes) const {
  EncodeU32(bytes, Prior);
  EncodeU32(bytes + 4, Next);
  EncodeU16(bytes + 8, UsedBytes);
  EncodeU32(bytes + 10, OwnerRecord);
  EncodeU32(bytes + 14, BlobLength);
}

// Drops every block before taking the new size, so no buffer of the old size stays. The cache
// holds kBlobCacheBytes / blockSize blocks, at most kMaxCachedBlocks.
void TBlobBlockCache::Open(uint16_t blockSize) {
  FreeAllBlocks();
  blockSize_ = blockSize;
  capacity_ = std::min<size_t>(kBlobCacheBytes / blockSize, kMaxCachedBlocks);
}

TBlobBlock* TBlobBlockCache::Find(uint32_t offset) {
  auto it = byOffset_.find(offset);
  return it == byOffset_.end() ? nullptr : &*it->second;
}

// The check comes before the increment, so a block stops at kMaxBlockPins pins.
void TBlobBlockCache::Pin(TBlobBlock& block) {
  if (block.Pins >= kMaxBlockPins)
    host_.RaiseBlockError(kErrBlobBuffersCorrupt,
                          LimitReached("block " + std::to_string(block.Offset) + " pinned 64 times"));
  ++block.Pins;
}

// The block stays in the list as a free slot with offset 0, and its data and dirty mark are
// dropped without a write.
void TBlobBlockCache::Forget(TBlobBlock& block) {
  if (block.Offset != 0) byOffset_.erase(block.Offset);
  block.Offset = 0;
  block.Pins = 0;
  block.Dirty = false;
  block.Refreshing = false;
  block.Clear();
}

// The returned slot has offset 0 and is not in the map. It sits at the front of the list, so
// callers record blocks_.begin() for it once they set its offset.
TBlobBlock* TBlobBlockCache::TryTakeSlot() {
  if (blocks_.size() < capacity_) {
    blocks_.emplace_front();
    blocks_.front().Data.assign(DataSize(), 0);
    return &blocks_.front();
  }
  // Scans from least to most recently used and reuses the first block that is not dirty, pinned or
  // refreshing.
  for (auto it = blocks_.end(); it != blocks_.begin();) {
    --it;
    if (it->Dirty || it->Pins != 0 || it->Refreshing) continue;
    Forget(*it);
    MoveToFront(it);
    return &blocks_.front();
  }
  return nullptr;
}

TBlobBlock& TBlobBlockCache::TakeSlot() {
  TBlobBlock* slot = TryTakeSlot();
  // FlushBlocks returns true only when it wrote something, and only then can a retry find a slot
  // that was dirty before.
  if (!slot && FlushBlocks()) slot = TryTakeSlot();
  if (!slot)
    host_.RaiseBlockError(kErrBlobBuffersCorrupt, LimitReached("no free block buffer"));
  return *slot;
}

TBlobBlock* TBlobBlockCache::GetBlock(uint32_t offset, bool readAhead, uint32_t count,
                                      bool& restart) {
  restart = false;
  if (offset == 0) return nullptr;
  // The end offset is one block past the last block, so a request for it appends a new block and
  // moves the end one block further.
  if (offset == header_.EndOffset()) {
    if (offset > kBlobFileLimit) host_.RaiseFileFull();
    TBlobBlock& block = TakeSlot();
    block.Offset = offset;
    byOffset_[offset] = blocks_.begin();
    Pin(block);
    header_.SetEndOffset(offset + blockSize_);
    header_.SetModified(true);
    return &block;
  }
  if (TBlobBlock* cached = Find(offset)) {
    Pin(*cached);
    MoveToFront(byOffset_[offset]);
    return cached;
  }
  if (host_.BlocksChangedBeforeRead()) {
    restart = true;
    return nullptr;
  }
  uint32_t n = 1;
  if (readAhead) {
    // Example: with blockSize 512, end offset 10240 and offset 9216, toEnd is 2, so at most 2
    // blocks are read whatever count asks for. capacity_ / 2 means one span takes at most half the
    // slots.
    const uint32_t toEnd = offset < header_.EndOffset() ? (header_.EndOffset() - offset) / blockSize_ : 1;
    n = std::max<uint32_t>(1, std::min({ReadAheadLimit(), count, toEnd, uint32_t(capacity_ / 2)}));
  }
  return ReadBlocks(offset, n);
}

void TBlobBlockCache::Fill(TBlobBlock& block, const uint8_t* image) {
  uint8_t header[kBlobBlockHeaderSize];
  std::memcpy(header, image, kBlobBlockHeaderSize);
  std::memcpy(block.Data.data(), image + kBlobBlockHeaderSize, DataSize());
  if (host_.BlocksScrambled()) {
    ScramblePiece(header, kBlobBlockHeaderSize, ScrambleSettings().Records);
    ScramblePiece(block.Data.data(), DataSize(), ScrambleSettings().Records);
  }
  block.DecodeHeader(header);
}

TBlobBlock* TBlobBlockCache::ReadBlocks(uint32_t offset, uint32_t count) {
  std::vector<uint8_t> bytes(size_t(count) * blockSize_);
  // Blocks of the span already cached are marked, so that taking slots for the others never
  // reuses them while the span is filled.
  for (uint32_t k = 0; k < count; ++k)
    if (TBlobBlock* cached = Find(offset + k * blockSize_)) cached->Refreshing = true;
  const int32_t got = host_.ReadBlockBytes(offset, bytes.data(), int32_t(bytes.size()));
  // A failed read (a negative result) counts as 0 blocks, and a short read counts only its whole
  // blocks.
  const uint32_t read = uint32_t(std::max(got, 0)) / blockSize_;
  TBlobBlock* wanted = nullptr;
  // Filled from the far end, so that the requested block ends at the front of the cache.
  for (uint32_t k = read; k-- > 0;) {
    const uint32_t at = offset + k * blockSize_;
    TBlobBlock* block = Find(at);
    if (block) {
      block->Refreshing = false;
      // Dirty or pinned cached blocks keep their contents instead of taking the file bytes.
      if (!block->Dirty && block->Pins == 0) Fill(*block, &bytes[size_t(k) * blockSize_]);
      MoveToFront(byOffset_[at]);
    } else {
      block = &TakeSlot();
      block->Offset = at;
      byOffset_[at] = blocks_.begin();
      Fill(*block, &bytes[size_t(k) * blockSize_]);
    }
    if (k == 0) wanted = block;
  }
  for (uint32_t k = read; k < count; ++k)
    if (TBlobBlock* cached = Find(offset + k * blockSize_)) cached->Refreshing = false;
  // When not even the first block was read, wanted stays null and the request fails.
  if (!wanted)
    host_.RaiseBlockError(kErrBlobBuffersCorrupt,
                          "block " + std::to_string(offset) + " lies beyond the end of the file");
  Pin(*wanted);
  return wanted;
}

void TBlobBlockCache::ReleaseBlock(TBlobBlock* block) {
  if (block && block->Pins > 0) --block->Pins;
}

void TBlobBlockCache::UnpinAllBlocks() {
  for (TBlobBlock& block : blocks_) block.Pins = 0;
}

bool TBlobBlockCache::FlushBlocks() {
  std::vector<TBlobBlock*> dirty;
  for (TBlobBlock& block : blocks_)
    if (block.Dirty && block.Pins == 0 && !block.Refreshing && block.Offset != 0)
      dirty.push_back(&block);
  if (dirty.empty()) return false;
  // Example: dirty offsets 1024, 1536 and 2560 with blockSize 512 make two runs, 1024 and 1536 in
  // one write and 2560 in another.
  std::sort(dirty.begin(), dirty.end(),
            [](const TBlobBlock* a, const TBlobBlock* b) { return a->Offset < b->Offset; });
  std::vector<uint8_t> run;
  for (size_t first = 0; first < dirty.size();) {
    size_t end = first + 1;
    while (end < dirty.size() && dirty[end]->Offset == dirty[end - 1]->Offset + blockSize_) ++end;
    run.assign((end - first) * blockSize_, 0);
    for (size_t k = first; k < end; ++k) {
      uint8_t* image = &run[(k - first) * blockSize_];
      dirty[k]->EncodeHeader(image);
      std::memcpy(image + kBlobBlockHeaderSize, dirty[k]->Data.data(), DataSize());
      if (host_.BlocksScrambled()) {
        ScramblePiece(image, kBlobBlockHeaderSize, ScrambleSettings().Records);
        ScramblePiece(image + kBlobBlockHeaderSize, DataSize(), ScrambleSettings().Records);
      }
    }
    host_.WriteBlockBytes(dirty[first]->Offset, run.data(), int32_t(run.size()));
    // Dirty marks clear only after the write of their run has been issued.
    for (size_t k = first; k < end; ++k) dirty[k]->Dirty = false;
    first = end;
  }
  return true;
}

void TBlobBlockCache::InvalidateBlocks() {
  // Every block is forgotten, dirty and pinned ones too, so their unwritten changes are dropped.
  for (TBlobBlock& block : blocks_) Forget(block);
}

void TBlobBlockCache::FreeAllBlocks() {
  blocks_.clear();
  byOffset_.clear();
  TrimBlockCache();
}

void TBlobBlockCache::TrimBlockCache() {
  auto it = blocks_.end();
  // Trims from the least recent end and skips blocks it may not drop, so the list can stay above
  // capacity when only such blocks remain.
  while (blocks_.size() > capacity_ && it != blocks_.begin()) {
    --it;
    if (it->Dirty || it->Pins != 0 || it->Refreshing) continue;
    if (it->Offset != 0) byOffset_.erase(it->Offset);
    it = blocks_.erase(it);
  }
}

void TBlobBlockCache::CheckInvariants() const {
  auto fail = [](const std::string& what) { throw std::logic_error("BLOB block cache: " + what); };
  size_t withOffset = 0;
  for (const TBlobBlock& block : blocks_) {
    if (block.Pins > kMaxBlockPins) fail("a block pinned more than 64 times");
    if (block.Data.size() != DataSize()) fail("a block buffer of the wrong size");
    if (block.Offset == 0) {
      if (block.Dirty) fail("a reset block marked dirty");
      continue;
    }
    ++withOffset;
    // Block offsets lie at kBlobHeaderSize plus a whole number of blocks.
    if (block.Offset < kBlobHeaderSize || (block.Offset - kBlobHeaderSize) % blockSize_ != 0)
      fail("block offset " + std::to_string(block.Offset) + " is no block boundary");
    if (block.Offset >= header_.EndOffset())
      fail("block " + std::to_string(block.Offset) + " lies at or beyond the end offset");
    auto it = byOffset_.find(block.Offset);
    if (it == byOffset_.end() || &*it->second != &block)
      fail("block " + std::to_string(block.Offset) + " cached twice or not found");
  }
  // Each block with an offset was found in the map pointing at itself, so equal counts mean the
  // map holds no extra entries.
  if (withOffset != byOffset_.size()) fail("the offset map names blocks the list does not hold");
}

}  // namespace korvel
