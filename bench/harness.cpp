/*
 * Runs each benchmark workload once per side, each in a separate child process, and prints the
 * results as one aligned table. RunParent prepares the folder and calls RunSide, which restarts
 * this executable with --side and a report path. In that child, RunChild runs RunEngineWorkload or
 * RunSqliteWorkload and writes a JSON object. ReadReport turns that file and the exit status into
 * a TSideReport, and PrintResult compares the two sides' operation counts and checksums. The bulk
 * load's two reports are taken once at the start, because every other workload copies the tables
 * it makes.
 */
#include "bench/harness.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "bench/workloads.h"
#include "engine/base/engine_settings.h"
#include "platform/process.h"

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Index 0 is the engine and index 1 is SQLite; each workload runs the engine side first.
const char* const kSides[] = {"engine", "sqlite"};

// The whole text must be a number, so "100k" is rejected because from_chars stops before the k.
int32_t ParseRows(const std::string& text) {
  int32_t rows = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rows);
  if (error != std::errc() || end != text.data() + text.size() || rows < 1 || rows > 10000000)
    throw std::invalid_argument("--rows wants a number from 1 to 10000000, not '" + text + "'");
  return rows;
}

// A number with a fixed count of decimals, independent of the C library's locale.
std::string Fixed(double value, int decimals) {
  // When the buffer is too small, to_chars fails and "?" is returned; Fixed(12.345, 1) gives
  // "12.3".
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::fixed, decimals);
  return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

// right pads on the left; Pad("7", 3, true) gives "  7". Text that is already too long comes back
// unchanged, which widens that row.
std::string Pad(const std::string& text, size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

// One side's result of one workload as the child reported it.
struct TSideReport {
  // Starts as false, so a report that was never read counts as a failure.
  bool Ok = false;
  std::string Error;
  double Seconds = 0;
  int64_t Operations = 0;
  uint64_t Check = 0;
  int64_t PeakKiB = 0;
  int64_t ScannedBytes = 0;  // the full scan's, see TSideResult
  double ReadBandwidth = 0;
};

TSideReport ReadReport(const std::string& file, int status) {
  TSideReport report;
  std::ifstream in(file);
  // With exceptions turned off, bad JSON parses to a discarded value, which is not an object, so
  // it is reported as missing.
  json data = in ? json::parse(in, nullptr, false) : json();
  if (!data.is_object()) {
    report.Error = "the child run ended with status " + std::to_string(status) + " and no report";
    return report;
  }
  // Counts as ok only when the report says so and the child also exited 0; missing keys take the
  // defaults given to value.
  report.Ok = data.value("ok", false) && status == 0;
  report.Error = data.value("error", std::string());
  if (!report.Ok && report.Error.empty()) report.Error = "status " + std::to_string(status);
  report.Seconds = data.value("seconds", 0.0);
  report.Operations = data.value("operations", int64_t(0));
  report.Check = data.value("check", uint64_t(0));
  report.PeakKiB = data.value("peak_kib", int64_t(0));
  report.ScannedBytes = data.value("scanned_bytes", int64_t(0));
  report.ReadBandwidth = data.value("read_bandwidth", 0.0);
  return report;
}

TSideReport RunSide(const TBenchOptions& options, const std::string& side,
                    const TWorkload& workload) {
  // One report file per side and workload; it is removed before the run, so a stale report is
  // never read, and removed again after reading.
  const std::string report = options.Dir + "/report_" + side + "_" + workload.Name + ".json";
  fs::remove(report);
  platform::ChildProcess child;
  // Every child gets every option; an empty page budget is passed as an empty argument, which
  // ParseOptions accepts.
  const std::vector<std::string> arguments = {
      "--side", side, "--workload", workload.Name, "--rows", std::to_string(options.Rows),
      "--order", options.Shuffled ? "shuffled" : "ascending", "--dir", options.Dir,
      "--report", report, "--page-budget", options.PageBudget};
  if (!child.Start(platform::ExecutablePath(), arguments)) {
    TSideReport failed;
    failed.Error = "cannot start the child run";
    return failed;
  }
  const int status = child.Wait();
  TSideReport result = ReadReport(report, status);
  fs::remove(report);
  return result;
}

// One width per column of the eight-column table.
const size_t kWidths[] = {20, 9, 12, 12, 8, 12, 12, 7};

// The first cell is left-aligned and the others right-aligned, except the last cell of a row with
// more than one, which is not padded; this lets a three-cell row carry a longer message.
void PrintRow(const std::vector<std::string>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i)
    line += (i ? "  " : "") + (i + 1 == cells.size() && i != 0 ? cells[i]
                                                              : Pad(cells[i], kWidths[i], i != 0));
  std::cout << line << std::endl;
}

// 1536 KiB gives "1.5".
std::string MiB(int64_t kib) { return Fixed(double(kib) / 1024.0, 1); }

// Below the full scan: the rate at which the engine's scan went through the data file's bytes,
// beside the rate at which the machine reads the same file, cached, with large reads.
void PrintScanRate(const TSideReport& engine) {
  // Only the engine's full scan reports bytes and bandwidth; any zero skips the line and so avoids
  // dividing by zero.
  if (engine.ScannedBytes <= 0 || engine.Seconds <= 0 || engine.ReadBandwidth <= 0) return;
  // For example, 100 MiB in 0.5 s is 200 MiB/s, and against a read rate of 400 MiB/s that prints
  // 50.0%.
  const double rate = double(engine.ScannedBytes) / engine.Seconds;
  const double mib = 1024.0 * 1024.0;
  std::cout << "    engine scan: " << Fixed(rate / mib, 0) << " MiB/s over "
            << MiB(engine.ScannedBytes / 1024) << " MiB of data file; cached sequential read: "
            << Fixed(engine.ReadBandwidth / mib, 0) << " MiB/s; scan/read = "
            << Fixed(100.0 * rate / engine.ReadBandwidth, 1) << "%" << std::endl;
}

// Prints one workload's row; returns false when it failed or the sides disagree.
bool PrintResult(const TWorkload& workload, const TSideReport& engine, const TSideReport& sqlite) {
  if (!engine.Ok || !sqlite.Ok) {
    PrintRow({workload.Title, "", engine.Ok ? Fixed(engine.Seconds * 1000, 1) : "failed",
              sqlite.Ok ? Fixed(sqlite.Seconds * 1000, 1) : "failed"});
    if (!engine.Ok) std::cout << "    engine: " << engine.Error << std::endl;
    if (!sqlite.Ok) std::cout << "    SQLite: " << sqlite.Error << std::endl;
    return false;
  }
  // The sides agree only when both the checksum and the operation count match; ratio is 0 when
  // SQLite took no measurable time.
  const bool same = engine.Check == sqlite.Check && engine.Operations == sqlite.Operations;
  const double ratio = sqlite.Seconds > 0 ? engine.Seconds / sqlite.Seconds : 0;
  PrintRow({workload.Title, std::to_string(engine.Operations), Fixed(engine.Seconds * 1000, 1),
            Fixed(sqlite.Seconds * 1000, 1), Fixed(ratio, 2), MiB(engine.PeakKiB),
            MiB(sqlite.PeakKiB), same ? "same" : "DIFFER"});
  PrintScanRate(engine);
  return same;
}

// The names of a --workload value: one name, all, or names separated by commas.
std::vector<std::string> WorkloadNames(const std::string& value) {
  // "a,b" gives {"a", "b"}, "a,,b" includes an empty name, and a value without commas gives
  // itself.
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t comma; (comma = value.find(',', start)) != std::string::npos; start = comma + 1)
    names.push_back(value.substr(start, comma - start));
  names.push_back(value.substr(start));
  return names;
}

// Keeps the order of Workloads(), not the order given, and lists a name given twice only once.
std::vector<const TWorkload*> Selected(const std::string& value) {
  const std::vector<std::string> names = WorkloadNames(value);
  std::vector<const TWorkload*> selected;
  for (const auto& w : Workloads())
    if (value == "all" || std::find(names.begin(), names.end(), w.Name) != names.end())
      selected.push_back(&w);
  return selected;
}

void PrintHeading(const TBenchOptions& options) {
  std::cout << "korvel_bench: " << options.Rows << " rows of 120 bytes (engine record size), "
            << (options.Shuffled ? "shuffled" : "ascending")
            << " Id order; primary index on Id, secondary ByName (String 40) and ByAmount "
               "(Integer)\n"
            << "SQLite " << sqlite3_libversion()
            << ": synchronous=OFF, rollback journal, default cache; Id INTEGER PRIMARY KEY\n"
            << "ratio = engine time / SQLite time (below 1: engine faster); peak = VmHWM of each "
               "side's own process\n"
            << "check = whether both sides' checksums of the rows read or left behind agree\n\n";
  PrintRow({"workload", "ops", "engine ms", "SQLite ms", "ratio", "engine MiB", "SQLite MiB",
            "check"});
}

}  // namespace

// Every option takes the next argument as its value, and a later repeat overrides an earlier one;
// --workload checks each name unless the whole value is "all".
TBenchOptions ParseOptions(const std::vector<std::string>& arguments) {
  TBenchOptions options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    if (i + 1 >= arguments.size()) throw std::invalid_argument(name + " wants a value");
    const std::string& value = arguments[++i];
    if (name == "--rows") {
      options.Rows = ParseRows(value);
    } else if (name == "--workload") {
      for (const std::string& one : WorkloadNames(value))
        if (value != "all" && !FindWorkload(one))
          throw std::invalid_argument("unknown workload '" + one + "'");
      options.Workload = value;
    } else if (name == "--order") {
      if (value != "ascending" && value != "shuffled")
        throw std::invalid_argument("--order wants ascending or shuffled");
      options.Shuffled = value == "shuffled";
    } else if (name == "--dir") {
      options.Dir = value;
    } else if (name == "--page-budget") {
      if (!value.empty() && !ParsePageCacheBudget(value))
        throw std::invalid_argument("--page-budget wants PAGES or SHARED,EXCLUSIVE");
      options.PageBudget = value;
    } else if (name == "--side") {
      if (value != kSides[0] && value != kSides[1])
        throw std::invalid_argument("--side wants engine or sqlite");
      options.Side = value;
    } else if (name == "--report") {
      options.Report = value;
    } else {
      throw std::invalid_argument("unknown option '" + name + "'");
    }
  }
  // A child needs exactly one workload: FindWorkload on the raw value fails for "all" or for a
  // comma list.
  if (!options.Side.empty() && (!FindWorkload(options.Workload) || options.Dir.empty()))
    throw std::invalid_argument("--side needs --workload NAME (one) and --dir DIR");
  return options;
}

std::string Usage() {
  std::string text =
      "usage: korvel_bench [--rows N] [--order ascending|shuffled] [--workload NAME] [--dir DIR]\n"
      "                    [--page-budget PAGES[,PAGES]]\n"
      "  --rows N         rows in the table (default 100000; e.g. 10000, 100000, 1000000)\n"
      "  --order ORDER    Id order of the bulk load (default ascending); shuffled leaves the\n"
      "                   engine's records in another order than its primary index\n"
      "  --workload NAME  one workload, several separated by commas, or all (default)\n"
      "  --dir DIR        folder for the tables (default: a temporary folder, removed after)\n"
      "  --page-budget B  the engine's page budget: PAGES, or SHARED,EXCLUSIVE (default: the\n"
      "                   engine's own)\n"
      "workloads:\n";
  for (const auto& w : Workloads()) {
    text += "  " + Pad(w.Name, 16, false) + " engine: " + w.Engine + "\n" +
            std::string(19, ' ') + "SQLite: " + w.Sqlite + "\n";
    // An empty Missing text marks a workload that is available; otherwise the text explains why it
    // is not.
    if (*w.Missing) text += std::string(19, ' ') + w.Missing + "\n";
  }
  return text;
}

// Any std::exception becomes ok false with its message; peak memory is recorded either way, after
// the workload, and the exit status mirrors ok.
int RunChild(const TBenchOptions& options) {
  json out = {{"side", options.Side}, {"workload", options.Workload}};
  try {
    const TWorkload* workload = FindWorkload(options.Workload);
    if (*workload->Missing) throw std::runtime_error(workload->Missing);
    TBenchContext context;
    context.Rows = options.Rows;
    context.Shuffled = options.Shuffled;
    context.Dir = options.Dir;
    context.PageBudget = options.PageBudget;
    const TSideResult result = options.Side == "engine"
                                   ? RunEngineWorkload(workload->Id, context)
                                   : RunSqliteWorkload(workload->Id, context);
    out["ok"] = true;
    out["seconds"] = result.Seconds;
    out["operations"] = result.Operations;
    out["check"] = result.Check;
    // Only the full scan reports scanned bytes; for the others the keys are left out, and
    // ReadReport falls back to 0.
    if (result.ScannedBytes > 0) {
      out["scanned_bytes"] = result.ScannedBytes;
      out["read_bandwidth"] = result.ReadBandwidth;
    }
  } catch (const std::exception& e) {
    out["ok"] = false;
    out["error"] = e.what();
  }
  out["peak_kib"] = PeakMemoryKiB();
  if (options.Report.empty()) {
    std::cout << out.dump() << std::endl;
  } else {
    std::ofstream file(options.Report);
    file << out.dump() << "\n";
  }
  return out["ok"].get<bool>() ? 0 : 1;
}

int RunParent(const TBenchOptions& given) {
  TBenchOptions options = given;
  const bool temporary = options.Dir.empty();
  // The folder name includes the process id, so concurrent runs use different folders.
  if (temporary)
    options.Dir = (fs::temp_directory_path() /
                   ("korvel_bench_" + std::to_string(platform::CurrentProcessId()))).string();
  fs::create_directories(options.Dir);
  // An absolute path means the children's tables and reports do not depend on their working
  // directory.
  options.Dir = fs::absolute(options.Dir).string();

  PrintHeading(options);
  bool allGood = true;
  // The bulk load makes the base tables, so it runs first whether selected or not.
  const TWorkload& load = Workloads().front();
  const TSideReport engineLoad = RunSide(options, kSides[0], load);
  const TSideReport sqliteLoad = RunSide(options, kSides[1], load);
  bool loadListed = false;
  for (const TWorkload* w : Selected(options.Workload)) {
    if (w->Id == TWorkloadId::BulkLoad) {
      // PrintResult comes before && so it still runs once allGood is false.
      allGood = PrintResult(*w, engineLoad, sqliteLoad) && allGood;
      loadListed = true;
    } else if (*w->Missing) {
      // An unavailable workload shows its reason in the ops column and does not affect the exit
      // status.
      PrintRow({w->Title, "", w->Missing});
    } else {
      const TSideReport engine = RunSide(options, kSides[0], *w);
      const TSideReport sqlite = RunSide(options, kSides[1], *w);
      allGood = PrintResult(*w, engine, sqlite) && allGood;
    }
  }
  if (!loadListed && (!engineLoad.Ok || !sqliteLoad.Ok)) {  // the cause of the failures above
    PrintResult(load, engineLoad, sqliteLoad);
    allGood = false;
  }
  // Only a temporary folder is removed; a folder given with --dir keeps its tables.
  if (temporary) fs::remove_all(options.Dir);
  return allGood ? 0 : 1;
}

}  // namespace korvel::bench
