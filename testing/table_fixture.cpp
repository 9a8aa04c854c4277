/*
 * Implements the table fixture helpers: opening a table, finding entry offsets in raw index page
 * images, walking one index tree level by level from the file's bytes, and patching bytes in
 * place. ReadIndexPages asks the engine only for the key length and the root page, and reads
 * everything else from the .IDX bytes.
 */
#include "testing/table_fixture.h"

#include <algorithm>

#include "engine/base/coding.h"
#include "engine/index/index_file.h"
#include "engine/index/page.h"
#include "testing/file_bytes.h"

namespace korvel::testing {

std::unique_ptr<TDataFile> OpenTable(const std::string& path, bool exclusive) {
  auto table = std::make_unique<TDataFile>();
  table->SetFileName(path);
  table->SetExclusive(exclusive);
  table->Open();
  return table;
}

size_t NodeChildAt(uint16_t keyLength, int entry) {
  // Node entries are the key followed by 8 bytes, and the child pointer comes right after the key.
  // For example, keyLength 4 and entry 2 give kPageHeaderSize + 12 + 4. Leaf entries are the key
  // followed by 4 bytes.
  return kPageHeaderSize + size_t(entry - 1) * (keyLength + 8u) + keyLength;
}

size_t LeafRecordAt(uint16_t keyLength, int entry) {
  return kPageHeaderSize + size_t(entry - 1) * (keyLength + 4u) + keyLength;
}

TIndexPages ReadIndexPages(const std::string& tablePath, const std::string& indexName) {
  TIndexPages pages;
  pages.IndexFile = TableFileName(tablePath, ".IDX");
  uint32_t root = 0;
  {
    auto table = OpenTable(tablePath);
    TIndexFile& file = table->IndexFile();
    if (indexName.empty())
      file.SelectIndex(kPrimaryIndex);
    else
      file.SelectIndexByName(indexName);
    pages.KeyLength = file.CurrentKeyLength();
    root = file.GetRootPage();
  }
  const std::vector<uint8_t> bytes = ReadFileBytes(pages.IndexFile);
  pages.Levels.push_back({root});
  for (;;) {
    std::vector<uint32_t> below;
    for (uint32_t offset : pages.Levels.back()) {
      const uint8_t* page = bytes.data() + offset;
      // A page type of ptLeaf or above counts as a leaf. The walk returns at the first leaf page
      // it meets, so the level holding it is the last level in Levels.
      if (page[kPageTypeAt] >= ptLeaf) return pages;
      // The entry count is a 16-bit value at byte 1 of the page.
      const int count = DecodeU16(page + 1);
      for (int entry = 1; entry <= count; ++entry)
        below.push_back(DecodeU32(page + NodeChildAt(pages.KeyLength, entry)));
    }
    pages.Levels.push_back(std::move(below));
  }
}

void SwapIndexPages(const std::string& indexFile, uint32_t a, uint32_t b) {
  std::vector<uint8_t> bytes = ReadFileBytes(indexFile);
  // a and b are byte offsets. Each range is kIndexPageSize long, and the whole file is read and
  // rewritten.
  std::swap_ranges(bytes.begin() + a, bytes.begin() + a + kIndexPageSize, bytes.begin() + b);
  WriteFileBytes(indexFile, bytes);
}

void PatchU32(const std::string& path, size_t offset, uint32_t value) {
  uint8_t bytes[4];
  EncodeU32(bytes, value);
  PatchFile(path, offset, {bytes, bytes + 4});
}

uint32_t ReadU32(const std::string& path, size_t offset) {
  return DecodeU32(ReadFileBytes(path).data() + offset);
}

}  // namespace korvel::testing
