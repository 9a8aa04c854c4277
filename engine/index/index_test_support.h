// Test helpers of the index layer: a small table (TIndexOwner) with fields and records built in
// memory, index descriptors, and an index file that counts its reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/locale.h"
#include "engine/index/index_file.h"
#include "engine/base/index_owner.h"
#include "engine/base/field_descriptor.h"

namespace korvel::testing {

// A table without a data file: fields laid out one after the other from record offset 9.
class FakeTable : public TIndexOwner {
 public:
  FakeTable() { BuildCollationTable(collation_, 0, 0); }

  // Reports a change while ReportChange is set, or ChangesToReport more times; a reported change
  // forgets the cached pages of Index (as the data file's refresh does).
  bool BeginRead() override {
    ++BeginReads;
    if (!ReportChange && ChangesToReport <= 0) return false;
    if (ChangesToReport > 0) --ChangesToReport;
    if (Index) Index->InvalidatePages();
    return true;
  }
  int32_t PhysicalRecordCount() const override { return RecordCount; }
  bool RecordIsActive(int32_t recordNumber, bool& restart) override {
    ++RecordReads;
    if (ChangesWhileReadingRecords > 0) {
      --ChangesWhileReadingRecords;
      restart = true;
      return false;
    }
    return Deleted.count(recordNumber) == 0;
  }
  bool StrictChangeDetection() const override { return Strict; }
  bool IsEncrypted() const override { return Encrypted; }
  uint16_t LanguageId() const override { return languageId_; }
  uint16_t SortId() const override { return sortId_; }
  const TCollationTable& CollationTable() const override { return collation_; }
  const TFieldDescriptor& StoredField(int number) const override {
    return fields_[size_t(number - 1)];
  }
  int StoredFieldCount() const override { return int(fields_.size()); }

  void SetLocale(uint16_t languageId, uint16_t sortId = 0) {
    languageId_ = languageId;
    sortId_ = sortId;
    BuildCollationTable(collation_, languageId, sortId);
  }

  // Adds a field and returns its number. AutoInc fields take no record slot.
  int AddField(uint8_t type, uint8_t declaredSize = 0, uint8_t subType = fldstNone) {
    TFieldDescriptor f;
    f.FieldNumber = int16_t(fields_.size() + 1);
    f.Name = "F" + std::to_string(fields_.size() + 1);
    f.Type = type;
    f.SubType = subType;
    f.DeclaredSize = declaredSize;
    f.DeriveSizes();
    if (!f.IsAutoInc()) {
      f.Offset = recordSize_;
      recordSize_ = uint16_t(recordSize_ + 1 + f.DataSize);
    }
    fields_.push_back(f);
    return f.FieldNumber;
  }

  std::vector<uint8_t> NewRecord(int32_t rowId = 1) const {
    std::vector<uint8_t> record(recordSize_, 0);
    EncodeI32(&record.at(5), rowId);  // at(): the header is always there
    return record;
  }
  // Sets a field's value bytes (data size bytes, as stored) and its null byte to 1.
  void SetValue(std::vector<uint8_t>& record, int number, const void* bytes, size_t count) const {
    const TFieldDescriptor& f = StoredField(number);
    record[f.Offset] = 1;
    std::memset(&record[f.Offset + 1u], 0, f.DataSize);
    std::memcpy(&record[f.Offset + 1u], bytes, count);
  }
  void SetInt32(std::vector<uint8_t>& record, int number, int32_t v) const {
    uint8_t b[4];
    EncodeI32(b, v);
    SetValue(record, number, b, 4);
  }
  void SetInt16(std::vector<uint8_t>& record, int number, uint16_t v) const {
    uint8_t b[2];
    EncodeU16(b, v);
    SetValue(record, number, b, 2);
  }
  void SetDouble(std::vector<uint8_t>& record, int number, double v) const {
    uint8_t b[8];
    EncodeDouble(b, v);
    SetValue(record, number, b, 8);
  }
  void SetInt64(std::vector<uint8_t>& record, int number, int64_t v) const {
    uint8_t b[8];
    EncodeI64(b, v);
    SetValue(record, number, b, 8);
  }
  void SetText(std::vector<uint8_t>& record, int number, const std::string& text) const {
    SetValue(record, number, text.data(), text.size());
  }

  bool ReportChange = false;
  int ChangesToReport = 0;
  TIndexFile* Index = nullptr;  // invalidated when a change is reported
  bool Strict = false;
  bool Encrypted = false;
  int BeginReads = 0;
  // Records: 1..RecordCount exist; those in Deleted carry the deleted mark.
  int32_t RecordCount = 0;
  std::set<int32_t> Deleted;
  int RecordReads = 0;
  int ChangesWhileReadingRecords = 0;  // RecordIsActive reports a change this many times

 private:
  std::vector<TFieldDescriptor> fields_;
  uint16_t recordSize_ = 9;
  uint16_t languageId_ = 0;
  uint16_t sortId_ = 0;
  TCollationTable collation_{};
};

// A descriptor over the given fields; the key length follows the fields (and the row id suffix
// of a non-unique secondary index in slot `slot`).
inline TIndexDescriptor MakeDescriptor(const FakeTable& table, int slot,
                                       const std::vector<int>& fields, bool unique = false,
                                       const std::string& name = "") {
  TIndexDescriptor d;
  d.IndexName = name;
  d.Unique = unique;
  d.FieldCount = uint8_t(fields.size());
  size_t length = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    d.FieldNumbers[i] = uint16_t(fields[i]);
    const TFieldDescriptor& f = table.StoredField(fields[i]);
    length += 1 + (f.IsAutoInc() ? 4 : f.DataSize);
  }
  if (slot >= 1 && slot <= kMaxSecondaryIndexes && !unique) length += 4;
  d.KeyLength = uint16_t(length);
  return d;
}

// An index file that records every write (position and size) and counts its reads.
class CountingIndexFile : public TIndexFile {
 public:
  using TIndexFile::TIndexFile;

  int32_t Read(void* buffer, int32_t count, bool allowShort) override {
    ++Reads;
    return TIndexFile::Read(buffer, count, allowShort);
  }
  void Write(const void* buffer, int32_t count) override {
    Writes.emplace_back(Seek(0, 1), count);
    TIndexFile::Write(buffer, count);
  }

  int Reads = 0;
  std::vector<std::pair<int64_t, int32_t>> Writes;
};

}  // namespace korvel::testing
