/*
 * Times an external program run once per filter bound and checks that its output is a single
 * count. OutputOf starts the program with posix_spawn, with its standard output sent into a pipe,
 * and reads everything it writes. CountIn then parses that output as one integer. TimedCountRuns
 * folds the counts into a checksum and returns the total time of all the runs.
 */
#include "bench/program_runs.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <stdexcept>

extern char** environ;

namespace korvel::bench {
namespace {

// The standard output of one run of program; raises unless it exits 0.
std::string OutputOf(const std::string& program, const std::vector<std::string>& arguments) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("cannot make a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  // The child closes both original pipe ends after dup2, so only its standard output refers to the
  // pipe.
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that read sees end-of-file once the child exits; otherwise
  // the loop would never end.
  close(pipeEnds[1]);
  std::string output;
  if (spawned == 0) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) output.append(buffer, size_t(got));
  }
  close(pipeEnds[0]);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);
  int status = 0;
  // A nonzero exit or a death by signal throws, with the captured output in the message.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(program + " failed (output: " + output + ")");
  return output;
}

int64_t CountIn(const std::string& output, const std::string& program) {
  int64_t count = 0;
  const char* end = output.data() + output.size();
  const auto [ptr, ec] = std::from_chars(output.data(), end, count);
  // Accepts a number followed by nothing or by one newline: "42\n" passes, "42 rows" throws.
  if (ec != std::errc() || (ptr != end && std::string(ptr, end) != "\n"))
    throw std::runtime_error(program + " printed no count: " + output);
  return count;
}

}  // namespace

std::string KorvelProgram() { return KORVEL_BENCH_KORVEL; }
std::string SqliteCountProgram() { return KORVEL_BENCH_SQLITE_COUNT; }

TSideResult TimedCountRuns(const std::string& program, const std::vector<int64_t>& bounds,
                           std::vector<std::string> (*argumentsFor)(const std::string& table,
                                                                    int64_t bound),
                           const std::string& table, int64_t rowsPerRun) {
  uint64_t check = 0;
  const double start = Now();
  for (int64_t bound : bounds)
    check = check * 1000003 +
            uint64_t(CountIn(OutputOf(program, argumentsFor(table, bound)), program));
  return {Now() - start, int64_t(bounds.size()) * rowsPerRun, check};
}

}  // namespace korvel::bench
