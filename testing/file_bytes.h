// Small helpers for tests that look at or damage table files byte by byte.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace korvel::testing {

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Overwrites bytes at offset (the file must already reach offset + bytes.size()).
inline void PatchFile(const std::string& path, size_t offset, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> all = ReadFileBytes(path);
  if (all.size() < offset + bytes.size()) all.resize(offset + bytes.size());
  std::copy(bytes.begin(), bytes.end(), all.begin() + std::ptrdiff_t(offset));
  WriteFileBytes(path, all);
}

inline void AppendFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> all = ReadFileBytes(path);
  all.insert(all.end(), bytes.begin(), bytes.end());
  WriteFileBytes(path, all);
}

}  // namespace korvel::testing
