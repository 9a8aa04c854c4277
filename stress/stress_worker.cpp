/*
 * Runs one worker of the stress and crash runs. A TWorker opens two cursors on the shared table: a
 * writer, optionally under a filter every row passes, and a reader on ByQty filtered to Qty < 100.
 * Until the time is up, Step picks a random action. Each change goes through Change, which begins
 * a log entry, applies the edit through the writer, and then marks the entry done or failed. Only
 * done changes update own_, the worker's copy of its rows, which ReadOwn later compares against.
 * Keys come from the worker's range, rising by one for each append attempt.
 */
#include "stress/stress_worker.h"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>

#include "components/korvel_table.h"
#include "engine/base/errors.h"
#include "platform/data/field.h"
#include "stress/change_log.h"
#include "stress/stress_table.h"

namespace korvel::stress {
namespace {

// The filtered walks show only rows below this Qty (about a tenth of them).
constexpr int32_t kWalkQtyBelow = 100;
// The reader's filter; WalkFiltered checks every row against kWalkQtyBelow, so the two must give
// the same bound.
constexpr const char* kWalkFilter = "Qty < 100";
constexpr const char* kChangeFilter = "Qty >= 0";  // every row passes
constexpr int kWalkRows = 20;
constexpr size_t kOwnRowsTarget = 300;  // beyond this, deletes are favoured
constexpr int kConflictsShown = 5;

struct TRowValues {
  std::string Name;
  int32_t Qty = 0;
  std::optional<std::string> Notes;

  uint64_t Hash() const { return RowHash(Name, Qty, Notes); }
  uint64_t Fields() const { return FieldsHash(Name, Qty); }
};

// These three codes mean contention with another process; the caller counts them instead of ending
// the worker.
bool IsLockError(TEngineErrorCode code) {
  return code == kErrLockFailure || code == kErrRecordInUse || code == kErrFileLocked;
}

// PlaceOf splits the path into directory and name; both must be set before Open.
void OpenOn(components::TKORVELTable& table, const std::string& tablePath) {
  const TTablePlace place = PlaceOf(tablePath);
  table.SetDatabaseName(place.Directory);
  table.SetTableName(place.Name);
}

class TWorker {
 public:
  // The filter is set before Open so that the writer opens already filtered; the reader walks
  // ByQty under kWalkFilter.
  explicit TWorker(const TWorkerOptions& options)
      : options_(options), random_(options.Seed), log_(options.Log),
        nextKey_(options.Worker * kKeysPerWorker + 1) {
    OpenOn(writer_, options.Table);
    if (options.Filtered) {
      writer_.SetFilter(kChangeFilter);
      writer_.SetFiltered(true);
    }
    writer_.Open();
    OpenOn(reader_, options.Table);
    reader_.SetIndexName("ByQty");
    reader_.SetFilter(kWalkFilter);
    reader_.SetFiltered(true);
    reader_.Open();
  }

  TWorkerCounts Run() {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(options_.Seconds));
    while (std::chrono::steady_clock::now() < end) Step();
    writer_.Close();
    reader_.Close();
    return counts_;
  }

 private:
  // Uniform in [0, below - 1]; below must be at least 1.
  int Roll(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }

  // sizeof kLetters - 1 leaves out the terminating NUL, so only the 38 visible characters are
  // drawn; length must be at least 1, and a one-character text ends up "e".
  std::string Text(size_t length) {
    static const char kLetters[] = "abcdefghij klmnopqrstuvwxyz 0123456789";
    std::string text(length, ' ');
    for (char& c : text) c = kLetters[Roll(sizeof kLetters - 1)];
    text.front() = 'n';  // no blank at either end: a String field keeps no trailing blank
    text.back() = 'e';
    return text;
  }
  // 5 of 20 are NULL, 13 of 20 are 1..400 characters, 1 of 20 is 400..2999 and 1 of 20 is
  // 3000..19999. Text's minimum length is 1, so Notes is never empty.
  std::optional<std::string> Notes() {
    const int kind = Roll(20);
    if (kind < 5) return std::nullopt;
    if (kind < 18) return Text(1 + Roll(400));
    if (kind < 19) return Text(400 + Roll(2600));
    return Text(3000 + Roll(17000));
  }
  // 3..12 characters whose first letter is one of a..h.
  std::string Name() { return Text(3 + Roll(10)).replace(0, 1, 1, char('a' + Roll(8))); }
  // Walks the map to a random position, so own_ must not be empty (Roll(0) has no valid range).
  int32_t OwnKey() {
    auto it = own_.begin();
    std::advance(it, Roll(int(own_.size())));
    return it->first;
  }

  // Not crowded: 0-29 Append, 30-44 Modify, 45-59 SaveBlob, 60-71 Delete, 72-86 ReadOwn, 87-99
  // walk. Crowded (over 300 rows): Append drops to 0-9 and Delete grows to 60-79. An empty own_
  // forces Append, because every other change needs OwnKey.
  void Step() {
    const int roll = Roll(100);
    const bool crowded = own_.size() > kOwnRowsTarget;
    if (own_.empty() || roll < (crowded ? 10 : 30)) return Append();
    if (roll < 45) return Modify();
    if (roll < 60) return SaveBlob();
    if (roll < (crowded ? 80 : 72)) return Delete();
    if (roll < 87) return ReadOwn();
    WalkFiltered();
  }

  // Makes one change through apply and logs it; a lock error is counted and logged as failed.
  template <typename F>
  void Change(TChange change, int32_t key, const std::optional<TRowValues>& after, F&& apply) {
    // The log entry is begun before the table is touched, so a crash inside apply leaves it begun;
    // a delete logs hash 0.
    const uint64_t hash = after ? after->Hash() : 0;
    log_.Begin(change, key, hash, after ? after->Fields() : 0);
    try {
      apply();
    } catch (const EKORVELEngineError& e) {
      // Takes a half-made append or edit back, so the writer is in browse state for the next step.
      if (writer_.State() != data::TDataSetState::dsBrowse) writer_.Cancel();
      if (e.Message().find(kTableNeedsRepair) != std::string::npos) throw;  // stays begun
      // Any error other than a repair error is logged as failed, even one that is rethrown next.
      log_.Fail(change, key);
      if (!IsLockError(e.ErrorCode())) throw;
      ++counts_.LockErrors;
      return;
    }
    log_.Done(change, key, hash);
    ++counts_.Changes;
    // own_ follows only done changes, so ReadOwn compares against what the table must hold.
    if (after) own_[key] = *after;
    else own_.erase(key);
  }

  void SetFields(const TRowValues& row) {
    writer_.FieldByName("Name")->SetAsString(row.Name);
    writer_.FieldByName("Qty")->SetAsInteger(row.Qty);
    // A NULL memo is cleared, never written as empty text, which keeps the rule that Notes is NULL
    // or not empty.
    if (row.Notes) writer_.FieldByName("Notes")->SetAsString(*row.Notes);
    else writer_.FieldByName("Notes")->Clear();
  }
  // Looks the key up through the writer's current index; a missing own row is an error, not a
  // lock.
  void Find(int32_t key) {
    if (!writer_.FindKey({Variant(int(key))}))
      throw std::runtime_error("own row " + std::to_string(key) + " not found");
  }

  void Append() {
    // The key is used up before Change, so a failed append leaves a gap in the range and never
    // reuses a key.
    const int32_t key = nextKey_++;
    const TRowValues row{Name(), Roll(1000), Notes()};
    Change(TChange::Append, key, row, [&] {
      writer_.Append();
      writer_.FieldByName("Id")->SetAsInteger(key);
      SetFields(row);
      writer_.Post();
    });
  }
  void Modify() {
    const int32_t key = OwnKey();
    // Name and Qty change; the Notes value from own_ is written back unchanged.
    TRowValues row = own_[key];
    row.Name = Name();
    row.Qty = Roll(1000);
    Change(TChange::Modify, key, row, [&] {
      Find(key);
      writer_.Edit();
      SetFields(row);
      writer_.Post();
    });
  }
  void SaveBlob() {
    const int32_t key = OwnKey();
    // Only Notes changes, so the logged Fields hash equals the row's earlier one.
    TRowValues row = own_[key];
    row.Notes = Notes();
    Change(TChange::BlobSave, key, row, [&] {
      Find(key);
      writer_.Edit();
      SetFields(row);
      writer_.Post();
    });
  }
  void Delete() {
    const int32_t key = OwnKey();
    Change(TChange::Delete, key, std::nullopt, [&] {
      Find(key);
      writer_.Delete();
    });
  }

  // Rebuilds the row's values from the writer and compares their hash with own_; a lock error is
  // counted, and any other engine error ends the worker.
  void ReadOwn() {
    const int32_t key = OwnKey();
    try {
      Find(key);
      std::optional<std::string> notes;
      if (!writer_.FieldByName("Notes")->IsNull()) notes = writer_.FieldByName("Notes")->AsString();
      const TRowValues read{writer_.FieldByName("Name")->AsString(),
                            writer_.FieldByName("Qty")->AsInteger(), notes};
      if (read.Hash() != own_[key].Hash())
        throw std::runtime_error("own row " + std::to_string(key) + " reads back changed");
      ++counts_.Reads;
    } catch (const EKORVELEngineError& e) {
      if (!IsLockError(e.ErrorCode())) throw;
      ++counts_.LockErrors;
    }
  }

  // Reads up to 20 rows from the start. A non-lock engine error counts as a read conflict, and
  // only the first five are printed.
  void WalkFiltered() {
    try {
      reader_.First();
      for (int i = 0; i < kWalkRows && !reader_.Eof(); ++i, reader_.Next()) {
        if (reader_.FieldByName("Qty")->AsInteger() >= kWalkQtyBelow)
          throw std::runtime_error("the filter let through a row with Qty " +
                                   reader_.FieldByName("Qty")->AsString());
        ++counts_.Reads;
      }
    } catch (const EKORVELEngineError& e) {
      if (IsLockError(e.ErrorCode())) {
        ++counts_.LockErrors;
        return;
      }
      if (++counts_.ReadConflicts <= kConflictsShown)
        std::fprintf(stderr, "worker %d: filtered walk: %s\n", int(options_.Worker),
                     e.Message().c_str());
    }
  }

  TWorkerOptions options_;
  std::mt19937 random_;
  TChangeLog log_;
  int32_t nextKey_;
  // Key to values as of the last done change; it holds exactly the keys Step may modify, delete or
  // read.
  std::map<int32_t, TRowValues> own_;
  components::TKORVELTable writer_;
  components::TKORVELTable reader_;
  TWorkerCounts counts_;
};

}  // namespace

TWorkerCounts RunWorker(const TWorkerOptions& options) { return TWorker(options).Run(); }

}  // namespace korvel::stress
