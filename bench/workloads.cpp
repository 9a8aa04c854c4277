/*
 * Holds the shared pieces both sides use: the workload table that the command line and result
 * table consult, a lookup by name, this process's peak memory, a steady clock in seconds, and a
 * measure of cached sequential read speed. CachedReadBandwidth first reads the file once to bring
 * it into the page cache, then times repeated unbuffered whole-file passes with Now and keeps the
 * fastest.
 */
#include "bench/workloads.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <fstream>
#include <string>

namespace korvel::bench {

const std::vector<TWorkload>& Workloads() {
  // Built once on first call. The order here is the result table's order, and every Missing entry
  // is empty.
  static const std::vector<TWorkload> workloads = {
      {TWorkloadId::BulkLoad, "bulk_load", "bulk load",
       "exclusive table, append every row, close", "one transaction of inserts", ""},
      {TWorkloadId::SharedAppend, "shared_append", "shared append",
       "shared table, rows/10 appends, each flushed", "rows/10 autocommit inserts", ""},
      {TWorkloadId::FullScan, "full_scan", "full scan",
       "shared table, First, Next to the end, read 3 fields",
       "SELECT of 3 columns, step to the end", ""},
      {TWorkloadId::PointLookup, "point_lookup", "point lookup",
       "shared table, one random FindKey per row on the primary index",
       "prepared SELECT by primary key", ""},
      {TWorkloadId::IndexedFilter10, "indexed_filter_10", "indexed filter, 10%",
       "shared table, 20 counts of a filter Amount < bound (indexed) passing 10% of the rows",
       "SELECT count(*) FROM t WHERE Amount < ?", ""},
      {TWorkloadId::IndexedFilter50, "indexed_filter_50", "indexed filter, 50%",
       "shared table, 20 counts of a filter Amount < bound (indexed) passing 50% of the rows",
       "SELECT count(*) FROM t WHERE Amount < ?", ""},
      {TWorkloadId::UnindexedFilter10, "unindexed_filter", "unindexed filter, 10%",
       "shared table, 20 counts of a filter Price < bound (no index: every record read) passing "
       "10% of the rows",
       "SELECT count(*) FROM t WHERE Price < ?", ""},
      {TWorkloadId::ProgramCount10, "program_count", "korvel count, 10%",
       "20 runs of the korvel program: count TABLE --filter \"Amount < bound\" (indexed) "
       "passing 10% of the rows, process start included",
       "20 runs of a small program: SELECT count(*) FROM t WHERE Amount < bound, process start "
       "included", ""},
      {TWorkloadId::PositionByNumber, "position", "position by number",
       "shared table, rows/10 random SetRecNo on the string index",
       "SELECT ... ORDER BY Name LIMIT 1 OFFSET n", ""},
      {TWorkloadId::Update, "update", "update",
       "shared table, rows/10 random changes of the integer index's field",
       "rows/10 autocommit UPDATE by primary key", ""},
      {TWorkloadId::Delete, "delete", "delete", "shared table, rows/10 random deletions",
       "rows/10 autocommit DELETE by primary key", ""},
      {TWorkloadId::BlobMemo, "blob_memo", "BLOB memo",
       "new table with a memo field: rows/10 appends of 2 KB values (exclusive), then a shared "
       "cursor reads every value back",
       "new table with a TEXT column: one transaction of the same inserts, then SELECT of every "
       "value", ""},
  };
  return workloads;
}

const TWorkload* FindWorkload(const std::string& name) {
  // A linear search that returns the first entry whose Name matches exactly.
  for (const auto& w : Workloads())
    if (name == w.Name) return &w;
  return nullptr;
}

int64_t PeakMemoryKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Only the line that starts with "VmHWM:" counts. For "VmHWM:   5120 kB" the digits give 5120.
    if (line.rfind("VmHWM:", 0) != 0) continue;
    size_t start = line.find_first_of("0123456789");
    int64_t kib = 0;
    if (start != std::string::npos)
      std::from_chars(line.data() + start, line.data() + line.size(), kib);
    // Returns at the first VmHWM line. Without one, or when the file cannot be opened, the result
    // is 0.
    return kib;
  }
  return 0;
}

double Now() {
  using namespace std::chrono;
  // The steady clock is not moved by changes to the wall clock, so differences between two calls
  // are valid durations.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// One pass over the whole file in reads of the buffer's size; the bytes read.
int64_t ReadWholeFile(const std::string& path, std::vector<char>& buffer) {
  // The deleter closes the file on every exit path, including exceptions.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw std::runtime_error("cannot open " + path + " to measure the read bandwidth");
  std::setvbuf(file.get(), nullptr, _IONBF, 0);  // the reads go straight to the system
  int64_t total = 0;
  size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) total += int64_t(got);
  return total;
}

}  // namespace

double CachedReadBandwidth(const std::string& path) {
  // A 1 MiB buffer, so a pass is a series of large sequential reads.
  std::vector<char> buffer(size_t(1) << 20);
  ReadWholeFile(path, buffer);  // brings the file into the page cache
  // Small files pass in microseconds: enough passes for a tenth of a second, the best one counts.
  double best = 0;
  const double until = Now() + 0.1;
  // At least three passes, then more until a tenth of a second has passed. A 4 MB file read at 10
  // GB/s takes about 0.4 ms a pass, which gives roughly 250 passes.
  for (int pass = 0; pass < 3 || Now() < until; ++pass) {
    const double start = Now();
    const int64_t bytes = ReadWholeFile(path, buffer);
    const double seconds = Now() - start;
    // An empty file or a pass too fast for the clock to measure is skipped, so either can leave
    // the result at 0.
    if (bytes > 0 && seconds > 0) best = std::max(best, double(bytes) / seconds);
  }
  return best;
}

}  // namespace korvel::bench
