// The password window on POSIX: a prompt on the terminal. The password line is read with echo
// turned off; the buttons become one-letter choices. A terminal left without echo would be
// unusable, so the settings are put back when the prompt ends and also when a signal ends the
// process during the read.
#include "platform/password_window.h"

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace korvel::platform {

namespace {

int inputFd = 0;
int outputFd = 2;

constexpr char kEscape = '\x1b';
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What a signal handler needs to put the terminal back: written before the handlers are set.
volatile sig_atomic_t savedFd = -1;
struct termios savedSettings;
struct termios quietSettings;
// The program's own dispositions of kRestoreSignals, while the prompt's handler stands in.
struct sigaction programActions[std::size(kRestoreSignals)];

const struct sigaction* Handler();

// Puts the terminal back, then lets the program's own disposition take the signal: the default
// ends the process as it would without the prompt; a handler of the program's runs, and when it
// returns the prompt goes on without echo.
void RestoreAndRaise(int signal) {
  const int savedErrno = errno;
  if (savedFd >= 0) tcsetattr(savedFd, TCSANOW, &savedSettings);
  size_t i = 0;
  while (kRestoreSignals[i] != signal) ++i;
  sigaction(signal, &programActions[i], nullptr);
  raise(signal);  // pending: the signal is blocked while its handler runs
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  sigaction(signal, Handler(), nullptr);
  if (savedFd >= 0) tcsetattr(savedFd, TCSANOW, &quietSettings);
  errno = savedErrno;
}

const struct sigaction* Handler() {
  static struct sigaction action = [] {
    struct sigaction a {};
    a.sa_handler = RestoreAndRaise;
    sigemptyset(&a.sa_mask);
    return a;
  }();
  return &action;
}

// Echo off on the input terminal for the life of the object. A signal the program ignores stays
// ignored.
class TNoEcho {
 public:
  explicit TNoEcho(int fd) : fd_(fd) {
    if (tcgetattr(fd, &savedSettings) != 0) return;
    quietSettings = savedSettings;
    quietSettings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    savedFd = fd;
    for (size_t i = 0; i < std::size(kRestoreSignals); ++i) {
      sigaction(kRestoreSignals[i], nullptr, &programActions[i]);
      if (programActions[i].sa_handler != SIG_IGN)
        sigaction(kRestoreSignals[i], Handler(), nullptr);
    }
    active_ = tcsetattr(fd, TCSANOW, &quietSettings) == 0;
  }
  ~TNoEcho() {
    if (savedFd < 0) return;
    if (active_) tcsetattr(fd_, TCSANOW, &savedSettings);
    for (size_t i = 0; i < std::size(kRestoreSignals); ++i)
      sigaction(kRestoreSignals[i], &programActions[i], nullptr);
    savedFd = -1;
  }
  TNoEcho(const TNoEcho&) = delete;
  TNoEcho& operator=(const TNoEcho&) = delete;

 private:
  int fd_;
  bool active_ = false;
};

void Write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(outputFd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a prompt that cannot be seen still reads its answer
    done += static_cast<size_t>(n);
  }
}

// One line without its end; false at the end of input or on a read error.
bool ReadLine(std::string& line) {
  line.clear();
  for (;;) {
    char c = 0;
    const ssize_t n = read(inputFd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n' || c == '\r') return true;
    line += c;
  }
}

bool IsEscape(const std::string& line) { return !line.empty() && line[0] == kEscape; }

enum class TStep { Password, Choice, OK, Cancel };

// The password line: its text becomes the edit's text.
TStep AskPassword(TPasswordWindowController& controller) {
  std::string line;
  bool read = false;
  {
    TNoEcho quiet(inputFd);  // before the prompt: a user typing at once is not echoed
    Write("Password: ");
    read = ReadLine(line);
  }
  Write("\n");
  if (!read || IsEscape(line)) return TStep::Cancel;
  controller.EditChange(line);
  return TStep::Choice;
}

std::string ChoiceMenu(const TPasswordWindowController& controller) {
  std::string menu;
  if (controller.AddEnabled()) menu += "a: Add  ";
  if (controller.RemoveEnabled()) menu += "r: Remove  ";
  menu += "m: Remove all  ";
  if (controller.OKEnabled()) menu += "o or Enter: OK  ";
  menu += "c or Esc: Cancel  t: type a password\n> ";
  return menu;
}

TStep Choose(TPasswordWindowController& controller) {
  Write(ChoiceMenu(controller));
  std::string line;
  if (!ReadLine(line) || IsEscape(line)) return TStep::Cancel;
  const char choice = line.empty() ? '\n' : line[0];
  switch (choice) {
    case 'a': case 'A':
      if (!controller.AddEnabled()) break;
      controller.AddButtonClick();
      return TStep::Password;
    case 'r': case 'R':
      if (!controller.RemoveEnabled()) break;
      controller.RemoveButtonClick();
      return TStep::Password;
    case 'm': case 'M':
      controller.RemoveAllButtonClick();
      Write("All passwords removed.\n");
      return TStep::Choice;
    case 'o': case 'O': case '\n':
      if (!controller.OKEnabled()) return choice == '\n' ? TStep::Password : TStep::Choice;
      controller.OKButtonClick();
      return TStep::OK;
    case 'c': case 'C':
      return TStep::Cancel;
    case 't': case 'T':
      return TStep::Password;
    default:
      break;
  }
  Write("Not a choice now.\n");
  return TStep::Choice;
}

}  // namespace

void SetPasswordTerminal(int input, int output) {
  inputFd = input;
  outputFd = output;
}

bool PasswordWindowReachesUser() { return isatty(inputFd) == 1; }

bool ShowPasswordWindow(TPasswordWindowController& controller) {
  if (!PasswordWindowReachesUser()) return false;
  Write("Enter password\n");
  TStep step = TStep::Password;
  while (step != TStep::OK && step != TStep::Cancel)
    step = step == TStep::Password ? AskPassword(controller) : Choose(controller);
  return step == TStep::OK;
}

}  // namespace korvel::platform
