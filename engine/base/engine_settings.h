// The engine's process-wide settings that programs over the engine may change: the page budget
// of the index page caches.
//
// A setting applies from the next use (a page taken into a cache), in every thread; the engine
// reads it without a lock, so it is meant to be set once, before tables are opened.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace korvel {

// Pages (4096 bytes on disk, unpacked in memory to about 5 to 8 KiB each) that the lists of one
// index file may hold together before a list beyond its own small room stops growing and reuses
// its least recently used page. A shared cursor forgets its pages after every change by another
// process and writes its changes at once: its pages serve the searches and counts made between
// other users' changes (512 pages hold the primary index of 100,000 short rows, so that random
// key searches there read no page). An exclusive one keeps its changes until it closes, and a
// bulk load into several indexes reads and writes pages again when they do not fit. More pages:
// fewer reads and writes on large tables; fewer: less memory.
struct TPageCacheBudget {
  size_t Shared = 512;      // about 3 to 4 MiB when full
  size_t Exclusive = 1024;  // about 6 MiB
};
inline constexpr TPageCacheBudget kDefaultPageCacheBudget{};
inline constexpr size_t kMaxPageCacheBudget = size_t(1) << 20;

TPageCacheBudget PageCacheBudget();
void SetPageCacheBudget(const TPageCacheBudget& budget);

// Reads "PAGES" (both budgets) or "SHARED,EXCLUSIVE", each a decimal number of pages from 0 to
// kMaxPageCacheBudget; nothing when the text is not one of these.
std::optional<TPageCacheBudget> ParsePageCacheBudget(std::string_view text);

}  // namespace korvel
