/*
 * Opens the Reports table through a directory path, prints each row's ReportNo and RptFile, then
 * inserts one row and closes the table.
 */
#include "components/example/table_example.h"

#include "components/korvel_table.h"

namespace korvel::example {

void ListAndAddReport(const std::string& directory, std::ostream& out) {
  components::TKORVELTable table;
  table.SetDatabaseName(directory);  // a directory path: the default session makes a database
  table.SetTableName("Reports");
  table.Open();

  for (table.First(); !table.Eof(); table.Next())
    out << table.FieldByName("ReportNo")->AsInteger() << " "
        << table.FieldByName("RptFile")->AsString() << "\n";

  table.Insert();
  // The new number is the row count plus one: with 5 rows it is 6.
  table.FieldByName("ReportNo")->SetAsInteger(table.RecordCount() + 1);
  table.FieldByName("RptFile")->SetAsString("TVKLaw03.rtm");
  table.Post();
  table.Close();
}

}  // namespace korvel::example
