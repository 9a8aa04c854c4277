/*
 * Opens, checks, creates, closes and deletes a table's data file, and drives its index and BLOB
 * companion handlers. Open reads and checks the header, checks the password, then decodes and
 * checks the field descriptors. It then builds the collation table, opens the record store and
 * companion files, and checks the file size against the header's record count. Any failure during
 * Open runs CloseTable and rethrows. CloseTable flushes an exclusive writable table, ignoring
 * flush errors, then releases locks and closes the store, the companions and the data file. The
 * write-through and change-detection settings can only be changed while the table is closed.
 */
#include "engine/storage/data_file.h"

#include <algorithm>
#include <cstring>

#include "engine/base/conversions.h"
#include "engine/base/errors.h"
#include "engine/base/file_session.h"
#include "engine/base/scramble_settings.h"
#include "engine/index/index_file.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/record.h"
#include "platform/locale_services.h"

namespace korvel {
namespace {

// Used when the header's raw BLOB block size is 0.
constexpr uint16_t kDefaultBlobBlockSize = 512;

// File offset of the first record slot: the header plus one descriptor per field.
int64_t DescriptorBlockEnd(size_t fieldCount) {
  return int64_t(kDataHeaderSize) + int64_t(kFieldDescriptorSize) * int64_t(fieldCount);
}

}  // namespace

// cursor_ dereferences *indexFile_ in its initializer, which works because indexFile_ is declared,
// and so built, before cursor_.
TDataFile::TDataFile(void* owner)
    : owner_(owner),
      indexFile_(std::make_unique<TIndexFile>(this)),
      blobFile_(std::make_unique<TBlobFile>(this)) {}

TDataFile::~TDataFile() { Close(); }

std::string TDataFile::BuildFileName(const std::string& name) {
  return TableFileName(name, ".DAT");
}

// Ignored while open or when unchanged; the BLOB file is only set when it is named and exists.
void TDataFile::SetForceBufferFlush(bool value) {
  if (IsOpen() || value == forceBufferFlush_) return;
  forceBufferFlush_ = value;
  SetWriteThrough(value);
  indexFile_->SetWriteThrough(value);
  if (!blobFile_->FileName().empty() && blobFile_->FileExists()) blobFile_->SetWriteThrough(value);
}

void TDataFile::SetStrictChangeDetection(bool value) {
  if (!IsOpen()) locks_.SetStrictChangeDetection(value);
}

// The field lists are cleared first so that a failed open leaves none behind.
void TDataFile::Open() {
  if (tableOpen_) return;
  storedFields_.clear();
  cursorFields_.clear();
  calculatedAreaSize_ = 0;
  TFileHandler::Open();
  try {
    ReadHeader();
    if (header_.Version() != kTableFormatVersion) Raise(kErrWrongVersion);
    if (header_.LanguageId() != 0 &&
        !platform::IsLocaleInstalled(platform::MakeLocaleId(header_.LanguageId(), header_.SortId())))
      Raise(kErrLanguageDriver);
    // The descriptor tables hold 1024 fields; a larger count can only come from a damaged header.
    if (header_.FieldCount() > kMaxFieldCount)
      RaiseCorrupt(kErrHeaderCorrupt, "field count " + std::to_string(header_.FieldCount()));
    // Loops on the callback until the session knows the password, before any descriptor is read.
    CheckPassword();
    ReadDescriptors();
    ResetLogicalFields();
    // CheckDescriptors requires every calculated field's offset to equal this value, so it must be
    // zero at that point.
    calculatedAreaSize_ = 0;
    CheckDescriptors();
    BuildCollationTable(collation_, header_.LanguageId(), header_.SortId());
    store_.Open(RecordBufferSize(), RecordSize());
    // Record images are kept only for a shared, writable cursor.
    store_.KeepImages(LocksApply() && !ReadOnly());
    cursor_.Forget();
    OpenCompanionFiles();
    // Set before the size check and flush point; on failure CloseTable still undoes it.
    tableOpen_ = true;
    CheckFileSize();
    if (DefersWrites()) SetFlushPoint();
    indexFile_->MoveBy(-1);  // before the first record, with no current record
  } catch (...) {
    // CloseTable undoes whatever part of Open succeeded, including the companion files.
    CloseTable();
    throw;
  }
}

void TDataFile::WritesTakenBack() {
  fileHeader_.Forget();
  store_.ForgetFileImages();
}

void TDataFile::ReadHeader() {
  fileHeader_.Forget();
  Seek(0, 0);
  // The header is read raw and then recorded in fileHeader_ as the file's known bytes.
  Read(header_.Bytes(), int32_t(kDataHeaderSize), false);
  // Read without a lock (at open), another process's write may have been under way.
  fileHeader_.Read(header_.Bytes(), locks_.ReadLocked() || locks_.WriteLocked());
  header_.SetChanged(false);
}

void TDataFile::CheckPassword() {
  if (!header_.Encrypted()) return;
  std::string password = StoredPassword();
  TFileSession* session = GetCurrentFileSession();
  while (!session->HasPassword(password)) {
    // A missing callback, or one returning false, ends the loop with kErrPasswordRequired.
    if (!passwordCallback_ || !passwordCallback_()) Raise(kErrPasswordRequired);
  }
}

std::string TDataFile::StoredPassword() const {
  const uint8_t* stored = header_.PasswordBytes();
  uint8_t characters[kMaxPasswordLength];
  // The first stored byte is the length; a length above kMaxPasswordLength is cut to that maximum.
  size_t length = stored[0] < kMaxPasswordLength ? stored[0] : kMaxPasswordLength;
  std::copy(stored + 1, stored + 1 + length, characters);
  const TScrambleKeys keys = ScrambleSettings().Password;
  ScrambleBlock(characters, uint16_t(length), keys.Key1, keys.Key2);
  return std::string(reinterpret_cast<const char*>(characters), length);
}

void TDataFile::ReadDescriptors() {
  const size_t count = header_.FieldCount();
  std::vector<uint8_t> block(count * kFieldDescriptorSize);
  Seek(int64_t(kDataHeaderSize), 0);
  // With zero fields nothing is read; the block is unscrambled only for an encrypted table.
  if (!block.empty()) Read(block.data(), int32_t(block.size()), false);
  if (header_.Encrypted()) ScramblePiece(block.data(), block.size(), ScrambleSettings().Records);
  storedFields_.resize(count);
  // Flags are recomputed from scratch, and prepared_ is cleared so defaults and checks are
  // prepared again.
  hasValidityChecks_ = hasDefaults_ = hasCalculatedFields_ = prepared_ = false;
  for (size_t i = 0; i < count; ++i) {
    TFieldDescriptor& field = storedFields_[i];
    field.Decode(block.data() + i * kFieldDescriptorSize);
    hasValidityChecks_ |= field.HasValidityChecks();
    hasDefaults_ |= !field.DefaultValue.empty();
    hasCalculatedFields_ |= field.Calculated;
  }
}

void TDataFile::CheckDescriptors() {
  // Ordinary fields follow the record header back to back, each taking DataSize plus one byte. For
  // example, with data sizes 4 and 10 the offsets are H and H+5 and the record size is H+16, where
  // H is the record header size.
  uint32_t offset = kRecordHeaderSize;
  for (size_t j = 0; j < storedFields_.size(); ++j) {
    TFieldDescriptor& field = storedFields_[j];
    field.DeriveSizes();
    // Field numbers must run 1, 2, … in descriptor order.
    bool ok = field.FieldNumber == int(j + 1);
    // A String's declared size 255 would need 256 value bytes, which a descriptor cannot say.
    if (field.Type == fldString && field.DataSize == 0) ok = false;
    if (field.IsAutoInc()) {
      ok = ok && field.Offset == kRowIdOffset;
    } else if (field.Calculated) {
      ok = ok && field.Offset == uint32_t(calculatedAreaSize_);
    } else {
      ok = ok && field.Offset == offset;
      offset += field.DataSize + 1u;
    }
    if (!ok) RaiseCorrupt(kErrHeaderCorrupt, "descriptor of field " + std::to_string(j + 1));
  }
  // The header's record size must equal the end of the last ordinary field.
  if (header_.RecordSize() != offset)
    RaiseCorrupt(kErrHeaderCorrupt, "record size " + std::to_string(header_.RecordSize()) +
                                        ", fields need " + std::to_string(offset));
  SetCursorFields(storedFields_);
}

void TDataFile::OpenCompanionFiles() {
  blobFile_->SetBlockSize(BlobBlockSize());
  blobFile_->SetDataFileName(FileName());
  blobFile_->SetLogCallback(logCallback_);
  for (TFileHandler* file : CompanionFiles()) {
    file->SetFileName(FileName());
    file->SetExclusive(Exclusive());
    file->SetReadOnly(ReadOnly());
    file->SetInMemory(InMemory());
    file->Open();
  }
}

std::vector<TFileHandler*> TDataFile::CompanionFiles() {
  std::vector<TFileHandler*> files{indexFile_.get()};
  // The index file is always a companion; the BLOB file only when the header counts Blob fields.
  if (HasBlobFields()) files.push_back(blobFile_.get());
  return files;
}

void TDataFile::CheckFileSize() {
  BeginRead();
  try {
    const int64_t size = GetSize();
    const int64_t start = DescriptorBlockEnd(storedFields_.size());
    const int64_t recordSize = header_.RecordSize();
    // For example, with a first slot at 1000, a record size of 50 and a file size of 1150, there
    // are 3 slots and NextRecordNumber must be 4. A file ending at or before the first slot counts
    // 0 slots.
    if (size > start && (size - start) % recordSize != 0)
      RaiseCorrupt(kErrHeaderCorrupt, "file size " + std::to_string(size) +
                                          " is no whole number of records");
    const int64_t slots = size > start ? (size - start) / recordSize : 0;
    if (slots + 1 != header_.NextRecordNumber())
      RaiseCorrupt(kErrHeaderCorrupt, "file holds " + std::to_string(slots) + " records, header " +
                                          std::to_string(header_.NextRecordNumber() - 1));
  } catch (...) {
    // EndRead runs on both the failing and the normal path.
    EndRead();
    throw;
  }
  EndRead();
}

void TDataFile::Close() {
  // Either flag is enough, so a handler left open by a failed Open is still closed.
  if (tableOpen_ || TFileHandler::IsOpen()) CloseTable();
}

void TDataFile::CloseTable() {
  // Records and index pages are unpinned before the final flush.
  store_.UnpinAll();
  if (indexFile_->IsOpen()) indexFile_->UnpinAllPages();
  cursor_.Forget();
  try {
    if (tableOpen_ && Exclusive() && !ReadOnly()) FlushChanges(true, false, false);
  } catch (const std::exception&) {
    // Close raises nothing: the files are back at the last flush point, and the changes made
    // since are lost with the cursor (callers that must know call FlushChanges first).
  }
  locks_.ReleaseAll();
  store_.Close();
  blobFile_->Close();
  indexFile_->Close();
  storedFields_.clear();
  cursorFields_.clear();
  tableOpen_ = false;
  TFileHandler::Close();
  // The callback is cleared, so each Open needs it set again.
  passwordCallback_ = nullptr;
}

void TDataFile::CreateFile() {
  TFileHandler::CreateFile();
  try {
    for (TFileHandler* file : CompanionFiles()) {
      file->SetFileName(FileName());
      file->SetExclusive(true);
      file->SetInMemory(InMemory());
      file->CreateFile();
    }
  } catch (...) {
    // Files already created are left on disk; only the handles are closed.
    indexFile_->Close();
    TFileHandler::Close();
    throw;
  }
}

void TDataFile::DeleteTable() {
  TFileHandler::DeleteFile();
  indexFile_->SetFileName(FileName());
  // The index file is deleted unconditionally, while the BLOB file is deleted only if it exists.
  indexFile_->DeleteFile();
  blobFile_->SetFileName(FileName());
  if (blobFile_->FileExists()) blobFile_->DeleteFile();
}

void TDataFile::RaiseInvalidFieldNumber(int number) const {
  RaiseEngineError(kErrInvalidField, FileName(), std::to_string(number));
}

const TFieldDescriptor& TDataFile::GetFieldDescriptorByName(TFieldList list,
                                                           const std::string& name) const {
  // Names compare ignoring case under the table's language and sort ids; the first match is
  // returned.
  for (const TFieldDescriptor& field : Fields(list))
    if (SameTextIgnoringCase(LanguageId(), SortId(), field.Name, name)) return field;
  RaiseEngineError(kErrInvalidField, FileName(), name);
}

const TFieldDescriptor& TDataFile::StoredField(int number) const {
  return GetFieldDescriptor(TFieldList::Stored, number);
}

std::string TDataFile::GetPassword() const {
  return IsEncrypted() ? StoredPassword() : std::string();
}

uint16_t TDataFile::BlobBlockSize() const {
  uint32_t size = header_.BlobBlockSizeRaw();
  return size == 0 ? kDefaultBlobBlockSize : uint16_t(size);
}

TBlobFile* TDataFile::LockedBlobFile() {
  // Returns nullptr when the table has no Blob fields or the BLOB file is not open.
  return HasBlobFields() && blobFile_->IsOpen() ? blobFile_.get() : nullptr;
}

int32_t TDataFile::CurrentRecordNumber() {
  // At either end the record read last may still be at hand, but no record is under the cursor.
  if (cursor_.EndCode() != 0 || !cursor_.Current()) return 0;
  return cursor_.Current()->RecordNumber();
}

}  // namespace korvel
