// TDataFile: one open cursor on one table.
//
// A table is three files side by side: the data file (.DAT, this handler) with its 127-byte
// header, one 768-byte descriptor per field and fixed-size records; the index file (.IDX) and,
// with Blob fields, the BLOB file (.BLB). A TDataFile owns the other two handlers, the field
// descriptors (the stored list read from the file and the cursor's own list), the collation
// table, the records (TRecordStore: cache, read-ahead, write-back, free chain; it reaches the
// table through the narrow TRecordStoreHost side of it) and the lock state (TTableLocks, through
// TLockedTable) and its cursor (TTableCursor, through TCursorTable): the position is held by the
// index file (the cursor over the current index); the cursor adds the current record, pinned
// while it is current. Many TDataFile objects, in one process or several, may have the same
// table open; each opens its own handles.
// Invariants while open: the header image is the latest header read or to be written (its
// changed mark says which); the stored descriptors match the header's field count and record
// size, with offsets and numbers checked at open; the file size fits the header.
// One thread at a time per object.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/file_handler.h"
#include "engine/base/locale.h"
#include "engine/base/index_owner.h"
#include "engine/index/index_format.h"
#include "engine/storage/data_header.h"
#include "engine/base/field_descriptor.h"
#include "engine/storage/record_store.h"
#include "engine/storage/table_cursor.h"
#include "engine/storage/table_locks.h"

namespace korvel {

class TIndexFile;
class TBlobFile;

enum class TFieldList { Stored, Cursor };

class TDataFile : public TFileHandler,
                  public TIndexOwner,
                  private TLockedTable,
                  private TRecordStoreHost,
                  private TCursorTable {
  // First of the members: the public lock settings below refer into it.
  TTableLocks locks_{*this};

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
  bool StrictChangeDetection() const override { return locks_.StrictChangeDetection(); }

  // Record lock retries (TTableLocks::RetryCount and WaitTime).
  uint8_t& LockRetryCount = locks_.RetryCount;
  uint16_t& LockWaitTime = locks_.WaitTime;

  // Field lists. Field numbers are 1-based; a bad number or unknown name raises 9985.
  uint16_t FieldCount() const { return uint16_t(cursorFields_.size()); }
  // Inline: asked for every field a row gives out, so a walk calls it per row and field.
  const TFieldDescriptor& GetFieldDescriptor(TFieldList list, int number) const {
    const auto& fields = Fields(list);
    if (number < 1 || number > int(fields.size())) RaiseInvalidFieldNumber(number);
    return fields[size_t(number - 1)];
  }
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
  // The index file, its cursor on the current record.
  TIndexFile& IndexFile() {
    cursor_.Settle();
    return *indexFile_;
  }
  TBlobFile& BlobFile() { return *blobFile_; }

  // TIndexOwner
  bool BeginRead() override { return locks_.BeginRead(); }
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
  // Replace the cursor's field list (Reset: by the stored one). The record cache is emptied
  // (records an exclusive cursor changed are written first) and made for the new record buffer
  // size, and the cursor stands before the first record.
  void SetLogicalFields(std::vector<TFieldDescriptor> fields);
  void ResetLogicalFields();
  static int32_t GetRowId(const uint8_t* record);
  static void SetRowId(uint8_t* record, int32_t rowId);

  // Blob fields (blob_fields.cpp), each on Blob field `number` of a field list in a record
  // buffer. While its BLOB is open the field holds the negated handle; the value lives in memory
  // until an append or modification of that buffer saves it. Each returns an engine code, 0 on
  // success: 10753 not a Blob field, 10030 not open, and what the BLOB file raises.
  // OpenBlob: 0 when already open; 9998 for a negative reference that is not open; 9494 at the
  // 65th open BLOB. mode: kBlobRead or kBlobWrite.
  TEngineErrorCode OpenBlob(TFieldList list, int number, uint8_t* record, uint8_t mode);
  // The field gets the BLOB's stored reference back; unsaved changes are dropped.
  TEngineErrorCode CloseBlob(TFieldList list, int number, uint8_t* record);
  // 8711 when fewer than count bytes remained from offset (bytesRead says how many came).
  TEngineErrorCode ReadBlob(TFieldList list, int number, const uint8_t* record, uint32_t offset,
                            uint32_t count, void* dest, uint32_t& bytesRead);
  // Grows the value as needed (zero-filled); 10029 beyond the longest value the file holds.
  TEngineErrorCode WriteBlob(TFieldList list, int number, const uint8_t* record, uint32_t offset,
                             uint32_t count, const void* source);
  TEngineErrorCode TruncateBlob(TFieldList list, int number, const uint8_t* record,
                                uint32_t length);
  TEngineErrorCode GetBlobSize(TFieldList list, int number, const uint8_t* record,
                               uint32_t& size);
  bool IsBlobOpen(TFieldList list, int number, const uint8_t* record) const;
  // Repair messages of damaged BLOB chains met while releasing them. Set before Open.
  void SetLogCallback(std::function<void(const std::string&)> callback) {
    logCallback_ = std::move(callback);
  }

  // Record storage (record_storage.cpp).
  int32_t PhysicalRecordCount() const override { return header_.NextRecordNumber() - 1; }
  bool RecordIsActive(int32_t recordNumber, bool& restart) override {
    return store_.RecordIsActive(recordNumber, restart);
  }
  // Appends a record image; raises 11013 on a read-only table, 9729/973x on bad values, 10258
  // when the slot is locked. With updateView the cursor follows the view's changes.
  void AppendRecord(const uint8_t* record, bool updateView = true);
  // Replaces the current record by the image. REQUIRES: a current record (locked for editing
  // by GetCurrentRecord with lock when the table is shared).
  void ModifyRecord(const uint8_t* record, bool unlockAfterwards = true, bool updateView = true);
  // Deletes the current record.
  void DeleteRecord(bool updateView = true);
  // Writes what the caches hold: records, data header, index pages and header, BLOB header.
  // For an exclusive cursor this makes a flush point: when a write fails, the files and the
  // cursor go back to the previous one before the error (9218) passes on, so the table then holds
  // the rows it held after the last FlushChanges that returned (or at open).
  void FlushChanges(bool trimCache, bool forceHeader, bool indexChanged);
  // The pinned record of a physical record number (nullptr for 0); ok false when another user's
  // change was found and the caller must start again.
  TRecord* GetRecordBuffer(int32_t recordNumber, bool readAhead, int direction, bool useIndexHint,
                           bool& ok) {
    return store_.GetRecordBuffer(recordNumber, readAhead, direction, useIndexHint, ok);
  }
  void ReleaseRecordBuffer(TRecord* record);
  int32_t NextFreeRecordNumber() const { return store_.NextFreeRecordNumber(); }
  size_t RecordCacheCapacity() const { return store_.Capacity(); }
  const TRecordStore& RecordStore() const { return store_; }

  // Locking and change detection (TTableLocks).
  bool LockDataFile() { return locks_.LockDataFile(); }
  bool UnlockDataFile() { return locks_.UnlockDataFile(); }
  // Locks physical record n (0 = the current record), retrying LockRetryCount times
  // LockWaitTime ms apart; raises 10258.
  void LockRecord(int32_t recordNumber) { locks_.LockRecord(recordNumber); }
  void UnlockRecord(int32_t recordNumber) { locks_.UnlockRecord(recordNumber); }
  void UnlockAllRecords() { locks_.UnlockAllRecords(); }
  bool IsLocked(int32_t recordNumber) const { return locks_.IsLocked(recordNumber); }
  void EndRead() { locks_.EndRead(); }
  bool ReadLocked() const { return locks_.ReadLocked(); }
  void BeginWrite() { locks_.BeginWrite(); }
  void EndWrite() { locks_.EndWrite(); }
  bool CheckForChanges() { return locks_.CheckForChanges(); }
  bool HeaderChanged() { return locks_.HeaderChanged(); }
  const TTableLocks& Locks() const { return locks_; }
  // Re-reads what other users may have changed and keeps the position.
  void Refresh();

  // Cursor (cursor.cpp, over TTableCursor). Next/Prior/GetCurrentRecord return 0, 8705 or 8706.
  void First();
  void Last();
  TEngineErrorCode Next(uint8_t* record);
  TEngineErrorCode Prior(uint8_t* record);
  // With lock, the record under the cursor is locked first (10258 when another user holds it,
  // and when there is none: at either end, or when it has left the view).
  TEngineErrorCode GetCurrentRecord(uint8_t* record, bool lock);
  void SetRecNo(int32_t n);
  int32_t RecNo();
  int32_t RecordCount();
  uint16_t BookmarkSize() const;
  void GetBookmark(uint8_t* bookmark) const;
  void GotoBookmark(const uint8_t* bookmark, bool nearest);
  int CompareBookmarks(const uint8_t* a, const uint8_t* b) const;
  // keyIsRaw: key is a key of the current index, else a record image.
  bool FindKey(bool keyIsRaw, const uint8_t* key, int fieldCount, bool nearest, int partialLength,
               uint8_t* record);
  void SetRange(bool keyIsRaw, const uint8_t* start, int startFieldCount, const uint8_t* end,
                int endFieldCount);
  void CancelRange();
  void SetIndexName(const std::string& name);
  std::string GetIndexName() const;
  TEngineErrorCode GotoCurrent(TDataFile& other);
  std::unique_ptr<TDataFile> CloneCursor();
  void SyncCursor();
  int IndexFieldCount() const;
  bool IndexUnique() const;
  int CurrentIndex() const;
  int SecondaryCount() const;
  bool HasNoPrimaryIndex() const;
  // Records in use, as the index file's header counts them (no range or filter applies).
  int32_t ActiveRecordCount() const;
  // A copy of index slot `index` (0 primary, 1..30 secondary, 31 deleted records) of the index
  // file's header. REQUIRES: 0 <= index <= 31.
  TIndexDescriptor GetIndexDescriptor(int index) const;
  bool InPhysicalOrder() const;
  const TRecord* CurrentRecord() const { return cursor_.Current(); }
  const TTableCursor& TableCursor() {
    cursor_.Settle();
    return cursor_;
  }

 private:
  [[noreturn]] void RaiseInvalidFieldNumber(int number) const;
  friend class TReadBracket;
  friend class TWriteBracket;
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
  bool LocksApply() const { return locks_.Apply(); }
  // TLockedTable
  TFileHandler& LockedDataFile() override { return *this; }
  TIndexFile& LockedIndexFile() override { return *indexFile_; }
  TBlobFile* LockedBlobFile() override;
  int32_t CurrentRecordNumber() override;
  int32_t HeaderChangeCounter() const override { return header_.ChangeCounter(); }
  void ReReadHeader() override { ReadHeader(); }
  void ForgetCachedState() override;
  // Writes the header; a sharing cursor hands the header bytes it last read or wrote to the
  // write capture (file_handler.h).
  void WriteHeader();
  void WritesTakenBack() override;

  // record_storage.cpp
  int64_t RecordOffset(int32_t recordNumber) const;
  template <typename Change>
  void RunChange(Change&& change);
  template <typename Visit>
  void VisitTableFiles(Visit&& visit);
  // A corruption code with where it was met (a record, a part of the header) as its extra text.
  [[noreturn]] void RaiseCorrupt(TEngineErrorCode code, const std::string& where) const;
  int32_t NextAutoInc();
  int32_t PeekNextRowId() const;  // the row id NextAutoInc will give
  // TRecordStoreHost
  const std::string& StoreFileName() const override { return FileName(); }
  int32_t ReadRecordImages(int32_t first, int32_t count, uint8_t* images) override;
  void WriteRecordImages(int32_t first, const uint8_t* images, const uint8_t* previous,
                         int32_t count) override;
  bool ReadImagesMirrorFile() const override;
  bool ReusesDeletedSlots() const override;
  bool ChangedBeforeRead() override { return !StrictChangeDetection() && BeginRead(); }
  int32_t IndexRunAhead(int32_t limit, int direction) override;
  void CalculateRecordFields(uint8_t* record) override { CalculateFields(record); }
  // Calls visit(index) for the primary index (when the table has one) and every secondary index.
  template <typename Visit>
  void VisitTreeIndexes(Visit&& visit);
  // Key buffers of the change under way: the new and the old key of each tree index.
  uint8_t* NewKeyBuffer(int index) { return &changeKeys_[size_t(index) * kChangeKeySize]; }
  uint8_t* OldKeyBuffer(int index) { return &changeKeys_[size_t(index + kIndexSlots) * kChangeKeySize]; }
  void AfterChange(bool indexChanged);
  void DiscardFailedChange();
  // Drops the caches and reads headers, index and position from the files again.
  void ReloadFromFiles();
  // Exclusive write-back: flush points (see record_storage.cpp).
  bool DefersWrites() const;  // an open, exclusive, writable cursor
  // The write-back's first step: new BLOB chains and the BLOB header, before any record that
  // may name them.
  void WriteNewBlobChains(bool forceHeader);
  // Gives back the record lock of a change that is written; a refused unlock is not raised.
  void GiveBackRecordLock(int32_t recordNumber);
  // Its last step: the chains the written records no longer name are freed and written.
  void ReleaseOldBlobChains(bool trimCache);
  void WriteBack(bool trimCache, bool forceHeader, bool indexChanged);
  // WriteBack, then SetFlushPoint; on failure ReturnToFlushPoint and the error passes on.
  void MakeFlushPoint(bool trimCache, bool forceHeader, bool indexChanged);
  void SetFlushPoint();
  // False when the files could not be taken back completely (they may then disagree).
  bool ReturnToFlushPoint();
  // Takes back the captured writes of every table file; false when some could not be.
  bool RollBackTableFiles();
  bool WriteFailedSinceFlushPoint();
  size_t UndoBytesSinceFlushPoint();
  void UpdateViewAfterChange(bool updateView, int32_t recordNumber, const uint8_t* record,
                             bool deleted);

  // The cursor's current record and view (table_cursor.h), for the data file's own operations.
  bool LoadCurrentRecord(int direction) { return cursor_.LoadCurrentRecord(direction); }
  void ResetView() { cursor_.ResetView(); }
  // TCursorTable (cursor.cpp)
  void BlankCursorRecord(uint8_t* record) override { InitRecord(record); }
  uint16_t CursorRecordSize() const override { return RecordBufferSize(); }
  bool SameIndexName(const std::string& a, const std::string& b) const override;
  const std::string& CursorFileName() const override { return FileName(); }

  // blob_fields.cpp
  // The open BLOBs a record image of a change names (negative references; 9998 for one that is
  // not open). A stored reference that is not the changed record's own (current: its record
  // as stored, nullptr for an append) was copied from another record: its value is opened for
  // the change, so that the record is saved with a chain of its own; CloseCopiedBlobs closes
  // those when the change ends.
  std::vector<int32_t> RecordBlobHandles(uint8_t* image, const uint8_t* current);
  void CloseCopiedBlobs();
  // The BLOB steps of an append or modification of record n: the open BLOBs of the image are
  // saved for n and their first block offsets replace the handles in the stored record.
  void SaveRecordBlobs(int32_t n, const std::vector<int32_t>& handles, uint8_t* stored);
  // A copy of a record image whose open BLOBs' references are their first blocks as stored.
  std::vector<uint8_t> ReferencesBeforeSave(const uint8_t* record) const;
  // Releases the chains of `before` that `after` no longer references (after nullptr: all).
  void ReleaseRecordBlobs(int32_t n, const uint8_t* before, const uint8_t* after);
  // The open BLOB of a field (raises 10753, 10030).
  int32_t FieldBlobHandle(TFieldList list, int number, const uint8_t* record) const;
  template <typename Call>
  TEngineErrorCode BlobCall(Call&& call);


  void* owner_;
  TDataHeader header_;
  TKnownFileBytes<kDataHeaderSize> fileHeader_;  // the header as the file holds it
  std::unique_ptr<TIndexFile> indexFile_;
  std::unique_ptr<TBlobFile> blobFile_;
  std::vector<TFieldDescriptor> storedFields_;
  std::vector<TFieldDescriptor> cursorFields_;
  TCollationTable collation_{};
  TPasswordCallback passwordCallback_;
  std::function<void(const std::string&)> logCallback_;
  // A default or validity text of a field, converted to the field's value bytes once: texts
  // naming the current date or time, and texts that do not convert (so that the error comes
  // where it always did), are converted on each use.
  struct TPreparedValue {
    std::string Text;
    bool PerUse = false;
    std::vector<uint8_t> Bytes;  // max(DataSize, 4) bytes
  };
  struct TPreparedChecks {
    TPreparedValue Min, Max;
  };
  void SetCursorFields(std::vector<TFieldDescriptor> fields);
  // Around a change of the record buffer size (nothing before the table is open): the cache
  // given up, then made again for the new size with the cursor before the first record.
  void EmptyRecordCache();
  void RenewRecordCache();
  void PrepareFieldValues();
  TPreparedValue PrepareValue(const TFieldDescriptor& field, const std::string& text) const;
  const uint8_t* PreparedBytes(const TFieldDescriptor& field, TPreparedValue& value);
  std::vector<TPreparedValue> defaults_;   // per cursor field
  std::vector<TPreparedChecks> checks_;    // per stored field
  bool prepared_ = false;                  // defaults_ and checks_ follow the field lists
  int16_t calculatedAreaSize_ = 0;
  bool hasValidityChecks_ = false;
  bool hasDefaults_ = false;
  bool hasCalculatedFields_ = false;
  bool forceBufferFlush_ = false;
  bool tableOpen_ = false;
  bool altering_ = false;  // the change under way has begun to alter the caches
  TRecordStore store_{*this, header_};
  TTableCursor cursor_{*this, *indexFile_, store_};
  std::vector<uint8_t> changeImage_;  // the record image of the change under way
  std::vector<int32_t> copiedBlobs_;  // opened by RecordBlobHandles for the change under way
  static constexpr size_t kChangeKeySize = 1036;  // a key work buffer
  static constexpr size_t kIndexSlots = 32;
  std::vector<uint8_t> changeKeys_ = std::vector<uint8_t>(2 * kIndexSlots * kChangeKeySize);
};

}  // namespace korvel
