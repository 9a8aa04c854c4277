// What an index file needs from the table that owns it (the data file), as an interface so the
// index layer can be used and tested without a data file.
#pragma once

#include <cstdint>

#include "engine/base/locale.h"
#include "engine/base/field_descriptor.h"

namespace korvel {

class TIndexOwner {
 public:
  virtual ~TIndexOwner() = default;

  // Takes the table's shared lock (unless already held) and checks for other users' changes.
  // Returns true when a change was found and every cache was refreshed: the caller's index
  // operation must start again. REQUIRES: the table is open.
  virtual bool BeginRead() = 0;
  // With strict change detection the shared lock is already held for the whole cursor operation.
  virtual bool StrictChangeDetection() const = 0;
  // A password-protected table scrambles the index header and pages with the records' key pair.
  virtual bool IsEncrypted() const = 0;
  // The table's locale; language id 0 means plain byte order.
  virtual uint16_t LanguageId() const = 0;
  virtual uint16_t SortId() const = 0;
  virtual const TCollationTable& CollationTable() const = 0;
  // The stored descriptor of field number (1-based). REQUIRES: 1 <= number <= StoredFieldCount().
  virtual const TFieldDescriptor& StoredField(int number) const = 0;
  virtual int StoredFieldCount() const = 0;

  // The highest physical record number in use (next physical record number - 1): the record
  // limit of physical order and the size of every record bitmap. 0 for a table without records.
  virtual int32_t PhysicalRecordCount() const = 0;
  // Reads record n's deleted mark: true when the record is active (not deleted). Used to build the
  // active bitmap of a table without a primary index (it has no deleted-records index), for every
  // record 1..PhysicalRecordCount() in ascending order, so reading ahead pays off. Sets restart
  // (and returns anything) when reading found another user's change and every cache was
  // refreshed: the caller starts its bitmap rebuild again. REQUIRES: 1 <= n <=
  // PhysicalRecordCount().
  virtual bool RecordIsActive(int32_t recordNumber, bool& restart) = 0;
};

}  // namespace korvel
