/*
 * Checks TDataSet behaviour on in-memory datasets: navigation and Bof/Eof, the window of record
 * buffers a data link asks for, event order, editing, error-event answers, bookmarks, filtering,
 * and persistent and calculated fields. Id and Walk read the Id field and traverse the records.
 * WindowLink and WindowDataSet request a buffer window and read back the Id in each buffer. Many
 * checks compare MessageOf against exact message texts, so changing those texts breaks these
 * tests.
 */
#include "platform/data/dataset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/data/data_link.h"
#include "platform/data/data_source.h"
#include "platform/data/exception_handler.h"
#include "platform/data/memory_dataset_test_support.h"
#include "platform/rtl/rtl_test_support.h"

namespace korvel::data {
namespace {

using testing::NumberedDataSet;
using testing::TMemoryColumn;
using testing::TMemoryDataSet;

// Raises through FieldByName if the dataset has no Id field.
int Id(TDataSet& dataSet) { return dataSet.FieldByName("Id")->AsInteger(); }

// Collects Ids from First until Eof, or from Last until Bof, and leaves the cursor at the end it
// reached. An empty dataset yields an empty list.
std::vector<int> Walk(TDataSet& dataSet, bool forward) {
  std::vector<int> ids;
  if (forward) {
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) ids.push_back(Id(dataSet));
  } else {
    for (dataSet.Last(); !dataSet.Bof(); dataSet.Prior()) ids.push_back(Id(dataSet));
  }
  return ids;
}

// Asks the dataset for a window of `count` records, as a grid would.
class WindowLink : public TDataLink {
 public:
  // The buffer count becomes the dataset's window size once the link is attached to a data source
  // of the dataset.
  explicit WindowLink(int count) { SetBufferCount(count); }
};

// Exposes the window of buffers: the Id of each record in it.
class WindowDataSet : public TMemoryDataSet {
 public:
  WindowDataSet()
      : TMemoryDataSet({{"Id", TFieldType::ftInteger}, {"Name", TFieldType::ftString, 10}}) {}
  // Reads the 4 bytes after column 0's null byte in each window buffer. This relies on the layout
  // that the inline comment below describes.
  std::vector<int> WindowIds() const {
    std::vector<int> ids;
    for (int i = 0; i < WindowCount(); ++i) {
      int32_t id;
      std::memcpy(&id, WindowBuffer(i) + 1, 4);  // column 0: null byte, then the Integer
      ids.push_back(id);
    }
    return ids;
  }
  int ActiveIndex() const { return ActiveRecordIndex(); }
};

// Traces MoveBy's counts from Last (Id 5). MoveBy(-3) reaches Id 2 and returns -3. MoveBy(-10) can
// move only one step, to Id 1, returns -1 and sets Bof. MoveBy(10) moves 4 steps and sets Eof. A
// further MoveBy(1) returns 0.
TEST(DataSetNavigation, WalksBothWaysAndStopsAtTheEnds) {
  auto dataSet = NumberedDataSet(5);
  dataSet->Open();
  EXPECT_TRUE(dataSet->Bof());
  EXPECT_FALSE(dataSet->Eof());
  EXPECT_EQ(Walk(*dataSet, true), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Id(*dataSet), 5);  // Next at the last record sets Eof and stays
  EXPECT_EQ(Walk(*dataSet, false), (std::vector<int>{5, 4, 3, 2, 1}));
  dataSet->Last();
  EXPECT_TRUE(dataSet->Eof());
  EXPECT_EQ(dataSet->MoveBy(-3), -3);
  EXPECT_EQ(Id(*dataSet), 2);
  EXPECT_EQ(dataSet->MoveBy(-10), -1);
  EXPECT_TRUE(dataSet->Bof());
  EXPECT_EQ(dataSet->MoveBy(10), 4);
  EXPECT_TRUE(dataSet->Eof());
  EXPECT_EQ(dataSet->MoveBy(1), 0);
}

// With no records the dataset is at both ends at once: moving returns 0, the bookmark is empty and
// fields are null. Delete, and navigation on the closed dataset, raise with exact texts.
TEST(DataSetNavigation, EmptyDataSetIsAtBothEnds) {
  auto dataSet = NumberedDataSet(0);
  dataSet->Open();
  EXPECT_TRUE(dataSet->Bof() && dataSet->Eof() && dataSet->IsEmpty());
  EXPECT_EQ(dataSet->MoveBy(1), 0);
  EXPECT_TRUE(dataSet->GetBookmark().empty());
  EXPECT_TRUE(dataSet->FieldByName("Id")->IsNull());
  EXPECT_EQ(MessageOf([&] { dataSet->Delete(); }),
            "Cannot perform this operation on an empty dataset");
  dataSet->Close();
  EXPECT_EQ(MessageOf([&] { dataSet->Next(); }), "Cannot perform this operation on a closed dataset");
}

// A random walk compared with a model position: the active record, Bof/Eof, RecNo and the window
// (consecutive records around the active one, as many as fit) after every step.
TEST(DataSetWindow, RandomWalkKeepsTheWindowConsecutiveAroundTheActiveRecord) {
  // Each window size uses its own fixed seed (7 + size), so every run is repeatable.
  for (int windowSize : {1, 3, 4}) {
    WindowDataSet dataSet;
    for (int id = 1; id <= 12; ++id) dataSet.AddRow({Variant(id), Variant("r")});
    TDataSource source;
    source.SetDataSet(&dataSet);
    WindowLink link(windowSize);
    link.SetDataSource(&source);
    dataSet.Open();
    int model = 1;
    std::mt19937 random(7u + static_cast<unsigned>(windowSize));
    for (int step = 0; step < 300; ++step) {
      // Picks one of six actions per step; every action must leave the model position, RecNo and
      // the window in agreement.
      switch (random() % 6) {
        case 0: dataSet.First(); model = 1; break;
        case 1: dataSet.Last(); model = 12; break;
        case 2: {
          // The distance lies in -4..4, and the model position is clamped to 1..12. MoveBy must
          // return the steps actually taken: from 11 with +4 it returns 1.
          const int distance = static_cast<int>(random() % 9) - 4;
          const int target = std::clamp(model + distance, 1, 12);
          EXPECT_EQ(dataSet.MoveBy(distance), target - model);
          model = target;
          break;
        }
        case 3: {
          const int target = 1 + static_cast<int>(random() % 12);
          dataSet.SetRecNo(target);
          model = target;
          break;
        }
        // After moving away, going to the bookmark must come back, so the model position does not
        // change.
        case 4: {
          const TBookmark mark = dataSet.GetBookmark();
          dataSet.MoveBy(3);
          dataSet.GotoBookmark(mark);
          break;
        }
        // Refresh must keep the same active record.
        default: dataSet.Refresh(); break;
      }
      ASSERT_EQ(Id(dataSet), model) << "window " << windowSize << " step " << step;
      ASSERT_EQ(dataSet.RecNo(), model);
      const std::vector<int> ids = dataSet.WindowIds();
      // Twelve records always fill windows of at most 4, so the window is always full.
      ASSERT_EQ(static_cast<int>(ids.size()), windowSize);
      for (size_t i = 1; i < ids.size(); ++i) ASSERT_EQ(ids[i], ids[i - 1] + 1);
      ASSERT_EQ(ids[static_cast<size_t>(dataSet.ActiveIndex())], model);
    }
    dataSet.Close();
  }
}

// Deleting the last record (6) makes 5 active, and the window refills backwards to 3,4,5. Deleting
// the first record makes 2 active at the window's top: 2,3,4. Widening to 5 with four records left
// shows all four.
TEST(DataSetWindow, ResyncAfterDeletingKeepsAFullWindow) {
  WindowDataSet dataSet;
  for (int id = 1; id <= 6; ++id) dataSet.AddRow({Variant(id), Variant("r")});
  TDataSource source;
  source.SetDataSet(&dataSet);
  WindowLink link(3);
  link.SetDataSource(&source);
  dataSet.Open();
  dataSet.Last();
  dataSet.Delete();  // the last record: the one before it becomes active
  EXPECT_EQ(Id(dataSet), 5);
  EXPECT_EQ(dataSet.WindowIds(), (std::vector<int>{3, 4, 5}));
  dataSet.First();
  dataSet.Delete();
  EXPECT_EQ(Id(dataSet), 2);
  EXPECT_EQ(dataSet.WindowIds(), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(dataSet.RecordCount(), 4);
  link.SetBufferCount(5);  // a wider window is filled at once
  EXPECT_EQ(dataSet.WindowIds(), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(Id(dataSet), 2);
}

// Records every event by name.
void RecordEvents(TDataSet& dataSet, std::vector<std::string>& log) {
  // Each handler captures the log by reference and the literal's pointer, which stays valid for
  // the program's life.
  auto note = [&log](const char* name) { return [&log, name](TDataSet&) { log.push_back(name); }; };
  dataSet.BeforeOpen = note("BeforeOpen");
  dataSet.AfterOpen = note("AfterOpen");
  dataSet.BeforeClose = note("BeforeClose");
  dataSet.AfterClose = note("AfterClose");
  dataSet.BeforeInsert = note("BeforeInsert");
  dataSet.AfterInsert = note("AfterInsert");
  dataSet.BeforeEdit = note("BeforeEdit");
  dataSet.AfterEdit = note("AfterEdit");
  dataSet.BeforePost = note("BeforePost");
  dataSet.AfterPost = note("AfterPost");
  dataSet.BeforeCancel = note("BeforeCancel");
  dataSet.AfterCancel = note("AfterCancel");
  dataSet.BeforeDelete = note("BeforeDelete");
  dataSet.AfterDelete = note("AfterDelete");
  dataSet.BeforeScroll = note("BeforeScroll");
  dataSet.AfterScroll = note("AfterScroll");
  dataSet.OnNewRecord = note("OnNewRecord");
}

TEST(DataSetEvents, OccurInTheFrameworksOrder) {
  using Log = std::vector<std::string>;
  Log log;  // outlives the dataset, whose destructor closes it
  auto dataSet = NumberedDataSet(3);
  RecordEvents(*dataSet, log);
  // Each case gives a label, the action to run and the exact events expected from it.
  struct Case {
    const char* action;
    std::function<void()> run;
    Log expected;
  };
  TDataSet& ds = *dataSet;
  // The cases share one dataset and build on each other. "post" posts the record that "insert"
  // began, and "delete" removes the record that "append unchanged" returned to.
  const std::vector<Case> cases = {
      {"open", [&] { ds.Open(); }, {"BeforeOpen", "AfterOpen", "AfterScroll"}},
      {"next", [&] { ds.Next(); }, {"BeforeScroll", "AfterScroll"}},
      {"insert", [&] { ds.Insert(); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"post", [&] {
         // Insert happened with record 2 active, so the record posted as Id 10 lands before it.
         ds.FieldByName("Id")->SetAsInteger(10);
         ds.Post();
       }, {"BeforePost", "AfterPost"}},
      {"edit", [&] { ds.Edit(); }, {"BeforeEdit", "AfterEdit"}},
      {"cancel", [&] { ds.Cancel(); }, {"BeforeCancel", "AfterCancel"}},
      {"edit, change, scroll", [&] {
         ds.Edit();
         ds.FieldByName("Name")->SetAsString("changed");
         // Next on a modified record posts it first, which is why Before/AfterPost come before the
         // scroll events.
         ds.Next();
       }, {"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost", "BeforeScroll", "AfterScroll"}},
      {"append unchanged, scroll", [&] {
         ds.Append();
         // An unmodified appended record is cancelled, not posted, when the cursor leaves it.
         ds.First();
       }, {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll",
           "BeforeCancel", "AfterCancel", "BeforeScroll", "AfterScroll"}},
      {"delete", [&] { ds.Delete(); }, {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
      {"close", [&] { ds.Close(); }, {"BeforeClose", "AfterClose"}},
  };
  for (const Case& c : cases) {
    log.clear();
    c.run();
    EXPECT_EQ(log, c.expected) << c.action;
  }
  // Tracing the cases: 10 is inserted before 2, then First and Delete remove 1, leaving 10,2,3.
  dataSet->Open();
  EXPECT_EQ(Walk(*dataSet, true), (std::vector<int>{10, 2, 3}));  // the empty append was dropped
}

// An exception from a Before handler propagates unchanged, and the state stays as it was: browse
// after the failed Edit, inactive after the failed Open.
TEST(DataSetEvents, ABeforeHandlerThatRaisesStopsTheOperation) {
  auto dataSet = NumberedDataSet(2);
  dataSet->Open();
  dataSet->BeforeEdit = [](TDataSet&) { throw EAbort(); };
  EXPECT_THROW(dataSet->Edit(), EAbort);
  EXPECT_EQ(dataSet->State(), TDataSetState::dsBrowse);
  dataSet->BeforeOpen = [](TDataSet&) { throw EDatabaseError("refused"); };
  dataSet->Close();
  EXPECT_EQ(MessageOf([&] { dataSet->Open(); }), "refused");
  EXPECT_FALSE(dataSet->Active());
}

// Insert puts the new record before the active one (Id 2). RecNo is -1 while inserting and 2 once
// posted. AppendRecord adds its values at the end and posts them.
TEST(DataSetEditing, InsertGoesBeforeTheActiveRecordAndAppendToTheEnd) {
  auto dataSet = NumberedDataSet(3);
  dataSet->Open();
  dataSet->Next();
  dataSet->Insert();
  EXPECT_EQ(dataSet->State(), TDataSetState::dsInsert);
  EXPECT_EQ(dataSet->RecNo(), -1);
  EXPECT_TRUE(dataSet->FieldByName("Id")->IsNull());
  dataSet->FieldByName("Id")->SetAsInteger(7);
  dataSet->Post();
  EXPECT_EQ(Id(*dataSet), 7);
  EXPECT_EQ(dataSet->RecNo(), 2);
  dataSet->AppendRecord({Variant(8)});
  EXPECT_EQ(Id(*dataSet), 8);
  EXPECT_EQ(Walk(*dataSet, true), (std::vector<int>{1, 7, 2, 3, 8}));
  EXPECT_EQ(dataSet->RecordCount(), 5);
}

// OldValue reads the stored value through the old-value state while AsString shows the edit. Close
// drops a pending insert, so the count stays 2 after reopening.
TEST(DataSetEditing, CancelAndCloseDiscardChangesAndOldValueShowsTheStoredValue) {
  auto dataSet = NumberedDataSet(2);
  dataSet->Open();
  TField* name = dataSet->FieldByName("Name");
  dataSet->Edit();
  name->SetAsString("new");
  EXPECT_TRUE(dataSet->Modified());
  EXPECT_EQ(name->OldValue(), Variant("row1"));
  EXPECT_EQ(name->AsString(), "new");
  dataSet->Cancel();
  EXPECT_EQ(name->AsString(), "row1");
  dataSet->Insert();
  dataSet->FieldByName("Id")->SetAsInteger(9);
  dataSet->Close();  // a pending insert is not posted
  dataSet->Open();
  EXPECT_EQ(dataSet->RecordCount(), 2);
}

TEST(DataSetEditing, ChangesOutsideEditingStatesAreRefused) {
  auto dataSet = NumberedDataSet(2);
  dataSet->Open();
  EXPECT_EQ(MessageOf([&] { dataSet->FieldByName("Name")->SetAsString("x"); }),
            "Dataset not in edit or insert mode");
  EXPECT_EQ(MessageOf([&] { dataSet->Post(); }), "Dataset not in edit or insert mode");
  EXPECT_EQ(MessageOf([&] { dataSet->FieldByName("Nope"); }), "Field 'Nope' not found");
  // SetDataSet checks that the current dataset is inactive, and it is open here.
  EXPECT_EQ(MessageOf([&] { dataSet->FieldByName("Id")->SetDataSet(nullptr); }),
            "Cannot perform this operation on an open dataset");
}

// OnPostError (and its siblings) decide: fail passes the error on, abort ends silently, retry
// runs the operation again.
TEST(DataSetEditing, ErrorEventsFailAbortOrRetry) {
  auto dataSet = NumberedDataSet(1);
  dataSet->Open();
  int faults = 0;
  // Raises for the "post" operation only while faults remain, one fault per call.
  dataSet->Fault = [&](const std::string& operation) {
    if (operation == "post" && faults > 0) {
      --faults;
      throw EDatabaseError("record locked");
    }
  };
  std::vector<TDataAction> answers;
  dataSet->OnPostError = [&](TDataSet&, EDatabaseError& error, TDataAction& action) {
    EXPECT_EQ(error.Message(), "record locked");
    // Each error event consumes the next queued answer. at() throws if more errors occur than
    // answers were queued.
    action = answers.at(0);
    answers.erase(answers.begin());
  };
  dataSet->Edit();
  dataSet->FieldByName("Name")->SetAsString("a");
  faults = 1;
  answers = {TDataAction::daFail};
  EXPECT_EQ(MessageOf([&] { dataSet->Post(); }), "record locked");
  // daFail passes the error on and keeps the record in edit.
  EXPECT_EQ(dataSet->State(), TDataSetState::dsEdit);
  faults = 1;
  answers = {TDataAction::daAbort};
  // daAbort turns the error into EAbort, still in edit.
  EXPECT_THROW(dataSet->Post(), EAbort);
  EXPECT_EQ(dataSet->State(), TDataSetState::dsEdit);
  faults = 2;
  answers = {TDataAction::daRetry, TDataAction::daRetry};
  // Two failures are each answered with retry, so the third attempt posts.
  dataSet->Post();
  EXPECT_EQ(dataSet->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(dataSet->FieldByName("Name")->AsString(), "a");
}

// Bookmarks compare by record order. Against the empty bookmark, a real one compares -1 and the
// empty one 1; two empty bookmarks are equal. Deleting the record invalidates its bookmark, and
// each failed GotoBookmark gives its own message.
TEST(DataSetBookmarks, ReturnToTheirRecordAndCompareInOrder) {
  auto dataSet = NumberedDataSet(5);
  dataSet->Open();
  // Two steps from the first record land on Id 3.
  dataSet->MoveBy(2);
  const TBookmark third = dataSet->GetBookmark();
  dataSet->Last();
  const TBookmark last = dataSet->GetBookmark();
  dataSet->GotoBookmark(third);
  EXPECT_EQ(Id(*dataSet), 3);
  EXPECT_LT(dataSet->CompareBookmarks(third, last), 0);
  EXPECT_GT(dataSet->CompareBookmarks(last, third), 0);
  EXPECT_EQ(dataSet->CompareBookmarks(third, third), 0);
  EXPECT_EQ(dataSet->CompareBookmarks(third, {}), -1);
  EXPECT_EQ(dataSet->CompareBookmarks({}, third), 1);
  EXPECT_EQ(dataSet->CompareBookmarks({}, {}), 0);
  EXPECT_TRUE(dataSet->BookmarkValid(third));
  dataSet->Delete();
  EXPECT_FALSE(dataSet->BookmarkValid(third));
  EXPECT_EQ(MessageOf([&] { dataSet->GotoBookmark(third); }),
            "Record not found or changed by another user");
  EXPECT_EQ(MessageOf([&] { dataSet->GotoBookmark({}); }), "Bookmark not found");
  dataSet->Insert();
  EXPECT_TRUE(dataSet->GetBookmark().empty());  // a new record has no bookmark yet
}

// Before SetFiltered, the handler affects only FindNext: RecordCount is 7, and from Id 2, FindNext
// finds 4 while Next still goes to 5. Once filtered, only even Ids remain, and RecordCount and
// RecNo count within them.
TEST(DataSetFilter, OnFilterRecordHidesRecordsAndFindNextSearchesWithoutFiltering) {
  auto dataSet = NumberedDataSet(7);
  dataSet->SetOnFilterRecord([](TDataSet& ds, bool& accept) {
    accept = ds.FieldByName("Id")->AsInteger() % 2 == 0;
  });
  dataSet->Open();
  EXPECT_EQ(dataSet->RecordCount(), 7);
  dataSet->Next();
  EXPECT_TRUE(dataSet->FindNext());  // the next even record; the dataset stays unfiltered
  EXPECT_EQ(Id(*dataSet), 4);
  dataSet->Next();
  EXPECT_EQ(Id(*dataSet), 5);
  EXPECT_TRUE(dataSet->IsSequenced());
  dataSet->SetFiltered(true);
  EXPECT_FALSE(dataSet->IsSequenced());
  EXPECT_EQ(Walk(*dataSet, true), (std::vector<int>{2, 4, 6}));
  EXPECT_EQ(dataSet->RecordCount(), 3);
  dataSet->SetRecNo(2);
  EXPECT_EQ(Id(*dataSet), 4);
  EXPECT_EQ(dataSet->RecNo(), 2);
  dataSet->SetOnFilterRecord([](TDataSet&, bool&) { throw EDatabaseError("handler failed"); });
  std::vector<std::string> handled;
  // The previous handler is kept and put back, so a later test keeps the handler it had.
  auto previous = SetApplicationExceptionHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const Exception& e) {
      handled.push_back(e.Message());
    }
  });
  // The filter handler's exception is passed to the application handler rather than raised, and
  // record 1 is still shown.
  dataSet->First();  // a failing handler is reported and the record counts as accepted
  SetApplicationExceptionHandler(previous);
  EXPECT_EQ(Id(*dataSet), 1);
  EXPECT_FALSE(handled.empty());
  EXPECT_EQ(handled.at(0), "handler failed");
}

// The persistent field "name" binds case-insensitively to definition "Name" (number 2). Because a
// persistent field exists, no default fields are made, so FieldCount is 1, and the field survives
// Close. An unmatched field or a String field over an Integer definition makes Open raise and
// leaves the dataset closed.
TEST(DataSetFields, PersistentFieldsBindByNameAndSurviveClose) {
  TMemoryDataSet dataSet({{"Id", TFieldType::ftInteger}, {"Name", TFieldType::ftString, 10}});
  dataSet.AddRow({Variant(1), Variant("a")});
  auto* name = dataSet.AddField<TStringField>("name", TFieldKind::fkData, 10);
  dataSet.Open();
  EXPECT_EQ(dataSet.FieldCount(), 1);
  EXPECT_EQ(name->FieldNo(), 2);
  EXPECT_EQ(name->AsString(), "a");
  dataSet.Close();
  EXPECT_EQ(dataSet.FieldCount(), 1);
  dataSet.AddField<TIntegerField>("Nope");
  EXPECT_EQ(MessageOf([&] { dataSet.Open(); }), "Field 'Nope' not found");
  EXPECT_FALSE(dataSet.Active());
  // Deleting is enough to detach: the destructor erases the field from the dataset's list.
  delete dataSet.FieldByName("Nope");
  name->SetDataSet(nullptr);
  delete name;
  dataSet.AddField<TStringField>("Id", TFieldKind::fkData, 4);
  EXPECT_EQ(MessageOf([&] { dataSet.Open(); }),
            "Type mismatch for field 'Id', expecting: String actual: Integer");
  // "ID" clashes with the existing "Id" because the comparison ignores case.
  EXPECT_EQ(MessageOf([&] { dataSet.AddField<TIntegerField>("ID"); }), "Duplicate field name 'ID'");
}

// Calculated fields live in the calculated-field area: numbered below 1, laid out one after the
// other with a has-value byte each, computed on every fetch and after a data field changes.
TEST(DataSetFields, CalculatedFieldsAreComputedOnFetchAndOnChange) {
  // Two persistent data fields and two calculated ones. The calc fields are numbered below 1 and
  // placed at offsets 0 and 9, since the Float takes 8 data bytes plus its has-value byte.
  auto dataSet = NumberedDataSet(3);
  dataSet->AddField<TIntegerField>("Id");
  auto* amount = dataSet->AddField<TFloatField>("Amount");
  auto* twice = dataSet->AddField<TFloatField>("Twice", TFieldKind::fkCalculated);
  auto* label = dataSet->AddField<TStringField>("Label", TFieldKind::fkCalculated, 12);
  int calls = 0;
  dataSet->OnCalcFields = [&](TDataSet& ds) {
    ++calls;
    EXPECT_EQ(ds.State(), TDataSetState::dsCalcFields);
    twice->SetAsFloat(ds.FieldByName("Amount")->AsFloat() * 2);
    if (ds.FieldByName("Id")->AsInteger() != 2) label->SetAsString("id " + ds.FieldByName("Id")->AsString());
  };
  dataSet->Open();
  EXPECT_LT(twice->FieldNo(), 1);
  EXPECT_LT(label->FieldNo(), 1);
  EXPECT_EQ(twice->Offset(), 0);
  EXPECT_EQ(label->Offset(), 9);
  EXPECT_EQ(dataSet->CalcFieldsSize(), 9 + 14);
  EXPECT_EQ(twice->AsFloat(), 3.0);
  EXPECT_EQ(label->AsString(), "id 1");
  dataSet->Next();
  EXPECT_EQ(twice->AsFloat(), 6.0);
  EXPECT_TRUE(label->IsNull());  // cleared before each calculation
  dataSet->Edit();
  const int before = calls;
  // Changing a data field while editing recalculates exactly once, so Twice follows the new
  // Amount.
  amount->SetAsFloat(10);
  EXPECT_EQ(calls, before + 1);
  EXPECT_EQ(twice->AsFloat(), 20.0);
  // Cancel brings back the stored record and its calculated values.
  dataSet->Cancel();
  EXPECT_EQ(twice->AsFloat(), 6.0);
  // Assigning a calculated field outside OnCalcFields raises in browse state.
  EXPECT_EQ(MessageOf([&] { twice->SetAsFloat(1); }), "Dataset not in edit or insert mode");
}

}  // namespace
}  // namespace korvel::data
