/*
 * Checks a TIndexCursor's invariants in a fixed order and throws std::logic_error for the first
 * one found broken, its message prefixed "index cursor: "; Number builds messages that name a
 * field and its value.
 */
#include "engine/index/index_cursor.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "engine/index/page.h"

namespace korvel {
namespace {

[[noreturn]] void Broken(const std::string& what) {
  throw std::logic_error("index cursor: " + what);
}

std::string Number(const char* name, int32_t value) {
  return std::string(name) + " " + std::to_string(value);
}

}  // namespace

void TIndexCursor::CheckInvariants(bool physicalOrder) const {
  if (PagePinned && !CurrentPage) Broken("a pin marked without a page");
  if (PagePinned && CurrentPage->PinCount() == 0) Broken("a pin marked on an unpinned page");
  if (HasKey && (KeyIndex < 0 || KeyIndex >= kIndexSlotCount))
    Broken(Number("own key of slot", KeyIndex));
  // Counters are checked in this listed order, so the message names the first negative one, e.g.
  // "view count -1".
  for (const auto& [name, value] : {std::pair{"sequence number", SequenceNumber},
                                    std::pair{"record number", RecordNumber},
                                    std::pair{"view count", ViewCount},
                                    std::pair{"range first", RangeFirst},
                                    std::pair{"range last", RangeLast}})
    if (value < 0) Broken(Number(name, value));
  // Skipped in physical order; a default cursor with both end flags set passes.
  if (!physicalOrder && SequenceNumber == 0 && (CurrentPage || HasKey || !AtBOF || !AtEOF))
    Broken("sequence number 0 with a position");
  if (physicalOrder && !FilterMode) Broken("physical order without filter mode");
  // A bound of 0 skips the test; first 4, last 3 passes as an empty range, but first 5, last 3
  // throws.
  if (RangeActive && RangeFirst > 0 && RangeLast > 0 && RangeFirst > RangeLast + 1)
    Broken("range " + std::to_string(RangeFirst) + ".." + std::to_string(RangeLast));
}

}  // namespace korvel
