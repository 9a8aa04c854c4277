// TIndexSlots: the 32 descriptor slots of an index file's header image (index_format.h), which of
// them is the current index, the decoded settings (descriptor, key layout, page settings) of the
// slots in use, and the header fields the B-trees move: roots, free-chain heads, the end offset
// and the count of active records.
//
// Ownership: owned by its index file, which owns the header image and moves it to and from the
// file (a read or a write leaves the modified mark 0). The slots read the image and change it
// only through the operations below, which keep the modified mark's rule: every change of a root,
// a free-chain head, the end offset or the record count sets it; setting a value it already has
// changes nothing. The table (TIndexOwner) gives the fields, locale and encryption that the
// settings are made from; the file name is what errors name.
// Slots: 0 the primary index (empty when the header says there is none), 1..SecondaryCount
// secondary indexes, 31 the deleted records ("Sys Deleted"). Index 255, and 0 without a primary
// index, is physical order: no descriptor applies, and the settings stay those of the index
// selected before.
// Invariants (CheckInvariants):
//   - the current index is a slot 0..31 or 255; the secondary count is at most 30;
//   - the end offset is a whole number of pages, at least one past the header; every root and
//     free-chain head of a slot in use is 0 or a page below the end offset;
//   - the current settings are those of the current index's slot (in physical order, of the
//     slot selected before): descriptor key length, layout key length and the slot's key length
//     agree, and the layout names that slot; so does every kept slot's;
// The offsets are read from the header image: they hold for every header this process wrote
// and for a sound file (damage read from a file is met, as 8965, where a page is used).
// One thread at a time (the index file's).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/index/index_format.h"
#include "engine/index/key.h"
#include "engine/index/page.h"

namespace korvel {

class TIndexOwner;

inline constexpr uint32_t kMaxIndexEndOffset = 2000000000;

class TIndexSlots {
 public:
  // REQUIRES: owner, header and fileName outlive the slots.
  TIndexSlots(const TIndexOwner& owner, TIndexHeader& header, const std::string& fileName)
      : owner_(owner), header_(header), fileName_(fileName) {}
  TIndexSlots(const TIndexSlots&) = delete;
  TIndexSlots& operator=(const TIndexSlots&) = delete;

  // Forgets every kept setting and makes the primary index current (at open and create, after
  // the header image was read or made).
  void Reset();
  // Forgets every kept setting (at close).
  void Forget();

  // Selection. index 0..31 or 255; anything else raises 10022. A descriptor that cannot be
  // resolved against the table raises (MakeKeyLayout) and leaves the selection as it was. True
  // when physical order was entered.
  bool Select(int index);
  // The named secondary index, else the primary index with an empty name; names compare
  // without letter case in the table's locale. Nothing happens when the name is the current
  // index's, except in physical order. True when the primary index chosen is physical order.
  bool SelectByName(const std::string& name);
  int CurrentIndex() const { return currentIndex_; }
  bool InPhysicalOrder() const {
    return currentIndex_ == kPhysicalOrder ||
           (currentIndex_ == kPrimaryIndex && header_.NoPrimaryIndex());
  }
  const TIndexDescriptor& CurrentDescriptor() const { return current_; }
  const TKeyLayout& CurrentKeyLayout() const { return layout_; }
  // "Primary" for index 0, "Sys Deleted" for slot 31, else the current descriptor's name.
  std::string DisplayName() const;
  // The same for any slot (0..31).
  std::string DisplayNameOf(int slot) const;
  TPageSettings PageSettingsFor(int slot) const;
  TPageSettings CurrentPageSettings() const;

  // Slot accessors; index 0..31, else 10022.
  void CheckSlot(int index) const;
  uint8_t FieldCount(int index) const;
  bool Unique(int index) const;
  TIndexDescriptor Descriptor(int index) const;

  // The current index's slot; 8965 in physical order (255), which has no tree.
  int TreeSlot() const { return CheckedTreeSlot(currentIndex_); }
  // slot when it holds a tree (0..31), else 8965.
  int CheckedTreeSlot(int slot) const;
  uint32_t RootPage() const { return RootPageOf(currentIndex_); }
  void SetRootPage(uint32_t offset) { SetRootPageOf(currentIndex_, offset); }
  // The free chain's head, or the end offset when the chain is empty.
  uint32_t FreePageHead() const { return FreePageHeadOf(currentIndex_); }
  void SetFreePageHead(uint32_t offset) { SetFreePageHeadOf(currentIndex_, offset); }
  // The same for the tree of a given slot (8965 unless 0..31).
  uint32_t RootPageOf(int slot) const { return header_.RootPage(CheckedTreeSlot(slot)); }
  void SetRootPageOf(int slot, uint32_t offset);
  uint32_t FreePageHeadOf(int slot) const;
  void SetFreePageHeadOf(int slot, uint32_t offset);
  uint32_t EndOffset() const { return header_.EndOffset(); }
  // 9479 when no page can be appended any more (the end offset is beyond 2,000,000,000).
  void CheckRoomAtEnd() const;
  // The page at the end offset was appended: the end moves on by a page.
  void AdvanceEndOffset();
  void IncRecordCount();
  void DecRecordCount();

  // Raises std::logic_error naming the first invariant found broken (see above).
  void CheckInvariants() const;

 private:
  void Load(int index);
  bool SameName(const std::string& a, const std::string& b) const;

  const TIndexOwner& owner_;
  TIndexHeader& header_;
  const std::string& fileName_;
  int currentIndex_ = kPrimaryIndex;
  TIndexDescriptor current_;
  TKeyLayout layout_;
  // A slot's decoded descriptor and key layout, kept while its descriptor bytes do not change.
  struct TIndexSettings {
    TIndexDescriptor Descriptor;
    TKeyLayout Layout;
  };
  std::array<std::unique_ptr<TIndexSettings>, kIndexSlotCount> settings_;
};

}  // namespace korvel
