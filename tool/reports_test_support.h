// Shared by the addreport tests of both targets: the host application's reports table as the
// tests make it, with its two number fields of the kind a case needs.
#pragma once

#include <string>
#include <vector>

#include "components/table_test_support.h"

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

}  // namespace korvel::tool::testing
