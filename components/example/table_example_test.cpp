// The README's example runs on a table made for it and leaves the row it added.
#include <gtest/gtest.h>

#include <sstream>

#include "components/example/table_example.h"
#include "components/table_test_support.h"

namespace korvel::components::testing {
namespace {

class TableExampleTest : public ComponentTest {};

TEST_F(TableExampleTest, ListsTheRowsAndAddsOne) {
  MakeTable("Reports", Schema({Field("ReportNo", fldInteger), Field("RptFile", fldString, 12)},
                              {"ReportNo"}));
  TKORVELTable& table = NewTable("Reports");
  table.Open();
  table.AppendRecord({1, "First.rtm"});
  table.Close();
  std::ostringstream out;
  korvel::example::ListAndAddReport(dir_.Path(), out);
  EXPECT_EQ(out.str(), "1 First.rtm\n");
  table.Open();
  table.Last();
  EXPECT_EQ(table.FieldByName("ReportNo")->AsInteger(), 2);
  EXPECT_EQ(table.FieldByName("RptFile")->AsString(), "TVKLaw03.rtm");
}

}  // namespace
}  // namespace korvel::components::testing
