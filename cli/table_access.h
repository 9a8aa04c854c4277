// Opening a table for a korvel command: the one place that turns a TABLE argument and the
// table options into an open TDataFile, and closes it again.
//
// A password never comes from the command line itself, where other users and the shell's
// history see it: it is the first line of the file that --password-file (or, without it, the
// environment variable KORVEL_PASSWORD_FILE) names. A table that needs a password the session
// lacks asks the user through the password prompt, when standard input is a terminal.
#pragma once

#include <string>

#include "cli/args.h"
#include "engine/storage/data_file.h"

namespace korvel::cli {

struct TTableAccess {
  bool ReadOnly = true;
  bool Exclusive = false;
  std::string Password;  // made known to the engine's session before the table is opened
};

inline constexpr const char* kPasswordFileVariable = "KORVEL_PASSWORD_FILE";

// The access a command's arguments ask for, with the password of the password file, if any.
// Raises TInputError when the password file cannot be read.
TTableAccess TableAccessFrom(const TArgs& args, bool readOnly);

// The password prompt of a program: the password dialog on the engine's current session, shown
// only to a person at a terminal; true when the table should look at the session again.
bool PromptForPassword();

// A password made known to the engine's session for the life of the object, when it was not
// known before (then it is taken back). An empty password does nothing.
class TSessionPassword {
 public:
  explicit TSessionPassword(const std::string& password);
  ~TSessionPassword();
  TSessionPassword(const TSessionPassword&) = delete;
  TSessionPassword& operator=(const TSessionPassword&) = delete;

 private:
  std::string added_;
};

// An open table for the life of the object; a password it had to make known to the session is
// taken back when it closes. REQUIRES: the engine is started.
class TOpenTable {
 public:
  // Opens the table at path (with or without extension); raises the engine's errors.
  TOpenTable(const std::string& path, const TTableAccess& access);
  ~TOpenTable();
  TOpenTable(const TOpenTable&) = delete;
  TOpenTable& operator=(const TOpenTable&) = delete;

  TDataFile& Data() { return data_; }
  // Writes what an exclusive cursor still holds in its caches, raising on failure. Closing
  // writes it too but cannot report a failure, so a command that changed an exclusive table
  // calls this before it reports success.
  void Commit();

 private:
  TSessionPassword password_;
  TDataFile data_;
};

}  // namespace korvel::cli
