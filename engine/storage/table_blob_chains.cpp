/*
 * Checks, and can repair, the chains of blocks in which a table's Blob values are stored.
 * TBlobChains reads the BLOB file header and every block header once, collects the non-NULL Blob
 * references of records in use, and follows each value's chain as loading it would. It then lets
 * sound values claim their blocks in slot order and walks the free chain, so that holder_ ends up
 * saying which chain, if any, holds each block. Walk must succeed before Report or Repair is
 * called. CheckBlobChains reports what the walk found; RepairBlobChains sets broken values to
 * NULL, mends links, rebuilds the free chain and passes on only non-fault findings.
 */
#include "engine/storage/table_blob_chains.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/scramble_settings.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/table_slots.h"

namespace korvel {
namespace {

// Matches the bytes that DecodeBlockHeader and EncodeBlockHeader use: 4 + 4 + 2 + 4 + 4.
constexpr uint32_t kBlockHeaderSize = 18;
// Block headers are read in spans of about this many bytes.
constexpr uint32_t kReadSpan = 1 << 20;
// More faults of one kind than this are counted, not listed.
constexpr size_t kListedFaults = 10;

// Prior and Next hold file offsets of neighbouring blocks, with 0 meaning none. Used counts the
// data bytes in the block and Owner names the slot. Length is the value's total length;
// FollowValue expects it only in a chain's first block, and MendLinks zeroes it in the others.
struct TBlockHeader {
  uint32_t Prior = 0;
  uint32_t Next = 0;
  uint16_t Used = 0;
  int32_t Owner = 0;
  uint32_t Length = 0;
};

void DecodeBlockHeader(const uint8_t* bytes, TBlockHeader& header) {
  header.Prior = DecodeU32(bytes);
  header.Next = DecodeU32(bytes + 4);
  header.Used = DecodeU16(bytes + 8);
  header.Owner = DecodeI32(bytes + 10);
  header.Length = DecodeU32(bytes + 14);
}

void EncodeBlockHeader(const TBlockHeader& header, uint8_t* bytes) {
  EncodeU32(bytes, header.Prior);
  EncodeU32(bytes + 4, header.Next);
  EncodeU16(bytes + 8, header.Used);
  EncodeI32(bytes + 10, header.Owner);
  EncodeU32(bytes + 14, header.Length);
}

std::string OffsetText(uint32_t offset) { return "block " + std::to_string(offset); }

// Which chain holds a block.
constexpr int32_t kNoChain = -1;
// These marks are negative so they can never be mistaken for an index into values_, which holder_
// stores for blocks that sound values claim.
constexpr int32_t kFreeChain = -2;
constexpr int32_t kDamagedChain = -3;  // only a broken value's chain reaches it

// One Blob value of a record in use, followed along its chain.
struct TValueChain {
  int32_t Record = 0;
  const TFieldDescriptor* Field = nullptr;
  // The file offset of the chain's first block, taken from the record's reference.
  uint32_t First = 0;
  std::vector<uint32_t> Blocks;    // block numbers in chain order
  std::string Broken;              // why the value cannot be read back whole; "" when sound
  std::vector<std::string> Mends;  // faults that do not cost the value

  std::string Where() const {
    return "slot " + std::to_string(Record) + ": field '" + Field->Name + "'";
  }
};

class TBlobChains {
 public:
  // The block size is read once; every offset calculation below depends on it.
  TBlobChains(TDataFile& data, TTableReport& report)
      : data_(data), file_(data.BlobFile()), report_(report), blockSize_(data.BlobBlockSize()) {}

  // Reads the file and walks every chain; false when the blocks cannot be walked at all (the
  // fault is reported).
  bool Walk() {
    // Checked first because DataSize subtracts the header size in unsigned arithmetic and
    // LinkProblem divides by the block size; a size of 18 or less would wrap or divide by zero.
    if (blockSize_ <= kBlockHeaderSize) {
      Fault("BLOB file: block size " + std::to_string(blockSize_) + " leaves no room for data");
      return false;
    }
    // The order matters. The file header sets the limits for reading blocks, chains need the block
    // headers, claims need each chain's Blocks, and the free-chain walk needs the claims to spot
    // free links into held blocks.
    ReadFileHeader();
    ReadBlockHeaders();
    CollectValues();
    for (TValueChain& value : values_) FollowValue(value);
    ClaimSoundValues();
    WalkFreeChain();
    return true;
  }

  void Report() {
    for (const TValueChain& value : values_) {
      if (!value.Broken.empty()) Fault("value", value.Where() + ": " + value.Broken, value.Record);
      for (const std::string& mend : value.Mends)
        Fault("value link", value.Where() + ": " + mend, value.Record);
    }
    // Blocks of broken values were marked kDamagedChain, so only blocks that no chain reached at
    // all count as lost.
    size_t lost = 0;
    for (uint32_t k = 0; k < blocks_.size(); ++k)
      if (holder_[k] == kNoChain) {
        ++lost;
        Fault("lost block", "BLOB file: " + OffsetText(BlockOffset(k)) +
                                " is in no value's chain and not on the free chain");
      }
    // Runs after every kind-tagged fault has been raised, so the overflow counts are complete.
    ReportCountedFaults();
    size_t held = 0;
    for (int32_t holder : holder_) held += holder >= 0;
    report_.Summary.push_back("BLOB file: " + std::to_string(blocks_.size()) + " blocks, " +
                              std::to_string(values_.size()) + " values in " +
                              std::to_string(held) + " blocks, " + std::to_string(freeLength_) +
                              " free, " + std::to_string(lost) + " lost");
  }

  // Returns the slots whose records it changed.
  std::vector<int32_t> Repair() {
    // Works only from what Walk recorded; it does not walk the chains again.
    std::vector<int32_t> changed;
    std::vector<uint8_t> image(data_.RecordSize());
    for (TValueChain& value : values_) {
      if (!value.Broken.empty()) {
        ReadSlot(data_, value.Record, image.data());
        // Clears the null indicator and the 4-byte reference after it, so the record reads as NULL
        // and no longer points into the broken chain.
        image[value.Field->Offset] = 0;
        EncodeI32(image.data() + value.Field->Offset + 1, 0);
        WriteSlot(data_, value.Record, image.data());
        changed.push_back(value.Record);
        report_.Add(TFindingKind::Lost,
                    value.Where() + ": " + value.Broken + "; the value is now NULL", value.Record);
      } else if (!value.Mends.empty()) {
        // Break empties Mends, so only sound values get here.
        MendLinks(value);
      }
    }
    // Runs last, so blocks that belonged to values just set to NULL join the free chain.
    RebuildFreeChain();
    return changed;
  }

 private:
  void Fault(const std::string& text, int32_t record = 0) {
    report_.Add(TFindingKind::Fault, text, record);
  }
  // Lists the first ten faults of each kind and only counts the rest. For example, 14 lost blocks
  // list 10, and ReportCountedFaults adds "4 more faults".
  void Fault(const std::string& kind, const std::string& text, int32_t record = 0) {
    if (++faultCounts_[kind] <= kListedFaults) Fault(text, record);
  }
  void ReportCountedFaults() {
    for (const auto& [kind, count] : faultCounts_)
      if (count > kListedFaults)
        Fault(std::to_string(count - kListedFaults) + " more faults of the kind: BLOB " + kind);
    // Cleared so that a second call does not repeat the counts.
    faultCounts_.clear();
  }

  uint32_t DataSize() const { return blockSize_ - kBlockHeaderSize; }
  // Blocks follow the file header back to back. With 512-byte blocks, block 2 starts at
  // kBlobHeaderSize + 1024.
  uint32_t BlockOffset(uint32_t k) const { return uint32_t(kBlobHeaderSize) + k * blockSize_; }

  // Why a link cannot name a block, or "" with its block number in k.
  std::string LinkProblem(uint32_t offset, uint32_t& k) const {
    // With 512-byte blocks, offset kBlobHeaderSize + 1000 leaves a remainder of 488 and so names
    // no block. k is set only once this test passes, and callers read it only when the returned
    // text is empty.
    if (offset < kBlobHeaderSize || (offset - kBlobHeaderSize) % blockSize_ != 0)
      return "names offset " + std::to_string(offset) + ", which is no block's start";
    k = (offset - uint32_t(kBlobHeaderSize)) / blockSize_;
    // blocks_ stops at the lower of the end offset and the file's end, so the message names
    // whichever limit the link passed.
    if (k >= blocks_.size())
      return "names " + OffsetText(offset) + ", past the " +
             (offset >= endOffset_ ? "BLOB file's end offset " + std::to_string(endOffset_)
                                   : "end of the file");
    return {};
  }

  // ---- reading ----

  // The header as the file holds it (the open file's image may be ahead of it, or behind).
  void ReadFileHeader() {
    file_.Seek(0, 0);
    file_.Read(header_.data(), int32_t(header_.size()), false);
    // The same ScramblePiece call is applied again before bytes are written back, so one call both
    // reveals the bytes and scrambles them again.
    if (data_.IsEncrypted())
      ScramblePiece(header_.data(), header_.size(), ScrambleSettings().Records);
    // The header keeps the end offset at byte 13, the free-chain head at byte 9 and a change
    // counter at byte 0.
    endOffset_ = DecodeU32(header_.data() + 13);
    fileSize_ = file_.GetSize();
    // This fault and the next are only reported; the walk goes on up to the smaller of the two
    // limits.
    if (endOffset_ < kBlobHeaderSize || (endOffset_ - kBlobHeaderSize) % blockSize_ != 0)
      Fault("BLOB file header: end offset " + std::to_string(endOffset_) +
            " is not on a block boundary");
    if (int64_t(endOffset_) > fileSize_)
      Fault("BLOB file header: end offset " + std::to_string(endOffset_) +
            " is past the end of the file (" + std::to_string(fileSize_) + " bytes)");
  }

  // Every whole block below both the end offset and the end of the file.
  void ReadBlockHeaders() {
    // Only whole blocks count. If the end offset promises 10 blocks but the file holds 8.5, count
    // is 8.
    const int64_t end = std::min<int64_t>(endOffset_, fileSize_);
    const int64_t count =
        end > int64_t(kBlobHeaderSize) ? (end - int64_t(kBlobHeaderSize)) / blockSize_ : 0;
    blocks_.resize(size_t(count));
    holder_.assign(size_t(count), kNoChain);
    walkMark_.assign(size_t(count), 0);
    // With 4096-byte blocks, 256 blocks are read per call; a block larger than the span is still
    // read one at a time.
    const uint32_t perSpan = std::max<uint32_t>(1, kReadSpan / blockSize_);
    std::vector<uint8_t> span;
    for (uint32_t first = 0; first < count; first += perSpan) {
      const uint32_t n = std::min<uint32_t>(perSpan, uint32_t(count) - first);
      span.resize(size_t(n) * blockSize_);
      file_.Seek(BlockOffset(first), 0);
      file_.Read(span.data(), int32_t(span.size()), false);
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t* bytes = span.data() + size_t(i) * blockSize_;
        // Only the 18 header bytes of each block are descrambled, because the data bytes are never
        // examined.
        if (data_.IsEncrypted()) ScramblePiece(bytes, kBlockHeaderSize, ScrambleSettings().Records);
        DecodeBlockHeader(bytes, blocks_[first + i]);
      }
    }
  }

  // Rewrites just the header bytes; the block's data is left alone.
  void WriteBlockHeader(uint32_t k) {
    uint8_t bytes[kBlockHeaderSize];
    EncodeBlockHeader(blocks_[k], bytes);
    if (data_.IsEncrypted()) ScramblePiece(bytes, kBlockHeaderSize, ScrambleSettings().Records);
    file_.Seek(BlockOffset(k), 0);
    file_.Write(bytes, int32_t(kBlockHeaderSize));
  }

  // The Blob values of the records in use: non-NULL fields with a reference.
  void CollectValues() {
    std::vector<const TFieldDescriptor*> blobFields;
    for (const TFieldDescriptor& field : data_.Fields(TFieldList::Stored))
      if (field.Type == fldBlob && !field.Calculated) blobFields.push_back(&field);
    ForEachSlot(data_, [&](int32_t n, uint8_t* image) {
      // Only slots with 0 in their first byte are taken as records in use.
      if (image[0] != 0) return;
      for (const TFieldDescriptor* field : blobFields) {
        if (image[field->Offset] != 1) continue;  // NULL, or an indicator the checker names
        const int32_t reference = DecodeI32(image + field->Offset + 1);
        if (reference == 0 || !StoredValueProblem(data_, *field, image + field->Offset + 1).empty())
          continue;  // the slot checks name a reference that names no block
        TValueChain value;
        value.Record = n;
        value.Field = field;
        value.First = uint32_t(reference);
        values_.push_back(std::move(value));
      }
    });
  }

  // ---- value chains ----

  // Follows one value's chain as loading it would, noting why it breaks and what can be mended.
  void FollowValue(TValueChain& value) {
    // Each walk gets a new number, so a block already stamped with it during this walk marks a
    // cycle, and the marks never need clearing between values.
    const uint32_t walk = ++walks_;
    // missing counts the bytes still due. It is set from the first block's Length, and prior stays
    // 0 until the first block has passed.
    uint32_t offset = value.First, prior = 0, missing = 0;
    std::string link = "its reference";
    for (;;) {
      uint32_t k = 0;
      const std::string problem = LinkProblem(offset, k);
      if (!problem.empty()) return Break(value, link + " " + problem);
      if (walkMark_[k] == walk)
        return Break(value, link + " names " + OffsetText(offset) + " again (a cycle)");
      walkMark_[k] = walk;
      const TBlockHeader& block = blocks_[k];
      // The block is recorded before the owner check, so a foreign block still counts among this
      // broken value's blocks.
      value.Blocks.push_back(k);
      if (block.Owner != value.Record)
        return Break(value,
                     OffsetText(offset) + " belongs to record " + std::to_string(block.Owner));
      if (prior == 0)
        missing = block.Length;
      else if (block.Length != 0)
        value.Mends.push_back(OffsetText(offset) + " carries length " +
                              std::to_string(block.Length) + " but is not the first block");
      if (block.Prior != prior)
        value.Mends.push_back(OffsetText(offset) + " names " + std::to_string(block.Prior) +
                              " as its prior block instead of " + std::to_string(prior));
      // Each block must carry the lesser of a full data area and what remains. With DataSize 494
      // and Length 1000, the dues are 494, 494 and then 12. A Length of 0 ends the chain after its
      // first block.
      const uint32_t due = std::min(DataSize(), missing);
      if (block.Used > DataSize() || block.Used < due)
        return Break(value, OffsetText(offset) + " holds " + std::to_string(block.Used) +
                                " bytes where " + std::to_string(due) + " are due");
      missing -= due;
      if (missing == 0) {
        if (block.Next != 0)
          value.Mends.push_back("the chain goes on past its length at " + OffsetText(offset));
        return;
      }
      // The chain stops while bytes are still owed; the message quotes the first block's Length.
      if (block.Next == 0)
        return Break(value, "the chain ends " + std::to_string(missing) +
                                " bytes before its length " +
                                std::to_string(blocks_[value.Blocks.front()].Length));
      link = "the link of " + OffsetText(offset);
      prior = offset;
      offset = block.Next;
    }
  }

  // A broken value is set to NULL rather than mended, so its mends are dropped from both the
  // report and the repair.
  void Break(TValueChain& value, const std::string& why) {
    value.Broken = why;
    value.Mends.clear();
  }

  // Sound values claim their blocks in slot order; one that meets a block an earlier value holds
  // is broken. A broken value's blocks are marked so that they are not also named as lost.
  void ClaimSoundValues() {
    // values_ is in slot order. If two values share a block, the earlier one keeps it and the
    // later one breaks, naming the earlier one.
    for (size_t i = 0; i < values_.size(); ++i) {
      TValueChain& value = values_[i];
      if (value.Broken.empty()) {
        for (uint32_t k : value.Blocks)
          if (holder_[k] >= 0) {
            Break(value, OffsetText(BlockOffset(k)) + " is also in " +
                             values_[size_t(holder_[k])].Where() + "'s chain");
            break;
          }
      }
      if (value.Broken.empty())
        for (uint32_t k : value.Blocks) holder_[k] = int32_t(i);
    }
    // Only blocks still unclaimed are marked, so a block that a sound value holds keeps its
    // holder.
    for (const TValueChain& value : values_)
      if (!value.Broken.empty())
        for (uint32_t k : value.Blocks)
          if (holder_[k] == kNoChain) holder_[k] = kDamagedChain;
  }

  // ---- free chain ----

  void WalkFreeChain() {
    uint32_t offset = DecodeU32(header_.data() + 9);
    std::string link = "the header's free-block head";
    // The walk stops at the first fault; freeChainSound_ then forces Repair to rebuild the whole
    // chain.
    while (offset != 0) {
      uint32_t k = 0;
      const std::string problem = LinkProblem(offset, k);
      if (!problem.empty()) return FreeChainFault(link + " " + problem);
      if (holder_[k] == kFreeChain)
        return FreeChainFault(link + " names " + OffsetText(offset) + " again (a cycle)");
      // A free link into a block that a sound value holds would hand out live data, so the walk
      // stops there.
      if (holder_[k] >= 0)
        return FreeChainFault(link + " names " + OffsetText(offset) + ", which holds " +
                              values_[size_t(holder_[k])].Where() + "'s value");
      holder_[k] = kFreeChain;
      ++freeLength_;
      link = "the link of free " + OffsetText(offset);
      offset = blocks_[k].Next;
    }
  }

  void FreeChainFault(const std::string& text) {
    freeChainSound_ = false;
    Fault("BLOB free chain: " + text);
  }

  // ---- repair ----

  void MendLinks(TValueChain& value) {
    // Keeps the order of blocks that the walk followed. It resets Prior links, clears Length
    // outside the first block and ends the last block's Next, and writes only headers that
    // changed.
    for (size_t i = 0; i < value.Blocks.size(); ++i) {
      TBlockHeader& block = blocks_[value.Blocks[i]];
      const TBlockHeader before = block;
      block.Prior = i == 0 ? 0 : BlockOffset(value.Blocks[i - 1]);
      if (i > 0) block.Length = 0;
      if (i + 1 == value.Blocks.size()) block.Next = 0;
      if (std::tie(before.Prior, before.Next, before.Length) !=
          std::tie(block.Prior, block.Next, block.Length))
        WriteBlockHeader(value.Blocks[i]);
    }
    for (const std::string& mend : value.Mends)
      report_.Add(TFindingKind::Repaired, value.Where() + ": " + mend + "; mended", value.Record);
  }

  // Every block no sound value holds goes on the free chain, lowest first. A chain that already
  // is exactly that is left alone.
  void RebuildFreeChain() {
    // free gathers every block that no sound value holds: lost blocks, damaged blocks and those
    // already on the free chain. changed stays false only when the walked chain was sound and
    // already held every one of them.
    std::vector<uint32_t> free;
    bool changed = !freeChainSound_;
    for (uint32_t k = 0; k < blocks_.size(); ++k) {
      const bool held = holder_[k] >= 0 && values_[size_t(holder_[k])].Broken.empty();
      if (held) continue;
      free.push_back(k);
      changed = changed || holder_[k] != kFreeChain;
    }
    // The offset just past the last whole block read. It differs from the stored end offset when
    // that offset was off a block boundary or past the file's end.
    const uint32_t end = BlockOffset(uint32_t(blocks_.size()));
    if (!changed && end == endOffset_) return;
    for (size_t i = 0; i < free.size(); ++i) {
      // Links the free blocks in ascending order, each header written as it is linked.
      blocks_[free[i]].Next = i + 1 < free.size() ? BlockOffset(free[i + 1]) : 0;
      WriteBlockHeader(free[i]);
    }
    EncodeU32(header_.data() + 9, free.empty() ? 0 : BlockOffset(free.front()));
    if (end != endOffset_) {
      report_.Add(TFindingKind::Repaired, "BLOB file header: end offset " +
                                              std::to_string(endOffset_) + " -> " +
                                              std::to_string(end));
      EncodeU32(header_.data() + 13, end);
    }
    report_.Add(TFindingKind::Repaired, "BLOB free chain: rebuilt from the " +
                                            std::to_string(free.size()) + " blocks no value holds");
    WriteFileHeader();
  }

  // The header written back with its change counter moved on, so that other users re-read it.
  void WriteFileHeader() {
    // The counter is incremented as unsigned so that it wraps instead of overflowing.
    EncodeI32(header_.data(), int32_t(uint32_t(DecodeI32(header_.data())) + 1u));
    header_[17] = 1;  // stored as a header write leaves it
    // Scrambles a copy so that header_ stays readable.
    std::array<uint8_t, kBlobHeaderSize> image = header_;
    if (data_.IsEncrypted()) ScramblePiece(image.data(), image.size(), ScrambleSettings().Records);
    file_.Seek(0, 0);
    file_.Write(image.data(), int32_t(image.size()));
    file_.ReadBlobHeader();
  }

  TDataFile& data_;
  TBlobFile& file_;
  TTableReport& report_;
  const uint32_t blockSize_;
  // The file header as stored, descrambled; Repair edits it in place before WriteFileHeader writes
  // it.
  std::array<uint8_t, kBlobHeaderSize> header_{};
  uint32_t endOffset_ = 0;
  int64_t fileSize_ = 0;
  std::vector<TBlockHeader> blocks_;
  std::vector<int32_t> holder_;     // per block: index into values_, or one of the k...Chain marks
  std::vector<uint32_t> walkMark_;  // per block: the last value walk that met it
  // The number of the latest FollowValue walk, matched against walkMark_.
  uint32_t walks_ = 0;
  std::vector<TValueChain> values_;
  size_t freeLength_ = 0;
  // Cleared by any free-chain fault; it forces RebuildFreeChain to rewrite the chain.
  bool freeChainSound_ = true;
  std::map<std::string, size_t> faultCounts_;
};

// Both checks are needed: the table must have Blob fields and the BLOB file must be open.
bool HasBlobFile(TDataFile& data) { return data.HasBlobFields() && data.BlobFile().IsOpen(); }

}  // namespace

void CheckBlobChains(TDataFile& data, TTableReport& report) {
  if (!HasBlobFile(data)) return;
  TBlobChains chains(data, report);
  // When Walk fails, only the block-size fault reaches the report.
  if (chains.Walk()) chains.Report();
}

// Findings go to a scratch report first so that Fault findings from the walk are dropped; the
// caller's report gets only the findings that Repair itself adds. Returns the slots whose records
// were set to NULL.
std::vector<int32_t> RepairBlobChains(TDataFile& data, TTableReport& report) {
  if (!HasBlobFile(data)) return {};
  TTableReport found;
  TBlobChains chains(data, found);
  std::vector<int32_t> changed;
  if (chains.Walk()) changed = chains.Repair();
  for (TTableFinding& finding : found.Findings)
    if (finding.Kind != TFindingKind::Fault) report.Findings.push_back(std::move(finding));
  return changed;
}

}  // namespace korvel
