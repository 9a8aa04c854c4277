// Internal to the filters: when an index can answer a comparison of a field with a constant, and
// the constant as a value of the field.
//
// An index answers only where its key order gives exactly what the evaluator gives record by
// record for the same data: the constant must be a value the field itself could hold (same kind,
// or an integer that fits), so that its key sorts among the fields' keys as the evaluator's
// comparison would; upper-case field operands, partial compares and case-insensitive compares
// only where the key mapping and the text comparison are the same (a..z, no locale, or whole
// values with a locale). With a locale, texts compare in word sort and text keys lie in string
// sort, which agree only on equality: an index answers = and <> of texts there, never an order.
// Everything else is tested record by record.
#pragma once

#include <array>
#include <cstdint>

#include "engine/expr/expression.h"

namespace korvel {

class TDataFile;

// A comparison an index answers.
struct TIndexedCompare {
  int Index = -1;   // the index to walk
  int FieldNo = 0;  // the field, in the cursor's field list
  bool NullConstant = false;
  std::array<uint8_t, 256> Value{};  // the constant as the field's value bytes
  uint8_t PartialLength = 0;         // characters compared (0 = the whole value)
};

// The field of a field operand: a field node, or an upper-case function of a field node
// (upper set); nullptr for anything else.
const TExpressionNode* FieldOfOperand(const TExpressionNode* node, bool& upper);

// Whether an index answers op (3 to 8) of operand with constant (a class 5 node; nullptr or a NULL
// constant is NULL); compareNode: a class 3 node with its caseInsensitive and partialLength.
bool PrepareIndexedCompare(TDataFile& file, const TExpressionNode* operand,
                           const TExpressionNode* constant, uint32_t op, bool compareNode,
                           bool caseInsensitive, uint8_t partialLength, TIndexedCompare& out);

}  // namespace korvel
