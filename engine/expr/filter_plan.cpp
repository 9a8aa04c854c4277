// Filter planning: which index answers which comparison, and how far indexes answer a tree.
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/base/coding.h"
#include "engine/base/field_types.h"
#include "engine/expr/filter.h"
#include "engine/expr/filter_keys.h"
#include "engine/index/index_file.h"
#include "engine/storage/data_file.h"

namespace korvel {
namespace {

bool IsIntegerKind(uint8_t type) {
  return type == fldSmallInt || type == fldInteger || type == fldWord;
}

int64_t IntegerOf(const TExpressionNode& constant) {
  switch (constant.DataType) {
    case fldSmallInt: return DecodeI16(constant.Value);
    case fldWord: return DecodeU16(constant.Value);
    default: return DecodeI32(constant.Value);
  }
}

// A text constant the field can hold as it is: not empty (that would be NULL in the field), no
// trailing blank (the field drops those), shorter than the field, and for an upper-case operand
// already in upper case.
bool TextFitsField(const TFieldDescriptor& field, const TExpressionNode& constant, bool upper,
                   uint8_t* value) {
  const size_t length = strnlen(reinterpret_cast<const char*>(constant.Value), kExprValueSize);
  if (length == 0 || length >= field.DataSize || constant.Value[length - 1] == ' ') return false;
  for (size_t i = 0; i < length; ++i)
    if (upper && constant.Value[i] >= 'a' && constant.Value[i] <= 'z') return false;
  std::memcpy(value, constant.Value, length);
  return true;
}

// The constant as value bytes of the field (value zero-filled, DataSize bytes); false when the
// field cannot hold it exactly.
bool ConstantAsFieldValue(const TFieldDescriptor& field, const TExpressionNode& constant,
                          bool upper, uint8_t* value) {
  const uint8_t type = constant.DataType;
  switch (field.Type) {
    case fldString: return type == fldString && TextFitsField(field, constant, upper, value);
    case fldSmallInt:
    case fldInteger:
    case fldWord: {
      if (!IsIntegerKind(type)) return false;
      const int64_t v = IntegerOf(constant);
      if (field.Type == fldSmallInt) {
        if (v < INT16_MIN || v > INT16_MAX) return false;
        EncodeI16(value, int16_t(v));
      } else if (field.Type == fldWord) {
        if (v < 0 || v > UINT16_MAX) return false;
        EncodeU16(value, uint16_t(v));
      } else {
        EncodeI32(value, int32_t(v));
      }
      return true;
    }
    case fldFloat:
      if (IsIntegerKind(type)) {
        EncodeDouble(value, double(IntegerOf(constant)));
        return true;
      }
      if (type != fldFloat) return false;
      std::memcpy(value, constant.Value, 8);
      return true;
    case fldDate:
    case fldTime:
      if (type != field.Type) return false;
      std::memcpy(value, constant.Value, 4);
      return true;
    case fldTimeStamp:
      if (type != fldTimeStamp) return false;
      std::memcpy(value, constant.Value, 8);
      return true;
    case fldBoolean:
      if (type != fldBoolean) return false;
      std::memcpy(value, constant.Value, 2);
      return true;
    default:
      // BCD values of different scales and the byte types have no key order the evaluator shares.
      return false;
  }
}

// Whether the index's first key field is the cursor field.
bool IndexStartsWith(TDataFile& file, int index, const TFieldDescriptor& field) {
  const TIndexDescriptor descriptor = file.GetIndexDescriptor(index);
  if (descriptor.FieldCount == 0) return false;
  const int stored = descriptor.FieldNumbers[0];
  if (stored < 1 || stored > file.StoredFieldCount() || stored != field.FieldNumber) return false;
  const TFieldDescriptor& key = file.StoredField(stored);
  return key.Type == field.Type && key.SubType == field.SubType && key.Offset == field.Offset &&
         key.DataSize == field.DataSize;
}

bool IsConstantNode(const TExpressionNode* node) { return node && node->NodeClass == nodeConstant; }

// Plan of a comparison node (class 2 ops 3..8, or class 3).
uint8_t PlanCompare(TDataFile& file, const TExpressionNode& node, bool compareNode) {
  if (!IsConstantNode(node.Right)) return useNoIndex;
  TIndexedCompare compare;
  return PrepareIndexedCompare(file, node.Left, node.Right, node.Operator, compareNode,
                               compareNode && node.CaseInsensitive, node.PartialLength, compare)
             ? useIndex
             : useNoIndex;
}

// IN and BETWEEN: every list element (a constant) answered by an index with = (IN) or >= / <=.
uint8_t PlanPredicate(TDataFile& file, const TExpressionNode& node) {
  const bool in = node.Operator == opIn || node.Operator == opNotIn;
  const bool between = node.Operator == opBetween || node.Operator == opNotBetween;
  if (!in && !between) return useNoIndex;
  const TExpressionNode* element = node.Right;
  if (!element) return useNoIndex;
  if (between && !element->Right) return useNoIndex;
  for (int i = 0; element; element = element->Right, ++i) {
    const uint32_t op = in       ? uint32_t(opEqual)
                        : i == 0 ? uint32_t(opGreaterOrEqual)
                                 : uint32_t(opLessOrEqual);
    TIndexedCompare compare;
    if (!IsConstantNode(element) ||
        !PrepareIndexedCompare(file, node.Left, element, op, false, false, 0, compare))
      return useNoIndex;
    if (between && i == 1) break;
  }
  return useIndex;
}

uint8_t PlanNode(TDataFile& file, TExpressionNode& node) {
  switch (node.NodeClass) {
    case nodeUnary:
      if (node.Operator == opIsNull || node.Operator == opIsNotNull) {
        const TExpressionNode* field = node.Left;
        if (!field || field->NodeClass != nodeField) return useNoIndex;
        return FindFilterIndex(file, field->FieldNo, false, true) >= 0 ? useIndex : useNoIndex;
      }
      if (node.Operator == opNot && node.Left) return PlanIndexUse(file, *node.Left);
      return useNoIndex;
    case nodeBinary:
      if (node.Operator >= opEqual && node.Operator <= opLessOrEqual)
        return PlanCompare(file, node, false);
      if (node.Operator == opAnd || node.Operator == opOr) {
        if (!node.Left || !node.Right) return useNoIndex;
        const uint8_t e = PlanIndexUse(file, *node.Left);
        const uint8_t f = PlanIndexUse(file, *node.Right);
        if (node.Operator == opOr) return e == useIndex && f == useIndex ? useIndex : useNoIndex;
        if (e > f) std::swap(node.Left, node.Right);
        if (e == useIndex && f == useIndex) return useIndex;
        if (e == useNoIndex && f == useNoIndex) return useNoIndex;
        return usePartly;
      }
      return useNoIndex;
    case nodeCompare:
      if (node.Operator != opEqual && node.Operator != opNotEqual) return useNoIndex;
      return PlanCompare(file, node, true);
    case nodePredicate: return PlanPredicate(file, node);
    default: return useNoIndex;
  }
}

}  // namespace

const TExpressionNode* FieldOfOperand(const TExpressionNode* node, bool& upper) {
  upper = false;
  if (!node) return nullptr;
  if (node->NodeClass == nodeField) return node;
  if (node->NodeClass == nodeFunction && node->Operator == opUpper && node->Left &&
      node->Left->NodeClass == nodeField) {
    upper = true;
    return node->Left;
  }
  return nullptr;
}

bool PrepareIndexedCompare(TDataFile& file, const TExpressionNode* operand,
                           const TExpressionNode* constant, uint32_t op, bool compareNode,
                           bool caseInsensitive, uint8_t partialLength, TIndexedCompare& out) {
  bool upper = false;
  const TExpressionNode* fieldNode = FieldOfOperand(operand, upper);
  if (!fieldNode || fieldNode->FieldNo < 1 || fieldNode->FieldNo > file.FieldCount()) return false;
  const TFieldDescriptor& field = file.GetFieldDescriptor(TFieldList::Cursor, fieldNode->FieldNo);
  if (field.Calculated) return false;
  const bool hasLocale = file.LanguageId() != 0;
  const bool text = field.Type == fldString;
  // Upper-case operands and case-insensitive or partial compares: the key maps a..z the way the
  // text comparison does only without a locale.
  if (upper && (!text || hasLocale)) return false;
  if (compareNode && (!text || (hasLocale && partialLength != 0))) return false;
  // With a locale, texts compare in word sort (a hyphen or an apostrophe weighs only where the
  // texts are otherwise equal) and a text index's keys lie in string sort: the two orders agree
  // on which texts are equal, not on which lie between two others.
  if (hasLocale && text && op != opEqual && op != opNotEqual) return false;
  if (constant && constant->DataType == kTypeNone && !constant->IsNull) return false;
  out = TIndexedCompare{};
  out.FieldNo = fieldNode->FieldNo;
  out.NullConstant = !constant || constant->IsNull;
  if (out.NullConstant) {
    if (op != opEqual && op != opNotEqual) return false;
  } else {
    if (compareNode && constant->DataType != fldString) return false;
    if (field.Type == fldBoolean && op != opEqual && op != opNotEqual) return false;
    if (!ConstantAsFieldValue(field, *constant, upper, out.Value.data())) return false;
    if (compareNode && partialLength != 0)
      out.PartialLength = uint8_t(std::min<int>(partialLength, field.DataSize));
  }
  const bool ci = upper || (compareNode && caseInsensitive);
  out.Index = FindFilterIndex(file, fieldNode->FieldNo, ci, false);
  return out.Index >= 0;
}

int FindFilterIndex(TDataFile& file, int fieldNo, bool caseInsensitive, bool anyCase) {
  if (file.HasNoPrimaryIndex() || fieldNo < 1 || fieldNo > file.FieldCount()) return -1;
  const TFieldDescriptor& field = file.GetFieldDescriptor(TFieldList::Cursor, fieldNo);
  if (field.Calculated) return -1;
  const int last = std::min<int>(file.SecondaryCount(), kMaxSecondaryIndexes);
  for (int index = kPrimaryIndex; index <= last; ++index) {
    if (!IndexStartsWith(file, index, field)) continue;
    if (anyCase || field.Type != fldString ||
        file.GetIndexDescriptor(index).CaseInsensitive == caseInsensitive)
      return index;
  }
  return -1;
}

uint8_t PlanIndexUse(TDataFile& file, TExpressionNode& node) {
  node.IndexUse = PlanNode(file, node);
  return node.IndexUse;
}

}  // namespace korvel
