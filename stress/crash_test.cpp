// Writers, exclusive imports and repairs ended at random moments, as a crash ends them (SIGKILL on
// Linux, TerminateProcess on Windows). After each kill, korvel verify either calls the table clean
// (and then every index holds exactly the rows the change logs allow) or names the damage, in
// which case korvel repair ends clean; either way no change that a worker logged as done is lost
// and no row holds anything but a logged value (a change the kill cut off is there wholly, Blob
// value included, or not at all).
//
// KORVEL_CRASH_KILLS sets the number of kills (the build's default: KORVEL_CRASH_DEFAULT_KILLS,
// else 24); KORVEL_CRASH_SEED replays a run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/program.h"
#include "components/session.h"
#include "components/session_list.h"
#include "platform/process.h"
#include "stress/change_log.h"
#include "stress/stress_table.h"
#include "stress/stress_worker.h"
#include "testing/child.h"
#include "testing/temp_dir.h"

namespace korvel::stress {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKillsPerTable = 40;  // then a fresh table, so that each check stays short
constexpr int32_t kFirstImportId = 5000;  // import i adds the keys of "worker" kFirstImportId + i
constexpr int kGuardSeconds = 120;

// A worker with no end of its own: the test kills it. Its error, if it meets one, goes to
// LOG.error so that the test stops waiting for its log.
KORVEL_CHILD(crash_work) {
  korvel::testing::EndIfStillRunningAfter(kGuardSeconds);
  TWorkerOptions options;
  options.Table = args.at(0);
  options.Worker = std::stoi(args.at(1));
  options.Log = args.at(2);
  options.Seed = static_cast<uint32_t>(std::stoul(args.at(3)));
  options.Filtered = args.at(4) == "filtered";
  options.Seconds = kGuardSeconds;
  try {
    RunWorker(options);
  } catch (const std::exception& e) {
    std::ofstream(options.Log + ".error") << e.what();
    throw;
  }
  return 0;
}

// The korvel program in a child process, so that it can be killed.
KORVEL_CHILD(crash_korvel) {
  korvel::testing::EndIfStillRunningAfter(kGuardSeconds);
  std::ostringstream out, err;
  return cli::RunKorvel(args, out, err);
}

int Setting(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

int64_t FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? int64_t(in.tellg()) : 0;
}

bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

struct TRun {
  int status;
  std::string out;
};

TRun Korvel(const std::vector<std::string>& words) {
  std::ostringstream out, err;
  const int status = cli::RunKorvel(words, out, err);
  return {status, out.str() + err.str()};
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    components::ShutdownSessions();
    components::DefaultSession().MakeCurrent();
    seed_ = static_cast<uint32_t>(Setting("KORVEL_CRASH_SEED", int(std::random_device()() >> 1)));
    random_.seed(seed_);
    std::cout << "crash test seed " << seed_ << " (KORVEL_CRASH_SEED replays it)\n";
  }
  void TearDown() override { components::ShutdownSessions(); }

  int Roll(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }
  void SleepMicroseconds(int us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

  void NewTable(int round) {
    table_ = dir_.File("T" + std::to_string(round));
    CreateStressTable(table_);
    logs_.clear();
  }

  // Starts a worker and kills it once its log has grown by a random number of lines, a moment
  // later (a few microseconds to a few milliseconds: inside or between the engine's writes).
  void KillWorker(int instance) {
    const std::string log = table_ + "-w" + std::to_string(instance) + ".log";
    std::ofstream(log, std::ios::binary).flush();
    logs_.push_back(log);
    auto child = korvel::testing::StartChild(
        "crash_work", {table_, std::to_string(instance), log, std::to_string(random_()),
                       Roll(2) ? "filtered" : "plain"});
    const int64_t lines = 1 + Roll(60);
    const auto guard = Clock::now() + std::chrono::seconds(kGuardSeconds);
    while (FileSize(log) < lines * 30 && !FileExists(log + ".error") && Clock::now() < guard)
      SleepMicroseconds(200);
    SleepMicroseconds(Roll(3000));
    child->Terminate();
    child->Wait();
    ASSERT_FALSE(FileExists(log + ".error")) << "worker " << instance << " failed";
    ++killed_[0];
  }

  // Runs a korvel command in a child and kills it after a random part of span, the time the last
  // whole run of the same command took (grown after each kill, so that kills reach the end of the
  // work too). Returns whether the command ended on its own with 0.
  bool KillKorvel(const std::vector<std::string>& words, double& span) {
    auto child = korvel::testing::StartChild("crash_korvel", words);
    const auto start = Clock::now();
    SleepMicroseconds(int(span * 1e6 * Roll(1000) / 1000.0));
    child->Terminate();
    const int status = child->Wait();
    if (status == 0) span = std::chrono::duration<double>(Clock::now() - start).count();
    else span *= 1.25;
    return status == 0;
  }

  // An exclusive import of fresh rows, killed: each row may be there or not (as an unfinished
  // change may be: see CheckTable).
  void KillImport(int instance) {
    const int32_t first = (kFirstImportId + instance) * kKeysPerWorker + 1;
    const int rows = 100 + Roll(300);
    const std::string csv = table_ + "-i" + std::to_string(instance) + ".csv";
    const std::string log = csv + ".log";
    {
      std::ofstream out(csv, std::ios::binary);
      TChangeLog begun(log);
      out << "Id,Name,Qty,Notes\n";
      for (int32_t key = first; key < first + rows; ++key) {
        const std::string name = "imp" + std::to_string(Roll(1000));
        const int32_t qty = Roll(1000);
        const std::string notes = "imported row " + std::to_string(key) + std::string(Roll(300), 'x');
        out << key << "," << name << "," << qty << "," << notes << "\n";
        begun.Begin(TChange::Append, key, RowHash(name, qty, notes), FieldsHash(name, qty));
      }
    }
    logs_.push_back(log);
    if (KillKorvel({"import", table_, csv, "--exclusive"}, importSpan_)) {
      const TExpectedRows expected = ReplayLogs({log});
      TChangeLog done(log);
      for (const auto& [key, row] : expected) done.Done(TChange::Append, key, *row.PendingHash);
      ++unkilled_;
    } else {
      ++killed_[1];
    }
  }

  int Kills() const { return killed_[0] + killed_[1] + killed_[2]; }

  void KillRepair() {
    if (KillKorvel({"repair", table_}, repairSpan_)) ++unkilled_;
    else ++killed_[2];
  }

  // What a kill leaves: verify names any damage (and does not crash), repair mends it, and the
  // rows are what the logs allow. The begun changes are then settled in a log of their own, so
  // that later checks are exact about them.
  void CheckAfterKill(const std::string& what) {
    SCOPED_TRACE(what + ", seed " + std::to_string(seed_));
    const TRun verify = Korvel({"verify", table_});
    TRun repair{0, {}};
    if (verify.status != 0) {
      ++damaged_;
      repair = Korvel({"repair", table_});
      ASSERT_EQ(repair.status, 0) << verify.out << repair.out;
      const TRun again = Korvel({"verify", table_});
      ASSERT_EQ(again.status, 0) << "repair did not end clean:\n" << repair.out << again.out;
    }
    std::vector<std::string> differences;
    try {
      differences = CheckTable(table_, ReplayLogs(logs_), true);
    } catch (const std::exception& e) {
      differences.push_back(e.what());
    }
    ASSERT_TRUE(differences.empty())
        << (verify.status == 0 ? "verify called the table clean, but:\n"
                               : "after repair:\n" + verify.out + repair.out)
        << ::testing::PrintToString(differences);
    SettleBegunChanges();
  }

  void SettleBegunChanges() {
    const TExpectedRows expected = ReplayLogs(logs_);
    const std::map<int32_t, TRowHashes> rows = ReadRows(table_, kIndexNames[0]);
    const std::string log = table_ + "-settled" + std::to_string(settled_++) + ".log";
    TChangeLog settle(log);
    for (const auto& [key, row] : expected) {
      if (!row.Pending) continue;
      const auto found = rows.find(key);
      if (found == rows.end()) {
        settle.Done(TChange::Delete, key);
        continue;
      }
      settle.Done(TChange::Modify, key, found->second.Row);
    }
    logs_.push_back(log);
  }

  korvel::testing::TempDir dir_;
  uint32_t seed_ = 0;
  std::mt19937 random_;
  std::string table_;
  std::vector<std::string> logs_;
  double importSpan_ = 0.05;  // seconds; each unkilled run sets it anew
  double repairSpan_ = 0.05;
  int killed_[3] = {0, 0, 0};  // workers, imports, repairs
  int unkilled_ = 0;
  int damaged_ = 0;
  int settled_ = 0;
};

TEST_F(CrashTest, KillsLoseNoReportedChangeAndRepairEndsClean) {
  const int kills = Setting("KORVEL_CRASH_KILLS", Setting("KORVEL_CRASH_DEFAULT_KILLS", 24));
  for (int i = 0; Kills() < kills && !HasFatalFailure(); ++i) {
    if (i % kKillsPerTable == 0) NewTable(i / kKillsPerTable);
    const int kind = Roll(6);
    if (kind < 4) KillWorker(i + 1);
    else if (kind == 4) KillImport(i);
    else KillRepair();
    if (HasFatalFailure()) break;
    CheckAfterKill("kill " + std::to_string(i + 1) + (kind < 4 ? " (worker)" : kind == 4 ? " (import)" : " (repair)"));
  }
  std::cout << "crash test: " << killed_[0] << " workers, " << killed_[1] << " imports and "
            << killed_[2] << " repairs killed (" << unkilled_ << " runs ended before their kill); "
            << damaged_ << " times verify named damage and repair mended it\n";
}

}  // namespace
}  // namespace korvel::stress
