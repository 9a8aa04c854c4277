// The terminal password prompt: echo is off exactly while the password line is read and comes
// back afterwards, also when Ctrl-C (SIGINT) ends the process during the read; the typed password
// never reaches the terminal's output; input that is not a terminal is answered with Cancel
// without reading it.
#include "platform/password_window.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/child.h"

namespace korvel::platform {
namespace {

// Records what the prompt did; the enabling rules of the real dialog, reduced.
class FakeController : public TPasswordWindowController {
 public:
  void EditChange(const std::string& text) override {
    Log("edit:" + text);
    edit_ = text;
  }
  void AddButtonClick() override {
    Log("add");
    edit_.clear();
  }
  void RemoveButtonClick() override {
    Log("remove");
    edit_.clear();
  }
  void RemoveAllButtonClick() override { Log("remove all"); }
  void OKButtonClick() override { Log("ok"); }
  const std::string& EditText() const override { return edit_; }
  bool AddEnabled() const override { return !edit_.empty(); }
  bool RemoveEnabled() const override { return !edit_.empty(); }
  bool OKEnabled() const override { return !edit_.empty(); }

  std::vector<std::string> events;

 private:
  void Log(const std::string& event) { events.push_back(event); }
  std::string edit_;
};

volatile sig_atomic_t interrupted = 0;
int promptFd = -1;
void NoteInterrupt(int) {
  interrupted = 1;
  [[maybe_unused]] const ssize_t n = write(promptFd, "[interrupted]", 13);
}

// Shows the prompt on the terminal whose descriptor (inherited from the test) is the first
// argument; with a second, "ignore" or "handle", SIGINT is first ignored or given a handler.
// Exits with 0 for OK, 1 for Cancel, plus 10 when the handler ran.
KORVEL_CHILD(password_prompt_on) {
  const int fd = promptFd = std::stoi(args.at(0));
  if (args.size() > 1) signal(SIGINT, args[1] == "ignore" ? SIG_IGN : NoteInterrupt);
  SetPasswordTerminal(fd, fd);
  FakeController controller;
  const int answer = ShowPasswordWindow(controller) ? 0 : 1;
  const bool restored = args.size() < 2 || signal(SIGINT, SIG_DFL) ==
                                               (args[1] == "ignore" ? SIG_IGN : NoteInterrupt);
  return restored ? answer + (interrupted ? 10 : 0) : 99;
}

class PasswordPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    SetPasswordTerminal(slave_, slave_);
  }
  void TearDown() override {
    SetPasswordTerminal(0, 2);
    close(master_);
    close(slave_);
  }

  // Reads the prompt's output until it ends with marker.
  std::string ReadUntil(const std::string& marker) {
    std::string text;
    char c = 0;
    while (!(text.size() >= marker.size() &&
             text.compare(text.size() - marker.size(), marker.size(), marker) == 0)) {
      if (read(master_, &c, 1) != 1) break;
      text += c;
    }
    return text;
  }
  void Type(const std::string& text) {
    ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  bool Echoing() const {
    struct termios settings {};
    tcgetattr(slave_, &settings);
    return (settings.c_lflag & ECHO) != 0;
  }

  int master_ = -1;
  int slave_ = -1;
};

TEST_F(PasswordPromptTest, PasswordLineIsReadWithoutEchoAndTheChoicesWithIt) {
  FakeController controller;
  bool result = false;
  std::thread prompt([&] { result = ShowPasswordWindow(controller); });
  std::string shown = ReadUntil("Password: ");
  EXPECT_FALSE(Echoing());
  Type("Secret\n");
  shown += ReadUntil("> ");
  EXPECT_TRUE(Echoing());
  EXPECT_NE(shown.find("a: Add"), std::string::npos) << shown;
  Type("x\n");  // not a choice: asked again
  shown += ReadUntil("> ");
  Type("a\n");
  shown += ReadUntil("Password: ");
  Type("\n");
  shown += ReadUntil("> ");
  EXPECT_EQ(shown.find("a: Add", shown.rfind("Password: ")), std::string::npos) << shown;
  Type("\n");  // Enter while OK is disabled: type a password again
  shown += ReadUntil("Password: ");
  Type("Other\n");
  shown += ReadUntil("> ");
  Type("o\n");
  prompt.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(Echoing());
  EXPECT_EQ(shown.find("Secret"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Other"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Not a choice now."), std::string::npos) << shown;
  EXPECT_EQ(controller.events, (std::vector<std::string>{"edit:Secret", "add", "edit:",
                                                         "edit:Other", "ok"}));
}

TEST_F(PasswordPromptTest, CtrlCDuringThePasswordPutsTheEchoBack) {
  auto child = korvel::testing::StartChild("password_prompt_on", {std::to_string(slave_)});
  ReadUntil("Password: ");
  EXPECT_FALSE(Echoing());
  ASSERT_EQ(kill(pid_t(child->Id()), SIGINT), 0);  // what Ctrl-C sends
  EXPECT_EQ(child->Wait(), -1) << "the signal ends the process, as without the prompt";
  EXPECT_TRUE(Echoing());
}

// A program that ignores Ctrl-C or handles it itself keeps doing so during the prompt, which goes
// on without echo; the program's disposition is back afterwards.
TEST_F(PasswordPromptTest, CtrlCIgnoredOrHandledByTheProgramLeavesThePromptGoingOn) {
  for (const char* disposition : {"ignore", "handle"}) {
    SCOPED_TRACE(disposition);
    auto child =
        korvel::testing::StartChild("password_prompt_on", {std::to_string(slave_), disposition});
    std::string shown = ReadUntil("Password: ");
    ASSERT_EQ(kill(pid_t(child->Id()), SIGINT), 0);
    const bool handled = std::string(disposition) == "handle";
    if (handled) {
      // Echo is on while the program's handler runs, and off again once it has returned.
      shown += ReadUntil("[interrupted]");
      for (int i = 0; i < 1000 && Echoing(); ++i) usleep(10000);
    }
    ASSERT_FALSE(Echoing());
    Type("Secret\n");
    shown += ReadUntil("> ");
    Type("o\n");
    EXPECT_EQ(child->Wait(), handled ? 10 : 0);
    EXPECT_EQ(shown.find("Secret"), std::string::npos) << shown;
    EXPECT_TRUE(Echoing());
  }
}

TEST_F(PasswordPromptTest, EndOfInputAndEscapeCancel) {
  for (const std::string answer : {"\x04", "\x1b\n"}) {
    FakeController controller;
    bool result = true;
    std::thread prompt([&] { result = ShowPasswordWindow(controller); });
    ReadUntil("Password: ");
    Type(answer);
    prompt.join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(Echoing());
    EXPECT_TRUE(controller.events.empty());
  }
}

TEST(PasswordPromptWithoutTerminal, AnswersCancelWithoutReading) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_EQ(write(pipeFds[1], "Secret\no\n", 9), 9);
  SetPasswordTerminal(pipeFds[0], pipeFds[1]);
  FakeController controller;
  EXPECT_FALSE(ShowPasswordWindow(controller));
  SetPasswordTerminal(0, 2);
  EXPECT_TRUE(controller.events.empty());
  char left[16] = {};
  EXPECT_EQ(read(pipeFds[0], left, sizeof left), 9);  // nothing was read, nothing written
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
}  // namespace korvel::platform
