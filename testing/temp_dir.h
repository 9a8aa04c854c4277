// A fresh, empty directory per test, removed with everything in it when the object goes.
// It lies under $KORVEL_TEST_TMP when set (ctest sets a short folder under /tmp, one per build
// tree, so that paths, and the engine messages that name them, have the same length wherever the
// clone lies), else under the system's temporary directory. Path() ends with "/".
#pragma once

#include <string>

namespace korvel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

}  // namespace korvel::testing
