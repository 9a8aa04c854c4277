// Shared by the addreport tests of both targets: the host application's reports table as the
// tests make it, with its two number fields of the kind a case needs, filled and read back
// through the table component.
#pragma once

#include <string>
#include <vector>

#include "components/korvel_table.h"
#include "components/table_test_support.h"
#include "platform/rtl/variant.h"

namespace korvel::tool::testing {

enum class Numbers { Integer, Float, NoReportNo };

// Every field the program sets, the numbers Integer or Float (or "ReportNo" left out), no primary
// index (so rows may leave the numbers empty) and a case-insensitive index on "RptFile".
inline TTableSchema ReportsSchema(Numbers numbers = Numbers::Integer) {
  using korvel::testing::Field;
  std::vector<TFieldSchema> fields;
  const uint8_t type = numbers == Numbers::Float ? fldFloat : fldInteger;
  if (numbers != Numbers::NoReportNo) fields.push_back(Field("ReportNo", type));
  fields.push_back(Field("ReportOrd", type));
  for (const char* name : {"RptFile", "RepTitle", "RepDate", "DefRepTitle", "DefRepDate", "Active",
                           "Category"})
    fields.push_back(Field(name, fldString, 40));
  for (const char* name : {"Preview", "Laser"}) fields.push_back(Field(name, fldBoolean));
  for (const char* name : {"Advance", "LeftMgn", "BackSpaces"})
    fields.push_back(Field(name, fldInteger));
  TIndexSchema byFile = korvel::testing::Index("ByFile", {"RptFile"});
  byFile.CaseInsensitive = true;
  return korvel::testing::Schema(fields, {}, {byFile});
}

// The numbers and the template file of one row.
struct Row {
  Variant ReportNo;
  Variant ReportOrd;
  std::string RptFile;
};

// Makes "Reports" in `folder` (which ends in a separator) with these rows.
inline void MakeReports(const std::string& folder, Numbers numbers, const std::vector<Row>& rows) {
  CreateTable(folder + "Reports", ReportsSchema(numbers));
  components::TKORVELTable table;
  table.SetDatabaseName(folder);
  table.SetTableName("Reports");
  table.Open();
  for (const Row& row : rows) {
    table.Append();
    if (numbers != Numbers::NoReportNo) table.FieldByName("ReportNo")->SetValue(row.ReportNo);
    table.FieldByName("ReportOrd")->SetValue(row.ReportOrd);
    table.FieldByName("RptFile")->SetValue(row.RptFile);
    table.Post();
  }
}

// Every row of "Reports" in `folder`, in the table's order.
inline std::vector<Row> RowsOf(const std::string& folder) {
  components::TKORVELTable table;
  table.SetDatabaseName(folder);
  table.SetTableName("Reports");
  table.Open();
  std::vector<Row> rows;
  const bool hasNumber = table.FindField("ReportNo") != nullptr;
  for (table.First(); !table.Eof(); table.Next())
    rows.push_back({hasNumber ? table.FieldByName("ReportNo")->Value() : Variant::Null(),
                    table.FieldByName("ReportOrd")->Value(),
                    table.FieldByName("RptFile")->AsString()});
  return rows;
}

}  // namespace korvel::tool::testing
