// Child processes: arguments arrive exactly as given (the Windows command line must be quoted for
// the run-time's parser), exit codes come back, a child starts in the folder asked for, a wait
// with a limit gives up on a child that runs on, the executable knows its own path.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/os_error.h"
#include "testing/child.h"
#include "testing/temp_dir.h"

namespace korvel::platform {
namespace {

// Arguments that a naive command line would split, merge or unescape.
const std::vector<std::string> kAwkwardArguments = {
    "plain",       "two words",      "",           "quote\"inside", "\"",
    "back\\slash", "trailing\\",     "two\\\\",    "end space\\ ",  "\\\"",
    "tab\there",   "C:\\dir\\x.dat", "--flag=a b", "%PATH%",       "semi;colon&amp",
    "line\nbreak", "vertical\vtab",
};

KORVEL_CHILD(process_check_arguments) {
  if (args == kAwkwardArguments) return 0;
  for (size_t i = 0; i < args.size(); ++i) fprintf(stderr, "argument %zu: [%s]\n", i, args[i].c_str());
  return 1;
}

KORVEL_CHILD(process_exit_with) { return std::stoi(args.at(0)); }

TEST(ProcessTest, ArgumentsArriveUnchanged) {
  auto child = korvel::testing::StartChild("process_check_arguments", kAwkwardArguments);
  EXPECT_EQ(child->Wait(), 0);
}

TEST(ProcessTest, ExitCodeComesBack) {
  for (int code : {0, 1, 7, 200}) {
    auto child = korvel::testing::StartChild("process_exit_with", {std::to_string(code)});
    EXPECT_EQ(child->Wait(), code);
    EXPECT_EQ(child->Wait(), -1) << "a second wait has nothing to wait for";
  }
}

// Leaves a file named by the argument in the child's current folder.
KORVEL_CHILD(process_touch) {
  std::ofstream(args.at(0)) << "here";
  return 0;
}

KORVEL_CHILD(process_sleep) {
  std::this_thread::sleep_for(std::chrono::minutes(2));
  return 0;
}

TEST(ProcessTest, StartsInTheFolderAskedFor) {
  const korvel::testing::TempDir dir;
  ChildProcess child;
  ASSERT_TRUE(child.Start(ExecutablePath(), {"--korvel-child", "process_touch", "touched"}, dir.Path()));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(FileExists(dir.File("touched")));
}

TEST(ProcessTest, AWaitWithALimitGivesUpOnARunningChild) {
  auto child = korvel::testing::StartChild("process_sleep", {});
  EXPECT_NE(child->Id(), 0u);
  EXPECT_EQ(child->WaitFor(0), std::nullopt);
  EXPECT_EQ(child->WaitFor(50), std::nullopt);
  ASSERT_TRUE(child->Terminate());
  EXPECT_TRUE(child->WaitFor(60000).has_value()) << "a killed child ends";
  EXPECT_EQ(child->Id(), 0u);
  EXPECT_EQ(child->WaitFor(0), std::nullopt) << "nothing left to wait for";

  auto quick = korvel::testing::StartChild("process_exit_with", {"9"});
  EXPECT_EQ(quick->WaitFor(60000), 9);
}

TEST(ProcessTest, StartOfAMissingProgramFails) {
  ChildProcess child;
  SetLastOsError(0);
  EXPECT_FALSE(child.Start(TempDirectory() + "no-such-program-korvel", {}));
  EXPECT_EQ(LastOsError(), kErrorFileNotFound);  // the caller can say why
  EXPECT_EQ(child.Wait(), -1);
}

TEST(ProcessTest, OwnIdentity) {
  EXPECT_TRUE(FileExists(ExecutablePath())) << ExecutablePath();
  EXPECT_NE(CurrentProcessId(), 0u);
}

}  // namespace
}  // namespace korvel::platform
