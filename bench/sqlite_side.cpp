// The SQLite side of the benchmark: the same table as the engine's (Id the integer primary key,
// indexes on Name and on Amount), synchronous=OFF, the default rollback journal and default
// cache, one prepared statement per workload.
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/program_runs.h"
#include "bench/rows.h"
#include "bench/workloads.h"

namespace korvel::bench {
namespace {

const char* const kBaseName = "sqlite_base.db";
const char* const kWorkName = "sqlite_work.db";

// One open database; closed on destruction.
class TDatabase {
 public:
  // Each open, including a reopen, sets synchronous=OFF, because that setting is per connection.
  explicit TDatabase(const std::string& path) {
    // sqlite3_open can leave a handle even on failure, and the destructor still closes db_.
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("open " + path);
    Exec("PRAGMA synchronous=OFF");
  }
  ~TDatabase() { sqlite3_close(db_); }
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  // Adds SQLite's latest error text for this connection to what failed.
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("SQLite: " + what + ": " + sqlite3_errmsg(db_));
  }
  sqlite3* Handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// One prepared statement; finalized on destruction.
class TStatement {
 public:
  TStatement(TDatabase& db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db.Handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK) db.Fail(sql);
  }
  ~TStatement() { sqlite3_finalize(stmt_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  void Bind(int index, int64_t value) { Check(sqlite3_bind_int64(stmt_, index, value)); }
  void Bind(int index, double value) { Check(sqlite3_bind_double(stmt_, index, value)); }
  void Bind(int index, const std::string& text) {
    // With SQLITE_STATIC, SQLite does not copy the text, so the string must stay alive until the
    // statement is stepped or rebound.
    Check(sqlite3_bind_text(stmt_, index, text.data(), int(text.size()), SQLITE_STATIC));
  }
  // True while a row is available.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    // Any result other than a row or done, such as a constraint error, becomes an exception.
    if (rc != SQLITE_DONE) db_.Fail("step");
    return false;
  }
  // Runs a statement that returns no row and makes it ready for the next bindings.
  void Run() {
    // Whether a row came back is ignored. The reset makes the statement ready to bind and run
    // again.
    Step();
    Reset();
  }
  void Reset() { sqlite3_reset(stmt_); }
  int64_t Integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, size_t(sqlite3_column_bytes(stmt_, column))) : std::string();
  }
  size_t TextLength(int column) const {
    // Asking for the text first makes the byte count that of the UTF-8 text, without building a
    // copy.
    sqlite3_column_text(stmt_, column);
    return size_t(sqlite3_column_bytes(stmt_, column));
  }

 private:
  void Check(int rc) const {
    if (rc != SQLITE_OK) db_.Fail("bind");
  }
  TDatabase& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

const char* const kInsert =
    "INSERT INTO t(Id, Name, Amount, Price, Code, Day, Flag) VALUES(?, ?, ?, ?, ?, ?, ?)";

// The parameter order follows the column list in kInsert. Flag is stored as 0 or 1.
void InsertRow(TStatement& insert, const TBenchRow& row) {
  insert.Bind(1, int64_t(row.Id));
  insert.Bind(2, row.Name);
  insert.Bind(3, int64_t(row.Amount));
  insert.Bind(4, row.Price);
  insert.Bind(5, row.Code);
  insert.Bind(6, int64_t(row.Day));
  insert.Bind(7, int64_t(row.Flag ? 1 : 0));
  insert.Run();
}

uint64_t TableSum(TDatabase& db) {
  // Id, Amount, Name: the same three fields the engine side sums, read outside any timed part.
  TStatement scan(db, "SELECT Id, Amount, Name FROM t");
  TTableSum sum;
  while (scan.Step()) sum.Add(scan.Integer(0), scan.Integer(1), scan.TextLength(2));
  return sum.Value();
}

// A fresh copy of the base database to work on.
std::string WorkCopy(const TBenchContext& context) {
  namespace fs = std::filesystem;
  const std::string base = context.Path(kBaseName), work = context.Path(kWorkName);
  if (!fs::exists(base)) throw std::runtime_error("no base database " + base + ": run bulk_load");
  // A leftover journal beside the work file could be taken as belonging to the fresh copy, so it
  // is removed before copying.
  fs::remove(work + "-journal");
  fs::copy_file(base, work, fs::copy_options::overwrite_existing);
  return work;
}

TSideResult BulkLoad(const TBenchContext& context) {
  const std::string path = context.Path(kBaseName);
  // Starts from an empty file each time, so a rerun does not meet an existing table.
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-journal");
  TSideResult result;
  {
    const double start = Now();
    // Opening, creating the schema and indexes, and the single insert transaction are all inside
    // the timed part.
    TDatabase db(path);
    db.Exec("CREATE TABLE t(Id INTEGER PRIMARY KEY, Name TEXT, Amount INTEGER, Price REAL, "
            "Code TEXT, Day INTEGER, Flag INTEGER)");
    db.Exec("CREATE INDEX ByName ON t(Name)");
    db.Exec("CREATE INDEX ByAmount ON t(Amount)");
    db.Exec("BEGIN");
    {
      // The statement's scope ends before COMMIT, so it is finalized first.
      TStatement insert(db, kInsert);
      for (int32_t id : LoadOrder(context.Rows, context.Shuffled)) InsertRow(insert, RowFor(id));
    }
    db.Exec("COMMIT");
    result.Seconds = Now() - start;  // closing has nothing left to write
  }
  result.Operations = context.Rows;
  // The checksum reopens the file after the timed connection has closed.
  TDatabase db(path);
  result.Check = TableSum(db);
  return result;
}

TSideResult SharedAppend(const TBenchContext& context) {
  TDatabase db(WorkCopy(context));
  TStatement insert(db, kInsert);
  const int32_t count = ChangeCount(context.Rows);
  const double start = Now();
  // Appended Ids start at Rows+1. Each insert is its own autocommit transaction.
  for (int32_t i = 1; i <= count; ++i) InsertRow(insert, RowFor(context.Rows + i));
  // The checksum is left at 0 here and filled in after the clock stops.
  TSideResult result{Now() - start, count, 0};
  result.Check = TableSum(db);
  return result;
}

TSideResult FullScan(const TBenchContext& context) {
  TDatabase db(WorkCopy(context));
  TStatement scan(db, "SELECT Id, Name, Amount FROM t");
  TTableSum sum;
  const double start = Now();
  while (scan.Step()) sum.Add(scan.Integer(0), scan.Integer(2), scan.TextLength(1));
  // ScannedBytes and ReadBandwidth stay 0 on this side.
  return {Now() - start, int64_t(sum.Rows), sum.Value()};
}

TSideResult PointLookup(const TBenchContext& context) {
  TDatabase db(WorkCopy(context));
  TStatement select(db, "SELECT Amount FROM t WHERE Id = ?");
  const std::vector<int32_t> ids = LookupIds(context.Rows);
  TTableSum sum;
  const double start = Now();
  for (int32_t id : ids) {
    select.Bind(1, int64_t(id));
    // An Id with no row adds nothing. The Reset below is needed before the statement can be bound
    // again.
    if (select.Step()) sum.Add(id, select.Integer(0), 0);
    select.Reset();
  }
  return {Now() - start, int64_t(ids.size()), sum.Value()};
}

TSideResult PositionByNumber(const TBenchContext& context) {
  TDatabase db(WorkCopy(context));
  TStatement select(db, "SELECT Id, Amount FROM t ORDER BY Name LIMIT 1 OFFSET ?");
  const std::vector<int32_t> numbers = PositionNumbers(context.Rows);
  TTableSum sum;
  const double start = Now();
  for (int32_t n : numbers) {
    // Positions are 1-based and OFFSET is 0-based: position 1 reads the first Name in order.
    select.Bind(1, int64_t(n - 1));
    if (select.Step()) sum.Add(select.Integer(0), select.Integer(1), 0);
    select.Reset();
  }
  return {Now() - start, int64_t(numbers.size()), sum.Value()};
}

TSideResult Update(const TBenchContext& context) {
  TDatabase db(WorkCopy(context));
  TStatement update(db, "UPDATE t SET Amount = ? WHERE Id = ?");
  const std::vector<TUpdate> updates = Updates(context.Rows);
  const double start = Now();
  for (const TUpdate& u : updates) {
    update.Bind(1, int64_t(u.NewAmount));
    update.Bind(2, int64_t(u.Id));
    // Ids repeat, so a row can be updated more than once; the last update wins.
    update.Run();
  }
  TSideResult result{Now() - start, int64_t(updates.size()), 0};
  result.Check = TableSum(db);
  return result;
}

TSideResult Delete(const TBenchContext& context) {
  TDatabase db(WorkCopy(context));
  TStatement remove(db, "DELETE FROM t WHERE Id = ?");
  const std::vector<int32_t> ids = DeletedIds(context.Rows);
  const double start = Now();
  for (int32_t id : ids) {
    remove.Bind(1, int64_t(id));
    remove.Run();
  }
  TSideResult result{Now() - start, int64_t(ids.size()), 0};
  result.Check = TableSum(db);
  return result;
}

// Operations counts rows examined: 20 bounds over 100,000 rows is 2,000,000.
TSideResult FilterCounts(const TBenchContext& context, bool indexed, int percent) {
  TDatabase db(WorkCopy(context));
  TStatement count(db, indexed ? "SELECT count(*) FROM t WHERE Amount < ?"
                               : "SELECT count(*) FROM t WHERE Price < ?");
  const std::vector<int64_t> bounds = FilterBounds(indexed ? kAmountLimit : kPriceCents, percent);
  uint64_t check = 0;
  const double start = Now();
  for (int64_t bound : bounds) {
    if (indexed) {
      count.Bind(1, bound);
    } else {
      // Price is stored in currency units, so the bound in cents is divided by 100. For example,
      // 1,000,000 cents becomes 10000.00.
      count.Bind(1, double(bound) / 100.0);
    }
    count.Step();
    // This mixing depends on order, so the counts must come in the same order on both sides.
    check = check * 1000003 + uint64_t(count.Integer(0));
    count.Reset();
  }
  return {Now() - start, int64_t(bounds.size()) * context.Rows, check};
}

// A table of its own with the memo values in a TEXT column, inserted in one transaction and
// read back with one SELECT.
TSideResult BlobMemo(const TBenchContext& context) {
  const std::string path = context.Path("sqlite_blob.db");
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-journal");
  const int32_t count = ChangeCount(context.Rows);
  // The memos are built before timing, so only storing and reading them is measured.
  std::vector<std::string> memos;  // made before the clock starts
  for (int32_t id = 1; id <= count; ++id) memos.push_back(MemoFor(id));
  TTableSum sum;
  // Creating the file, both transactions, the read-back and closing all fall inside the timed
  // part.
  const double start = Now();
  {
    TDatabase db(path);
    db.Exec("CREATE TABLE m(Id INTEGER PRIMARY KEY, Notes TEXT)");
    db.Exec("BEGIN");
    {
      TStatement insert(db, "INSERT INTO m(Id, Notes) VALUES(?, ?)");
      for (int32_t id = 1; id <= count; ++id) {
        const std::string& memo = memos[size_t(id - 1)];
        insert.Bind(1, int64_t(id));
        insert.Bind(2, memo);
        insert.Run();
      }
    }
    db.Exec("COMMIT");
    TStatement scan(db, "SELECT Id, Notes FROM m");
    while (scan.Step()) {
      const int64_t id = scan.Integer(0);
      const std::string memo = scan.Text(1);
      // One byte of each value, picked by its Id, stands in for the amount. The value's length
      // stands in for the name length.
      sum.Add(id, memo.empty() ? 0 : uint8_t(memo[size_t(id) % memo.size()]), memo.size());
    }
  }
  return {Now() - start, int64_t(count), sum.Value()};
}

std::vector<std::string> SqliteCountArguments(const std::string& database, int64_t bound) {
  // The result is the DATABASE and BOUND arguments of korvel_sqlite_count.
  return {database, std::to_string(bound)};
}

}  // namespace

TSideResult RunSqliteWorkload(TWorkloadId id, const TBenchContext& context) {
  switch (id) {
    case TWorkloadId::BulkLoad: return BulkLoad(context);
    case TWorkloadId::SharedAppend: return SharedAppend(context);
    case TWorkloadId::FullScan: return FullScan(context);
    case TWorkloadId::PointLookup: return PointLookup(context);
    case TWorkloadId::PositionByNumber: return PositionByNumber(context);
    case TWorkloadId::Update: return Update(context);
    case TWorkloadId::Delete: return Delete(context);
    case TWorkloadId::IndexedFilter10: return FilterCounts(context, true, 10);
    case TWorkloadId::IndexedFilter50: return FilterCounts(context, true, 50);
    case TWorkloadId::UnindexedFilter10: return FilterCounts(context, false, 10);
    case TWorkloadId::BlobMemo: return BlobMemo(context);
    case TWorkloadId::ProgramCount10:
      // The work copy's path is passed where TimedCountRuns expects a table, and each run opens
      // that file.
      return TimedCountRuns(SqliteCountProgram(), FilterBounds(kAmountLimit, 10),
                            SqliteCountArguments, WorkCopy(context), context.Rows);
  }
  // Reached only for a value outside the listed enumerators.
  throw std::runtime_error("workload not available on the SQLite side");
}

}  // namespace korvel::bench
