// Shared fixture of the korvel command tests: runs the program in-process on a fresh engine and a
// temporary folder, and writes the input files the commands read.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/program.h"
#include "testing/engine_fixture.h"
#include "testing/temp_dir.h"

namespace korvel::cli::testing {

struct TRun {
  int status;
  std::string out;
  std::string err;
};

class KorvelTest : public korvel::testing::EngineTest {
 protected:
  TRun Run(const std::vector<std::string>& words) {
    std::ostringstream out, err;
    const int status = RunKorvel(words, out, err);
    return {status, out.str(), err.str()};
  }
  // Writes a file into the test's folder and returns its path.
  std::string WriteFile(const std::string& name, const std::string& content) {
    std::ofstream(dir_.File(name), std::ios::binary) << content;
    return dir_.File(name);
  }
  // A password file holding password (and a line end) for --password-file.
  std::string PasswordFile(const std::string& password) {
    return WriteFile("password.txt", password + "\n");
  }
  std::string WriteSchema(const std::string& json, const std::string& name = "schema.json") {
    return WriteFile(name, json);
  }

  korvel::testing::TempDir dir_;
};

// The rows a failed import says the table keeps: "(N rows added before it)", or "... of which
// the table keeps the first K: ..." when a failed write took some back, or "the table keeps K of
// them" when the final write failed. -1 when the text says none of these.
inline int RowsKeptByFailedImport(const std::string& err) {
  for (const std::string marker : {"keeps the first ", "the table keeps "}) {
    const size_t at = err.find(marker);
    if (at != std::string::npos) return std::stoi(err.substr(at + marker.size()));
  }
  const size_t at = err.find(" rows added before it");
  if (at == std::string::npos || err.rfind('(', at) == std::string::npos) return -1;
  return std::stoi(err.substr(err.rfind('(', at) + 1));
}

}  // namespace korvel::cli::testing
