// Child processes and process identity on POSIX.
#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "platform/posix/errno_map.h"

// The process's environment, handed to every child as it is, so values changed through
// SetEnvironmentValue reach children started afterwards.
extern char** environ;

namespace korvel::platform {

// An empty value removes the variable, so a variable cannot be set to an empty text through this
// call.
void SetEnvironmentValue(const std::string& name, const std::string& value) {
  if (value.empty()) {
    unsetenv(name.c_str());
  } else {
    setenv(name.c_str(), value.c_str(), 1);
  }
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  // readlink does not end the text with a zero byte, so the string is built from the returned
  // length; a failure gives an empty path.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

namespace {

// How often WaitFor checks the child, so an ended child is seen at most about this late.
constexpr auto kWaitPoll = std::chrono::milliseconds(10);

// The exit code of an ended child, -1 when a signal ended it.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

struct ChildProcess::Impl {
  pid_t pid = 0;

  // waitpid, again when a signal interrupts it.
  pid_t Reap(int& status, int options) const {
    pid_t r;
    // A signal may interrupt waitpid, which is then simply called again; other failures come back
    // as a negative result.
    do {
      r = waitpid(pid, &status, options);
    } while (r < 0 && errno == EINTR);
    return r;
  }
};

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}

ChildProcess::~ChildProcess() {
  // A child never waited for is reaped here, so destroying the object blocks until that child has
  // ended.
  if (impl_->pid > 0) Wait();
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingDirectory) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The spawn calls return their error instead of setting errno.
  const auto fail = [](int error) {
    SetLastOsError(WindowsErrorFromErrno(error));
    return false;
  };
  posix_spawn_file_actions_t actions;
  if (const int error = posix_spawn_file_actions_init(&actions)) return fail(error);
  pid_t pid = 0;
  // The directory change runs in the child before the program starts; with no directory given the
  // child keeps the parent's.
  int error = workingDirectory.empty()
                  ? 0
                  : posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  // The program path is used as given, with no search of PATH, and it is also the child's first
  // argument.
  if (error == 0) error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  // The file actions are released whether or not the spawn succeeded.
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return fail(error);
  impl_->pid = pid;
  return true;
}

uint32_t ChildProcess::Id() const { return impl_->pid > 0 ? static_cast<uint32_t>(impl_->pid) : 0; }

int ChildProcess::Wait() {
  if (impl_->pid <= 0) return -1;
  int status = 0;
  const pid_t r = impl_->Reap(status, 0);
  // The id is dropped even when waitpid fails, so a second Wait, and the destructor, return at
  // once.
  impl_->pid = 0;
  return r < 0 ? -1 : ExitCodeOf(status);
}

std::optional<int> ChildProcess::WaitFor(int timeoutMs) {
  if (impl_->pid <= 0) return std::nullopt;
  // With a timeout of 0 the child is checked once and std::nullopt comes back if it is still
  // running.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t r = impl_->Reap(status, WNOHANG);
    if (r != 0) {  // ended, or not ours to wait for any more
      impl_->pid = 0;
      return r < 0 ? -1 : ExitCodeOf(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kWaitPoll);
  }
}

bool ChildProcess::Terminate() {
  // The child is only sent SIGKILL here; its id stays set, so Wait or the destructor still reaps
  // it.
  return impl_->pid > 0 && kill(impl_->pid, SIGKILL) == 0;
}

}  // namespace korvel::platform
