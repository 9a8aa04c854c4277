// TDataSet: the base of every dataset. It keeps the dataset's state, the window of record buffers
// around the active record (the ring), the field objects, the Before/After events in their usual
// order, bookmarks, calculated fields and the data sources watching the dataset. A concrete
// dataset (the engine's table) supplies storage through the protected hooks below.
//
// Record buffers: the concrete dataset allocates them (AllocRecordBuffer) and lays them out; the
// framework keeps BufferCount() + 1 of them in its window (the extra one is scratch for fetching),
// one calculation buffer use at a time (CalcBuffer) and a temporary buffer (TempBuffer). Its only
// reading of a buffer's bytes is the calculated-field area: CalcFieldsSize() bytes at RecordSize(),
// each calculated/lookup field at its Offset(): one has-value byte, then its DataSize() bytes.
//
// Invariants while open:
//   - 0 <= ActiveRecordIndex() < WindowCount() unless the window is empty (WindowCount() == 0,
//     then Bof() and Eof() are both true);
//   - the buffers 0 .. WindowCount()-1 hold consecutive records in the dataset's order;
//   - CurrentRecordIndex() is the buffer the concrete cursor stands on, or -1 when unknown (the
//     framework then re-positions it with InternalSetToRecord before the next fetch);
//   - in edit and insert state the active buffer is the record being changed.
//
// Event order (handlers may raise to stop the operation; "scroll" = BeforeScroll/AfterScroll):
//   Open     BeforeOpen, AfterOpen, AfterScroll (when not empty)
//   Close    BeforeClose, AfterClose
//   First, Last, Next, Prior, MoveBy, GotoBookmark, RecNo set
//            BeforeScroll, AfterScroll (a move past an end that is already reached raises
//            BeforeScroll only)
//   Insert, Append
//            BeforeInsert, BeforeScroll, OnNewRecord, AfterInsert, AfterScroll
//   Edit     BeforeEdit, AfterEdit (OnEditError on a failing InternalEdit)
//   Post     BeforePost, AfterPost (required fields are checked after BeforePost; OnPostError)
//   Cancel   BeforeCancel, AfterCancel
//   Delete   BeforeDelete, BeforeScroll, AfterDelete, AfterScroll (OnDeleteError)
// Leaving a record in edit or insert state (navigation, CheckBrowseMode) posts it when it was
// modified, else cancels it.
//
// Lifetime: a concrete dataset MUST call Close() in its own destructor: the hooks are virtual and
// no longer reach the subclass once the base destructor runs. Close() on a closed dataset does
// nothing, so each level of a hierarchy may call it. The base destructor frees the fields and
// detaches its data sources.
//
// Threads: a dataset is used from one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/component.h"
#include "platform/data/data_types.h"
#include "platform/data/field.h"
#include "platform/data/field_defs.h"
#include "platform/data/stream.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/variant.h"

namespace korvel::data {

class TDataSet;
class TDataSource;

using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet& dataSet, EDatabaseError& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;

  // ---- Opening and closing ----
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool active);
  void Open() { SetActive(true); }
  // Discards a pending edit or insert (nothing is posted).
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }

  // ---- Navigation ----
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Records actually moved (negative backwards); stops at either end.
  int MoveBy(int distance);
  // At the end (after Next failed, Last, or empty) / at the beginning (First, or empty).
  // (Eof/Bof, not EOF/BOF: EOF is a C library macro.)
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const;
  // Re-reads the records around the active one (another user's changes).
  void Refresh();
  // Rebuilds the window from the cursor's position; see TResyncMode.
  virtual void Resync(TResyncMode mode);

  // ---- Editing ----
  void Insert();
  void Append();
  void Edit();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Appends/inserts a record with the values for the fields in field order (Null leaves a field
  // empty; fewer values than fields leave the rest untouched), then posts it.
  void AppendRecord(const std::vector<Variant>& values);
  void InsertRecord(const std::vector<Variant>& values);
  // Sets the fields of the active record from the values, in field order (edit state required).
  void SetFields(const std::vector<Variant>& values);
  // In edit/insert/set-key state: gives every field of the active record its initial value.
  void ClearFields();
  // Posts or cancels a pending edit (posts when modified), finishes set-key editing; raises when
  // closed. Data links get deCheckBrowseMode first.
  void CheckBrowseMode();
  // Asks the data links to write pending values into the fields.
  void UpdateRecord();
  bool Modified() const { return modified_; }
  virtual bool CanModify() const { return true; }

  // ---- Bookmarks and positions ----
  // Empty when the dataset is empty or the active record is not a stored record.
  TBookmark GetBookmark() const;
  // Raises "Bookmark not found" for an empty bookmark; the engine's error for a lost record.
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // Both empty: 0; only b empty: -1; only a empty: 1; else the dataset's order of the two.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);
  // 1-based position of the active record; -1 when unknown (a new record, an unsequenced set).
  virtual int RecNo() const { return -1; }
  virtual void SetRecNo(int /*recNo*/) {}
  // Records in the dataset; -1 when the dataset cannot tell.
  virtual int RecordCount() const { return -1; }
  // True when RecNo and RecordCount are exact positions (not while filtered by an event, say).
  virtual bool IsSequenced() const { return true; }

  // ---- Fields ----
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField* Fields(int index) const { return fields_.at(static_cast<size_t>(index)); }
  // Raises "Field '%s' not found".
  TField* FieldByName(const std::string& name) const;
  TField* FindField(const std::string& name) const;
  // The data field of that 1-based number, or null.
  TField* FieldByNumber(int fieldNo) const;
  // The fields named in a ";"-separated list, in its order ("Field '%s' not found").
  std::vector<TField*> GetFieldList(const std::string& fieldNames) const;
  // Adds a persistent field of class F (closed dataset): the dataset owns it and keeps it across
  // Close and Open. Data fields are bound to the field definition of the same name at open.
  template <class F, class... Args>
  F* AddField(const std::string& fieldName, TFieldKind kind = TFieldKind::fkData, Args&&... args) {
    auto* field = new F(nullptr, std::forward<Args>(args)...);
    try {
      field->SetFieldName(fieldName);
      field->SetFieldKind(kind);
      field->SetDataSet(this);
    } catch (...) {
      delete field;
      throw;
    }
    return field;
  }
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  // Reads the field definitions unless they are up to date (also while closed).
  void UpdateFieldDefs();
  // Bytes of the calculated-field area of each record buffer (0 without calculated fields).
  int CalcFieldsSize() const { return calcFieldsSize_; }
  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool value) { autoCalcFields_ = value; }

  // Raw field data in the field's layout (fields.h). The concrete dataset picks the record buffer
  // by State(); false when the field has no value (buffer, when given, then zeroed).
  virtual bool GetFieldData(TField* field, void* buffer) = 0;
  // Writes a field's data (null: no value); the concrete dataset checks state and read-only,
  // calls field->Validate, stores, and announces deFieldChange (except in calc-fields, filter
  // and new-value states).
  virtual void SetFieldData(TField* field, const void* buffer) = 0;
  // Sets a field's value in another state's record (new-value; old-value raises in most datasets).
  virtual void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value);
  // A stream on a BLOB field's value in the record of the current state. Default: raises
  // "Capability not supported".
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  // True when the field is a key field of the current index.
  virtual bool IsIndexField(const TField* /*field*/) const { return false; }

  // ---- Filtering and searching ----
  const std::string& Filter() const { return filterText_; }
  bool Filtered() const { return filtered_; }
  const TFilterOptions& FilterOptions() const { return filterOptions_; }
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  // Overrides apply the change to their cursor and call the base to store it.
  virtual void SetFilter(const std::string& text) { filterText_ = text; }
  virtual void SetFiltered(bool filtered) { filtered_ = filtered; }
  virtual void SetFilterOptions(TFilterOptions options) { filterOptions_ = options; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler) { onFilterRecord_ = std::move(handler); }
  // The next record that passes the filter (also when not Filtered); false when none.
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  // The first record whose key fields equal the values (an Array for several fields) becomes
  // active; false (position kept) when none. Default: raises "Capability not supported".
  virtual bool Locate(const std::string& keyFields, const Variant& keyValues,
                      TLocateOptions options);
  // The result fields' values (an Array for several) of the first match, Null when none; the
  // position does not change. Default: raises "Capability not supported".
  virtual Variant Lookup(const std::string& keyFields, const Variant& keyValues,
                         const std::string& resultFields);

  // ---- Data sources and controls ----
  // Suspends notifications to data sources until the matching EnableControls.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }
  // The master data source this dataset follows (none by default).
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // True when `source`'s dataset is this one or reaches this one through master sources.
  bool IsLinkedTo(const TDataSource* source) const;
  // Records in the buffer window (the widest window any data link asked for, at least 1).
  int BufferCount() const { return bufferCount_; }

  // ---- Events ----
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

 protected:
  // ---- Hooks: record buffers ----
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  // Frees and sets `buffer` to null.
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  // Bytes of the concrete part of a record buffer: the calculated-field area starts there.
  virtual int RecordSize() const = 0;
  // Fetches the current, next or prior record into `buffer`. grBOF/grEOF at the ends; grError
  // for other failures when `doCheck` is false (with `doCheck` true, failures raise). On grOK the
  // buffer holds the record, its bookmark and flag bfCurrent, and its calculated fields
  // (GetCalcFields).
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  // A new blank record: InternalInitRecord, ClearCalcFields, flag bfInserted.
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  // Zeroes the calculated-field area.
  virtual void ClearCalcFields(TRecordBuffer buffer);

  // ---- Hooks: the cursor ----
  // Open: OpenCursor (default: InternalOpen), then the framework allocates the window and fetches.
  virtual void OpenCursor();
  // Close: CloseCursor (default: InternalClose) after the window is freed.
  virtual void CloseCursor();
  // Make the field definitions, the fields (CreateFields/BindFields) and position before the
  // first record.
  virtual void InternalOpen() = 0;
  // Release the cursor's resources and the fields (BindFields(false), DestroyFields when
  // DefaultFields()). Also called after an InternalOpen that raised: it must cope with a
  // half-made cursor.
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalRefresh() {}
  // Fill FieldDefs() from the cursor.
  virtual void InternalInitFieldDefs() = 0;
  // Default: InternalInitFieldDefs. A dataset that can read definitions while closed overrides.
  virtual void InitFieldDefs() { InternalInitFieldDefs(); }
  // Reads index definitions (datasets that have them).
  virtual void UpdateIndexDefs() {}
  // An exception that must not pass on (default: HandleException of exception_handler.h).
  virtual void InternalHandleException();

  // ---- Hooks: positions and bookmarks ----
  virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
  // Positions the cursor on the record held in `buffer`.
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  // BookmarkSize() bytes.
  virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) const = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) = 0;
  // Reads the record the active buffer holds afresh into `buffer`; false when there is none.
  virtual bool GetCurrentRecord(TRecordBuffer /*buffer*/) { return false; }
  // The search of FindFirst/FindNext/...; default: raises "Capability not supported".
  virtual bool FindRecord(bool restart, bool goForward);

  // ---- Hooks: editing ----
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  // Stores the active record (edit: changed record, insert: new record).
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  // Releases an open BLOB value of the field in the active record (after post or cancel).
  virtual void CloseBlob(TField* /*field*/) {}
  // OnNewRecord (a detail table first copies its master fields).
  virtual void DoOnNewRecord();

  // ---- Hooks: notifications ----
  // Every data event passes here: field changes mark the record modified and recalculate; then
  // the data sources hear it (unless controls are disabled). Overrides call the base.
  virtual void DataEvent(TDataEvent event, TDataEventInfo info);

  // ---- Services for concrete datasets ----
  void SetState(TDataSetState state);
  // Enters `state` for a moment without telling the data sources; returns the state to restore.
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state);
  void CheckActive() const;    // "Cannot perform this operation on a closed dataset"
  void CheckInactive() const;  // "Cannot perform this operation on an open dataset"
  void CheckCanModify() const; // "Cannot modify a read-only dataset"
  void SetModified(bool modified) { modified_ = modified; }

  int BookmarkSize() const { return bookmarkSize_; }
  void SetBookmarkSize(int size) { bookmarkSize_ = size; }

  // The buffer of the active record (null while the window is empty and not editing).
  TRecordBuffer ActiveBuffer() const;
  // The buffer whose calculated fields are being computed (calc-fields state).
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  // A scratch buffer of the dataset (Lookup, Locate).
  TRecordBuffer TempBuffer() const;
  int ActiveRecordIndex() const { return activeRecord_; }
  int CurrentRecordIndex() const { return currentRecord_; }
  int WindowCount() const { return recordCount_; }
  TRecordBuffer WindowBuffer(int index) const { return buffers_.at(static_cast<size_t>(index)); }

  // The cursor's position no longer matches any buffer (after a search on the cursor).
  void CursorPosChanged() { currentRecord_ = -1; }
  // Positions the cursor on the active record when it stands elsewhere.
  void UpdateCursorPos();

  // The window: frees every buffer (count 0) / allocates BufferCount() + 1 buffers and the
  // temporary buffer. Used when the buffer layout changes (an index switch): free, re-layout,
  // allocate, then Resync. A failing allocation leaves the window freed.
  void FreeWindowBuffers();
  void AllocateWindowBuffers();

  // Field objects: CreateFields makes default fields from FieldDefs() when there are no
  // persistent fields (DefaultFields() then true); BindFields(true) binds data fields to the
  // definitions of their names (FieldNo, type check: "Field '%s' not found", type mismatch),
  // numbers calculated fields below 1 and lays out the calculated-field area (CalcFieldsSize);
  // DestroyFields frees the fields.
  void CreateFields();
  void BindFields(bool binding);
  void DestroyFields();
  bool DefaultFields() const { return defaultFields_; }

  // Calculated fields of `buffer`: calc-fields state, ClearCalcFields, OnCalcFields.
  void GetCalcFields(TRecordBuffer buffer);
  // Reads/writes a calculated or lookup field in the calculated-field area of `buffer`.
  bool GetCalcFieldData(TRecordBuffer buffer, const TField* field, void* dest) const;
  void SetCalcFieldData(TRecordBuffer buffer, const TField* field, const void* source);

  // Runs `operation`, offering failures to `onError` (retry, abort, fail).
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& onError);

  // The scroll events, for hooks that move the cursor themselves (RecNo set, FindRecord).
  void DoBeforeScroll() { Notify(BeforeScroll); }
  void DoAfterScroll() { Notify(AfterScroll); }

  // Closes BLOBs changed in this record (CloseBlob) and clears their modified marks.
  void FreeFieldBuffers();

 private:
  void MoveToEnd(bool last);
  friend class TField;
  friend class TFieldDefs;
  friend class TIndexDefs;
  friend class TDataSource;
  friend class TDataLink;

  void OpenDataSet();
  void CloseDataSet();
  void ClearBuffers();
  void ActivateBuffers();
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void SetCurrentRecord(int index);
  // Moves buffer `from` to position `to`, shifting those between.
  void MoveBuffer(int from, int to);
  void BeginInsertAppend();
  void EndInsertAppend();
  void CheckRequiredFields();
  void Notify(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  void InsertField(TField* field);
  void EraseField(TField* field);
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  void UpdateBufferCount();
  void SetBufferCount(int count);
  void NotifySources(TDataEvent event, TDataEventInfo info);

  TDataSetState state_ = TDataSetState::dsInactive;
  std::vector<TField*> fields_;
  TFieldDefs fieldDefs_{this};
  std::vector<TDataSource*> dataSources_;
  std::vector<TRecordBuffer> buffers_;
  TRecordBuffer tempBuffer_ = nullptr;
  TRecordBuffer calcBuffer_ = nullptr;
  int bufferCount_ = 1;
  int recordCount_ = 0;
  int activeRecord_ = 0;
  int currentRecord_ = -1;
  int bookmarkSize_ = 0;
  int calcFieldsSize_ = 0;
  int disableCount_ = 0;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool defaultFields_ = false;
  bool autoCalcFields_ = true;
  bool internalCalcFields_ = false;
  bool filtered_ = false;
  TFilterOptions filterOptions_;
  std::string filterText_;
  TFilterRecordEvent onFilterRecord_;
  // The data event postponed while controls are disabled (deDataSetChange when any).
  bool pendingChange_ = false;
};

}  // namespace korvel::data
