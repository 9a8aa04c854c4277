// Fuzz target: a table one of whose files (KORVEL_FUZZED_FILE: 0 data, 1 index, 2 BLOB) is the
// input, the other two those of a small valid table made at start-up. The table is opened and
// walked along every index in both directions, every field and every BLOB value read; then it
// is checked, repaired, and checked again. An engine or conversion error anywhere is an answer;
// a crash, a hang, a sanitizer report, another exception, or a repaired table that does not
// check clean is a fault.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/errors.h"
#include "engine/base/file_session.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/table_check.h"
#include "engine/storage/table_create.h"
#include "engine/storage/table_repair.h"
#include "engine/storage/table_slots.h"
#include "platform/rtl/exceptions.h"
#include "testing/fuzz_target.h"
#include "testing/table_schema.h"

namespace korvel {
namespace {

using fuzzing::TBytes;

constexpr TFieldList kCursor = TFieldList::Cursor;
constexpr std::array<const char*, 3> kExtensions = {".DAT", ".IDX", ".BLB"};
constexpr size_t kFuzzedFile = KORVEL_FUZZED_FILE;
static_assert(kFuzzedFile < kExtensions.size());

// The most of one BLOB value a walk reads: a damaged length may claim gigabytes.
constexpr uint32_t kBlobReadLimit = 1 << 20;

enum TBaseField : int { kId = 1, kName, kQty, kPrice, kActive, kBorn, kNotes, kPic };

using testing::Field;

// Every kind of part the walk meets: a primary and two secondary indexes (one compressed,
// case-insensitive; one descending over two fields), BLOB chains of one and of several
// 64-byte blocks, NULL values, and deleted slots on the free chains.
TTableSchema BaseSchema() {
  TIndexSchema byName = testing::Index("ByName", {"Name"});
  byName.Compression = 3;
  byName.CaseInsensitive = true;
  TIndexSchema byQty = testing::Index("ByQtyBorn", {"Qty", "Born"});
  byQty.Descending = true;
  TTableSchema schema = testing::Schema(
      {Field("Id", fldInteger), Field("Name", fldString, 12), Field("Qty", fldSmallInt),
       Field("Price", fldFloat), Field("Active", fldBoolean), Field("Born", fldDate),
       Field("Notes", fldBlob, 0, fldstMemo), Field("Pic", fldBlob, 0, fldstBinary)},
      {"Id"}, {byName, byQty});
  schema.BlobBlockSize = 64;
  return schema;
}

void WriteBlobValue(TDataFile& t, int field, uint8_t* record, const std::string& value) {
  t.OpenBlob(kCursor, field, record, kBlobWrite);
  t.WriteBlob(kCursor, field, record, 0, uint32_t(value.size()), value.data());
}

void AppendBaseRow(TDataFile& t, int32_t id) {
  std::vector<uint8_t> record(t.RecordBufferSize());
  t.InitRecord(record.data());
  uint8_t value[8];
  EncodeI32(value, id);
  t.SetField(kCursor, kId, record.data(), value);
  const std::string name = "Row" + std::string(size_t(id % 4 + 1), char('a' + id));
  t.SetField(kCursor, kName, record.data(), id % 5 == 4 ? nullptr : name.c_str());
  EncodeI16(value, int16_t(id % 3));
  t.SetField(kCursor, kQty, record.data(), value);
  EncodeDouble(value, id * 1.25);
  t.SetField(kCursor, kPrice, record.data(), value);
  EncodeI16(value, int16_t(id % 2 ? -1 : 0));
  t.SetField(kCursor, kActive, record.data(), value);
  EncodeI32(value, 730000 + id * 17);
  t.SetField(kCursor, kBorn, record.data(), id % 3 == 2 ? nullptr : value);
  if (id % 4 != 3) WriteBlobValue(t, kNotes, record.data(), std::string(size_t(id * 23), 'n'));
  if (id % 3 == 0) WriteBlobValue(t, kPic, record.data(), std::string(size_t(id * 7), char(id)));
  t.AppendRecord(record.data());
  t.CloseBlob(kCursor, kNotes, record.data());
  t.CloseBlob(kCursor, kPic, record.data());
}

std::unique_ptr<TDataFile> OpenExclusive(const std::string& path) {
  auto table = std::make_unique<TDataFile>();
  table->SetFileName(path);
  table->SetExclusive(true);
  table->Open();
  return table;
}

// The three files of the base table.
std::array<TBytes, 3> MakeBaseTable() {
  const std::string path = fuzzing::ScratchDir() + "Base";
  CreateTable(path, BaseSchema());
  {
    auto t = OpenExclusive(path);
    for (int32_t id = 1; id <= 12; ++id) AppendBaseRow(*t, id);
    std::vector<uint8_t> record(t->RecordBufferSize());
    t->First();
    for (int step = 0; t->Next(record.data()) == 0; ++step)
      if (step == 2 || step == 7) t->DeleteRecord();
    t->FlushChanges(false, true, true);
  }
  std::array<TBytes, 3> files;
  for (size_t i = 0; i < files.size(); ++i) files[i] = fuzzing::ReadFile(path + kExtensions[i]);
  return files;
}

void ReadBlobValue(TDataFile& t, int field, uint8_t* record) {
  if (t.OpenBlob(kCursor, field, record, kBlobRead) != 0) return;
  uint32_t size = 0;
  if (t.GetBlobSize(kCursor, field, record, size) == 0) {
    std::array<uint8_t, 4096> chunk;
    const uint32_t limit = std::min(size, kBlobReadLimit);
    for (uint32_t offset = 0, got = 1; offset < limit && got != 0; offset += got) {
      const uint32_t count = std::min(uint32_t(chunk.size()), limit - offset);
      if (t.ReadBlob(kCursor, field, record, offset, count, chunk.data(), got) != 0) break;
    }
  }
  t.CloseBlob(kCursor, field, record);
}

void ReadFields(TDataFile& t, uint8_t* record) {
  std::array<uint8_t, 256> value;
  for (int n = 1; n <= t.FieldCount(); ++n) {
    if (t.GetFieldDescriptor(kCursor, n).Type == fldBlob)
      ReadBlobValue(t, n, record);
    else
      t.GetField(kCursor, n, record, value.data());
  }
}

void WalkIndex(TDataFile& t, const std::string& indexName) {
  t.SetIndexName(indexName);
  std::vector<uint8_t> record(t.RecordBufferSize());
  t.RecordCount();
  t.First();
  while (t.Next(record.data()) == 0) ReadFields(t, record.data());
  t.Last();
  while (t.Prior(record.data()) == 0) ReadFields(t, record.data());
}

void WalkAndCheck(const std::string& path) {
  auto t = OpenExclusive(path);
  std::vector<std::string> names = {""};
  for (int i = 1; i <= t->SecondaryCount(); ++i)
    names.push_back(t->GetIndexDescriptor(i).IndexName);
  for (const std::string& name : names) WalkIndex(*t, name);
  CheckTable(*t);
}

void RepairAndCheck(const std::string& path) {
  RepairTable(path);
  auto t = OpenExclusive(path);
  const TTableReport report = CheckTable(*t);
  // Repair names a field text that does not convert and leaves the definition as it is.
  const std::vector<std::string> leftAlone = FieldTextProblems(*t);
  std::string faults;
  for (const TTableFinding& finding : report.Findings)
    if (finding.Kind == TFindingKind::Fault &&
        std::find(leftAlone.begin(), leftAlone.end(), finding.Text) == leftAlone.end())
      faults += "\n  " + finding.Text;
  if (!faults.empty()) fuzzing::Fault("a repaired table does not check clean:" + faults);
}

const std::array<TBytes, 3>& BaseFiles() {
  static const std::array<TBytes, 3> files = MakeBaseTable();
  return files;
}

}  // namespace
}  // namespace korvel

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace korvel;
  InitializeEngine();
  fuzzing::WriteSeedsAndExitIfAsked(
      {{std::string("base") + kExtensions[kFuzzedFile], BaseFiles()[kFuzzedFile]}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel;
  const std::string path = fuzzing::ScratchDir() + "T";
  for (size_t i = 0; i < kExtensions.size(); ++i) {
    if (i == kFuzzedFile)
      fuzzing::WriteFile(path + kExtensions[i], data, size);
    else
      fuzzing::WriteFile(path + kExtensions[i], BaseFiles()[i]);
  }
  // A damaged default text in a field descriptor fails its conversion (EConvertError) when a
  // record is made; that, like every engine error, is an answer.
  fuzzing::Answers<Exception>([&] { WalkAndCheck(path); });
  fuzzing::Answers<Exception>([&] { RepairAndCheck(path); });
  return 0;
}
