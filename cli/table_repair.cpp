#include "cli/table_repair.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "cli/commands.h"
#include "cli/csv.h"
#include "cli/row_codec.h"
#include "cli/table_slots.h"
#include "engine/base/coding.h"
#include "engine/base/file_handler.h"
#include "engine/base/scramble_settings.h"
#include "engine/index/index_file.h"
#include "engine/storage/data_header.h"
#include "engine/storage/record.h"
#include "engine/storage/table_create.h"

namespace korvel::cli {
namespace {

std::string SlotText(int32_t n) { return "slot " + std::to_string(n); }

// Makes the data file's size fit whole slots and its header's next record number, so that the
// table can be opened. The data file is opened on its own, exclusively.
void FitDataFileSize(const std::string& path, TRepairReport& report) {
  TFileHandler file;
  file.SetFileName(TableDataFileName(path));
  file.SetExclusive(true);
  file.Open();
  try {
    TDataHeader header;
    file.Seek(0, 0);
    file.Read(header.Bytes(), int32_t(kDataHeaderSize), false);
    const int64_t recordSize = header.RecordSize();
    const int64_t start =
        int64_t(kDataHeaderSize) + int64_t(kFieldDescriptorSize) * header.FieldCount();
    const int64_t size = file.GetSize();
    if (recordSize == 0 || size < start) {
      file.Close();
      return;  // not a size problem: opening the table names what is wrong
    }
    const int64_t slots = (size - start) / recordSize;
    if (start + slots * recordSize != size) {
      file.Seek(start + slots * recordSize, 0);
      file.Write(header.Bytes(), 0);  // a count of 0 cuts the file here
      report.Actions.push_back("data file: cut " +
                               std::to_string(size - start - slots * recordSize) +
                               " bytes of a partial slot from its end");
    }
    if (header.NextRecordNumber() != slots + 1) {
      report.Actions.push_back("data file header: next record number " +
                               std::to_string(header.NextRecordNumber()) + " -> " +
                               std::to_string(slots + 1));
      header.SetNextRecordNumber(int32_t(slots + 1));
      header.SetChangeCounter(header.ChangeCounter() + 1);
      file.Seek(0, 0);
      file.Write(header.Bytes(), int32_t(kDataHeaderSize));
    }
  } catch (...) {
    file.Close();
    throw;
  }
  file.Close();
}

class TRepairer {
 public:
  TRepairer(TDataFile& data, TRepairReport& report)
      : data_(data), report_(report), physical_(data.PhysicalRecordCount()) {}

  void Run() {
    std::vector<std::string> problems;
    indexes_ = TableIndexes(data_, problems);
    if (!problems.empty()) throw TInputError("cannot repair: " + problems.front());
    FixSlots();
    ChainDeletedSlots();
    WriteChangedSlots();
    RebuildIndexes();
  }

  int32_t FreeChainHead() const { return freeHead_; }
  int32_t RowIdCounter() const { return rowIdCounter_; }

 private:
  void Act(const std::string& text) { report_.Actions.push_back(text); }

  // The image of slot n to change (copied from the file's image the first time).
  std::vector<uint8_t>& Changed(int32_t n, const uint8_t* image) {
    auto [at, fresh] = changed_.try_emplace(n);
    if (fresh) at->second.assign(image, image + data_.RecordSize());
    return at->second;
  }

  // Row ids are made unique before the unique keys are checked: an AutoInc field's key is the
  // row id, so a repeated row id must give a new one, not the loss of the later row.
  void FixSlots() {
    status_.assign(size_t(physical_) + 1, 0);
    rowIdCounter_ = data_.Header().RowIdCounter();
    std::set<int32_t> rowIds;  // of the records in use
    std::vector<int32_t> repeated;
    ForEachSlot(data_, [&](int32_t n, uint8_t* image) {
      FixDeletedMark(n, image);
      const int32_t rowId = DecodeI32(image + kRowIdOffset);
      rowIdCounter_ = std::max(rowIdCounter_, rowId);
      if (image[0] == 0 && !rowIds.insert(rowId).second) {
        repeated.push_back(n);
        Changed(n, image);
      }
      status_[size_t(n)] = image[0];
      if (image[0] != 0) Changed(n, image);  // the free chain rewrites its link
    });
    for (int32_t n : repeated) {
      EncodeI32(changed_.at(n).data() + kRowIdOffset, ++rowIdCounter_);
      Act(SlotText(n) + ": its row id was another slot's, now " + std::to_string(rowIdCounter_));
    }
    std::vector<std::map<std::string, int32_t>> keys(indexes_.size());
    ForEachSlot(data_, [&](int32_t n, uint8_t* image) {
      if (status_[size_t(n)] != 0) return;
      if (const auto at = changed_.find(n); at != changed_.end())
        std::copy(at->second.begin(), at->second.end(), image);
      KeepRecord(n, image, keys);
      status_[size_t(n)] = image[0];
    });
  }

  // A deleted mark other than 0 or 1: a record in use names itself in bytes 1..4, a deleted
  // slot the next deleted slot.
  void FixDeletedMark(int32_t n, uint8_t* image) {
    if (image[0] <= 1) return;
    const uint8_t mark = DecodeI32(image + kRecordLinkOffset) == n ? 0 : 1;
    Act(SlotText(n) + ": deleted mark " + std::to_string(image[0]) +
        (mark == 0 ? ", the slot names itself: a record in use again" : ", now a deleted slot"));
    Changed(n, image)[0] = mark;
    image[0] = mark;
  }

  // A record in use: it names itself, and its keys in the unique indexes must be its own;
  // otherwise the slot is deleted and the row reported.
  void KeepRecord(int32_t n, uint8_t* image, std::vector<std::map<std::string, int32_t>>& keys) {
    for (const TFieldDescriptor& field : data_.Fields(TFieldList::Stored)) {
      if (field.IsAutoInc() || field.Calculated || image[field.Offset] <= 1) continue;
      Act(SlotText(n) + ": field '" + field.Name + "' had null indicator " +
          std::to_string(image[field.Offset]) + ", now 1");
      Changed(n, image)[field.Offset] = 1;
      image[field.Offset] = 1;
    }
    if (DecodeI32(image + kRecordLinkOffset) != n) {
      Act(SlotText(n) + ": the record named slot " +
          std::to_string(DecodeI32(image + kRecordLinkOffset)) + " as its own, now " +
          std::to_string(n));
      EncodeI32(Changed(n, image).data() + kRecordLinkOffset, n);
    }
    for (size_t i = 0; i < indexes_.size(); ++i) {
      if (!indexes_[i].Unique()) continue;
      const auto [at, fresh] = keys[i].emplace(SlotKey(indexes_[i], image), n);
      if (fresh) continue;
      Act(SlotText(n) + ": deleted, its key in the " + indexes_[i].Name + " is also " +
          SlotText(at->second) + "'s; the row was: " + RowText(image));
      Changed(n, image)[0] = 1;
      image[0] = 1;
      for (size_t j = 0; j < i; ++j)
        if (indexes_[j].Unique()) keys[j].erase(SlotKey(indexes_[j], image));
      return;
    }
  }

  // The row of a record image as a CSV line.
  std::string RowText(const uint8_t* image) {
    std::vector<uint8_t> record(data_.RecordBufferSize(), 0);
    std::copy(image, image + data_.RecordSize(), record.begin());
    TRowCodec codec(data_);
    std::vector<TFieldText> cells;
    try {
      for (int number = 1; number <= codec.FieldCount(); ++number)
        cells.push_back(codec.ReadText(record.data(), number));
    } catch (const TInputError& e) {
      return std::string("(not readable: ") + e.what() + ")";
    }
    std::ostringstream line;
    WriteCsvRow(line, cells);
    std::string text = line.str();
    text.pop_back();
    return text;
  }

  void ChainDeletedSlots() {
    int32_t next = 0;
    size_t length = 0;
    bool differs = false;
    for (int32_t n = physical_; n >= 1; --n) {
      if (status_[size_t(n)] == 0) continue;
      uint8_t* link = changed_.at(n).data() + kRecordLinkOffset;
      differs = differs || DecodeI32(link) != next;
      EncodeI32(link, next);
      next = n;
      ++length;
    }
    freeHead_ = next;
    if (differs || next != data_.Header().FreeChainHead())
      Act("free chain: rebuilt from the " + std::to_string(length) + " deleted slots");
  }

  // Writes the changed slots whose bytes differ from the file's.
  void WriteChangedSlots() {
    const uint16_t recordSize = data_.RecordSize();
    std::vector<uint8_t> current(recordSize);
    for (auto& [n, image] : changed_) {
      data_.Seek(SlotOffset(data_, n), 0);
      data_.Read(current.data(), recordSize, false);
      if (data_.IsEncrypted()) ScramblePiece(image.data(), recordSize, ScrambleSettings().Records);
      if (current == image) continue;
      data_.Seek(SlotOffset(data_, n), 0);
      data_.Write(image.data(), recordSize);
    }
  }

  void RebuildIndexes() {
    TIndexFile& file = data_.IndexFile();
    // Every key as it must be, per index, in the index's order.
    std::vector<std::vector<std::pair<std::string, int32_t>>> keys(indexes_.size());
    int32_t live = 0;
    const bool hasPrimary = !file.Header().NoPrimaryIndex();
    ForEachSlot(data_, [&](int32_t n, uint8_t* image) {
      if (image[0] == 0) ++live;
      for (size_t i = 0; i < indexes_.size(); ++i) {
        const bool deletedIndex = indexes_[i].Index == kDeletedIndex;
        if (image[0] == 0 ? (!deletedIndex || hasPrimary) : (deletedIndex && hasPrimary))
          keys[i].emplace_back(SlotKey(indexes_[i], image), n);
      }
    });
    file.InvalidatePages();
    TIndexHeader& header = file.Header();
    for (const TIndexSlot& index : indexes_) {
      header.SetRootPage(index.Index, 0);
      header.SetFreePageHead(index.Index, 0);
    }
    header.SetEndOffset(kIndexPageSize);
    header.SetIndexRecordCount(live);
    file.MarkHeaderModified();
    const uint8_t none = 0;
    file.Seek(kIndexPageSize, 0);
    file.Write(&none, 0);  // a count of 0 cuts the file here
    file.WriteIndexHeader(true);
    for (size_t i = 0; i < indexes_.size(); ++i) {
      const TKeyLayout& layout = indexes_[i].Layout;
      std::sort(keys[i].begin(), keys[i].end(), [&](const auto& a, const auto& b) {
        return CompareKeys(layout, reinterpret_cast<const uint8_t*>(a.first.data()),
                           reinterpret_cast<const uint8_t*>(b.first.data()), layout.KeyLength) < 0;
      });
      file.SelectIndex(indexes_[i].Index);
      uint8_t key[kMaxKeyLength] = {};
      for (const auto& [bytes, n] : keys[i]) {
        std::copy(bytes.begin(), bytes.end(), key);
        file.InsertKey(key, n);
      }
      file.FlushPages();
    }
    file.WriteIndexHeader(true);
    Act("index file: " + std::to_string(indexes_.size()) + " indexes rebuilt, " +
        std::to_string(live) + " records in use");
  }

  TDataFile& data_;
  TRepairReport& report_;
  const int32_t physical_;
  std::vector<TIndexSlot> indexes_;
  std::vector<uint8_t> status_;                      // deleted mark of each slot after repair
  std::map<int32_t, std::vector<uint8_t>> changed_;  // slot -> its repaired image (unscrambled)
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
  try {
    TDataHeader header;
    file.Seek(0, 0);
    file.Read(header.Bytes(), int32_t(kDataHeaderSize), false);
    header.SetFreeChainHead(freeHead);
    header.SetRowIdCounter(rowIdCounter);
    header.SetChangeCounter(header.ChangeCounter() + 1);
    file.Seek(0, 0);
    file.Write(header.Bytes(), int32_t(kDataHeaderSize));
  } catch (...) {
    file.Close();
    throw;
  }
  file.Close();
}

}  // namespace

TRepairReport RepairTable(const std::string& path, const TTableAccess& access) {
  TRepairReport report;
  FitDataFileSize(path, report);
  TTableAccess exclusive = access;
  exclusive.ReadOnly = false;
  exclusive.Exclusive = true;
  std::string dataFile;
  int32_t freeHead = 0, rowIdCounter = 0;
  {
    TOpenTable table(path, exclusive);
    TRepairer repairer(table.Data(), report);
    repairer.Run();
    table.Commit();
    dataFile = table.Data().FileName();
    freeHead = repairer.FreeChainHead();
    rowIdCounter = repairer.RowIdCounter();
  }
  WriteHeaderFields(dataFile, freeHead, rowIdCounter);
  return report;
}

}  // namespace korvel::cli
