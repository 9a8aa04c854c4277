// Expression trees as objects: copying, freeing and building nodes directly. Decoding the packed
// form is in expression_decode.cpp, evaluation in expression_eval.cpp.
#include "engine/expr/expression.h"

#include <algorithm>
#include <cstring>

#include "engine/base/coding.h"
#include "engine/base/engine_memory.h"
#include "engine/base/errors.h"
#include "engine/storage/data_file.h"

namespace korvel {
namespace {

TExpressionNode* AllocateNode() {
  return static_cast<TExpressionNode*>(EngineAlloc(sizeof(TExpressionNode)));
}

int Deeper(int a, int b) { return a > b ? a : b; }

// How deep the evaluator recurses below node: the children it evaluates, not the list links of
// IN lists or the stored arguments of substring and trim, which it reads without evaluating.
// Stops counting past the limit, so a long chain costs no more than the limit.
int EvaluationDepth(const TExpressionNode* node, int limit) {
  if (node == nullptr || limit <= 0) return 0;
  const int below = limit - 1;
  switch (node->NodeClass) {
    case nodeUnary:
    case nodeFunction: return 1 + EvaluationDepth(node->Left, below);
    case nodeBinary:
    case nodeCompare:
      return 1 + Deeper(EvaluationDepth(node->Left, below), EvaluationDepth(node->Right, below));
    case nodePredicate: {
      int deepest = EvaluationDepth(node->Left, below);
      if (node->Operator == opIn || node->Operator == opNotIn) {
        for (const TExpressionNode* e = node->Right; e != nullptr && deepest < below; e = e->Right)
          deepest = Deeper(deepest, EvaluationDepth(e, below));
      } else if (node->Right != nullptr) {
        deepest = Deeper(deepest, EvaluationDepth(node->Right, below));
        deepest = Deeper(deepest, EvaluationDepth(node->Right->Right, below));
      }
      return 1 + deepest;
    }
    default: return 1;
  }
}

}  // namespace

TExpressionNode* CopyExpressionTree(const TExpressionNode* root) {
  if (root == nullptr) return nullptr;
  TExpressionNode* copy = AllocateNode();
  std::memcpy(copy, root, sizeof(TExpressionNode));
  copy->Left = nullptr;
  copy->Right = nullptr;
  try {
    copy->Left = CopyExpressionTree(root->Left);
    copy->Right = CopyExpressionTree(root->Right);
  } catch (...) {
    FreeExpressionTree(copy);
    throw;
  }
  return copy;
}

void FreeExpressionTree(TExpressionNode*& root) {
  // Right links can be long (IN lists): they are followed in a loop, Left subtrees recursively.
  TExpressionNode* node = root;
  root = nullptr;
  while (node != nullptr) {
    FreeExpressionTree(node->Left);
    TExpressionNode* next = node->Right;
    EngineFree(node);
    node = next;
  }
}

bool ExpressionResultTrue(const TExpressionNode& result) { return DecodeI16(result.Value) != 0; }

TExpressionNode* NewExpressionNode(uint32_t nodeClass, uint32_t op, TExpressionNode* left,
                                   TExpressionNode* right) {
  TExpressionNode* node = nullptr;
  try {
    node = AllocateNode();
  } catch (...) {
    FreeExpressionTree(left);
    FreeExpressionTree(right);
    throw;
  }
  node->NodeClass = nodeClass;
  node->Operator = op;
  node->Left = left;
  node->Right = right;
  if (EvaluationDepth(node, kMaxExpressionDepth + 1) > kMaxExpressionDepth) {
    FreeExpressionTree(node);
    RaiseEngineError(kErrInvalidFilter, {}, {}, "tree too deep");
  }
  return node;
}

TExpressionNode* NewFieldNode(const TDataFile& file, const std::string& name) {
  const TFieldDescriptor& field = file.GetFieldDescriptorByName(TFieldList::Cursor, name);
  const auto& fields = file.Fields(TFieldList::Cursor);
  TExpressionNode* node = AllocateNode();
  node->NodeClass = nodeField;
  node->Operator = opField;
  const size_t length = std::min(field.Name.size(), sizeof(node->FieldName) - 1);
  std::memcpy(node->FieldName, field.Name.data(), length);
  node->FieldNo = int16_t(&field - fields.data() + 1);
  node->DataType = field.Type;
  node->DataSize = field.DataSize;
  node->Decimals = field.Decimals;
  return node;
}

TExpressionNode* NewConstantNode(uint8_t type, const void* value, uint8_t size, uint8_t decimals) {
  TExpressionNode* node = AllocateNode();
  node->NodeClass = nodeConstant;
  node->Operator = opConstant;
  node->DataType = type;
  node->DataSize = size;
  node->Decimals = decimals;
  if (value == nullptr) {
    node->IsNull = 1;
  } else {
    std::memcpy(node->Value, value, std::min<size_t>(size, kExprValueSize));
  }
  return node;
}

}  // namespace korvel
