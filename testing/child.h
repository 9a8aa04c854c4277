// Child processes for multi-process tests: a test executable re-starts itself with
// "--korvel-child NAME ARGS..." and the registered function NAME runs in the child.
//
// Register a child function at namespace scope:
//   KORVEL_CHILD(append_rows) { ... return 0; }   // args: const std::vector<std::string>&
// and start it from a test with StartChild("append_rows", {"table", "100"}).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace korvel::testing {

using ChildFunction = std::function<int(const std::vector<std::string>& args)>;

// Registers a child function under name; returns true (for static registration).
bool RegisterChild(const std::string& name, ChildFunction function);
// Starts this executable as a child running the named function. Fails the test when it cannot.
std::unique_ptr<platform::ChildProcess> StartChild(const std::string& name,
                                                   const std::vector<std::string>& args);
// Exit code of a child that was still running when its time ran out (see EndIfStillRunningAfter).
inline constexpr int kChildHung = 123;
// Guards a child whose work could hang: if it still runs after `seconds`, it ends at once with
// kChildHung, so the test waiting for it fails instead of waiting for ever. Choose a limit far
// above the work's usual time: it is a guard, not a measure.
void EndIfStillRunningAfter(int seconds);

// Runs the child mode when argv asks for it; returns true and sets exitCode if it did.
bool RunChildIfAsked(int argc, char** argv, int& exitCode);

}  // namespace korvel::testing

#define KORVEL_CHILD_CAT2(a, b) a##b
#define KORVEL_CHILD_CAT(a, b) KORVEL_CHILD_CAT2(a, b)
#define KORVEL_CHILD(name)                                                               \
  static int korvel_child_##name(const std::vector<std::string>& args);                 \
  [[maybe_unused]] static const bool KORVEL_CHILD_CAT(korvel_child_registered_, name) = \
      ::korvel::testing::RegisterChild(#name, korvel_child_##name);                     \
  static int korvel_child_##name([[maybe_unused]] const std::vector<std::string>& args)
