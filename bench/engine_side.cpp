// The engine side of the benchmark: the table made with CreateTable (Id the primary index, the
// secondary indexes ByName on Name and ByAmount on Amount), driven through TDataFile as the
// dataset components drive it. The bulk load uses an exclusive cursor; every other workload a
// shared one, so each change is written to the files when it ends.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/program_runs.h"
#include "bench/rows.h"
#include "bench/workloads.h"
#include "engine/base/coding.h"
#include "engine/base/engine_settings.h"
#include "engine/base/field_types.h"
#include "engine/base/file_session.h"
#include "engine/expr/filter.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/table_create.h"

namespace korvel::bench {
namespace {

// The bulk load writes the base table, and every later workload overwrites the work table with a
// copy of it, so no workload sees another's changes.
const char* const kBaseName = "engine_base";
const char* const kWorkName = "engine_work";

// Field numbers in the record, in schema order.
enum : int { kId = 1, kName, kAmount, kPrice, kCode, kDay, kFlag };

// Size stays 0 for fixed-size types; only the string fields pass their length.
TFieldSchema Field(const char* name, uint8_t type, int size = 0) {
  TFieldSchema field;
  field.Name = name;
  field.Type = type;
  field.Size = size;
  return field;
}

// The order of Fields must match the enum above, because SetField and GetField address fields by
// number, from kId = 1 to kFlag = 7.
TTableSchema Schema() {
  TTableSchema schema;
  schema.Fields = {Field("Id", fldInteger),     Field("Name", fldString, kNameSize),
                   Field("Amount", fldInteger), Field("Price", fldFloat),
                   Field("Code", fldString, kCodeSize), Field("Day", fldDate),
                   Field("Flag", fldBoolean)};
  schema.Primary.Fields = {"Id"};
  TIndexSchema byName, byAmount;
  byName.Name = "ByName";
  byName.Fields = {"Name"};
  byAmount.Name = "ByAmount";
  byAmount.Fields = {"Amount"};
  schema.Indexes = {byName, byAmount};
  return schema;
}

// The files of a table (the schema has no Blob field, so no BLOB file).
std::vector<std::string> TableFiles(const std::string& path) {
  // WorkCopy pairs the base and work entries by index, so both lists must come in the same order.
  return {TableDataFileName(path), TableIndexFileName(path)};
}

// std::filesystem::remove returns false, without throwing, for a file that does not exist, so
// removing a table that was never made is harmless.
void RemoveTable(const std::string& path) {
  for (const auto& file : TableFiles(path)) std::filesystem::remove(file);
}

// A fresh copy of the base table to work on.
std::string WorkCopy(const TBenchContext& context) {
  namespace fs = std::filesystem;
  const std::string base = context.Path(kBaseName), work = context.Path(kWorkName);
  const auto from = TableFiles(base), to = TableFiles(work);
  // If a base file is missing, the bulk load has not run in this folder; overwrite_existing
  // replaces the previous workload's copy.
  for (size_t i = 0; i < from.size(); ++i) {
    if (!fs::exists(from[i]))
      throw std::runtime_error("no base table " + from[i] + ": run bulk_load");
    fs::copy_file(from[i], to[i], fs::copy_options::overwrite_existing);
  }
  return work;
}

// An open cursor on a table; closed (and so flushed) on destruction.
class TTable {
 public:
  // Open must come before the buffers are sized, because RecordBufferSize is read from the opened
  // file; key_ is a separate buffer so that building a search key leaves record_ untouched.
  TTable(const std::string& path, bool exclusive) {
    file_.SetFileName(path);
    file_.SetExclusive(exclusive);
    file_.Open();
    record_.assign(file_.RecordBufferSize(), 0);
    key_.assign(file_.RecordBufferSize(), 0);
  }
  ~TTable() { file_.Close(); }
  TTable(const TTable&) = delete;
  TTable& operator=(const TTable&) = delete;

  TDataFile& File() { return file_; }
  uint8_t* Record() { return record_.data(); }

  // The record parameter lets the same helper write either the row buffer or the key buffer.
  void SetInteger(uint8_t* record, int field, int32_t value) {
    uint8_t bytes[4];
    EncodeI32(bytes, value);
    file_.SetField(TFieldList::Cursor, field, record, bytes);
  }
  // The buffer has one more byte than the field and starts zeroed, so truncated text stays
  // terminated; with size 40, a 50-character name copies 40 bytes and byte 40 stays 0.
  void SetText(uint8_t* record, int field, const std::string& text, int size) {
    std::vector<uint8_t> bytes(size_t(size) + 1, 0);
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), size_t(size)));
    file_.SetField(TFieldList::Cursor, field, record, bytes.data());
  }
  // InitRecord clears the whole record first; Day is written as a 4-byte integer, and Flag as a
  // 2-byte 0 or 1.
  void Fill(const TBenchRow& row) {
    uint8_t* r = record_.data();
    file_.InitRecord(r);
    SetInteger(r, kId, row.Id);
    SetText(r, kName, row.Name, kNameSize);
    SetInteger(r, kAmount, row.Amount);
    uint8_t price[8];
    EncodeDouble(price, row.Price);
    file_.SetField(TFieldList::Cursor, kPrice, r, price);
    SetText(r, kCode, row.Code, kCodeSize);
    SetInteger(r, kDay, row.Day);
    uint8_t flag[2];
    EncodeU16(flag, row.Flag ? 1 : 0);
    file_.SetField(TFieldList::Cursor, kFlag, r, flag);
  }

  // Reads from record_, that is, from the last record that Next, FindKey or GetCurrentRecord
  // copied there.
  int32_t Integer(int field) const {
    uint8_t bytes[4];
    file_.GetField(TFieldList::Cursor, field, record_.data(), bytes);
    return DecodeI32(bytes);
  }
  // Assumes the field plus its terminator fits in 256 bytes; strnlen stops at the first zero, or
  // at size + 1 at most.
  size_t TextLength(int field, int size) const {
    uint8_t bytes[256];
    file_.GetField(TFieldList::Cursor, field, record_.data(), bytes);
    return strnlen(reinterpret_cast<const char*>(bytes), size_t(size) + 1);
  }
  // Moves to the record of the Id on the primary index and copies it to Record().
  bool FindId(int32_t id) {
    file_.InitRecord(key_.data());
    SetInteger(key_.data(), kId, id);
    // Searches with one key field, the Id, and copies the found record into record_; returns
    // whether the engine found it.
    return file_.FindKey(false, key_.data(), 1, false, 0, record_.data());
  }
  // Id, Amount and Name length are the three values each row contributes to the checksum.
  void AddToSum(TTableSum& sum) const {
    sum.Add(Integer(kId), Integer(kAmount), TextLength(kName, kNameSize));
  }

 private:
  TDataFile file_;
  std::vector<uint8_t> record_;
  std::vector<uint8_t> key_;
};

// Reopens the table with a shared cursor after the timed part, so the checksum covers what reached
// the files; each Next that returns 0 has copied one record.
uint64_t TableSum(const std::string& path) {
  TTable table(path, false);
  TTableSum sum;
  table.File().First();
  while (table.File().Next(table.Record()) == 0) table.AddToSum(sum);
  return sum.Value();
}

// The timed span covers CreateTable, the appends and the closing of the exclusive cursor, which
// writes its caches; the load order and the checksum fall outside it.
TSideResult BulkLoad(const TBenchContext& context) {
  const std::string path = context.Path(kBaseName);
  RemoveTable(path);
  const std::vector<int32_t> order = LoadOrder(context.Rows, context.Shuffled);
  const double start = Now();
  CreateTable(path, Schema());
  {
    TTable table(path, true);
    for (int32_t id : order) {
      table.Fill(RowFor(id));
      table.File().AppendRecord(table.Record());
    }
  }  // closing an exclusive cursor writes what its caches hold
  // Operations is the row count; Check is filled in after the clock has stopped.
  TSideResult result{Now() - start, context.Rows, 0};
  result.Check = TableSum(path);
  return result;
}

// Appends ChangeCount rows whose Ids follow the loaded ones; with Rows 100000, they are 100001 to
// 100000 + count.
TSideResult SharedAppend(const TBenchContext& context) {
  const std::string path = WorkCopy(context);
  const int32_t count = ChangeCount(context.Rows);
  TSideResult result;
  {
    TTable table(path, false);
    const double start = Now();
    for (int32_t i = 1; i <= count; ++i) {
      table.Fill(RowFor(context.Rows + i));
      table.File().AppendRecord(table.Record());
    }
    // The result is taken inside the block, before the destructor closes the cursor, so the close
    // is not timed.
    result = {Now() - start, count, 0};
  }
  result.Check = TableSum(path);
  return result;
}

// The checksum comes from the timed read itself, not from a second pass; the data file's size and
// the cached read rate of that file let the harness compare scan speed with plain reading.
TSideResult FullScan(const TBenchContext& context) {
  const std::string path = WorkCopy(context);
  TSideResult result;
  {
    TTable table(path, false);
    TTableSum sum;
    const double start = Now();
    table.File().First();
    while (table.File().Next(table.Record()) == 0) table.AddToSum(sum);
    result = {Now() - start, int64_t(sum.Rows), sum.Value()};
  }
  const std::string data = TableDataFileName(path);
  result.ScannedBytes = int64_t(std::filesystem::file_size(data));
  result.ReadBandwidth = CachedReadBandwidth(data);
  return result;
}

// The time is computed in the return expression, before the table's destructor closes the cursor;
// Ids that are not found add nothing to the sum.
TSideResult PointLookup(const TBenchContext& context) {
  TTable table(WorkCopy(context), false);
  const std::vector<int32_t> ids = LookupIds(context.Rows);
  TTableSum sum;
  const double start = Now();
  for (int32_t id : ids)
    if (table.FindId(id)) sum.Add(id, table.Integer(kAmount), 0);
  return {Now() - start, int64_t(ids.size()), sum.Value()};
}

TSideResult PositionByNumber(const TBenchContext& context) {
  TTable table(WorkCopy(context), false);
  const std::vector<int32_t> numbers = PositionNumbers(context.Rows);
  TTableSum sum;
  const double start = Now();
  // With the ByName index active, the record numbers passed to SetRecNo are taken on that index.
  table.File().SetIndexName("ByName");
  for (int32_t n : numbers) {
    table.File().SetRecNo(n);
    // A record counts only when GetCurrentRecord returns 0.
    if (table.File().GetCurrentRecord(table.Record(), false) == 0)
      sum.Add(table.Integer(kId), table.Integer(kAmount), 0);
  }
  return {Now() - start, int64_t(numbers.size()), sum.Value()};
}

// Each change runs in this order: find by Id, read the record with its lock, set Amount, then
// ModifyRecord. A missing Id ends the workload with an error.
TSideResult Update(const TBenchContext& context) {
  const std::string path = WorkCopy(context);
  const std::vector<TUpdate> updates = Updates(context.Rows);
  TSideResult result;
  {
    TTable table(path, false);
    const double start = Now();
    for (const TUpdate& u : updates) {
      if (!table.FindId(u.Id)) throw std::runtime_error("update: Id not found");
      table.File().GetCurrentRecord(table.Record(), true);  // locks the record for the change
      table.SetInteger(table.Record(), kAmount, u.NewAmount);
      table.File().ModifyRecord(table.Record());
    }
    result = {Now() - start, int64_t(updates.size()), 0};
  }
  result.Check = TableSum(path);
  return result;
}

TSideResult Delete(const TBenchContext& context) {
  const std::string path = WorkCopy(context);
  const std::vector<int32_t> ids = DeletedIds(context.Rows);
  TSideResult result;
  {
    TTable table(path, false);
    const double start = Now();
    for (int32_t id : ids) {
      if (!table.FindId(id)) throw std::runtime_error("delete: Id not found");
      // Deletes the record that FindId has just positioned the cursor on.
      table.File().DeleteRecord();
    }
    result = {Now() - start, int64_t(ids.size()), 0};
  }
  result.Check = TableSum(path);
  return result;
}

// Counts the rows of a filter "field < bound" the way the dataset components do: add the
// filter, activate it, read the record count, drop it.
int32_t CountFilter(TDataFile& file, const char* field, TExpressionNode* bound) {
  TFilterHandle filter = nullptr;
  // The bound node becomes the right operand, so the tree reads "field < bound".
  TExpressionNode* tree = NewExpressionNode(nodeBinary, opLess, NewFieldNode(file, field), bound);
  // Thanks to the short-circuit, ActivateFilter runs only after AddFilter has succeeded.
  if (AddFilter(file, nullptr, nullptr, 0, tree, nullptr, true, filter) != 0 ||
      ActivateFilter(file, filter) != 0)
    throw std::runtime_error("filter refused");
  // With the filter active, RecordCount is the number of rows that match.
  const int32_t count = file.RecordCount();
  // Dropping the filter before returning lets the next bound start on the unfiltered table.
  DropFilter(file, filter);
  return count;
}

// Amount is compared with integer constants, and Price with float constants made from bounds in
// cents; for example, bound 1234 becomes 12.34.
TSideResult FilterCounts(const TBenchContext& context, bool indexed, int percent) {
  TTable table(WorkCopy(context), false);
  const std::vector<int64_t> bounds = FilterBounds(indexed ? kAmountLimit : kPriceCents, percent);
  uint64_t check = 0;
  const double start = Now();
  for (int64_t bound : bounds) {
    uint8_t value[8];
    TExpressionNode* constant;
    if (indexed) {
      EncodeI32(value, int32_t(bound));
      constant = NewConstantNode(fldInteger, value, 4);
    } else {
      EncodeDouble(value, double(bound) / 100.0);
      constant = NewConstantNode(fldFloat, value, 8);
    }
    // Folds each count into the checksum in order, with unsigned wrap-around; counts 5 then 7 give
    // 5 × 1000003 + 7 = 5000022.
    check = check * 1000003 +
            uint64_t(CountFilter(table.File(), indexed ? "Amount" : "Price", constant));
  }
  // Each bound is counted as one pass over every row.
  return {Now() - start, int64_t(bounds.size()) * context.Rows, check};
}

// A table of its own: Id the primary index, Notes a memo. The values are written through the
// field's open BLOB as the dataset's BLOB stream writes them, and read back the same way.
TSideResult BlobMemo(const TBenchContext& context) {
  // Removes the data, index and BLOB files left by an earlier run before creating the table again.
  const std::string path = context.Path("engine_blob");
  for (const auto& file : TableFiles(path)) std::filesystem::remove(file);
  std::filesystem::remove(TableBlobFileName(path));
  TTableSchema schema;
  schema.Fields = {Field("Id", fldInteger), Field("Notes", fldBlob)};
  schema.Fields[1].SubType = fldstMemo;
  schema.Primary.Fields = {"Id"};
  const int32_t count = ChangeCount(context.Rows);
  // The field number of Notes in this schema.
  const int kNotes = 2;
  // Throws on any nonzero engine code, so a failed BLOB call ends the workload.
  auto check = [](TEngineErrorCode code) {
    if (code != 0) throw std::runtime_error("BLOB operation: engine error " + std::to_string(code));
  };
  std::vector<std::string> memos;  // made before the clock starts
  for (int32_t id = 1; id <= count; ++id) memos.push_back(MemoFor(id));
  TTableSum sum;
  const double start = Now();
  // The timed span covers creating the table, writing the memos and reading them back.
  CreateTable(path, schema);
  {
    TTable table(path, true);
    for (int32_t id = 1; id <= count; ++id) {
      const std::string& memo = memos[size_t(id - 1)];
      uint8_t* r = table.Record();
      table.File().InitRecord(r);
      table.SetInteger(r, kId, id);
      // The BLOB is opened and written before AppendRecord, and closed only after it.
      check(table.File().OpenBlob(TFieldList::Cursor, kNotes, r, kBlobWrite));
      check(table.File().WriteBlob(TFieldList::Cursor, kNotes, r, 0, uint32_t(memo.size()),
                                   memo.data()));
      table.File().AppendRecord(r);
      check(table.File().CloseBlob(TFieldList::Cursor, kNotes, r));
    }
  }
  {
    TTable table(path, false);
    std::string memo;
    table.File().First();
    while (table.File().Next(table.Record()) == 0) {
      uint8_t* r = table.Record();
      uint32_t size = 0, got = 0;
      check(table.File().OpenBlob(TFieldList::Cursor, kNotes, r, kBlobRead));
      check(table.File().GetBlobSize(TFieldList::Cursor, kNotes, r, size));
      // The string is resized to the stored size before ReadBlob fills it, so the whole memo is
      // read.
      memo.resize(size);
      check(table.File().ReadBlob(TFieldList::Cursor, kNotes, r, 0, size, memo.data(), got));
      check(table.File().CloseBlob(TFieldList::Cursor, kNotes, r));
      // Adds the Id, one byte of the memo at index Id mod length, and the length; for Id 7 and a
      // 5-byte memo, that is byte 2.
      sum.Add(table.Integer(kId), memo.empty() ? 0 : uint8_t(memo[size_t(table.Integer(kId)) % memo.size()]),
              memo.size());
    }
  }
  return {Now() - start, int64_t(count), sum.Value()};
}

std::vector<std::string> KorvelCountArguments(const std::string& table, int64_t bound) {
  // For bound 500 this gives count TABLE --filter "Amount < 500".
  return {"count", table, "--filter", "Amount < " + std::to_string(bound)};
}

// The korvel program counting with a filter; the engine is not started in this process, the
// program starts its own.
TSideResult ProgramCounts(const TBenchContext& context) {
  static std::string budget;  // the arguments' maker is a plain function
  budget = context.PageBudget;
  // The lambda captures nothing, so it converts to the function pointer TimedCountRuns expects;
  // that is why the budget travels through a static.
  auto arguments = [](const std::string& table, int64_t bound) {
    std::vector<std::string> words = KorvelCountArguments(table, bound);
    // The budget goes before the command, for example --page-budget B count TABLE --filter ....
    if (!budget.empty()) words.insert(words.begin(), {"--page-budget", budget});
    return words;
  };
  // Uses the same bounds as IndexedFilter10, run against a fresh work copy.
  return TimedCountRuns(KorvelProgram(), FilterBounds(kAmountLimit, 10), arguments,
                        WorkCopy(context), context.Rows);
}

TSideResult Run(TWorkloadId id, const TBenchContext& context) {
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
    // RunEngineWorkload handles ProgramCount10 before it gets here, so reaching this case means no
    // in-process engine run exists for it.
    case TWorkloadId::ProgramCount10: break;
  }
  throw std::runtime_error("workload not available on the engine side");
}

// Starts the engine for the run and stops it again, also on failure.
class TEngineRun {
 public:
  TEngineRun() { InitializeEngine(); }
  ~TEngineRun() { FinalizeEngine(); }
  TEngineRun(const TEngineRun&) = delete;
  TEngineRun& operator=(const TEngineRun&) = delete;
};

}  // namespace

// ProgramCount10 returns before the budget is set or the engine starts, because the program gets
// the budget from its arguments; otherwise the budget is set before InitializeEngine.
TSideResult RunEngineWorkload(TWorkloadId id, const TBenchContext& context) {
  if (id == TWorkloadId::ProgramCount10) return ProgramCounts(context);
  // ParseOptions has already rejected a budget that does not parse, so the parsed value is
  // dereferenced directly.
  if (!context.PageBudget.empty()) SetPageCacheBudget(*ParsePageCacheBudget(context.PageBudget));
  // The engine is stopped after Run returns or throws.
  TEngineRun engine;
  return Run(id, context);
}

}  // namespace korvel::bench
