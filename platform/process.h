// Starting child processes (tests run helper processes of their own executable) and the
// current process's own path and id.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::platform {

// The full path of the running executable.
std::string ExecutablePath();
uint32_t CurrentProcessId();
// Sets a variable of the process's environment (seen by getenv and by children started later);
// an empty value removes it.
void SetEnvironmentValue(const std::string& name, const std::string& value);

// The exit code TerminateProcess gives a child ended by ChildProcess::Terminate on Windows.
inline constexpr uint32_t kTerminatedExitCode = 137;

class ChildProcess {
 public:
  ChildProcess();
  ~ChildProcess();  // waits for the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts program with the arguments (argv[1..]) in workingDirectory (empty: this process's
  // own); standard streams are inherited. False when it could not start (LastOsError tells why).
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& workingDirectory = {});
  // The child's process id while it has not been waited for; 0 before Start and after.
  uint32_t Id() const;
  // Waits for the end; returns the exit code, or -1 when the child could not be waited for
  // (on POSIX also when a signal ended it).
  int Wait();
  // Waits at most timeoutMs (a guard against a hang, not a measure): the exit code as Wait gives
  // it when the child ended by then, else nullopt and the child still runs. Nullopt too when
  // there is no child to wait for.
  std::optional<int> WaitFor(int timeoutMs);
  // Ends the child at once, as a crash would (SIGKILL; TerminateProcess with kTerminatedExitCode),
  // without waiting for it. False when it could not be ended (not started, or already waited for).
  bool Terminate();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::platform
