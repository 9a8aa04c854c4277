#include "cli/program.h"

#include <algorithm>
#include <exception>
#include <ios>
#include <optional>
#include <ostream>
#include <string>

#include "cli/commands.h"
#include "cli/messages.h"
#include "cli/output.h"
#include "engine/base/engine_settings.h"
#include "engine/base/errors.h"
#include "engine/base/file_session.h"

namespace korvel::cli {
namespace {

void WriteUsage(std::ostream& s) {
  s << "usage: korvel [--page-budget PAGES[,PAGES]] COMMAND [ARGUMENTS]\n\ncommands:\n";
  size_t width = 0;
  for (const TCommand& command : Commands()) width = std::max(width, command.Synopsis.size());
  for (const TCommand& command : Commands()) {
    s << "  " << command.Synopsis << std::string(width + 2 - command.Synopsis.size(), ' ')
      << command.Summary << "\n";
  }
  s << "\nTABLE is the path of a table, with or without extension. SELECTION picks rows in an\n"
       "index's order: --index NAME, --from VALUE, --to VALUE (a range on its first field),\n"
       "--filter TEXT (a filter expression) with --filter-options LIST.\n"
       "--page-budget sets the index pages a table's caches may hold beyond their own small\n"
       "room: one number for shared and exclusive opens, or SHARED,EXCLUSIVE (more: faster on\n"
       "large tables, fewer: less memory).\n"
       "Run \"korvel COMMAND --help\" for the options of a command.\n";
}

void WriteCommandUsage(std::ostream& s, const TCommand& command) {
  s << "usage: korvel " << command.Synopsis << "\n" << command.Summary << "\n";
  if (!command.Arguments.Options.empty()) s << "\noptions:\n";
  for (const TOptionSpec& option : command.Arguments.Options) s << "  " << option.Help << "\n";
}

const TCommand* FindCommand(const std::string& name) {
  for (const TCommand& command : Commands())
    if (command.Name == name) return &command;
  return nullptr;
}

bool AsksForHelp(const std::string& word) { return word == "--help" || word == "-h"; }

// Starts the engine for the run unless it is running already.
class TEngineRun {
 public:
  TEngineRun() : started_(!EngineInitialized()) {
    if (started_) InitializeEngine();
  }
  ~TEngineRun() {
    if (started_) FinalizeEngine();
  }
  TEngineRun(const TEngineRun&) = delete;
  TEngineRun& operator=(const TEngineRun&) = delete;

 private:
  bool started_;
};

// Writes a failure of command to err: the message, then korvel's own lines for an engine error.
void ReportFailure(const std::string& message, const std::vector<std::string>& details,
                   const std::string& command, std::ostream& err) {
  err << "korvel " << command << ": " << WithShortValues(message) << "\n";
  for (const std::string& line : details) err << "  " << WithShortValues(line) << "\n";
}

// Runs the command with the engine started. An engine error is reported here, while the engine's
// session still holds the error's context.
int RunWithEngine(const TCommand& command, const TArgs& args, std::ostream& out,
                  std::ostream& err) {
  TEngineRun engine;
  TCommandContext context{out, err};
  try {
    return command.Run(args, context);
  } catch (const EKORVELEngineError& e) {
    const TFailureContext failure{command.Name,
                                  args.Positional().empty() ? "" : args.Positional(0)};
    ReportFailure(e.what(), EngineErrorDetails(e, failure), command.Name, err);
  }
  return kExitFailure;
}

int RunCommand(const TCommand& command, const std::vector<std::string>& words, std::ostream& out,
               std::ostream& err) {
  try {
    for (const std::string& word : words) {
      if (word == "--") break;
      if (AsksForHelp(word)) {
        WriteCommandUsage(out, command);
        return kExitSuccess;
      }
    }
    return RunWithEngine(command, ParseArgs(words, command.Arguments), out, err);
  } catch (const TUsageError& e) {
    ReportFailure(e.what(), {}, command.Name, err);
    WriteCommandUsage(err, command);
    return kExitUsage;
  } catch (const TOutputError&) {
    throw;  // reported once for the whole run, by RunKorvel
  } catch (const std::ios_base::failure&) {
    throw;  // only the checked output raises these: a write after its failure
  } catch (const std::exception& e) {
    // The run-time library's errors and TInputError carry their message.
    ReportFailure(e.what(), {}, command.Name, err);
  }
  return kExitFailure;
}

// Takes the program's own options off the front of words and applies them; false (with the
// message written) for a bad one.
bool ApplyProgramOptions(std::vector<std::string>& words, std::ostream& err) {
  const std::string option = "--page-budget";
  while (!words.empty() && words.front().rfind(option, 0) == 0) {
    std::string value;
    size_t used = 1;
    if (words.front() == option && words.size() > 1) {
      value = words[1];
      used = 2;
    } else if (words.front().size() > option.size() && words.front()[option.size()] == '=') {
      value = words.front().substr(option.size() + 1);
    } else if (words.front() != option) {
      break;  // another word that starts the same way: not this option
    }
    const std::optional<TPageCacheBudget> budget = ParsePageCacheBudget(value);
    if (!budget) {
      err << WithShortValues("korvel: --page-budget wants PAGES or SHARED,EXCLUSIVE (numbers of "
                             "pages up to " + std::to_string(kMaxPageCacheBudget) + "), not '" +
                             value + "'") << "\n";
      return false;
    }
    SetPageCacheBudget(*budget);
    words.erase(words.begin(), words.begin() + std::ptrdiff_t(used));
  }
  return true;
}

// Gives the engine's settings back as they were when the run began, so that a run inside a
// longer-lived process (the tests) leaves no setting behind.
class TSettingsScope {
 public:
  TSettingsScope() : budget_(PageCacheBudget()) {}
  ~TSettingsScope() { SetPageCacheBudget(budget_); }
  TSettingsScope(const TSettingsScope&) = delete;
  TSettingsScope& operator=(const TSettingsScope&) = delete;

 private:
  TPageCacheBudget budget_;
};

int RunWords(std::vector<std::string> words, std::ostream& out, std::ostream& err) {
  TSettingsScope settings;
  if (!ApplyProgramOptions(words, err)) {
    WriteUsage(err);
    return kExitUsage;
  }
  if (words.empty()) {
    err << "korvel: no command given\n";
    WriteUsage(err);
    return kExitUsage;
  }
  const std::string& name = words.front();
  if (AsksForHelp(name) || name == "help") {
    WriteUsage(out);
    return kExitSuccess;
  }
  const TCommand* command = FindCommand(name);
  if (!command) {
    err << WithShortValues("korvel: unknown command '" + name + "'") << "\n";
    WriteUsage(err);
    return kExitUsage;
  }
  return RunCommand(*command, std::vector<std::string>(words.begin() + 1, words.end()), out, err);
}

}  // namespace

int RunKorvel(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  // Every write to out goes through one checked stream: a failed write stops the command, and
  // the final flush shows a failure that the target's buffer held back.
  TCheckedOutput checked(out);
  try {
    const int status = RunWords(words, checked.Stream(), err);
    checked.Finish();
    return status;
  } catch (const TOutputError&) {
  } catch (const std::ios_base::failure&) {
  }
  err << "korvel: "
      << (checked.Failure().empty() ? "the output could not be written" : checked.Failure())
      << "\n";
  return kExitFailure;
}

}  // namespace korvel::cli
