// Child processes: arguments arrive exactly as given (the Windows command line must be quoted for
// the run-time's parser), exit codes come back, the executable knows its own path.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "testing/child.h"

namespace korvel::platform {
namespace {

// Arguments that a naive command line would split, merge or unescape.
const std::vector<std::string> kAwkwardArguments = {
    "plain",       "two words",      "",           "quote\"inside", "\"",
    "back\\slash", "trailing\\",     "two\\\\",    "end space\\ ",  "\\\"",
    "tab\there",   "C:\\dir\\x.dat", "--flag=a b", "%PATH%",       "semi;colon&amp",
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

TEST(ProcessTest, StartOfAMissingProgramFails) {
  ChildProcess child;
  EXPECT_FALSE(child.Start(TempDirectory() + "no-such-program-korvel", {}));
  EXPECT_EQ(child.Wait(), -1);
}

TEST(ProcessTest, OwnIdentity) {
  EXPECT_TRUE(FileExists(ExecutablePath())) << ExecutablePath();
  EXPECT_NE(CurrentProcessId(), 0u);
}

}  // namespace
}  // namespace korvel::platform
