/*
 * Lets a test executable run parts of itself as child processes. RegisterChild fills a
 * process-wide map from name to function, and KORVEL_CHILD calls it during static initialisation.
 * StartChild restarts the executable with the child flag, the name and the arguments.
 * RunChildIfAsked, called with main's argv, finds the function and turns its result or an
 * exception into the exit code.
 */
#include "testing/child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "platform/os_error.h"

namespace korvel::testing {
namespace {

// A function-local static is built on first use, so registrations from other translation units
// work whatever their initialisation order.
std::map<std::string, ChildFunction>& Registry() {
  static std::map<std::string, ChildFunction> registry;
  return registry;
}

constexpr const char* kChildFlag = "--korvel-child";

}  // namespace

bool RegisterChild(const std::string& name, ChildFunction function) {
  // Registering a name again replaces the earlier function.
  Registry()[name] = std::move(function);
  return true;
}

std::unique_ptr<platform::ChildProcess> StartChild(const std::string& name,
                                                   const std::vector<std::string>& args) {
  std::vector<std::string> all{kChildFlag, name};
  all.insert(all.end(), args.begin(), args.end());
  auto child = std::make_unique<platform::ChildProcess>();
  // Wine now and then fails to create a process under load; a start is tried a few times before
  // the test fails, so that the test is about the child's work, not the host's process table.
  constexpr int kStartAttempts = 5;
  // Waits 200, 400, 600 and 800 ms between attempts. After the fifth failure the test is marked
  // failed and the child is returned unstarted.
  for (int attempt = 1; !child->Start(platform::ExecutablePath(), all); ++attempt) {
    std::fprintf(stderr, "cannot start child %s (attempt %d, error %u)\n", name.c_str(), attempt,
                 unsigned(platform::LastOsError()));
    if (attempt == kStartAttempts) {
      ADD_FAILURE() << "cannot start child " << name;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
  }
  return child;
}

void EndIfStillRunningAfter(int seconds) {
  std::thread([seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::fprintf(stderr, "child still running after %d s: ended\n", seconds);
    // std::_Exit skips destructors and atexit handlers, so cleanup that is itself stuck cannot
    // keep the child alive.
    std::_Exit(kChildHung);
  }).detach();
}

bool RunChildIfAsked(int argc, char** argv, int& exitCode) {
  // argv[1] must be the flag and argv[2] the name; anything else is the normal test run.
  if (argc < 3 || std::string(argv[1]) != kChildFlag) return false;
  auto it = Registry().find(argv[2]);
  if (it == Registry().end()) {
    // 125: no child is registered under that name.
    exitCode = 125;
    return true;
  }
  std::vector<std::string> args(argv + 3, argv + argc);
  try {
    exitCode = it->second(args);
  } catch (const std::exception& e) {
    fprintf(stderr, "child %s: %s\n", argv[2], e.what());
    // 124: the function threw a std::exception; the message goes to stderr.
    exitCode = 124;
  }
  return true;
}

}  // namespace korvel::testing
