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
};

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}

ChildProcess::~ChildProcess() {
  if (impl_->process) Wait();
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments) {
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
                      nullptr, &startup, &info)) {
    SetLastOsError(GetLastError());
    return false;
  }
  CloseHandle(info.hThread);
  impl_->process = info.hProcess;
  return true;
}

int ChildProcess::Wait() {
  if (!impl_->process) return -1;
  DWORD code = 0;
  bool waited = WaitForSingleObject(impl_->process, INFINITE) == WAIT_OBJECT_0 &&
                GetExitCodeProcess(impl_->process, &code);
  if (!waited) SetLastOsError(GetLastError());
  CloseHandle(impl_->process);
  impl_->process = nullptr;
  return waited ? static_cast<int>(code) : -1;
}

bool ChildProcess::Terminate() {
  if (!impl_->process) return false;
  if (TerminateProcess(impl_->process, kTerminatedExitCode)) return true;
  SetLastOsError(GetLastError());
  return false;
}

}  // namespace korvel::platform
