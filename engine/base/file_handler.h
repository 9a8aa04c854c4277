// TFileHandler: the one class through which the engine touches a file.
//
// A handler owns one operating-system file or one in-memory file of the current file session and
// offers open, create, close, delete, rename, copy, reads and writes at its own current position,
// size, flush, an existence test and a one-shot byte-range lock. It does no caching, retrying or
// waiting: those belong to the classes above (data, index and BLOB files derive from it).
// Every failure is raised as an engine error whose data-file piece is FileName().
// Invariants: IsOpen() exactly when a disk handle or memory-file handle is held; FileName,
// InMemory, Exclusive and ReadOnly change only while closed (10031 otherwise); ReadOnly may be
// turned on by Open itself when the file carries the read-only attribute.
// Optionally every operation is traced to "korvelio.log" in the current directory (off unless
// SetFileTraceDefault(true) or the environment variable KORVEL_IO_TRACE=1 turns it on).
// A handler can capture its writes: while capturing, each write first saves the bytes it is about
// to overwrite (those within the file's size when capturing began), so that a change that fails
// part-way can be taken back and the file left as it was. Write reads those bytes from the file;
// WriteOver takes them from the caller, who knows them because it read or wrote them itself (a
// cached index page, a header). That is sound only while nobody else can have written them since:
// a sharing cursor hands them only within a change, which holds the write lock and found the
// change counters of the headers unchanged since its caches were filled (else it dropped them),
// and every writer moves the counters; an exclusive file has no other writer at all.
// The capture asks the file's size once, at its first write. A disk file's handler also follows
// the size through its own writes from the last time it asked; a capture begun with sizeKnown
// takes that size instead of asking again, which is sound under the same reasoning: the caller's
// change detection found no other writer since (it calls ForgetSize when it finds one).
// One thread at a time per handler; in-memory operations take the engine's in-memory file lock.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/errors.h"

namespace korvel {

namespace platform {
class OsFile;
}
class TMemoryFile;

// Whether new handlers trace their operations (default: KORVEL_IO_TRACE=1 in the environment).
void SetFileTraceDefault(bool trace);
bool FileTraceDefault();

inline constexpr const char* kTraceLogName = "korvelio.log";

class TFileHandler;
// The calls of a handler that a fault hook is asked about.
enum class TFileCall : uint8_t { Read, Write, Truncate, Lock, Unlock, Flush };
// Test seam for fault injection: when set, it is asked before every read, write, truncation,
// lock, unlock and flush of every handler (count: the bytes of a read or write, else 0). A
// non-zero answer is a Windows-numbered operating-system error: the call then fails with it as the
// operating system's failure would (a read 9217, a write, truncation or flush 9218, a lock or
// unlock by answering false), and LastOsError holds it. Not set in normal operation.
using TFileFaultHook = std::function<uint32_t(const TFileHandler& file, TFileCall call, int64_t count)>;
void SetFileFaultHook(TFileFaultHook hook);
// Test seam: when on, WriteOver while capturing also reads the bytes it was handed and raises
// std::logic_error when they differ from the file's. Off in normal operation.
void SetWriteOverCheck(bool check);

// The name of one of a table's files: the table path without blanks around it, its extension
// replaced by extension (".DAT", ".IDX", ".BLB").
std::string TableFileName(const std::string& tablePath, const char* extension);

class TFileHandler {
 public:
  TFileHandler();
  virtual ~TFileHandler();
  TFileHandler(const TFileHandler&) = delete;
  TFileHandler& operator=(const TFileHandler&) = delete;

  // The file name for a given name (base class: unchanged).
  virtual std::string BuildFileName(const std::string& name);
  // Opens the existing file; nothing if already open. 11010 when it does not exist.
  virtual void Open();
  // Closes; never raises.
  virtual void Close();
  // Creates (replacing) the file and leaves it open. REQUIRES: closed (10031) and Exclusive (10253).
  virtual void CreateFile();
  // REQUIRES: closed (10031). 9220 when the file cannot be deleted.
  virtual void DeleteFile();
  // REQUIRES: closed (10031). 11047 when the rename fails.
  virtual void RenameFile(const std::string& newName);
  // Copies the open file to destName; does nothing while closed.
  virtual void CopyFile(const std::string& destName);
  // Reads at the current position; 9217 on a short read unless allowShort.
  virtual int32_t Read(void* buffer, int32_t count, bool allowShort);
  // Writes at the current position; count 0 truncates there. 9218 on a short write.
  virtual void Write(const void* buffer, int32_t count);
  // Write of count > 0 bytes where previous holds the count bytes the file holds there now: a
  // capture keeps them instead of reading them back. REQUIRES: previous is what the file holds
  // (see above); nullptr makes it a plain Write.
  void WriteOver(const void* buffer, const void* previous, int32_t count);
  // Asks the operating system to write its buffers of the file to disk; 9218 when it fails.
  virtual void Flush();

  // Starts capturing writes (nothing for a closed file); a capture already running goes on.
  // sizeKnown: nobody else can have written the file since this handler last learned its size
  // (see above).
  void BeginWriteCapture(bool sizeKnown = false);
  // Another process may have written the file: its size is asked again.
  void ForgetSize() { knownSize_ = -1; }
  // Keeps the writes made since BeginWriteCapture and stops capturing.
  void EndWriteCapture();
  // Writes back every captured byte range, newest first, cuts the file back to its size when the
  // capture began, and stops capturing. Never raises: false when some of it could not be done
  // (the file may then differ from what it was).
  [[nodiscard]] bool RollBackWrites();
  // Whether capturing, and whether a write failed since capturing began.
  bool Capturing() const { return capturing_; }
  bool WriteFailedInCapture() const { return capturing_ && writeFailed_; }
  // The bytes held to take the captured writes back.
  size_t CapturedBytes() const { return undoBytes_.size(); }

  // origin 0 from start, 1 from current, 2 from end; returns the new position or -1.
  int64_t Seek(int64_t offset, int origin);
  // The size; leaves the position at the end.
  int64_t GetSize();
  bool FileExists();
  // One attempt to lock (lock true) or unlock a byte range; always true when Exclusive.
  bool LockBytes(uint32_t offset, uint32_t length, bool lock);
  // Records the OS error in the session's error context; returns the engine code for it.
  TEngineErrorCode MapOSError();

  void SetFileName(const std::string& name);
  void SetInMemory(bool value);
  void SetExclusive(bool value);
  void SetReadOnly(bool value);
  void SetWriteThrough(bool value);  // ignored while open
  void SetTrace(bool value) { trace_ = value; }

  const std::string& FileName() const { return fileName_; }
  int32_t Handle() const { return handle_; }
  bool InMemory() const { return inMemory_; }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return readOnly_; }
  bool ReadOnlyAttribute() const { return readOnlyAttribute_; }
  bool IsOpen() const { return isOpen_; }
  bool WriteThrough() const { return writeThrough_; }
  bool Trace() const { return trace_; }

 protected:
  [[noreturn]] void Raise(TEngineErrorCode code) const { RaiseEngineError(code, fileName_); }
  // Told after RollBackWrites wrote the file back: whatever a derived class knew of the file's
  // bytes (to hand to WriteOver) may be what the roll-back took back. Must not raise.
  virtual void WritesTakenBack() {}
  void CheckClosed() const;
  void WriteTrace(const std::string& text);

 private:
  void OpenDisk();
  void OpenInMemory();
  void RaiseMemoryResult(int32_t result) const;
  void SaveOverwrittenBytes(int32_t count);
  // The range [from, to) of the bytes a write of count bytes at the current position replaces
  // that a capture must keep; empty when none.
  std::pair<int64_t, int64_t> OverwrittenRange(int32_t count);
  void SaveHandedBytes(const uint8_t* previous, int32_t count);
  void CheckHandedBytes(const uint8_t* previous, int32_t count);
  // The operating-system error the fault hook injects into this call; 0 without one.
  uint32_t InjectedFault(TFileCall call, int64_t count) const;
  bool WriteAtPosition(const void* buffer, int32_t count);

  bool inMemory_ = false;
  TMemoryFile* memoryFile_ = nullptr;
  std::string fileName_;
  int32_t handle_ = 0;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool readOnlyAttribute_ = false;
  bool isOpen_ = false;
  bool writeThrough_ = false;
  bool trace_ = false;
  std::unique_ptr<TFileHandler> traceLog_;
  std::unique_ptr<platform::OsFile> osFile_;
  int64_t position_ = 0;  // the disk file's current position

  // One captured write: the bytes it overwrote, kept at undoBytes_[At, At + Length).
  struct TCapturedWrite {
    int64_t Offset = 0;
    size_t At = 0;
    size_t Length = 0;
  };
  bool capturing_ = false;
  bool writeFailed_ = false;
  bool savedAhead_ = false;   // WriteOver saved the bytes its Write replaces
  int64_t captureSize_ = -1;  // the file's size when capturing began; -1 until the first write
  int64_t knownSize_ = -1;    // a disk file's size as GetSize and the writes since left it; -1: not known
  std::vector<TCapturedWrite> captured_;
  std::vector<uint8_t> undoBytes_;
};

// The bytes a file holds at one place (a header), as this handler last read or wrote them there,
// to hand to WriteOver. Known only after a read made under a lock that keeps writers out, or after
// a write of them that succeeded; a failed read or write, or a roll-back, forgets them.
template <size_t N>
class TKnownFileBytes {
 public:
  void Forget() { known_ = false; }
  // What a read found there; trusted: the read was made under such a lock.
  void Read(const uint8_t* bytes, bool trusted) {
    std::memcpy(bytes_.data(), bytes, N);
    known_ = trusted;
  }
  // Writes image at the file's current position, handing the known bytes to the write capture
  // when hand allows it (else the capture reads them).
  void WriteOver(TFileHandler& file, const uint8_t* image, bool hand) {
    const bool handed = known_ && hand;
    known_ = false;  // a failed write may have left part of it
    file.WriteOver(image, handed ? bytes_.data() : nullptr, int32_t(N));
    Read(image, true);
  }

 private:
  std::array<uint8_t, N> bytes_{};
  bool known_ = false;
};

}  // namespace korvel
