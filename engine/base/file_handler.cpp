/*
 * Runs each file operation either against an operating-system file, whose position and size the
 * handler tracks itself, or against an in-memory file of the current session under the engine's
 * in-memory file lock. Open or CreateFile gets a handle, Read, Write and Seek act at the current
 * position, and Close releases the handle. While a write capture runs, each write first saves the
 * bytes it will replace into undoBytes_ with a record in captured_. RollBackWrites replays those
 * records newest first and cuts the file back, while EndWriteCapture discards them. All handlers
 * share the trace default, the fault hook and the write-over check through the statics below.
 */
#include "engine/base/file_handler.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "engine/base/conversions.h"
#include "engine/base/file_session.h"
#include "engine/base/memory_file.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "platform/os_file.h"

namespace korvel {
namespace {

// Only a value whose first character is '1' turns tracing on; an unset variable or any other value
// gives 0.
int TraceDefaultFromEnvironment() {
  const char* value = std::getenv("KORVEL_IO_TRACE");
  return value && value[0] == '1' ? 1 : 0;
}

// -1 means the environment has not been consulted yet; FileTraceDefault fills it on first use
// unless SetFileTraceDefault already set it.
std::atomic<int> traceDefault{-1};
// Post-incremented for each disk open or create, so disk handles count up from 1 across all
// handlers.
std::atomic<int32_t> nextDiskHandle{1};

// A function-local static, so the hook exists on first use; it stays empty, and is never called,
// until SetFileFaultHook sets it.
TFileFaultHook& FileFaultHook() {
  static TFileFaultHook hook;
  return hook;
}

std::atomic<bool> writeOverCheck{false};

bool WriteOverCheck() { return writeOverCheck.load(std::memory_order_relaxed); }

// Callers hold InMemoryFileLock while they use the list this returns.
TMemoryFileList& SessionMemoryFiles() { return *GetCurrentFileSession()->MemoryFiles; }

}  // namespace

void SetFileTraceDefault(bool trace) { traceDefault = trace ? 1 : 0; }

void SetFileFaultHook(TFileFaultHook hook) { FileFaultHook() = std::move(hook); }

void SetWriteOverCheck(bool check) { writeOverCheck = check; }

bool FileTraceDefault() {
  if (traceDefault < 0) traceDefault = TraceDefaultFromEnvironment();
  return traceDefault == 1;
}

// The default is read once per handler here, so changing it later leaves existing handlers as they
// are.
TFileHandler::TFileHandler() : trace_(FileTraceDefault()) {}

// Close runs first so that its trace line still reaches traceLog_ before the log itself is closed.
TFileHandler::~TFileHandler() {
  if (isOpen_) Close();
  if (traceLog_) traceLog_->Close();
}

std::string TableFileName(const std::string& tablePath, const char* extension) {
  return RemoveFileExtension(TrimCharBoth(tablePath, ' ')) + extension;
}

std::string TFileHandler::BuildFileName(const std::string& name) { return name; }

void TFileHandler::CheckClosed() const {
  if (isOpen_) Raise(kErrFileInUse);
}

// Passing the current name succeeds even while open; only a real change requires the handler to be
// closed.
void TFileHandler::SetFileName(const std::string& name) {
  if (name == fileName_) return;
  CheckClosed();
  fileName_ = BuildFileName(name);
}

void TFileHandler::SetInMemory(bool value) {
  if (value == inMemory_) return;
  CheckClosed();
  inMemory_ = value;
}

void TFileHandler::SetExclusive(bool value) {
  if (value == exclusive_) return;
  CheckClosed();
  exclusive_ = value;
}

void TFileHandler::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  CheckClosed();
  readOnly_ = value;
}

// Unlike the other setters, a change while open is dropped silently instead of raising.
void TFileHandler::SetWriteThrough(bool value) {
  if (!isOpen_) writeThrough_ = value;
}

// The session keeps only the low 16 bits of the error: 70000 is stored as 4464.
TEngineErrorCode TFileHandler::MapOSError() {
  uint32_t error = platform::LastOsError();
  if (TFileSession* session = CurrentFileSessionOrNull())
    session->OSErrorCode = static_cast<uint16_t>(error);
  return EngineCodeForOSError(error);
}

// The memory-file list reports failures as negated engine codes: a result of -10031 raises 10031.
void TFileHandler::RaiseMemoryResult(int32_t result) const {
  if (result < 0) Raise(static_cast<TEngineErrorCode>(-result));
}

// isOpen_ is set only after the open succeeded, so a raising OpenDisk or OpenInMemory leaves the
// handler closed.
void TFileHandler::Open() {
  if (isOpen_) return;
  if (inMemory_) {
    OpenInMemory();
  } else {
    OpenDisk();
  }
  if (trace_) WriteTrace("Open of file " + fileName_);
  isOpen_ = true;
}

void TFileHandler::OpenDisk() {
  // The existence test comes first so that a missing file raises kErrInvalidPath instead of a
  // mapped OS error.
  if (!platform::FileExists(fileName_)) Raise(kErrInvalidPath);
  readOnlyAttribute_ = false;
  bool attribute = false;
  if (!platform::GetReadOnlyAttribute(fileName_, attribute)) Raise(MapOSError());
  // The attribute forces readOnly_ on, and it stays on after Close until SetReadOnly(false).
  if (attribute) readOnly_ = readOnlyAttribute_ = true;
  auto file = std::make_unique<platform::OsFile>();
  if (!file->Open(fileName_, {readOnly_, exclusive_, writeThrough_})) Raise(MapOSError());
  osFile_ = std::move(file);
  handle_ = nextDiskHandle++;
  position_ = 0;
  // The size is unknown until GetSize asks for it.
  knownSize_ = -1;
}

void TFileHandler::OpenInMemory() {
  readOnlyAttribute_ = false;
  std::lock_guard<std::mutex> guard(InMemoryFileLock());
  // The handle comes back negative when the list refuses the open.
  TMemoryFileOpen opened = SessionMemoryFiles().OpenMemoryFile(fileName_, exclusive_);
  RaiseMemoryResult(opened.handle);
  handle_ = opened.handle;
  memoryFile_ = opened.file;
}

void TFileHandler::CreateFile() {
  CheckClosed();
  // Creating replaces any existing file, so it is allowed only for an exclusive handler.
  if (!exclusive_) Raise(kErrMustBeExclusive);
  if (inMemory_) {
    std::lock_guard<std::mutex> guard(InMemoryFileLock());
    TMemoryFileOpen created = SessionMemoryFiles().CreateMemoryFile(fileName_);
    RaiseMemoryResult(created.handle);
    handle_ = created.handle;
    memoryFile_ = created.file;
  } else {
    auto file = std::make_unique<platform::OsFile>();
    if (!file->Create(fileName_, writeThrough_)) Raise(MapOSError());
    osFile_ = std::move(file);
    handle_ = nextDiskHandle++;
    position_ = 0;
    // A new file is empty, so its size is known without asking.
    knownSize_ = 0;
  }
  if (trace_) WriteTrace("Creation of file " + fileName_);
  isOpen_ = true;
}

void TFileHandler::Close() {
  // Closing ends any running capture and keeps the writes made during it.
  EndWriteCapture();
  if (inMemory_) {
    std::lock_guard<std::mutex> guard(InMemoryFileLock());
    // With the engine stopped the session's files are gone already; Close raises nothing.
    TFileSession* session = CurrentFileSessionOrNull();
    // handle_ is positive only after a successful memory open or create.
    if (handle_ > 0 && memoryFile_ && session)
      session->MemoryFiles->CloseMemoryFile(*memoryFile_, handle_);
    memoryFile_ = nullptr;
  } else if (osFile_) {
    osFile_->Close();
    osFile_.reset();
  }
  knownSize_ = -1;
  handle_ = 0;
  if (isOpen_) {
    try {
      if (trace_) WriteTrace("Close of file " + fileName_);
    } catch (const std::exception&) {
      // A trace failure must not make Close raise.
    }
  }
  isOpen_ = false;
}

void TFileHandler::DeleteFile() {
  CheckClosed();
  if (inMemory_) {
    std::lock_guard<std::mutex> guard(InMemoryFileLock());
    if (!SessionMemoryFiles().DeleteMemoryFile(fileName_)) Raise(kErrCannotDelete);
  } else if (!platform::DeleteFile(fileName_)) {
    Raise(kErrCannotDelete);
  }
  if (trace_) WriteTrace("Deletion of file " + fileName_);
}

void TFileHandler::RenameFile(const std::string& newName) {
  CheckClosed();
  std::string target = BuildFileName(newName);
  if (inMemory_) {
    std::lock_guard<std::mutex> guard(InMemoryFileLock());
    if (!SessionMemoryFiles().RenameMemoryFile(fileName_, target)) Raise(kErrUnknownOSError);
  } else if (!platform::RenameFile(fileName_, target)) {
    // Called for its side effect of recording the OS error in the session.
    MapOSError();  // keeps the OS error number for the message
    Raise(kErrUnknownOSError);
  }
  if (trace_) WriteTrace("Rename of file " + fileName_ + " to " + target);
  // The trace above uses the old name; the name changes only after the rename succeeded.
  fileName_ = target;
}

void TFileHandler::CopyFile(const std::string& destName) {
  if (!isOpen_) return;
  if (inMemory_) {
    std::lock_guard<std::mutex> guard(InMemoryFileLock());
    RaiseMemoryResult(SessionMemoryFiles().CopyMemoryFile(*memoryFile_, handle_, destName));
  } else {
    int64_t copied = 0;
    CopyResult result = CopyFileContents(*osFile_, destName, copied);
    // Afterwards the handler's position lies after the last byte copied, even when the copy failed
    // part-way.
    position_ = copied;
    if (result == CopyResult::CreateFailed) Raise(MapOSError());
    if (result == CopyResult::ReadFailed) Raise(kErrReadFailed);
    // Every write to the copy is checked: a copy that silently lost data would be worse than none.
    if (result == CopyResult::WriteFailed) RaiseEngineError(kErrWriteFailed, destName);
  }
  if (trace_) WriteTrace("Copy of file " + fileName_ + " to " + destName);
}

uint32_t TFileHandler::InjectedFault(TFileCall call, int64_t count) const {
  if (!FileFaultHook()) return 0;
  const uint32_t error = FileFaultHook()(*this, call, count);
  // Stored as the last OS error so that MapOSError reports the injected error as if the OS had
  // failed.
  if (error != 0) platform::SetLastOsError(error);
  return error;
}

int32_t TFileHandler::Read(void* buffer, int32_t count, bool allowShort) {
  int32_t done = 0;
  // The fault is checked before any I/O, so an injected failure leaves the position unmoved.
  if (InjectedFault(TFileCall::Read, count) != 0) Raise(kErrReadFailed);
  if (inMemory_) {
    std::lock_guard<std::mutex> guard(InMemoryFileLock());
    if (!memoryFile_) Raise(kErrReadFailed);
    // The memory file keeps its own position for each handle; position_ is used only for disk
    // files.
    done = memoryFile_->Read(handle_, buffer, count);
  } else {
    if (!osFile_) Raise(kErrReadFailed);
    // At position 950 of a 1000-byte file, a read of 100 returns 50 and leaves the position at
    // 1000.
    int64_t n = osFile_->ReadAt(position_, buffer, static_cast<uint32_t>(count));
    if (n < 0) Raise(kErrReadFailed);  // an I/O error is never mistaken for the end of the file
    position_ += n;
    done = static_cast<int32_t>(n);
  }
  // Raises after the position has already moved past the bytes that were read.
  if (!allowShort && done < count) Raise(kErrReadFailed);
  if (trace_) WriteTrace("Read from file " + fileName_ + " of " + std::to_string(count));
  return done;
}

void TFileHandler::Write(const void* buffer, int32_t count) {
  // The bytes are saved before the write so that they hold the file's state before it; savedAhead_
  // skips this when WriteOver already saved them.
  if (capturing_ && !savedAhead_) SaveOverwrittenBytes(count);
  if (!WriteAtPosition(buffer, count)) {
    // The flag lets WriteFailedInCapture report the failure to the code that runs the change.
    writeFailed_ = true;
    Raise(kErrWriteFailed);
  }
  if (trace_) WriteTrace("Write to file " + fileName_ + " of " + std::to_string(count));
}

bool TFileHandler::WriteAtPosition(const void* buffer, int32_t count) {
  // A count of 0 is reported to the hook as a truncation.
  if (InjectedFault(count == 0 ? TFileCall::Truncate : TFileCall::Write, count) != 0) return false;
  if (inMemory_) {
    std::lock_guard<std::mutex> guard(InMemoryFileLock());
    return memoryFile_ && memoryFile_->Write(handle_, buffer, count) == count;
  }
  if (!osFile_) return false;
  if (count == 0) {
    const bool cut = osFile_->Truncate(position_);
    // With a known size of 1000, a truncation at 400 makes it 400; a failed cut or an unknown size
    // leaves it -1.
    knownSize_ = cut && knownSize_ >= 0 ? position_ : -1;
    return cut;
  }
  const int64_t n = osFile_->WriteAt(position_, buffer, static_cast<uint32_t>(count));
  if (n > 0) position_ += n;
  // With a known size of 1000, writing 100 bytes at 950 makes it 1050, while writing at 100 leaves
  // it 1000; any short write makes the size unknown.
  knownSize_ = n == count && knownSize_ >= 0 ? std::max(knownSize_, position_) : -1;
  return n == count;
}

void TFileHandler::BeginWriteCapture(bool sizeKnown) {
  // A capture that is already running keeps its records and ignores sizeKnown.
  if (capturing_ || !isOpen_) return;
  // Else asked of the file at the first write: a change may not write this file.
  captureSize_ = sizeKnown && knownSize_ >= 0 ? knownSize_ : -1;
  captured_.clear();
  undoBytes_.clear();
  writeFailed_ = false;
  capturing_ = true;
}

void TFileHandler::EndWriteCapture() {
  capturing_ = false;
  writeFailed_ = false;
  captured_.clear();
  undoBytes_.clear();
}

// The bytes a write of count bytes at the current position replaces (a truncation, count 0,
// replaces everything after it), as far as they lie within the size the file had when capturing
// began; what lies beyond goes when the roll-back cuts the file back to that size.
std::pair<int64_t, int64_t> TFileHandler::OverwrittenRange(int32_t count) {
  // Seek(0, 1) returns the current position without moving it; the Seek below restores it, because
  // GetSize leaves the position at the end.
  const int64_t from = Seek(0, 1);
  if (captureSize_ < 0) {
    captureSize_ = GetSize();
    Seek(from, 0);
  }
  // With captureSize_ 1000, a write of 100 at 950 keeps [950, 1000), a truncation at 400 keeps
  // [400, 1000), and a write at 1200 keeps nothing.
  const int64_t to = std::min(count == 0 ? captureSize_ : from + count, captureSize_);
  if (from < 0 || from >= to) return {0, 0};
  return {from, to};
}

void TFileHandler::SaveOverwrittenBytes(int32_t count) {
  const auto [from, to] = OverwrittenRange(count);
  if (from >= to) return;
  const size_t length = size_t(to - from);
  const size_t at = undoBytes_.size();
  undoBytes_.resize(at + length);
  capturing_ = false;  // the read below is not a write to capture, and must not be traced twice
  int32_t got = 0;
  try {
    // Short when an earlier captured truncation cut the file here; that capture holds the rest.
    got = Read(undoBytes_.data() + at, int32_t(length), true);
    // The read moved the position, so it is reset to where the caller's write must go.
    Seek(from, 0);
  } catch (...) {
    // On failure the reserved space is dropped and no record is added, so the undo data stay
    // consistent; the position and capturing are restored before the rethrow.
    undoBytes_.resize(at);
    Seek(from, 0);
    capturing_ = true;
    throw;
  }
  capturing_ = true;
  // Only the bytes actually read are recorded: if 50 of 100 came back, the record's length is 50.
  const size_t saved = got > 0 ? size_t(got) : 0;
  undoBytes_.resize(at + saved);
  if (saved > 0) captured_.push_back({from, at, saved});
}

// The caller's bytes stand for the file's: no read.
void TFileHandler::SaveHandedBytes(const uint8_t* previous, int32_t count) {
  const auto [from, to] = OverwrittenRange(count);
  if (from >= to) return;
  const size_t length = size_t(to - from);
  const size_t at = undoBytes_.size();
  // Copies the clipped length, which may be fewer than count bytes.
  undoBytes_.insert(undoBytes_.end(), previous, previous + length);
  captured_.push_back({from, at, length});
}

void TFileHandler::CheckHandedBytes(const uint8_t* previous, int32_t count) {
  const size_t before = undoBytes_.size();
  SaveOverwrittenBytes(count);
  const size_t length = undoBytes_.size() - before;
  // Only the bytes read from the file are compared; when they match, they remain as the capture's
  // record, so the check also does the saving.
  if (length > 0 && std::memcmp(undoBytes_.data() + before, previous, length) != 0)
    throw std::logic_error("bytes handed to a write of " + fileName_ + " at " +
                           std::to_string(Seek(0, 1)) + " differ from the file's");
}

void TFileHandler::WriteOver(const void* buffer, const void* previous, int32_t count) {
  // Falls back to Write, which itself reads back the bytes to save when capturing.
  if (!previous || count <= 0 || !capturing_) {
    Write(buffer, count);
    return;
  }
  const auto* handed = static_cast<const uint8_t*>(previous);
  if (WriteOverCheck()) {
    CheckHandedBytes(handed, count);
  } else {
    SaveHandedBytes(handed, count);
  }
  savedAhead_ = true;  // the write below must not save them again
  try {
    Write(buffer, count);
  } catch (...) {
    // Reset on failure so that later Writes save their bytes again.
    savedAhead_ = false;
    throw;
  }
  savedAhead_ = false;
}

bool TFileHandler::RollBackWrites() {
  if (!capturing_) return true;
  // Capturing is turned off first so that the writes of the roll-back are not captured themselves.
  capturing_ = false;
  bool complete = true;
  // Newest first, so overlapping writes come out right: A writes [0,10) and saves the originals, B
  // writes [5,15) and saves A's bytes; replaying B and then A restores the originals.
  for (auto it = captured_.rbegin(); it != captured_.rend(); ++it) {
    try {
      Seek(it->Offset, 0);
      Write(undoBytes_.data() + it->At, int32_t(it->Length));
    } catch (const std::exception&) {
      complete = false;
    }
  }
  try {
    // Cuts off whatever the writes appended beyond the old size; skipped when no captured write
    // ever asked for the size (captureSize_ -1).
    if (captureSize_ >= 0 && GetSize() > captureSize_) {
      Seek(captureSize_, 0);
      Write(nullptr, 0);
    }
  } catch (const std::exception&) {
    complete = false;
  }
  captured_.clear();
  undoBytes_.clear();
  writeFailed_ = false;
  // A partial roll-back leaves the size uncertain.
  if (!complete) knownSize_ = -1;
  // Called after the capture state has been cleared.
  WritesTakenBack();
  return complete;
}

void TFileHandler::Flush() {
  // Buffers the operating system could not write are data lost without a word: a failure here
  // is reported like a failed write.
  if (InjectedFault(TFileCall::Flush, 0) != 0) Raise(kErrWriteFailed);
  // Memory files have no OS buffers, so only disk files are flushed.
  if (!inMemory_ && osFile_ && !osFile_->Flush()) Raise(kErrWriteFailed);
  if (trace_) WriteTrace("Flush to disk for file " + fileName_);
}

int64_t TFileHandler::Seek(int64_t offset, int origin) {
  int64_t result = -1;
  if (inMemory_) {
    std::lock_guard<std::mutex> guard(InMemoryFileLock());
    if (memoryFile_)
      result = memoryFile_->Seek(handle_, static_cast<int32_t>(offset), origin);
  } else if (osFile_) {
    // Any origin other than 0 or 1 counts from the end; at position 100, Seek(-200, 1) returns -1
    // and leaves the position unchanged.
    int64_t base = origin == 0 ? 0 : origin == 1 ? position_ : osFile_->Size();
    if (base >= 0 && base + offset >= 0) result = position_ = base + offset;
  }
  if (trace_) WriteTrace("Seek in file " + fileName_ + " from " + std::to_string(origin) + " to position " +
             std::to_string(offset));
  return result;
}

int64_t TFileHandler::GetSize() {
  bool trace = trace_;
  // Turned off so that the inner Seek does not log its own line.
  trace_ = false;  // one line for the whole operation
  int64_t size = Seek(0, 2);
  // knownSize_ is tracked only for disk files.
  if (!inMemory_) knownSize_ = size;
  trace_ = trace;
  if (trace_) WriteTrace("Get size of file " + fileName_);
  return size;
}

bool TFileHandler::FileExists() {
  bool exists;
  if (inMemory_) {
    std::lock_guard<std::mutex> guard(InMemoryFileLock());
    exists = SessionMemoryFiles().MemoryFileExists(fileName_);
  } else {
    exists = platform::FileExists(fileName_);
  }
  if (trace_) WriteTrace("File exists test for file " + fileName_);
  return exists;
}

bool TFileHandler::LockBytes(uint32_t offset, uint32_t length, bool lock) {
  // An exclusive file has no other opener, so nothing is locked and the fault hook is not asked.
  if (exclusive_) return true;
  bool done = true;
  if (InjectedFault(lock ? TFileCall::Lock : TFileCall::Unlock, 0) != 0) {
    done = false;
  } else if (inMemory_) {
    std::lock_guard<std::mutex> guard(InMemoryFileLock());
    if (memoryFile_) {
      done = lock ? memoryFile_->LockRange(static_cast<int32_t>(offset), static_cast<int32_t>(length))
                  : memoryFile_->UnlockRange(static_cast<int32_t>(offset), static_cast<int32_t>(length));
    }
  } else if (osFile_) {
    done = lock ? osFile_->Lock(offset, length) : osFile_->Unlock(offset, length);
  } else {
    // A closed handler fails the lock.
    done = false;
  }
  if (trace_) WriteTrace(std::string(lock ? "Lock" : "Unlock") + " in file " + fileName_ + " from position " +
             std::to_string(offset) + " for " + std::to_string(length));
  return done;
}

void TFileHandler::WriteTrace(const std::string& text) {
  if (!trace_) return;
  // The log handler is created on first use with tracing off, so that logging does not recurse. A
  // missing log is created exclusively, as CreateFile requires, then closed and reopened shared.
  if (!traceLog_) {
    auto log = std::make_unique<TFileHandler>();
    log->SetTrace(false);
    log->SetFileName(kTraceLogName);
    if (!log->FileExists()) {
      log->SetExclusive(true);
      log->CreateFile();
      log->Close();
      log->SetExclusive(false);
    }
    log->Open();
    traceLog_ = std::move(log);
  }
  std::string line = text + "\r\n";
  // Lines longer than kMaxShortString are cut, and the cut can drop the "\r\n".
  if (line.size() > kMaxShortString) line.resize(kMaxShortString);
  // Seeking to the end before each line makes every line append to the log.
  traceLog_->Seek(0, 2);
  traceLog_->Write(line.data(), static_cast<int32_t>(line.size()));
}

}  // namespace korvel
