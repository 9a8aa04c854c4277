// korvel on damaged tables: dump, update and delete end with the engine's corruption error,
// naming where the damage is, instead of running for ever over a cycle of leaf links. Each run
// is a child process guarded by a time limit, so a walk that hangs fails the test.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/korvel_test_support.h"
#include "cli/program.h"
#include "testing/child.h"
#include "testing/table_fixture.h"

namespace korvel::cli::testing {
namespace {

using korvel::testing::PatchU32;
using korvel::testing::TIndexPages;

// Child: runs korvel with the words after the first, which is the text its error must hold;
// answers 0 when korvel failed (status 1) with that text on standard error.
KORVEL_CHILD(korvel_on_damage) {
  korvel::testing::EndIfStillRunningAfter(120);
  InitializeEngine();
  std::ostringstream out, err;
  const int status = RunKorvel({args.begin() + 1, args.end()}, out, err);
  if (status == 1 && err.str().find(args[0]) != std::string::npos) return 0;
  std::fprintf(stderr, "status %d, stderr: %s\n", status, err.str().c_str());
  return 1;
}

class KorvelDamageTest : public KorvelTest {
 public:
  // 300 rows whose wide names fill ByName's leaves after a dozen keys each.
  std::string MakeTable(const std::string& name) {
    const std::string table = dir_.File(name);
    EXPECT_EQ(Run({"create", table, "--schema",
                   WriteSchema(R"({"fields": [{"name": "Id", "type": "Integer"},
                                              {"name": "Name", "type": "String", "size": 200}],
                                   "primary": ["Id"],
                                   "indexes": [{"name": "ByName", "fields": ["Name"]}]})")})
                  .status,
              0);
    std::string rows = "[";
    for (int id = 1; id <= 300; ++id)
      rows += (id > 1 ? "," : "") + std::string(R"({"Id": )") + std::to_string(id) +
              R"(, "Name": "name )" + std::to_string(1000 + id) + "\"}";
    EXPECT_EQ(Run({"insert", table, "@" + WriteFile(name + ".json", rows + "]")}).status, 0);
    return table;
  }

  void ExpectFailure(const std::string& text, const std::vector<std::string>& words) {
    std::vector<std::string> args{text};
    args.insert(args.end(), words.begin(), words.end());
    auto child = korvel::testing::StartChild("korvel_on_damage", args);
    EXPECT_EQ(child->Wait(), 0) << words[0] << " did not fail with " << text;
  }
};

// Each command over the table whose ByName leaves were damaged, with the text its error must hold.
void ForEachCommand(KorvelDamageTest& test, const std::string& prefix,
                    const std::function<std::string(const std::string& table)>& damage) {
  const std::vector<std::vector<std::string>> commands = {
      {"dump", "--index", "ByName"},
      {"update", R"({"Name": "changed"})", "--index", "ByName"},
      {"delete", "--index", "ByName"},
  };
  for (const std::vector<std::string>& command : commands) {
    const std::string table = test.MakeTable(prefix + "_" + command[0]);
    const std::string text = damage(table);
    std::vector<std::string> words{command[0], table};
    words.insert(words.end(), command.begin() + 1, command.end());
    test.ExpectFailure(text, words);
  }
}

TEST_F(KorvelDamageTest, CommandsOverSwappedLeavesEndWithTheDamagedPage) {
  ForEachCommand(*this, "swapped", [](const std::string& table) {
    const TIndexPages pages = korvel::testing::ReadIndexPages(table, "ByName");
    EXPECT_GE(pages.Leaves().size(), 3u);
    korvel::testing::SwapIndexPages(pages.IndexFile, pages.Leaves()[1], pages.Leaves()[2]);
    // The walk leaves the first leaf for the page in the second one's place, which does not
    // link back to it.
    return "(index ByName, page " + std::to_string(pages.Leaves()[1] / 4096) + ")";
  });
}

// Links that agree both ways around a ring: only the bound on the walk ends it.
TEST_F(KorvelDamageTest, CommandsOverALeafRingEnd) {
  ForEachCommand(*this, "ring", [](const std::string& table) {
    const TIndexPages pages = korvel::testing::ReadIndexPages(table, "ByName");
    PatchU32(pages.IndexFile, pages.Leaves().back() + korvel::testing::kPageNextAt,
             pages.Leaves()[0]);
    PatchU32(pages.IndexFile, pages.Leaves()[0] + korvel::testing::kPagePriorAt,
             pages.Leaves().back());
    return std::string("(index ByName, page ");
  });
}

}  // namespace
}  // namespace korvel::cli::testing
