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
  std::string WriteSchema(const std::string& json, const std::string& name = "schema.json") {
    return WriteFile(name, json);
  }

  korvel::testing::TempDir dir_;
};

}  // namespace korvel::cli::testing
