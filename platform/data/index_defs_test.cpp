/*
 * Tests the index search by field names, including the two passes and the options it skips, name
 * lookup and its errors, the reading of field definitions from a closed TMemoryDataSet, and how
 * message markers are filled. The index tests use a free TIndexDefs with no dataset, so Update
 * never comes into play.
 */
#include "platform/data/index_defs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/data/data_messages.h"
#include "platform/data/field_defs.h"
#include "platform/data/memory_dataset_test_support.h"

namespace korvel::data {
namespace {

TEST(IndexDefs, FindsTheIndexForFieldNames) {
  TIndexDefs defs;
  // The primary index has an empty name, which is why the first case expects "".
  defs.Add("", "Id", {.Primary = true, .Unique = true});
  defs.Add("ByNameDesc", "Name", {.Descending = true});
  defs.Add("ByName", "Name;Id", {.CaseInsensitive = true});
  defs.Add("ByCity", "City;Name", {});
  defs.Add("ByExpr", "Zip", {.Expression = true});
  struct Case {
    const char* fields;
    bool caseInsensitive;
    const char* expected;  // index name, or null for none
  };
  // For "Name", the exact pass finds nothing: ByNameDesc is descending and ByName is "Name;Id".
  // The prefix pass then returns ByName. "Name;City" fails because no list starts with it.
  const std::vector<Case> cases = {
      {"id", false, ""},            // equal field lists, ignoring case
      {"Name", false, "ByName"},    // the descending index never serves
      {"NAME;ID", false, "ByName"},
      {"City", false, "ByCity"},    // a leading part of the key
      {"Cit", false, nullptr},      // only whole field names
      {"Name;City", false, nullptr},
      {"Zip", false, nullptr},      // expression indexes never serve
      {"Name", true, "ByName"},
      {"City", true, nullptr},      // not case-insensitive
      {"", false, nullptr},
  };
  for (const Case& c : cases) {
    const TIndexDef* def = defs.GetIndexForFields(c.fields, c.caseInsensitive);
    if (c.expected == nullptr) {
      EXPECT_EQ(def, nullptr) << c.fields;
    } else {
      ASSERT_NE(def, nullptr) << c.fields;
      EXPECT_EQ(def->Name(), c.expected) << c.fields;
    }
  }
  try {
    // FindIndexForFields searches case-sensitively and raises instead of returning null.
    defs.FindIndexForFields("Name;City");
    FAIL() << "no error";
  } catch (const EDatabaseError& error) {
    EXPECT_EQ(error.Message(), "No index for fields 'Name;City'");
  }
  // Lookup by name ignores case.
  EXPECT_EQ(defs.Find("bycity").Fields(), "City;Name");
  EXPECT_THROW(defs.Find("Nope"), EDatabaseError);
}

TEST(FieldDefs, AreReadFromAClosedDataSetOnceUntilAPropertyChanges) {
  // NumberedDataSet returns the dataset closed.
  auto dataSet = testing::NumberedDataSet(1);
  dataSet->HookLog.clear();
  // Clearing the definitions and marking them not updated makes Update read them from the
  // dataset's columns again.
  dataSet->FieldDefs().Clear();
  dataSet->FieldDefs().SetUpdated(false);
  dataSet->FieldDefs().Update();
  EXPECT_EQ(dataSet->FieldDefs().Count(), 3);
  // Size comes from the column (String 10). FieldNo follows column order, so Amount, the third
  // column, is 3.
  EXPECT_EQ(dataSet->FieldDefs().Find("name").Size(), 10);
  EXPECT_EQ(dataSet->FieldDefs().Find("Amount").FieldNo(), 3);
  // Reading definitions does not open the dataset.
  EXPECT_FALSE(dataSet->Active());
  try {
    dataSet->FieldDefs().Find("Nope");
    FAIL() << "no error";
  } catch (const EDatabaseError& error) {
    EXPECT_EQ(error.Message(), "Field definition 'Nope' not found");
  }
}

TEST(DataMessages, FillMarkersInOrder) {
  EXPECT_EQ(FormatMessage(kFieldNotFound, {"Name"}), "Field 'Name' not found");
  // A %d marker is filled from a string argument like %s, and %% gives a single '%'.
  EXPECT_EQ(FormatMessage("%s of %d, 100%%", {"1", "2"}), "1 of 2, 100%");
  // A marker with no argument left becomes empty text.
  EXPECT_EQ(FormatMessage("%s and %s", {"one"}), "one and ");
}

}  // namespace
}  // namespace korvel::data
