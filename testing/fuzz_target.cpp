/*
 * Implements the shared fuzz helpers: converting between bytes and text, writing seeds and then
 * ending the process, a scratch folder that lasts for the whole process, whole-file reads and
 * writes, and an aborting fault report. A file that cannot be read or written goes through Fault.
 */
#include "testing/fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/temp_dir.h"

namespace korvel::fuzzing {

TBytes BytesOf(const std::string& text) { return TBytes(text.begin(), text.end()); }

std::string TextOf(const uint8_t* data, size_t size) {
  // When size is 0, data is never read, so a null pointer with zero size is accepted.
  return size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

void WriteSeedsAndExitIfAsked(const std::vector<TSeed>& seeds) {
  const char* dir = std::getenv("KORVEL_FUZZ_SEEDS");
  // An unset or empty variable means an ordinary fuzz run, and nothing is written.
  if (dir == nullptr || *dir == '\0') return;
  std::filesystem::create_directories(dir);
  for (const auto& [name, bytes] : seeds) WriteFile(std::string(dir) + "/" + name, bytes);
  std::exit(0);
}

const std::string& ScratchDir() {
  // A function-local static is made on the first call, and its destructor removes the folder at
  // normal exit.
  static const testing::TempDir dir;
  return dir.Path();
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  // A failed open or write leaves the stream bad, so the flush check catches both.
  if (!out.flush()) Fault("cannot write " + path);
}

TBytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fault("cannot read " + path);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Fault(const std::string& what) {
  std::fprintf(stderr, "FUZZ FAULT: %s\n", what.c_str());
  // The message is flushed out first, because abort ends the process without normal cleanup.
  std::fflush(stderr);
  std::abort();
}

}  // namespace korvel::fuzzing
