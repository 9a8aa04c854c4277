// Building a filter's bitmap for the whole table: indexed comparisons as key-range walks, the rest
// by testing records one by one, combined as the tree says.
//
// Key ranges are formed in the chosen index's own order from keys built the way a record's key is
// built, so descending indexes and fields, locales and case-insensitive indexes need no rules of
// their own: a value range [v, ...) becomes the keys from the lowest key with v's prefix on (or up
// to the highest, when the index order runs against the value order). A strict comparison is the
// non-strict range less the keys equal to the constant. NULL fields take part in > < >= <= with
// their stored bytes (all zero), as record by record: the NULL keys join the range exactly when
// a zero value satisfies the comparison.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/field_types.h"
#include "engine/base/locale.h"
#include "engine/expr/filter.h"
#include "engine/expr/filter_keys.h"
#include "engine/index/index_file.h"
#include "engine/storage/data_file.h"

namespace korvel {

TFilterCounters& FilterCounters() {
  static TFilterCounters counters;
  return counters;
}

void ResetFilterCounters() { FilterCounters() = TFilterCounters{}; }

namespace {

using TBits = std::vector<uint8_t>;
using TKey = std::vector<uint8_t>;
// A key range of the chosen index: its low and high ends (no key: the index's first or last).
struct TBound {
  TIndexFile::TKeyBound Low;
  TIndexFile::TKeyBound High;
};

void FieldValue(void* handler, const uint8_t* record, TExpressionNode& result) {
  const auto* file = static_cast<const TDataFile*>(handler);
  result.IsNull = file->GetField(TFieldList::Cursor, result.FieldNo, record, result.Value) ? 1 : 0;
}

bool Evaluate(TDataFile& file, const TExpressionNode& node, const uint8_t* record) {
  TExpressionNode result;
  EvaluateExpression(node, record, &file, result, file.SortId(), file.LanguageId(), FieldValue);
  return ExpressionResultTrue(result);
}

// The sign of a zero value (a NULL field's stored bytes) against the constant's value bytes.
int ZeroAgainst(const TDataFile& file, uint8_t type, const uint8_t* value) {
  auto sign = [](auto zero, auto v) { return zero < v ? -1 : zero > v ? 1 : 0; };
  switch (type) {
    case fldString: {
      std::vector<char> empty(257, 0), text(value, value + 256);
      text.push_back(0);
      return CompareLocaleText(file.LanguageId(), file.SortId(), empty.data(), text.data(), false, 0) < 0
                 ? -1
                 : 0;
    }
    case fldSmallInt: return sign(0, DecodeI16(value));
    case fldWord: return sign(0, int(DecodeU16(value)));
    case fldInteger:
    case fldDate:
    case fldTime: return sign(0, DecodeI32(value));
    case fldFloat:
    case fldTimeStamp: {
      const double v = DecodeDouble(value);
      if (v != v) return 2;  // NaN: no ordering holds
      return sign(0.0, v);
    }
    default: return 2;
  }
}

bool OrderingHolds(uint32_t op, int sign) {
  if (sign == 2) return false;
  switch (op) {
    case opGreater: return sign > 0;
    case opLess: return sign < 0;
    case opGreaterOrEqual: return sign >= 0;
    case opLessOrEqual: return sign <= 0;
    default: return false;
  }
}

void Invert(TBits& bits, int32_t limit) {
  NotBitmap(bits.data(), bits.data(), bits.size());
  ClearBitsAbove(bits.data(), bits.size(), limit);
}

// One pass over a filter's tree; a page or record read that met another process's change sets
// restart and ends the pass (the index file's rebuild starts over).
class TBitmapBuilder {
 public:
  TBitmapBuilder(TDataFile& file, size_t size)
      : file_(file), index_(file.IndexFile()), size_(size), limit_(index_.HighestRecordNumber()) {}

  bool Restart() const { return restart_; }

  uint8_t EvaluateNode(TBits& bits, TExpressionNode& node, uint32_t parentOp);
  // Clears the bits of the candidate records that fail (callback or expression).
  void TestRecordsOneByOne(TBits& bits, const TExpressionNode* node, const TFilter* callback,
                           uint32_t parentOp);

 private:
  uint8_t EvaluateUnary(TBits& bits, TExpressionNode& node);
  uint8_t EvaluateAnd(TBits& bits, TExpressionNode& node);
  uint8_t EvaluateOr(TBits& bits, TExpressionNode& node);
  uint8_t EvaluatePredicate(TBits& bits, TExpressionNode& node);
  // The records whose field compares with the constant as op says (also opIsNull, opIsNotNull),
  // regardless of bits' previous contents.
  void KeyRangeBitmap(TBits& bits, const TExpressionNode* operand, const TExpressionNode* constant,
                      uint32_t op, bool compareNode, bool caseInsensitive, uint8_t partialLength);
  void CompareBitmap(TBits& bits, const TIndexedCompare& compare, uint32_t op);
  TKey KeyOf(const TIndexedCompare& compare, bool null);
  TKey Padded(const TKey& key, uint16_t from, bool indexLow) const;
  // bits := the records of the keys of the range, walking its complement when that is shorter.
  void WalkRange(TBits& bits, const TBound& range);
  bool ReadPasses(int32_t record, const TExpressionNode* node, const TFilter* callback,
                  bool skipDeleted, bool& passes);

  TDataFile& file_;
  TIndexFile& index_;
  size_t size_;
  int32_t limit_;
  bool restart_ = false;
};

uint8_t TBitmapBuilder::EvaluateNode(TBits& bits, TExpressionNode& node, uint32_t parentOp) {
  if (restart_) return useNoIndex;
  const bool orNode = node.NodeClass == nodeBinary && node.Operator == opOr;
  if (node.IndexUse == useNoIndex || (orNode && node.IndexUse != useIndex)) {
    TestRecordsOneByOne(bits, &node, nullptr, parentOp);
    return useNoIndex;
  }
  switch (node.NodeClass) {
    case nodeUnary:
      return EvaluateUnary(bits, node);
    case nodeBinary:
      if (node.Operator == opAnd) return EvaluateAnd(bits, node);
      if (orNode) return EvaluateOr(bits, node);
      KeyRangeBitmap(bits, node.Left, node.Right, node.Operator, false, false, 0);
      return useIndex;
    case nodeCompare:
      KeyRangeBitmap(bits, node.Left, node.Right, node.Operator, true, node.CaseInsensitive != 0,
                     node.PartialLength);
      return useIndex;
    case nodePredicate:
      return EvaluatePredicate(bits, node);
    default:
      TestRecordsOneByOne(bits, &node, nullptr, parentOp);
      return useNoIndex;
  }
}

uint8_t TBitmapBuilder::EvaluateUnary(TBits& bits, TExpressionNode& node) {
  if (node.Operator == opNot) {
    TBits child = bits;
    const uint8_t result = EvaluateNode(child, *node.Left, opNot);
    bits = std::move(child);
    Invert(bits, limit_);
    return result;
  }
  KeyRangeBitmap(bits, node.Left, nullptr, node.Operator, false, false, 0);
  return useIndex;
}

uint8_t TBitmapBuilder::EvaluateAnd(TBits& bits, TExpressionNode& node) {
  const uint8_t leftPlan = node.Left->IndexUse, rightPlan = node.Right->IndexUse;
  if (leftPlan > rightPlan) std::swap(node.Left, node.Right);
  TBits left = bits;
  const uint8_t e = EvaluateNode(left, *node.Left, opAnd);
  // Only the candidates that survive the left side are tested on the right.
  AndBitmap(bits.data(), left.data(), size_);
  TBits right = left;
  const uint8_t f = EvaluateNode(right, *node.Right, opAnd);
  AndBitmap(left.data(), right.data(), size_);
  bits = std::move(right);
  if (e == useIndex && f == useIndex) return useIndex;
  if (e == useNoIndex && f == useNoIndex) return useNoIndex;
  return usePartly;
}

uint8_t TBitmapBuilder::EvaluateOr(TBits& bits, TExpressionNode& node) {
  TBits left = bits;
  EvaluateNode(left, *node.Left, opOr);
  TBits right(size_, 255);
  EvaluateNode(right, *node.Right, opOr);
  OrBitmap(left.data(), right.data(), size_);
  bits = std::move(right);
  return useIndex;
}

uint8_t TBitmapBuilder::EvaluatePredicate(TBits& bits, TExpressionNode& node) {
  const bool in = node.Operator == opIn || node.Operator == opNotIn;
  const TExpressionNode* element = node.Right;
  if (in) {
    KeyRangeBitmap(bits, node.Left, element, opEqual, false, false, 0);
    TBits work(size_);
    for (element = element->Right; element && !restart_; element = element->Right) {
      KeyRangeBitmap(work, node.Left, element, opEqual, false, false, 0);
      OrBitmap(work.data(), bits.data(), size_);
    }
  } else {
    TBits work(size_);
    KeyRangeBitmap(work, node.Left, element, opGreaterOrEqual, false, false, 0);
    KeyRangeBitmap(bits, node.Left, element->Right, opLessOrEqual, false, false, 0);
    AndBitmap(work.data(), bits.data(), size_);
  }
  if (node.Operator == opNotIn || node.Operator == opNotBetween) Invert(bits, limit_);
  return useIndex;
}

void TBitmapBuilder::KeyRangeBitmap(TBits& bits, const TExpressionNode* operand,
                                    const TExpressionNode* constant, uint32_t op, bool compareNode,
                                    bool caseInsensitive, uint8_t partialLength) {
  if (restart_) return;
  TIndexedCompare compare;
  if (op == opIsNull || op == opIsNotNull) {
    compare.FieldNo = operand->FieldNo;
    compare.NullConstant = true;
    compare.Index = FindFilterIndex(file_, operand->FieldNo, false, true);
  } else if (!PrepareIndexedCompare(file_, operand, constant, op, compareNode, caseInsensitive,
                                    partialLength, compare)) {
    // Planned as indexed, so this cannot happen; answer the safe way all the same.
    compare.Index = -1;
  }
  if (compare.Index < 0) {
    // BuildBitmap plans the tree again first, so an indexed node always finds its index.
    FillBitmap(bits.data(), size_, true);
    return;
  }
  // A NULL constant turns = into is-NULL and <> into is-not-NULL.
  if (compare.NullConstant && op == opEqual) op = opIsNull;
  if (compare.NullConstant && op == opNotEqual) op = opIsNotNull;
  TIndexSwitch chosen(index_, compare.Index);
  CompareBitmap(bits, compare, op);
}

void TBitmapBuilder::CompareBitmap(TBits& bits, const TIndexedCompare& compare, uint32_t op) {
  const TKeyLayout& layout = index_.CurrentKeyLayout();
  const TKeyField& keyField = layout.Fields[0];
  // Whether the index order runs against the value order of the field.
  const bool reversed = layout.Descending != keyField.Descending;
  const uint16_t whole = uint16_t(1 + keyField.DataSize);
  const uint16_t prefix = compare.PartialLength ? uint16_t(1 + compare.PartialLength) : whole;
  const TKey nullKey = KeyOf(compare, true);
  const TKey nullLow = Padded(nullKey, whole, true), nullHigh = Padded(nullKey, whole, false);
  const TBound nulls{{nullLow.data(), whole}, {nullHigh.data(), whole}};
  if (op == opIsNull || op == opIsNotNull) {
    WalkRange(bits, nulls);
    if (op == opIsNotNull) Invert(bits, limit_);
    return;
  }
  const TKey valueKey = KeyOf(compare, false);
  const TKey valueLow = Padded(valueKey, prefix, true), valueHigh = Padded(valueKey, prefix, false);
  const TBound equal{{valueLow.data(), prefix}, {valueHigh.data(), prefix}};
  if (op == opEqual || op == opNotEqual) {
    WalkRange(bits, equal);
    if (op == opNotEqual) Invert(bits, limit_);
    return;
  }
  // > >= from the constant's keys to the end of the values, < <= from their start to them.
  const bool upward = (op == opGreater || op == opGreaterOrEqual) != reversed;
  const TBound range = upward ? TBound{equal.Low, {}} : TBound{{}, equal.High};
  WalkRange(bits, range);
  if (restart_) return;
  TBits work(size_);
  if (op == opGreater || op == opLess) {
    WalkRange(work, equal);
    NotBitmap(work.data(), work.data(), size_);
    AndBitmap(work.data(), bits.data(), size_);
  }
  const bool nullsInside =
      (!range.Low.Key || index_.CompareKeys(nullKey.data(), range.Low.Key, whole) >= 0) &&
      (!range.High.Key || index_.CompareKeys(nullKey.data(), range.High.Key, whole) <= 0);
  const uint8_t type = file_.GetFieldDescriptor(TFieldList::Cursor, compare.FieldNo).Type;
  const bool zeroPasses = OrderingHolds(op, ZeroAgainst(file_, type, compare.Value.data()));
  if (nullsInside == zeroPasses || restart_) return;
  WalkRange(work, nulls);
  if (zeroPasses) {
    OrBitmap(work.data(), bits.data(), size_);
  } else {
    NotBitmap(work.data(), work.data(), size_);
    AndBitmap(work.data(), bits.data(), size_);
  }
}

TKey TBitmapBuilder::KeyOf(const TIndexedCompare& compare, bool null) {
  std::vector<uint8_t> record(file_.RecordBufferSize() + 8u, 0);
  file_.SetField(TFieldList::Cursor, compare.FieldNo, record.data(),
                 null ? nullptr : compare.Value.data(), true);
  TKey key(kMaxKeyLength, 0);
  index_.BuildKey(record.data(), record.data(), key.data());
  return key;
}

// The key with every byte from `from` on made the lowest (indexLow) or highest in index order.
TKey TBitmapBuilder::Padded(const TKey& key, uint16_t from, bool indexLow) const {
  TKey padded = key;
  if (indexLow != index_.CurrentKeyLayout().Descending)
    index_.PadKeyLow(padded.data(), from);
  else
    index_.PadKeyHigh(padded.data(), from);
  return padded;
}

void TBitmapBuilder::WalkRange(TBits& bits, const TBound& range) {
  if (restart_) return;
  // Without a locale the keys of a range are counted from the subtree counts, so the shorter
  // of the range and its complement can be walked; with one, the range itself is walked.
  bool complement = false;
  restart_ = !index_.TryCollectKeyRange(range.Low, range.High, bits.data(), size_,
                                        file_.LanguageId() == 0, complement);
  ++(complement ? FilterCounters().ComplementWalks : FilterCounters().KeyRangeWalks);
}

bool TBitmapBuilder::ReadPasses(int32_t record, const TExpressionNode* node,
                                const TFilter* callback, bool skipDeleted, bool& passes) {
  bool ok = true;
  TRecord* r = file_.GetRecordBuffer(record, true, 1, false, ok);
  if (!ok) {
    restart_ = true;
    return false;
  }
  if (!r) return false;
  ++FilterCounters().RecordsRead;
  if (skipDeleted && r->Deleted()) {
    file_.ReleaseRecordBuffer(r);
    return false;
  }
  try {
    passes = callback ? callback->Callback(callback->CallbackData, r->Buffer(), record)
                      : Evaluate(file_, *node, r->Buffer());
  } catch (...) {
    file_.ReleaseRecordBuffer(r);
    throw;
  }
  file_.ReleaseRecordBuffer(r);
  return true;
}

void TBitmapBuilder::TestRecordsOneByOne(TBits& bits, const TExpressionNode* node,
                                         const TFilter* callback, uint32_t parentOp) {
  if (restart_) return;
  if (parentOp == opAnd) {
    for (int32_t r = 0; NextRecordBit(bits.data(), size_, limit_, r);) {
      bool passes = true;
      const bool tested = ReadPasses(r, node, callback, false, passes);
      if (restart_) return;
      if (tested && !passes) ClearRecordBit(r, bits.data(), size_);
    }
    return;
  }
  // Under NOT or OR every record counts; deleted ones keep their bit (the active bitmap removes
  // them).
  FillBitmap(bits.data(), size_, true);
  ClearBitsAbove(bits.data(), size_, limit_);
  if (!node && !callback) return;  // all records: the caller tests them itself
  for (int32_t r = 1; r <= limit_; ++r) {
    bool passes = true;
    const bool tested = ReadPasses(r, node, callback, true, passes);
    if (restart_) return;
    if (tested && !passes) ClearRecordBit(r, bits.data(), size_);
  }
}

}  // namespace

TFilter::TFilter(TDataFile& file, TExpressionNode* expression, bool ownsExpression)
    : OwnsExpression(ownsExpression), Expression(expression), file_(&file) {}

TFilter::TFilter(TDataFile& file, void* callbackData, TFilterCallback callback)
    : CallbackData(callbackData), Callback(callback), IsCallback(true), file_(&file) {}

TFilter::~TFilter() {
  if (OwnsExpression) FreeExpressionTree(Expression);
}

bool TFilter::BuildBitmap(TIndexFile& file) {
  (void)file;
  TBitmapBuilder builder(*file_, Bitmap.Size());
  TBits bits(Bitmap.Data(), Bitmap.Data() + Bitmap.Size());
  if (IsCallback) {
    IndexUse = useNoIndex;
    builder.TestRecordsOneByOne(bits, nullptr, this, opAnd);
  } else {
    PlanIndexUse(*file_, *Expression);
    IndexUse = builder.EvaluateNode(bits, *Expression, opAnd);
  }
  if (builder.Restart()) return false;
  std::memcpy(Bitmap.Data(), bits.data(), bits.size());
  return true;
}

bool TFilter::TestRecord(TIndexFile& file, const uint8_t* record, int32_t recordNumber) {
  (void)file;
  if (IsCallback) return Callback(CallbackData, record, recordNumber);
  return Evaluate(*file_, *Expression, record);
}

std::unique_ptr<TViewFilter> TFilter::Clone(TIndexFile& target) const {
  auto* table = dynamic_cast<TDataFile*>(&target.Owner());
  if (!table) return nullptr;
  std::unique_ptr<TFilter> copy;
  if (IsCallback) {
    copy = std::make_unique<TFilter>(*table, CallbackData, Callback);
  } else {
    copy = std::make_unique<TFilter>(*table, CopyExpressionTree(Expression), true);
  }
  copy->IndexUse = IndexUse;
  return copy;
}

}  // namespace korvel
