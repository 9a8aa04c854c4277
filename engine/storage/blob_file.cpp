/*
 * Keeps the BLOB file's header image and the BLOBs open on it, and saves and frees their block
 * chains through TBlobBlockCache. Opening a BLOB reads its whole chain into memory, and reads,
 * writes and truncations then work only on that copy. A save sets owners, keeping a save point
 * that RevertSave restores. It then writes each modified value into newly allocated blocks and
 * queues the old chain, which ReleaseQueuedChains frees later. Free blocks form a list linked
 * through Next, with its head in the header. Operations pin blocks in the cache, and TBlockPins
 * unpins them when its scope ends, on a normal return or an exception.
 */
#include "engine/storage/blob_file.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/base/conversions.h"
#include "engine/base/index_owner.h"
#include "engine/base/scramble_settings.h"

namespace korvel {
namespace {

// Scoped: the blocks an operation pinned are given back however it ends.
class TBlockPins {
 public:
  explicit TBlockPins(TBlobFile& file) : file_(file) {}
  ~TBlockPins() { file_.UnpinAllBlocks(); }
  TBlockPins(const TBlockPins&) = delete;
  TBlockPins& operator=(const TBlockPins&) = delete;

 private:
  TBlobFile& file_;
};

}  // namespace

void TBlobHeader::InitNew() {
  // All bytes are zeroed, so the free list is empty. The end offset sits just past the header,
  // where the first block will be appended. The header is marked modified so that WriteBlobHeader
  // writes it.
  bytes_.fill(0);
  SetVersion(kBlobFormatVersion);
  SetEndOffset(uint32_t(kBlobHeaderSize));
  SetModified(true);
}

std::string TBlobFile::BuildFileName(const std::string& name) {
  return TableFileName(name, ".BLB");
}

// Without an owning table, nothing is scrambled.
bool TBlobFile::Encrypted() const { return owner_ && owner_->IsEncrypted(); }

void TBlobFile::CreateFile() {
  TFileHandler::CreateFile();
  header_.InitNew();
  locks_ = {};
}

void TBlobFile::Open() {
  if (IsOpen()) return;
  // A block of 18 bytes or less has no room for data: such a size comes only from a damaged
  // data header, and no chain could be read or written with it.
  if (blockSize_ <= kBlobBlockHeaderSize)
    RaiseEngineError(kErrBlobDefinition, dataFileName_, {}, "block size " + std::to_string(blockSize_));
  // The open BLOB lists are cleared so that no handle from an earlier opening survives. If reading
  // the header or the version check fails, the file is closed again before the error passes on.
  TFileHandler::Open();
  locks_ = {};
  open_.clear();
  savePoint_.clear();
  queued_.clear();
  try {
    ReadBlobHeader();
    if (header_.Version() != kBlobFormatVersion) Raise(kErrWrongVersion);
    cache_.Open(blockSize_);
  } catch (...) {
    TFileHandler::Close();
    throw;
  }
}

void TBlobFile::Close() {
  // Open BLOBs are dropped without saving. Locks are given back only while the file is still open.
  open_.clear();
  savePoint_.clear();
  queued_.clear();
  cache_.Close();
  if (IsOpen()) {
    UnlockReadSlot(*this, locks_);
    UnlockWriteRange(*this, locks_);
  }
  locks_ = {};
  TFileHandler::Close();
}

uint32_t TBlobFile::MaxBlobLength() const {
  // The blocks that can start below the file limit are counted with +1, each holding B - 18 data
  // bytes, and the total is capped at INT32_MAX. For example, if (limit - header)/B were 1000, the
  // count would be 1001 blocks.
  const uint64_t blocks = (uint64_t(kBlobFileLimit) - kBlobHeaderSize) / blockSize_ + 1;
  const uint64_t bytes = blocks * (uint64_t(blockSize_) - kBlobBlockHeaderSize);
  return uint32_t(std::min<uint64_t>(bytes, uint64_t(INT32_MAX)));
}

void TBlobFile::ReadBlobHeader() {
  Seek(0, 0);
  // A short read is not allowed here. The image is unscrambled in place and matches the file, so
  // it is marked not modified.
  Read(header_.Bytes(), int32_t(kBlobHeaderSize), false);
  if (Encrypted()) ScramblePiece(header_.Bytes(), kBlobHeaderSize, ScrambleSettings().Records);
  header_.SetModified(false);
}

void TBlobFile::WriteBlobHeader(bool force) {
  if (!force && !header_.Modified()) return;
  // The counter wraps from the largest value to the smallest, as the other headers' do.
  header_.SetChangeCounter(int32_t(uint32_t(header_.ChangeCounter()) + 1u));
  // A copy is scrambled and written, so the in-memory image stays plain.
  TBlobHeader image = header_;
  image.SetModified(false);
  if (Encrypted()) ScramblePiece(image.Bytes(), kBlobHeaderSize, ScrambleSettings().Records);
  Seek(0, 0);
  Write(image.Bytes(), int32_t(kBlobHeaderSize));
  header_.SetModified(false);
}

bool TBlobFile::BlobHeaderChanged() {
  uint8_t counter[4];
  Seek(0, 0);
  // Only the change counter is read. When it differs, the whole header is read again and every
  // cached block is forgotten, because another process may have rewritten any of them.
  Read(counter, 4, false);
  if (Encrypted()) ScramblePiece(counter, 4, ScrambleSettings().Records);
  if (DecodeI32(counter) == header_.ChangeCounter()) return false;
  ReadBlobHeader();
  cache_.InvalidateBlocks();
  return true;
}

// --- the block host -----------------------------------------------------------------------------

bool TBlobFile::BlocksChangedBeforeRead() {
  // The check runs only for a table that does not use strict change detection, and the owner's
  // BeginRead makes it.
  return owner_ && !owner_->StrictChangeDetection() && owner_->BeginRead();
}

int32_t TBlobFile::ReadBlockBytes(uint32_t offset, uint8_t* bytes, int32_t count) {
  Seek(offset, 0);
  // Short reads are allowed only on an exclusive file, as the host contract requires.
  return Read(bytes, count, Exclusive());
}

void TBlobFile::WriteBlockBytes(uint32_t offset, const uint8_t* bytes, int32_t count) {
  Seek(offset, 0);
  Write(bytes, count);
}

void TBlobFile::RaiseBlockError(uint16_t code, const std::string& where) const {
  RaiseEngineError(code, FileName(), {}, where);
}

void TBlobFile::RaiseFileFull() const { RaiseEngineError(kErrDataFileFull, dataFileName_); }

void TBlobFile::RaiseCorruptChain(uint32_t owner, const std::string& what) const {
  TBlobFile::RaiseBlockError(kErrBlobBuffersCorrupt, RecordWhere(int32_t(owner)) + ": " + what);
}

void TBlobFile::Report(const std::string& message) const {
  // Messages are cut to 255 characters and dropped when no log is set.
  if (log_) log_(message.substr(0, 255));
}

bool TBlobFile::ValidPointer(uint32_t p) const {
  // Only block starts H, H+B, H+2B and so on, below the end offset, pass, where H is the header
  // size. Zero and the end offset itself fail.
  return p >= kBlobHeaderSize && p < header_.EndOffset() && (p - kBlobHeaderSize) % blockSize_ == 0;
}

uint32_t TBlobFile::BlocksFor(uint32_t length) const {
  const uint32_t data = cache_.DataSize();
  // Ceiling division. With B = 512 there are 494 data bytes per block, so a length of 1000 needs 3
  // blocks, 988 needs 2 and 0 needs 0.
  return length / data + (length % data != 0 ? 1 : 0);
}

void TBlobFile::CheckLength(uint64_t length) const {
  if (length > MaxBlobLength())
    RaiseBlockError(kErrInvalidBlobLength, "length " + std::to_string(length) + " beyond " +
                                               std::to_string(MaxBlobLength()));
}

TBlobBlock* TBlobFile::ChainBlock(uint32_t offset, uint32_t count) {
  bool restart = false;
  TBlobBlock* block = cache_.GetBlock(offset, count > 1, count, restart);
  while (restart) block = cache_.GetBlock(offset, count > 1, count, restart);
  return block;
}

// --- open BLOBs -----------------------------------------------------------------------------------

int32_t TBlobFile::NewHandle() {
  do {
    // Handles run from 1 to INT32_MAX and wrap back to 1, skipping those in use, so a negated
    // handle is always a negative reference.
    lastHandle_ = lastHandle_ == INT32_MAX ? 1 : lastHandle_ + 1;
  } while (FindBlob(lastHandle_));
  return lastHandle_;
}

const TBlobBuffer* TBlobFile::FindBlob(int32_t handle) const {
  for (const auto& blob : open_)
    if (blob->Handle == handle) return blob.get();
  return nullptr;
}

TBlobBuffer& TBlobFile::Blob(int32_t handle) {
  // FindBlob is const, so its result is made writable again here. An unknown handle raises.
  if (const TBlobBuffer* blob = FindBlob(handle)) return const_cast<TBlobBuffer&>(*blob);
  Raise(kErrInvalidBlobHandle);
}

int32_t TBlobFile::OpenBlob(uint32_t firstBlock, uint16_t fieldNumber, uint32_t ownerRecord,
                            uint8_t mode) {
  // The limit is checked before a handle is taken. A first block of 0 gives an empty value without
  // reading. If loading raises, the buffer is dropped and no handle stays registered.
  if (open_.size() >= kMaxOpenBlobs) Raise(kErrTooManyBlobs);
  auto blob = std::make_unique<TBlobBuffer>();
  blob->Handle = NewHandle();
  blob->FieldNumber = fieldNumber;
  blob->FirstBlock = firstBlock;
  blob->OwnerRecord = ownerRecord;
  blob->Mode = mode;
  if (firstBlock != 0) LoadBlob(*blob);
  open_.push_back(std::move(blob));
  return open_.back()->Handle;
}

int32_t TBlobFile::OpenBlobCopy(uint32_t firstBlock, uint16_t fieldNumber) {
  if (!ValidPointer(firstBlock)) Raise(kErrInvalidBlobOffset);
  uint32_t owner = 0;
  {
    TBlockPins pins(*this);
    // The owner comes from the chain's own first block, so the load's owner check passes. The pins
    // are released before OpenBlob pins again.
    owner = ChainBlock(firstBlock, 1)->OwnerRecord;
  }
  return OpenBlob(firstBlock, fieldNumber, owner, kBlobRead);
}

void TBlobFile::LoadBlob(TBlobBuffer& blob) {
  TBlockPins pins(*this);
  while (!TryLoadBlob(blob)) cache_.UnpinAllBlocks();
}

// False when a read found another user's change: the load starts again.
bool TBlobFile::TryLoadBlob(TBlobBuffer& blob) {
  if (!ValidPointer(blob.FirstBlock))
    RaiseCorruptChain(blob.OwnerRecord, "first block " + std::to_string(blob.FirstBlock) +
                                            " lies outside the BLOB file");
  bool restart = false;
  // The first block is read with the blocks after it: a value's chain usually follows its first
  // block, and in a table filled in order the next records' chains follow it.
  TBlobBlock* block = cache_.GetBlock(blob.FirstBlock, true, cache_.ReadAheadLimit(), restart);
  if (restart) return false;
  // A first block owned by another record yields an empty value in read mode; any other mode
  // treats this as damage.
  if (block->OwnerRecord != blob.OwnerRecord) {
    if (blob.Mode != kBlobRead)
      RaiseCorruptChain(blob.OwnerRecord, "block " + std::to_string(blob.FirstBlock) +
                                              " belongs to record " +
                                              std::to_string(block->OwnerRecord));
    blob.Data.clear();
    return true;
  }
  const uint32_t length = block->BlobLength;
  // A length the file cannot hold is a damaged first block: the chain ends before it.
  const uint64_t fileBytes = uint64_t(header_.EndOffset() - kBlobHeaderSize) / blockSize_ *
                             cache_.DataSize();
  if (length > fileBytes || length > MaxBlobLength()) Raise(kErrEndOfBlob);
  blob.Data.assign(length, 0);
  // Remembers every block visited, so a chain that loops back is caught instead of being read
  // forever.
  std::unordered_set<uint32_t> visited{blob.FirstBlock};
  uint32_t copied = 0;
  for (;;) {
    const uint32_t take =
        std::min({cache_.DataSize(), length - copied, uint32_t(block->UsedBytes)});
    // An empty value has no buffer to copy into (memcpy must not see a null pointer).
    if (take != 0) std::memcpy(blob.Data.data() + copied, block->Data.data(), take);
    copied += take;
    if (copied >= length || block->Next == 0) break;
    const uint32_t next = block->Next;
    if (!ValidPointer(next))
      RaiseCorruptChain(blob.OwnerRecord, "invalid pointer " + std::to_string(next));
    if (!visited.insert(next).second)
      RaiseCorruptChain(blob.OwnerRecord, "the chain runs into itself at " + std::to_string(next));
    cache_.ReleaseBlock(block);
    // Read-ahead asks only for the blocks still needed.
    block = cache_.GetBlock(next, true, BlocksFor(length - copied), restart);
    if (restart) return false;
  }
  cache_.ReleaseBlock(block);
  if (copied != length) Raise(kErrEndOfBlob);
  // The buffer now matches the file, so closing it or saving it writes nothing.
  blob.Modified = false;
  return true;
}

uint32_t TBlobFile::CloseBlob(int32_t handle) {
  // Blob raises for an unknown handle before the erase, so find_if always finds the buffer.
  // Unsaved changes are discarded.
  const uint32_t first = Blob(handle).FirstBlock;
  open_.erase(std::find_if(open_.begin(), open_.end(),
                           [handle](const auto& blob) { return blob->Handle == handle; }));
  return first;
}

bool TBlobFile::ReadBlob(int32_t handle, uint32_t offset, uint32_t count, void* dest,
                         uint32_t& bytesRead) {
  const TBlobBuffer& blob = Blob(handle);
  const uint64_t length = blob.Data.size();
  // The sum is taken in 64 bits so it cannot wrap. With a length of 100, offset 90 and count 20
  // give 10 bytes and false, and offset 120 gives 0 bytes and false.
  const bool whole = uint64_t(offset) + count <= length;
  bytesRead = whole ? count : offset >= length ? 0 : uint32_t(length - offset);
  if (bytesRead > 0) std::memcpy(dest, blob.Data.data() + offset, bytesRead);
  return whole;
}

void TBlobFile::WriteBlob(int32_t handle, uint32_t offset, uint32_t count, const void* source) {
  TBlobBuffer& blob = Blob(handle);
  // The end is checked against the largest length before the buffer grows. A gap is zero-filled:
  // writing 5 bytes at offset 20 into 10 bytes leaves bytes 10 to 19 zero.
  const uint64_t end = uint64_t(offset) + count;
  CheckLength(end);
  if (end > blob.Data.size()) blob.Data.resize(size_t(end), 0);
  if (count > 0) std::memcpy(blob.Data.data() + offset, source, count);
  blob.Modified = true;
}

void TBlobFile::TruncateBlob(int32_t handle, uint32_t length) {
  TBlobBuffer& blob = Blob(handle);
  // An unchanged length leaves the buffer unmodified. A larger length zero-fills the new bytes.
  // Length 0 swaps the buffer out so its memory is freed.
  if (length == blob.Data.size()) return;
  CheckLength(length);
  if (length == 0) {
    std::vector<uint8_t>().swap(blob.Data);
  } else {
    blob.Data.resize(length, 0);
  }
  blob.Modified = true;
}

uint32_t TBlobFile::GetBlobLength(int32_t handle) const {
  const TBlobBuffer* blob = FindBlob(handle);
  if (!blob) Raise(kErrInvalidBlobHandle);
  return uint32_t(blob->Data.size());
}

// --- saving ---------------------------------------------------------------------------------------

void TBlobFile::SetBlobOwner(const std::vector<int32_t>& handles, uint32_t recordNumber) {
  // Each call replaces the save point, so RevertSave undoes only the latest save.
  savePoint_.clear();
  for (int32_t handle : handles) {
    TBlobBuffer& blob = Blob(handle);
    savePoint_.push_back({handle, blob.FirstBlock, blob.OwnerRecord, blob.Modified});
    if (blob.OwnerRecord == recordNumber) continue;
    // A value read from another record's chain (a record copied into a new one) gets a chain
    // of its own: two records never share blocks.
    if (blob.FirstBlock != 0) {
      // The chain belongs to another record, so dropping its first block also keeps SaveBlob from
      // queueing it for release. An empty value needs no chain and so is not marked modified.
      blob.FirstBlock = 0;
      blob.Modified = !blob.Data.empty();
    }
    blob.OwnerRecord = recordNumber;
  }
}

void TBlobFile::RevertSave() {
  // Handles closed since the save are skipped. Only the first block, owner and modified flag come
  // back, so a later save writes the value again.
  for (const TSavedBlob& saved : savePoint_) {
    if (!FindBlob(saved.Handle)) continue;
    TBlobBuffer& blob = Blob(saved.Handle);
    blob.FirstBlock = saved.FirstBlock;
    blob.OwnerRecord = saved.OwnerRecord;
    blob.Modified = saved.Modified;
  }
  savePoint_.clear();
}

void TBlobFile::SaveBlobs(const std::vector<int32_t>& handles) {
  std::vector<TBlobBuffer*> modified;
  for (int32_t handle : handles) {
    TBlobBuffer& blob = Blob(handle);
    if (!blob.Modified) continue;
    // Every modified value in one call must share an owner, and this is checked before any block
    // is written. Unmodified values keep their chains.
    if (!modified.empty() && modified.front()->OwnerRecord != blob.OwnerRecord)
      RaiseCorruptChain(blob.OwnerRecord, "modified BLOBs of different records");
    modified.push_back(&blob);
  }
  TBlockPins pins(*this);
  for (TBlobBuffer* blob : modified) {
    SaveBlob(*blob);
    blob->Modified = false;
  }
}

void TBlobFile::QueueChainRelease(uint32_t first, uint32_t owner) {
  // A first block of 0 means no chain, so nothing is queued.
  if (first != 0) queued_.push_back({first, owner});
}

void TBlobFile::DropQueuedReleases(size_t keep) {
  // Keeps the first keep entries, dropping the releases queued after that point.
  if (queued_.size() > keep) queued_.resize(keep);
}

void TBlobFile::ReleaseQueuedChains() {
  // Taken out first: when a release fails, the caller takes the files back to where the records
  // still name these chains, so none of them may be freed later.
  std::vector<TQueuedRelease> chains;
  chains.swap(queued_);
  for (const TQueuedRelease& chain : chains) ReleaseBlobChain(chain.First, chain.Owner);
}

void TBlobFile::ReleaseBlobChain(uint32_t first, uint32_t owner) {
  if (first == 0) return;
  const std::string invalid = "Invalid intra-block pointer in BLOB file for physical record # " +
                              std::to_string(owner) + ", error fixed";
  // A bad first pointer or a block owned by another record is only reported, and nothing is freed.
  // The block count comes from the first block's BlobLength and feeds read-ahead.
  if (!ValidPointer(first)) return Report(invalid);
  TBlockPins pins(*this);
  TBlobBlock* block = ChainBlock(first, 1);
  if (block->OwnerRecord != owner) return Report(invalid);
  FreeBlockChain(block, owner, BlocksFor(block->BlobLength));
}

// The value goes into new blocks, never over its old chain: until the record naming the new chain
// is in the file, the one it names now must stay whole. The old chain is queued for release.
void TBlobFile::SaveBlob(TBlobBuffer& blob) {
  // The old first block is queued even when it is 0, which QueueChainRelease ignores. With 494
  // data bytes per block, a length of 1000 fills blocks of 494, 494 and 12 bytes. The last block's
  // Next stays 0 from Clear.
  const uint32_t length = uint32_t(blob.Data.size());
  const uint32_t owner = blob.OwnerRecord;
  QueueChainRelease(blob.FirstBlock, owner);
  blob.FirstBlock = 0;
  if (length == 0) return;
  TBlobBlock* block = AllocateBlock();
  blob.FirstBlock = block->Offset;
  block->OwnerRecord = owner;
  block->BlobLength = length;
  for (uint32_t placed = 0;;) {
    const uint32_t take = std::min(cache_.DataSize(), length - placed);
    std::memcpy(block->Data.data(), blob.Data.data() + placed, take);
    block->UsedBytes = uint16_t(take);
    placed += take;
    if (placed == length) break;
    TBlobBlock* next = AllocateBlock();
    block->Next = next->Offset;
    next->Prior = block->Offset;
    next->OwnerRecord = owner;
    // Each block is unpinned once its successor is linked.
    cache_.ReleaseBlock(block);
    block = next;
  }
  cache_.ReleaseBlock(block);
}

TBlobBlock* TBlobFile::AllocateBlock() {
  // The head of the free list is taken when there is one, and the head moves to its Next.
  // Otherwise the end offset is asked for, which makes the cache append a new block and move the
  // end offset. The block comes back cleared, dirty so that a flush writes it, and pinned.
  const uint32_t head = header_.FreeBlockHead();
  if (head != 0 && !ValidPointer(head))
    RaiseBlockError(kErrBlobBuffersCorrupt, "free chain head " + std::to_string(head));
  TBlobBlock* block = ChainBlock(head != 0 ? head : header_.EndOffset(), 1);
  if (head != 0) {
    if (block->Next != 0 && !ValidPointer(block->Next))
      RaiseBlockError(kErrBlobBuffersCorrupt, "free block " + std::to_string(head) +
                                                  " points at " + std::to_string(block->Next));
    header_.SetFreeBlockHead(block->Next);
    header_.SetModified(true);
  }
  block->Clear();
  block->Dirty = true;
  return block;
}

void TBlobFile::FreeBlock(TBlobBlock& block) {
  // Pushes the block onto the free list. Its owner and data are left as they were, and the header
  // is marked modified only when the head changes.
  block.Next = header_.FreeBlockHead();
  block.Dirty = true;
  if (header_.FreeBlockHead() != block.Offset) {
    header_.SetFreeBlockHead(block.Offset);
    header_.SetModified(true);
  }
}

// Walks the chain from x, freeing each block once its successor has been checked for a valid
// offset, a first visit and the same owner. At the first failed check the chain is cut at x, the
// fault is reported and the rest is left alone. count holds the blocks still expected, passed on
// for read-ahead, with at least 1.
void TBlobFile::FreeBlockChain(TBlobBlock* x, uint32_t owner, uint32_t count) {
  const std::string record = std::to_string(owner);
  std::unordered_set<uint32_t> visited{x->Offset};
  while (x->Next != 0) {
    if (count > 0) --count;
    const uint32_t next = x->Next;
    if (!ValidPointer(next)) {
      Report("Invalid intra-block pointer in BLOB file for physical record # " + record +
             ", error fixed");
      x->Next = 0;
      break;
    }
    if (visited.count(next)) {
      Report("Recursive intra-block pointer in BLOB file for physical record # " + record +
             ", error fixed");
      x->Next = 0;
      break;
    }
    TBlobBlock* y = ChainBlock(next, std::max<uint32_t>(count, 1));
    if (y->OwnerRecord != owner) {
      Report("Invalid intra-block pointer in BLOB file for physical record # " + record +
             ", error fixed");
      cache_.ReleaseBlock(y);
      x->Next = 0;
      break;
    }
    visited.insert(next);
    FreeBlock(*x);
    cache_.ReleaseBlock(x);
    x = y;
  }
  FreeBlock(*x);
  cache_.ReleaseBlock(x);
}

}  // namespace korvel
