// Child processes and process identity on Windows.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdlib>

#include "platform/os_error.h"
#include "platform/process.h"

namespace korvel::platform {
namespace {

// One argument as the C run-time's command-line parser will split it back: quoted when empty or
// holding blanks or quotes; inside quotes, backslashes are literal except before a quote, where
// each is doubled and the quote itself escaped.
std::string QuoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
    return argument;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"')
      quoted.append(backslashes * 2 + 1, '\\');
    else
      quoted.append(backslashes, '\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(backslashes * 2, '\\');  // the closing quote must stay a quote
  quoted += '"';
  return quoted;
}

}  // namespace

void SetEnvironmentValue(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());  // the C run-time's copy, which getenv reads
}

std::string ExecutablePath() {
  std::string buffer(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    if (n < buffer.size()) return buffer.substr(0, n);
    buffer.resize(buffer.size() * 2);  // the name was cut: try a larger buffer
  }
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

struct ChildProcess::Impl {
  HANDLE process = nullptr;
  DWORD id = 0;

  // The exit code of the ended process (-1 when it cannot be had); the handle is closed.
  int Reap() {
    DWORD code = 0;
    const bool got = GetExitCodeProcess(process, &code);
    if (!got) SetLastOsError(GetLastError());
    CloseHandle(process);
    process = nullptr;
    id = 0;
    return got ? static_cast<int>(code) : -1;
  }
};

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}

ChildProcess::~ChildProcess() {
  if (impl_->process) Wait();
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingDirectory) {
  std::string commandLine = QuoteArgument(program);
  for (const auto& argument : arguments) commandLine += " " + QuoteArgument(argument);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info = {};
  // Handles are inherited so that the standard streams reach the child; the platform's own file
  // handles are created non-inheritable.
  if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup,
                      &info)) {
    SetLastOsError(GetLastError());
    return false;
  }
  CloseHandle(info.hThread);
  impl_->process = info.hProcess;
  impl_->id = info.dwProcessId;
  return true;
}

uint32_t ChildProcess::Id() const { return impl_->id; }

int ChildProcess::Wait() {
  if (!impl_->process) return -1;
  if (WaitForSingleObject(impl_->process, INFINITE) == WAIT_OBJECT_0) return impl_->Reap();
  SetLastOsError(GetLastError());
  CloseHandle(impl_->process);
  impl_->process = nullptr;
  impl_->id = 0;
  return -1;
}

std::optional<int> ChildProcess::WaitFor(int timeoutMs) {
  if (!impl_->process) return std::nullopt;
  const DWORD waited = WaitForSingleObject(impl_->process, DWORD(timeoutMs > 0 ? timeoutMs : 0));
  if (waited == WAIT_OBJECT_0) return impl_->Reap();
  if (waited == WAIT_TIMEOUT) return std::nullopt;
  return Wait();  // the wait failed: Wait gives the handle up as it does on a failure
}

bool ChildProcess::Terminate() {
  if (!impl_->process) return false;
  if (TerminateProcess(impl_->process, kTerminatedExitCode)) return true;
  SetLastOsError(GetLastError());
  return false;
}

}  // namespace korvel::platform
