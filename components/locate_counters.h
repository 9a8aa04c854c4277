// TLocateCounters: what the last Locate or Lookup of a dataset did, kept as plain integers so
// tests (and curious callers) can see which way a search went at no cost to the search.
//
// Strategy names the way the last search was answered: the dataset's own current index, the
// table's lookup cursor (a second cursor ordered by an index on the key fields) or a temporary
// key-value filter on the dataset's own cursor. RecordsRead counts the records that search read
// from the table: an index search reads the one record its key leads to; a filter search reads
// every record the filter had to test one by one plus the record it stops on.
// LookupCursorsMade and KeyFiltersMade count over the dataset's life.
//
// Invariants: Strategy and RecordsRead describe the last search that reached a strategy; a search
// that raises before choosing one leaves them as they were. One thread.
#pragma once

#include <cstdint>

namespace korvel::components {

enum class TLocateStrategy : uint8_t { None, OwnIndex, LookupCursor, KeyFilter };

struct TLocateCounters {
  TLocateStrategy Strategy = TLocateStrategy::None;  // the last search's way
  int64_t RecordsRead = 0;        // records the last search read
  int64_t LookupCursorsMade = 0;  // lookup cursors cloned
  int64_t KeyFiltersMade = 0;     // key-value filters registered with the engine
};

}  // namespace korvel::components
