// TPackedExpressionBuilder: writes the packed form the way the dataset components' filter
// compiler does. A node is placed in the node area before its operands are written, so parents
// precede their children (left subtree first); a field name or constant value is appended to the
// literal area when its node is placed.
#include <cstring>

#include "engine/base/coding.h"
#include "engine/base/errors.h"
#include "engine/expr/expression.h"

namespace korvel {
namespace {

// Offsets and the total size in the packed form are 16-bit, so no operand and no total may exceed
// 65535.
constexpr size_t kMaxPackedSize = 0xFFFF;

// Builds the node area and the literal area apart. Offsets it returns are relative to the start of
// each area, which is how the decoder reads them.
struct TPackedWriter {
  std::vector<uint8_t> Nodes;
  std::vector<uint8_t> Literals;

  // Reserves 8 bytes for class and operator plus 2 per operand; resize zero-fills them until
  // SetOperand writes them. A compare node takes 8 + 2*4 = 16 bytes, and the first node placed is
  // at 0, the root offset.
  size_t AppendNode(uint32_t nodeClass, uint32_t op, size_t operands) {
    const size_t at = Nodes.size();
    Nodes.resize(at + 8 + 2 * operands);
    EncodeU32(&Nodes[at], nodeClass);
    EncodeU32(&Nodes[at + 4], op);
    return at;
  }
  void SetOperand(size_t node, size_t index, size_t value) {
    if (value > kMaxPackedSize) RaiseEngineError(kErrInvalidFilter, {}, {}, "packed form too large");
    EncodeU16(&Nodes[node + 8 + 2 * index], uint16_t(value));
  }
  // The literal's offset is the literal area's size before appending.
  size_t AppendLiteral(const std::vector<uint8_t>& bytes) {
    const size_t at = Literals.size();
    Literals.insert(Literals.end(), bytes.begin(), bytes.end());
    return at;
  }
};

}  // namespace

// Only handles of nodes already made are accepted, so every child precedes its parent in nodes_
// and no cycle can be built. A handle used twice is written twice by Pack, so the packed form
// never shares a node.
TPackedExpressionBuilder::THandle TPackedExpressionBuilder::Add(TBuildNode node) {
  for (THandle child : node.Children)
    if (child < 0 || size_t(child) >= nodes_.size())
      RaiseEngineError(kErrInvalidFilter, {}, {}, "unknown node handle");
  nodes_.push_back(std::move(node));
  return THandle(nodes_.size() - 1);
}

TPackedExpressionBuilder::THandle TPackedExpressionBuilder::Field(const std::string& name,
                                                                  uint16_t fieldNumber) {
  // The field number is operand 0 and the name's literal offset operand 1, the one the decoder
  // reads; the name is stored with its NUL.
  TBuildNode node{nodeField, opField, {fieldNumber}, {}, {}};
  node.Literal.assign(name.begin(), name.end());
  node.Literal.push_back(0);
  return Add(std::move(node));
}

TPackedExpressionBuilder::THandle TPackedExpressionBuilder::Constant(uint8_t type,
                                                                     const void* value,
                                                                     uint8_t size) {
  // Operands are type, then size; a null value leaves the literal as size zero bytes.
  TBuildNode node{nodeConstant, opConstant, {type, size}, {}, {}};
  node.Literal.resize(size);
  if (value != nullptr && size != 0) std::memcpy(node.Literal.data(), value, size);
  return Add(std::move(node));
}

// Example: "abc" is stored as 4 bytes with size 4, while "" gets size 1, which the decoder reads
// as the NULL constant.
TPackedExpressionBuilder::THandle TPackedExpressionBuilder::Text(const std::string& text) {
  // The size byte counts the NUL, so a text keeps at most 254 characters.
  const std::string kept = text.substr(0, kExprValueSize - 1);
  return Constant(1, kept.c_str(), uint8_t(kept.size() + 1));
}

TPackedExpressionBuilder::THandle TPackedExpressionBuilder::Integer(int32_t value) {
  uint8_t bytes[4];
  EncodeI32(bytes, value);
  return Constant(6, bytes, sizeof(bytes));
}

TPackedExpressionBuilder::THandle TPackedExpressionBuilder::Unary(uint32_t op, THandle child) {
  return Add({nodeUnary, op, {}, {child}, {}});
}

TPackedExpressionBuilder::THandle TPackedExpressionBuilder::Binary(uint32_t op, THandle left,
                                                                   THandle right) {
  return Add({nodeBinary, op, {}, {left, right}, {}});
}

TPackedExpressionBuilder::THandle TPackedExpressionBuilder::Compare(uint32_t op,
                                                                    bool caseInsensitive,
                                                                    uint8_t partialLength,
                                                                    THandle field,
                                                                    THandle constant) {
  return Add({nodeCompare, op, {uint16_t(caseInsensitive ? 1 : 0), partialLength},
              {field, constant}, {}});
}

std::vector<uint8_t> TPackedExpressionBuilder::Pack(THandle root) const {
  if (root < 0 || size_t(root) >= nodes_.size())
    RaiseEngineError(kErrInvalidFilter, {}, {}, "unknown node handle");
  TPackedWriter writer;
  // Operands in the order of the format: plain values, node references, then the literal.
  // Handles refer only to nodes made before them, so the walk ends.
  auto write = [&](auto& self, THandle handle) -> size_t {
    const TBuildNode& node = nodes_[size_t(handle)];
    const bool hasLiteral = node.NodeClass == nodeField || node.NodeClass == nodeConstant;
    // A field gets 1 + 1 = 2 operands, a constant 2 + 1 = 3, and a compare node 2 + 2 = 4. These
    // are the counts the decoder expects for each class.
    const size_t operands = node.Plain.size() + node.Children.size() + (hasLiteral ? 1 : 0);
    const size_t at = writer.AppendNode(node.NodeClass, node.Operator, operands);
    size_t index = 0;
    for (uint16_t plain : node.Plain) writer.SetOperand(at, index++, plain);
    // The literal offset is always the last operand. It is set before the children are written, so
    // literals appear in the order their nodes are placed.
    if (hasLiteral) writer.SetOperand(at, operands - 1, writer.AppendLiteral(node.Literal));
    // Each child is appended after this node's operands, so its offset lies past its parent's end,
    // as the decoder requires. The left subtree is written in full before the right one.
    for (THandle child : node.Children) writer.SetOperand(at, index++, self(self, child));
    return at;
  };
  write(write, root);
  // The per-operand check covers offsets only; the total, including header and literal area, must
  // also fit 16 bits.
  const size_t total = kPackedHeaderSize + writer.Nodes.size() + writer.Literals.size();
  if (total > kMaxPackedSize) RaiseEngineError(kErrInvalidFilter, {}, {}, "packed form too large");
  std::vector<uint8_t> packed(kPackedHeaderSize);
  EncodeU16(&packed[0], 0);
  EncodeU16(&packed[2], uint16_t(total));
  // The decoder ignores this field and the first two; it reads only the two area starts.
  EncodeU16(&packed[4], 0xFFFF);
  EncodeU16(&packed[6], uint16_t(kPackedHeaderSize));
  // The literal area starts right after the node area.
  EncodeU16(&packed[8], uint16_t(kPackedHeaderSize + writer.Nodes.size()));
  packed.insert(packed.end(), writer.Nodes.begin(), writer.Nodes.end());
  packed.insert(packed.end(), writer.Literals.begin(), writer.Literals.end());
  return packed;
}

}  // namespace korvel
