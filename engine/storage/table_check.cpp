#include "engine/storage/table_check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "engine/base/coding.h"
#include "engine/base/engine_random.h"
#include "engine/base/errors.h"
#include "engine/base/scramble_settings.h"
#include "engine/index/btree_check.h"
#include "engine/index/index_file.h"
#include "engine/index/page.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/record.h"
#include "engine/storage/table_blob_chains.h"
#include "engine/storage/table_create.h"
#include "engine/storage/table_slots.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace korvel {
namespace {

// More faults of one kind than this are counted, not listed.
constexpr size_t kListedFaults = 10;
// Slots kept in memory when leaf entries' records are read: 1024 blocks of 4 KiB.
constexpr int32_t kSlotBlockBytes = 4096;
constexpr size_t kSlotBlocks = 1024;

std::string SlotText(int32_t n) { return "slot " + std::to_string(n); }

struct TIndexPlan : TIndexSlot {
  std::vector<bool> Seen;  // per slot: a leaf entry with the slot's own key was found
  size_t Entries = 0;      // leaf entries read
  bool Damaged = false;    // the tree has structural faults: keys not compared
};

// Blocks of slots of the data file kept in memory, direct-mapped by block number: leaves in an
// order near the physical one read each block once, and any order reads at most one small
// block per entry.
class TSlotBlocks {
 public:
  explicit TSlotBlocks(TDataFile& data)
      : data_(data),
        perBlock_(std::max<int32_t>(1, kSlotBlockBytes / std::max<int32_t>(1, data.RecordSize()))),
        blocks_(kSlotBlocks) {}

  const uint8_t* Image(int32_t n) {
    const int32_t number = (n - 1) / perBlock_;
    TBlock& block = blocks_[size_t(number) % blocks_.size()];
    if (block.Number != number) Load(block, number);
    return block.Bytes.data() + size_t((n - 1) % perBlock_) * data_.RecordSize();
  }

 private:
  struct TBlock {
    int32_t Number = -1;
    std::vector<uint8_t> Bytes;
  };

  void Load(TBlock& block, int32_t number) {
    const int32_t first = number * perBlock_ + 1;
    const int32_t count = std::min(perBlock_, data_.PhysicalRecordCount() - first + 1);
    const uint16_t size = data_.RecordSize();
    block.Number = -1;
    block.Bytes.resize(size_t(count) * size);
    data_.Seek(SlotOffset(data_, first), 0);
    data_.Read(block.Bytes.data(), count * size, false);
    if (data_.IsEncrypted())
      for (int32_t i = 0; i < count; ++i)
        ScramblePiece(block.Bytes.data() + size_t(i) * size, size, ScrambleSettings().Records);
    block.Number = number;
  }

  TDataFile& data_;
  const int32_t perBlock_;
  std::vector<TBlock> blocks_;
};

class TChecker {
 public:
  explicit TChecker(TDataFile& data)
      : data_(data),
        index_(data.IndexFile()),
        physical_(data.PhysicalRecordCount()),
        slots_(data) {}

  TTableReport Run() {
    for (const std::string& problem : FieldTextProblems(data_)) Fault(problem);
    PlanIndexes();
    ScanSlots();
    CheckRowIds();
    CheckFreeChain();
    CheckBlobChains(data_, report_);
    CheckTrees();
    for (TIndexPlan& plan : plans_) {
      WalkIndex(plan);
      if (!plan.Damaged) ReportMissingKeys(plan);
    }
    CheckRecordCount();
    return std::move(report_);
  }

 private:
  void Fault(const std::string& text, int32_t record = 0, int index = -1, uint32_t page = 0) {
    report_.Add(TFindingKind::Fault, text, record, index, page);
  }
  // Counts a fault of a kind; lists the first kListedFaults of it.
  void Fault(const std::string& kind, const std::string& text, int32_t record = 0, int index = -1,
             uint32_t page = 0) {
    if (++faultCounts_[kind] <= kListedFaults) Fault(text, record, index, page);
  }
  void ReportCountedFaults() {
    for (const auto& [kind, count] : faultCounts_)
      if (count > kListedFaults)
        Fault(std::to_string(count - kListedFaults) + " more faults of the kind: " + kind);
    faultCounts_.clear();
  }

  bool HasPrimary() const { return !index_.Header().NoPrimaryIndex(); }

  void PlanIndexes() {
    std::vector<std::string> problems;
    for (TIndexSlot& index : TableIndexes(data_, problems)) {
      TIndexPlan plan;
      static_cast<TIndexSlot&>(plan) = std::move(index);
      plans_.push_back(std::move(plan));
    }
    for (const std::string& problem : problems) Fault(problem);
    for (TIndexPlan& plan : plans_) {
      const uint16_t length = FieldsKeyLength(plan);
      if (plan.Layout.KeyLength == length) continue;
      Fault(plan.Name + ": key length " + std::to_string(plan.Layout.KeyLength) +
                ", but its fields make " + std::to_string(length),
            0, plan.Index);
      plan.Damaged = true;
    }
  }

  // A slot needs a key in the index: records in use in every index but the deleted-records
  // index, which (with a primary index) holds every slot with a sound deleted mark.
  bool NeedsKey(const TIndexPlan& plan, int32_t n) const {
    const uint8_t status = status_[size_t(n)];
    if (plan.Index == kDeletedIndex) return HasPrimary() && status <= 1;
    return status == 0;
  }

  // ---- data file ----

  void ScanSlots() {
    status_.assign(size_t(physical_) + 1, 0);
    links_.assign(size_t(physical_) + 1, 0);
    ForEachSlot(data_, [this](int32_t n, uint8_t* image) { CheckSlot(n, image); });
    ReportCountedFaults();
    report_.Summary.push_back("data file: " + std::to_string(physical_) + " slots, " +
                              std::to_string(live_) + " in use, " +
                              std::to_string(physical_ - live_ - badMarks_) + " deleted");
  }

  void CheckSlot(int32_t n, const uint8_t* image) {
    status_[size_t(n)] = image[0];
    links_[size_t(n)] = DecodeI32(image + kRecordLinkOffset);
    const int32_t rowId = DecodeI32(image + kRowIdOffset);
    if (image[0] > 1) {
      ++badMarks_;
      Fault("deleted mark",
            SlotText(n) + ": deleted mark " + std::to_string(image[0]) + " (expected 0 or 1)", n);
      return;
    }
    if (image[0] != 0) return;
    ++live_;
    if (links_[size_t(n)] != n)
      Fault("record number",
            SlotText(n) + ": a record in use names slot " + std::to_string(links_[size_t(n)]) +
                " as its own",
            n);
    rowIds_.push_back(uint64_t(uint32_t(rowId)) << 32 | uint32_t(n));
    if (rowId > data_.Header().RowIdCounter())
      Fault("row id counter",
            SlotText(n) + ": row id " + std::to_string(rowId) +
                " is above the header's row-id counter " +
                std::to_string(data_.Header().RowIdCounter()),
            n);
    CheckFields(n, image);
  }

  void CheckFields(int32_t n, const uint8_t* image) {
    for (const TFieldDescriptor& field : data_.Fields(TFieldList::Stored)) {
      if (field.IsAutoInc() || field.Calculated) continue;
      const uint8_t indicator = image[field.Offset];
      if (indicator > 1) {
        Fault("null indicator",
              SlotText(n) + ": field '" + field.Name + "' has null indicator " +
                  std::to_string(indicator),
              n);
      } else if (indicator == 1) {
        const std::string problem = StoredValueProblem(data_, field, image + field.Offset + 1);
        if (!problem.empty())
          Fault("field value", SlotText(n) + ": field '" + field.Name + "': " + problem, n);
      }
    }
  }

  // Row ids of the records in use, sorted with their slots: a repeat names the lowest slot.
  void CheckRowIds() {
    std::sort(rowIds_.begin(), rowIds_.end());
    size_t first = 0;  // the start of the current run of one row id
    for (size_t i = 1; i < rowIds_.size(); ++i) {
      const auto rowId = int32_t(rowIds_[i] >> 32);
      if (rowId != int32_t(rowIds_[first] >> 32)) {
        first = i;
        continue;
      }
      const auto n = int32_t(uint32_t(rowIds_[i]));
      Fault("row id",
            SlotText(n) + ": row id " + std::to_string(rowId) + " is also slot " +
                std::to_string(uint32_t(rowIds_[first])) + "'s",
            n);
    }
    ReportCountedFaults();
    rowIds_ = {};
  }

  // ---- free chain ----

  void CheckFreeChain() {
    std::vector<bool> onChain(size_t(physical_) + 1, false);
    int32_t from = 0, n = data_.Header().FreeChainHead();
    size_t length = 0;
    while (n != 0) {
      const std::string link =
          from == 0 ? "the header's free-chain head" : "the free-chain link of " + SlotText(from);
      if (n < 1 || n > physical_) {
        Fault("free chain: " + link + " names " + SlotText(n) + ", outside the file", from);
        break;
      }
      if (onChain[size_t(n)]) {
        Fault("free chain: " + link + " names " + SlotText(n) + " again (a cycle)", from);
        break;
      }
      if (status_[size_t(n)] != 1) {
        Fault("free chain: " + link + " names " + SlotText(n) + ", which is not deleted", n);
        break;
      }
      onChain[size_t(n)] = true;
      ++length;
      from = n;
      n = links_[size_t(n)];
    }
    report_.Summary.push_back("free chain: " + std::to_string(length) + " slots");
    links_ = {};
    // Only tables with a primary index reuse deleted slots, so only theirs chain every one.
    if (!HasPrimary()) return;
    for (int32_t slot = 1; slot <= physical_; ++slot)
      if (status_[size_t(slot)] == 1 && !onChain[size_t(slot)])
        Fault("free chain", "free chain: deleted " + SlotText(slot) + " is not on it", slot);
    ReportCountedFaults();
  }

  // ---- indexes ----

  // The structural checker walks every tree and the file's pages; an index with findings is
  // not compared with the records (its leaves cannot be trusted to hold all its keys).
  void CheckTrees() {
    const TTreeCheck check = CheckIndexFile(index_);
    for (const TTreeFinding& finding : check.Findings) {
      Fault("tree " + std::to_string(finding.IndexNumber), finding.Describe(), 0,
            finding.IndexNumber, finding.PageOffset);
      for (TIndexPlan& plan : plans_)
        if (plan.Index == finding.IndexNumber || finding.IndexNumber < 0) plan.Damaged = true;
    }
    ReportCountedFaults();
    report_.Summary.push_back("index file: " + std::to_string(check.TreePages) + " tree pages, " +
                              std::to_string(check.FreePages) + " free pages");
  }

  // Compares the leaf entries with the records, from the leftmost leaf along the sibling links.
  // The walk is bounded by the file's page count.
  void WalkIndex(TIndexPlan& plan) {
    plan.Seen.assign(size_t(physical_) + 1, false);
    TPage* page = nullptr;
    try {
      index_.SelectIndex(plan.Index);
      const uint32_t root = index_.GetRootPage();
      if (root != 0) {
        page = Fetch(root);
        const size_t limit = index_.Header().EndOffset() / kIndexPageSize;
        for (size_t steps = 0; page->IsNode() || page->NextPage() != 0; ++steps) {
          if (steps > limit || (page->IsNode() && page->EntryCount() == 0))
            RaiseEngineError(kErrIndexPageCorrupt, index_.FileName());
          if (page->IsLeaf()) ReadLeaf(plan, *page);
          const uint32_t next = page->IsNode() ? uint32_t(page->Pointer(1)) : page->NextPage();
          index_.ReleasePage(page);
          page = nullptr;
          page = Fetch(next);
        }
        ReadLeaf(plan, *page);
      }
    } catch (const std::exception& e) {
      if (!plan.Damaged)
        Fault(plan.Name + ": its leaves cannot be read: " + e.what(), 0, plan.Index);
      plan.Damaged = true;
    }
    index_.ReleasePage(page);
    data_.EndRead();
    ReportCountedFaults();
    report_.Summary.push_back(plan.Name + ": " + std::to_string(plan.Entries) + " keys");
  }

  // The page at offset, pinned; raises 8965 for an offset that is no page of the file.
  TPage* Fetch(uint32_t offset) {
    if (offset < kIndexPageSize || offset % kIndexPageSize != 0 ||
        offset >= index_.Header().EndOffset())
      RaiseEngineError(kErrIndexPageCorrupt, index_.FileName());
    const TPageFetch fetch = index_.GetPage(offset, false);
    if (fetch.Restart || !fetch.Page) RaiseEngineError(kErrIndexPageCorrupt, index_.FileName());
    return fetch.Page;
  }

  void ReadLeaf(TIndexPlan& plan, const TPage& page) {
    uint8_t key[kMaxKeyLength];
    for (int i = 1; i <= page.EntryCount(); ++i) {
      ++plan.Entries;
      const int32_t n = page.Pointer(i);
      const std::string where = plan.Name + ": leaf page " + std::to_string(page.Offset()) +
                                " entry " + std::to_string(i);
      if (n < 1 || n > physical_) {
        Fault(plan.Name + " record", where + " points to " + SlotText(n) + ", outside the file", n,
              plan.Index, page.Offset());
        continue;
      }
      if (plan.Index != kDeletedIndex && status_[size_t(n)] != 0)
        Fault(plan.Name + " record", where + " points to " + SlotText(n) + ", which is not in use",
              n, plan.Index, page.Offset());
      bool own = NeedsKey(plan, n) && !plan.Seen[size_t(n)];
      if (own) {
        BuildSlotKey(plan, slots_.Image(n), key);
        own = std::memcmp(key, page.Key(i), plan.Layout.KeyLength) == 0;
      }
      if (own)
        plan.Seen[size_t(n)] = true;
      else
        Fault(plan.Name + " extra",
              plan.Name + ": holds a key for " + SlotText(n) + " that the slot does not have", n,
              plan.Index, page.Offset());
    }
  }

  void ReportMissingKeys(TIndexPlan& plan) {
    for (int32_t n = 1; n <= physical_; ++n)
      if (NeedsKey(plan, n) && !plan.Seen[size_t(n)])
        Fault(plan.Name + " missing", plan.Name + ": the key of " + SlotText(n) + " is missing", n,
              plan.Index);
    plan.Seen = {};
    ReportCountedFaults();
  }

  void CheckRecordCount() {
    const int32_t count = index_.Header().IndexRecordCount();
    if (count != live_)
      Fault("index header: record count " + std::to_string(count) + ", but " +
            std::to_string(live_) + " records are in use");
  }

  TDataFile& data_;
  TIndexFile& index_;
  const int32_t physical_;
  TSlotBlocks slots_;
  TTableReport report_;
  std::map<std::string, size_t> faultCounts_;
  std::vector<TIndexPlan> plans_;
  std::vector<uint8_t> status_;   // deleted mark of each slot (index = slot number)
  std::vector<int32_t> links_;    // bytes 1..4 of each slot, until the free chain is checked
  std::vector<uint64_t> rowIds_;  // row id << 32 | slot, of the records in use
  int32_t live_ = 0;
  int32_t badMarks_ = 0;
};

// Copies of a table's files in the temporary directory, deleted with the object. The copy of an
// in-memory table is made of in-memory files of the same session: nothing reaches the disk.
class TTableCopy {
 public:
  explicit TTableCopy(TDataFile& data) : inMemory_(data.InMemory()) {
    path_ = platform::TempDirectory() + "korvel-check-" +
            std::to_string(platform::CurrentProcessId()) + "-" +
            std::to_string(EngineRandom(1000000000));
    data.CopyFile(TableDataFileName(path_));
    data.IndexFile().CopyFile(TableIndexFileName(path_));
    if (data.HasBlobFields() && data.BlobFile().IsOpen())
      data.BlobFile().CopyFile(TableBlobFileName(path_));
  }
  ~TTableCopy() {
    for (const std::string& name :
         {TableDataFileName(path_), TableIndexFileName(path_), TableBlobFileName(path_)}) {
      TFileHandler file;
      file.SetInMemory(inMemory_);
      file.SetFileName(name);
      try {
        if (file.FileExists()) file.DeleteFile();
      } catch (const EKORVELEngineError&) {
        // A copy that cannot be deleted is left in the temporary directory.
      }
    }
  }
  TTableCopy(const TTableCopy&) = delete;
  TTableCopy& operator=(const TTableCopy&) = delete;
  const std::string& Path() const { return path_; }
  bool InMemory() const { return inMemory_; }

 private:
  bool inMemory_;
  std::string path_;
};

}  // namespace

TTableReport CheckTable(TDataFile& data) { return TChecker(data).Run(); }

TTableReport CheckSharedTable(TDataFile& data) {
  if (data.Exclusive()) return CheckTable(data);
  std::unique_ptr<TTableCopy> copy;
  data.BeginRead();
  try {
    copy = std::make_unique<TTableCopy>(data);
  } catch (...) {
    data.EndRead();
    throw;
  }
  data.EndRead();
  // Nobody else knows the copy; opened shared, it keeps the smaller page budget of a shared
  // cursor.
  TDataFile view;
  view.SetFileName(copy->Path());
  view.SetInMemory(copy->InMemory());
  view.SetReadOnly(true);
  view.Open();
  try {
    TTableReport report = CheckTable(view);
    view.Close();
    return report;
  } catch (...) {
    view.Close();
    throw;
  }
}

}  // namespace korvel
