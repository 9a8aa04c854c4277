/*
 * Creates the table's files in the session current at construction, releases them from that same
 * session on destruction, and opens cursors by path with the in-memory flag set.
 */
#include "engine/storage/memory_table.h"

#include <mutex>

#include "engine/base/file_session.h"

namespace korvel {

TMemoryTable::TMemoryTable(const std::string& path, const TTableSchema& schema)
    : path_(path), session_(GetCurrentFileSession()) {
  CreateTable(path_, schema, true);
}

TMemoryTable::~TMemoryTable() {
  // Releases only when the session that made the files is current; otherwise the files stay until
  // that session ends.
  if (CurrentFileSessionOrNull() != session_) return;
  std::lock_guard<std::mutex> guard(InMemoryFileLock());
  for (const std::string& name :
       {TableDataFileName(path_), TableIndexFileName(path_), TableBlobFileName(path_)})
    session_->MemoryFiles->ReleaseMemoryFile(name);
}

std::unique_ptr<TDataFile> TMemoryTable::Open(bool exclusive) const {
  auto cursor = std::make_unique<TDataFile>();
  cursor->SetFileName(path_);
  cursor->SetInMemory(true);
  cursor->SetExclusive(exclusive);
  cursor->Open();
  return cursor;
}

}  // namespace korvel
