/*
 * Creates a uniquely named folder under the chosen base for each TempDir, and removes it in the
 * destructor. Filesystem errors are ignored in both places.
 */
#include "testing/temp_dir.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/file_system.h"
#include "platform/process.h"

namespace korvel::testing {

TempDir::TempDir() {
  // The counter is shared by every TempDir in the process and is atomic, so threads get distinct
  // names.
  static std::atomic<int> counter{0};
  namespace fs = std::filesystem;
  const char* root = std::getenv("KORVEL_TEST_TMP");
  fs::path base = root && *root ? fs::path(root) : fs::path(platform::TempDirectory());
  std::error_code ec;
  fs::create_directories(base, ec);
  for (;;) {
    // The names join the process id and the counter, such as t1234_0 and then t1234_1, so separate
    // processes sharing one base do not clash.
    fs::path candidate = base / ("t" + std::to_string(platform::CurrentProcessId()) + "_" +
                                 std::to_string(counter++));
    // This returns false when the name already exists, and the next counter value is then tried.
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate.generic_string() + "/";
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files must lose the attribute before Windows lets them go.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace korvel::testing
