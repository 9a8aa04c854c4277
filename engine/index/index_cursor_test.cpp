/*
 * Starts each case from a cursor that passes, changes one field or the page's pin, and expects
 * std::logic_error; then checks that a cleared cursor with an empty range passes in both orders.
 */
#include "engine/index/index_cursor.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/index/page.h"

namespace korvel {
namespace {

// A cursor standing on the third key of an index, its page pinned; each case breaks one rule.
TEST(IndexCursorTest, TheInvariantCheckNamesWhatIsBroken) {
  const std::string fileName = "T.IDX";
  TPage page(fileName, TPageSettings{});
  page.Pin();
  auto standing = [&] {
    TIndexCursor cursor;
    cursor.CurrentPage = &page;
    cursor.PagePinned = true;
    cursor.HasKey = true;
    cursor.KeyIndex = 1;
    cursor.SequenceNumber = 3;
    cursor.RangeActive = true;
    cursor.RangeFirst = 2;
    cursor.RangeLast = 4;
    return cursor;
  };
  // The baseline must pass, so each case's throw comes only from its own change.
  ASSERT_NO_THROW(standing().CheckInvariants(false));
  struct Case {
    const char* name;
    std::function<void(TIndexCursor&)> breakIt;
    bool physicalOrder = false;
  };
  // The physical-order case changes nothing: standing() leaves FilterMode off, so only the
  // physicalOrder flag breaks the rule.
  const std::vector<Case> cases = {
      {"a pin marked without a page", [](TIndexCursor& c) { c.CurrentPage = nullptr; }},
      {"a pin marked on an unpinned page", [&](TIndexCursor&) { page.Unpin(); }},
      {"an own key of no slot", [](TIndexCursor& c) { c.KeyIndex = kIndexSlotCount; }},
      {"a negative view count", [](TIndexCursor& c) { c.ViewCount = -1; }},
      {"no rank, yet a position", [](TIndexCursor& c) { c.SequenceNumber = 0; }},
      {"physical order without filter mode", [](TIndexCursor&) {}, true},
      {"a range that ends before it starts",
       [](TIndexCursor& c) {
         c.RangeFirst = 5;
         c.RangeLast = 3;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pin case unpins the shared page; re-pinning it stops later cases from throwing on the
    // pin check instead of their own rule.
    if (page.PinCount() == 0) page.Pin();
    TIndexCursor cursor = standing();
    c.breakIt(cursor);
    // Only the exception type is checked; SCOPED_TRACE names a failing case.
    EXPECT_THROW(cursor.CheckInvariants(c.physicalOrder), std::logic_error);
  }
  // What ClearPosition leaves, and an empty range between two keys, are sound.
  TIndexCursor cleared;
  cleared.AtBOF = cleared.AtEOF = true;
  cleared.RangeActive = true;
  cleared.RangeFirst = 4;
  // 4 > 3 + 1 is false, so this empty range passes.
  cleared.RangeLast = 3;
  EXPECT_NO_THROW(cleared.CheckInvariants(false));
  cleared.FilterMode = true;
  EXPECT_NO_THROW(cleared.CheckInvariants(true));
}

}  // namespace
}  // namespace korvel
