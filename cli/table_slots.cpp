/*
 * Reads a table's record slots in blocks straight from the data file and builds each index's key
 * for a slot. SlotOffset places slot n after the header and the stored field descriptors.
 * ForEachSlot reads batches of slots at those offsets and unscrambles each image in its buffer
 * before visiting it. TableIndexes resolves each index's key layout from the index header, and
 * SlotKey turns a slot image into that index's key bytes.
 */
#include "cli/table_slots.h"

#include <algorithm>

#include "engine/base/scramble_settings.h"
#include "engine/index/index_file.h"
#include "engine/storage/data_header.h"

namespace korvel::cli {
namespace {

constexpr size_t kReadBytes = 64 * 1024;  // slots read at once

}  // namespace

int64_t SlotOffset(const TDataFile& data, int32_t n) {
  return int64_t(kDataHeaderSize) + int64_t(kFieldDescriptorSize) * data.StoredFieldCount() +
         int64_t(n - 1) * data.RecordSize();
}

void ForEachSlot(TDataFile& data, const std::function<void(int32_t n, uint8_t* image)>& visit) {
  const uint16_t recordSize = data.RecordSize();
  const int32_t physical = data.PhysicalRecordCount();
  // Slots per read are 64 KiB divided by the record size, with at least 1 so a larger record is
  // read alone. A 100-byte record gives 655 slots per read.
  const auto perRead = int32_t(std::max<size_t>(1, kReadBytes / recordSize));
  std::vector<uint8_t> buffer(size_t(perRead) * recordSize);
  for (int32_t first = 1; first <= physical; first += perRead) {
    // The last batch takes only the slots that remain, for example 1000 slots at 655 per read give
    // 655 and then 345.
    const int32_t count = std::min(perRead, physical - first + 1);
    data.Seek(SlotOffset(data, first), 0);
    data.Read(buffer.data(), count * recordSize, false);
    for (int32_t i = 0; i < count; ++i) {
      uint8_t* image = buffer.data() + size_t(i) * recordSize;
      // Only the buffer is unscrambled, and the bytes in the file stay as they are.
      if (data.IsEncrypted()) ScramblePiece(image, recordSize, ScrambleSettings().Records);
      visit(first + i, image);
    }
  }
}

bool TIndexSlot::Unique() const {
  return Index == kPrimaryIndex || (Index != kDeletedIndex && Layout.Unique);
}

std::vector<TIndexSlot> TableIndexes(TDataFile& data, std::vector<std::string>& problems) {
  const TIndexHeader& header = data.IndexFile().Header();
  std::vector<TIndexSlot> indexes;
  auto add = [&](int index, const std::string& name) {
    TIndexSlot slot;
    slot.Index = index;
    slot.Name = name;
    try {
      slot.Layout = MakeKeyLayout(data, header.Descriptor(index), index, data.FileName());
    } catch (const std::exception& e) {
      // The index is left out and the rest are still tried, so the caller sees every unusable
      // descriptor at once.
      problems.push_back(name + ": its descriptor is unusable: " + e.what());
      return;
    }
    indexes.push_back(std::move(slot));
  };
  if (!header.NoPrimaryIndex()) add(kPrimaryIndex, "primary index");
  // The header's secondary count is capped at kMaxSecondaryIndexes, so a larger count never
  // reaches descriptors past the secondary slots.
  const int secondary = std::min<int>(header.SecondaryCount(), kMaxSecondaryIndexes);
  for (int index = 1; index <= secondary; ++index)
    add(index, "index '" + header.Descriptor(index).IndexName + "'");
  add(kDeletedIndex, "deleted-records index");
  return indexes;
}

void BuildSlotKey(const TIndexSlot& index, const uint8_t* image, uint8_t* key) {
  if (index.Index == kDeletedIndex)
    BuildDeletedKey(image, image, key);
  else
    BuildKey(index.Layout, image, image, key);
}

std::string SlotKey(const TIndexSlot& index, const uint8_t* image) {
  uint8_t key[kMaxKeyLength];
  BuildSlotKey(index, image, key);
  // The length is given explicitly so that zero bytes inside the key are kept.
  return std::string(reinterpret_cast<const char*>(key), index.Layout.KeyLength);
}

}  // namespace korvel::cli
