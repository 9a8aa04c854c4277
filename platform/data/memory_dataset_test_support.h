// TMemoryDataSet: a small concrete dataset over a vector of rows, for the framework's tests. It
// answers every hook the way a storage-backed dataset does (record buffers it lays out itself,
// fetching with bookmarks and record numbers, posting in place, OnFilterRecord as a filter on
// the fetch) so that the framework's window, states, events and fields run against it.
//
// Record buffer: for each column a null byte and the column's data (a BLOB column has only the
// null byte; its bytes live beside the buffer in blobs_), then the calculated-field area, then
// the record info: record number (int32), bookmark flag (1 byte), 3 unused, bookmark (the row
// id, 4 bytes). Rows keep their order; a new row goes before the record it was inserted at.
// Fault, when set, is called with "edit", "post" or "delete" before that operation and may
// raise (to test the error events).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/data_messages.h"
#include "platform/data/dataset.h"
#include "platform/data/fields.h"

namespace korvel::data::testing {

// Size matters only for sized types such as strings, bytes and BCD. Required is passed on to the
// field definition.
struct TMemoryColumn {
  std::string Name;
  TFieldType Type;
  int Size = 0;
  bool Required = false;
};

// Row positions in rows_ are the fetch order, and a row's Id is its bookmark, so a bookmark stays
// valid while rows are inserted or deleted around it.
class TMemoryDataSet : public TDataSet {
 public:
  using Value = std::optional<std::string>;  // a column's data bytes (BLOB: its bytes); none: null
  // Id is given once from nextId_ and kept on edit. Values holds one entry per column, in column
  // order.
  struct Row {
    uint32_t Id;
    std::vector<Value> Values;
  };

  explicit TMemoryDataSet(std::vector<TMemoryColumn> columns, TComponent* owner = nullptr)
      : TDataSet(owner), columns_(std::move(columns)) {
    // Four bookmark bytes hold one Row Id.
    SetBookmarkSize(4);
  }
  // Closing here frees the record buffers through this class's FreeRecordBuffer while its blob map
  // still exists.
  ~TMemoryDataSet() override { Close(); }

  // Rows, directly (only while closed, or followed by Refresh).
  std::vector<Row>& Rows() { return rows_; }
  // Adds a row of values given as variants through a scratch field of each column's type.
  void AddRow(const std::vector<Variant>& values) {
    // A closed dataset is opened for the append and closed again, so the caller's Active state is
    // kept.
    const bool wasActive = Active();
    if (!wasActive) Open();
    AppendRecord(values);
    if (!wasActive) Close();
  }

  int RecNo() const override {
    CheckActive();
    // While calculated fields are computed, the record number is read from the record being
    // calculated rather than from the active one.
    TRecordBuffer buffer =
        State() == TDataSetState::dsCalcFields ? CalcBuffer() : ActiveBuffer();
    // No current record gives 0. A record being inserted gives -1, set by InitRecord.
    if (buffer == nullptr) return 0;
    int32_t recNo;
    std::memcpy(&recNo, buffer + InfoOffset(), 4);
    return recNo;
  }

  // Walks the rows and counts only accepted ones, so with row 1 filtered out, recNo 2 selects row
  // 2. A number past the last record leaves cursor_ where it was.
  void SetRecNo(int recNo) override {
    CheckBrowseMode();
    if (recNo == RecNo()) return;
    DoBeforeScroll();
    int seen = 0;
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
      if (Accepts(i, false) && ++seen == recNo) cursor_ = i;
    }
    Resync({.Exact = false, .Center = true});
    DoAfterScroll();
  }

  int RecordCount() const override {
    CheckActive();
    int count = 0;
    // Filter errors are not handled here (false), so counting never reports them.
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) count += Accepts(i, false) ? 1 : 0;
    return count;
  }

  // Only without a filter do record numbers match row positions one to one.
  bool IsSequenced() const override { return !Filtered(); }

  bool BookmarkValid(const TBookmark& bookmark) override {
    // A bookmark to a deleted row is invalid because its Id no longer appears in rows_.
    return bookmark.size() == 4 && RowOf(IdOf(bookmark.data())) >= 0;
  }

  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
    // Empty bookmarks are left to the base comparison.
    if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
    const int x = RowOf(IdOf(a.data()));
    const int y = RowOf(IdOf(b.data()));
    // Bookmarks are ordered by current row position, not by Id. An inserted row gets a higher Id
    // but can sit before older rows.
    return x < y ? -1 : (x > y ? 1 : 0);
  }

  bool GetFieldData(TField* field, void* dest) override {
    // In dsOldValue the bytes come from the stored row, not from the edited buffer.
    if (State() == TDataSetState::dsOldValue) return OldFieldData(field, dest);
    TRecordBuffer buffer = StateBuffer();
    if (buffer == nullptr) {
      // With no buffer the field reads as null and any destination is zero-filled to DataSize.
      if (dest != nullptr) std::memset(dest, 0, static_cast<size_t>(field->DataSize()));
      return false;
    }
    if (field->InCalcArea()) return GetCalcFieldData(buffer, field, dest);
    const int column = field->FieldNo() - 1;
    // For a BLOB the result only says whether it holds bytes, and an empty BLOB counts as null.
    // Its bytes are never copied to dest.
    if (IsBlobType(columns_[static_cast<size_t>(column)].Type)) {
      const Value& blob = blobs_[buffer][static_cast<size_t>(column)];
      return blob.has_value() && !blob->empty();
    }
    const uint8_t* at = buffer + offsets_[static_cast<size_t>(column)];
    if (dest != nullptr) std::memcpy(dest, at + 1, static_cast<size_t>(field->DataSize()));
    // The first byte of each column is its not-null flag, and the data follows it.
    return at[0] != 0;
  }

  void SetFieldData(TField* field, const void* source) override {
    const TDataSetState state = State();
    // Writes are allowed in the edit states, while calculating, in dsFilter and in dsNewValue. Any
    // other state raises.
    if (!IsEditState(state) && state != TDataSetState::dsCalcFields &&
        state != TDataSetState::dsFilter && state != TDataSetState::dsNewValue) {
      DatabaseError(kNotEditing);
    }
    TRecordBuffer buffer = StateBuffer();
    if (field->InCalcArea()) {
      // Calculated fields can be set in any of the allowed states, including dsCalcFields.
      SetCalcFieldData(buffer, field, source);
    } else {
      // During dsCalcFields only calculated fields can be written.
      if (state == TDataSetState::dsCalcFields) DatabaseError(kNotEditing);
      // In dsFilter even read-only fields can be written.
      if (field->ReadOnly() && state != TDataSetState::dsFilter) {
        DatabaseErrorFmt(kFieldReadOnly, {field->DisplayName()});
      }
      // Validate runs before the buffer is touched, so a refusal leaves the old bytes in place.
      field->Validate(source);
      uint8_t* at = buffer + offsets_[static_cast<size_t>(field->FieldNo() - 1)];
      // A null source clears both the flag and the data bytes.
      at[0] = source != nullptr ? 1 : 0;
      const auto size = static_cast<size_t>(field->DataSize());
      if (source != nullptr) {
        std::memcpy(at + 1, source, size);
      } else {
        std::memset(at + 1, 0, size);
      }
    }
    // A field-change event is sent only for real edits, never while calculating, filtering or
    // setting a new value.
    if (state != TDataSetState::dsCalcFields && state != TDataSetState::dsFilter &&
        state != TDataSetState::dsNewValue) {
      DataEvent(TDataEvent::deFieldChange, {field, 0});
    }
  }

  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override {
    auto* blob = dynamic_cast<TBlobField*>(field);
    // Only TBlobField fields have streams.
    if (blob == nullptr) DatabaseErrorFmt(kNotBlobField, {field->DisplayName()});
    TRecordBuffer buffer = StateBuffer();
    // Reading is allowed in any state. Writing or read-write needs a writable field and an edit
    // state.
    if (mode != TBlobStreamMode::bmRead) {
      if (field->ReadOnly()) DatabaseErrorFmt(kFieldReadOnly, {field->DisplayName()});
      if (!IsEditState(State())) DatabaseError(kNotEditing);
    }
    // With no current buffer the stream gets no slot. It then starts empty and writes nothing
    // back.
    Value* slot = buffer == nullptr ? nullptr : &blobs_[buffer][static_cast<size_t>(field->FieldNo() - 1)];
    return std::make_unique<BlobStream>(this, blob, slot, mode);
  }

  // Hook calls in order, for tests that check which hooks ran.
  std::vector<std::string> HookLog;
  // When set, this is called before edit, post and delete, and it may throw to make the operation
  // fail.
  std::function<void(const std::string& operation)> Fault;
  // Counts CloseBlob calls, which Post is expected to make.
  int CloseBlobCalls = 0;

 protected:
  TRecordBuffer AllocRecordBuffer() override {
    // The trailing () zero-fills the buffer. Every buffer gets its own BLOB slots, keyed by its
    // address.
    auto* buffer = new uint8_t[static_cast<size_t>(BufferSize())]();
    blobs_[buffer].assign(columns_.size(), std::nullopt);
    return buffer;
  }

  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    // The map entry is removed before the memory is freed, so a later buffer at the same address
    // starts without stale BLOB bytes.
    blobs_.erase(buffer);
    delete[] buffer;
    buffer = nullptr;
  }

  int RecordSize() const override { return recordSize_; }

  // cursor_ runs from -1 (before the first row) to count (after the last). With 3 rows and cursor_
  // 2, gmNext moves to 3 and gives grEOF. A later gmPrior steps back to 2.
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool /*doCheck*/) override {
    const int count = static_cast<int>(rows_.size());
    switch (mode) {
      case TGetMode::gmCurrent:
        // The current row must still pass the filter.
        if (cursor_ < 0 || cursor_ >= count || !Accepts(cursor_, true)) return TGetResult::grError;
        break;
      case TGetMode::gmNext:
        do {
          cursor_ = std::min(cursor_ + 1, count);
        } while (cursor_ < count && !Accepts(cursor_, true));
        if (cursor_ >= count) return TGetResult::grEOF;
        break;
      case TGetMode::gmPrior:
        do {
          cursor_ = std::max(cursor_ - 1, -1);
        } while (cursor_ >= 0 && !Accepts(cursor_, true));
        if (cursor_ < 0) return TGetResult::grBOF;
        break;
    }
    // The buffer is filled with the row data, its 1-based record number, the current flag and the
    // row Id as bookmark, in that order.
    LoadRow(cursor_, buffer);
    const int32_t recNo = RecNoOf(cursor_);
    std::memcpy(buffer + InfoOffset(), &recNo, 4);
    buffer[InfoOffset() + 4] = static_cast<uint8_t>(TBookmarkFlag::bfCurrent);
    std::memcpy(buffer + InfoOffset() + 8, &rows_[static_cast<size_t>(cursor_)].Id, 4);
    // Calculated fields are worked out for every fetched record, after its data is loaded.
    GetCalcFields(buffer);
    return TGetResult::grOK;
  }

  void InternalInitRecord(TRecordBuffer buffer) override {
    // Only the record area is cleared. The calculated-field and info areas are left alone, and the
    // BLOB slots are reset.
    std::memset(buffer, 0, static_cast<size_t>(recordSize_));
    blobs_[buffer].assign(columns_.size(), std::nullopt);
  }

  void InitRecord(TRecordBuffer buffer) override {
    TDataSet::InitRecord(buffer);
    // A new record has record number -1 until it is posted and fetched.
    const int32_t none = -1;
    std::memcpy(buffer + InfoOffset(), &none, 4);
  }

  void InternalOpen() override {
    HookLog.push_back("open");
    // Definitions, fields and binding come first. Layout then sets recordSize_, and IsCursorOpen
    // reports the cursor open only after that.
    InternalInitFieldDefs();
    CreateFields();
    BindFields(true);
    Layout();
    cursor_ = -1;
  }

  void InternalClose() override {
    HookLog.push_back("close");
    BindFields(false);
    // Only default fields are destroyed. Persistent fields survive the close.
    if (DefaultFields()) DestroyFields();
    cursor_ = -1;
    // A zero record size marks the cursor as closed.
    recordSize_ = 0;
  }

  bool IsCursorOpen() const override { return recordSize_ > 0; }
  // First and Last move to the edge positions, and the next fetch steps onto the real first or
  // last record.
  void InternalFirst() override { cursor_ = -1; }
  void InternalLast() override { cursor_ = static_cast<int>(rows_.size()); }

  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (const TMemoryColumn& column : columns_) {
      // Columns become definitions in order, so each field's FieldNo - 1 is its index into
      // columns_ and offsets_.
      FieldDefs().Add(column.Name, column.Type, column.Size, column.Required);
    }
  }

  void InternalGotoBookmark(const uint8_t* bookmark) override {
    // A deleted row raises kRecordNotFound.
    const int row = RowOf(IdOf(bookmark));
    if (row < 0) DatabaseError(kRecordNotFound);
    cursor_ = row;
  }

  void InternalSetToRecord(TRecordBuffer buffer) override {
    // The bookmark is stored 8 bytes into the record info.
    InternalGotoBookmark(buffer + InfoOffset() + 8);
  }

  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override {
    // The bookmark flag is the byte 4 bytes into the record info.
    return static_cast<TBookmarkFlag>(buffer[InfoOffset() + 4]);
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override {
    buffer[InfoOffset() + 4] = static_cast<uint8_t>(flag);
  }
  void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) const override {
    std::memcpy(data, buffer + InfoOffset() + 8, 4);
  }
  void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override {
    std::memcpy(buffer + InfoOffset() + 8, data, 4);
  }

  void InternalEdit() override {
    HookLog.push_back("edit");
    if (Fault) Fault("edit");
  }

  void InternalPost() override {
    HookLog.push_back("post");
    if (Fault) Fault("post");
    // The row is built from the active buffer, including its BLOB slots, before it is known to be
    // an edit or an insert.
    Row row{0, StoreBuffer(ActiveBuffer())};
    // An edit replaces the row in place and keeps its Id, so bookmarks to it stay valid.
    if (State() == TDataSetState::dsEdit) {
      row.Id = rows_[static_cast<size_t>(cursor_)].Id;
      rows_[static_cast<size_t>(cursor_)] = row;
      return;
    }
    // An insert gets a fresh Id and goes at the cursor, before the record it was inserted at. A
    // cursor of -1 puts it at index 0, and the cursor then points at the new row.
    row.Id = nextId_++;
    const int at = std::max(cursor_, 0);
    rows_.insert(rows_.begin() + at, row);
    cursor_ = at;
  }

  void InternalCancel() override { HookLog.push_back("cancel"); }

  void InternalDelete() override {
    HookLog.push_back("delete");
    if (Fault) Fault("delete");
    // After the erase, cursor_ points at the row that followed the deleted one.
    rows_.erase(rows_.begin() + cursor_);
  }

  // Records the call only. BLOB bytes are already written back when each stream is destroyed.
  void CloseBlob(TField*) override { ++CloseBlobCalls; }

  // A search fetches one record forward or back from the current position, or from an edge when
  // restart is set. searching_ makes Accepts apply OnFilterRecord even when Filtered is off. Only
  // a found record resyncs the window and fires AfterScroll.
  bool FindRecord(bool restart, bool goForward) override {
    CheckBrowseMode();
    DoBeforeScroll();
    UpdateCursorPos();
    CursorPosChanged();
    searching_ = true;
    if (restart) goForward ? InternalFirst() : InternalLast();
    const TGetResult result =
        GetRecord(TempBuffer(), goForward ? TGetMode::gmNext : TGetMode::gmPrior, true);
    searching_ = false;
    if (result != TGetResult::grOK) return false;
    Resync({.Exact = true, .Center = true});
    DoAfterScroll();
    return true;
  }

 public:
  // A filter change needs browse mode and moves to the first accepted record, because the old
  // window may hold records the new filter rejects.
  void SetFiltered(bool filtered) override {
    if (Active()) CheckBrowseMode();
    TDataSet::SetFiltered(filtered);
    if (Active()) First();
  }

 private:
  // The stream starts with the slot's bytes, except in write mode, which starts empty, or when
  // there is no slot. The bytes go back to the slot only when the stream is destroyed, which also
  // marks the field modified and sends a change event.
  class BlobStream : public TStringStream {
   public:
    BlobStream(TMemoryDataSet* dataSet, TBlobField* field, Value* slot, TBlobStreamMode mode)
        : TStringStream(slot != nullptr && slot->has_value() && mode != TBlobStreamMode::bmWrite
                            ? **slot
                            : std::string()),
          dataSet_(dataSet), field_(field), slot_(slot), mode_(mode) {}
    ~BlobStream() override {
      if (slot_ == nullptr || mode_ == TBlobStreamMode::bmRead) return;
      *slot_ = Bytes();
      field_->SetModified(true);
      dataSet_->DataEvent(TDataEvent::deFieldChange, {field_, 0});
    }

   private:
    TMemoryDataSet* dataSet_;
    TBlobField* field_;
    Value* slot_;
    TBlobStreamMode mode_;
  };

  // The record info follows both the column data and the calculated-field area.
  int InfoOffset() const { return recordSize_ + CalcFieldsSize(); }
  // The record info takes 12 bytes: record number 4, flag 1, unused 3, bookmark 4.
  int BufferSize() const { return InfoOffset() + 12; }

  // A throwaway field of each type gives the data size, and each column takes one flag byte plus
  // that size. In the fields fixture, Str (6) takes 7 bytes at offset 0, Small (2) takes 3 at 7
  // and Int starts at 10. BLOB columns take only their flag byte.
  void Layout() {
    offsets_.clear();
    recordSize_ = 0;
    for (const TMemoryColumn& column : columns_) {
      offsets_.push_back(recordSize_);
      std::unique_ptr<TField> probe(CreateFieldOfType(column.Type, nullptr, column.Size, column.Name));
      recordSize_ += 1 + probe->DataSize();
    }
  }

  // dsFilter reads from the scratch buffer that Accepts or OldFieldData installed. All other
  // states other than dsCalcFields use the active buffer.
  TRecordBuffer StateBuffer() const {
    switch (State()) {
      case TDataSetState::dsCalcFields: return CalcBuffer();
      case TDataSetState::dsFilter: return filterBuffer_;
      default: return ActiveBuffer();
    }
  }

  // memcpy reads the Id even when the bookmark bytes are unaligned.
  static uint32_t IdOf(const uint8_t* bookmark) {
    uint32_t id;
    std::memcpy(&id, bookmark, 4);
    return id;
  }

  // Linear search. A missing Id gives -1.
  int RowOf(uint32_t id) const {
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
      if (rows_[static_cast<size_t>(i)].Id == id) return i;
    }
    return -1;
  }

  // Gives the 1-based count of accepted rows up to and including row. With row 1 rejected, row 2
  // gets 2.
  int32_t RecNoOf(int row) const {
    int32_t recNo = 0;
    for (int i = 0; i <= row; ++i) recNo += Accepts(i, false) ? 1 : 0;
    return recNo;
  }

  // Clears the record area, registers the buffer's BLOB slots and copies each stored value with
  // its own length.
  void LoadRow(int row, TRecordBuffer buffer) const {
    std::memset(buffer, 0, static_cast<size_t>(recordSize_));
    const Row& source = rows_[static_cast<size_t>(row)];
    auto& blobs = const_cast<TMemoryDataSet*>(this)->blobs_[buffer];
    blobs.assign(columns_.size(), std::nullopt);
    for (size_t c = 0; c < columns_.size(); ++c) {
      const Value& value = source.Values[c];
      if (IsBlobType(columns_[c].Type)) {
        blobs[c] = value;
        // The flag byte is set for a BLOB that exists, even when it is empty.
        buffer[offsets_[c]] = value.has_value() ? 1 : 0;
      } else if (value.has_value()) {
        buffer[offsets_[c]] = 1;
        std::memcpy(buffer + offsets_[c] + 1, value->data(), value->size());
      }
    }
  }

  // The reverse of LoadRow. An empty BLOB is stored as null.
  std::vector<Value> StoreBuffer(TRecordBuffer buffer) {
    std::vector<Value> values(columns_.size());
    for (size_t c = 0; c < columns_.size(); ++c) {
      if (IsBlobType(columns_[c].Type)) {
        const Value& blob = blobs_[buffer][c];
        if (blob.has_value() && !blob->empty()) values[c] = blob;
        continue;
      }
      const uint8_t* at = buffer + offsets_[c];
      // A column's data size is the distance to the next column's offset minus the flag byte.
      // Small at 7 and Int at 10 gives 2.
      const size_t size = static_cast<size_t>((c + 1 < offsets_.size() ? offsets_[c + 1] : recordSize_) - offsets_[c] - 1);
      if (at[0] != 0) values[c] = std::string(reinterpret_cast<const char*>(at + 1), size);
    }
    return values;
  }

  // Whether row passes OnFilterRecord (when filtering, or while FindRecord searches).
  bool Accepts(int row, bool handleErrors) const {
    // With no filter active, or no handler set, every row passes without building a scratch
    // record.
    if (!(Filtered() || searching_) || !OnFilterRecord()) return true;
    auto* self = const_cast<TMemoryDataSet*>(this);
    // The row is loaded into a scratch buffer under dsFilter, so field reads inside the handler
    // reach it through StateBuffer.
    TRecordBuffer scratch = self->AllocRecordBuffer();
    LoadRow(row, scratch);
    const TDataSetState saved = self->SetTempState(TDataSetState::dsFilter);
    self->filterBuffer_ = scratch;
    bool accept = true;
    try {
      OnFilterRecord()(*self, accept);
    } catch (...) {
      // Only the fetch path passes handleErrors, so counting and numbering never report filter
      // errors.
      if (handleErrors) self->InternalHandleException();
    }
    // The state is restored and the scratch buffer freed in the reverse order of setup.
    self->filterBuffer_ = nullptr;
    self->RestoreState(saved);
    self->FreeRecordBuffer(scratch);
    return accept;
  }

  // Old values exist only for records already stored (flag bfCurrent) and never for calculated
  // fields. An inserted record reads as null.
  bool OldFieldData(TField* field, void* dest) {
    TRecordBuffer active = ActiveBuffer();
    if (active == nullptr || GetBookmarkFlag(active) != TBookmarkFlag::bfCurrent) return false;
    const int row = RowOf(IdOf(active + InfoOffset() + 8));
    if (row < 0 || field->InCalcArea()) return false;
    TRecordBuffer scratch = AllocRecordBuffer();
    LoadRow(row, scratch);
    const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
    filterBuffer_ = scratch;
    // The state is now dsFilter, so this call reads the scratch row instead of coming back here.
    const bool hasValue = GetFieldData(field, dest);
    filterBuffer_ = nullptr;
    RestoreState(saved);
    FreeRecordBuffer(scratch);
    return hasValue;
  }

  std::vector<TMemoryColumn> columns_;
  std::vector<Row> rows_;
  std::vector<int> offsets_;
  // BLOB bytes of each live buffer, keyed by buffer address and indexed by column.
  std::map<const uint8_t*, std::vector<Value>> blobs_;
  int recordSize_ = 0;
  // The position of the current row, from -1 to rows_.size().
  int cursor_ = -1;
  // Starts at 1 and only grows, so an Id is never reused after a delete.
  uint32_t nextId_ = 1;
  // Set only while Accepts or OldFieldData is reading a scratch row.
  TRecordBuffer filterBuffer_ = nullptr;
  bool searching_ = false;
};

// A dataset of `count` rows: Id (Integer, 1..count), Name (String 10, "row<Id>"), Amount
// (Float, Id * 1.5).
inline std::unique_ptr<TMemoryDataSet> NumberedDataSet(int count) {
  // The dataset is opened only to append the rows and is returned closed.
  auto dataSet = std::make_unique<TMemoryDataSet>(std::vector<TMemoryColumn>{
      {"Id", TFieldType::ftInteger}, {"Name", TFieldType::ftString, 10},
      {"Amount", TFieldType::ftFloat}});
  dataSet->Open();
  for (int id = 1; id <= count; ++id) {
    dataSet->AppendRecord({Variant(id), Variant("row" + std::to_string(id)), Variant(id * 1.5)});
  }
  dataSet->Close();
  return dataSet;
}

}  // namespace korvel::data::testing
