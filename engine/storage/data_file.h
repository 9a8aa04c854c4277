// TDataFile: one open cursor on one table.
//
// A table is three files side by side: the data file (.DAT, this handler) with its 127-byte
// header, one 768-byte descriptor per field and fixed-size records; the index file (.IDX) and,
// with Blob fields, the BLOB file (.BLB). A TDataFile owns the other two handlers, the field
// descriptors (the stored list read from the file and the cursor's own list), the collation table
// and, later, the record cache and lock state. Many TDataFile objects, in one process or several,
// may have the same table open; each opens its own handles.
// Invariants while open: the header image is the latest header read or to be written (its
// changed mark says which); the stored descriptors match the header's field count and record
// size, with offsets and numbers checked at open; the file size fits the header.
// One thread at a time per object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/file_handler.h"
#include "engine/base/locale.h"
#include "engine/index/index_owner.h"
#include "engine/storage/data_header.h"
#include "engine/storage/field_descriptor.h"

namespace korvel {

class TIndexFile;
class TBlobFile;

enum class TFieldList { Stored, Cursor };

inline constexpr uint8_t kDefaultLockRetryCount = 15;
inline constexpr uint16_t kDefaultLockWaitTime = 100;

class TDataFile : public TFileHandler, public TIndexOwner {
 public:
  // Asked when the table's password is not known to the session: true when it made a password
  // known (try again), false to give up.
  using TPasswordCallback = std::function<bool()>;

  explicit TDataFile(void* owner = nullptr);
  ~TDataFile() override;

  // Trims blanks, drops an extension after the last directory separator, appends ".DAT".
  std::string BuildFileName(const std::string& name) override;
  // Opens the table: data file, header and descriptor checks, index file, BLOB file.
  void Open() override;
  void Close() override;
  // Creates the data, index and (with Blob fields in the header image) BLOB files, empty.
  // REQUIRES: Exclusive.
  void CreateFile() override;
  // Deletes the data file, the index file and the BLOB file if it exists. REQUIRES: closed.
  void DeleteTable();

  void SetForceBufferFlush(bool value);
  void SetStrictChangeDetection(bool value);
  void SetPasswordCallback(TPasswordCallback callback) { passwordCallback_ = std::move(callback); }
  bool ForceBufferFlush() const { return forceBufferFlush_; }
  bool StrictChangeDetection() const override { return strictChangeDetection_; }

  uint8_t LockRetryCount = kDefaultLockRetryCount;
  uint16_t LockWaitTime = kDefaultLockWaitTime;

  // Field lists. Field numbers are 1-based; a bad number or unknown name raises 9985.
  uint16_t FieldCount() const { return uint16_t(cursorFields_.size()); }
  const TFieldDescriptor& GetFieldDescriptor(TFieldList list, int number) const;
  const TFieldDescriptor& GetFieldDescriptorByName(TFieldList list, const std::string& name) const;
  const std::vector<TFieldDescriptor>& Fields(TFieldList list) const {
    return list == TFieldList::Stored ? storedFields_ : cursorFields_;
  }

  uint16_t RecordSize() const { return header_.RecordSize(); }
  uint16_t RecordBufferSize() const { return uint16_t(header_.RecordSize() + calculatedAreaSize_); }
  bool IsEncrypted() const override { return IsOpen() && header_.Encrypted(); }
  // The table's password (unscrambled) when open and encrypted, else "".
  std::string GetPassword() const;
  uint16_t BlobBlockSize() const;
  uint16_t LanguageId() const override { return header_.LanguageId(); }
  uint16_t SortId() const override { return header_.SortId(); }
  const TCollationTable& CollationTable() const override { return collation_; }
  const TDataHeader& Header() const { return header_; }
  bool HasBlobFields() const { return header_.BlobFieldCount() != 0; }
  TIndexFile& IndexFile() { return *indexFile_; }
  TBlobFile& BlobFile() { return *blobFile_; }

  // TIndexOwner
  bool BeginRead() override;
  const TFieldDescriptor& StoredField(int number) const override;
  int StoredFieldCount() const override { return int(storedFields_.size()); }

  // Records (buffers of RecordBufferSize bytes).
  // Reads a field; dest (if given) receives its data-size bytes. Returns true when null.
  bool GetField(TFieldList list, int number, const uint8_t* record, void* dest) const;
  // Sets a field to value's data-size bytes, or to null when value is nullptr.
  void SetField(TFieldList list, int number, uint8_t* record, const void* value,
                bool fromCalculation = false);
  // A blank record with the fields' default values.
  void InitRecord(uint8_t* record);
  // Raises 9732, 9730 or 9731 when the record breaks a required, minimum or maximum setting.
  void ValidateRecord(const uint8_t* record);
  void CalculateFields(uint8_t* record);
  void SetLogicalFields(std::vector<TFieldDescriptor> fields);
  void ResetLogicalFields();
  static int32_t GetRowId(const uint8_t* record);
  static void SetRowId(uint8_t* record, int32_t rowId);

 protected:
  // Shared lock (index and BLOB read slots) for one operation; EndRead gives it back.
  void EndRead();
  // Whether another user changed the data file header (then re-read) since it was last read.
  bool HeaderChanged();
  // Compares the change counters of the three files and refreshes what changed.
  bool CheckForChanges();

 private:
  void ReadHeader();
  void ReadDescriptors();
  void CheckDescriptors();
  void CheckPassword();
  void CheckFileSize();
  void OpenCompanionFiles();
  std::vector<TFileHandler*> CompanionFiles();
  void CloseTable();
  std::string StoredPassword() const;
  // Exclusive cursors and files with the read-only attribute take no locks.
  bool LocksApply() const;

  void* owner_;
  TDataHeader header_;
  std::unique_ptr<TIndexFile> indexFile_;
  std::unique_ptr<TBlobFile> blobFile_;
  std::vector<TFieldDescriptor> storedFields_;
  std::vector<TFieldDescriptor> cursorFields_;
  TCollationTable collation_{};
  TPasswordCallback passwordCallback_;
  int16_t calculatedAreaSize_ = 0;
  bool hasValidityChecks_ = false;
  bool hasDefaults_ = false;
  bool hasCalculatedFields_ = false;
  bool forceBufferFlush_ = false;
  bool strictChangeDetection_ = false;
  bool tableOpen_ = false;
  bool sharedLock_ = false;
  bool writeLock_ = false;
};

}  // namespace korvel
