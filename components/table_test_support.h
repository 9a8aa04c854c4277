// Shared fixture of the table component tests: a fresh session list per test (the default
// session active, so the engine runs), a temporary folder for tables made by the engine's table
// creation, and tables opened by directory and name as an application opens them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/korvel_table.h"
#include "components/session.h"
#include "components/session_list.h"
#include "engine/storage/table_create.h"
#include "platform/data/field.h"
#include "platform/rtl/rtl_test_support.h"
#include "testing/table_fixture.h"
#include "testing/temp_dir.h"

namespace korvel::components::testing {

using korvel::testing::Field;
using korvel::testing::Index;
using korvel::testing::Schema;

class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShutdownSessions();
    DefaultSession().MakeCurrent();
  }
  void TearDown() override { ShutdownSessions(); }

  // Makes the table `name` in the test folder.
  void MakeTable(const std::string& name, const TTableSchema& schema) {
    CreateTable(dir_.File(name), schema);
  }
  // A closed table component on `name` in the test folder, owned by the test.
  TKORVELTable& NewTable(const std::string& name) {
    tables_.push_back(std::make_unique<TKORVELTable>());
    tables_.back()->SetDatabaseName(dir_.Path());
    tables_.back()->SetTableName(name);
    return *tables_.back();
  }
  // Appends rows of values (in field order) through the component.
  static void AppendRows(TKORVELTable& table, const std::vector<std::vector<Variant>>& rows) {
    for (const auto& row : rows) table.AppendRecord(row);
  }

  korvel::testing::TempDir dir_;
  std::vector<std::unique_ptr<TKORVELTable>> tables_;
};

using korvel::MessageOf;

}  // namespace korvel::components::testing
