// TPage: one 4096-byte page of an index B-tree, held unpacked in memory by the page cache.
//
// Page on disk (integers little-endian):
//    0     1  page type: 0 root node, 1 inner node, 2 leaf, 3 root that is also a leaf
//    1     2  entry count (0 for a page on a free chain)
//    3     4  prior page on the same level (0 = none)
//    7     4  next page on the same level; on a free chain the next free page (0 = end)
//   11     2  used bytes: packed size of a compressed leaf's entries (at most 4083), else 0
//   13  4083  packed entries, the rest zero
// Packed entries (L = key length; pointer = record number in a leaf, child offset in a node):
//   node                key (L), child offset (4), subtree count (4)
//   leaf, mode 0        key (L), record number (4)
//   leaf, mode 1        prefix count P (2), key bytes P..L-1, record number (4)
//   leaf, mode 2        trailing count T (2), key without its last T zero bytes, record number (4)
//   leaf, mode 3        P (1), T (1), key bytes P..L-T-1, record number (4)
// The first entry of modes 1 and 3 has P = 0. Suffix rule (modes 2 and 3, non-unique secondary
// indexes): trailing zeros are counted only before the 4-byte row id suffix, which is always
// stored after the shortened key bytes; mode 3 stores bytes P..L-1 with T = 0 when L - P < 5.
//
// In memory every entry is unpacked to L + 12 bytes: key, pointer (signed 32), subtree count
// (signed 32, nodes only), prefix count (16), trailing count (16). The entry buffer first takes
// room for a full uncompressed leaf, grows beyond that in steps of 4083 bytes, is kept while the
// page object is reused, and is zero beyond the last entry.
// Kept image: in a list that keeps images (a sharing cursor's), a page about to change for the
// first time since it was loaded or saved packs itself first, when that packing is known to give
// the image the file holds (canonical: loaded from an image its packing reproduces, or saved);
// the writer hands that image to the file's write capture instead of reading the page back.
// Every change goes through a setter below, which keeps the image before it changes anything.
// Invariants: 0 <= pin count <= 64; a page is dirty exactly when it changed since it was loaded,
// reset or saved (setters mark it only when a value changes, entry changes always do); unless
// the compression is stale, the prefix/trailing counts and UsedBytes describe the current
// entries. Single-entry changes (insert, remove, new key) keep them current at the cost of two
// entries; bulk moves and count changes mark them stale for RecomputeCompression.
// Entry positions are 1-based. Used by one thread at a time (the index file's).
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/cache_links.h"
#include "engine/index/index_format.h"

namespace korvel {

class TPageList;

inline constexpr uint16_t kPageHeaderSize = 13;
inline constexpr uint16_t kPageEntryArea = 4083;  // kIndexPageSize - kPageHeaderSize
inline constexpr uint16_t kMaxPagePins = 64;

enum TPageType : uint8_t {
  ptRootNode = 0,
  ptNode = 1,
  ptLeaf = 2,
  ptRootLeaf = 3,
};

// The settings of the index a page belongs to, copied into the page when it is made or reset.
struct TPageSettings {
  int IndexNumber = 0;
  uint16_t KeyLength = 0;
  bool Descending = false;
  bool Unique = false;
  uint8_t Compression = 0;
  bool Encrypted = false;  // the image is scrambled with the records' key pair

  // Non-unique secondary indexes keep the 4 row id suffix bytes out of trailing-zero cutting.
  bool SuffixRule() const {
    return IndexNumber >= 1 && IndexNumber <= kMaxSecondaryIndexes && !Unique && KeyLength >= 4;
  }
};

// Most entries of one key length that fit a node / an uncompressed leaf.
constexpr uint16_t NodeCapacityFor(uint16_t keyLength) { return kPageEntryArea / (keyLength + 10); }
constexpr uint16_t LeafCapacityFor(uint16_t keyLength) { return kPageEntryArea / (keyLength + 6); }

class TPage {
 public:
  // fileName names the index file in errors and must outlive the page.
  TPage(const std::string& fileName, const TPageSettings& settings);
  ~TPage();
  TPage(const TPage&) = delete;
  TPage& operator=(const TPage&) = delete;

  // Takes a 4096-byte image (unscrambled first when encrypted). With empty the entries are not
  // read and the page has none. Raises 8965 when the entries do not fit the page or the key
  // length. Position 1, parent offset 0, clean.
  void LoadFromImage(const uint8_t* image, bool empty);
  // Writes the 4096-byte image (scrambled when encrypted); a freed page is written with entry
  // count 0 and no entries. Raises 8965 when the entries do not fit (a compressed leaf's
  // UsedBytes above 4083). Leaves the page clean.
  void SaveToImage(uint8_t* image);
  // SaveToImage, handing the kept image's block (nullptr when none was kept) to the caller, who
  // writes with it and then gives it back with GiveBackImageBlock: the image is not copied.
  [[nodiscard]] uint8_t* SaveTakingKeptImage(uint8_t* image);
  // A block SaveTakingKeptImage handed out goes back to the page's list (or is freed); nullptr
  // after.
  void GiveBackImageBlock(uint8_t*& block);
  // An empty page of the given index: no entries, no links, type 0, not freed, clean, no kept
  // image.
  void Reset(const TPageSettings& settings);
  // The 4096-byte image the file holds for the page, kept when it first changed (see above);
  // nullptr when none was kept. Loading, saving and resetting drop it.
  const uint8_t* KeptImage() const { return kept_; }
  void DropKeptImage();
  // Drops the kept image and what the page knew of its file image: it keeps no image until it
  // is loaded or saved again.
  void ForgetFileImage() {
    DropKeptImage();
    canonical_ = false;
  }
  // Resizes to n entries; entries after n are zero. Dirty when n changes.
  void SetEntryCount(uint16_t n);
  // Recomputes prefix/trailing counts and UsedBytes (compressed leaves; else UsedBytes 0) when
  // they are stale; nothing to do otherwise.
  void RecomputeCompression();
  // Raises 8965 when a 65th pin is asked for.
  void Pin();
  void Unpin();
  void ClearPins() { pins_ = 0; }
  // Node or uncompressed-leaf capacity; 0 for compressed leaves (bounded by bytes instead).
  uint16_t Capacity() const;
  // Leaf: the entry count; node: the sum of the subtree counts.
  int32_t KeyCount() const;
  // Node or uncompressed leaf above Capacity(), or compressed leaf above 4083 packed bytes
  // (recomputing the compression first when entries changed since).
  bool Overflows();

  // Header fields.
  uint8_t PageType() const { return type_; }
  void SetPageType(uint8_t type);
  uint16_t EntryCount() const { return count_; }
  uint32_t PriorPage() const { return prior_; }
  void SetPriorPage(uint32_t offset);
  uint32_t NextPage() const { return next_; }
  void SetNextPage(uint32_t offset);
  uint32_t UsedBytes() const { return used_; }
  bool IsLeaf() const { return type_ >= ptLeaf; }
  bool IsNode() const { return type_ < ptLeaf; }
  bool IsRoot() const { return type_ == ptRootNode || type_ == ptRootLeaf; }
  bool IsCompressedLeaf() const { return IsLeaf() && settings_.Compression > 0; }

  // Cache and tree-walk bookkeeping (never stored).
  uint32_t Offset() const { return offset_; }
  void SetOffset(uint32_t offset) { offset_ = offset; }
  uint32_t ParentOffset() const { return parent_; }
  void SetParentOffset(uint32_t offset) { parent_ = offset; }
  uint16_t Position() const { return position_; }
  void SetPosition(uint16_t position) { position_ = position; }
  uint16_t ScanPosition() const { return scan_; }
  void SetScanPosition(uint16_t position) { scan_ = position; }
  uint16_t PinCount() const { return pins_; }
  // When the cache last handed the page out, on the cache's own clock (for eviction).
  uint64_t LastUse() const { return lastUse_; }
  void SetLastUse(uint64_t tick) { lastUse_ = tick; }
  bool Dirty() const { return dirty_; }
  void MarkDirty() {
    if (!dirty_ && list_) NoteDirty();
    dirty_ = true;
  }
  bool Freed() const { return freed_; }
  // The page was put on a free chain: it is written with entry count 0.
  void MarkFreed();
  const TPageSettings& Settings() const { return settings_; }
  uint16_t KeyLength() const { return settings_.KeyLength; }

  // Entries, 1 <= i <= EntryCount().
  const uint8_t* Key(int i) const { return Entry(i); }
  // Inline: a walk reads a pointer per entry, a ranked descent sums the counts left of its path.
  int32_t Pointer(int i) const { return DecodeI32(Entry(i) + KeyLength() + kPointerAt); }
  int32_t SubtreeCount(int i) const { return DecodeI32(Entry(i) + KeyLength() + kSubtreeAt); }
  uint16_t PrefixCount(int i) const { return DecodeU16(Entry(i) + KeyLength() + kPrefixAt); }
  uint16_t TrailingCount(int i) const { return DecodeU16(Entry(i) + KeyLength() + kTrailingAt); }
  void SetKey(int i, const uint8_t* key);
  void SetPointer(int i, int32_t pointer);
  void SetSubtreeCount(int i, int32_t count);
  // Inserts before entry at (1..EntryCount()+1); later entries move up by one.
  void InsertEntry(int at, const uint8_t* key, int32_t pointer, int32_t subtreeCount);
  // Removes entries first..first+count-1; later entries move down.
  void RemoveEntry(int at) { RemoveEntries(at, 1); }
  void RemoveEntries(int first, int count);
  // Inserts copies of source's entries first..first+count-1 before entry at.
  // REQUIRES: the same key length; source is not this page.
  void InsertEntriesFrom(int at, const TPage& source, int first, int count);
  // Moves source's entries first..first+count-1 to dest before dest's entry at.
  static void MoveEntries(TPage& source, int first, int count, TPage& dest, int at);

 private:
  // Offsets inside an unpacked entry, after its L key bytes.
  static constexpr size_t kPointerAt = 0;
  static constexpr size_t kSubtreeAt = 4;
  static constexpr size_t kPrefixAt = 8;
  static constexpr size_t kTrailingAt = 10;
  size_t EntrySize() const { return size_t(settings_.KeyLength) + 12; }
  uint8_t* Entry(int i) { return entries_ + size_t(i - 1) * EntrySize(); }
  const uint8_t* Entry(int i) const { return entries_ + size_t(i - 1) * EntrySize(); }
  void EntriesChanged();
  // Called by every setter before it changes what the page packs to.
  void BeforeChange() {
    if (!dirty_ && canonical_ && !kept_) KeepImageIfWanted();
  }
  void KeepImageIfWanted();
  // The image SaveToImage writes, without recomputing stale compression or touching the marks.
  void PackImage(uint8_t* image) const;
  // Whether packing the page just loaded from image gives image back byte for byte.
  bool PacksBackTo(const uint8_t* plain) const;
  void ResizeEntries(uint16_t n);
  uint32_t PackedEntrySize(int i) const;
  void UpdateCompression(int first, int last, uint32_t oldBytes);
  [[noreturn]] void RaiseCorrupt() const;

  // Packing and unpacking (page_packing.cpp).
  void UnpackEntries(const uint8_t* image, uint16_t count);
  void UnpackCompressed(const uint8_t* image, uint16_t count);
  void PackEntries(uint8_t* image) const;
  void PackCompressed(uint8_t* image) const;
  uint32_t ComputeEntryCompression(int i);
  size_t SuffixBytes() const { return settings_.SuffixRule() ? 4 : 0; }

  friend class TPageList;
  void NoteDirty();
  TPageList* list_ = nullptr;  // the cache list holding the page, told when it turns dirty
  TCacheLinks<TPage> cacheLinks_;

  const std::string& fileName_;
  TPageSettings settings_;
  bool dirty_ = false;
  uint16_t pins_ = 0;
  uint32_t offset_ = 0;
  uint32_t parent_ = 0;
  uint32_t used_ = 0;
  uint64_t lastUse_ = 0;
  uint16_t count_ = 0;
  uint16_t position_ = 1;
  uint16_t scan_ = 1;
  uint32_t prior_ = 0;
  uint32_t next_ = 0;
  uint8_t type_ = 0;
  bool freed_ = false;
  bool compressionStale_ = false;  // entries changed since the last RecomputeCompression
  bool canonical_ = false;         // packing gives the image the page was loaded from or saved to
  uint8_t* kept_ = nullptr;        // engine memory, kIndexPageSize bytes, or none
  uint8_t* entries_ = nullptr;     // engine memory, allocated_ bytes
  size_t allocated_ = 0;
};

}  // namespace korvel
