#include "engine/index/index_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/base/conversions.h"
#include "engine/base/locale.h"
#include "engine/base/scramble_settings.h"
#include "engine/base/index_owner.h"
#include "platform/locale_services.h"

namespace korvel {
namespace {

void ScrambleRecords(uint8_t* bytes, uint16_t length) {
  const TScrambleKeys keys = ScrambleSettings().Records;
  ScrambleBlock(bytes, length, keys.Key1, keys.Key2);
}


}  // namespace

TIndexFile::TIndexFile(TIndexOwner* owner) : owner_(owner) {}

TIndexFile::~TIndexFile() {
  if (IsOpen()) Close();
  FreeAllPages();
}

std::string TIndexFile::BuildFileName(const std::string& name) {
  return TableFileName(name, ".IDX");
}

void TIndexFile::CreateFile() {
  TFileHandler::CreateFile();
  locks_ = TReadWriteLockState{};
  ForgetIndexSettings();
  header_.InitNew();
  ResetCursor();
  currentIndex_ = kPrimaryIndex;
  LoadIndexSettings(kPrimaryIndex);
}

void TIndexFile::Open() {
  if (IsOpen()) return;
  TFileHandler::Open();
  locks_ = TReadWriteLockState{};
  ForgetIndexSettings();
  try {
    ReadIndexHeader();
    if (header_.Version() != kIndexFormatVersion) RaiseEngineError(kErrWrongVersion, FileName());
    ResetCursor();
    currentIndex_ = kPrimaryIndex;
    LoadIndexSettings(kPrimaryIndex);
    if (header_.NoPrimaryIndex()) {
      // Index 0 is physical order: the view bitmap decides from the start.
      UpdateFilterMode();
      ComputeRangeBounds();
      RebuildFilterBitmaps();
      CombineFilterBitmaps();
    }
    GoFirst();
  } catch (...) {
    Close();
    throw;
  }
}

void TIndexFile::Close() {
  FreeAllPages();
  ForgetIndexSettings();
  filters_.clear();
  viewBitmap_.Free();
  rangeBitmap_.Free();
  activeBitmap_.Free();
  cursor_ = TIndexCursor{};
  locks_ = TReadWriteLockState{};  // closing the handle releases its locks
  TFileHandler::Close();
}

void TIndexFile::ResetCursor() {
  cursor_ = TIndexCursor{};
  cursor_.SequenceNumber = 1;
  cursor_.RangeFirst = 1;
  cursor_.RangeLast = header_.IndexRecordCount();
}

// ---------------------------------------------------------------------------------------------
// Header

void TIndexFile::ReadIndexHeader() {
  Seek(0, 0);
  Read(header_.Bytes(), int32_t(kIndexHeaderSize), false);
  if (owner_->IsEncrypted()) ScrambleRecords(header_.Bytes(), uint16_t(kIndexHeaderSize));
  header_.SetModified(false);
}

void TIndexFile::WriteIndexHeader(bool force) {
  if (!force && !header_.Modified()) return;
  Seek(0, 0);
  header_.SetChangeCounter(int32_t(uint32_t(header_.ChangeCounter()) + 1));
  if (owner_->IsEncrypted()) {
    std::array<uint8_t, kIndexHeaderSize> copy;
    std::memcpy(copy.data(), header_.Bytes(), kIndexHeaderSize);
    ScrambleRecords(copy.data(), uint16_t(kIndexHeaderSize));
    Write(copy.data(), int32_t(kIndexHeaderSize));
  } else {
    Write(header_.Bytes(), int32_t(kIndexHeaderSize));
  }
  header_.SetModified(false);
}

bool TIndexFile::IndexHeaderChanged() {
  uint8_t counter[4];
  Seek(0, 0);
  Read(counter, 4, false);
  // The scrambler works byte by byte from the start, so the first 4 bytes unscramble alone.
  if (owner_->IsEncrypted()) ScrambleRecords(counter, 4);
  if (DecodeI32(counter) == header_.ChangeCounter()) return false;
  ReadIndexHeader();
  return true;
}

void TIndexFile::IncIndexRecordCount() {
  header_.SetIndexRecordCount(int32_t(uint32_t(header_.IndexRecordCount()) + 1));
  header_.SetModified(true);
}

void TIndexFile::DecIndexRecordCount() {
  header_.SetIndexRecordCount(int32_t(uint32_t(header_.IndexRecordCount()) - 1));
  header_.SetModified(true);
}

std::string TIndexFile::IndexDisplayName() const {
  if (currentIndex_ == kPrimaryIndex) return kPrimaryIndexName;
  if (currentIndex_ == kDeletedIndex) return kDeletedIndexName;
  return current_.IndexName;
}

void TIndexFile::RaisePageCorrupt(uint32_t offset) const {
  RaiseEngineError(kErrIndexPageCorrupt, FileName(), {},
                   PageWhere(IndexDisplayName(), offset / kIndexPageSize));
}

int TIndexFile::TreeSlot() const {
  if (currentIndex_ < 0 || currentIndex_ >= kIndexSlotCount)
    RaiseEngineError(kErrIndexPageCorrupt, FileName(), {},
                     "index slot " + std::to_string(currentIndex_));
  return currentIndex_;
}

uint32_t TIndexFile::GetRootPage() const { return header_.RootPage(TreeSlot()); }

void TIndexFile::SetRootPage(uint32_t offset) {
  const int slot = TreeSlot();
  if (header_.RootPage(slot) == offset) return;
  header_.SetRootPage(slot, offset);
  header_.SetModified(true);
}

uint32_t TIndexFile::GetFreePageHead() const {
  const uint32_t head = header_.FreePageHead(TreeSlot());
  return head != 0 ? head : header_.EndOffset();
}

void TIndexFile::SetFreePageHead(uint32_t offset) {
  const int slot = TreeSlot();
  if (header_.FreePageHead(slot) == offset) return;
  header_.SetFreePageHead(slot, offset);
  header_.SetModified(true);
}

void TIndexFile::CheckSlot(int index) const {
  if (index < 0 || index >= kIndexSlotCount)
    RaiseEngineError(kErrInvalidIndexName, FileName(), {}, {}, std::to_string(index));
}

uint8_t TIndexFile::GetIndexFieldCount(int index) const {
  CheckSlot(index);
  return header_.DescriptorBytes(index)[37];
}

bool TIndexFile::GetIndexUnique(int index) const {
  CheckSlot(index);
  return header_.DescriptorBytes(index)[35] != 0;
}

TIndexDescriptor TIndexFile::GetIndexDescriptor(int index) const {
  CheckSlot(index);
  return header_.Descriptor(index);
}

std::array<uint16_t, kMaxIndexFields> TIndexFile::GetIndexFieldNumbers(int index) const {
  CheckSlot(index);
  return header_.Descriptor(index).FieldNumbers;
}

// ---------------------------------------------------------------------------------------------
// Index selection

bool TIndexFile::InPhysicalOrder() const {
  return currentIndex_ == kPhysicalOrder ||
         (currentIndex_ == kPrimaryIndex && header_.NoPrimaryIndex());
}

// Every change of a record selects each index in turn, so the decoded descriptor and key layout
// of every slot are kept while the descriptor's bytes stay the same. The layout also depends on
// the table's fields and locale, which cannot change while the file is open; the kept settings
// are dropped at every open and close.
void TIndexFile::LoadIndexSettings(int index) {
  std::unique_ptr<TIndexSettings>& kept = settings_[size_t(index)];
  const uint8_t* bytes = header_.DescriptorBytes(index);
  if (!kept || std::memcmp(kept->Descriptor.Image.data(), bytes, kIndexDescriptorSize) != 0) {
    TIndexDescriptor descriptor = header_.Descriptor(index);
    TKeyLayout layout = MakeKeyLayout(*owner_, descriptor, index, FileName());
    kept = std::make_unique<TIndexSettings>(TIndexSettings{std::move(descriptor), layout});
  }
  layout_ = kept->Layout;
  current_ = kept->Descriptor;
}

void TIndexFile::ForgetIndexSettings() {
  for (auto& kept : settings_) kept.reset();
}

void TIndexFile::SelectIndex(int index) {
  if (index != kPhysicalOrder) CheckSlot(index);
  if (index == currentIndex_) return;
  const int previous = currentIndex_;
  currentIndex_ = index;
  if (InPhysicalOrder()) {
    cursor_.FilterMode = true;  // physical order walks the view bitmap; no descriptor applies
    return;
  }
  try {
    LoadIndexSettings(index);
  } catch (...) {
    currentIndex_ = previous;  // an unusable descriptor leaves the selection as it was
    throw;
  }
}

bool TIndexFile::SameIndexName(const std::string& a, const std::string& b) const {
  return SameTextIgnoringCase(owner_->LanguageId(), owner_->SortId(), a, b);
}

void TIndexFile::SelectIndexByName(const std::string& name) {
  // In physical order (255, or 0 without a primary index) the descriptor left from the index
  // selected before says nothing: select anew.
  if (!InPhysicalOrder() && SameIndexName(name, current_.IndexName)) return;
  const int count = std::min<int>(header_.SecondaryCount(), kMaxSecondaryIndexes);
  for (int slot = 1; slot <= count && !name.empty(); ++slot) {
    if (SameIndexName(name, header_.Descriptor(slot).IndexName)) {
      currentIndex_ = slot;
      LoadIndexSettings(slot);
      return;
    }
  }
  currentIndex_ = kPrimaryIndex;
  LoadIndexSettings(kPrimaryIndex);
  current_.IndexName.clear();
  if (header_.NoPrimaryIndex()) cursor_.FilterMode = true;  // index 0 is physical order
}

// Pages of the current index, through the page cache. The file decides what the cache cannot:
// where its end is, whether a page read must first refresh every cache, and how an image is read.

TPageSettings TIndexFile::PageSettingsFor(int index) const {
  const uint8_t* d = header_.DescriptorBytes(index);
  TPageSettings settings;
  settings.IndexNumber = index;
  settings.KeyLength = DecodeU16(d + 31);
  settings.Descending = d[33] != 0;
  settings.Unique = d[35] != 0;
  settings.Compression = d[36];
  settings.Encrypted = owner_->IsEncrypted();
  return settings;
}

TPageSettings TIndexFile::CurrentPageSettings() const {
  TPageSettings settings;
  settings.IndexNumber = currentIndex_;
  settings.KeyLength = current_.KeyLength;
  settings.Descending = current_.Descending;
  settings.Unique = current_.Unique;
  settings.Compression = current_.Compression;
  settings.Encrypted = owner_->IsEncrypted();
  return settings;
}

void TIndexFile::ReadPageImage(uint32_t offset, uint8_t* image) {
  Seek(offset, 0);
  // A page beyond the end of the file is accepted only when the file is exclusive (nobody else
  // can be missing it); its missing bytes read as zero. Shared files raise 9217 instead.
  const int32_t n = Read(image, int32_t(kIndexPageSize), Exclusive());
  const size_t got = n > 0 ? size_t(n) : 0;
  if (got < kIndexPageSize) std::memset(image + got, 0, kIndexPageSize - got);
}

void TIndexFile::WritePageImages(uint32_t offset, const uint8_t* images, size_t count) {
  Seek(offset, 0);
  Write(images, int32_t(count * kIndexPageSize));
}

void TIndexFile::ForgetPage(const TPage* page) {
  if (cursor_.CurrentPage != page) return;
  cursor_.CurrentPage = nullptr;
  cursor_.PagePinned = false;
}

TPageFetch TIndexFile::GetPage(uint32_t offset, bool empty, TPageAccess access) {
  if (offset == 0) return {};
  const int slot = TreeSlot();
  const uint32_t end = header_.EndOffset();
  if (offset == end) {
    if (end > kMaxIndexEndOffset) RaiseEngineError(kErrDataFileFull, FileName());
    TPage* page = cache_.AppendPage(slot, offset, CurrentPageSettings(), access);
    header_.SetEndOffset(end + kIndexPageSize);
    header_.SetModified(true);
    return {page, false};
  }
  if (offset % kIndexPageSize != 0 || offset > end) RaisePageCorrupt(offset);
  if (TPage* page = cache_.FindPage(slot, offset)) return {page, false};
  if (!owner_->StrictChangeDetection() && owner_->BeginRead()) return {nullptr, true};
  std::array<uint8_t, kIndexPageSize> image;
  ReadPageImage(offset, image.data());
  return {cache_.LoadPage(slot, offset, image.data(), empty, CurrentPageSettings(), access),
          false};
}

void TIndexFile::UnpinAllPages() {
  cache_.UnpinAllPages();
  cursor_.PagePinned = false;  // the cursor keeps its page until it is reused or moved
}

}  // namespace korvel
