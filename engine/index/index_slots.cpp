/*
 * Tracks which index slot of the in-memory header is selected and keeps, per slot, the decoded
 * descriptor and key layout, so switching between indexes is cheap. Selection by number or by name
 * sets currentIndex_, then Load copies the kept settings into layout_ and current_; physical order
 * skips that copy and leaves the previous settings in place. The setters for root pages,
 * free-chain heads, the end offset and the record count change the shared header and raise its
 * modified mark whenever they change a value, which decides whether an unforced header write
 * happens. CheckInvariants throws logic_error when the selection, the cache and the header
 * disagree.
 */
#include "engine/index/index_slots.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/base/errors.h"
#include "engine/base/index_owner.h"
#include "engine/base/locale.h"

namespace korvel {

// Dropping the cache before reloading forces slot 0 to be decoded afresh; Reset loads slot 0 even
// when the header has no primary index.
void TIndexSlots::Reset() {
  Forget();
  currentIndex_ = kPrimaryIndex;
  Load(kPrimaryIndex);
}

void TIndexSlots::Forget() {
  for (auto& kept : settings_) kept.reset();
}

// Every change of a record selects each index in turn, so the decoded descriptor and key layout
// of every slot are kept while the descriptor's bytes stay the same. The layout also depends on
// the table's fields and locale, which cannot change while the file is open; the kept settings
// are dropped at every open and close.
void TIndexSlots::Load(int index) {
  std::unique_ptr<TIndexSettings>& kept = settings_[size_t(index)];
  const uint8_t* bytes = header_.DescriptorBytes(index);
  // Settings are rebuilt when none are kept or when any of the 120 bytes differ; for example, a
  // new root page written at offset 86 of the slot makes the next Load decode again.
  if (!kept || std::memcmp(kept->Descriptor.Image.data(), bytes, kIndexDescriptorSize) != 0) {
    TIndexDescriptor descriptor = header_.Descriptor(index);
    TKeyLayout layout = MakeKeyLayout(owner_, descriptor, index, fileName_);
    kept = std::make_unique<TIndexSettings>(TIndexSettings{std::move(descriptor), layout});
  }
  // The kept settings are copied out, so later edits of current_, such as the name cleared in
  // SelectByName, leave the cache intact.
  layout_ = kept->Layout;
  current_ = kept->Descriptor;
}

bool TIndexSlots::Select(int index) {
  // Slot numbers are checked before anything changes; 255 is the one value outside 0..31 that is
  // allowed.
  if (index != kPhysicalOrder) CheckSlot(index);
  // Reselecting the current index does nothing and returns false.
  if (index == currentIndex_) return false;
  const int previous = currentIndex_;
  currentIndex_ = index;
  // Entering physical order returns true and loads nothing, so layout_ and current_ still describe
  // the index selected before.
  if (InPhysicalOrder()) return true;
  try {
    Load(index);
  } catch (...) {
    currentIndex_ = previous;  // an unusable descriptor leaves the selection as it was
    throw;
  }
  return false;
}

bool TIndexSlots::SameName(const std::string& a, const std::string& b) const {
  return SameTextIgnoringCase(owner_.LanguageId(), owner_.SortId(), a, b);
}

bool TIndexSlots::SelectByName(const std::string& name) {
  // In physical order (255, or 0 without a primary index) the descriptor left from the index
  // selected before says nothing: select anew.
  if (!InPhysicalOrder() && SameName(name, current_.IndexName)) return false;
  // The count byte is clamped to 30, so a larger value never sends the search into slot 31 or
  // beyond.
  const int count = std::min<int>(header_.SecondaryCount(), kMaxSecondaryIndexes);
  int slot = kPrimaryIndex;
  // The first matching secondary slot wins; an empty or unknown name leaves slot 0, so, for
  // example, "NoSuchIndex" selects the primary index.
  for (int i = 1; i <= count && !name.empty() && slot == kPrimaryIndex; ++i)
    if (SameName(name, header_.Descriptor(i).IndexName)) slot = i;
  const int previous = currentIndex_;
  currentIndex_ = slot;
  try {
    Load(slot);
  } catch (...) {
    // As in Select: the index chosen keeps its settings, never another slot's.
    currentIndex_ = previous;
    throw;
  }
  if (slot != kPrimaryIndex) return false;
  // The primary index is always reported with an empty name, whatever slot 0 holds.
  current_.IndexName.clear();
  return header_.NoPrimaryIndex();  // index 0 is physical order
}

std::string TIndexSlots::DisplayName() const {
  if (currentIndex_ == kPrimaryIndex) return kPrimaryIndexName;
  if (currentIndex_ == kDeletedIndex) return kDeletedIndexName;
  return current_.IndexName;
}

std::string TIndexSlots::DisplayNameOf(int slot) const {
  if (slot == currentIndex_) return DisplayName();
  // A slot outside 0..31 is named by its number rather than raising; for example, 40 gives "index
  // slot 40".
  if (slot < 0 || slot >= kIndexSlotCount) return "index slot " + std::to_string(slot);
  if (slot == kPrimaryIndex) return kPrimaryIndexName;
  if (slot == kDeletedIndex) return kDeletedIndexName;
  return header_.Descriptor(slot).IndexName;
}

TPageSettings TIndexSlots::PageSettingsFor(int slot) const {
  // Reads the slot's bytes directly, so the result follows the header even for a slot that was
  // never loaded or has changed since it was.
  const uint8_t* d = header_.DescriptorBytes(slot);
  TPageSettings settings;
  settings.IndexNumber = slot;
  settings.KeyLength = DecodeU16(d + 31);
  settings.Descending = d[33] != 0;
  settings.Unique = d[35] != 0;
  settings.Compression = d[36];
  settings.Encrypted = owner_.IsEncrypted();
  return settings;
}

TPageSettings TIndexSlots::CurrentPageSettings() const {
  // IndexNumber is the selection itself, while the other values come from current_, so in physical
  // order they are those of the index selected before.
  TPageSettings settings;
  settings.IndexNumber = currentIndex_;
  settings.KeyLength = current_.KeyLength;
  settings.Descending = current_.Descending;
  settings.Unique = current_.Unique;
  settings.Compression = current_.Compression;
  settings.Encrypted = owner_.IsEncrypted();
  return settings;
}

void TIndexSlots::CheckSlot(int index) const {
  // An out-of-range number is reported as an invalid index name, with the number as text.
  if (index < 0 || index >= kIndexSlotCount)
    RaiseEngineError(kErrInvalidIndexName, fileName_, {}, {}, std::to_string(index));
}

uint8_t TIndexSlots::FieldCount(int index) const {
  CheckSlot(index);
  return header_.DescriptorBytes(index)[37];
}

bool TIndexSlots::Unique(int index) const {
  CheckSlot(index);
  return header_.DescriptorBytes(index)[35] != 0;
}

TIndexDescriptor TIndexSlots::Descriptor(int index) const {
  CheckSlot(index);
  return header_.Descriptor(index);
}

int TIndexSlots::CheckedTreeSlot(int slot) const {
  // Here a bad slot, such as 255 for physical order, points at damaged page bookkeeping and raises
  // the corrupt-page error instead.
  if (slot < 0 || slot >= kIndexSlotCount)
    RaiseEngineError(kErrIndexPageCorrupt, fileName_, {}, "index slot " + std::to_string(slot));
  return slot;
}

void TIndexSlots::SetRootPageOf(int slot, uint32_t offset) {
  slot = CheckedTreeSlot(slot);
  // Storing the value already there is no modification, so an unforced header write stays skipped.
  if (header_.RootPage(slot) == offset) return;
  header_.SetRootPage(slot, offset);
  header_.SetModified(true);
}

uint32_t TIndexSlots::FreePageHeadOf(int slot) const {
  const uint32_t head = header_.FreePageHead(CheckedTreeSlot(slot));
  // An empty chain (0) means that a new page comes from the end of the file: in a new file this
  // returns 4096.
  return head != 0 ? head : header_.EndOffset();
}

void TIndexSlots::SetFreePageHeadOf(int slot, uint32_t offset) {
  slot = CheckedTreeSlot(slot);
  if (header_.FreePageHead(slot) == offset) return;
  header_.SetFreePageHead(slot, offset);
  header_.SetModified(true);
}

void TIndexSlots::CheckRoomAtEnd() const {
  // Only the end offset is compared, so a file whose end offset equals kMaxIndexEndOffset still
  // passes.
  if (header_.EndOffset() > kMaxIndexEndOffset) RaiseEngineError(kErrDataFileFull, fileName_);
}

void TIndexSlots::AdvanceEndOffset() {
  // Each call reserves one page: 4096 becomes 8192.
  header_.SetEndOffset(header_.EndOffset() + kIndexPageSize);
  header_.SetModified(true);
}

void TIndexSlots::IncRecordCount() {
  // Counting in uint32_t makes a step past the int32 limits wrap instead of overflowing a signed
  // value.
  header_.SetIndexRecordCount(int32_t(uint32_t(header_.IndexRecordCount()) + 1));
  header_.SetModified(true);
}

void TIndexSlots::DecRecordCount() {
  // The same unsigned step lets 0 wrap below instead of overflowing.
  header_.SetIndexRecordCount(int32_t(uint32_t(header_.IndexRecordCount()) - 1));
  header_.SetModified(true);
}

namespace {

[[noreturn]] void Broken(const std::string& what) {
  // Broken invariants throw std::logic_error, not an engine error.
  throw std::logic_error("index slots: " + what);
}

std::string SlotName(int slot) { return "slot " + std::to_string(slot); }

}  // namespace

void TIndexSlots::CheckInvariants() const {
  if (currentIndex_ != kPhysicalOrder && (currentIndex_ < 0 || currentIndex_ >= kIndexSlotCount))
    Broken("current index " + std::to_string(currentIndex_));
  if (header_.SecondaryCount() > kMaxSecondaryIndexes)
    Broken(std::to_string(header_.SecondaryCount()) + " secondary indexes");
  const uint32_t end = header_.EndOffset();
  if (end < kIndexPageSize || end % kIndexPageSize != 0)
    Broken("end offset " + std::to_string(end) + " is not a page's");
  // Offset 0 stands for no page; any other offset must be a page boundary below the end, so with
  // an end of 8192 only 4096 passes.
  auto checkPage = [end](int slot, const char* what, uint32_t offset) {
    if (offset != 0 && (offset % kIndexPageSize != 0 || offset >= end))
      Broken(SlotName(slot) + ": " + what + " " + std::to_string(offset) +
             " is no page below the end offset " + std::to_string(end));
  };
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    // Only slots in use are checked: slot 0 unless there is no primary index, slots 1..count, and
    // slot 31; unused slots may hold anything.
    const bool inUse = (slot == kPrimaryIndex && !header_.NoPrimaryIndex()) ||
                       (slot >= 1 && slot <= header_.SecondaryCount()) || slot == kDeletedIndex;
    if (inUse) {
      checkPage(slot, "root", header_.RootPage(slot));
      checkPage(slot, "free-chain head", header_.FreePageHead(slot));
    }
    // A kept entry must belong to its slot and agree with its own descriptor on key length.
    if (const auto& kept = settings_[size_t(slot)]) {
      if (kept->Layout.IndexNumber != slot)
        Broken(SlotName(slot) + ": kept layout of another slot");
      if (kept->Layout.KeyLength != kept->Descriptor.KeyLength)
        Broken(SlotName(slot) + ": kept layout and descriptor differ in key length");
    }
  }
  const int selected = layout_.IndexNumber;
  // In physical order the settings may be those of the previous index, so the match is required
  // only outside it.
  if (!InPhysicalOrder() && selected != currentIndex_)
    Broken("the current settings are those of " + SlotName(selected) + ", not of " +
           SlotName(currentIndex_));
  if (selected < 0 || selected >= kIndexSlotCount) Broken("settings of " + SlotName(selected));
  // The key length is read from the header bytes, so a slot changed after it was loaded shows up
  // as a mismatch.
  const uint16_t slotLength = DecodeU16(header_.DescriptorBytes(selected) + 31);
  if (layout_.KeyLength != current_.KeyLength || current_.KeyLength != slotLength)
    Broken(SlotName(selected) + ": key lengths " + std::to_string(layout_.KeyLength) +
           " (layout), " + std::to_string(current_.KeyLength) + " (descriptor), " +
           std::to_string(slotLength) + " (header)");
}

}  // namespace korvel
