// TTableCursor: the cursor of a data file: the current record over the index file's cursor, and
// the moves, record numbers, bookmarks, key searches, ranges and index changes that keep the two
// in step.
//
// Ownership: owned by its TDataFile, which takes the read bracket around every operation (the
// lock protocol is the table's) and reaches the cursor's state only through it. The position
// itself is the index file's (index_cursor.h); the records come from the record store, pinned
// while current. What the cursor needs from its table (blank records, the record buffer size,
// index names compared in the table's locale, the file name its errors name) comes through the
// narrow TCursorTable interface.
// Invariants (CheckInvariants; between operations): the current record, when there is one, is
// the record store's cached record of its number and holds a pin, so the store never reuses its
// buffer; the index cursor's own invariants hold.
// One thread at a time (the data file's).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/errors.h"
#include "engine/storage/record_store.h"

namespace korvel {

class TIndexFile;

// What the cursor needs from its table.
class TCursorTable {
 public:
  // A blank record with the fields' default values.
  virtual void BlankCursorRecord(uint8_t* record) = 0;
  virtual uint16_t CursorRecordSize() const = 0;
  // True when two index names are the same, compared without letter case in the table's locale.
  virtual bool SameIndexName(const std::string& a, const std::string& b) const = 0;
  virtual const std::string& CursorFileName() const = 0;

 protected:
  ~TCursorTable() = default;
};

// How the cursor came to a record. A step (First, Last, Next, Prior) starts or goes on with a walk
// whose next records are likely wanted soon, so a record not cached is read with the records that
// follow it in the walk's direction. A jump (a key search, a record number, a bookmark, finding
// the place again after a change) lands where the next move is as likely to be elsewhere: only the
// record itself is read, and a walk that starts there reads ahead from its first step on. Which
// records are cached never changes a result or a file.
enum class TMoveKind { Step, Jump };

class TTableCursor {
 public:
  // REQUIRES: table, index and store outlive the cursor.
  TTableCursor(TCursorTable& table, TIndexFile& index, TRecordStore& store)
      : table_(table), index_(index), store_(store) {}
  TTableCursor(const TTableCursor&) = delete;
  TTableCursor& operator=(const TTableCursor&) = delete;

  TRecord* Current() const { return current_; }
  // Makes record (pinned by the caller) current, giving the former current record's pin back.
  void SetCurrent(TRecord* record);
  // Drops the current record without touching its pin (its buffer is being forgotten or freed),
  // and a deferred SyncCursor with it: the caller places the index cursor itself.
  void Forget() {
    current_ = nullptr;
    syncPending_ = false;
  }

  // Moves. Next/Prior return 0, 8705 or 8706, with the record copied (blank at an end).
  void First();
  void Last();
  TEngineErrorCode Next(uint8_t* record);
  TEngineErrorCode Prior(uint8_t* record);
  // 8705 or 8706 when the index cursor stands at an end, else 0.
  TEngineErrorCode EndCode();
  void SetRecNo(int32_t n);
  int32_t RecNo();
  int32_t RecordCount();
  uint16_t BookmarkSize() const;
  void GetBookmark(uint8_t* bookmark) const;
  void GotoBookmark(const uint8_t* bookmark, bool nearest);
  int CompareBookmarks(const uint8_t* a, const uint8_t* b) const;
  // REQUIRES: key, and the current index is no physical order.
  bool FindKey(bool keyIsRaw, const uint8_t* key, int fieldCount, bool nearest, int partialLength,
               uint8_t* record);
  // REQUIRES: the current index is no physical order.
  void SetRange(bool keyIsRaw, const uint8_t* start, int startFieldCount, const uint8_t* end,
                int endFieldCount);
  void CancelRange();
  // Raises 10022 (after selecting the primary index) when no index has the name.
  void SetIndexName(const std::string& name);
  // On the record that other (another cursor's current record, or nullptr) stands on; 0, or
  // 8710 when this cursor's view does not hold it.
  TEngineErrorCode GotoRecordOf(const TRecord* other);
  int IndexFieldCount() const;
  bool IndexUnique() const;

  // The record under the index cursor becomes the current one; when its entry has left the
  // view, the cursor moves on in the direction (1 forward, 2 backward) first. False at an end.
  // placed: the index cursor was just put on a visible entry, which needs no finding again
  // (unless a read finds another user's change on the way).
  bool LoadCurrentRecord(int direction, TMoveKind move = TMoveKind::Jump, bool placed = false);
  // After a change check: the current record read again, or none when it left the view.
  void ReloadCurrentRecord();
  // The view made again from the range, the filters and the active records.
  void ResetView();
  // The index cursor put back on the current record (or the first one).
  void SyncCursor();
  // SyncCursor deferred until the position is next wanted: every operation of the cursor that
  // reads the position or moves from it settles first; a jump that puts the position anew (First,
  // Last, SetRecNo, FindKey, a bookmark, another record's place, a range or index change, which
  // find current_ themselves) drops the pending sync instead of searching for a place it leaves.
  // For a cursor no other user changes meanwhile (an exclusive one), so that a run of appends
  // does not find each new record in the index again.
  // A cursor at an end, or without a current record, syncs at once: SyncCursor keeps an end flag
  // while the key it finds is still at that end, so waiting could keep a flag that a sync at once
  // would have dropped.
  // REQUIRES: the current record is the one to stand on.
  void SyncLater();
  // Runs a deferred SyncCursor.
  void Settle();
  // A position to come back to after the caches were dropped.
  void RememberPosition(std::vector<uint8_t>& bookmark);
  void ReturnToPosition(const std::vector<uint8_t>& bookmark);
  // Copies the current record into record (nothing for nullptr or without one); a blank record
  // where there is none to copy.
  void CopyCurrentRecord(uint8_t* record) const;
  void BlankRecord(uint8_t* record);

  // Raises std::logic_error naming the first invariant found broken (see above).
  void CheckInvariants() const;

 private:
  bool InPhysicalOrder() const;
  // A jump is about to put the position anew: a deferred SyncCursor would only be undone.
  void DropPendingSync() { syncPending_ = false; }
  // Drops a pending sync, saying whether there was one.
  bool TakePendingSync() { return std::exchange(syncPending_, false); }
  // SeekKey(key, nearest, false) for a jump that took a pending sync (pending): when the search
  // leaves the index cursor where it was, current_ is found there first after all.
  bool SeekKeyOrStay(const uint8_t* key, bool nearest, bool pending);
  void BuildCurrentKey(uint8_t* key);
  uint16_t PrefixLength(int fieldCount, int partialLength) const;
  void BuildSearchKey(bool keyIsRaw, const uint8_t* source, uint8_t* key);

  TCursorTable& table_;
  TIndexFile& index_;
  TRecordStore& store_;
  TRecord* current_ = nullptr;
  bool syncPending_ = false;  // SyncLater: the index cursor is not yet on current_
};

}  // namespace korvel
