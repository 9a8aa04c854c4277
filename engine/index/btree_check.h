// Structural checker of the B-trees of an index file, for tests and for verifying a table.
//
// One index is checked as a whole, level by level from its root: page types (root 0 or 3, others
// 1 or 2, every leaf on the last level), keys strictly ascending in index order inside each page
// and across each level's sibling links, each node entry's key equal to its child's first key and
// its subtree count equal to the keys below the child, the level links (first PriorPage 0, last
// NextPage 0, each page's links naming its neighbours), the fill of every page that is not the
// root (nodes and uncompressed leaves at least capacity div 2 entries, compressed leaves at least
// one; none above capacity or 4083 packed bytes), positive record numbers in leaves, every page
// reached once, and the free chain (pages with no entries, no cycle, none of them in the tree).
// CheckIndexFile adds that every page of the file belongs to exactly one index's tree or chain.
//
// Pages are read through the index file's page cache (so changes not yet flushed are seen) one at
// a time, what is needed is copied out, and the current index is restored afterwards; the cursor
// keeps its page. A damaged file gives findings, never an exception, a crash or an endless walk:
// every walk is bounded by the file's page count, and every page read that fails becomes a
// finding. REQUIRES: the file is open; no other operation runs on it meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

class TIndexFile;

struct TTreeFinding {
  int IndexNumber = -1;     // -1: about the file as a whole
  std::string IndexName;    // "Primary" for index 0
  uint32_t PageOffset = 0;  // 0: about the index as a whole
  int Entry = 0;            // 1-based entry of the page; 0: about the page
  std::string Problem;

  // "index 1 (ByText), page 8192, entry 3: <problem>"
  std::string Describe() const;
};

struct TTreeCheck {
  std::vector<TTreeFinding> Findings;
  int64_t KeyCount = 0;   // leaf entries found (sum over the indexes checked)
  int32_t TreePages = 0;  // pages reached from the roots
  int32_t FreePages = 0;  // pages on the free chains
  int Levels = 0;         // levels of the deepest tree checked

  bool Clean() const { return Findings.empty(); }
  // Every finding on its own line.
  std::string Describe() const;
};

// Checks the tree and free chain of index slot `index` (0..31).
TTreeCheck CheckIndexTree(TIndexFile& file, int index);
// Checks every index in use (0 unless the table has no primary index, 1..SecondaryCount, 31) and
// that each page of the file belongs to exactly one of their trees or free chains.
TTreeCheck CheckIndexFile(TIndexFile& file);

}  // namespace korvel
