// The password prompt driven through a pseudo-terminal: the prompt reads and writes the slave
// side, the driver thread answers each prompt on the master side. The driver waits for the
// prompt's own markers ("Password: " and "> ") before it types, as a person would.
#include "testing/password_window_driver.h"

#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "platform/password_window.h"

namespace korvel::testing {

namespace {

class TPromptPlayer {
 public:
  explicit TPromptPlayer(int master) : master_(master) {}

  void Play(const std::vector<TPasswordStep>& steps) {
    for (const TPasswordStep& step : steps) {
      if (!WaitForPrompt() || !Act(step)) return;
    }
  }
  // Ends the input: a prompt still waiting after the last step reads its end (Cancel).
  void Close() { Send("\x04"); }
  // Everything the prompt wrote after the steps (until the slave side is closed).
  void Drain() {
    while (ReadSome()) {
    }
  }
  const std::string& Transcript() const { return transcript_; }

 private:
  bool Act(const TPasswordStep& step) {
    if (step.Action == TPasswordAction::Type) {
      if (!atPassword_ && !(Send("t\n") && WaitForPrompt())) return false;
      return Send(step.Text + "\n");
    }
    // Every other step is a choice; at the password line an empty answer gets there, and keeps
    // the edit as it is (empty after Add and Remove, and at the start).
    if (atPassword_ && !(Send("\n") && WaitForPrompt())) return false;
    return Send(ChoiceOf(step.Action));
  }

  static std::string ChoiceOf(TPasswordAction action) {
    switch (action) {
      case TPasswordAction::Add: return "a\n";
      case TPasswordAction::Remove: return "r\n";
      case TPasswordAction::RemoveAll: return "m\n";
      case TPasswordAction::OK: return "o\n";
      case TPasswordAction::Cancel: return "c\n";
      case TPasswordAction::Escape: return "\x1b\n";
      case TPasswordAction::Enter: return "\n";
      case TPasswordAction::Close: return "\x04";  // end of input
      case TPasswordAction::Type: break;
    }
    throw std::logic_error("not a choice");
  }

  bool Send(const std::string& text) {
    return write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  bool ReadSome() {
    char buffer[256];
    ssize_t n = 0;
    do {
      n = read(master_, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;  // the slave side is closed: the prompt is over
    transcript_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  static bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  }

  // Reads until the output ends with a prompt; false when the prompt is over.
  bool WaitForPrompt() {
    const size_t from = transcript_.size();
    for (;;) {
      const std::string fresh = transcript_.substr(from);
      if (EndsWith(fresh, "Password: ")) return atPassword_ = true;
      if (EndsWith(fresh, "> ")) {
        atPassword_ = false;
        return true;
      }
      if (!ReadSome()) return false;
    }
  }

  int master_;
  bool atPassword_ = false;
  std::string transcript_;
};

}  // namespace

bool PasswordWindowAvailable() { return true; }

TPasswordRun DrivePasswordWindow(const std::function<bool()>& show,
                                 const std::vector<TPasswordStep>& steps, const std::string&) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  platform::SetPasswordTerminal(slave, slave);
  TPromptPlayer player(master);
  std::thread driver([&] {
    player.Play(steps);
    player.Close();
    player.Drain();
  });
  TPasswordRun run;
  try {
    run.Result = show();
  } catch (...) {
    close(slave);
    driver.join();
    close(master);
    platform::SetPasswordTerminal(0, 2);
    throw;
  }
  close(slave);  // the driver's reads end; a prompt still waiting could not have got here
  driver.join();
  close(master);
  platform::SetPasswordTerminal(0, 2);
  run.Transcript = player.Transcript();
  return run;
}

}  // namespace korvel::testing
