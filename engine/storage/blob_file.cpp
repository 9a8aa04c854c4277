#include "engine/storage/blob_file.h"

#include "engine/base/conversions.h"
#include "engine/base/scramble_settings.h"
#include "engine/base/index_owner.h"

namespace korvel {

void TBlobHeader::InitNew() {
  bytes_.fill(0);
  SetVersion(kBlobFormatVersion);
  SetEndOffset(uint32_t(kBlobHeaderSize));
  SetModified(true);
}

std::string TBlobFile::BuildFileName(const std::string& name) {
  return TableFileName(name, ".BLB");
}

bool TBlobFile::Encrypted() const { return owner_ && owner_->IsEncrypted(); }

void TBlobFile::CreateFile() {
  TFileHandler::CreateFile();
  header_.InitNew();
  locks_ = {};
}

void TBlobFile::Open() {
  if (IsOpen()) return;
  TFileHandler::Open();
  locks_ = {};
  try {
    ReadBlobHeader();
    if (header_.Version() != kBlobFormatVersion) Raise(kErrWrongVersion);
  } catch (...) {
    TFileHandler::Close();
    throw;
  }
}

void TBlobFile::Close() {
  if (IsOpen()) {
    UnlockReadSlot(*this, locks_);
    UnlockWriteRange(*this, locks_);
  }
  locks_ = {};
  TFileHandler::Close();
}

void TBlobFile::ReadBlobHeader() {
  Seek(0, 0);
  Read(header_.Bytes(), int32_t(kBlobHeaderSize), false);
  if (Encrypted()) ScramblePiece(header_.Bytes(), kBlobHeaderSize, ScrambleSettings().Records);
  header_.SetModified(false);
}

void TBlobFile::WriteBlobHeader(bool force) {
  if (!force && !header_.Modified()) return;
  header_.SetChangeCounter(header_.ChangeCounter() + 1);
  TBlobHeader image = header_;
  if (Encrypted()) ScramblePiece(image.Bytes(), kBlobHeaderSize, ScrambleSettings().Records);
  Seek(0, 0);
  Write(image.Bytes(), int32_t(kBlobHeaderSize));
  header_.SetModified(false);
}

bool TBlobFile::BlobHeaderChanged() {
  uint8_t counter[4];
  Seek(0, 0);
  Read(counter, 4, false);
  if (Encrypted()) ScramblePiece(counter, 4, ScrambleSettings().Records);
  if (DecodeI32(counter) == header_.ChangeCounter()) return false;
  ReadBlobHeader();
  return true;
}

}  // namespace korvel
