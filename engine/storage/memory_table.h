// TMemoryTable: a whole table in the memory of one file session, kept while it is referenced.
//
// Creating one makes the table's data, index and (with Blob fields) BLOB files as in-memory
// files of the current file session (CreateTable with inMemory). Any number of cursors of the
// process open it (Open, or a TDataFile with SetInMemory and the same path); they share its bytes,
// byte locks, change counters and sharing rules exactly as cursors on a disk table do, so
// exclusive opens are refused with 11013 while another cursor has it open. Nothing reaches the
// disk.
//
// References: the TMemoryTable object and every open cursor. Destroying the object releases the
// files: they cannot be opened again and are freed at once, or when the last cursor that still
// has them open closes. Invariant: while the object lives, the session holds all the table's
// files. The files are released in the session they were made in; when another session is
// current at that moment they stay until their session ends, and when the engine was stopped
// they went with it. One thread at a time.
#pragma once

#include <memory>
#include <string>

#include "engine/storage/data_file.h"
#include "engine/storage/table_create.h"

namespace korvel {

class TFileSession;

class TMemoryTable {
 public:
  // Creates the table at path in the current file session. Raises CreateTable's errors (11013
  // when a table of that name is already in memory).
  TMemoryTable(const std::string& path, const TTableSchema& schema);
  ~TMemoryTable();
  TMemoryTable(const TMemoryTable&) = delete;
  TMemoryTable& operator=(const TMemoryTable&) = delete;

  // A new cursor on the table, open: shared, or exclusive. Raises what TDataFile::Open raises.
  std::unique_ptr<TDataFile> Open(bool exclusive = false) const;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  TFileSession* session_;
};

}  // namespace korvel
