// Shared fixture of the table tests: schemas built in one expression (table_schema.h), tables opened the way a test
// needs them, the write-fault hook set for one scope only, and the pages of an index as its file
// holds them, for tests that damage a table on purpose.
//
// Tables are always made by the engine's own table creation; nothing here writes a table file
// except the damage helpers, which change exactly the bytes they are asked to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/file_handler.h"
#include "engine/storage/data_file.h"
#include "engine/storage/table_create.h"
#include "platform/os_error.h"
#include "testing/engine_fixture.h"
#include "testing/table_schema.h"  // Field, Index, Schema: re-exported for the table tests
#include "testing/temp_dir.h"

namespace korvel::testing {

// The table at path, opened shared, or exclusive.
std::unique_ptr<TDataFile> OpenTable(const std::string& path, bool exclusive = false);

// A fault hook for writes only: failsWrite(file, count) is asked before every write (count 0 =
// truncation), and true fails that write as a full disk would.
using TWriteFault = std::function<bool(const TFileHandler& file, int32_t count)>;
inline TFileFaultHook WriteFaults(TWriteFault failsWrite) {
  return [failsWrite = std::move(failsWrite)](const TFileHandler& file, TFileCall call, int64_t count) {
    if (call != TFileCall::Write && call != TFileCall::Truncate) return uint32_t(0);
    return failsWrite(file, int32_t(count)) ? platform::kErrorDiskFull : uint32_t(0);
  };
}

class ScopedWriteFault : public ScopedFileFault {
 public:
  explicit ScopedWriteFault(TWriteFault failsWrite) : ScopedFileFault(WriteFaults(std::move(failsWrite))) {}
};

// An engine test with a temporary folder for its tables.
class TableTest : public EngineTest {
 protected:
  std::string TablePath(const std::string& name = "T") const { return dir_.File(name); }

  TempDir dir_;
};

// The tree of one index as the index file holds it (plain tables only: the pages are read as
// stored, not unscrambled). Levels[0] holds the root; each further level lists its pages in key
// order, the last level the leaves.
struct TIndexPages {
  std::string IndexFile;
  uint16_t KeyLength = 0;
  std::vector<std::vector<uint32_t>> Levels;

  uint32_t Root() const { return Levels.front().front(); }
  const std::vector<uint32_t>& Leaves() const { return Levels.back(); }
};
// indexName empty: the primary index.
TIndexPages ReadIndexPages(const std::string& tablePath, const std::string& indexName = {});

// Byte offsets in a page image (engine/index/page.h has the layout).
inline constexpr size_t kPageTypeAt = 0;
inline constexpr size_t kPagePriorAt = 3;
inline constexpr size_t kPageNextAt = 7;
// Where the child pointer of a node's entry, or the record number of an uncompressed leaf's
// entry, lies in the page image (entries count from 1).
size_t NodeChildAt(uint16_t keyLength, int entry);
size_t LeafRecordAt(uint16_t keyLength, int entry);

// Swaps the images of the pages at offsets a and b of an index file.
void SwapIndexPages(const std::string& indexFile, uint32_t a, uint32_t b);

// A 32-bit little-endian value into the file at offset.
void PatchU32(const std::string& path, size_t offset, uint32_t value);
uint32_t ReadU32(const std::string& path, size_t offset);

}  // namespace korvel::testing
