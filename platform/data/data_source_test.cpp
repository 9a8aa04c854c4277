/*
 * Tests how a data source relays a memory dataset's events to a data link. The cases cover the
 * notification sequence of common operations, batching while controls are disabled, teardown in
 * either order, and refusal of circular master chains. RecordingLink logs each notification as
 * text, so every check compares its log with an expected list of strings.
 */
#include "platform/data/data_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/data/data_link.h"
#include "platform/data/memory_dataset_test_support.h"

namespace korvel::data {
namespace {

using testing::NumberedDataSet;
using testing::TMemoryDataSet;

// Writes every notification it receives into a log.
class RecordingLink : public TDataLink {
 public:
  // Cleared before each step, so a comparison sees only the notifications that step caused.
  std::vector<std::string> log;

 protected:
  void ActiveChanged() override { log.push_back(Active() ? "active" : "inactive"); }
  void EditingChanged() override { log.push_back(Editing() ? "editing" : "browsing"); }
  void DataSetChanged() override { log.push_back("changed"); }
  void DataSetScrolled(int distance) override { log.push_back("scrolled " + std::to_string(distance)); }
  // "*" stands for a whole-record change, which is passed as a null field.
  void RecordChanged(TField* field) override {
    log.push_back("record " + (field != nullptr ? field->FieldName() : std::string("*")));
  }
  void UpdateData() override { log.push_back("update"); }
  void CheckBrowseMode() override { log.push_back("check"); }
};

using Log = std::vector<std::string>;

TEST(DataLink, HearsTheDataSetsNotifications) {
  auto dataSet = NumberedDataSet(3);
  TDataSource source;
  source.SetDataSet(dataSet.get());
  RecordingLink link;
  link.SetDataSource(&source);
  EXPECT_FALSE(link.Active());
  struct Case {
    const char* action;
    std::function<void()> run;
    Log expected;
  };
  TDataSet& ds = *dataSet;
  // The cases run in order on one dataset, and each starts where the previous one left it. For
  // example, "set" only works because "edit" put the dataset in edit state, and "post" then leaves
  // it.
  const std::vector<Case> cases = {
      {"open", [&] { ds.Open(); }, {"active"}},
      {"next", [&] { ds.Next(); }, {"check", "scrolled 1"}},
      {"edit", [&] { ds.Edit(); }, {"check", "editing", "record *"}},
      {"set", [&] { ds.FieldByName("Name")->SetAsString("x"); }, {"record Name"}},
      {"post", [&] { ds.Post(); }, {"update", "check", "browsing", "changed"}},
      {"first", [&] { ds.First(); }, {"check", "changed"}},
      {"close", [&] { ds.Close(); }, {"inactive"}},
  };
  for (const Case& c : cases) {
    link.log.clear();
    c.run();
    // The action name is streamed with the failure, so a mismatch names the step that caused it.
    EXPECT_EQ(link.log, c.expected) << c.action;
  }
}

TEST(DataLink, DisabledControlsHearOneChangeWhenEnabledAgain) {
  auto dataSet = NumberedDataSet(4);
  TDataSource source;
  source.SetDataSet(dataSet.get());
  RecordingLink link;
  link.SetDataSource(&source);
  dataSet->Open();
  link.log.clear();
  dataSet->DisableControls();
  dataSet->Next();
  dataSet->Next();
  dataSet->Last();
  // While controls are disabled, no event reaches the source; the three moves only set the pending
  // flag.
  EXPECT_TRUE(link.log.empty());
  dataSet->EnableControls();
  // EnableControls first sends deUpdateState, which logs nothing because the state is unchanged.
  // It then sends a single deDataSetChange that stands for all three moves.
  EXPECT_EQ(link.log, (Log{"changed"}));
  link.log.clear();
  source.SetEnabled(false);
  // Disabling the source makes its state dsInactive, so the link hears ActiveChanged once.
  EXPECT_EQ(link.log, (Log{"inactive"}));
  dataSet->First();
  // A disabled source drops every event, so First adds nothing and the log still holds only
  // "inactive".
  EXPECT_EQ(link.log, (Log{"inactive"}));
}

TEST(DataLink, EitherSideMayGoFirst) {
  auto dataSet = NumberedDataSet(1);
  auto source = std::make_unique<TDataSource>();
  source->SetDataSet(dataSet.get());
  RecordingLink link;
  link.SetDataSource(source.get());
  dataSet->Open();
  EXPECT_TRUE(link.Active());
  // The dataset's destructor calls SetDataSet(nullptr) on each source, and the source's
  // UpdateState then turns the link inactive.
  dataSet.reset();  // the source forgets the dataset, the link becomes inactive
  EXPECT_EQ(source->DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
  // The source's destructor detaches the link, so the link's DataSource() reads null afterwards.
  source.reset();
  EXPECT_EQ(link.DataSource(), nullptr);
  auto other = NumberedDataSet(1);
  {
    TDataSource scoped;
    scoped.SetDataSet(other.get());
    RecordingLink shortLived;
    shortLived.SetDataSource(&scoped);
  }
  // Both scoped objects removed themselves from the dataset's source list as they were destroyed,
  // so opening it reaches neither. The window size is back at the default of 1.
  other->Open();  // nothing dangles
  EXPECT_EQ(other->BufferCount(), 1);
}

// A dataset that follows a master source, as a detail table does.
class DetailDataSet : public TMemoryDataSet {
 public:
  DetailDataSet() : TMemoryDataSet({{"Id", TFieldType::ftInteger}}) {}
  TDataSource* master = nullptr;
  // Overriding GetDataSource gives IsLinkedTo a master to follow, without this dataset being a
  // link of that source.
  TDataSource* GetDataSource() const override { return master; }
};

TEST(DataLink, CircularMasterChainsAreRefused) {
  DetailDataSet a;
  DetailDataSet b;
  TDataSource sourceOfA;
  TDataSource sourceOfB;
  sourceOfA.SetDataSet(&a);
  sourceOfB.SetDataSet(&b);
  b.master = &sourceOfA;  // b follows a
  // True directly, because sourceOfA's dataset is a itself.
  EXPECT_TRUE(a.IsLinkedTo(&sourceOfA));
  // From sourceOfB the walk reaches b, whose master sourceOfA leads to a.
  EXPECT_TRUE(a.IsLinkedTo(&sourceOfB));  // a cannot follow b: b already follows a
  // From sourceOfA the walk reaches a, whose master is null, so b is never found.
  EXPECT_FALSE(b.IsLinkedTo(&sourceOfA));
  TDataSource third;
  try {
    // sourceOfA.IsLinkedTo(&b) is true because b's master is sourceOfA. The change is refused
    // before the old dataset is detached.
    sourceOfA.SetDataSet(&b);  // b's master would be a source of b itself
    FAIL() << "no error";
  } catch (const EDatabaseError& error) {
    EXPECT_EQ(error.Message(), "Circular datalinks are not allowed");
  }
  EXPECT_EQ(sourceOfA.DataSet(), &a);
}

}  // namespace
}  // namespace korvel::data
