// The benchmark's data: the rows of the test table and the random choices of each workload.
//
// Everything here is a pure function of the row count and a fixed seed, so the engine side and the
// SQLite side (each in a process of its own) load the same rows in the same order and make the same
// lookups, changes and deletions, and two runs of the benchmark do identical work.
// A row's content is a function of its Id alone (RowFor), so any side can rebuild any row.
// Invariants: Ids are 1..rowCount in the loaded table (loaded in ascending or shuffled order);
// appended rows get rowCount+1 onwards; Names are unique (they end in the Id written in base 26),
// so the order of the Name index is the same in both systems (plain byte order).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel::bench {

// The table every workload works on: about 120 bytes per record in the engine's layout
// (9-byte record header + Id 5 + Name 42 + Amount 5 + Price 9 + Code 42 + Day 5 + Flag 3).
inline constexpr int kNameSize = 40;
inline constexpr int kCodeSize = 40;
inline constexpr int64_t kAmountLimit = 1000000;  // Amount is uniform in 0 .. kAmountLimit-1

struct TBenchRow {
  int32_t Id = 0;
  std::string Name;  // 6..35 characters, unique
  int32_t Amount = 0;
  double Price = 0;
  std::string Code;   // 10..40 characters
  int32_t Day = 0;    // day number, 0001-01-01 = 1
  bool Flag = false;
};

// A small deterministic generator (splitmix64): the same numbers on every platform and library.
class TBenchRandom {
 public:
  explicit TBenchRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // Uniform in 0 .. limit-1. REQUIRES: limit > 0.
  uint64_t Below(uint64_t limit) { return Next() % limit; }

 private:
  uint64_t state_;
};

inline constexpr uint64_t kBenchSeed = 0x6b6f7276656cULL;

// The row with the given Id.
TBenchRow RowFor(int32_t id);
// The Ids 1..rowCount in the order the bulk load appends them: ascending, or shuffled (then
// the engine's records lie in the file in another order than its primary index).
std::vector<int32_t> LoadOrder(int32_t rowCount, bool shuffled);

// How many operations a workload does for a table of rowCount rows: point lookups one per row,
// the others one per ten rows (10,000 at the default 100,000), at least one.
int32_t LookupCount(int32_t rowCount);
int32_t ChangeCount(int32_t rowCount);

// The random choices of the workloads (each from its own seed).
std::vector<int32_t> LookupIds(int32_t rowCount);          // with repeats
std::vector<int32_t> PositionNumbers(int32_t rowCount);    // 1-based positions, with repeats
struct TUpdate {
  int32_t Id;
  int32_t NewAmount;
};
std::vector<TUpdate> Updates(int32_t rowCount);            // Ids with repeats
std::vector<int32_t> DeletedIds(int32_t rowCount);         // distinct Ids
// The filter counts: kFilterRounds bounds b for "field < b" over a field uniform in 0 .. limit-1,
// each passing about percent of the rows (slightly different, so no answer is reused).
inline constexpr int kFilterRounds = 20;
inline constexpr int64_t kPriceCents = 10000000;  // Price is uniform in 0 .. kPriceCents-1 cents
std::vector<int64_t> FilterBounds(int64_t limit, int percent);

// The checksum both sides compute over a table's rows after a change: row count, sum of Ids,
// sum of Amounts, sum of Name lengths, mixed into one number.
struct TTableSum {
  uint64_t Rows = 0;
  uint64_t Ids = 0;
  uint64_t Amounts = 0;
  uint64_t NameLengths = 0;
  void Add(int64_t id, int64_t amount, size_t nameLength);
  uint64_t Value() const;
};

}  // namespace korvel::bench
