#include "engine/index/index_slots.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/index/index_test_support.h"
#include "testing/engine_fixture.h"

namespace korvel {
namespace {

using testing::EngineErrorOf;
using testing::MakeDescriptor;

// A header image with a primary index on an Integer field, a secondary index "ByText" on a
// String field and, in slot 2, "Bad", whose field does not exist.
class IndexSlotsTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    table_.AddField(fldInteger);
    table_.AddField(fldString, 8);
    MakeHeader();
  }
  void MakeHeader() {
    const int number = 1, text = 2;
    header_.InitNew();
    header_.SetDescriptor(kPrimaryIndex, MakeDescriptor(table_, 0, {number}, true));
    header_.SetDescriptor(1, MakeDescriptor(table_, 1, {text}, false, "ByText"));
    TIndexDescriptor bad = MakeDescriptor(table_, 2, {number}, false, "Bad");
    bad.FieldNumbers[0] = 99;
    header_.SetDescriptor(2, bad);
    header_.SetSecondaryCount(2);
    header_.SetEndOffset(5 * kIndexPageSize);
    header_.SetModified(false);
    slots_.Reset();
  }
  void ExpectIntact() const { EXPECT_NO_THROW(slots_.CheckInvariants()); }

  testing::FakeTable table_;
  TIndexHeader header_;
  std::string fileName_ = "T.IDX";
  TIndexSlots slots_{table_, header_, fileName_};
};

// Every change of a root, a free-chain head, the end offset or the record count sets the
// modified mark; setting a value that is already there does not.
TEST_F(IndexSlotsTest, ChangesOfTheTreeFieldsSetTheModifiedMark) {
  struct Case {
    const char* name;
    std::function<void()> change;
    bool modifies;
  };
  const std::vector<Case> cases = {
      {"new root", [&] { slots_.SetRootPage(kIndexPageSize); }, true},
      {"same root", [&] { slots_.SetRootPage(0); }, false},
      {"new free-chain head", [&] { slots_.SetFreePageHead(2 * kIndexPageSize); }, true},
      {"same free-chain head", [&] { slots_.SetFreePageHead(0); }, false},
      {"page appended", [&] { slots_.AdvanceEndOffset(); }, true},
      {"record added", [&] { slots_.IncRecordCount(); }, true},
      {"record removed", [&] { slots_.DecRecordCount(); }, true},
      {"selection", [&] { slots_.Select(1); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeHeader();
    c.change();
    EXPECT_EQ(header_.Modified(), c.modifies);
    ExpectIntact();
  }
  MakeHeader();
  EXPECT_EQ(slots_.FreePageHead(), 5 * kIndexPageSize);  // an empty chain gives the end
  slots_.AdvanceEndOffset();
  EXPECT_EQ(slots_.EndOffset(), 6 * kIndexPageSize);
}

TEST_F(IndexSlotsTest, PhysicalOrderHasNoTree) {
  EXPECT_TRUE(slots_.Select(kPhysicalOrder));
  EXPECT_TRUE(slots_.InPhysicalOrder());
  EXPECT_EQ(EngineErrorOf([&] { slots_.SetRootPage(kIndexPageSize); }), kErrIndexPageCorrupt);
  EXPECT_FALSE(header_.Modified());
  ExpectIntact();
  EXPECT_FALSE(slots_.Select(1));
  EXPECT_FALSE(slots_.InPhysicalOrder());
  header_.SetNoPrimaryIndex(true);
  EXPECT_TRUE(slots_.SelectByName("NoSuchIndex"));  // the primary index is physical order
  EXPECT_EQ(slots_.CurrentIndex(), kPrimaryIndex);
  ExpectIntact();
}

// An index whose descriptor cannot be resolved against the table is refused, and the index
// selected before stays current with its own settings, whether it was asked for by number or by
// name. (By name it used to stay chosen with the settings of the index before it.)
TEST_F(IndexSlotsTest, AFailedSelectionKeepsTheIndexSelectedBefore) {
  const std::vector<std::pair<const char*, std::function<void()>>> selections = {
      {"by number", [&] { slots_.Select(2); }},
      {"by name", [&] { slots_.SelectByName("bad"); }},
  };
  for (const auto& [name, select] : selections) {
    SCOPED_TRACE(name);
    slots_.Select(1);
    EXPECT_EQ(EngineErrorOf(select), kErrInvalidIndexField);
    EXPECT_EQ(slots_.CurrentIndex(), 1);
    EXPECT_EQ(slots_.CurrentDescriptor().IndexName, "ByText");
    ExpectIntact();
  }
  EXPECT_EQ(EngineErrorOf([&] { slots_.Select(32); }), kErrInvalidIndexName);
  EXPECT_EQ(slots_.CurrentIndex(), 1);
}

// The check names each broken invariant, and passes again once it is mended.
TEST_F(IndexSlotsTest, TheInvariantCheckNamesWhatIsBroken) {
  slots_.Select(1);
  struct Case {
    const char* name;
    std::function<void()> breakIt, mend;
  };
  const std::vector<Case> cases = {
      {"a root beyond the end", [&] { header_.SetRootPage(1, 5 * kIndexPageSize); },
       [&] { header_.SetRootPage(1, 4 * kIndexPageSize); }},
      {"a free-chain head inside a page", [&] { header_.SetFreePageHead(kDeletedIndex, 100); },
       [&] { header_.SetFreePageHead(kDeletedIndex, 0); }},
      {"an end offset inside a page", [&] { header_.SetEndOffset(5 * kIndexPageSize + 1); },
       [&] { header_.SetEndOffset(5 * kIndexPageSize); }},
      {"too many secondary indexes", [&] { header_.SetSecondaryCount(31); },
       [&] { header_.SetSecondaryCount(2); }},
      {"a descriptor changed behind the selection",
       [&] {
         TIndexDescriptor d = header_.Descriptor(1);
         d.KeyLength = 7;
         header_.SetDescriptor(1, d);
       },
       [&] { header_.SetDescriptor(1, MakeDescriptor(table_, 1, {2}, false, "ByText")); }},
  };
  ExpectIntact();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.breakIt();
    EXPECT_THROW(slots_.CheckInvariants(), std::logic_error);
    c.mend();
    ExpectIntact();
  }
}

}  // namespace
}  // namespace korvel
