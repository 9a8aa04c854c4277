// TDataSetCursor: the engine side of a dataset. It holds one open engine cursor (TDataFile) and
// answers, in the engine's terms, what the dataset's framework hooks ask: the record buffer layout,
// fetching records into buffers with their number and bookmark, field values in the framework's
// native layout (packed BCD converted to and from currency), editing mapped to record locks and
// engine changes, bookmarks, the current index's key fields, the six key buffers with ranges, and
// the dataset's two filters (a compiled text and a record callback).
//
// It knows nothing of the framework: TKORVELDataSet joins the two.
//
// Invariants: the layout always matches the cursor's record size and current bookmark size (an
// index switch recomputes it); key buffers and the old-record buffer live exactly as long as this
// object; filter handles belong to the cursor and are dropped with it. One thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/record_layout.h"
#include "engine/expr/filter.h"
#include "engine/storage/data_file.h"

namespace korvel::components {

using data::TGetMode;
using data::TGetResult;

// A field definition as the engine describes it (before it becomes a framework definition).
struct TEngineFieldDef {
  std::string Name;  // made unique with "_1", "_2", ...
  uint8_t Type = 0;
  uint8_t SubType = 0;
  int Size = 0;  // String/Bytes/VarBytes: declared size; BCD: declared decimals; else 0
  bool Required = false;
  int FieldNo = 0;
};

// One field definition per engine field that has a framework type (codes 0, 14, 16, 17 and above
// 23 are skipped; the others keep their engine field numbers).
std::vector<TEngineFieldDef> EngineFieldDefs(const TDataFile& file);
bool EngineTypeHasFieldDef(uint8_t type);

// The current index as the dataset needs it.
struct TIndexInfo {
  bool CaseInsensitive = false;
  int KeyFieldCount = 0;
  std::array<uint16_t, 16> FieldNumbers{};
  uint16_t KeySize = 0;

  bool IsIndexField(int fieldNo) const;
};

class TDataSetCursor {
 public:
  // Judges one record for the record-event filter: true keeps it.
  using TRecordJudge = std::function<bool(const uint8_t* record)>;

  // Takes an open cursor. calcSize: bytes the framework needs for calculated fields.
  TDataSetCursor(std::unique_ptr<TDataFile> file, uint16_t calcSize);
  ~TDataSetCursor();
  TDataSetCursor(const TDataSetCursor&) = delete;
  TDataSetCursor& operator=(const TDataSetCursor&) = delete;

  TDataFile& File() { return *file_; }
  const TDataFile& File() const { return *file_; }
  const TRecordLayout& Layout() const { return layout_; }
  const TIndexInfo& Index() const { return index_; }
  bool CanModify() const { return canModify_; }

  // Record buffers (engine allocator, zero-filled, layout_.BufferSize bytes).
  uint8_t* AllocRecordBuffer() const;
  static void FreeRecordBuffer(uint8_t*& buffer);
  // A blank record: zeros, the fields' defaults; then RecNo -1 and the flag Inserted.
  void InitRecord(uint8_t* buffer) const;
  void ClearCalcFields(uint8_t* buffer) const;

  // Fetches into buffer; with checkErrors a failure raises, else gives Error. On OK the buffer's
  // flag is Current, its RecNo and bookmark set, and calcFields (if given) ran on it.
  TGetResult GetRecord(uint8_t* buffer, TGetMode mode, bool checkErrors,
                       const std::function<void(uint8_t*)>& calcFields = {});
  // Re-reads the record a buffer's bookmark names (no lock); false when it is gone.
  bool ReadRecordAgain(const uint8_t* positionBuffer, uint8_t* into);
  void First() { file_->First(); }
  void Last() { file_->Last(); }
  // Positions the engine cursor on the record of the buffer (its bookmark).
  void SetToRecord(const uint8_t* buffer);
  void GotoBookmark(const uint8_t* bookmark) { file_->GotoBookmark(bookmark, false); }
  bool BookmarkValid(const uint8_t* bookmark);
  // -1, 0, 1; absent bookmarks (nullptr) sort after present ones (b2 absent: -1).
  int CompareBookmarks(const uint8_t* b1, const uint8_t* b2) const;
  int32_t RecordCount() { return file_->RecordCount(); }
  void SetRecNo(int32_t n) { file_->SetRecNo(n); }

  // Field values. GetField: true when not null; dest receives the native value.
  bool GetField(int fieldNo, const uint8_t* record, void* dest) const;
  // value nullptr sets null.
  void SetField(int fieldNo, uint8_t* record, const void* value);
  // The bytes of a native value of the field (BCD: 8, a currency).
  size_t NativeSize(int fieldNo) const;

  // Editing. Edit reads the active record afresh into buffer and locks it (10258 raises).
  void Edit(const uint8_t* positionBuffer, uint8_t* buffer);
  // editing: modify the current record (unlocking it), else append.
  void Post(uint8_t* buffer, bool editing);
  void Append(uint8_t* buffer);
  void Delete(const uint8_t* positionBuffer);
  void CancelEdit();
  void Refresh() { file_->Refresh(); }
  // The record as stored for old values, read into the old-record buffer.
  const uint8_t* OldRecord(const uint8_t* positionBuffer);

  // Indexes.
  void ReadIndexInfo();
  // Removes the range, selects the index and recomputes the layout. REQUIRES: the dataset then
  // reallocates every record buffer.
  void SwitchToIndex(const std::string& name);

  // Key buffers.
  TKeyBuffer& Key(TKeyIndex which) { return *keys_[size_t(which)]; }
  void InitKeyBuffer(TKeyBuffer& key);
  // Gives the engine the range of the RangeStart and RangeEnd buffers when they differ from the
  // one in force; true when it changed.
  bool ApplyRange();
  // Drops the range in force, if any; true when there was one.
  bool ResetRange();
  // Finds the record whose leading key fields equal the Lookup buffer's; nearest goes to the
  // first record at or after it.
  bool GotoKey(bool nearest);

  // Filters. compiled: a packed expression (empty = none).
  void SetExpressionFilter(const std::vector<uint8_t>& packed, bool filtered);
  void SetRecordFilter(TRecordJudge judge, bool filtered);
  bool HasFilters() const { return expressionFilter_ || recordFilter_; }
  void ActivateFilters();
  void DeactivateFilters();

 private:
  void ComputeLayout();
  void ActivateOne(TFilterHandle& handle, bool isRecord);
  TFilterHandle NewRecordFilter();
  TFilterHandle NewExpressionFilter();
  static bool RecordFilterCallback(void* data, const uint8_t* record, int32_t recordNumber);
  bool IsBCD(int fieldNo) const;

  std::unique_ptr<TDataFile> file_;
  uint16_t calcSize_;
  TRecordLayout layout_;
  TIndexInfo index_;
  bool canModify_ = false;
  std::vector<std::unique_ptr<TKeyBuffer>> keys_;
  uint8_t* oldRecord_ = nullptr;
  TFilterHandle expressionFilter_ = nullptr;
  TFilterHandle recordFilter_ = nullptr;
  std::vector<uint8_t> packedFilter_;
  TRecordJudge judge_;
  int32_t lockedRecord_ = 0;  // the physical record Edit locked, until Post or CancelEdit
};

}  // namespace korvel::components
