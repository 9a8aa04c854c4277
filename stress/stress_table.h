// The table that stress and crash workers share: its schema, its creation, and the check of its
// rows against the workers' change logs.
//
// Rows: Id (the key; worker w owns the keys from w * kKeysPerWorker + 1), Name, Qty (never
// negative), Notes (a memo Blob, NULL or never empty). Indexes: the primary (Id), ByName (Name)
// and ByQty (Qty, Name), so every change moves keys in three trees.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "stress/change_log.h"

namespace korvel::stress {

inline constexpr int32_t kKeysPerWorker = 200000;  // worker numbers stay below 10737
inline constexpr const char* kIndexNames[] = {"", "ByName", "ByQty"};  // "": the primary index

// The table's directory and name as the table component takes them (path "dir/T" gives "dir/",
// "T"; both separators count).
struct TTablePlace {
  std::string Directory;
  std::string Name;
};
TTablePlace PlaceOf(const std::string& tablePath);

// Writes the schema file beside the table and creates the table with korvel create; raises
// std::runtime_error with korvel's message when it fails.
void CreateStressTable(const std::string& tablePath);

// A row's content hash and the hash of its values but the Blob value.
struct TRowHashes {
  uint64_t Row = 0;
  uint64_t Fields = 0;
  bool NullBlob = false;
  bool operator==(const TRowHashes&) const = default;
};

// The rows of the table walked through one index. Raises the engine's error;
// std::runtime_error when the walk meets a key twice.
std::map<int32_t, TRowHashes> ReadRows(const std::string& tablePath, const std::string& indexName);

// Every difference between the table and the logs: each index must hold exactly the rows of the
// primary index, and each row what the replayed logs allow (when allowPending, a begun change
// may be there or not, but wholly: a row with the change's other values and another Blob value
// is a difference; otherwise it counts as a difference). Empty when they agree.
std::vector<std::string> CheckTable(const std::string& tablePath, const TExpectedRows& expected,
                                    bool allowPending);

}  // namespace korvel::stress
