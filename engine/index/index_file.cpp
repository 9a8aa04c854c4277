#include "engine/index/index_file.h"

#include <array>
#include <cstring>

#include "engine/base/conversions.h"
#include "engine/base/scramble_settings.h"
#include "engine/base/index_owner.h"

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
  fileHeader_.Forget();
  cache_.KeepPageImages(KeepsFileImages());
  locks_ = TReadWriteLockState{};
  slots_.Forget();
  header_.InitNew();
  ResetCursor();
  slots_.Reset();
}

void TIndexFile::Open() {
  if (IsOpen()) return;
  TFileHandler::Open();
  cache_.KeepPageImages(KeepsFileImages());
  locks_ = TReadWriteLockState{};
  slots_.Forget();
  try {
    ReadIndexHeader();
    if (header_.Version() != kIndexFormatVersion) RaiseEngineError(kErrWrongVersion, FileName());
    ResetCursor();
    slots_.Reset();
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
  slots_.Forget();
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
  fileHeader_.Forget();
  Seek(0, 0);
  Read(header_.Bytes(), int32_t(kIndexHeaderSize), false);
  // Read without a lock (at open), another process's write may have been under way.
  fileHeader_.Read(header_.Bytes(), IndexReadLocked() || IndexWriteLocked());
  if (owner_->IsEncrypted()) ScrambleRecords(header_.Bytes(), uint16_t(kIndexHeaderSize));
  header_.SetModified(false);
}

void TIndexFile::WriteIndexHeader(bool force) {
  if (!force && !header_.Modified()) return;
  Seek(0, 0);
  header_.SetChangeCounter(int32_t(uint32_t(header_.ChangeCounter()) + 1));
  std::array<uint8_t, kIndexHeaderSize> image;
  std::memcpy(image.data(), header_.Bytes(), kIndexHeaderSize);
  if (owner_->IsEncrypted()) ScrambleRecords(image.data(), uint16_t(kIndexHeaderSize));
  fileHeader_.WriteOver(*this, image.data(), KeepsFileImages());
  header_.SetModified(false);
}

void TIndexFile::WritesTakenBack() {
  fileHeader_.Forget();
  cache_.ForgetFileImages();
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

void TIndexFile::RaisePageCorrupt(uint32_t offset) const {
  RaiseEngineError(kErrIndexPageCorrupt, FileName(), {},
                   PageWhere(IndexDisplayName(), offset / kIndexPageSize));
}

void TIndexFile::RaisePageCorrupt(int slot, uint32_t offset) const {
  RaiseEngineError(kErrIndexPageCorrupt, FileName(), {},
                   PageWhere(IndexDisplayName(slot), offset / kIndexPageSize));
}

// ---------------------------------------------------------------------------------------------
// Index selection

void TIndexFile::SelectIndex(int index) {
  // Physical order walks the view bitmap; no descriptor applies.
  if (slots_.Select(index)) cursor_.FilterMode = true;
}

void TIndexFile::SelectIndexByName(const std::string& name) {
  if (slots_.SelectByName(name)) cursor_.FilterMode = true;  // index 0 is physical order
}

// Pages of the current index, through the page cache. The file decides what the cache cannot:
// where its end is, whether a page read must first refresh every cache, and how an image is read.

void TIndexFile::ReadPageImage(uint32_t offset, uint8_t* image) {
  Seek(offset, 0);
  // A page beyond the end of the file is accepted only when the file is exclusive (nobody else
  // can be missing it); its missing bytes read as zero. Shared files raise 9217 instead.
  const int32_t n = Read(image, int32_t(kIndexPageSize), Exclusive());
  const size_t got = n > 0 ? size_t(n) : 0;
  if (got < kIndexPageSize) std::memset(image + got, 0, kIndexPageSize - got);
}

void TIndexFile::WritePageBytes(uint32_t offset, const uint8_t* bytes, const uint8_t* previous,
                                size_t length) {
  Seek(offset, 0);
  WriteOver(bytes, previous, int32_t(length));
}

void TIndexFile::ForgetPage(const TPage* page) {
  if (cursor_.CurrentPage != page) return;
  cursor_.CurrentPage = nullptr;
  cursor_.PagePinned = false;
}

TPageFetch TIndexFile::GetTreePage(const TPageSettings& settings, uint32_t offset, bool empty,
                                   TPageAccess access) {
  if (offset == 0) return {};
  const int slot = slots_.CheckedTreeSlot(settings.IndexNumber);
  const uint32_t end = header_.EndOffset();
  if (offset == end) {
    slots_.CheckRoomAtEnd();
    TPage* page = cache_.AppendPage(slot, offset, settings, access);
    slots_.AdvanceEndOffset();
    return {page, false};
  }
  if (offset % kIndexPageSize != 0 || offset > end) RaisePageCorrupt(offset);
  if (TPage* page = cache_.FindPage(slot, offset, access)) return {page, false};
  if (!owner_->StrictChangeDetection() && owner_->BeginRead()) return {nullptr, true};
  std::array<uint8_t, kIndexPageSize> image;
  ReadPageImage(offset, image.data());
  return {cache_.LoadPage(slot, offset, image.data(), empty, settings, access),
          false};
}

void TIndexFile::UnpinAllPages() {
  cache_.UnpinAllPages();
  cursor_.PagePinned = false;  // the cursor keeps its page until it is reused or moved
}

}  // namespace korvel
