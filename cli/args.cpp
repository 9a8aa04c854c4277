/*
 * Parses command-line words against a spec of allowed options and positional counts. Options are
 * "--name", "--name=value" or "--name value...", and each appears at most once. A bare "--" ends
 * option parsing, and every other word is positional. Errors are thrown as TUsageError, and the
 * TArgs result answers Value and Required.
 */
#include "cli/args.h"

namespace korvel::cli {
namespace {

const TOptionSpec* FindOption(const TArgumentSpec& spec, const std::string& name) {
  for (const TOptionSpec& option : spec.Options)
    if (option.Name == name) return &option;
  return nullptr;
}

bool IsOptionWord(const std::string& word) {
  // Needs more than two characters, so "--" alone is handled as the end of options and "-x" is
  // positional.
  return word.size() > 2 && word.compare(0, 2, "--") == 0;
}

}  // namespace

std::string TArgs::Value(const std::string& option, const std::string& fallback) const {
  auto it = options_.find(option);
  // An option given with no values, such as a flag, also returns the fallback.
  return it == options_.end() || it->second.empty() ? fallback : it->second.front();
}

std::string TArgs::Required(const std::string& option) const {
  if (!Has(option)) throw TUsageError("missing option --" + option);
  return Value(option);
}

TArgs ParseArgs(const std::vector<std::string>& words, const TArgumentSpec& spec) {
  TArgs args;
  bool optionsEnded = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (optionsEnded || !IsOptionWord(word)) {
      // Even after options have ended, a further "--" is dropped rather than kept as a positional
      // word.
      if (word == "--") {
        optionsEnded = true;
        continue;
      }
      args.positional_.push_back(word);
      continue;
    }
    std::string name = word.substr(2);
    std::vector<std::string> values;
    // The split is at the first '=': "--a=b=c" gives name "a" and value "b=c".
    const size_t equals = name.find('=');
    if (equals != std::string::npos) {
      values.push_back(name.substr(equals + 1));
      name.resize(equals);
    }
    const TOptionSpec* option = FindOption(spec, name);
    if (!option) throw TUsageError("unknown option --" + name);
    if (args.options_.count(name)) throw TUsageError("option --" + name + " given twice");
    if (!values.empty() && option->ValueCount != 1)
      throw TUsageError("option --" + name + " does not take the form --" + name + "=VALUE");
    // Missing values come from the next words as they stand, so "--page-budget --x" takes "--x" as
    // the value.
    while (int(values.size()) < option->ValueCount) {
      if (++i >= words.size()) throw TUsageError("option --" + name + " needs a value");
      values.push_back(words[i]);
    }
    args.options_[name] = std::move(values);
  }
  // The positional count must lie within MinPositional..MaxPositional. The first extra word is
  // named in the error.
  if (args.positional_.size() < spec.MinPositional) throw TUsageError("missing argument");
  if (args.positional_.size() > spec.MaxPositional)
    throw TUsageError("unexpected argument '" + args.positional_[spec.MaxPositional] + "'");
  return args;
}

}  // namespace korvel::cli
