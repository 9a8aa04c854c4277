/*
 * Verifies a table by reading its raw slots and index pages, and collects its findings as text in
 * a TCheckReport. Run sets the order. The index plans come first, so the slot scan can add each
 * slot's expected keys to them. The slot scan fills status_ and links_, which the free-chain walk
 * and the leaf reading then use. The tree check marks damaged indexes before their leaves are
 * walked, and only undamaged indexes are compared key by key. Repeated faults of one kind are
 * capped through faultCounts_, and ReportCountedFaults summarizes them at the end of each stage.
 */
#include "cli/table_check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "cli/commands.h"
#include "cli/row_codec.h"
#include "cli/table_slots.h"
#include "engine/base/coding.h"
#include "engine/base/errors.h"
#include "engine/index/btree_check.h"
#include "engine/index/index_file.h"
#include "engine/index/key.h"
#include "engine/index/page.h"
#include "engine/storage/record.h"

namespace korvel::cli {
namespace {

// More faults of one kind than this are counted, not listed.
constexpr size_t kListedFaults = 10;

// A key as found in a leaf or as built from a record, with its record number.
using TKeyEntry = std::pair<std::string, int32_t>;

// Expected and Found are compared as sorted sequences of (key, slot number) pairs.
struct TIndexPlan : TIndexSlot {
  std::vector<TKeyEntry> Expected;  // built from the records
  std::vector<TKeyEntry> Found;     // read from the leaves
  bool Damaged = false;             // the tree has structural faults: keys not compared
};

std::string SlotText(int32_t n) { return "slot " + std::to_string(n); }

class TChecker {
 public:
  explicit TChecker(TDataFile& data)
      : data_(data), index_(data.IndexFile()), physical_(data.PhysicalRecordCount()) {}

  TCheckReport Run() {
    PlanIndexes();
    ScanSlots();
    CheckFreeChain();
    CheckTrees();
    for (TIndexPlan& plan : plans_) {
      WalkIndex(plan);
      if (!plan.Damaged) CompareIndex(plan);
    }
    CheckRecordCount();
    return std::move(report_);
  }

 private:
  void Fault(const std::string& text) { report_.Faults.push_back(text); }
  // Counts a fault of a kind; lists the first kListedFaults of it.
  void Fault(const std::string& kind, const std::string& text) {
    // The count keeps growing past the cap so that the rest can be reported; e.g. 13 faults of one
    // kind list 10 and later add "3 more faults".
    if (++faultCounts_[kind] <= kListedFaults) Fault(text);
  }
  void ReportCountedFaults() {
    for (const auto& [kind, count] : faultCounts_)
      if (count > kListedFaults)
        Fault(std::to_string(count - kListedFaults) + " more faults of the kind: " + kind);
    // Cleared so that the next stage counts and caps its own faults from zero.
    faultCounts_.clear();
  }

  bool HasPrimary() const { return !index_.Header().NoPrimaryIndex(); }

  void PlanIndexes() {
    std::vector<std::string> problems;
    for (TIndexSlot& index : TableIndexes(data_, problems)) {
      TIndexPlan plan;
      // Only the TIndexSlot part of the plan is assigned; Expected and Found start empty.
      static_cast<TIndexSlot&>(plan) = std::move(index);
      plans_.push_back(std::move(plan));
    }
    // Problems met while listing the indexes become faults; the indexes that were listed are still
    // checked.
    for (const std::string& problem : problems) Fault(problem);
  }

  // ---- data file ----

  void ScanSlots() {
    // Sized physical_ + 1 so that slot numbers, which start at 1, index directly; element 0 is
    // unused.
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
    // Kept for every slot: a slot in use should name itself here, and for a deleted slot it is the
    // free-chain link.
    links_[size_t(n)] = DecodeI32(image + kRecordLinkOffset);
    const int32_t rowId = DecodeI32(image + kRowIdOffset);
    // A bad mark counts as neither in use nor deleted; e.g. 100 slots with 80 in use and 2 bad
    // marks are summarized as 18 deleted.
    if (image[0] > 1) {
      ++badMarks_;
      Fault("deleted mark",
            SlotText(n) + ": deleted mark " + std::to_string(image[0]) + " (expected 0 or 1)");
      return;
    }
    // With a primary index, every slot with a valid mark, deleted or not, adds its key to the
    // deleted-records index before the in-use test.
    if (HasPrimary()) AddKeys(n, image, true);
    if (image[0] != 0) return;
    ++live_;
    if (links_[size_t(n)] != n)
      Fault("record number", SlotText(n) + ": a record in use names slot " +
                                 std::to_string(links_[size_t(n)]) + " as its own");
    // emplace keeps the first slot that claimed a row id, so a duplicate is reported against that
    // slot.
    const auto [where, fresh] = rowIds_.emplace(rowId, n);
    if (!fresh)
      Fault("row id", SlotText(n) + ": row id " + std::to_string(rowId) + " is also slot " +
                          std::to_string(where->second) + "'s");
    if (rowId > data_.Header().RowIdCounter())
      Fault("row id counter", SlotText(n) + ": row id " + std::to_string(rowId) +
                                  " is above the header's row-id counter " +
                                  std::to_string(data_.Header().RowIdCounter()));
    CheckFields(n, image);
    AddKeys(n, image, false);
  }

  void CheckFields(int32_t n, const uint8_t* image) {
    for (const TFieldDescriptor& field : data_.Fields(TFieldList::Stored)) {
      if (field.IsAutoInc() || field.Calculated) continue;
      const uint8_t indicator = image[field.Offset];
      if (indicator > 1) {
        Fault("null indicator", SlotText(n) + ": field '" + field.Name + "' has null indicator " +
                                    std::to_string(indicator));
      } else if (indicator == 1 && !field.IsBlob() && !EveryValueHasText(field)) {
        try {
          ValueToText(field, image + field.Offset + 1);
        } catch (const TInputError& e) {
          Fault("field value", SlotText(n) + ": field '" + field.Name + "': " + e.what());
        }
      }
    }
  }

  // The slot's key in the deleted-records index, or in every other index.
  void AddKeys(int32_t n, const uint8_t* image, bool deletedIndex) {
    // With deletedIndex true only the deleted-records index gets the slot's key; with false every
    // other index does.
    for (TIndexPlan& plan : plans_)
      if ((plan.Index == kDeletedIndex) == deletedIndex)
        plan.Expected.emplace_back(SlotKey(plan, image), n);
  }

  // ---- free chain ----

  void CheckFreeChain() {
    std::vector<bool> onChain(size_t(physical_) + 1, false);
    // from stays 0 while the link being followed is the header's head, which decides how the fault
    // message names the link.
    int32_t from = 0, n = data_.Header().FreeChainHead();
    size_t length = 0;
    while (n != 0) {
      const std::string link =
          from == 0 ? "the header's free-chain head" : "the free-chain link of " + SlotText(from);
      // Each of these tests stops the walk at the first bad link, so one fault is reported and
      // length counts only the slots before it.
      if (n < 1 || n > physical_) {
        Fault("free chain: " + link + " names " + SlotText(n) + ", outside the file");
        break;
      }
      if (onChain[size_t(n)]) {
        Fault("free chain: " + link + " names " + SlotText(n) + " again (a cycle)");
        break;
      }
      if (status_[size_t(n)] != 1) {
        Fault("free chain: " + link + " names " + SlotText(n) + ", which is not deleted");
        break;
      }
      onChain[size_t(n)] = true;
      ++length;
      from = n;
      // The next link comes from links_, as read during the slot scan.
      n = links_[size_t(n)];
    }
    report_.Summary.push_back("free chain: " + std::to_string(length) + " slots");
    // Only tables with a primary index reuse deleted slots, so only theirs chain every one.
    if (!HasPrimary()) return;
    for (int32_t slot = 1; slot <= physical_; ++slot)
      if (status_[size_t(slot)] == 1 && !onChain[size_t(slot)])
        Fault("free chain", "free chain: deleted " + SlotText(slot) + " is not on it");
    ReportCountedFaults();
  }

  // ---- indexes ----

  // The structural checker walks every tree and the file's pages; an index with findings is
  // not compared with the records (its leaves cannot be trusted to hold all its keys).
  void CheckTrees() {
    const TTreeCheck check = CheckIndexFile(index_);
    for (const TTreeFinding& finding : check.Findings) {
      Fault("tree " + std::to_string(finding.IndexNumber), finding.Describe());
      // A finding with a negative index number belongs to no single index, so it marks every plan
      // damaged.
      for (TIndexPlan& plan : plans_)
        if (plan.Index == finding.IndexNumber || finding.IndexNumber < 0) plan.Damaged = true;
    }
    ReportCountedFaults();
    report_.Summary.push_back("index file: " + std::to_string(check.TreePages) + " tree pages, " +
                              std::to_string(check.FreePages) + " free pages");
  }

  // Collects the (key, record number) pairs of the leaves, from the leftmost leaf along the
  // sibling links. The walk is bounded by the file's page count.
  void WalkIndex(TIndexPlan& plan) {
    TPage* page = nullptr;
    try {
      index_.SelectIndex(plan.Index);
      const uint32_t root = index_.GetRootPage();
      if (root != 0) {
        page = Fetch(root);
        // The number of pages in the file; a walk with more steps than that must be going round a
        // loop of links.
        const size_t limit = index_.Header().EndOffset() / kIndexPageSize;
        // Descends through nodes by their first pointer to the leftmost leaf, then follows sibling
        // links; the last leaf, with no next page, is read after the loop.
        for (size_t steps = 0; page->IsNode() || page->NextPage() != 0; ++steps) {
          // A node with no entries has no first pointer to descend through.
          if (steps > limit || (page->IsNode() && page->EntryCount() == 0))
            RaiseEngineError(kErrIndexPageCorrupt, index_.FileName());
          if (page->IsLeaf()) ReadLeaf(plan, *page);
          const uint32_t next = page->IsNode() ? uint32_t(page->Pointer(1)) : page->NextPage();
          index_.ReleasePage(page);
          // Cleared before Fetch so that, if Fetch raises, the release after the catch does not
          // release this page a second time.
          page = nullptr;
          page = Fetch(next);
        }
        ReadLeaf(plan, *page);
      }
    } catch (const std::exception& e) {
      // An index the tree check already marked damaged has its fault reported there; only an
      // unexpected read failure adds a fault here.
      if (!plan.Damaged) Fault(plan.Name + ": its leaves cannot be read: " + e.what());
      plan.Damaged = true;
    }
    // Reached on both paths: after a normal walk page is still the pinned last leaf, and after a
    // failure it is whatever page was held.
    index_.ReleasePage(page);
    data_.EndRead();
    ReportCountedFaults();
    report_.Summary.push_back(plan.Name + ": " + std::to_string(plan.Found.size()) + " keys");
  }

  // The page at offset, pinned; raises 8965 for an offset that is no page of the file.
  TPage* Fetch(uint32_t offset) {
    // Refuses offsets inside the first page, offsets that are not page-aligned, and offsets at or
    // past the file's end.
    if (offset < kIndexPageSize || offset % kIndexPageSize != 0 ||
        offset >= index_.Header().EndOffset())
      RaiseEngineError(kErrIndexPageCorrupt, index_.FileName());
    const TPageFetch fetch = index_.GetPage(offset, false);
    // A fetch that asks for a restart means the cache saw the file change, which the walk cannot
    // follow.
    if (fetch.Restart || !fetch.Page) throw TInputError("the index changed while it was checked");
    return fetch.Page;
  }

  void ReadLeaf(TIndexPlan& plan, const TPage& page) {
    for (int i = 1; i <= page.EntryCount(); ++i) {
      const int32_t n = page.Pointer(i);
      // Entries that point at unused slots are faults for every index but the deleted-records one,
      // which covers deleted slots too. Pointers outside 1..physical_ are still collected and so
      // show up later as extra keys.
      if (plan.Index != kDeletedIndex && n >= 1 && n <= physical_ && status_[size_t(n)] != 0)
        Fault(plan.Name + " record", plan.Name + ": leaf page " + std::to_string(page.Offset()) +
                                         " entry " + std::to_string(i) + " points to " +
                                         SlotText(n) + ", which is not in use");
      plan.Found.emplace_back(
          std::string(reinterpret_cast<const char*>(page.Key(i)), plan.Layout.KeyLength), n);
    }
  }

  void CompareIndex(TIndexPlan& plan) {
    // set_difference needs both lists sorted, with pairs ordered by key and then slot; a pair
    // present twice in Expected but once in Found yields one missing entry.
    std::sort(plan.Expected.begin(), plan.Expected.end());
    std::sort(plan.Found.begin(), plan.Found.end());
    std::vector<TKeyEntry> missing, extra;
    std::set_difference(plan.Expected.begin(), plan.Expected.end(), plan.Found.begin(),
                        plan.Found.end(), std::back_inserter(missing));
    std::set_difference(plan.Found.begin(), plan.Found.end(), plan.Expected.begin(),
                        plan.Expected.end(), std::back_inserter(extra));
    for (const TKeyEntry& entry : missing)
      Fault(plan.Name + " missing",
            plan.Name + ": the key of " + SlotText(entry.second) + " is missing");
    for (const TKeyEntry& entry : extra)
      Fault(plan.Name + " extra", plan.Name + ": holds a key for " + SlotText(entry.second) +
                                      " that the slot does not have");
    ReportCountedFaults();
  }

  void CheckRecordCount() {
    // Compared with live_, the count of slots in use taken during the slot scan.
    const int32_t count = index_.Header().IndexRecordCount();
    if (count != live_)
      Fault("index header: record count " + std::to_string(count) + ", but " +
            std::to_string(live_) + " records are in use");
  }

  TDataFile& data_;
  TIndexFile& index_;
  const int32_t physical_;
  TCheckReport report_;
  std::map<std::string, size_t> faultCounts_;
  std::vector<TIndexPlan> plans_;
  std::vector<uint8_t> status_;        // deleted mark of each slot (index = slot number)
  std::vector<int32_t> links_;         // bytes 1..4 of each slot
  std::map<int32_t, int32_t> rowIds_;  // row id -> slot, records in use
  // Slots whose deleted mark is 0.
  int32_t live_ = 0;
  // Slots whose deleted mark is above 1.
  int32_t badMarks_ = 0;
};

}  // namespace

TCheckReport CheckTable(TDataFile& data) { return TChecker(data).Run(); }

}  // namespace korvel::cli
