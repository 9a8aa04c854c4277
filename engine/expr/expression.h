// Expression trees: the filter conditions of a cursor, decoded from the packed form that the
// dataset components write, or built directly by a caller, and evaluated against one record.
//
// Packed form (all integers little-endian, offsets unsigned 16-bit):
//   header, 10 bytes: 0, total size, 0xFFFF, start of the node area (10), start of the literal
//   area (10 + size of the node area); the reader uses only the two start offsets.
//   node area: a node is a 32-bit class, a 32-bit operator, then N 16-bit operands; parents come
//   before their children, the root is at node offset 0 and a child offset of 0 means none.
//     class 1 unary    (1, 2, 9)            child
//     class 2 binary   (3..8, 10, 11)       left, right
//     class 3 compare  (3, 4)               case-insensitive flag, partial length (low byte),
//                                           field node, constant node
//     class 4 field    (13)                 field number (ignored), literal offset of the name
//     class 5 constant (14)                 type (low byte), size (low byte), literal offset
//   literal area: NUL-terminated field names and raw constant values, back to back. A String
//   constant of size 1 (the empty text) is a NULL constant; a BCD constant has size 18 and its
//   8-byte value first.
// Classes 10 (function) and 12 (predicate) and the operators 15 to 20 exist only in trees that a
// caller builds from nodes.
// The decoder also refuses what no writer produces: a child that does not lie after the end of
// its parent, a node reached twice (shared or cyclic offsets), a compare node whose operands are
// not a field and a constant, a constant type code above 15 (VarBytes). A compare node with one
// of the operators 5 to 8 is read; it evaluates to false.
//
// Invariants: a tree is owned by whoever decoded or built it and is freed with FreeExpressionTree;
// evaluation never changes a node (only filter planning writes IndexUse), so one tree can be
// evaluated again and again; evaluation allocates nothing and its stack use follows the tree's
// depth, which decoding and NewExpressionNode limit to kMaxExpressionDepth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

class TDataFile;

enum TNodeClass : uint32_t {
  nodeUnary = 1,
  nodeBinary = 2,
  nodeCompare = 3,
  nodeField = 4,
  nodeConstant = 5,
  nodeFunction = 10,
  nodePredicate = 12,
};

enum TExprOperator : uint32_t {
  opIsNull = 1,
  opIsNotNull = 2,
  opEqual = 3,
  opNotEqual = 4,
  opGreater = 5,
  opLess = 6,
  opGreaterOrEqual = 7,
  opLessOrEqual = 8,
  opNot = 9,
  opAnd = 10,
  opOr = 11,
  opField = 13,
  opConstant = 14,
  opNegate = 15,
  opPlus = 16,
  opAdd = 17,
  opSubtract = 18,
  opMultiply = 19,
  opDivide = 20,
  opPassFirst = 23,  // 23..27: the argument's value, unchanged
  opPassLast = 27,
  opLike = 31,
  opIn = 32,
  opUpper = 34,
  opLower = 35,
  opBetween = 39,
  opNotBetween = 40,
  opNotLike = 41,
  opNotIn = 42,
  opSubstring = 43,
  opTrimLeft = 44,
  opTrimRight = 45,
  opTrimBoth = 46,
  opYear = 48,
  opMonth = 49,
  opDay = 50,
};

// Value type codes of a node (the field type codes; 0 = a typeless operand).
inline constexpr uint8_t kTypeNone = 0;

// Filter planning results (TExpressionNode::IndexUse).
enum TIndexUse : uint8_t { useIndex = 0, usePartly = 1, useNoIndex = 2 };

inline constexpr size_t kExprValueSize = 255;
// Deeper trees are refused (decoding raises 10051; NewExpressionNode raises 10051 too): the
// evaluator recurses and keeps two node-sized results per level on the stack.
inline constexpr int kMaxExpressionDepth = 128;
inline constexpr size_t kPackedHeaderSize = 10;

// One node; trivially copyable, so that a result starts as a byte copy of its node.
struct TExpressionNode {
  uint32_t NodeClass;
  uint32_t Operator;
  uint8_t IndexUse;
  char FieldName[256];  // field nodes: NUL-terminated, at most 255 characters
  int16_t FieldNo;      // field nodes: the field's number in the cursor's field list
  uint8_t Value[kExprValueSize];  // constant value, or the result after evaluation
  uint8_t IsNull;
  uint8_t PartialLength;  // compare nodes: characters to compare, 0 = whole text
  uint8_t CaseInsensitive;
  uint8_t DataType;
  uint8_t DataSize;
  uint8_t Decimals;
  TExpressionNode* Left;
  TExpressionNode* Right;  // in predicate lists, the next list element
};

// Fills Result's Value with the value bytes of the field that Result's FieldNo names and sets
// IsNull. A null callback leaves field values as zero bytes. Any field type may be reported;
// those without value rules (Blob, Bytes, Cardinal, Extended, VarBytes) take part only in IS
// NULL and in the NULL rules of = and <>: every other comparison of them is false and
// arithmetic leaves the node's own value.
using TFieldValueCallback = void (*)(void* handler, const uint8_t* record, TExpressionNode& result);

// Builds the tree of a packed expression of `size` bytes; field names are looked up in the
// cursor's field list of `file` without regard to case. Raises 9985 with the name for a name
// that is not a field, and 10051 for a malformed buffer (an offset or size outside the buffer,
// an unknown class or operator, a missing operand, a tree deeper than kMaxExpressionDepth).
// Never reads outside packed[0, size). The caller owns the tree.
TExpressionNode* DecodeFilterExpression(const uint8_t* packed, size_t size, const TDataFile& file);
// A copy of the tree (nullptr for nullptr).
TExpressionNode* CopyExpressionTree(const TExpressionNode* root);
// Frees the tree (nothing for nullptr) and sets the variable to nullptr.
void FreeExpressionTree(TExpressionNode*& root);

// Evaluates the subtree at node for the record and leaves the value, DataType and IsNull in
// result (which must not be a node of the tree). handler is passed to callback. Allocates
// nothing (the platform's case mapping and collation in a table locale aside). In built trees a
// missing operand counts as a typeless NULL; the text functions (34, 35, 43 to 46) change String
// arguments only; substring without a stored start starts at 1, trimming without a stored
// character trims blanks; BCD arithmetic whose result exceeds the currency range or the packed
// form gives NULL, as division by zero does. Raises 10051 for a tree linked by hand deeper than
// kMaxExpressionDepth.
void EvaluateExpression(const TExpressionNode& node, const uint8_t* record, void* handler,
                        TExpressionNode& result, uint16_t sortId, uint16_t languageId,
                        TFieldValueCallback callback);
// Whether a result means "passes": its signed 16-bit value is non-zero.
bool ExpressionResultTrue(const TExpressionNode& result);

// Building trees directly (every node a zero-filled engine memory block, freed with the tree).
// A new node of any class; left and right become its children (ownership passes to the node,
// also when it raises 10051 for a tree deeper than the limit: then they are freed). The depth
// counted is the evaluator's: IN-list links and the stored arguments of substring and trim do not
// add to it.
TExpressionNode* NewExpressionNode(uint32_t nodeClass, uint32_t op, TExpressionNode* left = nullptr,
                                   TExpressionNode* right = nullptr);
// A field node for the named field of the cursor's field list (9985 for an unknown name).
TExpressionNode* NewFieldNode(const TDataFile& file, const std::string& name);
// A constant of the type with `size` value bytes (at most kExprValueSize); value nullptr makes
// a NULL constant.
TExpressionNode* NewConstantNode(uint8_t type, const void* value, uint8_t size, uint8_t decimals = 0);

// Builds packed expressions, for tests and for callers that write the packed form themselves.
// Nodes are made bottom-up and referred to by the handles returned; Pack writes the tree under a
// root in the packed form above (parents before children, literals in the order met).
class TPackedExpressionBuilder {
 public:
  using THandle = int;
  THandle Field(const std::string& name, uint16_t fieldNumber = 0);
  // size is the value's size in bytes; a String constant's size includes its NUL.
  THandle Constant(uint8_t type, const void* value, uint8_t size);
  // A String constant ("" is the NULL constant); cut to 254 characters so its size fits a byte.
  THandle Text(const std::string& text);
  THandle Integer(int32_t value);
  THandle Unary(uint32_t op, THandle child);
  THandle Binary(uint32_t op, THandle left, THandle right);
  THandle Compare(uint32_t op, bool caseInsensitive, uint8_t partialLength, THandle field,
                  THandle constant);
  // Raises 10051 for a handle that is no node of this builder, and for a packed form above 65535
  // bytes (its offsets are 16-bit).
  std::vector<uint8_t> Pack(THandle root) const;

 private:
  struct TBuildNode {
    uint32_t NodeClass = 0;
    uint32_t Operator = 0;
    std::vector<uint16_t> Plain;    // operands that are not references (flags, numbers, type)
    std::vector<THandle> Children;  // node operands
    std::vector<uint8_t> Literal;   // the literal of a field or constant node
  };
  THandle Add(TBuildNode node);
  std::vector<TBuildNode> nodes_;
};

}  // namespace korvel
