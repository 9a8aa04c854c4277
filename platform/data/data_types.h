// The small value types shared by the framework's classes: dataset states, record fetch modes and
// results, bookmark flags, resynchronisation modes, data events, field types and kinds, error
// actions, filter options and record buffers. No behaviour lives here.
#pragma once

#include <cstdint>
#include <vector>

namespace korvel::data {

class TField;

// A record buffer: one block of memory laid out by the concrete dataset (AllocRecordBuffer). The
// framework never looks inside except at the calculated-field area that starts at RecordSize().
using TRecordBuffer = uint8_t*;

// A bookmark: the bytes a concrete dataset stores for a record; empty means "no bookmark".
using TBookmark = std::vector<uint8_t>;

enum class TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsInternalCalc,
};

// dsEdit and dsInsert: a record is being changed.
inline bool IsEditState(TDataSetState state) {
  return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
}

enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };

// Where a buffer's record stands; the values are the bytes a dataset may store.
enum class TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

// Resync: Exact requires the current record to be found again (else "Record not found or changed
// by another user"); Center places it in the middle of the buffer window.
struct TResyncMode {
  bool Exact = false;
  bool Center = false;
};

// What a data event tells the data sources and links.
enum class TDataEvent {
  deFieldChange,      // Info.Field changed its value
  deRecordChange,     // the active record changed as a whole (edit started, fields cleared)
  deDataSetChange,    // the buffer window was rebuilt
  deDataSetScroll,    // the window scrolled by Info.Distance records
  deLayoutChange,     // the field list or its layout changed
  deUpdateRecord,     // controls are asked to write pending edits (before post)
  deUpdateState,      // the dataset's state changed
  deCheckBrowseMode,  // the dataset is about to leave the current record
  dePropertyChange,   // a property that defines the dataset's content changed
};

struct TDataEventInfo {
  TField* Field = nullptr;
  int Distance = 0;
};

// What an OnEditError/OnPostError/OnDeleteError handler asks: raise the error (fail), end the
// operation silently (abort, raises EAbort), or try the operation again (retry).
enum class TDataAction { daFail, daAbort, daRetry };

struct TFilterOptions {
  bool CaseInsensitive = false;
  bool NoPartialCompare = false;
  bool operator==(const TFilterOptions&) const = default;
};

struct TLocateOptions {
  bool CaseInsensitive = false;
  bool PartialKey = false;
};

// The types of field values. Each has its field class (fields.h) and its data layout there.
enum class TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftTypedBinary,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
};

// "String", "Integer", ... as used in type mismatch messages.
const char* FieldTypeName(TFieldType type);

// True for the types whose values live outside the record (read and written through streams).
bool IsBlobType(TFieldType type);

// Stored (data) fields have a 1-based FieldNo; calculated and lookup fields live in the
// calculated-field area of each record buffer and have FieldNo below 1. Internal-calc fields are
// computed but stored by the dataset like data fields.
enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };

enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

}  // namespace korvel::data
