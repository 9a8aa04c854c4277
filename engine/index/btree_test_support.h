// Test helpers of the B-tree: an index file in a temporary folder with one index over a String
// and an Integer field, keys built from values, maintenance done the way the data file does it
// (key operation, active record count, range bounds), a sorted reference model of the keys the
// index must hold, and checks that compare the index with the model.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/index/btree_check.h"
#include "engine/index/index_file.h"
#include "engine/index/index_test_support.h"
#include "testing/temp_dir.h"

namespace korvel::testing {

using TKey = std::vector<uint8_t>;

inline constexpr uint16_t kEnglishLocale = 1033;

// The index under test.
struct TreeConfig {
  uint8_t Compression = 0;
  bool Descending = false;       // the whole index
  bool Unique = true;            // slot 0 (primary) when unique, slot 1 (row id suffix) otherwise
  bool Secondary = false;        // a unique index in slot 1 ("ByText") instead of the primary
  uint16_t Language = 0;         // table locale
  uint8_t TextSize = 250;        // String field size: long keys make small pages, deep trees
  bool NumberDescending = false; // per-field flag of the Integer field

  std::string Label() const {
    return "compression " + std::to_string(Compression) + (Descending ? ", descending" : "") +
           (Unique ? ", unique" : ", non-unique") +
           (Language ? ", locale " + std::to_string(Language) : "") +
           (NumberDescending ? ", number descending" : "") + ", text " +
           std::to_string(TextSize);
  }
};

// Orders keys as the index does.
struct KeyOrder {
  const TKeyLayout* Layout = nullptr;
  bool operator()(const TKey& a, const TKey& b) const {
    return CompareKeys(*Layout, a.data(), b.data(), Layout->KeyLength) < 0;
  }
};

class TreeHarness {
 public:
  explicit TreeHarness(const TreeConfig& config) : config_(config) {
    if (config.Language != 0) table_.SetLocale(config.Language);
    text_ = table_.AddField(fldString, config.TextSize);
    number_ = table_.AddField(fldInteger);
    slot_ = config.Unique && !config.Secondary ? kPrimaryIndex : 1;
    TIndexDescriptor d = MakeDescriptor(table_, slot_, {text_, number_}, config.Unique,
                                        slot_ == 0 ? "" : "ByText");
    d.Compression = config.Compression;
    d.Descending = config.Descending;
    d.FieldDescending[1] = config.NumberDescending;
    {
      TIndexFile create(&table_);
      create.SetFileName(dir_.File("T"));
      create.SetExclusive(true);
      create.CreateFile();
      create.Header().SetDescriptor(slot_, d);
      create.Header().SetSecondaryCount(slot_ == 0 ? 0 : 1);
      if (slot_ != 0) create.Header().SetDescriptor(0, MakeDescriptor(table_, 0, {number_}, true));
      create.WriteIndexHeader(false);
      create.Close();
    }
    file_ = std::make_unique<TIndexFile>(&table_);
    file_->SetFileName(dir_.File("T"));
    file_->SetExclusive(true);
    file_->Open();
    file_->SelectIndex(slot_);
    table_.Index = file_.get();
    layout_ = file_->CurrentKeyLayout();
    tree_ = file_->CurrentTree();
    model_ = Model(KeyOrder{&layout_});
  }

  TIndexFile& File() { return *file_; }
  FakeTable& Table() { return table_; }
  const TreeConfig& Config() const { return config_; }
  int Slot() const { return slot_; }
  // The tree under test, whichever index is selected.
  const TBTree& Tree() const { return tree_; }
  uint16_t KeyLength() const { return layout_.KeyLength; }

  TKey MakeKey(const std::string& text, int32_t number, int32_t rowId) const {
    std::vector<uint8_t> record = Record(text, number, rowId);
    TKey key(kMaxKeyLength, 0);
    file_->BuildKey(record.data(), record.data(), key.data());
    key.resize(layout_.KeyLength);
    return key;
  }
  std::vector<uint8_t> Record(const std::string& text, int32_t number, int32_t rowId) const {
    std::vector<uint8_t> record = table_.NewRecord(rowId);
    table_.SetText(record, text_, text);
    table_.SetInt32(record, number_, number);
    return record;
  }
  // A work buffer of kMaxKeyLength bytes holding key (zero after it).
  static TKey Buffer(const TKey& key) {
    TKey buffer(kMaxKeyLength, 0);
    std::copy(key.begin(), key.end(), buffer.begin());
    return buffer;
  }

  // Maintenance as the data file does it.
  void Insert(const TKey& key, int32_t record) {
    file_->InsertKey(Buffer(key).data(), record);
    file_->IncIndexRecordCount();
    file_->ComputeRangeBounds();
    model_.emplace(key, record);
  }
  void Delete(const TKey& key) {
    file_->DeleteKey(Buffer(key).data());
    file_->DecIndexRecordCount();
    file_->ComputeRangeBounds();
    model_.erase(key);
  }
  void Replace(const TKey& oldKey, const TKey& newKey, int32_t record) {
    file_->ReplaceKey(Buffer(oldKey).data(), Buffer(newKey).data(), record);
    file_->ComputeRangeBounds();
    model_.erase(oldKey);
    model_.emplace(newKey, record);
  }

  using Model = std::map<TKey, int32_t, KeyOrder>;
  const Model& Keys() const { return model_; }
  std::vector<std::pair<TKey, int32_t>> Sorted() const { return {model_.begin(), model_.end()}; }
  int Compare(const TKey& a, const TKey& b) const {
    return CompareKeys(layout_, a.data(), b.data(), layout_.KeyLength);
  }
  TKey CurrentKey() const {
    const uint8_t* key = file_->GetCurrentKey();
    return key ? TKey(key, key + layout_.KeyLength) : TKey{};
  }

  // Writes every change to the file, lets change(image) alter the page at offset there, and
  // forgets the cached pages so that the next reads see the file. Images are not scrambled.
  void PatchPage(uint32_t offset, const std::function<void(uint8_t*)>& change) {
    file_->UnpinAllPages();
    file_->FlushPages();
    file_->WriteIndexHeader(false);
    std::vector<uint8_t> image(kIndexPageSize, 0);
    file_->Seek(offset, 0);
    file_->Read(image.data(), int32_t(kIndexPageSize), false);
    change(image.data());
    file_->Seek(offset, 0);
    file_->Write(image.data(), int32_t(kIndexPageSize));
    file_->InvalidatePages();
  }
  // Byte offset of entry i (1-based) in a page image of this index, node or uncompressed leaf.
  size_t EntryAt(bool node, int i) const {
    return kPageHeaderSize + size_t(i - 1) * (layout_.KeyLength + (node ? 8u : 4u));
  }
  // Child offsets of the root (a node).
  std::vector<uint32_t> RootChildren() {
    std::vector<uint32_t> children;
    const TPageFetch root = file_->GetPage(file_->GetRootPage(), false);
    for (int i = 1; root.Page && root.Page->IsNode() && i <= root.Page->EntryCount(); ++i)
      children.push_back(uint32_t(root.Page->Pointer(i)));
    file_->ReleasePage(root.Page);
    return children;
  }

  // The structural checker over the whole file, the tree's invariants with its key count against
  // the model, and the invariants of the header's slots and of the cursor.
  void ExpectWellFormed() {
    const TTreeCheck check = CheckIndexFile(*file_);
    EXPECT_TRUE(check.Clean()) << check.Describe();
    const TTreeCheck tree = CheckInvariants(tree_);
    EXPECT_TRUE(tree.Clean()) << tree.Describe();
    EXPECT_EQ(tree.KeyCount, int64_t(model_.size()));
    EXPECT_NO_THROW(file_->Slots().CheckInvariants());
    EXPECT_NO_THROW(file_->Cursor().CheckInvariants(file_->InPhysicalOrder()));
  }

 private:
  TreeConfig config_;
  TempDir dir_;
  FakeTable table_;
  int text_ = 0;
  int number_ = 0;
  int slot_ = 0;
  std::unique_ptr<TIndexFile> file_;
  TKeyLayout layout_;
  TBTree tree_;
  Model model_{KeyOrder{}};
};

// The seed of a randomized test: KORVEL_BTREE_SEED when set (a number, or "random"), else base.
inline uint32_t TestSeed(uint32_t base) {
  const char* text = std::getenv("KORVEL_BTREE_SEED");
  if (!text || !*text) return base;
  if (std::string(text) == "random") return std::random_device{}();
  return uint32_t(std::strtoul(text, nullptr, 10));
}

}  // namespace korvel::testing
