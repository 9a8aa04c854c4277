// TKORVELTable: the dataset that opens one table of the engine by directory (its database) and
// name. It hands its open options to the engine cursor, reads field and index definitions (also
// while closed, through a temporary non-exclusive cursor), selects the current index by name or
// by field names, searches and restricts by key (SetKey/GotoKey/FindKey/FindNearest,
// SetRange/CancelRange) and follows a master dataset through TKORVELMasterDataLink.
//
// Left out on purpose: the progress, data-lost and repair-log events and the restructure
// definitions, which no operation of this system raises or reads.
//
// Invariants: the open options (Exclusive, ReadOnly, InMemory, StrictChangeDetection,
// ForceBufferFlush, TableName) change only while closed; LockRetryCount and LockWaitTime reach an
// open cursor at once. The index text is either an index name or field names (FieldNamesMode).
// While a range is in force, the current-range key buffers hold it (modified flag set).
// One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/korvel_db_dataset.h"
#include "platform/data/data_link.h"
#include "platform/data/index_defs.h"

namespace korvel::components {

class TKORVELTable;

// The link from a detail table to its master's data source.
class TKORVELMasterDataLink : public data::TDataLink {
 public:
  explicit TKORVELMasterDataLink(TKORVELTable& detail) : detail_(detail) {}

  const std::string& FieldNames() const { return fieldNames_; }
  // A different text re-reads the master fields (and follows or drops the master).
  void SetFieldNames(const std::string& names);
  // The master's fields named by FieldNames (empty while inactive).
  const std::vector<data::TField*>& Fields() const { return fields_; }

 protected:
  void ActiveChanged() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(data::TField* field) override;
  void CheckBrowseMode() override;

 private:
  TKORVELTable& detail_;
  std::string fieldNames_;
  std::vector<data::TField*> fields_;
};

class TKORVELTable : public TKORVELDBDataSet {
 public:
  explicit TKORVELTable(data::TComponent* owner = nullptr);
  ~TKORVELTable() override;

  // Always "1.21"; writing is ignored.
  std::string EngineVersion() const { return "1.21"; }
  void SetEngineVersion(const std::string&) {}

  // Options handed to the engine at open. REQUIRES: closed.
  const std::string& TableName() const { return tableName_; }
  void SetTableName(const std::string& name);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  // After an open: the cursor's read-only state (files with the read-only attribute).
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  bool InMemory() const { return inMemory_; }
  void SetInMemory(bool value);
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool value);
  bool ForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool value);
  bool StoreDefs() const { return storeDefs_; }
  void SetStoreDefs(bool value) { storeDefs_ = value; }
  // Record lock retries and the wait between them (ms); also set on an open cursor.
  uint8_t LockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(uint8_t value);
  uint16_t LockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(uint16_t value);

  // Index selection: by name (empty: the engine's default order) or by ";"-separated field names.
  std::string IndexName() const { return fieldNamesMode_ ? std::string() : indexText_; }
  void SetIndexName(const std::string& name);
  std::string IndexFieldNames() const { return fieldNamesMode_ ? indexText_ : std::string(); }
  void SetIndexFieldNames(const std::string& names);
  data::TIndexDefs& IndexDefs() { return indexDefs_; }
  void SetIndexDefs(const data::TIndexDefs& defs) { indexDefs_.Assign(defs); }

  // Key searches on the current index. SetKey/EditKey enter set-key state on the lookup key;
  // Post keeps the key, Cancel restores it.
  void SetKey();
  void EditKey();
  bool GotoKey();
  void GotoNearest();
  // The values of the leading index fields.
  bool FindKey(const std::vector<Variant>& values);
  void FindNearest(const std::vector<Variant>& values);
  // Ranges on the current index: SetRangeStart/SetRangeEnd (and the Edit forms) enter set-key
  // state on a range key; ApplyRange gives it to the cursor.
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void SetRange(const std::vector<Variant>& startValues, const std::vector<Variant>& endValues);
  void CancelRange();
  // Number of index fields the current key buffer gives (0: all).
  int KeyFieldCount() const;
  void SetKeyFieldCount(int count);

  void Post() override;
  void Cancel() override;

  // Master/detail.
  data::TDataSource* MasterSource() const { return masterLink_.DataSource(); }
  // Raises "Circular datalinks are not allowed" when this table feeds the source.
  void SetMasterSource(data::TDataSource* source);
  const std::string& MasterFields() const { return masterLink_.FieldNames(); }
  void SetMasterFields(const std::string& names) { masterLink_.SetFieldNames(names); }
  data::TDataSource* GetDataSource() const override { return MasterSource(); }
  TKORVELMasterDataLink& MasterLink() { return masterLink_; }

  bool CanModify() const override;

  // The data file name: the database's directory (trimmed, with a separator) and TableName.
  std::string DataFileName() const;

 protected:
  std::unique_ptr<TDataFile> CreateHandle() override;
  void DestroyHandle() override;
  void DestroyLookupCursor() override;
  // A clone of the cursor ordered by the index for the key fields; null for an exclusive table,
  // a detail table following its master, or when no index of the requested case sensitivity
  // fits. The answer (also none) is kept for the same key-field text and flag until they change,
  // a range is set or removed, filtering changes or the table closes.
  TDataFile* GetLookupCursor(const std::string& keyFields, bool caseInsensitive) override;
  void PrepareCursor() override;
  void InitFieldDefs() override;
  void UpdateIndexDefs() override;
  void DoOnNewRecord() override;
  void DataEvent(data::TDataEvent event, data::TDataEventInfo info) override;

 private:
  friend class TKORVELMasterDataLink;

  void CheckClosedForOption() const;
  // A new engine cursor with the table's options, opened with the session's password callback.
  std::unique_ptr<TDataFile> OpenEngineCursor(bool exclusive);
  std::string ResolveIndexText(const std::string& text, bool fieldNamesMode);
  void SelectIndex(const std::string& text, bool fieldNamesMode);
  void SetKeyBuffer(TKeyIndex which, bool clear);
  void PostKeyBuffer(bool commit);
  void SetKeyFields(TKeyIndex which, const std::vector<Variant>& values);
  // The field object of the i-th field of the current index ("Field index out of range",
  // "Cannot access index field '%s'").
  data::TField* IndexField(int i) const;
  std::unique_ptr<TDataFile> MakeLookupCursor(const std::string& keyFields, bool caseInsensitive);
  void MasterChanged();
  void MasterDisabled();
  void SetLinkRange(const std::vector<data::TField*>& masterFields);
  bool ApplyCursorRange();
  bool ResetCursorRange();

  data::TIndexDefs indexDefs_{this};
  TKORVELMasterDataLink masterLink_{*this};
  bool storeDefs_ = false;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool inMemory_ = false;
  bool strictChangeDetection_ = false;
  bool forceBufferFlush_ = false;
  bool fieldNamesMode_ = false;
  std::string tableName_;
  std::string indexText_;
  uint8_t lockRetryCount_ = 15;
  uint16_t lockWaitTime_ = 100;
  TKeyIndex currentKey_ = TKeyIndex::Lookup;
  std::unique_ptr<TDataFile> lookupCursor_;
  std::string lookupKeyFields_;
  bool lookupCaseInsensitive_ = false;
  bool lookupRemembered_ = false;  // lookupKeyFields_ and the flag name the last lookup asked for
  std::vector<uint8_t> savedKey_;  // the key buffer as it was when set-key editing began
};

}  // namespace korvel::components
