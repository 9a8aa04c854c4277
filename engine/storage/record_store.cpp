#include "engine/storage/record_store.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/base/scramble_settings.h"

namespace korvel {
namespace {

constexpr int64_t kMaxRecordSlots = 100000000;
constexpr int64_t kMaxRecordBytes = 2000000000;
// The record buffers of a cursor take about 128 KiB, and a read-ahead run about 32 KiB.
constexpr size_t kCacheBytes = 131070;
constexpr size_t kMaxCachedRecords = 65535;
constexpr int32_t kReadAheadBytes = 32767;

}  // namespace

void TRecordStore::Open(uint16_t bufferSize, uint16_t recordSize) {
  ForgetLastRun();
  const size_t bytes = std::max<size_t>(bufferSize, 1);
  cache_.Reset(std::min(kCacheBytes / bytes, kMaxCachedRecords), bufferSize, recordSize);
  readAheadLimit_ = std::max(1, kReadAheadBytes / std::max<int>(recordSize, 1));
  hasCalculatedArea_ = bufferSize > recordSize;
}

void TRecordStore::RaiseCorrupt(TEngineErrorCode code, const std::string& where) const {
  RaiseEngineError(code, host_.StoreFileName(), {}, where);
}

void TRecordStore::CheckSlotLimits() const {
  const int64_t next = header_.NextRecordNumber();
  if (next + 1 > kMaxRecordSlots || next * header_.RecordSize() > kMaxRecordBytes)
    RaiseEngineError(kErrDataFileFull, host_.StoreFileName());
}

TRecord* TRecordStore::TakeRecord(int32_t recordNumber, bool blank) {
  TRecord* r = nullptr;
  if (cache_.Size() < cache_.Capacity()) {
    r = cache_.Create();  // a zeroed buffer, at the front
  } else {
    r = cache_.FindReusable();
    if (!r) {
      WriteDirtyRecords();
      r = cache_.FindReusable();
    }
    if (!r)
      RaiseCorrupt(kErrRecordBuffersCorrupt,
                   LimitReached("all " + std::to_string(cache_.Size()) + " record buffers pinned"));
    r->ClearPins();
    cache_.MoveToFront(r);
  }
  cache_.Renumber(r, recordNumber);
  if (blank) {
    r->Init(recordNumber);
  } else {
    r->ClearCalculatedArea();
  }
  return r;
}

void TRecordStore::RaisePinLimit(const TRecord* record) const {
  RaiseCorrupt(kErrRecordBuffersCorrupt,
               LimitReached(RecordWhere(record->RecordNumber()) + " pinned " +
                            std::to_string(kMaxRecordPins) + " times"));
}

void TRecordStore::CalculateFields(TRecord* record) {
  host_.CalculateRecordFields(record->Buffer());
  record->CalculatedValid = true;
}

TRecord* TRecordStore::FetchRecordBuffer(int32_t recordNumber, bool readAhead, int direction,
                                         bool useIndexHint, bool& ok) {
  if (recordNumber == 0) return nullptr;
  if (recordNumber == header_.NextRecordNumber()) {
    CheckSlotLimits();
    TRecord* r = TakeRecord(recordNumber, true);
    PinRecord(r);
    header_.SetNextRecordNumber(recordNumber + 1);
    header_.SetChanged(true);
    return r;
  }
  if (TRecord* r = cache_.Find(recordNumber)) return PinnedForUse(r);
  if (recordNumber < 0 || recordNumber > header_.NextRecordNumber())
    RaiseCorrupt(kErrRecordBuffersCorrupt, RecordWhere(recordNumber));
  if (host_.ChangedBeforeRead()) {
    ok = false;
    return nullptr;
  }
  int32_t count = 1;
  if (readAhead) {
    count = useIndexHint ? host_.IndexRunAhead(readAheadLimit_, direction)
                         : std::min(readAheadLimit_, header_.NextRecordNumber() - recordNumber);
  }
  const int32_t available = direction == 1 ? header_.NextRecordNumber() - recordNumber : recordNumber;
  count = std::clamp(count, 1, std::max(1, available));
  TRecord* r = ReadRecords(recordNumber, count, direction);
  if (!r) RaiseCorrupt(kErrRecordBuffersCorrupt, RecordWhere(recordNumber));
  PinRecord(r);
  return WithCalculatedFields(r);
}

bool TRecordStore::RecordIsActive(int32_t recordNumber, bool& restart) {
  bool ok = true;
  TRecord* r = GetRecordBuffer(recordNumber, true, 1, false, ok);
  restart = !ok;
  if (!r) return false;
  const bool active = !r->Deleted();
  r->Unpin();
  return active;
}

TRecord* TRecordStore::ReadRecords(int32_t recordNumber, int32_t count, int direction) {
  const int32_t first = direction == 1 ? recordNumber : recordNumber - count + 1;
  // The run's records by position: the cached ones are marked first (so that taking records
  // for the others cannot reuse them), the others join as they are taken.
  runScratch_.assign(size_t(count), nullptr);
  for (int32_t i = 0; i < count; ++i) {
    if (TRecord* r = cache_.Find(first + i)) {
      r->ReadAhead = true;
      runScratch_[size_t(i)] = r;
    }
  }
  const size_t recordSize = header_.RecordSize();
  ioBuffer_.resize(size_t(count) * recordSize);
  try {
    const int32_t got = host_.ReadRecordImages(first, count, ioBuffer_.data());
    const int32_t slotsRead = got / int32_t(recordSize);
    const bool scrambled = header_.Encrypted();
    const bool trusted = cache_.KeepsImages() && host_.ReadImagesMirrorFile();
    // A short read (an exclusive file whose last records are still only in the cache) fills
    // the run's first positions; a backward run takes those from the highest down.
    for (int32_t k = 0; k < slotsRead; ++k) {
      const int32_t i = direction == 1 ? k : slotsRead - 1 - k;
      const uint8_t* image = ioBuffer_.data() + size_t(i) * recordSize;
      TRecord*& r = runScratch_[size_t(i)];
      if (r) {
        // Changes in memory win over the file.
        if (r->PinCount() == 0 && !r->Dirty()) r->Load(image, scrambled, trusted);
      } else {
        r = TakeRecord(first + i, false);
        r->ReadAhead = true;
        r->Load(image, scrambled, trusted);
      }
    }
  } catch (...) {
    ClearReadAheadMarks();  // a failed read must not leave records busy for good
    throw;
  }
  TRecord* wanted = runScratch_[size_t(recordNumber - first)];
  for (TRecord* r : runScratch_)
    if (r) r->ReadAhead = false;
  // The run becomes the last run; the scratch list takes the former one's storage.
  lastRun_.swap(runScratch_);
  lastRunFirst_ = first;
  runScratch_.clear();
  return wanted;
}

void TRecordStore::ClearReadAheadMarks() {
  for (TRecord* r : runScratch_)
    if (r) r->ReadAhead = false;
  runScratch_.clear();
}

bool TRecordStore::WriteDirtyRecords() {
  dirtyScratch_.clear();
  for (TRecord* r : cache_.DirtyRecords())
    if (r->Dirty() && r->PinCount() == 0 && !r->ReadAhead && r->RecordNumber() > 0)
      dirtyScratch_.push_back(r);
  if (dirtyScratch_.empty()) return false;
  std::sort(dirtyScratch_.begin(), dirtyScratch_.end(),
            [](const TRecord* a, const TRecord* b) { return a->RecordNumber() < b->RecordNumber(); });
  const size_t recordSize = header_.RecordSize();
  const bool scrambled = header_.Encrypted();
  const bool keep = cache_.KeepsImages();
  size_t i = 0;  // first record of the run being written
  try {
    while (i < dirtyScratch_.size()) {
      size_t j = i + 1;
      while (j < dirtyScratch_.size() &&
             dirtyScratch_[j]->RecordNumber() == dirtyScratch_[j - 1]->RecordNumber() + 1)
        ++j;
      const uint8_t* previous = KeptImagesOfRun(i, j);
      writeBuffer_.resize((j - i) * recordSize);
      for (size_t k = i; k < j; ++k)
        dirtyScratch_[k]->Store(writeBuffer_.data() + (k - i) * recordSize, scrambled, keep);
      host_.WriteRecordImages(dirtyScratch_[i]->RecordNumber(), writeBuffer_.data(), previous,
                              int32_t(j - i));
      i = j;
    }
  } catch (...) {
    // What did not reach the file stays dirty: for an exclusive cursor the cache is its only copy.
    // The file's bytes under it are no longer known.
    for (size_t k = i; k < dirtyScratch_.size(); ++k) {
      dirtyScratch_[k]->MarkDirty();
      dirtyScratch_[k]->ForgetFileImage();
    }
    cache_.CompactDirty();
    throw;
  }
  cache_.CompactDirty();
  return true;
}

const uint8_t* TRecordStore::KeptImagesOfRun(size_t first, size_t last) {
  if (!cache_.KeepsImages()) return nullptr;
  const size_t recordSize = header_.RecordSize();
  previousBuffer_.resize((last - first) * recordSize);
  for (size_t k = first; k < last; ++k) {
    const uint8_t* kept = dirtyScratch_[k]->KeptImage();
    if (!kept) return nullptr;
    uint8_t* at = previousBuffer_.data() + (k - first) * recordSize;
    std::memcpy(at, kept, recordSize);
    // The file holds the image as Store makes it.
    if (header_.Encrypted()) ScramblePiece(at, recordSize, ScrambleSettings().Records);
  }
  return previousBuffer_.data();
}

bool TRecordStore::HasDirtyRecords() const {
  const std::vector<TRecord*>& dirty = cache_.DirtyRecords();
  return std::any_of(dirty.begin(), dirty.end(), [](const TRecord* r) { return r->Dirty(); });
}

int32_t TRecordStore::NextFreeRecordNumber() const {
  if (header_.FreeChainHead() == 0 || !host_.ReusesDeletedSlots())
    return header_.NextRecordNumber();
  return header_.FreeChainHead();
}

// The slot an append takes must be usable before any index changes (an exclusive cursor cannot
// take keys back): a new slot within the limits, or a deleted slot at the head of the free
// chain. A chain head naming a live record or no slot at all means a damaged header (8961);
// taking it would overwrite that record.
void TRecordStore::CheckSlotForAppend(int32_t recordNumber) {
  if (recordNumber == header_.NextRecordNumber()) {
    CheckSlotLimits();
    return;
  }
  const std::string where = RecordWhere(recordNumber) + ", head of the free chain";
  if (recordNumber < 1 || recordNumber > header_.NextRecordNumber())
    RaiseCorrupt(kErrHeaderCorrupt, where);
  bool ok = true;
  TRecord* r = GetRecordBuffer(recordNumber, false, 1, false, ok);
  const bool deleted = r && r->Deleted();
  if (r) r->Unpin();
  if (!deleted) RaiseCorrupt(kErrHeaderCorrupt, where);
}

TRecord* TRecordStore::AllocateRecord() {
  bool ok = true;
  const int32_t recordNumber = NextFreeRecordNumber();
  TRecord* r = GetRecordBuffer(recordNumber, false, 1, false, ok);
  if (!r) RaiseCorrupt(kErrRecordBuffersCorrupt, RecordWhere(recordNumber));
  if (header_.FreeChainHead() != r->NextFree()) {
    header_.SetFreeChainHead(r->NextFree());
    header_.SetChanged(true);
  }
  return r;
}

void TRecordStore::FreeRecord(TRecord* record) {
  const bool chainInUse = NextFreeRecordNumber() != header_.NextRecordNumber();
  record->SetDeleted(true);
  record->SetLink(chainInUse ? header_.FreeChainHead() : 0);
  header_.SetFreeChainHead(record->RecordNumber());
  header_.SetChanged(true);
}

namespace {

[[noreturn]] void Broken(const std::string& what) {
  throw std::logic_error("record store: " + what);
}

}  // namespace

void TRecordStore::CheckInvariants() const {
  cache_.CheckInvariants();
  if (!runScratch_.empty()) Broken("a read-ahead run was left unfinished");
  if (readAheadLimit_ < 1) Broken("read-ahead limit " + std::to_string(readAheadLimit_));
  const int32_t next = header_.NextRecordNumber();
  cache_.ForEach([&](const TRecord& r) {
    if (r.ReadAhead) Broken(RecordWhere(r.RecordNumber()) + " keeps a read-ahead mark");
    if (r.RecordNumber() < 0 || r.RecordNumber() >= next)
      Broken(RecordWhere(r.RecordNumber()) + " cached beyond the next record number " +
             std::to_string(next));
  });
  const int32_t head = header_.FreeChainHead();
  if (head < 0 || (head != 0 && head >= next))
    Broken("free-chain head " + std::to_string(head) + " beyond the next record number " +
           std::to_string(next));
  if (const TRecord* r = cache_.Find(head); r && r->Dirty() && !r->Deleted())
    Broken("free-chain head " + std::to_string(head) + " is a record in use");
}

}  // namespace korvel
