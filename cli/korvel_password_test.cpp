// korvel and table passwords: the password comes from a password file (named by --password-file
// or KORVEL_PASSWORD_FILE) or from the prompt at a terminal, never from the command line, and
// no output or message ever shows it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/korvel_test_support.h"
#include "cli/table_access.h"
#include "platform/password_window.h"
#include "platform/process.h"
#include "testing/password_window_driver.h"

namespace korvel::cli::testing {
namespace {

using korvel::testing::TPasswordAction;

constexpr const char* kRight = "Rosebud7";
constexpr const char* kWrong = "Marigold9";

class KorvelPasswordTest : public KorvelTest {
 protected:
  void SetUp() override {
    KorvelTest::SetUp();
    table_ = dir_.File("Locked");
    const std::string schema = std::string(R"({"fields": [{"name": "Id", "type": "Integer"}],)") +
                               R"("password": ")" + kRight + R"("})";
    ASSERT_EQ(Run({"create", table_, "--schema", WriteSchema(schema)}).status, 0);
  }
  void TearDown() override {
    platform::SetEnvironmentValue(kPasswordFileVariable, "");
    KorvelTest::TearDown();
  }

  // Runs korvel and checks that no password shows in what it wrote.
  TRun RunQuietly(const std::vector<std::string>& words) {
    TRun run = Run(words);
    for (const char* password : {kRight, kWrong}) {
      EXPECT_EQ(run.out.find(password), std::string::npos) << run.out;
      EXPECT_EQ(run.err.find(password), std::string::npos) << run.err;
    }
    return run;
  }

  std::string table_;
};

TEST_F(KorvelPasswordTest, PasswordFileOptionAndVariable) {
  const std::string right = WriteFile("right.txt", std::string(kRight) + "\r\nsecond line\n");
  const std::string wrong = WriteFile("wrong.txt", kWrong);
  EXPECT_EQ(RunQuietly({"count", table_, "--password-file", right}).out, "0\n");
  TRun refused = RunQuietly({"count", table_, "--password-file", wrong});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("10498"), std::string::npos) << refused.err;

  platform::SetEnvironmentValue(kPasswordFileVariable, right);
  EXPECT_EQ(RunQuietly({"insert", table_, R"({"Id": 1})"}).status, 0);
  EXPECT_EQ(RunQuietly({"count", table_, "--password-file", wrong}).status, 1);  // the option wins
  platform::SetEnvironmentValue(kPasswordFileVariable, wrong);
  EXPECT_EQ(RunQuietly({"dump", table_, "--password-file", right}).out, "Id\n1\n");
  EXPECT_EQ(RunQuietly({"repair", table_}).status, 1);
  platform::SetEnvironmentValue(kPasswordFileVariable, "");
  EXPECT_EQ(RunQuietly({"repair", table_, "--password-file", right}).status, 0);
  EXPECT_EQ(RunQuietly({"verify", table_}).status, 1);  // nothing was left in the session
}

TEST_F(KorvelPasswordTest, CommandLinePasswordsAndUnreadableFilesAreRefused) {
  EXPECT_EQ(RunQuietly({"dump", table_, "--password", kRight}).status, 2);
  EXPECT_EQ(RunQuietly({"dump", table_, std::string("--password=") + kRight}).status, 2);
  const TRun missing = RunQuietly({"dump", table_, "--password-file", dir_.File("none.txt")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot read the password file"), std::string::npos) << missing.err;
  EXPECT_EQ(RunQuietly({"dump", table_, "--password-file", dir_.Path()}).status, 1);  // a folder
}

// Without a password, korvel asks at the terminal: a wrong password asks again, Cancel gives
// the engine's error, the right one opens the table. Nothing typed shows on the terminal.
TEST_F(KorvelPasswordTest, PromptAtTheTerminal) {
  bool reached = true;
  auto runAtPrompt = [&](const std::vector<std::string>& words) {
    return [&, words] {
      reached = platform::PasswordWindowReachesUser();
      return reached && RunQuietly(words).status == 0;
    };
  };
  auto refused = korvel::testing::DrivePasswordWindow(
      runAtPrompt({"count", table_}),
      {{TPasswordAction::Type, kWrong}, {TPasswordAction::OK}, {TPasswordAction::Cancel}});
  if (!reached) GTEST_SKIP() << "standard input is not a console";
  EXPECT_FALSE(refused.Result);
  auto opened = korvel::testing::DrivePasswordWindow(
      runAtPrompt({"count", table_}), {{TPasswordAction::Type, kRight}, {TPasswordAction::OK}});
  EXPECT_TRUE(opened.Result);
  for (const auto& transcript : {refused.Transcript, opened.Transcript}) {
    EXPECT_NE(transcript.find("Enter password"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find(kWrong), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find(kRight), std::string::npos) << transcript;
  }
}

}  // namespace
}  // namespace korvel::cli::testing
