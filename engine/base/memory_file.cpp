/*
 * Keeps named in-memory files, each a growable byte buffer read and written through numbered
 * handles with their own positions, together with a list of byte-range locks. TMemoryFileList owns
 * the files and matches names after trimming spaces, folding only a..z. Creating a file truncates
 * or adds it and opens it exclusively. Opening shares a file unless the current holders or the new
 * caller want it alone. A released file can no longer be opened, and it is removed when its last
 * handle closes through CloseMemoryFile.
 */
#include "engine/base/memory_file.h"

#include <algorithm>
#include <cstring>

#include "engine/base/engine_memory.h"
#include "engine/base/errors.h"

namespace korvel {
namespace {

// Only spaces are trimmed; a name of nothing but spaces becomes empty.
std::string TrimBlanks(const std::string& s) {
  size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool SameName(const std::string& a, const std::string& b) {
  std::string x = TrimBlanks(a), y = TrimBlanks(b);
  // Only a..z are folded, so other bytes must match exactly: " Data.db " equals "DATA.DB".
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](char c, char d) {
           auto up = [](char ch) { return ch >= 'a' && ch <= 'z' ? char(ch - 32) : ch; };
           return up(c) == up(d);
         });
}

// The name without directory and extension, trimmed.
std::string BaseName(const std::string& name) {
  // Both separators count. The last dot ends the base, so "dir/a.b.c" gives "a.b", while "dir/"
  // and ".db" give an empty base.
  size_t slash = name.find_last_of("\\/");
  std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  size_t dot = leaf.find_last_of('.');
  if (dot != std::string::npos) leaf.resize(dot);
  return TrimBlanks(leaf);
}

}  // namespace

TMemoryFile::TMemoryFile(std::string name) : name_(std::move(name)) {}

TMemoryFile::~TMemoryFile() { EngineFree(data_); }

void TMemoryFile::SetSize(int32_t newSize) {
  if (newSize < 0) newSize = 0;
  // Capacity is the size rounded up to a whole multiple of kMemoryFileGrowth, so size 0 gives
  // capacity 0 and one byte past a multiple takes a whole extra step.
  int32_t newCapacity = (newSize + kMemoryFileGrowth - 1) / kMemoryFileGrowth * kMemoryFileGrowth;
  // Reallocation happens only when the rounded capacity changes, in either direction.
  if (newCapacity != capacity_) {
    data_ = static_cast<uint8_t*>(EngineRealloc(data_, newCapacity));
    capacity_ = newCapacity;
  }
  // Bytes cut off by a truncation must read as zero if the file grows again within capacity
  // (growth beyond the capacity is zero-filled by the allocator).
  const int32_t stale = std::min(size_, capacity_);
  if (newSize < stale) std::memset(data_ + newSize, 0, size_t(stale - newSize));
  size_ = newSize;
}

TMemoryFile::HandleEntry* TMemoryFile::FindHandle(int32_t handle) {
  for (auto& h : handles_)
    if (h.handle == handle) return &h;
  return nullptr;
}

int32_t TMemoryFile::OpenHandle() {
  // Takes the lowest free number from 1, so a closed number is used again. A new handle starts at
  // position 0.
  int32_t number = 1;
  while (FindHandle(number)) ++number;
  handles_.push_back({number, 0});
  return number;
}

void TMemoryFile::CloseHandle(int32_t handle) {
  std::erase_if(handles_, [handle](const HandleEntry& h) { return h.handle == handle; });
}

int32_t TMemoryFile::Read(int32_t handle, void* buffer, int32_t count) {
  HandleEntry* h = FindHandle(handle);
  // An unknown handle, a position at or past the end, or a count that is not positive all read
  // nothing.
  if (!h || h->position >= size_ || count <= 0) return 0;
  int32_t n = std::min(count, size_ - h->position);
  std::memcpy(buffer, data_ + h->position, size_t(n));
  h->position += n;
  return n;
}

int32_t TMemoryFile::Write(int32_t handle, const void* buffer, int32_t count) {
  HandleEntry* h = FindHandle(handle);
  if (!h) return 0;
  // A write of zero bytes truncates the file at the handle's position.
  if (count == 0) {
    SetSize(h->position);
    return 0;
  }
  // Negative counts, and writes whose end would pass INT32_MAX, write nothing.
  if (count < 0 || h->position > INT32_MAX - count) return 0;
  int32_t end = h->position + count;
  // The file only grows here; a write inside the current size leaves the size as it is.
  if (end > size_) SetSize(end);
  std::memcpy(data_ + h->position, buffer, size_t(count));
  h->position = end;
  return count;
}

int32_t TMemoryFile::Seek(int32_t handle, int32_t offset, int origin) {
  HandleEntry* h = FindHandle(handle);
  if (!h) return 0;
  // Origin 0 is absolute and 1 is relative. Any other origin counts offset backwards from the end,
  // so offset 10 in a 100-byte file gives 90. The position is not clamped to the file.
  switch (origin) {
    case 0: h->position = offset; break;
    case 1: h->position += offset; break;
    default: h->position = size_ - offset; break;
  }
  return h->position;
}

bool TMemoryFile::LockRange(int32_t first, int32_t length) {
  // last is computed in 64 bits so that first + length - 1 cannot overflow. Example: with 10..19
  // locked, 15 with length 10 is refused, while 20 with length 5 is granted.
  int64_t last = int64_t(first) + length - 1;
  for (const auto& lock : locks_) {
    if ((lock.first <= first && first <= lock.last) || (first <= lock.first && lock.first <= last))
      return false;
  }
  locks_.push_back({first, static_cast<int32_t>(last), length});
  return true;
}

bool TMemoryFile::UnlockRange(int32_t first, int32_t length) {
  // Only an exact match of first and length unlocks; a part of a locked range does not.
  auto it = std::find_if(locks_.begin(), locks_.end(), [&](const LockEntry& lock) {
    return lock.first == first && lock.length == length;
  });
  if (it == locks_.end()) return false;
  locks_.erase(it);
  return true;
}

TMemoryFile* TMemoryFileList::Find(const std::string& name) const {
  for (const auto& f : files_)
    if (SameName(f->Name(), name)) return f.get();
  return nullptr;
}

TMemoryFileOpen TMemoryFileList::CreateMemoryFile(const std::string& name) {
  // A path whose base name is empty, such as "dir/" or ".db", is refused.
  if (BaseName(name).empty()) return {-kErrInvalidPath, nullptr};
  TMemoryFile* file = Find(name);
  if (file) {
    // A file that has open handles cannot be created again. A closed file of that name is kept,
    // and its contents are cut to zero.
    if (file->OpenCount() > 0) return {-kErrAccessDenied, nullptr};
    file->SetSize(0);
  } else {
    files_.push_back(std::make_unique<TMemoryFile>(name));
    file = files_.back().get();
  }
  // The creator always holds the file alone.
  file->SetExclusive(true);
  return {file->OpenHandle(), file};
}

TMemoryFileOpen TMemoryFileList::OpenMemoryFile(const std::string& name, bool exclusive) {
  TMemoryFile* file = Find(name);
  // A released file is refused here even though it stays in the list until its handles close.
  if (!file || file->Released()) return {-kErrInvalidPath, nullptr};
  // The first opener sets the mode; later opens succeed only while both they and the current
  // holders share.
  if (file->OpenCount() == 0) {
    file->SetExclusive(exclusive);
  } else if (file->Exclusive() || exclusive) {
    return {-kErrAccessDenied, nullptr};
  }
  return {file->OpenHandle(), file};
}

bool TMemoryFileList::RenameMemoryFile(const std::string& oldName, const std::string& newName) {
  TMemoryFile* file = Find(oldName);
  if (!file || file->OpenCount() > 0) return false;
  // A second file of the new name would make lookups ambiguous.
  if (TMemoryFile* other = Find(newName); other && other != file) return false;
  file->SetName(newName);
  return true;
}

int32_t TMemoryFileList::CopyMemoryFile(TMemoryFile& source, int32_t sourceHandle,
                                        const std::string& destName) {
  // The destination is created exclusive, so copying onto an open file returns that negative code.
  TMemoryFileOpen dest = CreateMemoryFile(destName);
  if (dest.handle < 0) return dest.handle;
  // The source handle is rewound first and left at the end afterwards.
  source.Seek(sourceHandle, 0, 0);
  std::vector<uint8_t> chunk(kMemoryFileGrowth);
  for (;;) {
    int32_t n = source.Read(sourceHandle, chunk.data(), kMemoryFileGrowth);
    if (n > 0) dest.file->Write(dest.handle, chunk.data(), n);
    // A short read ends the copy; a source whose size is a whole multiple of the chunk ends with
    // one read of zero bytes.
    if (n < kMemoryFileGrowth) break;
  }
  dest.file->CloseHandle(dest.handle);
  return 0;
}

bool TMemoryFileList::DeleteMemoryFile(const std::string& name) {
  auto it = std::find_if(files_.begin(), files_.end(),
                         [&](const auto& f) { return SameName(f->Name(), name); });
  // Files with open handles cannot be deleted. Erasing the owning pointer destroys the file and
  // frees its bytes.
  if (it == files_.end() || (*it)->OpenCount() > 0) return false;
  files_.erase(it);
  return true;
}

void TMemoryFileList::CloseMemoryFile(TMemoryFile& file, int32_t handle) {
  file.CloseHandle(handle);
  // Only a released file with no handles left is removed; other files stay in the list when their
  // last handle closes.
  if (!file.Released() || file.OpenCount() > 0) return;
  auto it =
      std::find_if(files_.begin(), files_.end(), [&](const auto& f) { return f.get() == &file; });
  if (it != files_.end()) files_.erase(it);
}

bool TMemoryFileList::ReleaseMemoryFile(const std::string& name) {
  TMemoryFile* file = Find(name);
  if (!file) return false;
  file->SetReleased();
  // Releasing a closed file deletes it at once; otherwise CloseMemoryFile removes it when its last
  // handle closes.
  if (file->OpenCount() == 0) DeleteMemoryFile(name);
  return true;
}

bool TMemoryFileList::MemoryFileExists(const std::string& name) const {
  const TMemoryFile* file = Find(name);
  // A released file counts as absent even while handles keep it in the list.
  return file && !file->Released();
}

}  // namespace korvel
