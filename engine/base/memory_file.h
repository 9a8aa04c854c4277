// In-memory files: a table that lives entirely in memory, shared by the cursors of one process.
//
// A TMemoryFile holds the bytes of one file, its byte-range locks and its open handles, each with
// a private position. The TMemoryFileList of a file session keeps them by name (compared without
// regard to case and surrounding blanks), so cursors opening the same name share bytes, locks and
// sharing rules exactly as on disk. Invariants: size <= capacity; capacity is a multiple of
// kMemoryFileGrowth and the bytes in [size, capacity) read as zero; handle numbers are positive
// and unique among a file's open handles. Locks belong to the file, not a handle. A released
// file (ReleaseMemoryFile) can no longer be opened and is freed when its last handle closes.
// Every operation runs under the engine-wide in-memory file lock, taken by the caller
// (InMemoryFileLock() in file_session.h). Nothing is ever written to disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvel {

inline constexpr int32_t kMemoryFileGrowth = 65535;

class TMemoryFile {
 public:
  explicit TMemoryFile(std::string name);
  ~TMemoryFile();
  TMemoryFile(const TMemoryFile&) = delete;
  TMemoryFile& operator=(const TMemoryFile&) = delete;

  // Capacity becomes size rounded up to kMemoryFileGrowth (0 frees the bytes).
  void SetSize(int32_t newSize);
  int32_t OpenHandle();
  void CloseHandle(int32_t handle);  // an unknown handle is ignored
  // Reads up to count bytes at the handle's position; 0 for an unknown handle or at the end.
  int32_t Read(int32_t handle, void* buffer, int32_t count);
  // count 0 truncates at the handle's position and returns 0; else writes, growing as needed.
  int32_t Write(int32_t handle, const void* buffer, int32_t count);
  // origin 0 from start, 1 from the current position, 2 back from the size.
  int32_t Seek(int32_t handle, int32_t offset, int origin);
  bool LockRange(int32_t first, int32_t length);
  bool UnlockRange(int32_t first, int32_t length);

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  int32_t Size() const { return size_; }
  int32_t Capacity() const { return capacity_; }
  int32_t OpenCount() const { return static_cast<int32_t>(handles_.size()); }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool exclusive) { exclusive_ = exclusive; }
  bool Released() const { return released_; }
  void SetReleased() { released_ = true; }

 private:
  struct HandleEntry {
    int32_t handle;
    int32_t position;
  };
  struct LockEntry {
    int32_t first;
    int32_t last;
    int32_t length;
  };

  HandleEntry* FindHandle(int32_t handle);

  bool exclusive_ = false;
  bool released_ = false;
  std::string name_;
  int32_t size_ = 0;
  uint8_t* data_ = nullptr;
  int32_t capacity_ = 0;
  std::vector<LockEntry> locks_;
  std::vector<HandleEntry> handles_;
};

// The result of creating or opening an in-memory file: a handle and the file, or a negative
// engine error code in handle (and no file).
struct TMemoryFileOpen {
  int32_t handle = 0;
  TMemoryFile* file = nullptr;
};

class TMemoryFileList {
 public:
  TMemoryFileList() = default;
  TMemoryFileList(const TMemoryFileList&) = delete;
  TMemoryFileList& operator=(const TMemoryFileList&) = delete;

  // -11010 for an empty base name, -11013 over a file with open handles.
  TMemoryFileOpen CreateMemoryFile(const std::string& name);
  // -11010 when unknown or released, -11013 on a sharing conflict.
  TMemoryFileOpen OpenMemoryFile(const std::string& name, bool exclusive);
  // Closes a handle of file; a released file of this list is freed with its last handle.
  void CloseMemoryFile(TMemoryFile& file, int32_t handle);
  bool RenameMemoryFile(const std::string& oldName, const std::string& newName);
  // Returns 0, or the negative code of creating the destination.
  int32_t CopyMemoryFile(TMemoryFile& source, int32_t sourceHandle, const std::string& destName);
  bool DeleteMemoryFile(const std::string& name);
  // Frees the file now when no handle is open, else marks it released (see above); false when
  // there is no file of that name.
  bool ReleaseMemoryFile(const std::string& name);
  // False for a released file, which cannot be opened again.
  bool MemoryFileExists(const std::string& name) const;
  size_t Count() const { return files_.size(); }

 private:
  TMemoryFile* Find(const std::string& name) const;
  std::vector<std::unique_ptr<TMemoryFile>> files_;
};

}  // namespace korvel
