// The table component on real tables: field values of every type both ways (checked against the
// engine's own record decoding), NULLs, validation that posts nothing, field and index
// definitions (also while closed), index selection, keys and ranges, the event order, temporary
// databases for directory paths, and master/detail.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "components/database.h"
#include "components/table_test_support.h"
#include "engine/base/errors.h"
#include "engine/base/field_value.h"
#include "platform/data/data_source.h"
#include "platform/data/exception_handler.h"
#include "platform/data/fields.h"
#include "platform/rtl/date_time.h"

namespace korvel::components::testing {
namespace {

using data::TField;

// Every stored type the framework maps, with a value to write and read back.
TTableSchema AllTypesSchema() {
  // Two decimals make the engine round the written value, so 12.3456 is stored as 12.35.
  TFieldSchema bcd = Field("Amount", fldBCD);
  bcd.Decimals = 2;
  // Id is auto-increment, so it is the only field the test never writes; the schema has fifteen
  // fields in all.
  return Schema({Field("Id", fldInteger, 0, fldstAutoInc), Field("Name", fldString, 12),
                 Field("Day", fldDate), Field("Flag", fldBoolean), Field("Small", fldSmallInt),
                 Field("Count", fldInteger), Field("Ratio", fldFloat),
                 Field("Price", fldFloat, 0, fldstMoney), bcd, Field("Raw", fldBytes, 4),
                 Field("Clock", fldTime), Field("Stamp", fldTimeStamp), Field("Unsigned", fldWord),
                 Field("Var", fldVarBytes, 8), Field("Notes", fldBlob, 0, fldstMemo)},
                {"Id"});
}

// The engine's decoding of field `name` of the table's only record.
TFieldValue StoredValue(TDataFile& file, const std::string& name, bool& isNull) {
  // Reads straight from the engine's record, bypassing the component, so the component's own
  // encoding is checked independently.
  const TFieldDescriptor& field = file.GetFieldDescriptorByName(TFieldList::Stored, name);
  file.First();
  std::vector<uint8_t> record(file.RecordBufferSize());
  // Next returns 0 when it fetched a record.
  EXPECT_EQ(file.Next(record.data()), 0);
  // The value buffer is never smaller than 8 bytes, even for a narrower field.
  std::vector<uint8_t> bytes(std::max<size_t>(field.DataSize, 8));
  // GetField returns true for a null field; the bytes are then not decoded.
  isNull = file.GetField(TFieldList::Stored, field.FieldNumber, record.data(), bytes.data());
  return isNull ? TFieldValue{} : DecodeFieldValue(field, bytes.data());
}

class TableFieldsTest : public ComponentTest {};

TEST_F(TableFieldsTest, EveryTypeRoundTripsThroughValueAndTheEnginesRecord) {
  MakeTable("T", AllTypesSchema());
  TKORVELTable& table = NewTable("T");
  table.Open();
  ASSERT_EQ(table.FieldCount(), 15);
  const TDateTime day = EncodeDate(2024, 2, 29);
  const TDateTime clock = EncodeTime(13, 14, 15, 160);
  table.Append();
  // An appended record that is not yet posted has no position, so RecNo reads -1.
  EXPECT_EQ(table.RecNo(), -1);  // a new record has no position yet
  table.FieldByName("Name")->SetAsString("Widget");
  table.FieldByName("Day")->SetAsDateTime(day);
  table.FieldByName("Flag")->SetAsBoolean(true);
  table.FieldByName("Small")->SetAsInteger(-1234);
  table.FieldByName("Count")->SetValue(Variant(123456789));
  table.FieldByName("Ratio")->SetAsFloat(2.5);
  table.FieldByName("Price")->SetAsFloat(19.75);
  table.FieldByName("Amount")->SetAsCurrency(Currency(123456));  // 12.3456 -> 12.35
  table.FieldByName("Raw")->SetAsString(std::string("\x01\x02\x03\x04", 4));
  table.FieldByName("Clock")->SetAsDateTime(clock);
  table.FieldByName("Stamp")->SetAsDateTime(day + clock);
  table.FieldByName("Unsigned")->SetAsInteger(65000);
  table.FieldByName("Var")->SetAsString("ab");
  table.Post();

  // Read back through the component.
  table.First();
  // The auto-increment field gives the first record 1.
  EXPECT_EQ(table.FieldByName("Id")->AsInteger(), 1);
  EXPECT_EQ(table.FieldByName("Name")->AsString(), "Widget");
  EXPECT_EQ(table.FieldByName("Day")->AsDateTime(), day);
  EXPECT_TRUE(table.FieldByName("Flag")->AsBoolean());
  EXPECT_EQ(table.FieldByName("Small")->AsInteger(), -1234);
  EXPECT_EQ(table.FieldByName("Count")->AsInteger(), 123456789);
  EXPECT_EQ(table.FieldByName("Ratio")->AsFloat(), 2.5);
  EXPECT_EQ(table.FieldByName("Price")->AsFloat(), 19.75);
  // The value reads back rounded: 12.3456 becomes 12.35, which is Currency 123500 in
  // ten-thousandths.
  EXPECT_EQ(table.FieldByName("Amount")->AsCurrency(), Currency(123500));
  EXPECT_EQ(table.FieldByName("Raw")->AsString(), std::string("\x01\x02\x03\x04", 4));
  EXPECT_NEAR(table.FieldByName("Clock")->AsDateTime(), clock, 1e-9);
  EXPECT_NEAR(table.FieldByName("Stamp")->AsDateTime(), day + clock, 1e-8);
  EXPECT_EQ(table.FieldByName("Unsigned")->AsInteger(), 65000);
  EXPECT_EQ(table.FieldByName("Var")->AsString(), "ab");
  EXPECT_TRUE(table.FieldByName("Notes")->IsNull());

  // And as the engine decodes the stored record.
  auto file = korvel::testing::OpenTable(dir_.File("T"));
  bool isNull = false;
  EXPECT_EQ(std::get<std::string>(StoredValue(*file, "Name", isNull)), "Widget");
  // A date field stores the date part of the timestamp.
  EXPECT_EQ(std::get<int64_t>(StoredValue(*file, "Day", isNull)),
            int64_t(DateTimeToTimeStamp(day).Date));
  EXPECT_TRUE(std::get<bool>(StoredValue(*file, "Flag", isNull)));
  EXPECT_EQ(std::get<int64_t>(StoredValue(*file, "Small", isNull)), -1234);
  EXPECT_EQ(std::get<int64_t>(StoredValue(*file, "Count", isNull)), 123456789);
  EXPECT_EQ(std::get<double>(StoredValue(*file, "Price", isNull)), 19.75);
  // Sign, digits and scale: 1235 with scale 2 is 12.35.
  EXPECT_EQ(std::get<TDecimal>(StoredValue(*file, "Amount", isNull)), (TDecimal{false, 1235, 2}));
  // Time is stored as milliseconds since midnight: 13·3600000 + 14·60000 + 15·1000 + 160 =
  // 47655160.
  EXPECT_EQ(std::get<int64_t>(StoredValue(*file, "Clock", isNull)), 47655160);
  EXPECT_EQ(std::get<int64_t>(StoredValue(*file, "Unsigned", isNull)), 65000);
  EXPECT_EQ(std::get<std::string>(StoredValue(*file, "Var", isNull)), "ab");
  // The float field is checked only for being non-null.
  StoredValue(*file, "Ratio", isNull);
  EXPECT_FALSE(isNull);
  StoredValue(*file, "Notes", isNull);
  EXPECT_TRUE(isNull);
}

TEST_F(TableFieldsTest, NullsAndClearReachTheEngine) {
  MakeTable("T", Schema({Field("Id", fldInteger), Field("Name", fldString, 10),
                         Field("Amount", fldBCD), Field("Day", fldDate)}));
  TKORVELTable& table = NewTable("T");
  table.Open();
  // The date starts null; Name and Amount are made null in the edit below.
  table.AppendRecord({1, "x", 5, Variant::Null()});
  table.Edit();
  // Clear and assigning a null Variant must both reach the engine as null.
  table.FieldByName("Name")->Clear();
  table.FieldByName("Amount")->SetValue(Variant::Null());
  table.Post();
  EXPECT_TRUE(table.FieldByName("Name")->IsNull());
  EXPECT_TRUE(table.FieldByName("Amount")->IsNull());
  EXPECT_TRUE(table.FieldByName("Day")->IsNull());
  EXPECT_TRUE(table.FieldByName("Day")->Value().IsNull());
  auto file = korvel::testing::OpenTable(dir_.File("T"));
  for (const char* name : {"Name", "Amount", "Day"}) {
    bool isNull = false;
    StoredValue(*file, name, isNull);
    EXPECT_TRUE(isNull) << name;
  }
}

// Required, minimum and maximum: the failing post raises and adds or changes nothing.
TEST_F(TableFieldsTest, ValidationFailuresPostNothing) {
  // Qty must lie in 1..10 and Name is required, so each case below breaks one rule.
  TFieldSchema low = Field("Qty", fldInteger);
  low.MinValue = "1";
  low.MaxValue = "10";
  TFieldSchema name = Field("Name", fldString, 10);
  name.Required = true;
  MakeTable("T", Schema({Field("Id", fldInteger), name, low}, {"Id"}));
  TKORVELTable& table = NewTable("T");
  table.Open();
  EXPECT_TRUE(table.FieldByName("Name")->Required());
  struct Case {
    Variant name, qty;
    std::string message;
  };
  // A missing required value raises the framework's message; the two range breaks raise engine
  // errors, matched by their message prefix.
  const std::vector<Case> cases = {
      {Variant::Null(), 5, "Field 'Name' must have a value"},
      {"a", 0, "KORVEL Engine Error # 9730 "},
      {"a", 11, "KORVEL Engine Error # 9731 "},
  };
  for (const Case& c : cases) {
    table.Append();
    table.FieldByName("Id")->SetAsInteger(1);
    table.FieldByName("Name")->SetValue(c.name);
    table.FieldByName("Qty")->SetValue(c.qty);
    const std::string message = MessageOf([&] { table.Post(); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    // After the failed post, Cancel must leave the table empty, showing that no partial insert
    // happened.
    table.Cancel();
    EXPECT_EQ(table.RecordCount(), 0);
  }
  table.AppendRecord({1, "a", 5});
  table.Edit();
  table.FieldByName("Qty")->SetAsInteger(99);
  // An edit that breaks the maximum fails the same way, and Cancel brings back the stored 5.
  EXPECT_EQ(korvel::testing::EngineErrorOf([&] { table.Post(); }), kErrAboveMaximum);
  table.Cancel();
  EXPECT_EQ(table.FieldByName("Qty")->AsInteger(), 5);
  auto file = korvel::testing::OpenTable(dir_.File("T"));
  bool isNull = false;
  EXPECT_EQ(std::get<int64_t>(StoredValue(*file, "Qty", isNull)), 5);
}

TEST_F(TableFieldsTest, StateErrorsUseTheFrameworkTexts) {
  MakeTable("T", Schema({Field("Id", fldInteger)}));
  TKORVELTable& table = NewTable("T");
  table.Open();
  table.AppendRecord({1});
  // Writing outside edit state, writing a read-only field and changing an open-only option each
  // raise the framework's text.
  EXPECT_EQ(MessageOf([&] { table.FieldByName("Id")->SetAsInteger(2); }),
            "Dataset not in edit or insert mode");
  table.FieldByName("Id")->SetReadOnly(true);
  table.Edit();
  EXPECT_EQ(MessageOf([&] { table.FieldByName("Id")->SetAsInteger(2); }),
            "Field 'Id' cannot be modified");
  table.Cancel();
  EXPECT_EQ(MessageOf([&] { table.SetExclusive(true); }),
            "Cannot perform this operation on an open dataset");
  table.Close();
  // An empty name is caught by CreateHandle before anything opens, and the table stays inactive.
  table.SetTableName("");
  EXPECT_EQ(MessageOf([&] { table.Open(); }), "Missing table name.");
  EXPECT_FALSE(table.Active());
}

// Persistent fields with a calculated one: its value lives beside the engine's record in each
// buffer and follows every fetch, forward and back.
TEST_F(TableFieldsTest, CalculatedFieldsFollowTheRecords) {
  MakeTable("T", Schema({Field("Id", fldInteger), Field("Qty", fldInteger)}, {"Id"}));
  TKORVELTable& table = NewTable("T");
  table.AddField<data::TIntegerField>("Id");
  table.AddField<data::TIntegerField>("Qty");
  // A calculated field has no slot in the engine's record; OnCalcFields fills it for every fetched
  // buffer.
  table.AddField<data::TIntegerField>("Twice", data::TFieldKind::fkCalculated);
  table.OnCalcFields = [](data::TDataSet& d) {
    d.FieldByName("Twice")->SetAsInteger(2 * d.FieldByName("Qty")->AsInteger());
  };
  table.Open();
  AppendRows(table, {{1, 5}, {2, 7}, {3, 9}});
  std::vector<int> forward, backward;
  for (table.First(); !table.Eof(); table.Next())
    forward.push_back(table.FieldByName("Twice")->AsInteger());
  for (table.Last(); !table.Bof(); table.Prior())
    backward.push_back(table.FieldByName("Twice")->AsInteger());
  // Qty values 5, 7 and 9 double to 10, 14 and 18, in the same order whichever direction the walk
  // takes.
  EXPECT_EQ(forward, (std::vector<int>{10, 14, 18}));
  EXPECT_EQ(backward, (std::vector<int>{18, 14, 10}));
  // A calculated field is writable only while calculating, not in browse state.
  EXPECT_EQ(MessageOf([&] { table.FieldByName("Twice")->SetAsInteger(1); }),
            "Dataset not in edit or insert mode");
}

// An exception in OnFilterRecord goes to the application's handler; the record counts with what
// Accept held, and filtering goes on.
TEST_F(TableFieldsTest, FilterEventExceptionsGoToTheApplicationHandler) {
  MakeTable("T", Schema({Field("Id", fldInteger)}, {"Id"}));
  TKORVELTable& table = NewTable("T");
  table.Open();
  AppendRows(table, {{1}, {2}, {3}, {4}});
  int handled = 0;
  data::TExceptionHandler previous =
      data::SetApplicationExceptionHandler([&handled](std::exception_ptr) { ++handled; });
  table.SetOnFilterRecord([](data::TDataSet& d, bool& accept) {
    const int id = d.FieldByName("Id")->AsInteger();
    // Row 2 throws before accept is set, so it keeps accept's starting value and is shown; row 3
    // is refused. That gives 1, 2 and 4.
    if (id == 2) throw EDatabaseError("bad row");
    accept = id != 3;
  });
  table.SetFiltered(true);
  std::vector<int> ids;
  for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName("Id")->AsInteger());
  // The previous handler is put back before the assertions run.
  data::SetApplicationExceptionHandler(previous);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 4}));
  EXPECT_GE(handled, 1);
}

class TableDefinitionsTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    // Three secondary indexes: a case-insensitive one on Name, a descending one on Qty, and a
    // compound one on Name and Qty.
    TIndexSchema byName = Index("ByName", {"Name"});
    byName.CaseInsensitive = true;
    TIndexSchema down = Index("Down", {"Qty"});
    down.Descending = true;
    MakeTable("T", Schema({Field("Id", fldInteger), Field("Name", fldString, 10),
                           Field("Qty", fldInteger), Field("Odd", fldExtended)},
                          {"Id"}, {byName, down, Index("NameQty", {"Name", "Qty"})}));
  }
};

TEST_F(TableDefinitionsTest, DefinitionsAreReadWhileClosedWithoutOpening) {
  TKORVELTable& table = NewTable("T");
  table.FieldDefs().Update();
  // The table has four fields, but the Extended one gets no definition, so Qty is the third
  // definition with field number 3.
  ASSERT_EQ(table.FieldDefs().Count(), 3);  // the Extended field has no definition
  EXPECT_EQ(table.FieldDefs()[2].Name(), "Qty");
  EXPECT_EQ(table.FieldDefs()[2].FieldNo(), 3);
  table.IndexDefs().Update();
  // The primary index in slot 0 plus three secondaries gives four definitions.
  ASSERT_EQ(table.IndexDefs().Count(), 4);
  EXPECT_TRUE(table.IndexDefs()[0].Options().Primary);
  EXPECT_EQ(table.IndexDefs()[0].Fields(), "Id");
  EXPECT_EQ(table.IndexDefs()[1].Name(), "ByName");
  EXPECT_TRUE(table.IndexDefs()[1].Options().CaseInsensitive);
  EXPECT_EQ(table.IndexDefs()[3].Fields(), "Name;Qty");
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(table.Database(), nullptr);  // the flags were given back
  // The closed table holds no file: an exclusive open succeeds.
  auto exclusive = korvel::testing::OpenTable(dir_.File("T"), true);
  EXPECT_TRUE(exclusive->IsOpen());
}

TEST_F(TableDefinitionsTest, IndexFieldNamesSelectsAnIndexOrSaysNone) {
  TKORVELTable& table = NewTable("T");
  table.Open();
  table.AppendRecord({1, "b", 3});
  table.AppendRecord({2, "a", 2});
  table.AppendRecord({3, "c", 1});
  // The lower-case "name" still selects the Name index, and IndexName reads empty in field-names
  // mode.
  table.SetIndexFieldNames("name");
  EXPECT_EQ(table.IndexFieldNames(), "name");
  EXPECT_EQ(table.IndexName(), "");
  table.First();
  EXPECT_EQ(table.FieldByName("Name")->AsString(), "a");
  // The failed selection leaves the Name index in force.
  EXPECT_EQ(MessageOf([&] { table.SetIndexFieldNames("Qty"); }), "No index for fields 'Qty'");
  table.SetIndexName("Down");
  table.First();
  // Down is descending, so the first record has the largest Qty, which is 3.
  EXPECT_EQ(table.FieldByName("Qty")->AsInteger(), 3);
  table.SetIndexName("");
  table.First();
  // An empty name returns to the primary order by Id.
  EXPECT_EQ(table.FieldByName("Id")->AsInteger(), 1);
  table.Close();
  table.SetIndexFieldNames("Nope");
  // While closed the text is stored unchecked, so the bad field name fails at Open.
  EXPECT_EQ(MessageOf([&] { table.Open(); }), "No index for fields 'Nope'");
}

TEST_F(TableDefinitionsTest, KeysAndRangesOnTheCurrentIndex) {
  TKORVELTable& table = NewTable("T");
  table.Open();
  // Name is 'a'+i%3 and Qty is i, so the "b" rows are Ids 1, 4 and 7 and the "c" rows are 2, 5 and
  // 8.
  for (int i = 1; i <= 9; ++i) table.AppendRecord({i, std::string(1, char('a' + i % 3)), i});
  table.SetIndexName("NameQty");
  EXPECT_TRUE(table.FindKey({"b", 4}));
  EXPECT_EQ(table.FieldByName("Id")->AsInteger(), 4);
  EXPECT_FALSE(table.FindKey({"b", 5}));
  EXPECT_EQ(table.FieldByName("Id")->AsInteger(), 4);  // position kept
  // There is no (b,5), so the nearest key at or above it is (b,7), Id 7.
  table.FindNearest({"b", 5});
  EXPECT_EQ(table.FieldByName("Id")->AsInteger(), 7);
  table.SetKey();
  table.FieldByName("Name")->SetAsString("c");
  // Only index fields can be written in set-key state, and Id is not in NameQty.
  EXPECT_EQ(MessageOf([&] { table.FieldByName("Id")->SetAsInteger(1); }),
            "Field 'Id' is not indexed and cannot be modified");
  table.SetKeyFieldCount(1);  // without it every key field counts (Qty would be null)
  table.Post();
  EXPECT_TRUE(table.GotoKey());
  EXPECT_EQ(table.FieldByName("Name")->AsString(), "c");

  // Single-value keys compare Name only, so the range holds the three "b" rows.
  table.SetRange({"b"}, {"b"});
  EXPECT_EQ(table.RecordCount(), 3);
  std::vector<int> ids;
  for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName("Id")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 4, 7}));
  table.CancelRange();
  EXPECT_EQ(table.RecordCount(), 9);
}

// The recorded order of events of one session of work.
TEST_F(TableFieldsTest, EventsComeInTheFrameworksOrder) {
  MakeTable("T", Schema({Field("Id", fldInteger)}, {"Id"}));
  TKORVELTable& table = NewTable("T");
  std::vector<std::string> log;
  auto record = [&log](const char* name) {
    return [&log, name](data::TDataSet&) { log.push_back(name); };
  };
  table.BeforeOpen = record("BeforeOpen");
  table.AfterOpen = record("AfterOpen");
  table.BeforeClose = record("BeforeClose");
  table.AfterClose = record("AfterClose");
  table.BeforeInsert = record("BeforeInsert");
  table.AfterInsert = record("AfterInsert");
  table.BeforeEdit = record("BeforeEdit");
  table.AfterEdit = record("AfterEdit");
  table.BeforePost = record("BeforePost");
  table.AfterPost = record("AfterPost");
  table.BeforeCancel = record("BeforeCancel");
  table.AfterCancel = record("AfterCancel");
  table.BeforeDelete = record("BeforeDelete");
  table.AfterDelete = record("AfterDelete");
  table.BeforeScroll = record("BeforeScroll");
  table.AfterScroll = record("AfterScroll");
  table.OnNewRecord = record("OnNewRecord");
  auto step = [&](const char* name, auto&& action) {
    log.push_back(std::string("--") + name);
    action();
  };
  step("open", [&] { table.Open(); });
  // Insert and append both scroll to the new record, with OnNewRecord between BeforeInsert and
  // AfterInsert.
  step("insert", [&] { table.Insert(); });
  step("set", [&] { table.FieldByName("Id")->SetAsInteger(1); });
  step("post", [&] { table.Post(); });
  step("append", [&] { table.AppendRecord({2}); });
  step("edit", [&] { table.Edit(); });
  step("cancel", [&] { table.Cancel(); });
  step("first", [&] { table.First(); });
  step("next", [&] { table.Next(); });
  step("delete", [&] { table.Delete(); });
  step("close", [&] { table.Close(); });
  // AppendRecord produces the insert events followed by the post events; Delete scrolls between
  // BeforeDelete and AfterDelete.
  const std::vector<std::string> expected = {
      "--open", "BeforeOpen", "AfterOpen",
      "--insert", "BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll",
      "--set",
      "--post", "BeforePost", "AfterPost",
      "--append", "BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll",
      "BeforePost", "AfterPost",
      "--edit", "BeforeEdit", "AfterEdit",
      "--cancel", "BeforeCancel", "AfterCancel",
      "--first", "BeforeScroll", "AfterScroll",
      "--next", "BeforeScroll", "AfterScroll",
      "--delete", "BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll",
      "--close", "BeforeClose", "AfterClose"};
  EXPECT_EQ(log, expected);
}

// Exposes the lookup-cursor hook that locating uses.
class LookupTable : public TKORVELTable {
 public:
  using TKORVELTable::GetLookupCursor;
};

TEST_F(TableDefinitionsTest, LookupCursorIsOrderedByTheKeyFieldsAndDroppedWithRanges) {
  LookupTable table;
  table.SetDatabaseName(dir_.Path());
  table.SetTableName("T");
  table.Open();
  AppendRows(table, {{1, "b", 3}, {2, "a", 2}});
  // Case-insensitive "Name" fits the case-insensitive ByName index, and the clone is switched to
  // it.
  TDataFile* lookup = table.GetLookupCursor("Name", true);
  ASSERT_NE(lookup, nullptr);
  EXPECT_EQ(lookup->GetIndexName(), "ByName");
  EXPECT_EQ(table.GetLookupCursor("Name", true), lookup);  // cached
  // Odd has no field definition, so no index lists it.
  EXPECT_EQ(table.GetLookupCursor("Odd", false), nullptr);  // no index fits
  table.SetIndexName("Down");
  // The range on the descending Qty index keeps only the Qty 3 row.
  table.SetRange({3}, {3});
  EXPECT_EQ(table.RecordCount(), 1);
  // A range bounds the current index only: no second cursor while it is in force.
  EXPECT_EQ(table.GetLookupCursor("Name;Qty", false), nullptr);
  table.CancelRange();
  // Once the range is gone, a clone on the compound index is allowed.
  ASSERT_NE(table.GetLookupCursor("Name;Qty", false), nullptr);
  EXPECT_EQ(table.GetLookupCursor("Name;Qty", false)->GetIndexName(), "NameQty");
}

TEST_F(TableDefinitionsTest, ReadOnlyFilesMakeAReadOnlyTable) {
  // Only read permission is left on the data and index files, so the engine cursor opens
  // read-only.
  for (const std::string& file : {TableDataFileName(dir_.File("T")), TableIndexFileName(dir_.File("T"))})
    std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
  TKORVELTable& table = NewTable("T");
  table.Open();
  EXPECT_TRUE(table.ReadOnly());
  EXPECT_FALSE(table.CanModify());
  EXPECT_EQ(MessageOf([&] { table.Append(); }), "Cannot modify a read-only dataset");
  table.Close();
  // Write permission is given back to the owner afterwards.
  for (const std::string& file : {TableDataFileName(dir_.File("T")), TableIndexFileName(dir_.File("T"))})
    std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

class TableDatabaseTest : public ComponentTest {};

// A directory path as DatabaseName gets a temporary database of the default session: shared by
// two tables, dropped when the last one closes unless connections are kept.
TEST_F(TableDatabaseTest, TemporaryDatabaseLivesWhileItsTablesAreOpen) {
  MakeTable("T", Schema({Field("Id", fldInteger)}));
  TKORVELSession& session = DefaultSession();
  session.SetKeepConnections(false);
  TKORVELTable& a = NewTable("T");
  TKORVELTable& b = NewTable("T");
  a.Open();
  b.Open();
  ASSERT_NE(a.Database(), nullptr);
  EXPECT_EQ(a.Database(), b.Database());
  EXPECT_TRUE(a.Database()->Temporary());
  // Both tables share one temporary database, which counts each open table.
  EXPECT_EQ(a.Database()->RefCount(), 2);
  EXPECT_EQ(session.FindDatabase(dir_.Path()), a.Database());
  // The database name is an open-only option like the others.
  EXPECT_EQ(MessageOf([&] { a.SetDatabaseName("Other"); }),
            "Cannot perform this operation on an open dataset");
  a.Close();
  EXPECT_EQ(b.Database()->RefCount(), 1);
  b.Close();
  // With connections not kept, closing the last table removes the temporary database from the
  // session.
  EXPECT_EQ(session.FindDatabase(dir_.Path()), nullptr);

  session.SetKeepConnections(true);
  a.Open();
  a.Close();
  TKORVELDatabase* kept = session.FindDatabase(dir_.Path());
  ASSERT_NE(kept, nullptr);
  // With connections kept, the database stays registered and connected after its only table
  // closes.
  EXPECT_TRUE(kept->Connected());
}

// A table with a password asks the session while it opens; refused, the open fails with 10498.
TEST_F(TableDatabaseTest, PasswordIsAskedOfTheSession) {
  TTableSchema schema = Schema({Field("Id", fldInteger)});
  schema.Password = "Secret";
  MakeTable("P", schema);
  DefaultSession().RemoveAllPasswords();
  int asked = 0;
  bool give = false;
  DefaultSession().OnPassword = [&](TKORVELSession& session, bool& carryOn) {
    ++asked;
    if (give) session.AddPassword("Secret");
    carryOn = give;
  };
  TKORVELTable& table = NewTable("P");
  // The first prompt declines, so the open fails with the engine's password error and the table
  // stays closed.
  EXPECT_EQ(korvel::testing::EngineErrorOf([&] { table.Open(); }), kErrPasswordRequired);
  EXPECT_FALSE(table.Active());
  give = true;
  table.Open();
  EXPECT_TRUE(table.Active());
  // Each of the two opens asks the session exactly once.
  EXPECT_EQ(asked, 2);
  // The handler is cleared because it captures locals that go out of scope when the test ends.
  DefaultSession().OnPassword = nullptr;
}

TEST_F(TableDatabaseTest, UnknownSessionNameIsRefused) {
  MakeTable("T", Schema({Field("Id", fldInteger)}));
  TKORVELTable& table = NewTable("T");
  table.SetSessionName("Nowhere");
  // An unknown session name fails the open with the framework's message.
  EXPECT_EQ(MessageOf([&] { table.Open(); }), "Session name Nowhere is not valid.");
  EXPECT_FALSE(table.Active());
}

TEST_F(TableDatabaseTest, EngineErrorsAtOpenPassUnchanged) {
  TKORVELTable& table = NewTable("Missing");
  const TEngineErrorCode code = korvel::testing::EngineErrorOf([&] { table.Open(); });
  EXPECT_NE(code, 0);
  EXPECT_FALSE(table.Active());
  // A failed open leaves no database attached.
  EXPECT_EQ(table.Database(), nullptr);
}

TEST_F(TableDatabaseTest, LockSettingsReachTheOpenCursor) {
  MakeTable("T", Schema({Field("Id", fldInteger)}));
  TKORVELTable& table = NewTable("T");
  // The defaults come from the member initialisers, and the open cursor receives them.
  EXPECT_EQ(table.LockRetryCount(), 15);
  EXPECT_EQ(table.LockWaitTime(), 100);
  table.Open();
  TDataFile* cursor = table.Handle();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->LockRetryCount, 15);
  table.SetLockRetryCount(2);
  table.SetLockWaitTime(7);
  // Changes made while open reach the same cursor object at once.
  EXPECT_EQ(cursor->LockRetryCount, 2);
  EXPECT_EQ(cursor->LockWaitTime, 7);
}

class MasterDetailTest : public ComponentTest {};

TEST_F(MasterDetailTest, DetailFollowsTheMastersRecord) {
  MakeTable("Orders", Schema({Field("OrderNo", fldInteger)}, {"OrderNo"}));
  MakeTable("Lines", Schema({Field("OrderNo", fldInteger), Field("LineNo", fldInteger),
                             Field("Item", fldString, 10)},
                            {"OrderNo", "LineNo"}));
  TKORVELTable& orders = NewTable("Orders");
  TKORVELTable& lines = NewTable("Lines");
  orders.Open();
  lines.Open();
  AppendRows(orders, {{1}, {2}, {3}});
  AppendRows(lines, {{1, 1, "a"}, {1, 2, "b"}, {2, 1, "c"}, {3, 1, "d"}, {3, 2, "e"}, {3, 3, "f"}});
  lines.Close();
  data::TDataSource source;
  source.SetDataSet(&orders);
  lines.SetMasterSource(&source);
  lines.SetMasterFields("OrderNo");
  // Indexing on OrderNo;LineNo puts the link field first, so the master's value bounds the range.
  lines.SetIndexFieldNames("OrderNo;LineNo");
  lines.Open();
  auto items = [&lines] {
    std::string text;
    for (lines.First(); !lines.Eof(); lines.Next()) text += lines.FieldByName("Item")->AsString();
    return text;
  };
  orders.First();
  // Order 1 has lines "a" and "b"; moving the master reapplies the range through the link.
  EXPECT_EQ(items(), "ab");
  orders.Next();
  EXPECT_EQ(items(), "c");
  EXPECT_EQ(lines.FieldByName("LineNo")->AsInteger(), 1);
  orders.Last();
  lines.First();
  EXPECT_EQ(lines.FieldByName("Item")->AsString(), "d");  // on the first of its rows
  EXPECT_EQ(lines.RecordCount(), 3);
  // A new detail row takes the master's key.
  lines.Append();
  // DoOnNewRecord fills OrderNo from the master's current record, which is order 3.
  EXPECT_EQ(lines.FieldByName("OrderNo")->AsInteger(), 3);
  lines.FieldByName("LineNo")->SetAsInteger(4);
  lines.Post();
  // The new line has no Item, so the text is still "def" but the count rises to 4.
  EXPECT_EQ(items(), "def");
  EXPECT_EQ(lines.RecordCount(), 4);
  EXPECT_EQ(MessageOf([&] {
              data::TDataSource own;
              own.SetDataSet(&lines);
              orders.Close();
              TKORVELTable& loop = orders;
              // Orders would read from a source over lines, which already follows orders, so the
              // link is refused.
              loop.SetMasterSource(&own);
            }),
            "Circular datalinks are not allowed");
  // The detail is unlinked before the local source goes out of scope.
  lines.SetMasterSource(nullptr);
}

}  // namespace
}  // namespace korvel::components::testing
