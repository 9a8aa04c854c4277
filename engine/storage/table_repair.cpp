#include "engine/storage/table_repair.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>

#include "engine/base/coding.h"
#include "engine/base/file_handler.h"
#include "engine/base/scramble_settings.h"
#include "engine/index/index_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_header.h"
#include "engine/storage/record.h"
#include "engine/storage/table_blob_chains.h"
#include "engine/storage/table_create.h"
#include "engine/storage/table_slots.h"
#include "platform/file_system.h"

namespace korvel {
namespace {

std::string SlotText(int32_t n) { return "slot " + std::to_string(n); }

// Reads the data file's header on its own (exclusively); false when the file is too short for one.
bool ReadDataHeader(TFileHandler& file, TDataHeader& header) {
  if (file.GetSize() < int64_t(kDataHeaderSize)) return false;
  file.Seek(0, 0);
  file.Read(header.Bytes(), int32_t(kDataHeaderSize), false);
  return true;
}

// Writes the data file's header image back, moving its change counter on (wrapping, as the other
// headers' counters do) so that other processes see the change.
void WriteDataHeader(TFileHandler& file, TDataHeader& header) {
  header.SetChangeCounter(int32_t(uint32_t(header.ChangeCounter()) + 1u));
  file.Seek(0, 0);
  file.Write(header.Bytes(), int32_t(kDataHeaderSize));
}

// Makes the data file's size fit whole slots and its header's next record number, so that the
// table can be opened. Returns the header as it then is (false: the file has no header). The
// handler closes the file on every path (Close raises nothing).
bool FitDataFileSize(const std::string& path, TDataHeader& header, TTableReport& report) {
  TFileHandler file;
  file.SetFileName(TableDataFileName(path));
  file.SetExclusive(true);
  file.Open();
  if (!ReadDataHeader(file, header)) return false;
  const int64_t recordSize = header.RecordSize();
  const int64_t start =
      int64_t(kDataHeaderSize) + int64_t(kFieldDescriptorSize) * header.FieldCount();
  const int64_t size = file.GetSize();
  if (recordSize == 0 || size < start) return false;  // opening the table names what is wrong
  const int64_t slots = (size - start) / recordSize;
  if (start + slots * recordSize != size) {
    file.Seek(start + slots * recordSize, 0);
    file.Write(header.Bytes(), 0);  // a count of 0 cuts the file here
    report.Add(TFindingKind::Repaired,
               "data file: cut " + std::to_string(size - start - slots * recordSize) +
                   " bytes of a partial slot from its end");
  }
  if (header.NextRecordNumber() != slots + 1) {
    report.Add(TFindingKind::Repaired, "data file header: next record number " +
                                           std::to_string(header.NextRecordNumber()) + " -> " +
                                           std::to_string(slots + 1));
    header.SetNextRecordNumber(int32_t(slots + 1));
    WriteDataHeader(file, header);
  }
  return true;
}

// ---- a new index file from the data file ----

// The old index file's header, unscrambled; false when the file is missing or shorter than one.
bool ReadOldIndexHeader(const std::string& name, bool encrypted, TIndexHeader& header) {
  if (!platform::FileExists(name)) return false;
  TFileHandler file;
  file.SetFileName(name);
  file.SetExclusive(true);
  file.SetReadOnly(true);
  file.Open();
  try {
    const bool whole = file.GetSize() >= int64_t(kIndexHeaderSize);
    if (whole) {
      file.Seek(0, 0);
      file.Read(header.Bytes(), int32_t(kIndexHeaderSize), false);
      if (encrypted) ScramblePiece(header.Bytes(), kIndexHeaderSize, ScrambleSettings().Records);
    }
    file.Close();
    return whole;
  } catch (...) {
    file.Close();
    throw;
  }
}

// A descriptor whose key fields are fields of the table; the open table checks the rest.
bool DescriptorFits(const TIndexDescriptor& d, int fieldCount) {
  if (d.FieldCount < 1 || d.FieldCount > kMaxIndexFields || d.KeyLength == 0 ||
      d.KeyLength > kMaxKeyLength)
    return false;
  for (int i = 0; i < d.FieldCount; ++i)
    if (d.FieldNumbers[size_t(i)] < 1 || d.FieldNumbers[size_t(i)] > fieldCount) return false;
  return true;
}

// A new index header with the old header's definitions that fit, each tree empty.
TIndexHeader NewIndexHeader(const TIndexHeader* old, int fieldCount, TTableReport& report) {
  TIndexHeader header;
  header.InitNew();
  header.SetNoPrimaryIndex(true);
  if (!old) {
    report.Add(TFindingKind::Lost,
               "index file: no header could be read: the primary and secondary index "
               "definitions it held are lost; the table now has none");
    return header;
  }
  if (!old->NoPrimaryIndex()) {
    TIndexDescriptor primary = old->Descriptor(kPrimaryIndex);
    if (DescriptorFits(primary, fieldCount)) {
      primary.RootPage = primary.FreePageHead = 0;
      header.SetDescriptor(kPrimaryIndex, primary);
      header.SetNoPrimaryIndex(false);
    } else {
      report.Add(TFindingKind::Lost, "primary index: its definition cannot be read and is lost", 0,
                 kPrimaryIndex);
    }
  }
  int kept = 0;
  const int count = std::min<int>(old->SecondaryCount(), kMaxSecondaryIndexes);
  for (int slot = 1; slot <= count; ++slot) {
    TIndexDescriptor d = old->Descriptor(slot);
    if (!DescriptorFits(d, fieldCount)) {
      report.Add(TFindingKind::Lost,
                 "index " + std::to_string(slot) + " ('" + d.IndexName +
                     "'): its definition cannot be read and is lost",
                 0, slot);
      continue;
    }
    d.RootPage = d.FreePageHead = 0;
    header.SetDescriptor(++kept, d);
  }
  header.SetSecondaryCount(uint8_t(kept));
  return header;
}

// Puts a new index file in place of the old one, which is kept aside until the table opens with
// the new one; Restore puts the old one back.
class TIndexFileSwap {
 public:
  TIndexFileSwap(const std::string& path, const TDataHeader& data, TTableReport& report)
      : name_(TableIndexFileName(path)), aside_(name_ + ".old") {
    TIndexHeader old;
    const bool readable = ReadOldIndexHeader(name_, data.Encrypted(), old);
    TIndexHeader header = NewIndexHeader(readable ? &old : nullptr, data.FieldCount(), report);
    if (platform::FileExists(name_)) {
      if (platform::FileExists(aside_)) platform::DeleteFile(aside_);
      if (!platform::RenameFile(name_, aside_)) RaiseEngineError(kErrCannotDelete, name_);
      hasOld_ = true;
    }
    header.SetModified(false);
    if (data.Encrypted())
      ScramblePiece(header.Bytes(), kIndexHeaderSize, ScrambleSettings().Records);
    TFileHandler file;
    file.SetFileName(name_);
    file.SetExclusive(true);
    try {
      file.CreateFile();
      file.Write(header.Bytes(), int32_t(kIndexHeaderSize));
      file.Close();
    } catch (...) {
      file.Close();
      Restore();
      throw;
    }
    report.Add(TFindingKind::Repaired, "index file: written anew from the data file");
  }

  void Keep() {
    if (hasOld_) platform::DeleteFile(aside_);
    hasOld_ = false;
  }
  void Restore() {
    if (!hasOld_) return;
    platform::DeleteFile(name_);
    platform::RenameFile(aside_, name_);
    hasOld_ = false;
  }

 private:
  std::string name_, aside_;
  bool hasOld_ = false;
};

// ---- the repair of an open table ----

class TRepairer {
 public:
  TRepairer(TDataFile& data, TTableReport& report)
      : data_(data),
        file_(data.IndexFile()),
        report_(report),
        physical_(data.PhysicalRecordCount()) {}

  void Run() {
    // Repair keeps the table's definition as it stands: it names a bad field text and leaves
    // the choice of a value to whoever defines the table.
    for (const std::string& problem : FieldTextProblems(data_))
      report_.Add(TFindingKind::Fault, problem + "; repair leaves the table's definition alone");
    PlanIndexes();
    FixSlots();
    FixRowIds();
    for (int32_t n : RepairBlobChains(data_, report_)) mended_[size_t(n)] = true;
    EmptyIndexFile();
    InsertRecordKeys();
    // The rows that a unique key cost held BLOB values too: their blocks join the free chain.
    if (removed_ > 0) RepairBlobChains(data_, report_);
    ChainDeletedSlots();
    InsertDeletedKeys();
    file_.Header().SetIndexRecordCount(live_);
    file_.MarkHeaderModified();
    file_.FlushPages();
    file_.WriteIndexHeader(true);
    report_.Add(TFindingKind::Repaired, "index file: " + std::to_string(indexes_.size()) +
                                            " indexes rebuilt, " + std::to_string(live_) +
                                            " records in use");
  }

  int32_t FreeChainHead() const { return freeHead_; }
  int32_t RowIdCounter() const { return rowIdCounter_; }

 private:
  void Act(const std::string& text, int32_t record = 0, int index = -1) {
    report_.Add(TFindingKind::Repaired, text, record, index);
  }
  bool HasPrimary() const { return !file_.Header().NoPrimaryIndex(); }

  // The indexes whose definitions resolve against the fields; the others are dropped from the
  // header (and named) so that the rest can be rebuilt.
  void PlanIndexes() {
    DropUnusableIndexes();
    FixKeyLengths();
    // The index selected at open keeps the settings it was loaded with until another is selected.
    file_.SelectIndex(kDeletedIndex);
  }

  // A descriptor whose key length is not what its fields give gets theirs.
  void FixKeyLengths() {
    bool fixed = false;
    for (const TIndexSlot& index : indexes_) {
      const uint16_t length = FieldsKeyLength(index);
      if (index.Layout.KeyLength == length) continue;
      TIndexDescriptor descriptor = file_.Header().Descriptor(index.Index);
      Act(index.Name + ": key length " + std::to_string(descriptor.KeyLength) + ", now " +
              std::to_string(length) + " as its fields make",
          0, index.Index);
      descriptor.KeyLength = length;
      file_.Header().SetDescriptor(index.Index, descriptor);
      fixed = true;
    }
    if (!fixed) return;
    file_.MarkHeaderModified();
    std::vector<std::string> problems;
    indexes_ = TableIndexes(data_, problems);
  }

  void DropUnusableIndexes() {
    std::vector<std::string> problems;
    indexes_ = TableIndexes(data_, problems);
    if (problems.empty()) return;
    std::set<int> good;
    for (const TIndexSlot& index : indexes_) good.insert(index.Index);
    for (const std::string& problem : problems)
      report_.Add(TFindingKind::Lost, problem + "; its definition is dropped");
    TIndexHeader& header = file_.Header();
    TIndexHeader fresh;
    fresh.InitNew();
    if (!header.NoPrimaryIndex() && !good.count(kPrimaryIndex)) {
      header.SetDescriptor(kPrimaryIndex, fresh.Descriptor(kPrimaryIndex));
      header.SetNoPrimaryIndex(true);
    }
    int kept = 0;
    for (int slot = 1; slot <= std::min<int>(header.SecondaryCount(), kMaxSecondaryIndexes); ++slot)
      if (good.count(slot)) header.SetDescriptor(++kept, header.Descriptor(slot));
    for (int slot = kept + 1; slot <= kMaxSecondaryIndexes; ++slot)
      header.SetDescriptor(slot, fresh.Descriptor(slot));
    header.SetSecondaryCount(uint8_t(kept));
    if (!good.count(kDeletedIndex))
      header.SetDescriptor(kDeletedIndex, fresh.Descriptor(kDeletedIndex));
    file_.MarkHeaderModified();
    problems.clear();
    indexes_ = TableIndexes(data_, problems);
    if (!problems.empty()) RaiseEngineError(kErrIndexPageCorrupt, file_.FileName());
  }

  // First pass: deleted marks, record numbers, null indicators and unreadable values, each slot
  // written back at once when it changed; the row ids of all slots are collected.
  void FixSlots() {
    status_.assign(size_t(physical_) + 1, 0);
    mended_.assign(size_t(physical_) + 1, false);
    rowIdCounter_ = data_.Header().RowIdCounter();
    ForEachSlot(data_, [&](int32_t n, uint8_t* image) {
      bool changed = FixDeletedMark(n, image);
      if (image[0] == 0) changed = FixRecord(n, image) || changed;
      const int32_t rowId = DecodeI32(image + kRowIdOffset);
      rowIdCounter_ = std::max(rowIdCounter_, rowId);
      // Deleted slots too: their keys in the deleted-records index hold the row id.
      rowIds_.push_back(uint64_t(uint32_t(rowId)) << 32 | uint32_t(n));
      status_[size_t(n)] = image[0];
      mended_[size_t(n)] = changed;
      if (changed) WriteSlot(data_, n, image);
    });
  }

  // A deleted mark other than 0 or 1: a record in use names itself in bytes 1..4, a deleted
  // slot the next deleted slot.
  bool FixDeletedMark(int32_t n, uint8_t* image) {
    if (image[0] <= 1) return false;
    const uint8_t mark = DecodeI32(image + kRecordLinkOffset) == n ? 0 : 1;
    Act(SlotText(n) + ": deleted mark " + std::to_string(image[0]) +
            (mark == 0 ? ", the slot names itself: a record in use again" : ", now a deleted slot"),
        n);
    image[0] = mark;
    return true;
  }

  // A record in use names itself, and each of its fields is NULL or a value that reads back.
  bool FixRecord(int32_t n, uint8_t* image) {
    bool changed = false;
    for (const TFieldDescriptor& field : data_.Fields(TFieldList::Stored)) {
      if (field.IsAutoInc() || field.Calculated) continue;
      uint8_t& indicator = image[field.Offset];
      if (indicator == 0) continue;
      const std::string problem = StoredValueProblem(data_, field, image + field.Offset + 1);
      const std::string where = SlotText(n) + ": field '" + field.Name + "'";
      if (indicator > 1) {
        Act(where + " had null indicator " + std::to_string(indicator) + ", now " +
                (problem.empty() ? "1" : "0 (NULL: " + problem + ")"),
            n);
        indicator = problem.empty() ? 1 : 0;
        changed = true;
      } else if (!problem.empty()) {
        report_.Add(TFindingKind::Lost, where + ": " + problem + "; the value is now NULL", n);
        indicator = 0;
        changed = true;
      }
    }
    if (DecodeI32(image + kRecordLinkOffset) != n) {
      Act(SlotText(n) + ": the record named slot " +
              std::to_string(DecodeI32(image + kRecordLinkOffset)) + " as its own, now " +
              std::to_string(n),
          n);
      EncodeI32(image + kRecordLinkOffset, n);
      changed = true;
    }
    return changed;
  }

  // Row ids are made unique before the unique keys are checked: an AutoInc field's key is the
  // row id, so a repeated row id must give a new one, not the loss of the later row.
  void FixRowIds() {
    std::sort(rowIds_.begin(), rowIds_.end());
    std::vector<uint8_t> image(data_.RecordSize());
    for (size_t i = 1; i < rowIds_.size(); ++i) {
      if (rowIds_[i] >> 32 != rowIds_[i - 1] >> 32) continue;
      const auto n = int32_t(uint32_t(rowIds_[i]));
      ReadSlot(data_, n, image.data());
      const int32_t rowId = NewRowId();
      EncodeI32(image.data() + kRowIdOffset, rowId);
      WriteSlot(data_, n, image.data());
      mended_[size_t(n)] = true;
      Act(SlotText(n) + ": its row id was another slot's, now " + std::to_string(rowId), n);
    }
    rowIds_ = {};
    usedRowIds_ = {};
  }

  // The next row id above the counter; when the counter is at the largest id, the lowest id no
  // record holds (the counter stays: every row id is at most it, as the checker demands).
  int32_t NewRowId() {
    if (rowIdCounter_ < INT32_MAX) return ++rowIdCounter_;
    if (usedRowIds_.empty())
      for (uint64_t entry : rowIds_) usedRowIds_.insert(int32_t(uint32_t(entry >> 32)));
    int32_t rowId = 1;
    while (usedRowIds_.count(rowId) != 0) ++rowId;
    usedRowIds_.insert(rowId);
    return rowId;
  }

  // The file cut back to its header, every tree and free chain empty.
  void EmptyIndexFile() {
    file_.InvalidatePages();
    TIndexHeader& header = file_.Header();
    for (int slot = 0; slot < kIndexSlotCount; ++slot) {
      header.SetRootPage(slot, 0);
      header.SetFreePageHead(slot, 0);
    }
    header.SetEndOffset(kIndexPageSize);
    header.SetIndexRecordCount(0);
    header.SetVersion(kIndexFormatVersion);
    file_.MarkHeaderModified();
    const uint8_t none = 0;
    file_.Seek(kIndexPageSize, 0);
    file_.Write(&none, 0);  // a count of 0 cuts the file here
    file_.WriteIndexHeader(true);
  }

  // Second pass: the keys of every record in use, in slot order. A key already in a unique
  // index costs one of the two records: the one that needed a mend, else the later one.
  void InsertRecordKeys() {
    ForEachSlot(data_, [&](int32_t n, uint8_t* image) {
      if (status_[size_t(n)] != 0) return;
      ++live_;
      InsertKeys(n, image);
    });
  }

  void InsertKeys(int32_t n, uint8_t* image) {
    uint8_t key[kMaxKeyLength];
    for (size_t i = 0; i < indexes_.size(); ++i) {
      const TIndexSlot& index = indexes_[i];
      if (index.Index == kDeletedIndex) continue;
      BuildSlotKey(index, image, key);
      file_.SelectIndex(index.Index);
      if (index.Unique() && file_.KeyExists(key)) {
        file_.SeekKey(key, false, false);
        const int32_t other = file_.GetCurrentRecordNumber();
        if (mended_[size_t(other)] && !mended_[size_t(n)]) {
          std::vector<uint8_t> otherImage(data_.RecordSize());
          ReadSlot(data_, other, otherImage.data());
          RemoveRecord(other, otherImage.data(), indexes_.size(), index, n);
          file_.SelectIndex(index.Index);
        } else {
          RemoveRecord(n, image, i, index, other);
          return;
        }
      }
      file_.InsertKey(key, n);
    }
  }

  // Deletes slot n, whose key in `clash` is also slot other's: takes its keys out of the first
  // `inserted` indexes, marks it deleted and reports the row.
  void RemoveRecord(int32_t n, uint8_t* image, size_t inserted, const TIndexSlot& clash,
                    int32_t other) {
    uint8_t key[kMaxKeyLength];
    for (size_t j = 0; j < inserted; ++j) {
      if (indexes_[j].Index == kDeletedIndex) continue;
      BuildSlotKey(indexes_[j], image, key);
      file_.SelectIndex(indexes_[j].Index);
      file_.DeleteKey(key);
    }
    TTableFinding& finding = report_.Add(
        TFindingKind::Lost,
        SlotText(n) + ": deleted, its key in the " + clash.Name + " is also " + SlotText(other) +
            "'s" +
            (mended_[size_t(n)] && !mended_[size_t(other)] ? ", whose record needed no mend" : ""),
        n, clash.Index);
    finding.Row.assign(image, image + data_.RecordSize());
    image[0] = 1;
    WriteSlot(data_, n, image);
    status_[size_t(n)] = 1;
    --live_;
    ++removed_;
  }

  // Links every deleted slot to the next one up; the head is the lowest.
  void ChainDeletedSlots() {
    std::vector<uint8_t> image(data_.RecordSize());
    int32_t next = 0;
    size_t length = 0;
    bool differs = false;
    for (int32_t n = physical_; n >= 1; --n) {
      if (status_[size_t(n)] == 0) continue;
      ReadSlot(data_, n, image.data());
      if (DecodeI32(image.data() + kRecordLinkOffset) != next) {
        EncodeI32(image.data() + kRecordLinkOffset, next);
        WriteSlot(data_, n, image.data());
        differs = true;
      }
      next = n;
      ++length;
    }
    freeHead_ = next;
    if (differs || next != data_.Header().FreeChainHead())
      Act("free chain: rebuilt from the " + std::to_string(length) + " deleted slots");
  }

  // Third pass: the deleted-records index holds every slot of a table with a primary index.
  void InsertDeletedKeys() {
    if (!HasPrimary()) return;
    const auto index = std::find_if(indexes_.begin(), indexes_.end(), [](const TIndexSlot& slot) {
      return slot.Index == kDeletedIndex;
    });
    if (index == indexes_.end()) return;
    uint8_t key[kMaxKeyLength];
    file_.SelectIndex(kDeletedIndex);
    ForEachSlot(data_, [&](int32_t n, uint8_t* image) {
      BuildSlotKey(*index, image, key);
      file_.InsertKey(key, n);
    });
  }

  TDataFile& data_;
  TIndexFile& file_;
  TTableReport& report_;
  const int32_t physical_;
  std::vector<TIndexSlot> indexes_;
  std::vector<uint8_t> status_;   // deleted mark of each slot after repair
  std::vector<bool> mended_;      // per slot: the record needed a mend to read back
  std::vector<uint64_t> rowIds_;  // row id << 32 | slot, of every slot
  std::set<int32_t> usedRowIds_;  // filled only when new row ids must be found below the counter
  int32_t live_ = 0;
  int32_t removed_ = 0;  // records deleted for a key that a unique index already held
  int32_t freeHead_ = 0;
  int32_t rowIdCounter_ = 0;
};

// The data header's free-chain head and row-id counter, written in place once the table is
// closed (the open table keeps its own header image, which must not write over them).
void WriteHeaderFields(const std::string& dataFile, int32_t freeHead, int32_t rowIdCounter) {
  TFileHandler file;
  file.SetFileName(dataFile);
  file.SetExclusive(true);
  file.Open();
  TDataHeader header;
  ReadDataHeader(file, header);
  header.SetFreeChainHead(freeHead);
  header.SetRowIdCounter(rowIdCounter);
  WriteDataHeader(file, header);
}

void OpenForRepair(TDataFile& data, const std::string& path) {
  data.SetFileName(path);
  data.SetExclusive(true);
  data.SetReadOnly(false);
  data.Open();
}

// Errors that say nothing about the index file: the table is in use, or its password unknown.
bool IndexFileMayBeAtFault(const EKORVELEngineError& e) {
  return e.ErrorCode() != kErrAccessDenied && e.ErrorCode() != kErrPasswordRequired;
}

// Opens the table; when only its index file stands in the way, with a new index file. The data
// file is held exclusively while the index files are swapped, so no other process opens the
// table meanwhile.
void OpenRepairable(TDataFile& data, const std::string& path, bool hasDataHeader,
                    const TDataHeader& header, TTableReport& report) {
  std::exception_ptr first;
  try {
    OpenForRepair(data, path);
    return;
  } catch (const EKORVELEngineError& e) {
    if (!hasDataHeader || header.Version() != kTableFormatVersion || !IndexFileMayBeAtFault(e))
      throw;
    first = std::current_exception();
  }
  TTableReport attempt;
  TFileHandler hold;
  hold.SetFileName(TableDataFileName(path));
  hold.SetExclusive(true);
  hold.SetReadOnly(true);
  std::unique_ptr<TIndexFileSwap> swap;
  try {
    hold.Open();
    swap = std::make_unique<TIndexFileSwap>(path, header, attempt);
  } catch (...) {
    hold.Close();
    std::rethrow_exception(first);
  }
  hold.Close();
  try {
    OpenForRepair(data, path);
  } catch (...) {
    swap->Restore();
    std::rethrow_exception(first);
  }
  swap->Keep();
  report.Findings.insert(report.Findings.end(), attempt.Findings.begin(), attempt.Findings.end());
}

}  // namespace

TTableReport RepairTable(const std::string& path) {
  TTableReport report;
  TDataHeader header;
  const bool hasDataHeader = FitDataFileSize(path, header, report);
  std::string dataFile;
  int32_t freeHead = 0, rowIdCounter = 0;
  {
    TDataFile data;
    OpenRepairable(data, path, hasDataHeader, header, report);
    try {
      TRepairer repairer(data, report);
      repairer.Run();
      data.FlushChanges(true, false, false);
      freeHead = repairer.FreeChainHead();
      rowIdCounter = repairer.RowIdCounter();
    } catch (...) {
      data.Close();
      throw;
    }
    dataFile = data.FileName();
    data.Close();
  }
  WriteHeaderFields(dataFile, freeHead, rowIdCounter);
  return report;
}

}  // namespace korvel
