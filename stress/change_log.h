// The change log of a stress or crash worker: one line per step of each change it makes to its
// own rows, appended and flushed before the next step, so that after the worker's end (or its
// kill) the log tells which changes the table must hold.
//
//   begin OP KEY HASH FIELDS  the change is about to be made (OP: A append, M modify, B Blob
//                       save, D delete; HASH: the row's content hash after it, FIELDS: the hash
//                       of its values but the Blob value; "-" for a delete)
//   done OP KEY HASH    the call that makes it returned: the table must hold it from now on
//   fail OP KEY -       the call raised an error: the table must not hold it
//
// Invariants: each worker writes only keys of its own, so the order of one log is the order of
// the changes to its keys; a begun change that is neither done nor failed (the worker was killed
// in between) may or may not be in the table, but wholly (its Blob value included); nothing else
// may differ. A line is written with
// one call, so a killed worker leaves whole lines (a cut last line counts as not written).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvel::stress {

// The content hash of a row (FNV-1a over its values); notes nullopt = a NULL Blob value.
uint64_t RowHash(const std::string& name, int32_t qty, const std::optional<std::string>& notes);
// The hash of a row's values but its Blob value.
uint64_t FieldsHash(const std::string& name, int32_t qty);
std::string HashText(uint64_t hash);

enum class TChange : char { Append = 'A', Modify = 'M', BlobSave = 'B', Delete = 'D' };

// Appends the lines of one worker's changes to its log file (created or appended to).
class TChangeLog {
 public:
  explicit TChangeLog(const std::string& path);  // raises std::runtime_error when it cannot open
  ~TChangeLog();
  TChangeLog(const TChangeLog&) = delete;
  TChangeLog& operator=(const TChangeLog&) = delete;

  void Begin(TChange change, int32_t key, uint64_t hash = 0, uint64_t fieldsHash = 0);
  void Done(TChange change, int32_t key, uint64_t hash = 0);
  void Fail(TChange change, int32_t key);

 private:
  void Write(const std::string& line);
  std::FILE* file_;
};

// What the table must hold for one key after a replay of the logs.
struct TExpectedRow {
  std::optional<uint64_t> Hash;         // nullopt: the row must be absent
  bool Pending = false;                 // a begun change may also have been made: then
  std::optional<uint64_t> PendingHash;  // the row may hold this instead (nullopt: absent),
  std::optional<uint64_t> PendingFieldsHash;  // its values but the Blob value (for messages)
};
using TExpectedRows = std::map<int32_t, TExpectedRow>;

// Replays the log files in order into rows. Raises std::runtime_error for a file that cannot be
// read or a line it does not understand.
TExpectedRows ReplayLogs(const std::vector<std::string>& paths);

}  // namespace korvel::stress
