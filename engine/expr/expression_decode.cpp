// Decoding the packed form of an expression (layout in expression.h) into a tree of nodes.
//
// The buffer comes from outside the engine, so every offset and size is checked before it is
// used: nodes must lie in the node area, literals in the literal area, each child after the end
// of its parent and each node offset reached once only (so neither a cycle nor a node shared by
// two parents can make the tree endless or exponential), and the tree no deeper than
// kMaxExpressionDepth. Anything else raises 10051 with a short note of what was wrong.
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/coding.h"
#include "engine/base/engine_memory.h"
#include "engine/base/errors.h"
#include "engine/expr/expression.h"
#include "engine/storage/data_file.h"

namespace korvel {
namespace {

constexpr size_t kNodeAreaStartAt = 6;
constexpr size_t kLiteralAreaStartAt = 8;
constexpr size_t kNodeFixedSize = 8;  // class and operator
constexpr uint8_t kLastValueType = fldVarBytes;

// Operands of a node of each packed class; 0 for a class the packed form cannot carry.
int OperandCount(uint32_t nodeClass) {
  switch (nodeClass) {
    case nodeUnary: return 1;
    case nodeBinary: return 2;
    case nodeCompare: return 4;
    case nodeField: return 2;
    case nodeConstant: return 3;
    default: return 0;
  }
}

bool OperatorAllowed(uint32_t nodeClass, uint32_t op) {
  switch (nodeClass) {
    case nodeUnary: return op == opIsNull || op == opIsNotNull || op == opNot;
    case nodeBinary: return (op >= opEqual && op <= opLessOrEqual) || op == opAnd || op == opOr;
    case nodeCompare: return op == opEqual || op == opNotEqual;
    case nodeField: return op == opField;
    case nodeConstant: return op == opConstant;
    default: return false;
  }
}

class TPackedReader {
 public:
  TPackedReader(const uint8_t* packed, size_t size, const TDataFile& file)
      : packed_(packed), size_(size), file_(file) {
    if (packed == nullptr || size < kPackedHeaderSize) Fail("shorter than its header");
    nodeStart_ = DecodeU16(packed + kNodeAreaStartAt);
    literalStart_ = DecodeU16(packed + kLiteralAreaStartAt);
    if (nodeStart_ < kPackedHeaderSize || nodeStart_ > literalStart_ || literalStart_ > size_)
      Fail("area offsets out of range");
    reached_.assign(literalStart_ - nodeStart_, false);
  }

  TExpressionNode* Decode() { return DecodeNode(0, 0, 1); }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    RaiseEngineError(kErrInvalidFilter, file_.FileName(), {}, what);
  }
  [[noreturn]] void FailAt(const std::string& what, size_t offset) const {
    Fail(what + " at node offset " + std::to_string(offset));
  }

  TExpressionNode* DecodeNode(size_t offset, size_t parentEnd, int depth);
  void DecodeChildren(TExpressionNode& node, size_t offset, size_t end, int depth);
  TExpressionNode* DecodeChild(uint16_t offset, size_t parentEnd, int depth, size_t parentAt);
  void ReadFieldName(TExpressionNode& node, uint16_t literal);
  void ReadConstant(TExpressionNode& node, uint16_t type, uint16_t size, uint16_t literal);

  uint16_t Operand(size_t offset, int index) const {
    return DecodeU16(packed_ + nodeStart_ + offset + kNodeFixedSize + 2 * size_t(index));
  }

  const uint8_t* packed_;
  size_t size_;
  const TDataFile& file_;
  size_t nodeStart_ = 0;
  size_t literalStart_ = 0;
  std::vector<bool> reached_;  // node offsets already decoded
};

TExpressionNode* TPackedReader::DecodeNode(size_t offset, size_t parentEnd, int depth) {
  if (depth > kMaxExpressionDepth) FailAt("tree too deep", offset);
  const size_t areaSize = literalStart_ - nodeStart_;
  if (offset + kNodeFixedSize > areaSize) FailAt("node outside the node area", offset);
  if (offset < parentEnd) FailAt("child before the end of its parent", offset);
  if (reached_[offset]) FailAt("node reached twice", offset);
  reached_[offset] = true;
  const uint8_t* at = packed_ + nodeStart_ + offset;
  const uint32_t nodeClass = DecodeU32(at);
  const uint32_t op = DecodeU32(at + 4);
  const int operands = OperandCount(nodeClass);
  if (operands == 0) FailAt("unknown class " + std::to_string(nodeClass), offset);
  if (!OperatorAllowed(nodeClass, op))
    FailAt("unknown operator " + std::to_string(op) + " of class " + std::to_string(nodeClass),
           offset);
  const size_t end = offset + kNodeFixedSize + 2 * size_t(operands);
  if (end > areaSize) FailAt("operands outside the node area", offset);

  TExpressionNode* node = static_cast<TExpressionNode*>(EngineAlloc(sizeof(TExpressionNode)));
  node->NodeClass = nodeClass;
  node->Operator = op;
  try {
    DecodeChildren(*node, offset, end, depth);
  } catch (...) {
    FreeExpressionTree(node);
    throw;
  }
  return node;
}

void TPackedReader::DecodeChildren(TExpressionNode& node, size_t offset, size_t end, int depth) {
  switch (node.NodeClass) {
    case nodeUnary: node.Left = DecodeChild(Operand(offset, 0), end, depth, offset); return;
    case nodeBinary:
      node.Left = DecodeChild(Operand(offset, 0), end, depth, offset);
      node.Right = DecodeChild(Operand(offset, 1), end, depth, offset);
      return;
    case nodeCompare:
      node.CaseInsensitive = Operand(offset, 0) != 0 ? 1 : 0;
      node.PartialLength = uint8_t(Operand(offset, 1));
      node.Left = DecodeChild(Operand(offset, 2), end, depth, offset);
      node.Right = DecodeChild(Operand(offset, 3), end, depth, offset);
      // Filter planning reads the field and the constant of a compare node directly.
      if (node.Left->NodeClass != nodeField || node.Right->NodeClass != nodeConstant)
        FailAt("compare node without a field and a constant", offset);
      return;
    case nodeField: ReadFieldName(node, Operand(offset, 1)); return;
    case nodeConstant:
      ReadConstant(node, Operand(offset, 0), Operand(offset, 1), Operand(offset, 2));
      return;
  }
}

TExpressionNode* TPackedReader::DecodeChild(uint16_t offset, size_t parentEnd, int depth,
                                            size_t parentAt) {
  if (offset == 0) FailAt("missing operand", parentAt);
  return DecodeNode(offset, parentEnd, depth + 1);
}

void TPackedReader::ReadFieldName(TExpressionNode& node, uint16_t literal) {
  const size_t at = literalStart_ + literal;
  if (at >= size_) Fail("field name outside the literal area");
  const void* nul = std::memchr(packed_ + at, 0, size_ - at);
  if (nul == nullptr) Fail("field name without its end");
  size_t length = size_t(static_cast<const uint8_t*>(nul) - (packed_ + at));
  if (length > sizeof(node.FieldName) - 1) length = sizeof(node.FieldName) - 1;
  std::memcpy(node.FieldName, packed_ + at, length);
  const auto& fields = file_.Fields(TFieldList::Cursor);
  const TFieldDescriptor& field =
      file_.GetFieldDescriptorByName(TFieldList::Cursor, std::string(node.FieldName, length));
  node.FieldNo = int16_t(&field - fields.data() + 1);
  node.DataType = field.Type;
  node.DataSize = field.DataSize;
  node.Decimals = field.Decimals;
}

void TPackedReader::ReadConstant(TExpressionNode& node, uint16_t type, uint16_t size,
                                 uint16_t literal) {
  node.DataType = uint8_t(type);
  node.DataSize = uint8_t(size);
  if (node.DataType > kLastValueType)
    Fail("unknown value type " + std::to_string(node.DataType) + " of a constant");
  const size_t at = literalStart_ + literal;
  if (at > size_ || node.DataSize > size_ - at) Fail("constant outside the literal area");
  if (node.DataType == fldString && node.DataSize == 1) {
    node.IsNull = 1;  // the empty text
    return;
  }
  std::memcpy(node.Value, packed_ + at, node.DataSize);
  if (node.DataType == fldBCD && node.DataSize >= 8) {
    // The packed value's last digit is its number of decimals.
    const int64_t packed = DecodeI64(node.Value);
    const uint64_t magnitude = packed < 0 ? 0 - uint64_t(packed) : uint64_t(packed);
    node.Decimals = uint8_t(magnitude % 10);
  }
}

}  // namespace

TExpressionNode* DecodeFilterExpression(const uint8_t* packed, size_t size, const TDataFile& file) {
  TPackedReader reader(packed, size, file);
  return reader.Decode();
}

}  // namespace korvel
