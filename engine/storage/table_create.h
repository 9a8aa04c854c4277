// Table creation: writes the data file, index file and (with Blob fields) BLOB file of a new,
// empty table from a schema.
//
// Everything in the schema is checked before the first file is made, so a schema error never
// leaves a file behind. The files are then written through TFileHandler (created exclusively);
// if a write fails, every file this call made is deleted again, so there is either a complete
// table that any process can open at once, or none. An existing table is never touched: when a
// data, index or BLOB file of the name already exists the call refuses with 11013 (access denied)
// naming that file. (The test and the creation are two steps: two processes creating the same
// table at the same moment are not kept apart.) The data file is written last, so until the
// call returns no complete table of the name exists.
//
// What a new table looks like:
//   data file   the 127-byte header (version 3, change counter 1, free-chain head 0, next
//               physical record number 1, row-id counter 0, calculated-area size 0, header-changed
//               mark 1 as a header write leaves it, last-write time now) and one 768-byte
//               descriptor per field; no records. With a password the encrypted byte is 1, the
//               password characters are scrambled with ScrambleSettings().Password and the
//               descriptor block with ScrambleSettings().Records.
//   index file  exactly the 4096-byte header of TIndexHeader::InitNew with slot 0 the primary
//               index (no name, unique, the key fields) or NoPrimaryIndex 1, slots 1..n the
//               secondary indexes, change counter 1; scrambled with the records' key pair when
//               the table has a password.
//   BLOB file   only with Blob fields: the 512-byte header (version 3, change counter 1, no free
//               block, end offset 512, modified mark 1), scrambled like the index header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/field_types.h"

namespace korvel {

// Block sizes a new table accepts besides 0 (which means 512): a block must hold its 18-byte
// header and some data, and the stored size is read back as a 16-bit number.
inline constexpr uint32_t kMinBlobBlockSize = 64;
inline constexpr uint32_t kMaxBlobBlockSize = 65535;
// BCD values are packed with one digit giving the decimals.
inline constexpr int kMaxBCDDecimals = 9;

struct TFieldSchema {
  std::string Name;
  uint8_t Type = fldUnknown;
  // fldstNone; Blob: memo .. typed binary (22..28); Integer: fldstAutoInc; Float: fldstMoney.
  uint8_t SubType = fldstNone;
  int Size = 0;      // declared size of String, Bytes and VarBytes (0..250); ignored otherwise
  int Decimals = 0;  // declared decimals of BCD (0..9); ignored otherwise
  bool Required = false;
  // Validity texts as stored: in the table locale's number and date formats (or the keywords
  // DATE, TIME, NOW); at most 50 characters; empty = none.
  std::string MinValue;
  std::string MaxValue;
  std::string DefaultValue;
};

struct TIndexSchema {
  std::string Name;                 // secondary indexes only; the primary index has none
  std::vector<std::string> Fields;  // field names, compared ignoring case; 1..16 of them
  bool CaseInsensitive = false;
  bool Unique = false;
  bool Descending = false;
  std::vector<bool> FieldDescending;  // empty, or one flag per field
  int Compression = 0;                // leaf key compression mode 0..3
};

struct TTableSchema {
  std::vector<TFieldSchema> Fields;  // in record order; field numbers are 1..n in this order
  // The primary index: no fields = the table has none. Name and Unique are not used: the
  // primary index has no name and is always unique.
  TIndexSchema Primary;
  std::vector<TIndexSchema> Indexes;  // secondary indexes, at most 30
  uint16_t LanguageId = 0;            // 0 = no locale (byte order)
  uint16_t SortId = 0;
  uint32_t BlobBlockSize = 0;  // 0 (= 512) or 64..65535
  std::string Password;        // empty = not encrypted; at most 15 characters
};

// Creates the table tablePath names ("/" or "\" separators; any extension is replaced by .DAT,
// .IDX and .BLB). inMemory makes the files in-memory files of the current file session.
// Raises, before anything is written:
//   11010 a path that names no file: an empty base name ("." or "dir/") or, on disk, a folder
//   9492  no fields or more than 1024       10038/10000/10006  a field definition (CheckFieldDefs),
//   9477  record size above 65535                  also 10000 for a subtype the type does not
//   15878 language id whose locale is not          have, a second AutoInc field or a String,
//         installed                                Bytes or VarBytes field of size 0; 10006 for
//                                                  a validity text longer than 50 characters, a
//                                                  String default longer than the field, or a
//                                                  minimum above the maximum
//   9487  more than 30 secondary indexes, an index with no or more than 16 fields, a
//         per-field descending list of the wrong length, compression outside 0..3
//   10023 an index field that does not exist or appears twice in one index
//   12292 a Blob field as key field             10026 a key longer than 1036 bytes
//   10010 a secondary index without a name      10022 a name longer than 30 characters
//   10027 two secondary indexes of the same name ignoring case, or one named "Sys Deleted"
//   10015 a password longer than 15 characters  9498  a BLOB block size out of range
//   11013 a file of the table already exists
// and afterwards the file handler's errors (all files made so far deleted again). Where the
// engine's fixed text leaves the reason open (a name too long, a field twice in an index, a size
// of 0, the limits out of order, ...), the error context's extra text says it.
// REQUIRES: the engine is started (a current file session).
void CreateTable(const std::string& tablePath, const TTableSchema& schema, bool inMemory = false);

// The names of a table's three files: blanks trimmed, the extension after the last directory
// separator replaced.
std::string TableDataFileName(const std::string& tablePath);
std::string TableIndexFileName(const std::string& tablePath);
std::string TableBlobFileName(const std::string& tablePath);

}  // namespace korvel
