// The data file's Blob field operations and the BLOB steps of appending, modifying and deleting
// a record.
//
// A Blob field's value slot holds a 32-bit reference: the first block of its chain in the BLOB
// file (0 = no value), or, while the cursor holds the BLOB open for a record buffer, the negated
// handle of that open BLOB. Negative references live only in the caller's buffers: every record
// written to the data file holds first block offsets.
#include <cstring>

#include "engine/base/coding.h"
#include "engine/base/errors.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/brackets.h"
#include "engine/storage/data_file.h"
#include "engine/storage/record.h"

namespace korvel {
namespace {

// Reads the 32-bit reference stored just after the field's one-byte flag: positive is a first
// block offset, 0 is no value, and negative names an open BLOB.
int32_t Reference(const uint8_t* record, const TFieldDescriptor& field) {
  return DecodeI32(record + field.Offset + 1);
}

// The flag byte and the reference are written together. Callers pass hasValue false exactly when
// the reference is 0, so an empty value clears the flag.
void SetReference(uint8_t* record, const TFieldDescriptor& field, int32_t reference,
                  bool hasValue) {
  record[field.Offset] = hasValue ? 1 : 0;
  EncodeI32(record + field.Offset + 1, reference);
}

}  // namespace

// Turns an engine error raised inside call into its code and returns 0 on success. Exceptions of
// any other type pass through unchanged.
template <typename Call>
TEngineErrorCode TDataFile::BlobCall(Call&& call) {
  try {
    call();
    return 0;
  } catch (const EKORVELEngineError& e) {
    return e.ErrorCode();
  }
}

// Only a negative reference whose handle the BLOB file still has open passes. A first block offset
// or 0 means the caller never opened the BLOB for this buffer, and it raises an invalid handle
// error.
int32_t TDataFile::FieldBlobHandle(TFieldList list, int number, const uint8_t* record) const {
  const TFieldDescriptor& field = GetFieldDescriptor(list, number);
  if (!field.IsBlob()) RaiseEngineError(kErrInvalidBlobField, FileName(), field.Name);
  const int32_t reference = Reference(record, field);
  if (reference >= 0 || !blobFile_->IsValidBlobHandle(BlobHandleOfReference(reference)))
    RaiseEngineError(kErrInvalidBlobHandle, FileName(), field.Name);
  return BlobHandleOfReference(reference);
}

TEngineErrorCode TDataFile::OpenBlob(TFieldList list, int number, uint8_t* record, uint8_t mode) {
  return BlobCall([&] {
    const TFieldDescriptor& field = GetFieldDescriptor(list, number);
    if (!field.IsBlob()) RaiseEngineError(kErrInvalidBlobField, FileName(), field.Name);
    const int32_t reference = Reference(record, field);
    // A field already open in this buffer is left as it is, so opening it twice succeeds without
    // loading again. A negative reference whose BLOB is gone is reported as a bad offset.
    if (reference < 0) {
      if (blobFile_->IsValidBlobHandle(BlobHandleOfReference(reference))) return;
      RaiseEngineError(kErrInvalidBlobOffset, FileName(), field.Name);
    }
    if (!blobFile_->IsOpen()) RaiseEngineError(kErrInvalidBlobField, FileName(), field.Name);
    TReadBracket read(*this);
    // The owner is the record's physical number taken from its link field. The BLOB file checks it
    // against the chain's first block.
    const uint32_t owner = uint32_t(DecodeI32(record + kRecordLinkOffset));
    const int32_t handle = blobFile_->OpenBlob(uint32_t(reference), uint16_t(field.FieldNumber),
                                               owner, mode);
    SetReference(record, field, -handle, true);
  });
}

TEngineErrorCode TDataFile::CloseBlob(TFieldList list, int number, uint8_t* record) {
  return BlobCall([&] {
    const int32_t handle = FieldBlobHandle(list, number, record);
    const uint32_t first = blobFile_->CloseBlob(handle);
    // The buffer gets the BLOB's current first block back. A value never saved, or saved empty,
    // has first block 0 and so leaves the field without a value.
    SetReference(record, GetFieldDescriptor(list, number), int32_t(first), first != 0);
  });
}

TEngineErrorCode TDataFile::ReadBlob(TFieldList list, int number, const uint8_t* record,
                                     uint32_t offset, uint32_t count, void* dest,
                                     uint32_t& bytesRead) {
  // Cleared before the call so that a failed handle lookup reports 0 bytes. A read running past
  // the end copies what there is, sets bytesRead to that count and then raises end of BLOB.
  bytesRead = 0;
  return BlobCall([&] {
    const int32_t handle = FieldBlobHandle(list, number, record);
    if (!blobFile_->ReadBlob(handle, offset, count, dest, bytesRead))
      RaiseEngineError(kErrEndOfBlob, blobFile_->FileName());
  });
}

TEngineErrorCode TDataFile::WriteBlob(TFieldList list, int number, const uint8_t* record,
                                      uint32_t offset, uint32_t count, const void* source) {
  return BlobCall([&] {
    const int32_t handle = FieldBlobHandle(list, number, record);
    // Writing, truncating and sizing touch only the open BLOB's memory. Nothing reaches the BLOB
    // file until SaveRecordBlobs.
    blobFile_->WriteBlob(handle, offset, count, source);
  });
}

TEngineErrorCode TDataFile::TruncateBlob(TFieldList list, int number, const uint8_t* record,
                                         uint32_t length) {
  return BlobCall([&] {
    const int32_t handle = FieldBlobHandle(list, number, record);
    blobFile_->TruncateBlob(handle, length);
  });
}

TEngineErrorCode TDataFile::GetBlobSize(TFieldList list, int number, const uint8_t* record,
                                        uint32_t& size) {
  size = 0;
  return BlobCall([&] { size = blobFile_->GetBlobLength(FieldBlobHandle(list, number, record)); });
}

bool TDataFile::IsBlobOpen(TFieldList list, int number, const uint8_t* record) const {
  const TFieldDescriptor& field = GetFieldDescriptor(list, number);
  // A field that is not a Blob answers false here instead of raising.
  if (!field.IsBlob()) return false;
  const int32_t reference = Reference(record, field);
  return reference < 0 && blobFile_->IsValidBlobHandle(BlobHandleOfReference(reference));
}

// Collects the open BLOB handles of a record about to be written, opening a copy wherever the
// record names a chain that current does not.
std::vector<int32_t> TDataFile::RecordBlobHandles(uint8_t* record, const uint8_t* current) {
  std::vector<int32_t> handles;
  if (!HasBlobFields()) return handles;
  for (const TFieldDescriptor& field : storedFields_) {
    if (!field.IsBlob()) continue;
    const int32_t reference = Reference(record, field);
    // A chain unchanged from current, the record as stored, needs no handle. For example, record
    // 1536 against current 1536 is skipped, while 1536 against 2048, or against a null current, is
    // opened.
    if (reference == 0 || (reference > 0 && current && Reference(current, field) == reference))
      continue;
    if (reference > 0) {
      // The copy keeps the chain's own owner, so SetBlobOwner later finds a different owner and
      // gives the value a chain of its own. The handle is kept for CloseCopiedBlobs.
      const int32_t copy = blobFile_->OpenBlobCopy(uint32_t(reference), uint16_t(field.FieldNumber));
      copiedBlobs_.push_back(copy);
      SetReference(record, field, -copy, true);
      handles.push_back(copy);
      continue;
    }
    if (!blobFile_->IsValidBlobHandle(BlobHandleOfReference(reference)))
      RaiseEngineError(kErrInvalidBlobOffset, FileName(), field.Name);
    handles.push_back(BlobHandleOfReference(reference));
  }
  return handles;
}

// The order matters. Owners are set first, which records the save point and detaches values read
// from other records. Modified values are then written to new chains. Last, the stored image gets
// first block offsets, because no record in the data file may hold a negative reference.
void TDataFile::SaveRecordBlobs(int32_t n, const std::vector<int32_t>& handles, uint8_t* stored) {
  if (handles.empty()) return;
  blobFile_->SetBlobOwner(handles, uint32_t(n));
  blobFile_->SaveBlobs(handles);
  // The stored references of the record's open BLOBs.
  for (const TFieldDescriptor& field : storedFields_) {
    if (!field.IsBlob()) continue;
    const int32_t reference = Reference(stored, field);
    if (reference >= 0) continue;
    const TBlobBuffer* blob = blobFile_->FindBlob(BlobHandleOfReference(reference));
    const int32_t first = blob ? int32_t(blob->FirstBlock) : 0;
    SetReference(stored, field, first, first != 0);
  }
}

void TDataFile::CloseCopiedBlobs() {
  // A handle already closed is skipped.
  for (int32_t handle : copiedBlobs_)
    if (blobFile_->IsValidBlobHandle(handle)) blobFile_->CloseBlob(handle);
  copiedBlobs_.clear();
}

// The copy names each open BLOB's chain as it stands at this call, before SaveBlobs moves modified
// values to new chains. Handles no longer open become no value.
std::vector<uint8_t> TDataFile::ReferencesBeforeSave(const uint8_t* record) const {
  std::vector<uint8_t> copy(record, record + RecordSize());
  if (!HasBlobFields()) return copy;
  for (const TFieldDescriptor& field : storedFields_) {
    if (!field.IsBlob()) continue;
    const int32_t reference = Reference(copy.data(), field);
    if (reference >= 0) continue;
    const TBlobBuffer* blob = blobFile_->FindBlob(BlobHandleOfReference(reference));
    const int32_t first = blob ? int32_t(blob->FirstBlock) : 0;
    SetReference(copy.data(), field, first, first != 0);
  }
  return copy;
}

// Queues, without freeing, each chain that before names and after no longer does. A null after, as
// for a deleted record, queues every chain. Zero and negative references are skipped. For example,
// before 1024 and after 1536 queue chain 1024 with owner n.
void TDataFile::ReleaseRecordBlobs(int32_t n, const uint8_t* before, const uint8_t* after) {
  if (!HasBlobFields()) return;
  for (const TFieldDescriptor& field : storedFields_) {
    if (!field.IsBlob()) continue;
    const int32_t old = Reference(before, field);
    if (old <= 0 || (after && Reference(after, field) == old)) continue;
    blobFile_->QueueChainRelease(uint32_t(old), uint32_t(n));
  }
}

}  // namespace korvel
