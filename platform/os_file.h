// One operating-system file handle: sharing modes, positioned I/O and byte-range locks.
//
// The handle keeps no position of its own: every read and write names its offset, so the engine's
// file handler owns the current position. Sharing follows Windows: an exclusive open refuses any
// other open of the file and is refused while another handle has it open (error 32); a shared
// open is refused while another handle has it exclusively. Byte-range locks follow Windows
// LockFile/UnlockFile: one attempt, never waiting; a lock is refused while any handle, this one
// included, holds a lock overlapping the range, whether in this process or another; closing a
// handle releases its locks and no other handle's. A refused lock is error 33, an empty range 87;
// Unlock must name exactly a range this handle locked (else 158). A file with the read-only
// attribute opens for reading only: a writing open or a Create of it fails with error 5, also
// for root on Linux. A failed call returns false (or -1) and leaves its Windows-numbered error in
// LastOsError().
//
// Thread use: one thread at a time per handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace korvel::platform {

struct OpenMode {
  bool readOnly = false;      // read access only; otherwise read and write
  bool exclusive = false;     // grant no sharing to other handles
  bool writeThrough = false;  // each write reaches the device before it returns
};

class OsFile {
 public:
  OsFile();
  ~OsFile();
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;

  // Opens an existing file. REQUIRES: !IsOpen().
  bool Open(const std::string& name, OpenMode mode);
  // Creates the file for reading and writing without sharing, replacing any file of that name
  // by an empty one. REQUIRES: !IsOpen().
  bool Create(const std::string& name, bool writeThrough);
  // Closes the handle (releasing its locks); closing a closed handle does nothing.
  void Close();
  bool IsOpen() const;

  // Reads up to count bytes at offset; returns the number read (0 at or past the end), -1 on error.
  int64_t ReadAt(int64_t offset, void* buffer, uint32_t count);
  // Writes count bytes at offset, growing the file as needed; returns the number written or -1.
  int64_t WriteAt(int64_t offset, const void* buffer, uint32_t count);
  // Sets the end of the file at size.
  bool Truncate(int64_t size);
  // The file's size in bytes, or -1.
  int64_t Size();
  // Asks the system to write its buffers of the file to the device.
  bool Flush();
  // One attempt to lock (or unlock) the range [offset, offset + length).
  bool Lock(uint32_t offset, uint32_t length);
  bool Unlock(uint32_t offset, uint32_t length);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::platform
