// TKORVELDataSet: a dataset of the data-access framework over one engine cursor. The framework
// (data::TDataSet) keeps the buffer ring, states, fields and events; this class answers its hooks
// through a TDataSetCursor: record buffers in the engine's layout plus calculated fields, record
// number and bookmark; fetching; field values both ways; edit (record lock), post (modify or
// append), delete and cancel (unlock); bookmarks, RecNo and RecordCount; the Filter text (through
// the filter compiler hook) and OnFilterRecord as engine filters; Refresh; Locate and Lookup by
// field values (korvel_dataset_locate.cpp), through the current index, the lookup cursor or a
// temporary key-value filter, with counters of what the last search did (locate_counters.h).
//
// Concrete datasets (the table) supply the cursor through CreateHandle and may override
// DestroyHandle, PrepareCursor and the lookup-cursor hooks.
//
// Hooks: SetFilterCompiler (filter texts into packed expressions),
// SetBlobStreamFactory (BLOB streams over a field of a record buffer), GetLookupCursor /
// DestroyLookupCursor (a second cursor ordered by the located fields).
//
// Invariants: a cursor is held exactly while the dataset is open (from OpenCursor to CloseCursor);
// filter handles live with the cursor. One thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/dataset_cursor.h"
#include "components/locate_counters.h"
#include "platform/data/dataset.h"

namespace korvel::components {

class TKORVELDataSet;

// Compiles a filter text into the engine's packed expression (empty text: no filter). The filter
// text compiler (filter_expr.h, CompileFilterText) unless another is set; set to none, a
// non-empty Filter raises "Capability not supported".
using TFilterCompiler = std::function<std::vector<uint8_t>(
    TKORVELDataSet& dataSet, const std::string& text, const data::TFilterOptions& options)>;
void SetFilterCompiler(TFilterCompiler compiler);

// Makes a stream on a BLOB field of `record` (a record buffer of the dataset's cursor). The BLOB
// stream (blob_stream.h, CreateKORVELBlobStream) unless another is set; set to none, BLOB values
// raise "Capability not supported".
using TBlobStreamFactory = std::function<std::unique_ptr<data::TStream>(
    TKORVELDataSet& dataSet, data::TField& field, uint8_t* record, data::TBlobStreamMode mode)>;
void SetBlobStreamFactory(TBlobStreamFactory factory);

class TKORVELDataSet : public data::TDataSet {
 public:
  explicit TKORVELDataSet(data::TComponent* owner = nullptr);
  ~TKORVELDataSet() override;

  // The engine cursor while open (null while closed).
  TDataFile* Handle() const { return cursor_ ? &cursor_->File() : nullptr; }
  TDataSetCursor* Cursor() const { return cursor_.get(); }
  // The record buffer the state selects for field access (null: none), as GetFieldData uses it.
  uint8_t* StateBuffer();

  int RecNo() const override;
  void SetRecNo(int recNo) override;
  int RecordCount() const override;
  bool IsSequenced() const override { return !Filtered(); }
  bool CanModify() const override;
  bool BookmarkValid(const data::TBookmark& bookmark) override;
  int CompareBookmarks(const data::TBookmark& a, const data::TBookmark& b) override;
  bool GetFieldData(data::TField* field, void* buffer) override;
  void SetFieldData(data::TField* field, const void* buffer) override;
  void SetStateFieldValue(data::TDataSetState state, data::TField* field,
                          const Variant& value) override;
  std::unique_ptr<data::TStream> CreateBlobStream(data::TField* field,
                                                  data::TBlobStreamMode mode) override;
  bool IsIndexField(const data::TField* field) const override;

  void SetFilter(const std::string& text) override;
  void SetFiltered(bool filtered) override;
  void SetFilterOptions(data::TFilterOptions options) override;
  void SetOnFilterRecord(data::TFilterRecordEvent handler) override;

  // The first record (in the current order, within range and filter) whose key fields (names
  // separated by ";") equal keyValues (an Array for several fields) becomes active; false when
  // none, the active record then stays. Raises "Field '%s' not found", the filter compiler's
  // and conversion errors, and EKORVELEngineError. REQUIRES: open.
  bool Locate(const std::string& keyFields, const Variant& keyValues,
              data::TLocateOptions options) override;
  // The values of resultFields (an Array for several) of the first record whose key fields equal
  // keyValues, Null when none; the active record does not change. Raises as Locate.
  Variant Lookup(const std::string& keyFields, const Variant& keyValues,
                 const std::string& resultFields) override;
  const TLocateCounters& LocateCounters() const { return locateCounters_; }

 protected:
  // ---- Hooks of this class ----
  // Opens and returns the engine cursor (null: "Error creating table handle.").
  virtual std::unique_ptr<TDataFile> CreateHandle() { return nullptr; }
  // Closes and frees the cursor.
  virtual void DestroyHandle();
  virtual void DestroyLookupCursor() {}
  // A second cursor ordered by an index on the key fields (Locate); null when none.
  virtual TDataFile* GetLookupCursor(const std::string& /*keyFields*/, bool /*caseInsensitive*/) {
    return nullptr;
  }
  // Runs at the end of InternalOpen (the table selects its index and master range).
  virtual void PrepareCursor() {}
  // Switches the cursor to another index and rebuilds the buffer layout and window.
  void SwitchToIndex(const std::string& name);
  // The engine file before the cursor is wrapped (during open) or the open cursor's.
  TDataFile* OpeningFile() const;

  // ---- Framework hooks ----
  data::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(data::TRecordBuffer& buffer) override;
  int RecordSize() const override;
  data::TGetResult GetRecord(data::TRecordBuffer buffer, data::TGetMode mode,
                             bool doCheck) override;
  void InitRecord(data::TRecordBuffer buffer) override;
  void InternalInitRecord(data::TRecordBuffer buffer) override;
  void ClearCalcFields(data::TRecordBuffer buffer) override;
  void OpenCursor() override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return cursor_ != nullptr; }
  void InternalFirst() override;
  void InternalLast() override;
  void InternalRefresh() override;
  void InternalInitFieldDefs() override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void InternalSetToRecord(data::TRecordBuffer buffer) override;
  data::TBookmarkFlag GetBookmarkFlag(data::TRecordBuffer buffer) const override;
  void SetBookmarkFlag(data::TRecordBuffer buffer, data::TBookmarkFlag flag) override;
  void GetBookmarkData(data::TRecordBuffer buffer, uint8_t* data) const override;
  void SetBookmarkData(data::TRecordBuffer buffer, const uint8_t* data) override;
  bool GetCurrentRecord(data::TRecordBuffer buffer) override;
  bool FindRecord(bool restart, bool goForward) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void CloseBlob(data::TField* field) override;

  // The BLOB stream announces the field changes its writes made.
  friend class TKORVELBlobStream;

  // The record image that set-key state edits (a key buffer's).
  void SetKeyRecord(uint8_t* record) { keyRecord_ = record; }

  // Fills field definitions from an engine cursor (also used while the table is closed).
  void FieldDefsFromFile(const TDataFile& file);

  TLocateCounters& MutableLocateCounters() { return locateCounters_; }

 private:
  bool JudgeRecord(const uint8_t* record);
  std::vector<uint8_t> CompileFilter(const std::string& text,
                                     const data::TFilterOptions& options);
  void InstallFilters();
  void ActivateFilters();
  void DeactivateFilters();

  // Locate and Lookup (korvel_dataset_locate.cpp). FindByValues leaves the found record in the
  // temporary buffer and, with synchronise, the dataset's cursor on it.
  bool FindByValues(const std::string& keyFields, const Variant& keyValues,
                    data::TLocateOptions options, bool synchronise);
  bool OwnIndexServes(const std::vector<data::TField*>& fields, bool caseInsensitive) const;
  bool SearchByIndex(TDataFile& cursor, const std::vector<data::TField*>& fields,
                     const Variant& keyValues, bool partialKey, bool synchronise);
  void FollowLookupCursor(TDataFile& lookup);
  bool SearchByFilter(const std::vector<data::TField*>& fields, const Variant& keyValues,
                      data::TLocateOptions options);
  Variant ResultValues(const std::string& resultFields);

  std::unique_ptr<TDataFile> opening_;  // the engine cursor between CreateHandle and InternalOpen
  std::unique_ptr<TDataSetCursor> cursor_;
  uint8_t* filterBuffer_ = nullptr;  // the record being judged in filter state
  uint8_t* keyRecord_ = nullptr;     // the key record edited in set-key state
  uint8_t* calcRecord_ = nullptr;    // Lookup's record while its result fields are read
  TLocateCounters locateCounters_;
};

// The framework type of an engine field (ftUnknown when it has none).
data::TFieldType FieldTypeOfEngineField(uint8_t type, uint8_t subType);

}  // namespace korvel::components
