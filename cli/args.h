// The korvel program's small command-line parser.
//
// A command line is "korvel COMMAND [ARGUMENTS]". Each command declares its options; the parser
// turns the words after the command into positional arguments and option values. An option is
// "--name" followed by as many values as it declares (one value may also be given as
// "--name=value"); "--" ends the options. Every misuse raises TUsageError, which the program
// reports with the command's usage text and exit status 2.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::cli {

class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TOptionSpec {
  std::string Name;    // without the leading "--"
  int ValueCount = 0;  // 0 for a flag
  std::string Help;    // "--name VALUE  what it does", shown in the usage text
};

struct TArgumentSpec {
  std::vector<TOptionSpec> Options;
  size_t MinPositional = 0;
  size_t MaxPositional = 0;
};

class TArgs {
 public:
  const std::vector<std::string>& Positional() const { return positional_; }
  const std::string& Positional(size_t i) const { return positional_.at(i); }
  bool Has(const std::string& option) const { return options_.count(option) != 0; }
  // The values of an option given once; REQUIRES: Has(option).
  const std::vector<std::string>& Values(const std::string& option) const {
    return options_.at(option);
  }
  // The single value of an option, or fallback when it was not given.
  std::string Value(const std::string& option, const std::string& fallback = {}) const;
  // The single value of an option that must be given (TUsageError otherwise).
  std::string Required(const std::string& option) const;

 private:
  friend TArgs ParseArgs(const std::vector<std::string>&, const TArgumentSpec&);
  std::vector<std::string> positional_;
  std::map<std::string, std::vector<std::string>> options_;
};

// Parses the words after the command name. Raises TUsageError for an unknown or repeated option,
// an option without its values, or too few or too many positional arguments.
TArgs ParseArgs(const std::vector<std::string>& words, const TArgumentSpec& spec);

}  // namespace korvel::cli
