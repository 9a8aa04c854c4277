/*
 * Builds the benchmark's rows and each workload's random choices from fixed seeds, so repeated
 * calls return identical results. Every generator seeds a TBenchRandom with kBenchSeed xor Mix of
 * its own seed constant, which gives each workload an independent stream. RowFor seeds from the
 * row's Id, so any row can be rebuilt on its own. Shuffled is shared by the load order and the
 * deletions. TTableSum keeps wrapping sums that Value mixes into one number.
 */
#include "bench/rows.h"

#include <algorithm>
#include <utility>

namespace korvel::bench {
namespace {

// Independent seeds for the load order, the row contents and each workload's choices.
enum : uint64_t { kLoadSeed = 1, kRowSeed, kLookupSeed, kPositionSeed, kUpdateSeed, kDeleteSeed };

// One generator step with the value as its state, which spreads small seed constants over all 64
// bits.
uint64_t Mix(uint64_t value) {
  TBenchRandom random(value);
  return random.Next();
}

// Each character is drawn uniformly from the first size characters of alphabet; a length of 0
// gives an empty string.
std::string Letters(TBenchRandom& random, size_t length, const char* alphabet, size_t size) {
  std::string text(length, ' ');
  for (auto& c : text) c = alphabet[random.Below(size)];
  return text;
}

// The Id in five base-26 letters: keeps Names unique and spreads the suffix over the alphabet.
std::string IdSuffix(int32_t id) {
  // Most significant digit first; for example, id 27 = 1*26+1 gives "aaabb". Only Ids below 26^5 =
  // 11,881,376 get distinct suffixes, because higher digits are dropped.
  std::string text(5, 'a');
  uint32_t v = uint32_t(id);
  for (int i = 4; i >= 0; --i) {
    text[size_t(i)] = char('a' + v % 26);
    v /= 26;
  }
  return text;
}

std::vector<int32_t> Shuffled(int32_t count, uint64_t seed) {
  std::vector<int32_t> ids(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) ids[size_t(i)] = i + 1;
  TBenchRandom random(kBenchSeed ^ Mix(seed));
  // Fisher-Yates from the end: position i-1 swaps with a uniform index in 0..i-1. A count of 0
  // gives an empty vector.
  for (size_t i = ids.size(); i > 1; --i) std::swap(ids[i - 1], ids[random.Below(i)]);
  return ids;
}

}  // namespace

uint64_t TBenchRandom::Next() {
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

TBenchRow RowFor(int32_t id) {
  static constexpr char kLower[] = "abcdefghijklmnopqrstuvwxyz";
  static constexpr char kCode[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
  // kRowSeed goes in the high 32 bits and the Id in the low 32, so every Id gets its own stream.
  // The draws below happen in a fixed order, so reordering them changes every row.
  TBenchRandom random(kBenchSeed ^ Mix(kRowSeed * 0x100000000ULL + uint64_t(uint32_t(id))));
  TBenchRow row;
  row.Id = id;
  row.Name = Letters(random, 1, kLower, 26);
  row.Name[0] = char(row.Name[0] - 'a' + 'A');
  // One capital letter, then 0..29 lowercase letters, then the 5-letter suffix: 6..35 characters
  // in all.
  row.Name += Letters(random, random.Below(30), kLower, 26) + IdSuffix(id);
  row.Amount = int32_t(random.Below(uint64_t(kAmountLimit)));
  row.Price = double(random.Below(10000000)) / 100.0;
  // sizeof kCode - 1 leaves out the terminating null, so only the 37 listed characters are drawn.
  row.Code = Letters(random, 10 + random.Below(31), kCode, sizeof kCode - 1);
  row.Day = 730000 + int32_t(random.Below(5000));
  row.Flag = (random.Next() & 1) != 0;
  return row;
}

std::vector<int32_t> LoadOrder(int32_t rowCount, bool shuffled) {
  if (shuffled) return Shuffled(rowCount, kLoadSeed);
  std::vector<int32_t> ids(static_cast<size_t>(rowCount));
  for (int32_t i = 0; i < rowCount; ++i) ids[size_t(i)] = i + 1;
  return ids;
}

// Both counts are at least 1, even for 0 rows. ChangeCount of 100,000 is 10,000; ChangeCount of 5
// is 1.
int32_t LookupCount(int32_t rowCount) { return std::max<int32_t>(1, rowCount); }
int32_t ChangeCount(int32_t rowCount) { return std::max<int32_t>(1, rowCount / 10); }

std::vector<int32_t> LookupIds(int32_t rowCount) {
  TBenchRandom random(kBenchSeed ^ Mix(kLookupSeed));
  std::vector<int32_t> ids(static_cast<size_t>(LookupCount(rowCount)));
  // Below needs rowCount > 0, so this is only defined for a non-empty table.
  for (auto& id : ids) id = 1 + int32_t(random.Below(uint64_t(rowCount)));
  return ids;
}

std::vector<int32_t> PositionNumbers(int32_t rowCount) {
  TBenchRandom random(kBenchSeed ^ Mix(kPositionSeed));
  std::vector<int32_t> numbers(static_cast<size_t>(ChangeCount(rowCount)));
  for (auto& n : numbers) n = 1 + int32_t(random.Below(uint64_t(rowCount)));
  return numbers;
}

std::vector<TUpdate> Updates(int32_t rowCount) {
  TBenchRandom random(kBenchSeed ^ Mix(kUpdateSeed));
  std::vector<TUpdate> updates(static_cast<size_t>(ChangeCount(rowCount)));
  for (auto& u : updates) {
    u.Id = 1 + int32_t(random.Below(uint64_t(rowCount)));
    u.NewAmount = int32_t(random.Below(uint64_t(kAmountLimit)));
  }
  return updates;
}

std::vector<int32_t> DeletedIds(int32_t rowCount) {
  std::vector<int32_t> ids = Shuffled(rowCount, kDeleteSeed);
  // The first ChangeCount Ids of a permutation are distinct. The min covers a rowCount of 0, where
  // ChangeCount is 1 but no Ids exist.
  ids.resize(size_t(std::min(ChangeCount(rowCount), rowCount)));
  return ids;
}

std::vector<int64_t> FilterBounds(int64_t limit, int percent) {
  std::vector<int64_t> bounds;
  for (int round = 0; round < kFilterRounds; ++round)
    bounds.push_back(limit / 100 * percent + round * 997);
  return bounds;
}

void TTableSum::Add(int64_t id, int64_t amount, size_t nameLength) {
  ++Rows;
  // The sums are unsigned and wrap on overflow.
  Ids += uint64_t(id);
  Amounts += uint64_t(amount);
  NameLengths += nameLength;
}

uint64_t TTableSum::Value() const {
  uint64_t v = Rows;
  // Starts from Rows and mixes in each sum in turn, so the order of the parts matters.
  for (uint64_t part : {Ids, Amounts, NameLengths}) v = Mix(v ^ part);
  return v;
}

}  // namespace korvel::bench
